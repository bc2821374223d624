#include "core/content/plan_remove.hpp"

#include <gtest/gtest.h>

#include "support/plan_items.hpp"

namespace kavro {
namespace {

using test::ItemSpec;
using test::lock_of;
using test::requires_project;
using test::titles;

ItemSpec needing(std::string title, std::vector<DepRef> deps, Origin origin = Origin::user, bool enabled = true) {
  return ItemSpec{title, title, origin, enabled, std::move(deps)};
}

ItemSpec by_ids(std::string title, std::vector<std::string> ids, std::map<std::string, std::string> depends = {}) {
  ItemSpec spec{title, title};
  spec.mod_ids = std::move(ids);
  spec.depends = std::move(depends);
  return spec;
}

struct Case {
  std::string name;
  std::vector<ItemSpec> items;
  std::string key;
  bool prune;
  std::vector<std::string> kept;
  std::vector<std::string> warnings;
};

TEST(BuildRemovePlan, Table) {
  const auto req_b = requires_project("B");
  const std::vector<Case> cases = {
      {"nothing depends on it", {{"A", "A"}, {"B", "B"}}, "modrinth:B", false, {"A"}, {}},
      {"a required dependant goes with it",
       {needing("A", {req_b}), {"B", "B"}},
       "modrinth:B",
       false,
       {},
       {"Also removing A because it needs B."}},
      {"an optional dependant stays",
       {needing("A", {requires_project("B", DepKind::optional)}), {"B", "B"}},
       "modrinth:B",
       false,
       {"A"},
       {}},
      {"a dependant on another catalogue's project of that id stays",
       {needing("A", {requires_project("B", DepKind::required, Provider::curseforge)}), {"B", "B"}},
       "modrinth:B",
       false,
       {"A"},
       {}},
      {"a disabled dependant stays",
       {needing("A", {req_b}, Origin::user, false), {"B", "B"}},
       "modrinth:B",
       false,
       {"A"},
       {}},
      {"a mod id another mod still provides keeps the dependant",
       {by_ids("A", {"a"}, {{"api", "*"}}), by_ids("B", {"api"}), by_ids("C", {"api"})},
       "modrinth:B",
       false,
       {"A", "C"},
       {}},
      {"a mod id nobody else provides takes the dependant",
       {by_ids("A", {"a"}, {{"api", "*"}}), by_ids("B", {"api"})},
       "modrinth:B",
       false,
       {},
       {"Also removing A because it needs B."}},
      {"the companion stays, with a warning",
       {needing("Companion", {req_b}, Origin::companion), {"B", "B"}},
       "modrinth:B",
       false,
       {"Companion"},
       {"Companion needs B; Kavro Client features may not load until it is added back."}},
      {"a chain is followed depth first",
       {needing("C", {req_b}), needing("B", {requires_project("A")}), {"A", "A"}, needing("D", {req_b})},
       "modrinth:A",
       false,
       {},
       {"Also removing B because it needs A.", "Also removing C because it needs B.",
        "Also removing D because it needs B."}},
      {"the companion named by its key is removed",
       {{"Companion", "K", Origin::companion}},
       "modrinth:K",
       false,
       {},
       {}},
      {"without prune an orphaned dependency stays",
       {needing("A", {req_b}), {"B", "B", Origin::dependency}},
       "modrinth:A",
       false,
       {"B"},
       {}},
      {"prune drops the orphan and keeps one another item still needs, even disabled",
       {needing("A", {req_b, requires_project("C")}),
        {"B", "B", Origin::dependency},
        {"C", "C", Origin::dependency},
        needing("D", {requires_project("C")}, Origin::user, false),
        {"Stray", "Stray", Origin::dependency},
        {"Local", std::nullopt, Origin::dependency}},
       "modrinth:A",
       true,
       {"C", "D"},
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ContentLock lock = lock_of(c.items);
    const auto plan = build_remove_plan(lock, c.key, c.prune);
    ASSERT_TRUE(plan) << plan.error().display();
    EXPECT_EQ(titles(plan->target), c.kept);
    EXPECT_EQ(plan->warnings, c.warnings);
    EXPECT_EQ(plan->changes, plan_changes(lock, plan->target));
    EXPECT_EQ(plan->download_bytes, 0U);
  }
}

TEST(BuildRemovePlan, RemovalsAreListedInLockOrder) {
  const ContentLock lock = lock_of({needing("A", {requires_project("B")}), {"B", "B"}});
  const auto plan = build_remove_plan(lock, "modrinth:B", false);
  ASSERT_TRUE(plan);
  EXPECT_EQ(plan->changes, (std::vector<PlanChange>{change::Remove{"A", "A.jar"}, change::Remove{"B", "B.jar"}}));
}

TEST(BuildRemovePlan, AKeyNoItemHasIsAnError) {
  for (const ContentLock& lock : {ContentLock{}, lock_of({{"A", "A"}})}) {
    const auto plan = build_remove_plan(lock, "modrinth:ghost", true);
    ASSERT_FALSE(plan);
    EXPECT_EQ(plan.error().display(), "modrinth:ghost is not installed");
  }
}

}  // namespace
}  // namespace kavro
