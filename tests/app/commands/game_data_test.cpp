// The game-data commands through the dispatcher: ids checked, the running-game refusal of the writers, paths the
// page cannot read, the async world backup and the world launch task.
#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>
#include <future>

#include <fmt/format.h>

#include "app/app_test_support.hpp"
#include "core/app/paths.hpp"
#include "core/base/text.hpp"
#include "core/instance/options.hpp"
#include "core/instance/packs.hpp"
#include "core/instance/worlds.hpp"
#include "launcher/src/commands/game_task.hpp"
#include "support/archives.hpp"
#include "support/bytes_read.hpp"
#include "support/instance_texts.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

class GameDataCommands : public ::testing::Test {
 protected:
  GameDataCommands() { test::write_file(instance().record(), test::fresh_instance_file("pack", "Pack", "1.20.1", 0)); }
  // Waits for the answer, so plain and async commands read alike.
  Reply call(std::string_view name, std::string args) { return test::call_command(t.app, name, std::move(args)); }
  json::Value ok(std::string_view name, std::string args) { return test::expect_ok(call(name, std::move(args)), name); }
  // An ErrorPayload's message, or the plain text of a rejection.
  std::string refused(std::string_view name, std::string args) {
    const Reply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << ": " << reply.value.text;
    const json::Value value = json::parse(reply.value.text).value_or(json::Value());
    if (const json::Value* message = value.find("message")) return std::string(*message->as_str());
    return value.as_string() ? *value.as_string() : reply.value.text;
  }
  InstanceDir instance() const { return t.dir("pack"); }
  void run_game() {
    t.state->games->with([](GameMap& games) { games["pack"] = std::make_shared<RunningGame>(); });
  }

  test::TestApp t;
};

TEST_F(GameDataCommands, UnsafeIdsAreRefusedBeforeAnyPath) {
  for (const char* command : {"worlds_list", "screenshots_list", "servers_list", "packs_view"})
    EXPECT_EQ(refused(command, R"({"id":".."})"), ".. is not a valid name") << command;
  EXPECT_EQ(refused("servers_add", R"({"id":"a/b","name":"x","address":"x.example"})"), "a/b is not a valid name");
  EXPECT_FALSE(fs::exists(t.home.path() / "servers.dat"));
  EXPECT_FALSE(fs::exists(t.dir("a").path()));
}

TEST_F(GameDataCommands, AnIdWithoutAnInstanceHasNothing) {
  EXPECT_EQ(json::write_compact(ok("worlds_list", R"({"id":"nothing"})")), "[]");
  EXPECT_EQ(json::write_compact(ok("screenshots_list", R"({"id":"nothing"})")), "[]");
  EXPECT_EQ(json::write_compact(ok("servers_list", R"({"id":"nothing"})")), "[]");
  EXPECT_EQ(
      call("packs_view", R"({"id":"nothing"})").value.text,
      R"({"resourcepacks":[],"shaderpacks":[],"active_shader":null,"shaders_enabled":false,"iris_installed":false})");
}

TEST_F(GameDataCommands, WritersRefuseAnIdOfNoInstanceAndMakeNoFolder) {
  struct Case {
    const char* command;
    const char* args;  // after the id
  };
  const Case writers[] = {{"servers_add", R"("name":"x","address":"x.example")"},
                          {"servers_remove", R"("address":"x.example")"},
                          {"resourcepacks_set", R"("active":[])"},
                          {"shader_set", R"("file":null)"}};
  for (const std::string id : {" ", "%2e%2e", "\u00e9\u202e", "nothing"}) {
    for (const Case& c : writers) {
      const std::string message = refused(c.command, R"({"id":")" + id + R"(",)" + c.args + "}");
      EXPECT_TRUE(message.starts_with("instance ") && message.ends_with(" does not exist"))
          << c.command << ": " << message;
    }
  }
  EXPECT_FALSE(fs::exists(t.home.path() / "instances" / "nothing"));
  EXPECT_EQ(std::distance(fs::directory_iterator(t.home.path() / "instances"), fs::directory_iterator()), 1);
}

TEST_F(GameDataCommands, ShaderNamesMustBeOneSafeLineButNeedNoPack) {
  test::write_file(iris_properties_path(instance()), "shaderPack=A\n");
  EXPECT_EQ(refused("shader_set", R"({"id":"pack","file":"x.zip\nmaxShadowRenderDistance=999"})"),
            "A shader pack name cannot hold line breaks or control characters.");
  EXPECT_EQ(refused("shader_set", R"({"id":"pack","file":"../Gone.zip"})"), "../Gone.zip is not a valid name");
  EXPECT_EQ(refused("shader_set", R"({"id":"pack","file":")" + std::string(10000, 'A') + R"("})"),
            std::string(64, 'A') + "… is not a valid name")
      << "a name is one file name of at most 255 bytes";
  EXPECT_EQ(test::read_file(iris_properties_path(instance())), "shaderPack=A\n");
  const json::Value gone = ok("shader_set", R"({"id":"pack","file":"Gone.zip"})");
  EXPECT_EQ(*gone.find("active_shader")->as_str(), "Gone.zip");
  EXPECT_EQ(test::read_file(iris_properties_path(instance())), "shaderPack=Gone.zip\nenableShaders=true\n");
  test::write_file(shaderpacks_dir(instance()) / "Here.zip", "zip");
  EXPECT_EQ(*ok("shader_set", R"({"id":"pack","file":"Here.zip"})").find("active_shader")->as_str(), "Here.zip");
}

TEST_F(GameDataCommands, WritersRefuseWhileTheGameRuns) {
  test::write_file(saves_dir(instance()) / "w" / "level.dat", "level");
  test::write_file(options_file_path(instance()), "maxFps:60\n");
  run_game();
  const std::string busy = "Close Minecraft first. The game rewrites these settings when it exits.";
  EXPECT_EQ(refused("world_delete", R"({"id":"pack","folder":"w"})"), busy);
  EXPECT_EQ(refused("resourcepacks_set", R"({"id":"pack","active":[]})"), busy);
  EXPECT_EQ(refused("shader_set", R"({"id":"pack","file":"x"})"), busy);
  EXPECT_TRUE(fs::exists(saves_dir(instance()) / "w"));
  EXPECT_EQ(test::read_file(options_file_path(instance())), "maxFps:60\n");
  EXPECT_FALSE(fs::exists(iris_properties_path(instance())));
  EXPECT_FALSE(fs::exists(instance().meta() / "backups"));
  // Listings and the server list do not wait for the game.
  EXPECT_EQ(ok("worlds_list", R"({"id":"pack"})").as_array()->size(), 1u);
  EXPECT_TRUE(call("servers_add", R"({"id":"pack","name":"x","address":"x.example"})").ok);
}

TEST_F(GameDataCommands, ShaderFileMayBeMissingOrNull) {
  for (const char* args : {R"({"id":"pack"})", R"({"id":"pack","file":null})"}) {
    const json::Value view = ok("shader_set", args);
    EXPECT_TRUE(view.find("active_shader")->is_null());
    EXPECT_EQ(test::read_file(iris_properties_path(instance())), "shaderPack=\nenableShaders=false\n");
  }
  EXPECT_EQ(refused("shader_set", R"({"id":"pack","file":5})"),
            "invalid args `file` for command `shader_set`: invalid type: integer `5`, expected a string");
}

TEST_F(GameDataCommands, NamesThatAreNotTextAreListedWithTheirBytesAndTheCommandsTakeThemBack) {
  // An instance folder made by hand with a Latin-1 name, a world and a screenshot named the same way inside it.
  const InstanceDir dir = InstanceDir::make(t.home.path(), InstanceDir::id_of_folder("caf\xE9")).value();
  test::write_file(dir.record(), test::fresh_instance_file("cafe", "Caf", "1.20.1", 0));
  test::write_file(saves_dir(dir) / "w" / "level.dat", "level");
  test::write_file(saves_dir(dir) / "w\xFE" / "level.dat", "other");
  test::write_file(screenshots_dir(dir) / "shot\xFF.png", "png");
  const std::string id = json::write_compact(json::Value(dir.id()));
  const auto bytes_of = [](const json::Value& row, std::string_view key) {
    const json::Value* hex = row.find(key);
    return hex && hex->as_str() ? name_bytes_of_hex(*hex->as_str()).value_or("not hex") : std::string("none");
  };

  const json::Value worlds = ok("worlds_list", R"({"id":)" + id + "}");
  ASSERT_EQ(worlds.as_array()->size(), 2u);
  for (const json::Value& world : *worlds.as_array()) {
    const bool plain = *world.find("folder")->as_str() == "w";
    const fs::path path = saves_dir(dir) / (plain ? "w" : "w\xFE");
    EXPECT_EQ(bytes_of(world, "path_bytes"), path.native());
    EXPECT_EQ(*world.find("path")->as_str(), path_display(path));
    EXPECT_EQ(bytes_of(world, "folder_bytes"), plain ? "none" : "w\xFE");
  }
  const std::string odd_world = R"("folder":"w\ufffd","folder_bytes":")" + name_bytes_hex("w\xFE") + R"(")";

  // Backed up, and said so: the answer is the archive's path as text.
  const json::Value archive = ok("world_backup", R"({"id":)" + id + R"(,"folder":"w"})");
  ASSERT_TRUE(archive.is_string());
  std::vector<fs::path> made;
  for (const auto& entry : fs::directory_iterator(world_backups_dir(dir))) made.push_back(entry.path());
  ASSERT_EQ(made.size(), 1u);
  EXPECT_EQ(*archive.as_string(), path_display(made[0]));
  EXPECT_EQ(test::zip_entry(made[0], "w/level.dat"), "level");
  EXPECT_TRUE(ok("world_backup", R"({"id":)" + id + "," + odd_world + "}").is_string());

  const json::Value shots = ok("screenshots_list", R"({"id":)" + id + "}");
  ASSERT_EQ(shots.as_array()->size(), 1u);
  const json::Value& shot = (*shots.as_array())[0];
  EXPECT_EQ(bytes_of(shot, "name_bytes"), "shot\xFF.png");
  EXPECT_EQ(bytes_of(shot, "path_bytes"), (screenshots_dir(dir) / "shot\xFF.png").native());

  EXPECT_EQ(refused("world_delete", R"({"id":)" + id + R"(,"folder":"w","folder_bytes":"7"})"),
            "7 is not a path as lowercase hexadecimal bytes");
  EXPECT_TRUE(ok("world_delete", R"({"id":)" + id + "," + odd_world + "}").is_null());
  EXPECT_FALSE(fs::exists(saves_dir(dir) / "w\xFE"));
  EXPECT_TRUE(fs::exists(saves_dir(dir) / "w"));
  EXPECT_TRUE(ok("screenshot_delete", R"({"id":)" + id + R"(,"name":"shot\ufffd.png","name_bytes":")" +
                                          name_bytes_hex("shot\xFF.png") + R"("})")
                  .is_null());
  EXPECT_FALSE(fs::exists(screenshots_dir(dir) / "shot\xFF.png"));
}

// A file of the player's where a small one belongs, far larger than the game writes it: the command answers at once
// with one notice naming the file, reads none of it, and a writer changes nothing. The packs view lists the packs all
// the same: the notice is one of its problems.
TEST_F(GameDataCommands, APlayersFileFarLargerThanTheGameWritesIsLeftUnreadWithOneNotice) {
  struct Case {
    const char* command;
    std::string args;  // after the id
    fs::path file;
    const char* cap;
    const char* problem_prefix;  // the view's line before the notice; none when the command is refused
  };
  const Case cases[] = {
      {"packs_view", "", options_file_path(instance()), "4 MiB", "Which resource packs are on is not shown: "},
      {"packs_view", "", iris_properties_path(instance()), "4 MiB", "The shader choice is not shown: "},
      {"servers_list", "", instance().game() / "servers.dat", "64 MiB", nullptr},
      {"servers_add", R"(,"name":"x","address":"x.example")", instance().game() / "servers.dat", "64 MiB", nullptr},
      {"last_crash", "", instance().meta() / "last-crash.json", "16 MiB", nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file.filename().string() + " " + c.command);
    test::write_file(c.file, "");
    ASSERT_EQ(::truncate(c.file.c_str(), std::int64_t{1} << 30), 0);
    const std::uint64_t before = test::bytes_read();
    const std::string notice = fmt::format(
        "I/O error at {}: 1 GiB, more than this file ever holds ({}); it was not read", path_display(c.file), c.cap);
    if (c.problem_prefix) {
      const json::Value view = ok(c.command, R"({"id":"pack")" + c.args + "}");
      EXPECT_LT(test::bytes_read() - before, std::uint64_t{1} << 20);
      const json::Value* problems = view.find("problems");
      ASSERT_TRUE(problems && problems->is_array());
      ASSERT_EQ(problems->as_array()->size(), 1u);
      EXPECT_EQ(*(*problems->as_array())[0].as_str(), c.problem_prefix + notice + ".");
    } else {
      const std::string message = refused(c.command, R"({"id":"pack")" + c.args + "}");
      EXPECT_LT(test::bytes_read() - before, std::uint64_t{1} << 20);
      EXPECT_EQ(message, notice);
    }
    EXPECT_EQ(fs::file_size(c.file), std::uint64_t{1} << 30);
    fs::remove(c.file);
  }
}

TEST_F(GameDataCommands, WorldBackupAnswersTheArchivePath) {
  test::write_file(saves_dir(instance()) / "w" / "level.dat", "level");
  const json::Value path = ok("world_backup", R"({"id":"pack","folder":"w"})");
  ASSERT_TRUE(path.is_string());
  const fs::path archive(*path.as_string());
  EXPECT_EQ(archive.parent_path(), world_backups_dir(instance()));
  EXPECT_TRUE(archive.filename().string().ends_with("_w.zip"));
  EXPECT_EQ(test::zip_entry(archive, "w/level.dat"), "level");
  EXPECT_EQ(refused("world_backup", R"({"id":"pack","folder":"missing"})"), "missing is not a world");
}

TEST_F(GameDataCommands, WorldPlayAnswersALaunchTaskThatEndsWithItsError) {
  const json::Value id = ok("world_play", R"({"id":"pack","folder":"no such world"})");
  ASSERT_TRUE(id.is_string());
  const auto events = t.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  const json::Value& event = events[0].payload;
  EXPECT_EQ(events[0].name, "task");
  EXPECT_EQ(*event.find("id")->as_str(), *id.as_str());
  EXPECT_EQ(*event.find("kind")->as_str(), "launch:done");
  EXPECT_EQ(*event.find("instance")->as_str(), "pack");
  // No account can sign in yet, so a world start asks for one.
  EXPECT_EQ(*event.find("error")->find("kind")->as_str(), "auth");

  ok("world_play", R"({"id":"pack","folder":"../elsewhere"})");
  const auto more = t.sink->wait_for(2);
  ASSERT_EQ(more.size(), 2u);
  EXPECT_EQ(*more[1].payload.find("error")->find("message")->as_str(), "../elsewhere is not a valid name");
}

}  // namespace
}  // namespace kavro
