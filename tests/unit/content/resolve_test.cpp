// Request resolution and the update plan over a catalogue held in memory; the compatibility rules against the
// ranges real mods declare.
#include "core/content/resolve.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "core/content/jar_metadata.hpp"
#include "core/content/version_range.hpp"
#include "support/archives.hpp"
#include "support/plan_items.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using test::ItemSpec;
using test::lock_of;
using test::titles;

// The target most tests resolve against. Its third value is the clock reading: planned items take
// it as installed_at, so a fixed number keeps the expectations exact.
const ResolveTarget kFabric121{"1.21.4", Loader::fabric, 1'700'000'000};

// Builds a file whose SHA-1 is derived from its name, so an expectation can spell it out: "x.jar"
// gives "sha-x.jar". Passing nullopt as url stands for a file the provider gives no direct address
// for. The default size of 10 is what the download totals below add up from.
ProviderFile file(std::string name, std::optional<std::string> url = "https://cdn.example/f", std::uint64_t size = 10,
                  bool primary = true) {
  // The name is copied rather than moved because the hash, later in the same list, still reads it.
  return ProviderFile{std::nullopt, name, std::move(url), "sha-" + name, std::nullopt, size, primary};
}

// Builds a version with one file named after project and id: "mod" and "m1" give "mod-m1.jar", the
// name the expected changes quote. The publication date is plain text that the tests order as
// text, so "1" and "2" serve as well as "2024-01". The defaults make a release that fits
// kFabric121; a test overrides just the part it is about.
ProviderVersion version(std::string project, std::string id, std::string published, std::vector<DepRef> deps = {},
                        std::string type = "release", std::vector<std::string> loaders = {"fabric"},
                        std::vector<std::string> games = {"1.21.4"}, Provider provider = Provider::modrinth) {
  // The id fills three fields in a row, so the version's id and its names read the same in
  // expected changes and messages.
  return ProviderVersion{provider,
                         project,
                         id,
                         id,
                         id,
                         std::move(games),
                         std::move(loaders),
                         type,
                         published,
                         {file(project + "-" + id + ".jar")},
                         std::move(deps),
                         std::nullopt,
                         std::nullopt};
}

// A catalogue in memory: projects and their versions by (provider, id), the calls it answered, and the projects
// whose version list fails.
struct FakeCatalogue {
  // The provider is part of the key, so one id can exist in both catalogues without mixing them
  // up.
  std::map<std::pair<Provider, std::string>, ProjectSummary> projects;
  std::map<std::pair<Provider, std::string>, std::vector<ProviderVersion>> versions;
  // Holds project ids without a provider. It affects the version list alone; project and
  // single-version lookups still answer for an id listed here.
  std::set<std::string> failing;
  // Grows in call order and is shared by the runs against one fake, so a test that checks a second
  // run on its own clears it first.
  std::vector<std::string> calls;

  // The slug is set to the id, and a second add of the same provider and id replaces the first.
  // The file names come from version(), not from here.
  void add(std::string id, std::string title, std::vector<ProviderVersion> list, Provider provider = Provider::modrinth,
           ContentKind kind = ContentKind::mod) {
    projects[{provider, id}] = ProjectSummary{title, id, std::nullopt, kind};
    versions[{provider, id}] = std::move(list);
  }

  // The callbacks hold a pointer to this object, so the fake must outlive the catalogue and stay
  // where it is. In return, changes made to the fake later are seen by a catalogue already handed
  // out.
  ResolverCatalogue catalogue() {
    return ResolverCatalogue{
        .project = [this](Provider p, std::string_view id) -> Result<ProjectSummary> {
          // Logged before the lookup, so a call that fails is counted too.
          calls.push_back("project " + std::string(id));
          const auto found = projects.find({p, std::string(id)});
          if (found == projects.end()) return fail(CoreError::invalid("no project " + std::string(id)));
          return found->second;
        },
        .version = [this](Provider p, std::string_view project, std::string_view id) -> Result<ProviderVersion> {
          calls.push_back("version " + std::string(id));
          // An unknown project gets an empty list from operator[], so the loop finds nothing and
          // the call ends in the "no version" failure.
          for (const ProviderVersion& v : versions[{p, std::string(project)}]) {
            if (v.version_id == id) return v;
          }
          return fail(CoreError::invalid("no version " + std::string(id)));
        },
        .versions = [this](Provider p, std::string_view project, std::string_view mc,
                           std::string_view filter) -> Result<std::vector<ProviderVersion>> {
          calls.push_back("versions " + std::string(project) + " " + std::string(mc) + " " + std::string(filter));
          // The failure is an error result, which is different from an unknown project: that one
          // yields an empty list below.
          if (failing.contains(std::string(project))) return fail(CoreError::invalid("catalogue down"));
          // The list goes back unfiltered; the Minecraft version and loader filter are just
          // logged. Leaving out versions that don't fit is therefore up to the code under test: a
          // Forge version for 1.20.1 is handed over even when Fabric on 1.21.4 was asked for.
          return versions[{p, std::string(project)}];
        },
        .projects_by_ids = {},
    };
  }
};

// The reference carries its own provider, so a dependency inside the other catalogue has to name
// it; the default points at Modrinth.
DepRef dep(std::string project, DepKind kind = DepKind::required, Provider provider = Provider::modrinth) {
  return DepRef{provider, std::move(project), std::nullopt, kind};
}

// Without a version id the resolver picks a fitting version from the project's list; with one it
// takes that very version, even if it doesn't fit the target.
Request request(std::string project, std::optional<std::string> version = std::nullopt,
                Provider provider = Provider::modrinth) {
  return Request{provider, std::move(project), std::move(version), std::nullopt};
}

// Runs the resolver with a fresh catalogue over the same fake, so the call log carries on from run
// to run. The set in chosen holds project ids of optional dependencies the user has accepted, such
// as "menu".
Result<Plan> resolve(FakeCatalogue& fake, std::vector<Request> requests, const ContentLock& lock = {},
                     std::set<std::string> chosen = {}, const ResolveTarget& target = kFabric121) {
  return resolve_requests(fake.catalogue(), requests, lock, target, chosen);
}

// Mod needs one library and suggests another. The first run plans the needed one and merely offers
// the other; the second run shows what accepting the offer changes.
TEST(ResolveRequests, ARequiredDependencyIsPlannedAndAnOptionalOneOffered) {
  FakeCatalogue fake;
  fake.add("mod", "Mod", {version("mod", "m1", "2024-01", {dep("api"), dep("menu", DepKind::optional)})});
  fake.add("api", "Fabric API", {version("api", "a1", "2024-01")});
  fake.add("menu", "Mod Menu", {version("menu", "n1", "2024-01")});
  const auto plan = resolve(fake, {request("mod")});
  ASSERT_TRUE(plan) << plan.error().display();
  // The order matters as well as the content: the requested item stands before what it pulled in.
  EXPECT_EQ(titles(plan->target), (std::vector<std::string>{"Mod", "Fabric API"}));
  EXPECT_EQ(plan->target.items[1].origin, Origin::dependency);
  EXPECT_EQ(plan->target.items[0].installed_at, kFabric121.now);
  EXPECT_EQ(plan->changes,
            (std::vector<PlanChange>{change::Add{"Mod", "m1", "mod-m1.jar", "requested"},
                                     change::Add{"Fabric API", "a1", "api-a1.jar", "required dependency"}}));
  EXPECT_EQ(plan->optional, (std::vector<OptionalDependency>{{Provider::modrinth, "menu", "Mod Menu", "Mod"}}));
  // Two planned files of 10 bytes each. Mod Menu is offered but not planned, so its 10 bytes are
  // not counted.
  EXPECT_EQ(plan->download_bytes, 20U);
  EXPECT_TRUE(plan->conflicts.empty() && plan->warnings.empty() && plan->manual.empty());

  // Accepting "menu" moves it from the offers into the target, after the required dependency.
  const auto chosen = resolve(fake, {request("mod")}, {}, {"menu"});
  ASSERT_TRUE(chosen);
  EXPECT_EQ(titles(chosen->target), (std::vector<std::string>{"Mod", "Fabric API", "Mod Menu"}));
  EXPECT_TRUE(chosen->optional.empty());
}

// B is both requested and a dependency of A, and A is requested twice. Each must still end up in
// the plan once.
TEST(ResolveRequests, EachProjectIsFetchedOnceAndRequestsComeBeforeDependencies) {
  FakeCatalogue fake;
  fake.add("a", "A", {version("a", "a1", "1", {dep("b")})});
  fake.add("b", "B", {version("b", "b1", "1")});
  const auto plan = resolve(fake, {request("a"), request("b"), request("a")});
  ASSERT_TRUE(plan);
  EXPECT_EQ(titles(plan->target), (std::vector<std::string>{"A", "B"}));
  // B counts as the user's own although A also needs it, because requests are settled before
  // dependencies are followed. If the dependency won, B would carry Origin::dependency.
  EXPECT_EQ(plan->target.items[1].origin, Origin::user);
  // One project lookup and one version list per project: neither the repeated request for A nor
  // A's dependency on B adds a call.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"project a", "versions a 1.21.4 fabric", "project b",
                                                  "versions b 1.21.4 fabric"}));
}

// The installed copy has another provider and another id, so nothing but the name links it to the
// needed project. The titles differ in case, which the comparison has to ignore.
TEST(ResolveRequests, ADependencyInstalledFromTheOtherCatalogueIsUsed) {
  FakeCatalogue fake;
  fake.add("mod", "Mod", {version("mod", "m1", "1", {dep("cloth")})});
  fake.add("cloth", "Cloth Config", {version("cloth", "c1", "1")});
  ItemSpec installed{"cloth config", "348521", Origin::user};
  installed.provider = Provider::curseforge;
  installed.version_name = "15.0.140";
  const auto plan = resolve(fake, {request("mod")}, lock_of({installed}));
  ASSERT_TRUE(plan);
  // The installed copy stands in for the dependency, so no second Cloth Config is planned; the
  // warning below tells the user which copy is relied on.
  EXPECT_EQ(titles(plan->target), (std::vector<std::string>{"cloth config", "Mod"}));
  EXPECT_EQ(plan->warnings, std::vector<std::string>{
                                "Mod needs Cloth Config; using the 15.0.140 copy already installed from curseforge."});
  installed.enabled = false;  // a disabled copy does not count
  const auto disabled = resolve(fake, {request("mod")}, lock_of({installed}));
  ASSERT_TRUE(disabled);
  // The lower-case title is the disabled CurseForge copy, which stays in the lock untouched; the
  // capitalised one is the Modrinth project, now added beside it.
  EXPECT_EQ(titles(disabled->target), (std::vector<std::string>{"cloth config", "Mod", "Cloth Config"}));
}

// Names are compared after normalizing, and titles in scripts that leave no text behind all become
// the same empty string. Two unrelated mods would then look like copies of each other, so an empty
// result must not match.
TEST(ResolveRequests, NamesThatNormalizeToEmptyTextAreNeverCopies) {
  FakeCatalogue fake;
  fake.add("mod", "Mod", {version("mod", "m1", "1", {dep("kana")})});
  fake.add("kana", "日本語", {version("kana", "k1", "1")});
  // add() made the slug "kana", which would leave the project a usable name. Clearing it removes
  // that name as well.
  fake.projects[{Provider::modrinth, "kana"}].slug = "";
  ItemSpec other{"中文", "1", Origin::user};
  other.provider = Provider::curseforge;
  const auto plan = resolve(fake, {request("mod")}, lock_of({other}));
  ASSERT_TRUE(plan);
  // The dependency is planned although an installed item has an equally empty normalized name, and
  // no warning claims that the installed one is being used.
  EXPECT_EQ(titles(plan->target), (std::vector<std::string>{"中文", "Mod", "日本語"}));
  EXPECT_TRUE(plan->warnings.empty());
  // Case, spaces and hyphens drop out, so a title and the slug made from it compare equal.
  EXPECT_EQ(normalize_name("Sodium Extra"), normalize_name("sodium-extra"));
  EXPECT_EQ(normalize_name("Sodium Extra"), "sodiumextra");
}

// A missing address is not an error: the item is planned, and the user is told where to fetch the
// file.
TEST(ResolveRequests, AFileWithoutAnAddressIsAManualDownload) {
  FakeCatalogue fake;
  ProviderVersion v = version("667389", "4570380", "1", {}, "release", {"fabric"}, {"1.21.4"}, Provider::curseforge);
  // Replaces the default file, which has an address, and gives it a size that can be recognised in
  // the manual entry.
  v.files = {file("goblintraders.jar", std::nullopt, 77)};
  v.manual_url = "https://www.curseforge.com/minecraft/mc-mods/goblin-traders/files/4570380";
  fake.add("667389", "Goblin Traders", {v}, Provider::curseforge);
  const auto plan = resolve(fake, {request("667389", std::nullopt, Provider::curseforge)});
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->manual, (std::vector<ManualDownload>{
                              {"Goblin Traders", "goblintraders.jar", *v.manual_url, "sha-goblintraders.jar", 77}}));
  // The item is in the target with no address to download from. Using at() turns an empty target
  // into a reported exception instead of undefined behaviour.
  EXPECT_TRUE(plan->target.items.at(0).urls.empty());
}

// Conflicts and warnings are part of a successful result, so each row expects a plan even when
// nothing could be added. Problems that make the call itself fail are in FailuresStopTheRun.
TEST(ResolveRequests, ConflictsAndWarningsOfTheRun) {
  struct Case {
    std::string name;
    std::vector<Request> requests;
    ContentLock lock;
    std::vector<std::string> conflicts;
    std::vector<std::string> warnings;
    // Titles in the whole target after the run, installed items included; an empty list means the
    // request was not added.
    std::vector<std::string> kept;
  };
  FakeCatalogue fake;
  fake.add("pack", "Big Pack", {version("pack", "p1", "1")}, Provider::modrinth, ContentKind::modpack);
  // Fits neither the loader nor the game version of kFabric121, so the rows below can trigger both
  // complaints with one project.
  fake.add("forge", "Forge Only", {version("forge", "f1", "1", {}, "release", {"forge"}, {"1.20.1"})});
  fake.add("hater", "Hater", {version("hater", "h1", "1", {dep("liked", DepKind::incompatible)})});
  // The installed item's own declaration comes from the dependencies stored in the lock, so this
  // direction is checked without asking the catalogue about Liked.
  const ContentLock liked = lock_of({{"Liked", "liked", Origin::user, true, {dep("hater", DepKind::incompatible)}}});
  // The two Forge Only rows differ in who chose the version. Left to the resolver, nothing passes
  // the choice and one message covers loader and game. With f1 named, the two are judged apart:
  // the wrong loader is a conflict and keeps the item out, while the unlisted Minecraft version is
  // just a warning.
  const std::vector<Case> cases = {
      {"a modpack",
       {request("pack")},
       {},
       {"Big Pack is a modpack; install it from the Modpacks page so it gets its own instance."},
       {},
       {}},
      {"no version fits",
       {request("forge")},
       {},
       {"Forge Only has no version for Minecraft 1.21.4 with Fabric."},
       {},
       {}},
      {"an explicit version of another game and loader",
       {request("forge", "f1")},
       {},
       {"Forge Only f1 is built for forge and cannot load on Fabric."},
       {"Forge Only f1 does not list Minecraft 1.21.4."},
       {}},
      {"incompatible both ways: two conflicts, still added",
       {request("hater")},
       liked,
       {"Hater declares it is incompatible with Liked.", "Liked declares it is incompatible with Hater."},
       {},
       {"Liked", "Hater"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto plan = resolve(fake, c.requests, c.lock);
    // A failed ASSERT leaves the whole test, so the remaining rows would not run; the EXPECT
    // checks below let the loop go on.
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(plan->conflicts, c.conflicts);
    EXPECT_EQ(plan->warnings, c.warnings);
    EXPECT_EQ(titles(plan->target), c.kept);
  }
}

// Asking for an item by hand overrides its disabled state, but not its pin or where it came from.
// This differs from the update plan, which leaves the enabled state alone.
TEST(ResolveRequests, ARequestForAPinnedDisabledItemKeepsPinAndOriginAndEnablesIt) {
  FakeCatalogue fake;
  fake.add("a", "A", {version("a", "a2", "2")});
  ItemSpec old{"A", "a", Origin::dependency, false};
  old.pinned = true;
  const auto plan = resolve(fake, {request("a")}, lock_of({old}));
  ASSERT_TRUE(plan);
  // The new version takes the place of the old entry instead of joining it.
  ASSERT_EQ(plan->target.items.size(), 1U);
  const ContentItem& item = plan->target.items[0];
  EXPECT_TRUE(item.pinned && item.enabled);
  EXPECT_EQ(item.origin, Origin::dependency);
  // The plan says that the item comes back on.
  EXPECT_EQ(plan->changes,
            (std::vector<PlanChange>{change::Replace{"A", "1.0", "a2", "A.jar", "a-a2.jar"}, change::Enable{"A"}}));
}

// The installed item carries project id "other", which X depends on, and a file name that X's
// version also uses. Planning X therefore pushes out the very item that would have met the
// dependency.
TEST(ResolveRequests, AnItemAPlannedFileReplacesNoLongerCountsAsInstalledNorDeclaresConflicts) {
  FakeCatalogue fake;
  fake.add("x", "X", {version("x", "x1", "1", {dep("other")})});
  fake.add("other", "Other", {version("other", "o2", "2")});
  // Installed under the very file name X's version brings, and declaring X incompatible.
  ItemSpec taken_over{"x-x1", "other", Origin::user, true, {dep("x", DepKind::incompatible)}};
  const auto plan = resolve(fake, {request("x")}, lock_of({taken_over}));
  ASSERT_TRUE(plan) << plan.error().display();
  // The installed "x-x1" is gone from the target, and "Other" has been planned from the catalogue:
  // once displaced, the old item may not satisfy X's dependency.
  EXPECT_EQ(titles(plan->target), (std::vector<std::string>{"X", "Other"}));
  EXPECT_EQ(plan->conflicts, std::vector<std::string>{"x-x1 declares it is incompatible with X."});
}

// Two projects whose files share one name: the plan keeps both and names the clash, so the apply refuses it whole
// instead of installing one and counting it alone.
TEST(ResolveRequests, TwoItemsOfTheWalkAtOneFileNameAreBothKeptAndTheClashIsNamed) {
  FakeCatalogue fake;
  ProviderVersion a = version("a", "a1", "1", {dep("b")});
  ProviderVersion b = version("b", "b1", "1");
  // The default names, a-a1.jar and b-b1.jar, would not collide, so both versions get the same
  // file by hand.
  a.files = {file("shared.jar")};
  b.files = {file("shared.jar")};
  fake.add("a", "Mod A", {a});
  fake.add("b", "Library B", {b});
  const auto plan = resolve(fake, {request("a")});
  ASSERT_TRUE(plan) << plan.error().display();
  EXPECT_EQ(titles(plan->target), (std::vector<std::string>{"Mod A", "Library B"}));
  EXPECT_EQ(plan->conflicts, std::vector<std::string>{"Mod A and Library B would both be the file shared.jar. Only "
                                                      "one of them can be installed."});
  EXPECT_EQ(plan->changes.size(), 2u) << "the plan shows both";
}

// These cases return an error and no plan at all, unlike conflicts, which come back inside a plan.
TEST(ResolveRequests, FailuresStopTheRun) {
  FakeCatalogue fake;
  ProviderVersion unsafe = version("evil", "e1", "1");
  // The name climbs out of the folder it would be written to.
  unsafe.files = {file("../x.jar")};
  fake.add("evil", "Evil", {unsafe});
  const auto bad_name = resolve(fake, {request("evil")});
  ASSERT_FALSE(bad_name);
  EXPECT_EQ(bad_name.error().display(), "unsafe file name ../x.jar");
  // The catalogue's own error comes through with its text unchanged.
  const auto missing = resolve(fake, {request("ghost")});
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "no project ghost");
}

// Calls plan_item directly, without a catalogue or a walk, to check how the file of a version is
// chosen and what makes it refuse.
TEST(PlanItem, TheFileAndItsChecks) {
  const ProjectSummary project{"Mod", "mod", "https://icon", ContentKind::mod};
  ProviderVersion v = version("mod", "m1", "1");
  // The order shows the rule: the first entry is not primary and loses to a later primary one, and
  // of two primaries the earlier wins.
  v.files = {file("second.jar", "u", 1, false), file("first-primary.jar", "u", 2, true),
             file("other-primary.jar", "u", 3, true)};
  const auto item = plan_item(v, project, ContentKind::mod, Origin::user, 5);
  ASSERT_TRUE(item);
  EXPECT_EQ(item->file_name, "first-primary.jar");
  EXPECT_EQ(item->icon_url, "https://icon");
  // Without any primary file the version is still usable; its one file is taken.
  v.files = {file("only.jar", "u", 1, false)};
  EXPECT_EQ(plan_item(v, project, ContentKind::mod, Origin::user, 5)->file_name, "only.jar");
  // Forward and backward slashes are both refused, with or without a "..", and the message repeats
  // the name as it was given.
  for (const std::string name : {"../x.jar", "a/b.jar", "a\\b.jar"}) {
    v.files = {file(name)};
    const auto refused = plan_item(v, project, ContentKind::mod, Origin::user, 5);
    ASSERT_FALSE(refused) << name;
    EXPECT_EQ(refused.error().display(), "unsafe file name " + name);
  }
  v.files = {file("x.jar")};
  // The hash is a requirement, not an extra: a file without one is refused even though its name
  // and address are fine.
  v.files[0].sha1.reset();
  EXPECT_EQ(plan_item(v, project, ContentKind::mod, Origin::user, 5).error().display(),
            "Mod publishes no SHA-1 for x.jar");
  // A version with no files gets an error of its own instead of a read from an empty list.
  v.files.clear();
  EXPECT_EQ(plan_item(v, project, ContentKind::mod, Origin::user, 5).error().display(), "Mod has no files");
}

// Covers the choice within one list: filter by game version, loader and files first, then prefer
// the release channel, then the later publication date.
TEST(PickVersion, Table) {
  struct Case {
    std::string name;
    std::vector<ProviderVersion> versions;
    ContentKind kind;
    // Empty means that no version may be picked.
    std::optional<std::string> expected;
  };
  // Shader packs here list no game versions, which must not rule them out; a mod with no loaders,
  // by contrast, is refused.
  const auto shader = [](std::string id, std::vector<std::string> loaders) {
    return version("s", id, "1", {}, "release", std::move(loaders), {});
  };
  // It fits the target in every other way, so the lack of files alone has to exclude it.
  ProviderVersion no_files = version("m", "nofiles", "9");
  no_files.files.clear();
  // Channel outranks date: the 2024 release beats the 2025 beta, and the 2024 beta beats the 2025
  // alpha. Dates compare as text, where a prefix sorts first: "2024-01" is less than "2024-01-01",
  // so "long" is the newer one.
  const std::vector<Case> cases = {
      {"the newest release", {version("m", "old", "2024-01"), version("m", "new", "2024-02")}, ContentKind::mod, "new"},
      {"a release beats a newer beta",
       {version("m", "beta", "2025", {}, "beta"), version("m", "rel", "2024")},
       ContentKind::mod,
       "rel"},
      {"only beta and alpha: the newest beta",
       {version("m", "b", "2024", {}, "beta"), version("m", "a", "2025", {}, "alpha")},
       ContentKind::mod,
       "b"},
      {"equal published: the later one",
       {version("m", "first", "2024"), version("m", "second", "2024")},
       ContentKind::mod,
       "second"},
      {"a prefix sorts first",
       {version("m", "long", "2024-01-01"), version("m", "short", "2024-01")},
       ContentKind::mod,
       "long"},
      {"another game version or no files",
       {version("m", "g", "1", {}, "release", {"fabric"}, {"1.21.3"}), no_files},
       ContentKind::mod,
       std::nullopt},
      {"a mod with no loaders never", {version("m", "x", "1", {}, "release", {})}, ContentKind::mod, std::nullopt},
      {"a shader pack without game versions or loaders", {shader("s1", {})}, ContentKind::shaderpack, "s1"},
      {"a shader pack for a shader loader of any case", {shader("s2", {"Iris"})}, ContentKind::shaderpack, "s2"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The result is reduced to an optional id, so that "nothing picked" and a wrong pick can both
    // be compared with the expected value.
    const auto picked = pick_version(c.versions, c.kind, kFabric121);
    EXPECT_EQ(picked ? std::optional(picked->version_id) : std::nullopt, c.expected);
  }
}

// The loaders a mod's descriptor builds it for, and the game versions its "minecraft" range takes, decide
// whether it can run on an instance: real descriptors against instances of several versions and loaders.
TEST(Compatibility, RealDescriptorsAgainstInstances) {
  // The loader and the game range are judged separately, and a mod can run only when both agree.
  // Lithium on Quilt 1.21.4 shows why there are two columns: its range accepts the game, its
  // loader does not.
  struct Case {
    std::string fixture;
    std::string minecraft;
    Loader loader;
    bool loads;             // loader_compatible with the descriptor's loader
    RangeMatch game_range;  // the descriptor's "minecraft" range against the instance's version
  };
  // Most descriptors appear with versions on either side of a range's edge. ImmediatelyFast, for
  // example, takes 1.21.2 and 1.21.3 but not 1.21.4.
  const std::vector<Case> cases = {
      {"lithium_fabric.mod.json", "1.21.4", Loader::fabric, true, RangeMatch::yes},
      {"lithium_fabric.mod.json", "1.21.3", Loader::fabric, true, RangeMatch::no},
      {"lithium_fabric.mod.json", "1.21.4", Loader::quilt, false, RangeMatch::yes},
      {"sodium_fabric.mod.json", "1.21.4", Loader::fabric, true, RangeMatch::yes},
      {"sodium_fabric.mod.json", "1.21.5", Loader::fabric, true, RangeMatch::no},
      {"iris_fabric.mod.json", "1.21.1", Loader::fabric, true, RangeMatch::yes},
      {"iris_fabric.mod.json", "1.20.6", Loader::fabric, true, RangeMatch::no},
      {"immediatelyfast_fabric.mod.json", "1.21.2", Loader::fabric, true, RangeMatch::yes},
      {"immediatelyfast_fabric.mod.json", "1.21.4", Loader::fabric, true, RangeMatch::no},
      {"immediatelyfast_fabric.mod.json", "1.21.3", Loader::forge, false, RangeMatch::yes},
      {"entityculling_fabric.mod.json", "1.19.3", Loader::fabric, true, RangeMatch::yes},
      {"entityculling_fabric.mod.json", "1.19.2", Loader::fabric, true, RangeMatch::no},
      {"origins-1.19-1.6.2_fabric.mod.json", "1.19.2", Loader::fabric, true, RangeMatch::yes},
      {"origins-1.19-1.6.2_fabric.mod.json", "1.20", Loader::fabric, true, RangeMatch::no},
      {"fabric-api-0.57.0+1.19_fabric.mod.json", "1.19", Loader::fabric, true, RangeMatch::yes},
      {"fabric-api-0.57.0+1.19_fabric.mod.json", "1.19.2", Loader::fabric, true, RangeMatch::yes},
      {"fabric-api-0.57.0+1.19_fabric.mod.json", "1.20", Loader::fabric, true, RangeMatch::no},
      {"fabric-api-0.57.0+1.19_fabric.mod.json", "1.19", Loader::vanilla, false, RangeMatch::yes},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.fixture + " on " + c.minecraft);
    test::ScratchDir dir;
    // The descriptor is packed into a jar under the name the Fabric loader expects, so the case
    // also covers reading metadata from an archive, not just parsing JSON.
    test::write_zip(dir / "mod.jar",
                    {{"fabric.mod.json", test::read_file(std::string(KAVRO_TEST_FIXTURES) + "/mods/" + c.fixture)}});
    const auto meta = read_jar_metadata_file(dir / "mod.jar");
    // Both have to hold before the loader is dereferenced on the next line.
    ASSERT_TRUE(meta && meta->loader);
    // A descriptor names one loader, while loader_compatible takes a list like the one a catalogue
    // version carries.
    const std::vector<std::string> loaders{*meta->loader};
    EXPECT_EQ(loader_compatible(ContentKind::mod, c.loader, loaders), c.loads);
    // Checked first because at() below would throw on a missing key.
    ASSERT_TRUE(meta->depends.contains("minecraft"));
    EXPECT_EQ(version_matches(meta->depends.at("minecraft"), c.minecraft), c.game_range);
  }
}

// The rule depends on the kind of content. Names match in any case. For mods on Fabric
// "legacy-fabric" counts as well, but not for modpacks. An empty list rejects a mod and accepts a
// resource pack. Quilt does not take Fabric mods here.
TEST(LoaderCompatible, Table) {
  using V = std::vector<std::string>;
  struct Case {
    ContentKind kind;
    Loader loader;
    V loaders;
    bool expected;
  };
  const std::vector<Case> cases = {
      {ContentKind::mod, Loader::fabric, {"FABRIC"}, true},
      {ContentKind::mod, Loader::fabric, {"legacy-fabric"}, true},
      {ContentKind::mod, Loader::quilt, {"fabric"}, false},
      {ContentKind::mod, Loader::vanilla, {"minecraft"}, true},
      {ContentKind::mod, Loader::neoforge, {}, false},
      {ContentKind::resourcepack, Loader::forge, {}, true},
      {ContentKind::resourcepack, Loader::forge, {"forge"}, false},
      {ContentKind::shaderpack, Loader::vanilla, {"optifine"}, true},
      {ContentKind::shaderpack, Loader::fabric, {"minecraft"}, false},
      {ContentKind::modpack, Loader::fabric, {"legacy-fabric"}, false},
      {ContentKind::modpack, Loader::fabric, {"Fabric"}, true},
  };
  for (const Case& c : cases) {
    // There is no trace per row, so the message itself names the failing one; the check for an
    // empty list keeps loaders[0] from being read when there is none.
    EXPECT_EQ(loader_compatible(c.kind, c.loader, c.loaders), c.expected)
        << json::word(c.kind) << " " << json::word(c.loader) << " " << (c.loaders.empty() ? "-" : c.loaders[0]);
  }
}

// Six installed items, of which three are looked up. Pinned items, those of the performance stack
// and files without a project are passed over.
TEST(BuildUpdatePlan, WhichItemsAreLookedUp) {
  FakeCatalogue fake;
  fake.add("a", "A", {version("a", "a2", "2024-02", {dep("extra", DepKind::optional)}), version("a", "a1", "2024-01")});
  fake.add("b", "B", {version("b", "b1", "2024-01")});
  fake.add("c", "C", {version("c", "c2", "2024-02")});
  fake.add("extra", "Extra", {version("extra", "e1", "1")});
  // A failing version list becomes a warning for that item, and the updates for A and C are still
  // planned.
  fake.failing = {"b"};
  ItemSpec a{"A", "a"};
  ItemSpec b{"B", "b"};
  ItemSpec c{"C", "c", Origin::user, false};  // no version recorded, disabled: still updated
  ItemSpec pin{"Pinned", "p"};
  pin.pinned = true;
  ItemSpec perf{"Perf", "perf", Origin::perf_stack};
  // With no project id there is nothing to ask the catalogue about.
  ItemSpec local{"Local", std::nullopt};
  ContentLock lock = lock_of({a, b, c, pin, perf, local});
  // The installed version is set on the lock, by position, after it is built. C keeps no version,
  // which counts as out of date.
  lock.items[0].version_id = "a1";

  // Passing nullopt checks the whole lock. Pinned items are then skipped without a word, as the
  // single warning below shows.
  const auto all = build_update_plan(fake.catalogue(), lock, kFabric121, std::nullopt);
  ASSERT_TRUE(all) << all.error().display();
  EXPECT_EQ(all->changes, (std::vector<PlanChange>{change::Replace{"A", "1.0", "a2", "A.jar", "a-a2.jar"},
                                                   change::Replace{"C", "1.0", "c2", "C.jar", "c-c2.jar"}}));
  EXPECT_EQ(all->warnings, std::vector<std::string>{"Could not check B: catalogue down"});
  // a2 suggests Extra, but an update doesn't offer optional dependencies.
  EXPECT_TRUE(all->optional.empty());

  // Emptied so that the check below speaks for the second run alone.
  fake.calls.clear();
  // Items are addressed as provider and project id, or, for a local file, by its hash and path.
  const std::vector<std::string> keys{"modrinth:p", "modrinth:perf", "file:sha-Local:mods/Local.jar"};
  const auto listed = build_update_plan(fake.catalogue(), lock, kFabric121, keys);
  ASSERT_TRUE(listed);
  EXPECT_TRUE(fake.calls.empty());
  EXPECT_TRUE(listed->changes.empty());
  // Naming a pinned item gets an explanation, since the user asked for it; the other two are
  // passed over silently.
  EXPECT_EQ(listed->warnings, std::vector<std::string>{"Pinned is pinned; unpin it to update."});

  // An empty list is not the same as nullopt: it selects no item, so nothing is checked and
  // nothing is reported.
  const auto none = build_update_plan(fake.catalogue(), lock, kFabric121, std::vector<std::string>{});
  ASSERT_TRUE(none);
  EXPECT_TRUE(fake.calls.empty() && none->changes.empty() && none->warnings.empty());
}

// Each looked-up item's whole version list goes through pick_version: the release channel first, then the newest,
// among the versions that list the instance's Minecraft version and fit its loader.
TEST(BuildUpdatePlan, TheVersionIsChosenFromTheWholeList) {
  // Each row is one installed item "a" and the list its project offers. The members with defaults
  // can be left out by rows that don't need them.
  struct Case {
    std::string name;
    std::vector<ProviderVersion> versions;
    std::optional<std::string> installed;
    std::optional<std::string> expected;  // the version planned; none: no change
    bool pinned = false;
    ContentKind kind = ContentKind::mod;
    Provider provider = Provider::modrinth;
    // The loader name expected in the logged version request.
    std::string filter = "fabric";
  };
  // Fixes the project to "a" and leaves out dependencies, so the target can hold just the one
  // item.
  const auto v = [](std::string id, std::string published, std::string type = "release",
                    std::vector<std::string> loaders = {"fabric"}, std::vector<std::string> games = {"1.21.4"},
                    Provider provider = Provider::modrinth) {
    return version("a", std::move(id), std::move(published), {}, std::move(type), std::move(loaders), std::move(games),
                   provider);
  };
  // Being the best choice is not enough for an update. With beta b2 of 2024-02 installed and
  // release r1 of 2024-01 on offer, the release wins the choice but is older, so nothing changes.
  // An item with no recorded version takes the chosen one.
  const std::vector<Case> cases = {
      {"a newer beta loses to a newer release",
       {v("b3", "2024-03", "beta"), v("r2", "2024-02"), v("r1", "2024-01")},
       "r1",
       "r2"},
      {"a newer beta is no update from the newest release", {v("b3", "2024-03", "beta"), v("r2", "2024-02")}, "r2", {}},
      {"a release older than the installed beta is no update",
       {v("b2", "2024-02", "beta"), v("r1", "2024-01")},
       "b2",
       {}},
      {"with betas and alphas only, the newest beta",
       {v("x3", "2024-03", "alpha"), v("b2", "2024-02", "beta"), v("b1", "2024-01", "beta")},
       "b1",
       "b2"},
      {"the newest lists another Minecraft version",
       {v("r3", "2024-03", "release", {"fabric"}, {"1.21.5"}), v("r2", "2024-02"), v("r1", "2024-01")},
       "r1",
       "r2"},
      {"the newest is for another loader",
       {v("r3", "2024-03", "release", {"quilt"}), v("r2", "2024-02"), v("r1", "2024-01")},
       "r1",
       "r2"},
      {"already on the chosen version", {v("r2", "2024-02"), v("r1", "2024-01")}, "r2", {}},
      {"nothing fits",
       {v("r3", "2024-03", "release", {"fabric"}, {"1.20.1"}), v("r1", "2024-01", "release", {"quilt"})},
       "r1",
       {}},
      {"no version recorded", {v("r2", "2024-02"), v("r1", "2024-01")}, std::nullopt, "r2"},
      {"pinned", {v("r2", "2024-02"), v("r1", "2024-01")}, "r1", {}, true},
      {"a resource pack asks without a loader",
       {v("r2", "2024-02", "release", {"minecraft"}), v("r1", "2024-01", "release", {"minecraft"})},
       "r1",
       "r2",
       false,
       ContentKind::resourcepack,
       Provider::modrinth,
       "minecraft"},
      {"a CurseForge file",
       {v("b3", "2024-03", "beta", {"fabric"}, {"1.21.4"}, Provider::curseforge),
        v("r2", "2024-02", "release", {"fabric"}, {"1.21.4"}, Provider::curseforge),
        v("r1", "2024-01", "release", {"fabric"}, {"1.21.4"}, Provider::curseforge)},
       "r1",
       "r2",
       false,
       ContentKind::mod,
       Provider::curseforge},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    FakeCatalogue fake;
    fake.add("a", "A", c.versions, c.provider, c.kind);
    ItemSpec spec{"A", "a"};
    spec.pinned = c.pinned;
    spec.kind = c.kind;
    spec.provider = c.provider;
    ContentLock lock = lock_of({spec});
    lock.items[0].version_id = c.installed;
    const auto plan = build_update_plan(fake.catalogue(), lock, kFabric121, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_TRUE(plan->warnings.empty() && plan->conflicts.empty());
    // The target describes the full content after the update, so it holds the item even when
    // nothing changes.
    ASSERT_EQ(plan->target.items.size(), 1U);
    const ContentItem& item = plan->target.items[0];
    if (c.expected) {
      EXPECT_EQ(item.version_id, c.expected);
      EXPECT_EQ(plan->changes.size(), 1U);
    } else {
      // Compares the whole item, so an update plan without changes may not touch any other field
      // either.
      EXPECT_EQ(item, lock.items[0]);
      EXPECT_TRUE(plan->changes.empty());
    }
    // The list is fetched once; the version to install comes from it, not from another request.
    const std::vector<std::string> looked_up = {"versions a 1.21.4 " + c.filter};
    if (c.pinned) {
      EXPECT_TRUE(fake.calls.empty());
    } else {
      // The first request has to be the version list with the right filter; what follows, such as
      // a project lookup, is not compared here.
      EXPECT_EQ(std::vector<std::string>(fake.calls.begin(), fake.calls.begin() + 1), looked_up);
      // The trailing space matters: it matches "version r2" but not "versions a 1.21.4 fabric".
      EXPECT_EQ(std::ranges::count_if(fake.calls, [](const std::string& call) { return call.starts_with("version "); }),
                0);
    }
  }
}

// One version list per item; the projects of the updates and of their required dependencies come in one batch,
// and what the batch does not answer is fetched one by one.
TEST(BuildUpdatePlan, ProjectsComeInOneBatch) {
  FakeCatalogue fake;
  fake.add("a", "A", {version("a", "a2", "2024-02", {dep("lib")}), version("a", "a1", "2024-01")});
  fake.add("b", "B", {version("b", "b2", "2024-02"), version("b", "b1", "2024-01")});
  fake.add("lib", "Lib", {version("lib", "l1", "2024-01")});
  // Lib is installed and current, so it needs no change itself; it is here because the new version
  // of A requires it.
  ContentLock lock = lock_of({{"A", "a"}, {"B", "b"}, {"Lib", "lib", Origin::dependency}});
  lock.items[0].version_id = "a1";
  lock.items[1].version_id = "b1";
  lock.items[2].version_id = "l1";
  std::vector<std::vector<std::string>> batches;
  bool batch_fails = false;
  ResolverCatalogue catalogue = fake.catalogue();
  // The fake leaves this callback empty, so it is filled in here. The variables are captured by
  // reference, which lets the test switch batch_fails between runs while keeping the same
  // catalogue.
  catalogue.projects_by_ids = [&](std::span<const std::string> ids) -> Result<std::map<std::string, ProjectSummary>> {
    // Recorded before the failure check, so a batch that fails is still seen as asked.
    batches.emplace_back(ids.begin(), ids.end());
    if (batch_fails) return fail(CoreError::invalid("batch down"));
    std::map<std::string, ProjectSummary> out;
    for (const std::string& id : ids) out[id] = fake.projects[{Provider::modrinth, id}];
    return out;
  };
  const auto batched = build_update_plan(catalogue, lock, kFabric121, std::nullopt);
  ASSERT_TRUE(batched) << batched.error().display();
  // One request covers the two updated projects and the dependency, with no id repeated.
  EXPECT_EQ(batches, (std::vector<std::vector<std::string>>{{"a", "b", "lib"}}));
  // No "project" entries: the batch answered for the three projects, so no single lookups were
  // needed.
  EXPECT_EQ(fake.calls, (std::vector<std::string>{"versions a 1.21.4 fabric", "versions b 1.21.4 fabric",
                                                  "versions lib 1.21.4 fabric"}));
  EXPECT_EQ(batched->changes, (std::vector<PlanChange>{change::Replace{"A", "1.0", "a2", "A.jar", "a-a2.jar"},
                                                       change::Replace{"B", "1.0", "b2", "B.jar", "b-b2.jar"}}));

  // A failed batch costs extra requests but not the result: the same changes come out, with one
  // project lookup for each id after the version lists.
  batch_fails = true;
  fake.calls.clear();
  const auto one_by_one = build_update_plan(catalogue, lock, kFabric121, std::nullopt);
  ASSERT_TRUE(one_by_one);
  EXPECT_EQ(one_by_one->changes, batched->changes);
  EXPECT_EQ(fake.calls,
            (std::vector<std::string>{"versions a 1.21.4 fabric", "versions b 1.21.4 fabric",
                                      "versions lib 1.21.4 fabric", "project a", "project b", "project lib"}));
}

// An update must not switch a disabled mod back on, whereas an explicit request for it does. The
// new version also brings in a dependency, so the walk through required projects is part of both
// runs.
TEST(BuildUpdatePlan, AnUpdatedItemKeepsItsEnabledState) {
  for (const bool enabled : {false, true}) {
    SCOPED_TRACE(enabled ? "enabled" : "disabled");
    FakeCatalogue fake;
    fake.add("a", "A", {version("a", "a2", "2024-02", {dep("lib")}), version("a", "a1", "2024-01")});
    fake.add("lib", "Lib", {version("lib", "l1", "2024-01")});
    ContentLock lock = lock_of({{"A", "a", Origin::user, enabled}});
    lock.items[0].version_id = "a1";
    const auto plan = build_update_plan(fake.catalogue(), lock, kFabric121, std::nullopt);
    ASSERT_TRUE(plan) << plan.error().display();
    ASSERT_EQ(titles(plan->target), (std::vector<std::string>{"A", "Lib"}));
    EXPECT_EQ(plan->target.items[0].version_id, "a2");
    EXPECT_EQ(plan->target.items[0].enabled, enabled);
    // The changes are the same in both rounds: there is no Enable entry for the disabled item, and
    // the missing library is added either way.
    EXPECT_EQ(plan->changes, (std::vector<PlanChange>{change::Replace{"A", "1.0", "a2", "A.jar", "a-a2.jar"},
                                                      change::Add{"Lib", "l1", "lib-l1.jar", "required dependency"}}));
  }
}

// Both versions were published at "2024-01", so going from a1 to a2 would bring nothing newer, and
// the plan has to stay empty.
TEST(BuildUpdatePlan, TheSamePublicationUnderAnotherIdIsNoUpdate) {
  FakeCatalogue fake;
  fake.add("a", "A", {version("a", "a2", "2024-01"), version("a", "a1", "2024-01")});
  ContentLock lock = lock_of({{"A", "a"}});
  lock.items[0].version_id = "a1";
  // Used for the filter check alone; no plan is made for it, so its clock value of 0 plays no
  // part.
  const ResolveTarget legacy{"1.12.2", Loader::fabric, 0};
  const auto plan = build_update_plan(fake.catalogue(), lock, kFabric121, std::nullopt);
  ASSERT_TRUE(plan);
  EXPECT_TRUE(plan->changes.empty());
  // Fabric on 1.12.2 is asked for under a loader name of its own, while a resource pack is
  // filtered by "minecraft" instead of the instance's loader.
  EXPECT_EQ(loader_filter(ContentKind::mod, legacy), "legacy-fabric");
  EXPECT_EQ(loader_filter(ContentKind::resourcepack, kFabric121), "minecraft");
}

}  // namespace
}  // namespace kavro
