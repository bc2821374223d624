#include "core/app/context.hpp"

#include <gtest/gtest.h>

#include "core/net/endpoints.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using test::ScratchDir;
using test::write_file;

TEST(CompanionSearchDirs, FollowTheSearchOrder) {
  const std::filesystem::path home = "/home/p/ViderUzurav";
  const std::filesystem::path exe = "/opt/kavro/kavro";
  EXPECT_EQ(companion_search_dirs(home, fixed_env({}), exe),
            (std::vector<std::filesystem::path>{home / "bundled", "/opt/kavro", "/opt/kavro/resources"}));
  EXPECT_EQ(companion_search_dirs(home, fixed_env({{"KAVRO_COMPANION_DIR", "/dev/jars"}}), exe),
            (std::vector<std::filesystem::path>{"/dev/jars", home / "bundled", "/opt/kavro", "/opt/kavro/resources"}));
  // Without the executable's path only the home folder's bundled folder (and the variable) remain.
  EXPECT_EQ(companion_search_dirs(home, fixed_env({}), std::nullopt),
            (std::vector<std::filesystem::path>{home / "bundled"}));
  EXPECT_EQ(companion_search_dirs(home, fixed_env({{"KAVRO_COMPANION_DIR", "jars"}}), std::filesystem::path("kavro")),
            (std::vector<std::filesystem::path>{"jars", home / "bundled"}));
}

TEST(MakeCoreContext, UsesTheRealServicesWithoutAnOverride) {
  ScratchDir home;
  auto context = make_core_context(home.path(), fixed_env({}));
  ASSERT_TRUE(context) << context.error().display();
  EXPECT_EQ(context->home, home.path());
  EXPECT_EQ(context->download_concurrency, 8u);
  EXPECT_TRUE(context->http);
  // Operations read time and platform only from here: an empty clock would fail at the first time stamp.
  EXPECT_EQ(context->clock, system_clock());
  EXPECT_EQ(context->platform.os_name, host_platform().os_name);
  EXPECT_EQ(context->endpoints, Endpoints{});
  EXPECT_EQ(context->endpoints.modrinth_api, "https://api.modrinth.com/v2");
  ASSERT_GE(context->companion_dirs.size(), 1u);
  EXPECT_EQ(context->companion_dirs.front(), home / "bundled");
}

TEST(MakeCoreContext, TakesEndpointsFromTheHomeFolder) {
  ScratchDir home;
  write_file(home / "endpoints.json",
             R"({"modrinth_api": "http://127.0.0.1:9/modrinth/v2", "unknown_service": "ignored"})");
  auto context = make_core_context(home.path(), fixed_env({}));
  ASSERT_TRUE(context) << context.error().display();
  EXPECT_EQ(context->endpoints.modrinth_api, "http://127.0.0.1:9/modrinth/v2");
  EXPECT_EQ(context->endpoints.curseforge_api, Endpoints{}.curseforge_api);
}

TEST(MakeCoreContext, RefusesAnUnreadableOverrideRatherThanFallingBackToTheRealServices) {
  ScratchDir home;
  write_file(home / "endpoints.json", R"({"modrinth_api": 5})");
  auto context = make_core_context(home.path(), fixed_env({}));
  ASSERT_FALSE(context);
  EXPECT_EQ(context.error().kind, ErrorKind::json);
  EXPECT_NE(context.error().display().find("endpoints.json"), std::string::npos);
}

TEST(Endpoints, UnderOneBaseEveryServiceHasItsOwnPrefixAndTheFileReadsBack) {
  const Endpoints fake = endpoints_under("http://127.0.0.1:4000/");
  EXPECT_EQ(fake.mojang_libraries, "http://127.0.0.1:4000/mojang/libraries/");
  EXPECT_EQ(fake.fabric_meta, "http://127.0.0.1:4000/fabric/v2");
  EXPECT_EQ(fake.store, "");
  const std::vector<std::string> services = {
      fake.mojang_meta,        fake.mojang_libraries, fake.mojang_assets, fake.java_runtimes,      fake.fabric_meta,
      fake.legacy_fabric_meta, fake.modrinth_api,     fake.modrinth_site, fake.curseforge_api,     fake.curseforge_site,
      fake.microsoft_identity, fake.xbox_user_auth,   fake.xsts,          fake.minecraft_services, fake.avatars};
  for (std::size_t i = 0; i < services.size(); ++i) {
    EXPECT_TRUE(services[i].starts_with("http://127.0.0.1:4000/")) << services[i];
    for (std::size_t j = 0; j < i; ++j) EXPECT_FALSE(services[i].starts_with(services[j] + "/")) << services[i];
  }
  ScratchDir home;
  write_file(endpoints_path(home.path()), endpoints_json(fake));
  auto loaded = load_endpoints(home.path());
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, fake);
}

}  // namespace
}  // namespace kavro
