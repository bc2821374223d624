// Fabric metadata without a network: the service choice, profile ids, loader lists and the profile base check.
#include "core/game/fabric.hpp"

#include <gtest/gtest.h>

#include "core/net/endpoints.hpp"

namespace kavro {
namespace {

// The border lies between 1.13.2 and 1.14. A snapshot name such as "23w13a" has no such number to
// compare and goes to Fabric.
TEST(Fabric, LegacyVersionsGoToLegacyFabric) {
  const Endpoints endpoints;
  const struct {
    const char* game;
    std::string_view label;
  } cases[] = {{"1.8.9", "Legacy Fabric"},
               {"1.13.2", "Legacy Fabric"},
               {"1.14", "Fabric"},
               {"1.20.1", "Fabric"},
               {"23w13a", "Fabric"}};
  for (const auto& c : cases) {
    const FabricService service = fabric_service(endpoints, c.game);
    EXPECT_EQ(service.label, c.label) << c.game;
    // Label and address must change together, or a list would be shown under the name of the other
    // service.
    EXPECT_EQ(service.base, c.label == "Fabric" ? endpoints.fabric_meta : endpoints.legacy_fabric_meta) << c.game;
  }
  EXPECT_EQ(fabric_profile_id("0.16.10", "1.21.4"), "fabric-loader-0.16.10-1.21.4");
}

TEST(Fabric, LoaderListsReadOnlyTheLoaderOfEachEntry) {
  // Fields the launcher does not use, such as "separator", "build" and "intermediary", are
  // skipped, and the second entry does without them.
  auto list = decode_loader_list(
      R"([{"loader":{"separator":".","build":12,"version":"0.14.12","stable":true},"intermediary":{"version":"1.19.2"}},
          {"loader":{"version":"0.14.11","stable":false}}])");
  ASSERT_TRUE(list) << list.error().text();
  EXPECT_EQ(*list, (std::vector<LoaderVersion>{{"0.14.12", true}, {"0.14.11", false}}));

  // The messages are compared whole, position included. Columns count from 1: in the first body
  // the brace that closes the loader without "stable" is character 32, and in the fourth the
  // repeated key ends at character 48.
  const struct {
    const char* body;
    const char* error;
  } refused[] = {
      {R"([{"loader":{"version":"0.14.12"}}])", "missing field `stable` at line 1 column 32"},
      {R"([{"intermediary":{}}])", "missing field `loader` at line 1 column 20"},
      {R"({"loader":{"version":"1","stable":true}})", "invalid type: map, expected a sequence at line 1 column 0"},
      {R"([{"loader":{"version":"1","stable":true,"stable":true}}])", "duplicate field `stable` at line 1 column 48"},
      {R"([] [])", "trailing characters at line 1 column 4"},
  };
  for (const auto& c : refused) {
    auto read = decode_loader_list(c.body);
    ASSERT_FALSE(read) << c.body;
    EXPECT_EQ(read.error().text(), c.error) << c.body;
  }
}

TEST(Fabric, TheFirstStableLoaderIsPreferredElseTheFirst) {
  // The list order decides, not the version numbers: the beta is passed over because it is not
  // stable, and 0.16.14 is the first that is.
  EXPECT_EQ(preferred_loader({{"0.17.0-beta", false}, {"0.16.14", true}, {"0.16.13", true}}), "0.16.14");
  EXPECT_EQ(preferred_loader({{"0.17.0-beta.2", false}, {"0.17.0-beta.1", false}}), "0.17.0-beta.2");
}

TEST(Fabric, AProfileMustBuildOnTheRequestedVersion) {
  VersionJson profile;
  profile.inherits_from = "1.20.1";
  EXPECT_TRUE(check_profile_base(profile, "1.20.1"));
  // The base must equal the requested version exactly, so a trailing space is enough to refuse it.
  // The message writes a missing base as None and a present one as Some("..."), with quotes and
  // backslashes escaped, which makes that space visible.
  const struct {
    std::optional<std::string> base;
    const char* message;
  } cases[] = {
      {std::nullopt, "Fabric profile for 1.20.1 inherits from None"},
      {"1.21.4", R"(Fabric profile for 1.20.1 inherits from Some("1.21.4"))"},
      {"1.20.1 ", R"(Fabric profile for 1.20.1 inherits from Some("1.20.1 "))"},
      {"a\"b\\c", R"(Fabric profile for 1.20.1 inherits from Some("a\"b\\c"))"},
  };
  for (const auto& c : cases) {
    profile.inherits_from = c.base;
    auto checked = check_profile_base(profile, "1.20.1");
    ASSERT_FALSE(checked);
    EXPECT_EQ(checked.error().kind, ErrorKind::invalid);
    EXPECT_EQ(checked.error().display(), c.message);
  }
}

TEST(Fabric, ThePageGetsVersionThenStableInTheServiceOrder) {
  // The entries are neither sorted nor filtered: the unstable 0.15.0 stays first.
  EXPECT_EQ(loader_versions_json({{"0.15.0", false}, {"0.14.9", true}}),
            R"([{"version":"0.15.0","stable":false},{"version":"0.14.9","stable":true}])");
  // An empty list must still be a JSON array, not an empty text.
  EXPECT_EQ(loader_versions_json({}), "[]");
}

}  // namespace
}  // namespace kavro
