// The instance commands through the dispatcher: argument reading, the settings selection, what an update keeps,
// the running-game refusal of delete, and the instances key of bootstrap.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/app_test_support.hpp"
#include "core/app/paths.hpp"
#include "core/content/journal.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/presets.hpp"
#include "launcher/src/commands/game_task.hpp"
#include "launcher/src/commands/instance.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

class InstanceCommands : public ::testing::Test {
 protected:
  Reply call(std::string_view name, std::string args = "{}") {
    auto parsed = Args::parse(std::move(args));
    EXPECT_TRUE(parsed);
    std::optional<Reply> reply;
    EXPECT_TRUE(handle_command(t.app, name, std::move(*parsed), [&](Reply r) { reply = std::move(r); }));
    EXPECT_TRUE(reply) << name << " did not answer at once";
    return reply.value_or(Reply{});
  }
  json::Value ok(std::string_view name, std::string args = "{}") {
    const Reply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.value.text;
    return json::parse(reply.value.text).value_or(json::Value());
  }
  // The message of a rejection: an ErrorPayload's message, or the dispatcher's own text.
  std::string refused(std::string_view name, std::string args) {
    const Reply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << ": " << reply.value.text;
    const json::Value value = json::parse(reply.value.text).value_or(json::Value());
    if (const json::Value* message = value.find("message")) return std::string(*message->as_str());
    return value.as_string() ? *value.as_string() : reply.value.text;
  }
  fs::path folder(std::string_view id) const { return t.dir(id).path(); }
  std::optional<std::string> selected() const { return settings_snapshot(*t.state).selected_instance; }

  test::TestApp t;
};

constexpr char kSpec[] =
    R"({"spec": {"name": "My Pack", "minecraft": "1.21.11", "loader": "fabric", "performance": true,
                 "companion": true}})";

TEST_F(InstanceCommands, CreateStoresTheRecordAndSelectsTheFirstInstance) {
  const json::Value first = ok("instance_create", kSpec);
  EXPECT_EQ(*first.find("id")->as_str(), "my-pack");
  EXPECT_TRUE(first.find("preset")->is_null());
  EXPECT_EQ(selected(), "my-pack");
  EXPECT_EQ(load_settings(t.home.path(), process_env(), *t.clock)->selected_instance, "my-pack");

  const Reply second = call("instance_create", kSpec);
  ASSERT_TRUE(second.ok);
  auto stored = load_instance(t.dir("my-pack-2"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(second.value.text, serialize_instance(*stored));  // the compact form, keys in declaration order
  EXPECT_EQ(selected(), "my-pack");

  const json::Value forge = ok("instance_create", R"({"spec": {"name": "F", "minecraft": "1.20.1", "loader": "forge",
      "performance": true, "companion": true, "preset": "smooth"}})");
  EXPECT_EQ(json::write_compact(*forge.find("state")),
            R"({"loader":"Forge","status":"unsupported_loader","version":""})");
  EXPECT_EQ(json::write_compact(*forge.find("perf_profiles")), "[]");
  EXPECT_EQ(*forge.find("companion")->as_bool(), false);
  EXPECT_EQ(*forge.find("preset")->as_str(), "smooth");
}

TEST_F(InstanceCommands, ArgumentsAreReadStrictly) {
  const std::pair<std::string, std::string> cases[] = {
      {R"({"spec": {"name": "A", "minecraft": "1", "loader": "fabric", "companion": true}})",
       "invalid args `spec` for command `instance_create`: missing field `performance`"},
      {R"({"spec": {"name": "A", "name": "B", "minecraft": "1", "loader": "fabric", "performance": true,
           "companion": true}})",
       "invalid args `spec` for command `instance_create`: duplicate field `name`"},
      {R"({"spec": ["A", "1", "fabric", true]})",
       "invalid args `spec` for command `instance_create`: invalid length 4, expected struct NewInstance with 6 "
       "elements"},
      {R"({"spec": {"name": "  ", "minecraft": "1", "loader": "vanilla", "performance": true, "companion": true}})",
       "instance name cannot be empty"},
  };
  for (const auto& [args, message] : cases) EXPECT_EQ(refused("instance_create", args), message);
  EXPECT_EQ(refused("instance_update", R"({"instance": {"id": "x", "gc": "zgc"}})"),
            "invalid args `instance` for command `instance_update`: unknown variant `zgc`, expected `g1` or "
            "`zgc_generational`");
  EXPECT_FALSE(fs::exists(instances_dir(t.home.path())));
  EXPECT_EQ(selected(), std::nullopt);
}

// A page that read the record before a run ended sends that older run's start and play time (or none): the stored
// ones stay, so a later look at the last run never judges an older one.
TEST_F(InstanceCommands, UpdateKeepsStateCreationTimeManualFilesAndTheRunsTimes) {
  ok("instance_create", kSpec);
  Instance stored = *load_instance(t.dir("my-pack"));
  stored.pending_manual = {ManualFile{"T", "f.jar", "u", std::nullopt, std::nullopt, "1", "2"}};
  stored.last_played = 1'800'000'000;
  stored.play_time_secs = 3600;
  ASSERT_TRUE(save_instance(t.dir(stored.id), stored));

  Instance page = stored;
  page.name = "";
  page.loader = Loader::forge;
  page.state = InstallState::of(InstallStatus::ready);
  page.created_at = 5;
  page.pending_manual.clear();
  page.last_played = 99;
  page.play_time_secs = 7;
  page.memory_mb = 4096;
  const Reply reply = call("instance_update", "{\"instance\": " + serialize_instance(page) + "}");
  ASSERT_TRUE(reply.ok) << reply.value.text;

  Instance expected = page;
  expected.state = stored.state;
  expected.created_at = stored.created_at;
  expected.pending_manual = stored.pending_manual;
  expected.last_played = stored.last_played;
  expected.play_time_secs = stored.play_time_secs;
  EXPECT_EQ(reply.value.text, serialize_instance(expected));
  EXPECT_EQ(*load_instance(t.dir("my-pack")), expected);
  EXPECT_EQ(list_instances(t.state->core).size(), 1u);

  EXPECT_EQ(refused("instance_update", R"({"instance": {"id": "ghost"}})"), "instance ghost does not exist");
  EXPECT_FALSE(fs::exists(folder("ghost")));
}

TEST_F(InstanceCommands, TheCompanionStaysOnOnlyWhereThisBuildHasItsJar) {
  t.state->core.companion_dirs = {t.home.path() / "bundled"};
  EXPECT_EQ(*ok("instance_create", kSpec).find("companion")->as_bool(), false);  // no jar anywhere
  test::write_file(t.home.path() / "bundled" / "videruzurav-1.21.11.jar", "companion jar");
  EXPECT_EQ(*ok("instance_create", kSpec).find("companion")->as_bool(), true);
  // A version whose jar is not in the folders.
  EXPECT_EQ(*ok("instance_create", R"({"spec": {"name": "Other", "minecraft": "1.21.4", "loader": "fabric",
                                       "performance": true, "companion": true}})")
                 .find("companion")
                 ->as_bool(),
            false);

  // An update asking for it gets it only for the version with the jar.
  for (const auto& [id, kept] : {std::pair<std::string, bool>{"my-pack", true}, {"other", false}}) {
    Instance page = *load_instance(t.dir(id));
    page.companion = true;
    EXPECT_EQ(*ok("instance_update", "{\"instance\": " + serialize_instance(page) + "}").find("companion")->as_bool(),
              kept)
        << id;
    EXPECT_EQ(load_instance(t.dir(id))->companion, kept) << id;
  }
}

TEST_F(InstanceCommands, DeleteIsRefusedWhileTheGameRuns) {
  ok("instance_create", kSpec);
  t.state->games->with([](GameMap& games) { games["my-pack"] = std::make_shared<RunningGame>(); });
  EXPECT_EQ(refused("instance_delete", R"({"id": "my-pack"})"), "Stop the game before deleting this instance.");
  EXPECT_TRUE(fs::exists(folder("my-pack") / "instance.json"));

  t.state->games->with([](GameMap& games) { games.clear(); });
  EXPECT_TRUE(ok("instance_delete", R"({"id": "my-pack"})").is_null());
  EXPECT_FALSE(fs::exists(folder("my-pack")));
  EXPECT_TRUE(ok("instance_delete", R"({"id": "my-pack"})").is_null());
  EXPECT_EQ(selected(), "my-pack");  // the settings are left alone

  EXPECT_EQ(refused("instance_delete", R"({"id": ".."})"), ".. is not a valid name");
  EXPECT_TRUE(fs::exists(t.home.path()));
}

TEST_F(InstanceCommands, DuplicatePathsIconAndList) {
  ok("instance_create", kSpec);
  const json::Value copy = ok("instance_duplicate", R"({"id": "my-pack", "name": "Copy"})");
  EXPECT_EQ(*copy.find("id")->as_str(), "copy");
  EXPECT_EQ(refused("instance_duplicate", R"({"id": "nope", "name": " "})"), "instance nope does not exist");

  const json::Value paths = ok("instance_paths", R"({"id": "ghost"})");
  EXPECT_EQ(paths.as_object()->size(), 12u);
  EXPECT_EQ(*paths.find("launch_logs")->as_str(), (folder("ghost") / ".kavro" / "logs").string());

  const fs::path picture = t.home / "p.PNG";
  test::write_file(picture, "png");
  const json::Value with_icon = ok("instance_icon_set", R"({"id": "copy", "file": ")" + picture.string() + "\"}");
  EXPECT_TRUE(with_icon.find("icon")->as_str()->starts_with("file:icon.png:"));
  EXPECT_TRUE(ok("instance_icon_set", R"({"id": "copy", "file": null})").find("icon")->is_null());
  EXPECT_TRUE(ok("instance_icon_set", R"({"id": "copy"})").find("icon")->is_null());

  const json::Value listed = ok("instances_list");
  ASSERT_EQ(listed.as_array()->size(), 2u);
  EXPECT_EQ(instances_list_json(*t.state).text, "[" + serialize_instance(*load_instance(t.dir("my-pack"))) + "," +
                                                    serialize_instance(*load_instance(t.dir("copy"))) + "]");
}

// An auto-tune would write a backup, a mark and a preset before its install step met the change: it is refused first.
TEST_F(InstanceCommands, DuplicateAndAutotuneAreRefusedWhileAContentChangeIsUnfinishedAndNameItsWaysOut) {
  struct Case {
    const char* name;
    std::optional<Journal> journal;  // none: a record that can't be read
    std::string message_start;
  };
  Journal update;
  update.reason = "update";
  update.started_at = 1'700'000'000;
  const Case cases[] = {
      {"a readable record", update,
       "An earlier content change of this instance did not finish (\"update\", started 2023-11-14 22:13 UTC). Resume "
       "it to finish it, or Discard it to keep the last completed state, before making another change."},
      {"a record that can't be read", std::nullopt,
       "An earlier content change of this instance did not finish (last written "},
  };
  test::write_file(t.home / "bundled" / "videruzurav-1.21.11.jar", "companion jar");
  t.state->core.companion_dirs = {t.home / "bundled"};
  ok("instance_create", kSpec);
  const std::string record = test::read_file(folder("my-pack") / "instance.json");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.journal)
      ASSERT_TRUE(write_journal(t.dir("my-pack"), *c.journal));
    else
      test::write_file(t.dir("my-pack").pending_journal(), "{\"reason\":");
    const std::string journal = test::read_file(t.dir("my-pack").pending_journal());
    EXPECT_TRUE(refused("instance_duplicate", R"({"id": "my-pack", "name": "Copy"})").starts_with(c.message_start));
    EXPECT_FALSE(fs::exists(folder("copy")));
    const std::string autotune = refused("autotune_run", R"({"id": "my-pack", "seconds": 15})");
    EXPECT_TRUE(autotune.starts_with(c.message_start)) << autotune;
    EXPECT_FALSE(fs::exists(preset_backups_dir(t.dir("my-pack")))) << "no backup";
    EXPECT_FALSE(fs::exists(t.dir("my-pack").meta() / "autotune-pending.json")) << "no mark";
    EXPECT_EQ(test::read_file(folder("my-pack") / "instance.json"), record) << "no preset";
    EXPECT_TRUE(t.sink->events().empty()) << "no task started";
    EXPECT_EQ(test::read_file(t.dir("my-pack").pending_journal()), journal);
  }
  ASSERT_TRUE(discard_journal(t.dir("my-pack")));
  const json::Value copy = ok("instance_duplicate", R"({"id": "my-pack", "name": "Copy"})");
  EXPECT_EQ(*copy.find("id")->as_str(), "copy");
  EXPECT_FALSE(journal_pending(t.dir("copy")));
}

TEST_F(InstanceCommands, BootstrapCarriesTheInstances) {
  Instance old_one = default_instance();
  old_one.id = "old";
  old_one.created_at = 10;
  Instance played = default_instance();
  played.id = "played";
  played.created_at = 5;
  played.last_played = 20;
  ASSERT_TRUE(save_instance(t.dir(old_one.id), old_one));
  ASSERT_TRUE(save_instance(t.dir(played.id), played));
  test::write_file(folder("broken") / "instance.json", "{");

  const Reply reply = call("bootstrap");
  ASSERT_TRUE(reply.ok) << reply.value.text;
  // The damaged record is listed last, by its folder name.
  const std::string expected =
      "\"instances\":[" + serialize_instance(played) + "," + serialize_instance(old_one) + ",{\"id\":\"broken\"";
  EXPECT_NE(reply.value.text.find(expected), std::string::npos) << reply.value.text;
}

constexpr char kBusy[] = "This instance is busy with another install or change. Try again when it has finished.";

TEST_F(InstanceCommands, WritesToAnInstanceWaitForItsClaimAndForItsGameWithoutWritingAnything) {
  Instance record = default_instance();
  record.id = "a";
  record.name = "A";
  record.minecraft = "1.21.1";
  ASSERT_TRUE(save_instance(t.dir("a"), record));
  test::write_file(folder("a") / "minecraft" / "options.txt", "maxFps:60\n");
  ASSERT_TRUE(backup_option_files(t.dir("a"), "seed", *t.clock));
  const std::string backup = fs::directory_iterator(preset_backups_dir(t.dir("a")))->path().filename().string();
  const std::string before = test::read_file(folder("a") / "instance.json");

  struct Case {
    const char* name;
    std::string args;
    bool game_holds_files;  // refused with "Close Minecraft first." while the game runs
  };
  const Case cases[] = {
      {"instance_delete", R"({"id":"a"})", false},
      {"instance_duplicate", R"({"id":"a","name":"Copy"})", true},
      {"instance_install", R"({"id":"a"})", true},
      {"set_option", R"({"id":"a","key":"maxFps","value":"120"})", true},
      {"preset_apply", R"({"id":"a","preset":"competitive","resetOverrides":false})", true},
      {"preset_restore", R"({"id":"a","backup":")" + backup + R"("})", true},
      {"autotune_run", R"({"id":"a","seconds":15})", false},
  };
  {
    const InstanceClaim install = claim_instance("a").value();
    for (const Case& c : cases) {
      if (std::string_view(c.name) != "autotune_run") {
        EXPECT_EQ(refused(c.name, c.args), kBusy) << c.name;
      }
    }
  }
  t.state->games->with([](GameMap& games) { games["a"] = std::make_shared<RunningGame>(); });
  for (const Case& c : cases) {
    if (c.game_holds_files) {
      EXPECT_EQ(refused(c.name, c.args), "Close Minecraft first.") << c.name;
    }
  }
  t.state->games->with([](GameMap& games) { games.clear(); });

  EXPECT_EQ(test::read_file(folder("a") / "instance.json"), before);
  EXPECT_EQ(test::read_file(folder("a") / "minecraft" / "options.txt"), "maxFps:60\n");
  EXPECT_FALSE(fs::exists(folder("copy")));
  EXPECT_TRUE(t.sink->events().empty()) << "no task started";
}

TEST_F(InstanceCommands, AnEditDuringAnInstallIsKeptButItsVersionIsNotChangedUnderIt) {
  Instance record = default_instance();
  record.id = "a";
  record.name = "A";
  record.minecraft = "1.21.1";
  ASSERT_TRUE(save_instance(t.dir("a"), record));
  const InstanceClaim install = claim_instance("a").value();

  Instance page = record;
  page.name = "Renamed";
  page.memory_mb = 4096;
  page.state = InstallState::of(InstallStatus::ready);  // never the page's to set
  EXPECT_TRUE(call("instance_update", R"({"instance":)" + serialize_instance(page) + "}").ok);
  const Instance stored = load_instance(t.dir("a")).value();
  EXPECT_EQ(stored.name, "Renamed");
  EXPECT_EQ(stored.memory_mb, 4096u);
  EXPECT_EQ(stored.state, record.state);

  page.minecraft = "1.20.1";
  EXPECT_EQ(refused("instance_update", R"({"instance":)" + serialize_instance(page) + "}"), kBusy);
  EXPECT_EQ(load_instance(t.dir("a")).value().minecraft, "1.21.1");
}

}  // namespace
}  // namespace kavro
