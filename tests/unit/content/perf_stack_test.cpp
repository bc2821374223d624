/*
 * Tests the path of the performance stack into a content lock, mostly with the shipped 1.21.11
 * manifest. `merge_perf_stack` turns the mods of the chosen profiles into items and leaves out
 * those that the player's mods provide or conflict with. Items lacking a size or SHA-1 are then
 * filled from a catalogue, unusable ones are dropped, and so are those whose required manifest
 * mods are absent; `settle_perf_stack` joins filling and the dependency check. An in-memory
 * catalogue stands for the network and records each question, so the tests can check what was
 * asked as well as what was kept.
 */
#include "core/content/perf_stack.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/app/context.hpp"
#include "core/content/resolve.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using Strings = std::vector<std::string>;

// The shipped 1.21.11 manifest: the real stack is the fixture.
const PerfManifest& modern() {
  // Loaded once, on first use, and shared read-only by the tests; one that needs other values
  // edits a copy. The scratch home is empty, so no replacement file can take the place of the
  // built-in manifest, and it may go away because the manifest is kept by value.
  static const PerfManifest manifest = [] {
    test::ScratchDir home;
    CoreContext context;
    context.home = home.path();
    auto loaded = load_perf_manifest(context, "perf-1.21.11-fabric.json");
    // `ASSERT_TRUE` cannot be used here, since it returns without a value and this function
    // returns one. The failure is recorded and an empty manifest is returned.
    if (!loaded) ADD_FAILURE() << loaded.error().display();
    return loaded.value_or(PerfManifest{});
  }();
  return manifest;
}

// Sets no origin, which leaves the item the player's own; tests that need a stack item set
// `Origin::perf_stack` themselves. The SHA-1 is the same for every item made here, so tell them
// apart by title and mod ids.
ContentItem player_mod(std::string title, Strings mod_ids, bool enabled = true) {
  ContentItem item;
  item.provider = Provider::local;
  item.title = std::move(title);
  // Reads `item.title` because `title` was moved from on the line before.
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

// The titles of the `base` profile in manifest order. The merge adds mods in that order, so the
// comparisons check order too, and a change to the shipped manifest has to be made here as well.
const Strings kBase = {"Fabric API",     "Sodium",       "Lithium",          "FerriteCore",  "ImmediatelyFast",
                       "Entity Culling", "More Culling", "Cloth Config API", "Sodium Extra", "Reese's Sodium Options",
                       "Mod Menu"};

TEST(MergePerfStack, ProfilesChooseTheModsAndReplacementsLeaveOthersOutSilently) {
  struct Case {
    std::string name;
    Strings profiles;
    Strings added;
  };
  // Iris follows Mod Menu in the manifest, so its title goes at the end.
  Strings with_iris = kBase;
  with_iris.push_back("Iris Shaders");
  // With all three profiles there are 13 mods; `vulkan` replaces six of them, the five
  // Sodium-related base mods and Iris, which leaves seven. An unknown profile name adds nothing
  // and is not an error.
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
    // A mod left out because another profile replaces it is not reported; the skipped list is for
    // mods that the player's own content keeps out.
    EXPECT_TRUE(merge.skipped.empty());
    // The player's items keep their place at the front and the stack's items follow them.
    Strings expected = {"Own"};
    expected.insert(expected.end(), c.added.begin(), c.added.end());
    EXPECT_EQ(titles(lock.items), expected);
  }
}

TEST(MergePerfStack, ThePlayersOwnModsAndActiveConflictsKeepStackModsOut) {
  // The reason is put together from the title of the player's mod and the manifest's text for the
  // conflict. The mods that depend on Sodium are reported with the same reason as Sodium itself.
  const std::string optifine = "conflicts with OptiFabric: OptiFine replaces the same renderer code as Sodium.";
  struct Case {
    std::string name;
    std::vector<ContentItem> items;
    Strings profiles;
    std::vector<PerfSkip> skipped;
    std::size_t added;
  };
  // Left from an earlier merge. With the mod id `optifabric` it would keep Sodium out if it
  // counted as the player's, so all 11 base mods being added shows that old stack items are not
  // considered.
  ContentItem leftover = player_mod("Old stack Sodium", {"optifabric"});
  leftover.origin = Origin::perf_stack;
  // In the OptiFabric case the two profiles ask for 12 mods and four are skipped, which leaves 8.
  // C2ME is there too, but its conflict concerns no mod of this stack and so gives no entry.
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
    // Each case works on its own copy, as the merge changes the lock's items in place.
    ContentLock lock{1, c.items};
    const PerfMerge merge = merge_perf_stack(lock, modern(), c.profiles, 0);
    EXPECT_EQ(merge.skipped, c.skipped);
    EXPECT_EQ(merge.added.size(), c.added);
  }
}

TEST(MergePerfStack, AModThePlayersOwnJarHoldsIsAlreadyThereAndSaidSo) {
  ContentLock lock;
  // Pairs of a mod id and the words that name its holder. The lock is empty, so only this list can
  // tell the merge that Sodium is already there, and the second string appears unchanged in the
  // reason.
  const std::vector<std::pair<std::string, std::string>> own = {{"sodium", "your own sodium-fabric-0.6.13.jar"}};
  const PerfMerge merge = merge_perf_stack(lock, modern(), {"base"}, 0, own);
  EXPECT_EQ(merge.skipped,
            (std::vector<PerfSkip>{{"Sodium", "already provided by your own sodium-fabric-0.6.13.jar"}}));
  EXPECT_EQ(std::ranges::count(merge.added, "Sodium"), 0);
  EXPECT_EQ(std::ranges::count(titles(lock.items), "Sodium"), 0) << "no second Sodium beside the player's";
  // The mods that need Sodium are still added, because the player's jar provides it: only one of
  // the eleven is missing.
  EXPECT_EQ(merge.added.size(), kBase.size() - 1);
}

TEST(MergePerfStack, AStackModReplacesADisabledCopyWithItsKey) {
  ContentLock lock;
  // Made from the same manifest entry as the stack's Lithium, so both have the same key. Being
  // disabled it provides nothing, so the stack's item is added, and the old one has to go or the
  // lock would hold two items under one key.
  ContentItem disabled = perf_mod_content_item(modern().mods[2], 5);
  disabled.origin = Origin::user;
  disabled.enabled = false;
  disabled.title = "Lithium (old)";
  lock.items = {disabled, player_mod("Own", {"own"})};
  merge_perf_stack(lock, modern(), {"base"}, 9);
  EXPECT_EQ(titles(lock.items).front(), "Own");
  // Compares whole items, so the new Lithium, with its other title, origin and time, is not
  // mistaken for the disabled one.
  EXPECT_EQ(std::count(lock.items.begin(), lock.items.end(), disabled), 0);
}

TEST(PerfModContentItem, CarriesTheCatalogueFileAndFlattensFabricRequirements) {
  PerfMod mod = modern().mods[11];  // Iris
  mod.fabric.provides = {"iris-api"};
  // One entry for each JSON shape a requirement can have. A string stays as it is; an array is
  // joined with " || " and elements that are not strings are left out, so "1.7.x", 3, "1.8.x"
  // becomes "1.7.x || 1.8.x". An empty array gives empty text, while a boolean or an object gives
  // "*", which accepts any version.
  mod.fabric.depends = {{"a", json::Value("*")},
                        {"b", json::Value(json::Array{json::Value("0.8.x")})},
                        {"c", json::Value(json::Array{json::Value("1.7.x"), json::Value(3), json::Value("1.8.x")})},
                        {"d", json::Value(json::Array{})},
                        {"e", json::Value(true)},
                        {"f", json::Value(json::Object{})}};
  // The kind is matched with regard to case: "Required" with a capital is not taken as required
  // and becomes optional. The second field, "x" in the first entry, is not carried into the item;
  // the third is the version and is.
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
  // The mod's own id comes first, followed by the ids it provides, so either name can satisfy
  // another mod's requirement.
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
  // The Lithium entry has its size and both hashes, so each case below fails only for what its
  // edit breaks.
  struct Case {
    std::string name;
    void (*edit)(ContentItem&);
    std::string reason;  // empty: the item stays
  };
  // Missing values are collected into one reason, size before SHA-1, while a value that is present
  // but malformed is quoted. Both the file name and the SHA-1 are used to build paths, so neither
  // may itself be a path.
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
    // The same damaged data with the player's origin. It must stay in the list in every case,
    // which shows that the origin is checked before the data.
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

// The merged base stack of the shipped manifest, as the install settles it.
std::vector<ContentItem> base_stack(std::vector<ContentItem> own = {}) {
  // Includes `quality-shaders`, so Iris is part of the result: 12 stack items when `own` is empty.
  // Items in `own` come first and can keep stack mods out, as in any merge.
  ContentLock lock{1, std::move(own)};
  merge_perf_stack(lock, modern(), {"base", "quality-shaders"}, 0);
  return lock.items;
}

// The slug has to be in the shipped manifest, because the search result is dereferenced without a
// check. The reference stays valid, as the manifest is static.
const PerfMod& mod_of(std::string_view slug) { return *std::ranges::find(modern().mods, slug, &PerfMod::slug); }

TEST(DropPerfItemsMissingDependencies, AStackModGoesWhenAManifestModItRequiresIsNotThere) {
  const auto without = [](std::vector<ContentItem> items, std::string_view title) {
    std::erase_if(items, [&](const ContentItem& item) { return item.title == title; });
    return items;
  };
  const std::string no_sodium = "requires Sodium, which is not in the stack";
  // With this item the merge already leaves the stack's Sodium out. The add-ons and Iris must then
  // stay, since a mod id from the player's enabled mod meets their requirement.
  ContentItem players_sodium = player_mod("My Sodium", {"sodium"});
  std::vector<ContentItem> sodium_off = base_stack();
  // A stack item that is turned off still counts as present, unlike a disabled mod of the
  // player's: its add-ons are kept in the stack with it.
  for (ContentItem& item : sodium_off)
    if (item.title == "Sodium") item.enabled = false;
  // Neither `minecraft` nor `fabricloader` is a mod of the manifest, so this step has no opinion
  // on them and the item stays.
  ContentItem needs_minecraft = perf_mod_content_item(mod_of("lithium"), 0);
  needs_minecraft.depends = {{"minecraft", "1.21.11"}, {"fabricloader", ">=0.16"}};
  struct Case {
    std::string name;
    std::vector<ContentItem> items;
    std::vector<PerfSkip> dropped;
  };
  // A requirement can come from a mod's Fabric ids or from its catalogue dependencies, and the
  // cases cover both. Each dropped item is reported with the title of the missing mod, in the
  // order of the items.
  const std::vector<Case> cases = {
      {"the whole stack", base_stack(), {}},
      {"no Sodium: its add-ons and Iris go",
       without(base_stack(), "Sodium"),
       {{"Sodium Extra", no_sodium}, {"Reese's Sodium Options", no_sodium}, {"Iris Shaders", no_sodium}}},
      {"no Cloth Config: More Culling, which names it only in the catalogue, goes",
       without(base_stack(), "Cloth Config API"),
       {{"More Culling", "requires Cloth Config API, which is not in the stack"}}},
      {"no Fabric API: the mods that require it go",
       without(base_stack(), "Fabric API"),
       {{"Entity Culling", "requires Fabric API, which is not in the stack"},
        {"Mod Menu", "requires Fabric API, which is not in the stack"}}},
      {"the player's own Sodium provides it", without(base_stack({players_sodium}), "Sodium"), {}},
      {"a disabled own Sodium provides nothing",
       without(base_stack({player_mod("My Sodium", {"sodium"}, false)}), "Sodium"),
       {{"Sodium Extra", no_sodium}, {"Reese's Sodium Options", no_sodium}, {"Iris Shaders", no_sodium}}},
      {"a stack Sodium the player turned off still counts", sodium_off, {}},
      {"requirements outside the manifest are not judged here", {needs_minecraft}, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<ContentItem> items = c.items;
    EXPECT_EQ(drop_perf_items_missing_dependencies(items, modern()), c.dropped);
    std::vector<ContentItem> expected = c.items;
    // Takes the expected list from the input without the dropped titles, which also checks that
    // the remaining items keep their order.
    std::erase_if(expected, [&](const ContentItem& item) {
      return std::ranges::find(c.dropped, item.title, &PerfSkip::title) != c.dropped.end();
    });
    EXPECT_EQ(titles(items), titles(expected));
  }
}

TEST(DropPerfItemsMissingDependencies, FollowsAChainOfRequirementsToItsEnd) {
  // C requires B (Fabric id), B requires A (catalogue project): without A, both go, whatever their order.
  PerfManifest manifest;
  const auto mod = [](std::string slug, std::string project) {
    PerfMod made;
    // Assignment runs from right to left: the string is moved into the mod id, then copied to the
    // title and the slug. All three are equal, so "b" serves both as a Fabric id and as a title in
    // the reasons.
    made.slug = made.title = made.fabric.mod_id = std::move(slug);
    made.project_id = std::move(project);
    made.profile = "base";
    return made;
  };
  PerfMod a = mod("a", "PA"), b = mod("b", "PB"), c = mod("c", "PC");
  b.dependencies = {{"PA", "a", std::nullopt, "required"}};
  c.fabric.depends = {{"b", json::Value("*")}};
  manifest.mods = {a, b, c};
  // C stands before B on purpose. When C is first looked at B is still there, so one forward pass
  // would keep C; the check has to be repeated after B is dropped. That is why B is reported
  // before C.
  std::vector<ContentItem> items = {perf_mod_content_item(c, 0), perf_mod_content_item(b, 0)};
  EXPECT_EQ(drop_perf_items_missing_dependencies(items, manifest),
            (std::vector<PerfSkip>{{"b", "requires a, which is not in the stack"},
                                   {"c", "requires b, which is not in the stack"}}));
  EXPECT_TRUE(items.empty());
}

// A catalogue of Sodium versions held in memory; `unreachable` answers every call with a network error.
struct SodiumCatalogue {
  std::vector<ProviderVersion> versions;
  bool unreachable = false;
  std::vector<std::string> asked{};

  // The function handed out captures `this`, so the object must outlive the catalogue and must not
  // be moved while it is in use.
  ResolverCatalogue catalogue() {
    ResolverCatalogue out;
    out.versions = [this](Provider, std::string_view id, std::string_view minecraft,
                          std::string_view loader) -> Result<std::vector<ProviderVersion>> {
      // Recorded before the network check, so a call that fails is counted as well.
      asked.push_back(fmt::format("{} {} {}", id, minecraft, loader));
      if (unreachable) return fail(CoreError::network("https://api.modrinth.com", "connection refused"));
      // Hands back the whole list whatever game version was asked for. The code under test must
      // therefore do its own filtering, which the case with a version for 1.21.10 relies on.
      return versions;
    };
    return out;
  }
};

ProviderVersion sodium_version(std::string id, std::string minecraft, std::string published, std::string sha512) {
  // Size and SHA-1 are fixed values that the manifest lacks for Sodium; finding them in an item
  // proves that it was filled from here. Only the SHA-512 varies, because it is what is compared
  // with the manifest.
  ProviderFile file{std::nullopt,
                    "sodium-" + id + ".jar",
                    "https://cdn.example/" + id + ".jar",
                    std::string(40, 'b'),
                    std::move(sha512),
                    1905890,
                    true};
  return ProviderVersion{Provider::modrinth,
                         "AANobbMI",
                         id,
                         id,
                         id,
                         {std::move(minecraft)},
                         {"fabric", "quilt"},
                         "release",
                         std::move(published),
                         {std::move(file)},
                         {},
                         std::nullopt,
                         std::nullopt};
}

TEST(FillPerfItemsFromCatalogue, AnItemTheManifestKnowsTooLittleOfGetsTheCatalogueFile) {
  const std::string pinned_sha512 = mod_of("sodium").sha512;
  const std::string other_sha512(128, 'c');
  const ResolveTarget target{"1.21.11", Loader::fabric, 0};
  struct Case {
    std::string name;
    std::vector<ProviderVersion> versions;
    std::string version_id;  // of the filled item; empty: skipped
    std::string reason;
  };
  // The pinned version wins over a newer one, but only if its SHA-512 is the manifest's; with
  // another digest the item is skipped rather than filled with a different version. Without the
  // pinned version the newest one for 1.21.11 is taken: of January and February the latter, while
  // the March one is for 1.21.10. The pinned version itself is not used for the wrong game
  // version.
  const std::vector<Case> cases = {
      {"the pinned version, its digest the manifest's",
       {sodium_version("newer", "1.21.11", "2026-02-01", other_sha512),
        sodium_version("rkdTcxoT", "1.21.11", "2026-01-01", pinned_sha512)},
       "rkdTcxoT",
       ""},
      {"the pinned version with another file",
       {sodium_version("rkdTcxoT", "1.21.11", "2026-01-01", other_sha512)},
       "",
       "unavailable: the catalogue's sodium-rkdTcxoT.jar is not the verified file"},
      {"no pinned version: the newest that fits",
       {sodium_version("older", "1.21.11", "2026-01-01", other_sha512),
        sodium_version("newer", "1.21.11", "2026-02-01", other_sha512),
        sodium_version("other-game", "1.21.10", "2026-03-01", other_sha512)},
       "newer",
       ""},
      {"nothing for the game version",
       {sodium_version("rkdTcxoT", "1.21.10", "2026-01-01", pinned_sha512)},
       "",
       "unavailable: the catalogue has no version for Minecraft 1.21.11 with Fabric"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    SodiumCatalogue sodium{c.versions};
    // Sodium lacks its size and SHA-1 and Lithium lacks nothing, so exactly one question is
    // expected. The Lithium item must come through whatever happens to Sodium.
    std::vector<ContentItem> items = {perf_mod_content_item(mod_of("sodium"), 7),
                                      perf_mod_content_item(mod_of("lithium"), 7)};
    const auto skipped = fill_perf_items_from_catalogue(items, sodium.catalogue(), target);
    EXPECT_EQ(sodium.asked, Strings{"AANobbMI 1.21.11 fabric"}) << "only the incomplete item is looked up";
    if (c.version_id.empty()) {
      EXPECT_EQ(skipped, (std::vector<PerfSkip>{{"Sodium", c.reason}}));
      EXPECT_EQ(titles(items), Strings{"Lithium"});
      continue;
    }
    EXPECT_TRUE(skipped.empty());
    ASSERT_EQ(items.size(), 2u);
    const ContentItem& filled = items[0];
    EXPECT_EQ(filled.version_id, c.version_id);
    EXPECT_EQ(filled.file_name, "sodium-" + c.version_id + ".jar");
    EXPECT_EQ(filled.urls, Strings{"https://cdn.example/" + c.version_id + ".jar"});
    EXPECT_EQ(filled.size, 1905890u);
    EXPECT_EQ(filled.sha1, std::string(40, 'b'));
    // Title, origin and mod ids stay the manifest's; the catalogue supplies the version and its
    // file. The version made above uses its id as its name, so a title taken from there would
    // show.
    EXPECT_EQ(filled.title, "Sodium");
    EXPECT_EQ(filled.origin, Origin::perf_stack);
    EXPECT_EQ(filled.mod_ids, (Strings{"sodium", "indium"}));
    EXPECT_FALSE(perf_stack_item_problem(filled)) << *perf_stack_item_problem(filled);
  }
}

TEST(FillPerfItemsFromCatalogue, AnUnreachableCatalogueIsAskedOnceAndEveryIncompleteItemSkipped) {
  SodiumCatalogue sodium{{}, true};
  std::vector<ContentItem> items = base_stack();
  const auto skipped = fill_perf_items_from_catalogue(items, sodium.catalogue(), {"1.21.11", Loader::fabric, 0});
  // Two items are incomplete, but after the first network failure the second is skipped without
  // another call. This spares the user one wait for each item when offline.
  EXPECT_EQ(sodium.asked.size(), 1u);
  EXPECT_EQ(skipped, (std::vector<PerfSkip>{{"Sodium", "unavailable: the catalogue could not be reached"},
                                            {"Iris Shaders", "unavailable: the catalogue could not be reached"}}));
  // Of the 12 stack items only Sodium and Iris lack file data. The Sodium add-ons are still here,
  // because this step does not look at requirements.
  EXPECT_EQ(items.size(), 10u);
}

TEST(SettlePerfStack, WithoutSodiumNeitherAddOnIsKeptAndEachIsReported) {
  SodiumCatalogue sodium{{}, true};
  std::vector<ContentItem> items = base_stack();
  // Filling comes first and the dependency check after it, which gives the order of the reports.
  // Iris also needs Sodium but is already gone by then, so it is listed once, with the catalogue's
  // reason. Four of the 12 items go and eight remain.
  const auto skipped = settle_perf_stack(items, {}, modern(), sodium.catalogue(), {"1.21.11", Loader::fabric, 0});
  const std::string no_sodium = "requires Sodium, which is not in the stack";
  EXPECT_EQ(skipped, (std::vector<PerfSkip>{{"Sodium", "unavailable: the catalogue could not be reached"},
                                            {"Iris Shaders", "unavailable: the catalogue could not be reached"},
                                            {"Sodium Extra", no_sodium},
                                            {"Reese's Sodium Options", no_sodium}}));
  EXPECT_EQ(titles(items), (Strings{"Fabric API", "Lithium", "FerriteCore", "ImmediatelyFast", "Entity Culling",
                                    "More Culling", "Cloth Config API", "Mod Menu"}));
}

TEST(SettlePerfStack, AFileTheCatalogueGaveBeforeIsKeptWithoutAskingAgain) {
  // The Sodium item of an earlier install, its file filled from the catalogue.
  ContentItem filled = perf_mod_content_item(mod_of("sodium"), 0);
  // Version id and SHA-512 come from the manifest's entry; file name, size and SHA-1 are what an
  // earlier catalogue answer would have added.
  filled.file_name = "sodium-fabric-0.8.14+mc1.21.11.jar";
  filled.size = 1905890;
  filled.sha1 = std::string(40, 'b');
  struct Case {
    std::string name;
    void (*edit)(ContentItem&);
    bool carried;
  };
  // The earlier file is carried over only if the item came from the stack, has the same version
  // and SHA-512 as the manifest, and has a SHA-1. Each later case breaks just one of these
  // conditions.
  const std::vector<Case> cases = {
      {"the pinned version", [](ContentItem&) {}, true},
      {"another version", [](ContentItem& i) { i.version_id = "older"; }, false},
      {"another file", [](ContentItem& i) { i.sha512 = std::string(128, 'c'); }, false},
      {"a file never filled", [](ContentItem& i) { i.sha1.clear(); }, false},
      {"the player's own copy", [](ContentItem& i) { i.origin = Origin::user; }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ContentItem previous = filled;
    c.edit(previous);
    // Unreachable on purpose: a complete Sodium item can then come only from `previous`.
    SodiumCatalogue offline{{}, true};
    std::vector<ContentItem> items = {perf_mod_content_item(mod_of("sodium"), 0),
                                      perf_mod_content_item(mod_of("sodium-extra"), 0)};
    const auto skipped =
        settle_perf_stack(items, {previous}, modern(), offline.catalogue(), {"1.21.11", Loader::fabric, 0});
    EXPECT_EQ(offline.asked.empty(), c.carried);
    if (c.carried) {
      EXPECT_TRUE(skipped.empty());
      ASSERT_EQ(items.size(), 2u);
      EXPECT_EQ(items[0].file_name, filled.file_name);
      EXPECT_EQ(items[0].sha1, filled.sha1);
      EXPECT_EQ(items[0].size, filled.size);
    } else {
      // Without the carried file Sodium is skipped as unavailable, and Sodium Extra, whose own
      // data is complete, follows because it requires Sodium. This gives two reports and an empty
      // list.
      EXPECT_EQ(titles(items), Strings{});
      EXPECT_EQ(skipped.size(), 2u);
    }
  }
}

}  // namespace
}  // namespace kavro
