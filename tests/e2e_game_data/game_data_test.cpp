// An instance's worlds, server list, screenshots and packs through kavro-driver, on game-written files.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/instance/nbt.hpp"
#include "support/archives.hpp"
#include "support/driver_process.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::DriverProcess;

std::string fixture(std::string_view name) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "game" / name); }

class GameDataEndToEnd : public ::testing::Test {
 protected:
  void SetUp() override {
    result("instance_create", R"({"spec": {"name": "Pack", "minecraft": "1.21.11", "loader": "fabric", )"
                              R"("performance": false, "companion": false}})");
    ASSERT_TRUE(fs::is_directory(game()));
  }
  json::Value result(std::string_view cmd, std::string_view args) {
    const json::Value answer = driver.call(++id, cmd, args);
    const json::Value* ok = answer.find("ok");
    EXPECT_TRUE(ok && ok->as_bool() == true) << cmd << ": " << json::write_compact(answer);
    const json::Value* value = answer.find("result");
    return value ? *value : json::Value();
  }
  std::string error_message(std::string_view cmd, std::string_view args) {
    const json::Value answer = driver.call(++id, cmd, args);
    const json::Value* message = answer.find("error") ? answer.find("error")->find("message") : nullptr;
    return message && message->is_string() ? *message->as_string() : json::write_compact(answer);
  }
  fs::path game() const { return home / "instances" / "pack" / "minecraft"; }

  test::ScratchDir home;
  DriverProcess driver{{home.path(), {}, {}}};
  int id = 0;
};

TEST_F(GameDataEndToEnd, ServerListChangesLeaveTheGamesEntriesAsTheyWere) {
  const auto original = fixture("servers_with_icons.dat");
  test::write_file(game() / "servers.dat", original);
  const json::Value listed = result("servers_list", R"({"id":"pack"})");
  ASSERT_TRUE(listed.is_array());
  const auto count = listed.as_array()->size();
  EXPECT_EQ(*listed.as_array()->front().find("name")->as_str(), "DawnCraft");

  const json::Value added = result("servers_add", R"({"id":"pack","name":"Emoji 😀","address":" play.example.org "})");
  ASSERT_EQ(added.as_array()->size(), count + 1);
  EXPECT_EQ(json::write_compact(added.as_array()->back()),
            R"({"address":"play.example.org","icon":null,"name":"Emoji 😀"})");
  EXPECT_EQ(test::read_file(game() / "servers.dat_old"), original);
  auto written = parse_nbt(test::read_file(game() / "servers.dat"));
  ASSERT_TRUE(written);
  const auto& stored_name = written->find("servers")->list()->items.back().compound()->find("name")->string()->bytes;
  EXPECT_EQ(stored_name, "Emoji \xED\xA0\xBD\xED\xB8\x80");  // as the game writes it

  EXPECT_EQ(error_message("servers_add", R"({"id":"pack","name":"x","address":"a b"})"),
            "Enter a server address like play.example.com");
  EXPECT_EQ(result("servers_remove", R"({"id":"pack","address":"play.example.org"})").as_array()->size(), count);
  EXPECT_EQ(test::read_file(game() / "servers.dat"), original);
}

TEST_F(GameDataEndToEnd, WorldsAreListedBackedUpAndDeleted) {
  test::write_file(game() / "saves" / "BigBang" / "level.dat", fixture("level_1.12.2_BigBang.dat"));
  test::write_file(game() / "saves" / "BigBang" / "session.lock", "lock");
  const json::Value worlds = result("worlds_list", R"({"id":"pack"})");
  ASSERT_EQ(worlds.as_array()->size(), 1u);
  const json::Value& world = worlds.as_array()->front();
  EXPECT_EQ(*world.find("name")->as_str(), "BigBang");
  EXPECT_EQ(*world.find("mode")->as_str(), "Survival");
  EXPECT_EQ(*world.find("version")->as_str(), "1.12.2");
  EXPECT_EQ(*world.find("last_played")->as_i64(), 1517111511);

  const json::Value archive = result("world_backup", R"({"id":"pack","folder":"BigBang"})");
  ASSERT_TRUE(archive.is_string());
  EXPECT_EQ(fs::path(*archive.as_string()).parent_path(), game() / "backups");
  const auto entries = test::central_directory(test::read_file(*archive.as_string()));
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].name, "BigBang/level.dat");

  EXPECT_EQ(error_message("world_delete", R"({"id":"pack","folder":".."})"), ".. is not a valid name");
  EXPECT_TRUE(result("world_delete", R"({"id":"pack","folder":"BigBang"})").is_null());
  EXPECT_FALSE(fs::exists(game() / "saves" / "BigBang"));
}

TEST_F(GameDataEndToEnd, WorldPlayEndsItsLaunchTaskWithAnError) {
  const json::Value task = result("world_play", R"({"id":"pack","folder":"BigBang"})");
  ASSERT_TRUE(task.is_string());
  // The task's last event arrives on its own line.
  for (int i = 0; i < 50 && driver.events.empty(); ++i) {
    auto line = driver.read_line();
    if (!line) break;
    if (auto parsed = json::parse(*line)) driver.events.push_back(*parsed);
  }
  ASSERT_FALSE(driver.events.empty());
  const json::Value* payload = driver.events.back().find("payload");
  ASSERT_NE(payload, nullptr) << json::write_compact(driver.events.back());
  EXPECT_EQ(*payload->find("kind")->as_str(), "launch:done");
  EXPECT_EQ(*payload->find("id")->as_str(), *task.as_str());
  // No account can sign in yet, so a world start asks for one.
  EXPECT_EQ(*payload->find("error")->find("kind")->as_str(), "auth");
}

TEST_F(GameDataEndToEnd, ChoosingPacksRewritesOnlyTheirSettings) {
  const auto options = fixture("options_fabric_modpack_full.txt");
  test::write_file(game() / "options.txt", options);
  test::write_file(game() / "resourcepacks" / "Menu buttons" / "pack.mcmeta",
                   R"({"pack":{"pack_format":15,"description":"§6Menu §rbuttons"}})");
  fs::create_directories(game() / "resourcepacks");
  test::write_zip(
      game() / "resourcepacks" / "Faithful.zip",
      {{"pack.mcmeta", R"({"pack":{"pack_format":15,"description":{"text":"32x"}}})"}, {"pack.png", "png"}});
  test::write_file(game() / "config" / "iris.properties", fixture("iris.properties"));
  test::write_file(game() / "shaderpacks" / "Complementary.zip", "zip");

  const json::Value view = result("resourcepacks_set", R"({"id":"pack","active":["Faithful.zip","Menu buttons"]})");
  const auto* packs = view.find("resourcepacks")->as_array();
  ASSERT_EQ(packs->size(), 2u);
  EXPECT_EQ(*(*packs)[0].find("file")->as_str(), "Faithful.zip");
  EXPECT_EQ(*(*packs)[0].find("description")->as_str(), "32x");
  EXPECT_EQ(*(*packs)[0].find("icon")->as_str(), "cG5n");
  EXPECT_EQ(*(*packs)[1].find("description")->as_str(), "Menu buttons");
  EXPECT_EQ(*(*packs)[1].find("active")->as_bool(), true);

  std::string expected = options;
  const auto replace = [&](std::string_view from, std::string_view to) {
    expected.replace(expected.find(from), from.size(), to);
  };
  replace(R"(resourcePacks:["vanilla","file/Menu buttons"])",
          R"(resourcePacks:["vanilla","file/Menu buttons","file/Faithful.zip"])");
  EXPECT_EQ(test::read_file(game() / "options.txt"), expected);
  const auto backups = home / "instances" / "pack" / ".kavro" / "backups";
  ASSERT_TRUE(fs::is_directory(backups));
  const auto backup = fs::directory_iterator(backups)->path();
  EXPECT_TRUE(backup.filename().string().ends_with("-resource-packs"));
  EXPECT_EQ(test::read_file(backup / "options.txt"), options);

  const json::Value shaders = result("shader_set", R"({"id":"pack","file":"Complementary.zip"})");
  EXPECT_EQ(*shaders.find("active_shader")->as_str(), "Complementary.zip");
  EXPECT_EQ(*shaders.find("shaders_enabled")->as_bool(), true);
  const auto iris = test::read_file(game() / "config" / "iris.properties");
  EXPECT_TRUE(iris.starts_with("#This file stores configuration options for Iris")) << iris;
  EXPECT_TRUE(iris.ends_with("maxShadowRenderDistance=12\nshaderPack=Complementary.zip\nenableShaders=true\n")) << iris;
}

TEST_F(GameDataEndToEnd, ScreenshotsAreListedAndDeleted) {
  test::write_file(game() / "screenshots" / "2024-01-01_10.00.00.png", "png");
  test::write_file(game() / "screenshots" / "notes.txt", "text");
  const json::Value shots = result("screenshots_list", R"({"id":"pack"})");
  ASSERT_EQ(shots.as_array()->size(), 1u);
  EXPECT_EQ(*shots.as_array()->front().find("name")->as_str(), "2024-01-01_10.00.00.png");
  EXPECT_EQ(*shots.as_array()->front().find("size")->as_u64(), 3u);
  EXPECT_TRUE(result("screenshot_delete", R"({"id":"pack","name":"notes.txt"})").is_null());
  EXPECT_EQ(error_message("screenshot_delete", R"({"id":"pack","name":"../x"})"), "../x is not a valid name");
  EXPECT_FALSE(fs::exists(game() / "screenshots" / "notes.txt"));
}

}  // namespace
}  // namespace kavro
