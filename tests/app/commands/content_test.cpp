// The content commands through the dispatcher: what each refuses before a task starts (the running game, another
// change of the instance, unknown keys and snapshot ids), the tasks they start and the perf_excluded upkeep.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "app/app_test_support.hpp"
#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/hash.hpp"
#include "core/content/content.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/history.hpp"
#include "core/content/journal.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json_record.hpp"
#include "core/net/http.hpp"
#include "launcher/src/commands/game_task.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

class ContentCommands : public ::testing::Test {
 protected:
  ContentCommands() {
    t.state->core.http = build_http_client();
    Instance instance = default_instance();
    instance.id = instance.name = "pack";
    instance.minecraft = "1.20.1";
    EXPECT_TRUE(save_instance(dir(), instance));
    // Items whose files already lie in the game folder: applying needs no network.
    lock.items = {installed("Sodium", "sodium", "sodium.jar", Origin::perf_stack),
                  installed("Mine", std::nullopt, "mine.jar", Origin::user)};
    test::write_file(dir().content_lock(), content_lock_text(lock));
  }
  ContentItem installed(std::string title, std::optional<std::string> slug, std::string file, Origin origin) {
    ContentItem item;
    item.provider = slug ? Provider::modrinth : Provider::local;
    item.project_id = slug;
    item.slug = slug;
    item.title = title;
    item.file_name = file;
    item.sha1 = sha1_hex(title);
    item.enabled = true;
    item.origin = origin;
    test::write_file(dir().game() / "mods" / file, title);
    test::write_file(store_path(t.home.path(), item.sha1), title);  // as every placed file came through the store
    return item;
  }
  InstanceDir dir() const { return t.dir("pack"); }

  Reply call(std::string_view name, std::string args) { return test::call_command(t.app, name, std::move(args)); }
  std::string refused(std::string_view name, std::string args) {
    const Reply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << ": " << reply.value.text;
    const json::Value value = json::parse(reply.value.text).value_or(json::Value());
    if (const json::Value* message = value.find("message")) return std::string(*message->as_str());
    return reply.value.text;
  }
  // Starts a task and answers its last event's payload.
  json::Value finished(std::string_view name, std::string args) {
    const Reply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.value.text;
    const std::string task(json::parse(reply.value.text).value_or(json::Value()).as_str().value_or(""));
    for (std::size_t seen = 0;; ++seen) {
      const auto events = t.sink->wait_for(seen + 1);
      if (events.size() <= seen) break;
      const json::Value& payload = events[seen].payload;
      const json::Value* kind = payload.find("kind");
      if (payload.find("id") && payload.find("id")->as_str() == task && kind &&
          kind->as_str().value_or("").ends_with(":done"))
        return payload;
    }
    ADD_FAILURE() << name << " did not end";
    return json::Value();
  }

  test::TestApp t;
  ContentLock lock;
};

TEST_F(ContentCommands, ChangesWaitForTheGameAndForAnotherChangeOfTheInstance) {
  // A target that leaves a performance mod out: applied, it would be remembered in perf_excluded.
  const std::string apply =
      R"({"id":"pack","reason":"x","target":)" + json::write_compact(ContentLock{1, {lock.items[1]}}) + "}";
  t.state->games->with([](GameMap& games) { games["pack"] = std::make_shared<RunningGame>(); });
  const struct {
    std::string name;
    std::string args;
  } changes[] = {
      {"content_toggle", R"({"id":"pack","key":"modrinth:sodium","enabled":false})"},
      {"content_apply", apply},
      {"content_repair", R"({"id":"pack"})"},
      {"content_import_files", R"({"id":"pack","files":[]})"},
      {"content_import_manual", R"({"id":"pack","file":"/nowhere.jar"})"},
      {"content_discard_journal", R"({"id":"pack"})"},
      {"content_restore_kept", R"({"id":"pack","path":"mods/mine.jar","sha1":"00"})"},
  };
  for (const auto& c : changes) EXPECT_EQ(refused(c.name, c.args), "Close Minecraft first.") << c.name;
  EXPECT_TRUE(call("content_view", R"({"id":"pack"})").ok) << "looking does not wait for the game";
  t.state->games->with([](GameMap& games) { games.clear(); });

  {
    auto other = claim_instance("pack");  // an install of the instance, say
    ASSERT_TRUE(other);
    for (const auto& c : changes)
      EXPECT_EQ(refused(c.name, c.args),
                "This instance is busy with another install or change. Try again when it has finished.")
          << c.name;
    // The journal of the change in progress stays with it.
    ASSERT_TRUE(
        write_journal(dir(), Journal{"toggle", 1, lock, record_paths_before(dir().game(), lock, lock), std::nullopt}));
    EXPECT_EQ(refused("content_discard_journal", R"({"id":"pack"})"),
              "This instance is busy with another install or change. Try again when it has finished.");
    EXPECT_TRUE(journal_pending(dir()));
  }
  ASSERT_TRUE(call("content_discard_journal", R"({"id":"pack"})").ok);
  EXPECT_TRUE(load_instance(dir()).value().perf_excluded.empty()) << "a refused change writes nothing";
  EXPECT_TRUE(list_history(dir()).empty());
  const json::Value done = finished("content_toggle", R"({"id":"pack","key":"modrinth:sodium","enabled":false})");
  EXPECT_EQ(done.find("kind")->as_str(), "content:toggle:done") << json::write_compact(done);
  EXPECT_EQ(json::write_compact(*done.find("result")),
            R"({"added":[],"manual_required":[],"removed":[],"repaired":[],"replaced":[]})")
      << json::write_compact(done);
  EXPECT_TRUE(fs::exists(dir().game() / "mods/sodium.jar.disabled"));
  EXPECT_FALSE(instance_claimed("pack")) << "the claim ends with the task";
  EXPECT_TRUE(t.state->tasks.with([](auto& tasks) { return tasks.empty(); }));
}

TEST_F(ContentCommands, WhatIsRefusedBeforeATaskStarts) {
  EXPECT_EQ(refused("content_toggle", R"({"id":"pack","key":"mine.jar"})"), "mine.jar is not installed")
      << "an item without a project is found only by its SHA-1";
  for (const char* bad : {"../x", "a/b", R"(a\\b)", "x..y"})
    EXPECT_EQ(refused("content_rollback", fmt::format(R"({{"id":"pack","snapshot":"{}"}})", bad)), "bad snapshot id");
  EXPECT_EQ(refused("content_view", R"({"id":"nothing"})"), "instance nothing does not exist");
  EXPECT_EQ(refused("content_import_files", R"({"id":"nothing","files":[]})"), "instance nothing does not exist");
  EXPECT_TRUE(t.sink->events().empty()) << "no task started";

  for (int i = 0; i < 2; ++i) EXPECT_EQ(call("content_discard_journal", R"({"id":"pack"})").value.text, "null");

  // With a journal pending, repair starts the recovery without reading the lock; the replay then needs it.
  ASSERT_TRUE(write_journal(dir(), Journal{"toggle", 1, lock}));
  test::write_file(dir().content_lock(), "{broken");
  const json::Value failed = finished("content_repair", R"({"id":"pack"})");
  EXPECT_EQ(failed.find("kind")->as_str(), "content:recover:done") << json::write_compact(failed);
  EXPECT_EQ(failed.find("error")->find("kind")->as_str(), "json");
  EXPECT_TRUE(journal_pending(dir()));

  fs::remove(dir().content_lock());
  const json::Value recovered = finished("content_repair", R"({"id":"pack"})");
  EXPECT_EQ(recovered.find("kind")->as_str(), "content:recover:done") << json::write_compact(recovered);
  EXPECT_FALSE(journal_pending(dir()));
  EXPECT_EQ(read_content_lock(dir()).value(), lock);
}

TEST_F(ContentCommands, DiscardLeavesTheModsAsTheLockSaysAfterAnUnfinishedUpdate) {
  // Sodium updated to a new file and Mine disabled, cut short after the new file was placed and the old one deleted.
  ContentItem updated = lock.items[0];
  updated.file_name = "sodium-2.jar";
  updated.sha1 = sha1_hex("Sodium 2");
  ContentItem disabled = lock.items[1];
  disabled.enabled = false;
  const ContentLock change{1, {updated, disabled}};
  Journal journal{"update", 1, change, record_paths_before(dir().game(), lock, change), std::nullopt};
  ASSERT_TRUE(write_journal(dir(), journal));
  test::write_file(dir().game() / "mods/sodium-2.jar", "Sodium 2");
  fs::remove(dir().game() / "mods/sodium.jar");
  fs::rename(dir().game() / "mods/mine.jar", dir().game() / "mods/mine.jar.disabled");
  // The journal names the file the change placed by its stamp, as this build's changes record what they place.
  journal.placed_links = true;
  for (PathBefore& record : *journal.before)
    if (record.path == "mods/sodium-2.jar") record.placed = file_stamp(dir().game() / record.path);
  ASSERT_TRUE(write_journal(dir(), journal));

  EXPECT_EQ(call("content_discard_journal", R"({"id":"pack"})").value.text, "null");
  std::map<std::string, std::string> mods;
  for (const auto& entry : fs::directory_iterator(dir().game() / "mods"))
    mods[entry.path().filename().string()] = test::read_file(entry.path());
  EXPECT_EQ(mods, (std::map<std::string, std::string>{{"mine.jar", "Mine"}, {"sodium.jar", "Sodium"}}));
  EXPECT_FALSE(journal_pending(dir()));
  EXPECT_EQ(read_content_lock(dir()).value(), lock);
}

// A new mod whose only address nothing listens at: the change fails once its journal is written.
ContentItem unreachable_mod() {
  ContentItem item;
  item.provider = Provider::modrinth;
  item.project_id = item.slug = "new";
  item.title = "New";
  item.file_name = "new.jar";
  item.sha1 = sha1_hex("New");
  item.urls = {"http://127.0.0.1:1/new.jar"};
  item.enabled = true;
  return item;
}

TEST_F(ContentCommands, AFailedOrDiscardedChangeLeavesPerfExcludedAsItWas) {
  HttpClientOptions options;
  options.clock = std::make_shared<ManualClock>();  // the download's retries wait on it, never on the wall clock
  t.state->core.http = build_http_client(options);
  // Sodium, a performance mod, removed beside a new mod whose download fails; then the change is discarded.
  const ContentLock removal{1, {lock.items[1], unreachable_mod()}};
  const json::Value failed =
      finished("content_apply", R"({"id":"pack","reason":"remove","target":)" + json::write_compact(removal) + "}");
  EXPECT_FALSE(failed.find("error")->is_null()) << json::write_compact(failed);
  EXPECT_TRUE(load_instance(dir()).value().perf_excluded.empty()) << "the removal has not happened";
  ASSERT_TRUE(journal_pending(dir()));
  EXPECT_EQ(call("content_discard_journal", R"({"id":"pack"})").value.text, "null");
  EXPECT_TRUE(load_instance(dir()).value().perf_excluded.empty());
  EXPECT_EQ(read_content_lock(dir()).value(), lock);
  EXPECT_EQ(test::read_file(dir().game() / "mods/sodium.jar"), "Sodium");

  // Sodium left out before, brought back by a change that fails: it stays left out.
  ASSERT_TRUE(modify_instance(dir(), [](Instance& instance) -> Result<void> {
    instance.perf_excluded = {"sodium"};
    return {};
  }));
  const ContentLock comeback{1, {lock.items[0], lock.items[1], unreachable_mod()}};
  const json::Value refused =
      finished("content_apply", R"({"id":"pack","reason":"add","target":)" + json::write_compact(comeback) + "}");
  EXPECT_FALSE(refused.find("error")->is_null()) << json::write_compact(refused);
  EXPECT_EQ(load_instance(dir()).value().perf_excluded, std::vector<std::string>{"sodium"});
}

TEST_F(ContentCommands, TheViewKeepsItsKeysAndTheLocksInTheirOrder) {
  test::write_file(dir().game() / "shaderpacks/stray.zip.disabled", "stray");
  const std::string text = call("content_view", R"({"id":"pack"})").value.text;
  EXPECT_TRUE(text.starts_with(R"({"lock":{"schema":1,"items":[{"provider":"modrinth","kind":"mod",)")) << text;
  std::size_t at = 0;
  for (const char* key :
       {R"("untracked":[{"kind":"shaderpack","path":)", R"("file_name":"stray.zip","enabled":false}])", R"("issues":)",
        R"("history":[])", R"("pending_journal":false)", R"("instance":{"id":"pack",)"}) {
    const std::size_t found = text.find(key, at);
    EXPECT_NE(found, std::string::npos) << key << " after " << at << " in " << text;
    at = found == std::string::npos ? at : found;
  }
}

TEST_F(ContentCommands, ARepairKeepsThePlayersFileAtALockItemsNameAndTheViewPutsItBackOnlyWhereNothingLies) {
  const std::string own = "the player's own build of mine.jar";
  fs::remove(dir().game() / "mods/mine.jar");
  test::write_file(dir().game() / "mods/mine.jar", own);
  const json::Value done = finished("content_repair", R"({"id":"pack"})");
  EXPECT_EQ(json::write_compact(*done.find("error")), "null") << json::write_compact(done);
  EXPECT_EQ(test::read_file(dir().game() / "mods/mine.jar"), "Mine") << "the lock's file is back";

  const std::string view = call("content_view", R"({"id":"pack"})").value.text;
  const std::string row = R"("kept":[{"path":"mods/mine.jar","sha1":")" + sha1_hex(own) + R"(",)";
  EXPECT_NE(view.find(row), std::string::npos) << view;
  const std::string restore = R"({"id":"pack","path":"mods/mine.jar","sha1":")" + sha1_hex(own) + R"("})";
  EXPECT_EQ(refused("content_restore_kept", restore),
            "Your kept file mods/mine.jar can't be put back: another file lies there. Move it elsewhere first.");
  EXPECT_EQ(test::read_file(dir().game() / "mods/mine.jar"), "Mine");

  fs::rename(dir().game() / "mods/mine.jar", dir().game() / "mine.jar.moved");
  const Reply put_back = call("content_restore_kept", restore);
  ASSERT_TRUE(put_back.ok) << put_back.value.text;
  EXPECT_EQ(test::read_file(dir().game() / "mods/mine.jar"), own);
  EXPECT_NE(call("content_view", R"({"id":"pack"})").value.text.find(R"("kept":[])"), std::string::npos);
}

TEST_F(ContentCommands, APlanWhoseLockChangedSinceIsRefusedAndNothingIsApplied) {
  // The "base" a plan carries, quoted for the apply's arguments.
  const auto plan_base = [&] {
    const json::Value plan = json::parse(call("plan_fix", R"({"id":"pack"})").value.text).value();
    return "\"" + std::string(plan.find("base")->as_str().value()) + "\"";
  };
  const std::string base = plan_base();
  ContentLock without{1, {lock.items[1]}};
  const std::string apply =
      R"({"id":"pack","reason":"remove","base":)" + base + R"(,"target":)" + json::write_compact(without) + "}";
  // A toggle lands between the review and Apply: the plan's target would silently undo it.
  const json::Value toggled = finished("content_toggle", R"({"id":"pack","key":"modrinth:sodium","pinned":true})");
  ASSERT_TRUE(toggled.find("error")->is_null()) << json::write_compact(toggled);
  const ContentLock after_toggle = read_content_lock(dir()).value();
  const Reply reply = call("content_apply", apply);
  ASSERT_FALSE(reply.ok);
  EXPECT_NE(reply.value.text.find("\"kind\":\"conflict\""), std::string::npos) << reply.value.text;
  EXPECT_EQ(read_content_lock(dir()).value(), after_toggle);
  EXPECT_TRUE(fs::exists(dir().game() / "mods/sodium.jar"));
  EXPECT_TRUE(load_instance(dir()).value().perf_excluded.empty());

  // Planned again from the lock as it is now, the same target applies.
  const std::string fresh = plan_base();
  const json::Value done = finished("content_apply", R"({"id":"pack","reason":"remove","base":)" + fresh +
                                                         R"(,"target":)" + json::write_compact(without) + "}");
  EXPECT_TRUE(done.find("error")->is_null()) << json::write_compact(done);
  EXPECT_FALSE(fs::exists(dir().game() / "mods/sodium.jar"));
}

TEST_F(ContentCommands, PerformanceModsLeftOutAreRememberedAndForgottenWhenBack) {
  ContentLock without{1, {lock.items[1]}};
  finished("content_apply", R"({"id":"pack","reason":"remove","target":)" + json::write_compact(without) + "}");
  EXPECT_EQ(load_instance(dir()).value().perf_excluded, std::vector<std::string>{"sodium"});
  EXPECT_FALSE(fs::exists(dir().game() / "mods/sodium.jar"));

  // Rolling back to the snapshot the removal took brings it back, and the list forgets it.
  const json::Value view = json::parse(call("content_view", R"({"id":"pack"})").value.text).value();
  const json::Value& history = *view.find("history");
  ASSERT_EQ(history.as_array()->size(), 1u);
  const std::string snapshot(history.as_array()->front().find("id")->as_str().value());
  const json::Value done = finished("content_rollback", fmt::format(R"({{"id":"pack","snapshot":"{}"}})", snapshot));
  const json::Value* added = done.find("result")->find("added");
  ASSERT_NE(added, nullptr) << json::write_compact(done);
  EXPECT_EQ(json::write_compact(*added), R"(["Sodium"])");
  EXPECT_TRUE(load_instance(dir()).value().perf_excluded.empty());
  EXPECT_EQ(test::read_file(dir().game() / "mods/sodium.jar"), "Sodium");
}

}  // namespace
}  // namespace kavro
