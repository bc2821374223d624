// A plan's target applied as it stands: the install plan of a mod with a required dependency, handed to
// content_apply, installs both files; planning it again finds nothing to change; the remove plan then takes both.
// When the dependency's download fails, neither file is placed.
#include <algorithm>
#include <filesystem>

#include <fmt/format.h>

#include "content_driver.hpp"
#include "core/instance/instance_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::text_at;

std::string compact(const json::Value* value) { return value ? json::write_compact(*value) : "<missing>"; }

class PlanApply : public test::ContentDriver {
 protected:
  // A Fabric instance for 1.19.2, and the plan that installs Plan Demo with Fabric API, its required dependency.
  std::string make_instance() {
    return text_at(result("instance_create", R"({"spec": {"name": "Plans", "minecraft": "1.19.2", )"
                                             R"("loader": "fabric", "performance": false, )"
                                             R"("companion": false}})"),
                   "id");
  }
  // The bytes the file mirror serves at an address: what the player gets fetching the file by hand.
  std::string served_bytes(const std::string& url) const {
    const std::string path = url.substr(fakes.base().size());  // /mirror/{seed}/{size}/{name}
    const std::size_t seed_at = std::string_view("/mirror/").size();
    const std::size_t size_at = path.find('/', seed_at) + 1;
    const std::string seed = path.substr(seed_at, size_at - 1 - seed_at);
    const std::uint64_t size = std::stoull(path.substr(size_at, path.find('/', size_at) - size_at));
    return fakes::mirror_bytes(seed, size);
  }
  static std::string install_request(const std::string& id) {
    return fmt::format(R"({{"id":"{}","requests":[{{"provider":"modrinth","project_id":"PlnDemo1"}}],"optional":[]}})",
                       id);
  }
};

TEST_F(PlanApply, AnInstallPlansTargetInstallsTheModAndItsDependency) {
  const std::string id = make_instance();
  const std::string install = install_request(id);
  const json::Value plan = result("plan_install", install);
  const json::Value done = run("content_apply", fmt::format(R"({{"id":"{}","reason":"install","target":{}}})", id,
                                                            compact(plan.find("target"))));
  EXPECT_EQ(text_at(done, "kind"), "content:install:done") << compact(&done);
  EXPECT_EQ(compact(done.find("result")),
            R"({"added":["Plan Demo","Fabric API"],"manual_required":[],"removed":[],"repaired":[],"replaced":[]})");
  const fs::path mods = test::instance_folder(home.path(), id).game() / "mods";
  for (const json::Value& item : *plan.find("target")->find("items")->as_array()) {
    const std::string file = text_at(item, "file_name");
    EXPECT_EQ(sha1_hex(test::read_file(mods / file)), text_at(item, "sha1")) << file;
  }

  const json::Value again = result("plan_install", install);
  EXPECT_EQ(compact(again.find("changes")), "[]");
  EXPECT_EQ(compact(again.find("download_bytes")), "0");

  const json::Value remove =
      result("plan_remove", fmt::format(R"({{"id":"{}","key":"modrinth:PlnDemo1","prune":true}})", id));
  const json::Value removed = run("content_apply", fmt::format(R"({{"id":"{}","reason":"remove","target":{}}})", id,
                                                               compact(remove.find("target"))));
  EXPECT_EQ(compact(removed.find("result")),
            R"({"added":[],"manual_required":[],"removed":["Plan Demo","Fabric API"],"repaired":[],"replaced":[]})");
  EXPECT_TRUE(fs::is_empty(mods));
}

TEST_F(PlanApply, ADependencyWhoseDownloadFailsLeavesNothingOfTheChangePlaced) {
  const std::string id = make_instance();
  const json::Value plan = result("plan_install", install_request(id));
  const json::Array& items = *plan.find("target")->find("items")->as_array();
  ASSERT_EQ(items.size(), 2u);
  const json::Value& dependency = items[1];
  ASSERT_EQ(text_at(dependency, "title"), "Fabric API");
  const std::string url(dependency.find("urls")->as_array()->at(0).as_str().value_or(""));
  ASSERT_TRUE(url.starts_with(fakes.base())) << url;
  // Answered late, so that the mod's own download has arrived when the dependency's fails. The file name in the
  // address is percent-encoded; the folder above it names the file alone.
  const std::string folder = url.substr(fakes.base().size(), url.rfind('/') + 1 - fakes.base().size());
  fakes.add({.path = folder + "*", .times = -1, .status = 404, .stall_ms = 300});
  const json::Value failed = run("content_apply", fmt::format(R"({{"id":"{}","reason":"install","target":{}}})", id,
                                                              compact(plan.find("target"))));
  EXPECT_EQ(text_at(*failed.find("error"), "kind"), "http") << compact(&failed);
  const fs::path mods = test::instance_folder(home.path(), id).game() / "mods";
  EXPECT_TRUE(!fs::exists(mods) || fs::is_empty(mods)) << "Plan Demo is not placed without Fabric API";
  EXPECT_EQ(compact(result("content_view", fmt::format(R"({{"id":"{}"}})", id)).find("pending_journal")), "true");
}

TEST_F(PlanApply, FabricApiFetchedByHandAfterItsDownloadFailedOutlivesTheDiscard) {
  const std::string id = make_instance();
  const json::Value plan = result("plan_install", install_request(id));
  const json::Value& dependency = plan.find("target")->find("items")->as_array()->at(1);
  ASSERT_EQ(text_at(dependency, "title"), "Fabric API");
  const std::string url(dependency.find("urls")->as_array()->at(0).as_str().value_or(""));
  const std::string bytes = served_bytes(url);
  const std::string folder = url.substr(fakes.base().size(), url.rfind('/') + 1 - fakes.base().size());
  fakes.add({.path = folder + "*", .times = -1, .status = 503, .stall_ms = 300});
  const json::Value failed = run("content_apply", fmt::format(R"({{"id":"{}","reason":"install","target":{}}})", id,
                                                              compact(plan.find("target"))));
  EXPECT_EQ(text_at(*failed.find("error"), "kind"), "http") << compact(&failed);

  // The player fetches it by hand into mods/: the catalogue's own file, listed as theirs.
  const fs::path mods = test::instance_folder(home.path(), id).game() / "mods";
  const fs::path by_hand = mods / text_at(dependency, "file_name");
  test::write_file(by_hand, bytes);
  EXPECT_TRUE(result("content_discard_journal", fmt::format(R"({{"id":"{}"}})", id)).is_null());
  EXPECT_EQ(test::read_file(by_hand), bytes) << "no other copy of it is anywhere in the home";
}

TEST_F(PlanApply, InstallingOverThePlayersOwnFileOfItsNameNamesItAndARollbackBringsItBack) {
  const std::string id = make_instance();
  const json::Value first = result("plan_install", install_request(id));
  const std::string name = text_at(first.find("target")->find("items")->as_array()->at(0), "file_name");
  const fs::path own = test::instance_folder(home.path(), id).game() / "mods" / name;
  test::write_file(own, "the player's patched build");

  const json::Value plan = result("plan_install", install_request(id));
  EXPECT_EQ(compact(plan.find("conflicts")),
            fmt::format(R"(["Plan Demo replaces your own file mods/{}. A copy of your file is kept, and Discard or a )"
                        R"(rollback brings it back."])",
                        name));
  const json::Value done = run("content_apply", fmt::format(R"({{"id":"{}","reason":"install","target":{}}})", id,
                                                            compact(plan.find("target"))));
  ASSERT_TRUE(done.find("error")->is_null()) << compact(&done);
  EXPECT_NE(test::read_file(own), "the player's patched build");

  const json::Value view = result("content_view", fmt::format(R"({{"id":"{}"}})", id));
  const json::Value& snapshot = view.find("history")->as_array()->at(0);
  const json::Value rolled =
      run("content_rollback", fmt::format(R"({{"id":"{}","snapshot":"{}"}})", id, text_at(snapshot, "id")));
  ASSERT_TRUE(rolled.find("error")->is_null()) << compact(&rolled);
  EXPECT_EQ(test::read_file(own), "the player's patched build");
}

// The remove plan names a file of the player's saved at the leaving item's name: the apply leaves it where it lies,
// and the plan says so (before, the remove and fix plans said nothing of it).
TEST_F(PlanApply, TheRemovePlanNamesThePlayersFileThatStaysAtTheLeavingItemsName) {
  const std::string id = make_instance();
  const json::Value plan = result("plan_install", install_request(id));
  const json::Value done = run("content_apply", fmt::format(R"({{"id":"{}","reason":"install","target":{}}})", id,
                                                            compact(plan.find("target"))));
  ASSERT_TRUE(done.find("error")->is_null()) << compact(&done);
  const InstanceDir dir = test::instance_folder(home.path(), id);
  const ContentLock lock = read_content_lock(dir).value();
  const auto demo = std::ranges::find(lock.items, "Plan Demo", &ContentItem::title);
  ASSERT_NE(demo, lock.items.end());
  const fs::path own = dir.game() / "mods" / demo->file_name;
  fs::remove(own);
  test::write_file(own, "the player's patched build");

  const json::Value removal =
      result("plan_remove", fmt::format(R"({{"id":"{}","key":"{}","prune":false}})", id, content_item_key(*demo)));
  EXPECT_EQ(compact(removal.find("conflicts")),
            fmt::format(R"(["Plan Demo leaves mods/{}; your own file there stays where it lies, untracked."])",
                        demo->file_name));
  const json::Value removed = run("content_apply", fmt::format(R"({{"id":"{}","reason":"remove","target":{}}})", id,
                                                               compact(removal.find("target"))));
  ASSERT_TRUE(removed.find("error")->is_null()) << compact(&removed);
  EXPECT_EQ(test::read_file(own), "the player's patched build");
  const json::Value fix = result("plan_fix", fmt::format(R"({{"id":"{}"}})", id));
  EXPECT_EQ(compact(fix.find("conflicts")), "[]") << "a file in no lock is no item's";
}

// An update whose new file has the name of another item's file (a catalogue may name its files so): the plan says
// that item goes without naming a file, since that name stays as the update's, and the apply counts the update as
// updated and that item as removed (before: "remove ... plan-demo-1.1.0.jar" for the file that stays, and a count
// of no removal while a row left the lock).
TEST_F(PlanApply, AnUpdateTakingAnotherItemsFileNameSaysThatItemGoesAndCountsItRemoved) {
  const std::string id = make_instance();
  const fs::path mods = test::instance_folder(home.path(), id).game() / "mods";
  const auto item = [&](std::string title, std::optional<std::string> project, std::string file, std::string bytes) {
    ContentItem made;
    made.provider = project ? Provider::modrinth : Provider::local;
    made.project_id = std::move(project);
    made.title = std::move(title);
    made.file_name = file;
    made.sha1 = sha1_hex(bytes);
    made.size = bytes.size();
    made.enabled = true;
    test::write_file(mods / file, bytes);
    return made;
  };
  ContentItem demo = item("Plan Demo", "PlnDemo1", "plan-demo-1.0.0.jar", "Plan Demo 1.0.0");
  demo.version_id = "PlnDmV01";
  demo.version_name = "1.0.0";
  ContentItem api = item("Fabric API", "P7dR8mSH", "fabric-api.jar", "Fabric API, pinned");
  api.version_id = "hfsU4hXq";
  api.pinned = true;
  const ContentItem other = item("Other", std::nullopt, "plan-demo-1.1.0.jar", "another mod's file");
  test::write_file(test::instance_folder(home.path(), id).content_lock(),
                   content_lock_text(ContentLock{1, {demo, api, other}}));

  const json::Value plan = result("plan_update", fmt::format(R"({{"id":"{}"}})", id));
  EXPECT_EQ(
      compact(plan.find("changes")),
      R"([{"action":"replace","from":"1.0.0","new_file":"plan-demo-1.1.0.jar","old_file":"plan-demo-1.0.0.jar",)"
      R"("title":"Plan Demo","to":"1.1.0"},{"action":"remove","file":"plan-demo-1.1.0.jar","stays":true,"title":"Other"}])");
  const json::Value done = run(
      "content_apply", fmt::format(R"({{"id":"{}","reason":"update","target":{}}})", id, compact(plan.find("target"))));
  EXPECT_EQ(compact(done.find("result")),
            R"({"added":[],"manual_required":[],"removed":["Other"],"repaired":[],"replaced":["Plan Demo"]})");
  EXPECT_FALSE(fs::exists(mods / "plan-demo-1.0.0.jar"));
  std::string updated;
  for (const json::Value& entry : *plan.find("target")->find("items")->as_array())
    if (text_at(entry, "title") == "Plan Demo") updated = text_at(entry, "sha1");
  EXPECT_EQ(sha1_hex(test::read_file(mods / "plan-demo-1.1.0.jar")), updated);
}

}  // namespace
}  // namespace kavro
