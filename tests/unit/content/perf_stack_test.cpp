#include "core/content/perf_stack.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/app/context.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using Strings = std::vector<std::string>;

// The shipped 1.21.11 manifest: the real stack is the fixture.
const PerfManifest& modern() {
  static const PerfManifest manifest = [] {
    test::ScratchDir home;
    CoreContext context;
    context.home = home.path();
    auto loaded = load_perf_manifest(context, "perf-1.21.11-fabric.json");
    if (!loaded) ADD_FAILURE() << loaded.error().display();
    return loaded.value_or(PerfManifest{});
  }();
  return manifest;
}

ContentItem player_mod(std::string title, Strings mod_ids, bool enabled = true) {
  ContentItem item;
  item.provider = Provider::local;
  item.title = std::move(title);
  item.file_name = item.title + ".jar";
  item.sha1 = std::string(40, 'a');
  item.mod_ids = std::move(mod_ids);
  item.enabled = enabled;
  return item;
}

Strings titles(const std::vector<ContentItem>& items) {
  Strings out;
  for (const ContentItem& item : items) out.push_back(item.title);
  return out;
}

const Strings kBase = {"Fabric API",     "Sodium",       "Lithium",          "FerriteCore",  "ImmediatelyFast",
                       "Entity Culling", "More Culling", "Cloth Config API", "Sodium Extra", "Reese's Sodium Options",
                       "Mod Menu"};

TEST(MergePerfStack, ProfilesChooseTheModsAndReplacementsLeaveOthersOutSilently) {
  struct Case {
    std::string name;
    Strings profiles;
    Strings added;
  };
  Strings with_iris = kBase;
  with_iris.push_back("Iris Shaders");
  const std::vector<Case> cases = {
      {"none", {}, {}},
      {"base", {"base"}, kBase},
      {"base and shaders", {"base", "quality-shaders"}, with_iris},
      {"vulkan replaces the Sodium family, Iris included",
       {"base", "quality-shaders", "vulkan"},
       {"Fabric API", "Lithium", "FerriteCore", "ImmediatelyFast", "Entity Culling", "Mod Menu", "VulkanMod"}},
      {"an unknown profile", {"ultra"}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentLock lock;
    lock.items.push_back(player_mod("Own", {"own"}));
    const PerfMerge merge = merge_perf_stack(lock, modern(), c.profiles, 1700000000);
    EXPECT_EQ(merge.added, c.added);
    EXPECT_TRUE(merge.skipped.empty());
    Strings expected = {"Own"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(titles(lock.items), expected);
  }
}

TEST(MergePerfStack, ThePlayersOwnModsAndActiveConflictsKeepStackModsOut) {
  const std::string optifine = "conflicts with OptiFabric: OptiFine replaces the same renderer code as Sodium.";
  struct Case {
    std::string name;
    std::vector<ContentItem> items;
    Strings profiles;
    std::vector<PerfSkip> skipped;
    std::size_t added;
  };
  ContentItem leftover = player_mod("Old stack Sodium", {"optifabric"});
  leftover.origin = Origin::perf_stack;
  const std::vector<Case> cases = {
      {"own Lithium",
       {player_mod("My Lithium", {"lithium"})},
       {"base"},
       {{"Lithium", "already provided by My Lithium"}},
       10},
      {"a disabled copy provides nothing", {player_mod("My Lithium", {"lithium"}, false)}, {"base"}, {}, 11},
      {"OptiFabric keeps Sodium and its dependants out",
       {player_mod("C2ME", {"c2me"}), player_mod("OptiFabric", {"optifabric"})},
       {"base", "quality-shaders"},
       {{"Sodium", optifine},
        {"Sodium Extra", optifine},
        {"Reese's Sodium Options", optifine},
        {"Iris Shaders", optifine}},
       8},
      {"a conflict without a stack mod skips nothing", {player_mod("C2ME", {"c2me"})}, {"base"}, {}, 11},
      {"leftover stack items neither provide nor conflict", {leftover}, {"base"}, {}, 11},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentLock lock{1, c.items};
    const PerfMerge merge = merge_perf_stack(lock, modern(), c.profiles, 0);
    EXPECT_EQ(merge.skipped, c.skipped);
    EXPECT_EQ(merge.added.size(), c.added);
  }
}

TEST(MergePerfStack, AStackModReplacesADisabledCopyWithItsKey) {
  ContentLock lock;
  ContentItem disabled = perf_mod_content_item(modern().mods[2], 5);
  disabled.origin = Origin::user;
  disabled.enabled = false;
  disabled.title = "Lithium (old)";
  lock.items = {disabled, player_mod("Own", {"own"})};
  merge_perf_stack(lock, modern(), {"base"}, 9);
  EXPECT_EQ(titles(lock.items).front(), "Own");
  EXPECT_EQ(std::count(lock.items.begin(), lock.items.end(), disabled), 0);
}

TEST(PerfModContentItem, CarriesTheCatalogueFileAndFlattensFabricRequirements) {
  PerfMod mod = modern().mods[11];  // Iris
  mod.fabric.provides = {"iris-api"};
  mod.fabric.depends = {{"a", json::Value("*")},
                        {"b", json::Value(json::Array{json::Value("0.8.x")})},
                        {"c", json::Value(json::Array{json::Value("1.7.x"), json::Value(3), json::Value("1.8.x")})},
                        {"d", json::Value(json::Array{})},
                        {"e", json::Value(true)},
                        {"f", json::Value(json::Object{})}};
  mod.dependencies = {{"P1", "x", std::nullopt, "embedded"},
                      {"P2", std::nullopt, "v2", "Required"},
                      {"P3", std::nullopt, std::nullopt, "incompatible"}};
  const ContentItem item = perf_mod_content_item(mod, 1700000000);
  EXPECT_EQ(item.origin, Origin::perf_stack);
  EXPECT_TRUE(item.enabled);
  EXPECT_FALSE(item.pinned);
  EXPECT_EQ(item.slug, "iris");
  EXPECT_EQ(item.version_name, mod.version_number);
  EXPECT_EQ(item.urls, Strings{mod.url});
  EXPECT_EQ(item.sha512, mod.sha512);
  EXPECT_EQ(item.mod_ids, (Strings{"iris", "iris-api"}));
  EXPECT_EQ(item.depends, (std::map<std::string, std::string>{
                              {"a", "*"}, {"b", "0.8.x"}, {"c", "1.7.x || 1.8.x"}, {"d", ""}, {"e", "*"}, {"f", "*"}}));
  EXPECT_EQ(item.dependencies, (std::vector<DepRef>{{Provider::modrinth, "P1", std::nullopt, DepKind::embedded},
                                                    {Provider::modrinth, "P2", "v2", DepKind::optional},
                                                    {Provider::modrinth, "P3", std::nullopt, DepKind::incompatible}}));
  EXPECT_EQ(item.installed_at, 1700000000);
}

TEST(DropUnavailablePerfItems, TakesOutStackItemsWhoseDataCannotBeInstalled) {
  const ContentItem good = perf_mod_content_item(modern().mods[2], 0);
  struct Case {
    std::string name;
    void (*edit)(ContentItem&);
    std::string reason;  // empty: the item stays
  };
  const std::vector<Case> cases = {
      {"complete", [](ContentItem&) {}, ""},
      {"unknown size and SHA-1",
       [](ContentItem& i) {
         i.size = 0;
         i.sha1.clear();
       },
       "unavailable: the manifest does not give its size, SHA-1"},
      {"a path for a file name", [](ContentItem& i) { i.file_name = "../../mods/x.jar"; },
       "unavailable: unusable file name \"../../mods/x.jar\""},
      {"a path for a SHA-1", [](ContentItem& i) { i.sha1 = "../../../../../../../../../../etc/passwd00"; },
       "unavailable: unusable SHA-1 \"../../../../../../../../../../etc/passwd00\""},
      {"a short SHA-512", [](ContentItem& i) { i.sha512 = "abc"; }, "unavailable: unusable SHA-512 \"abc\""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentItem item = good;
    c.edit(item);
    ContentItem own = item;
    own.origin = Origin::user;  // only stack items are the manifest's to judge
    std::vector<ContentItem> items = {own, item};
    const auto dropped = drop_unavailable_perf_items(items);
    if (c.reason.empty()) {
      EXPECT_TRUE(dropped.empty());
      EXPECT_EQ(items.size(), 2u);
    } else {
      EXPECT_EQ(dropped, (std::vector<PerfSkip>{{"Lithium", c.reason}}));
      EXPECT_EQ(items, std::vector<ContentItem>{own});
    }
  }
}

}  // namespace
}  // namespace kavro
