// The official launcher's profile through kavro-driver, on a temporary launcher folder seeded with a real profile
// file: status, removal with backups, a damaged file, and a running launcher (a stand-in process named like it).
#include <gtest/gtest.h>

#include <filesystem>

#include "core/json/json.hpp"
#include "support/driver_process.hpp"
#include "support/launcher_stand_in.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

const fs::path kReal = fs::path(KAVRO_TEST_FIXTURES) / "launcher" / "launcher_profiles_official_v3_fabric.json";

TEST(OfficialLauncher, StatusRemovalDamagedFilesAndARunningLauncher) {
  test::ScratchDir home;
  test::ScratchDir launcher;
  test::ScratchDir programs;
  const std::string original = test::read_file(kReal);
  test::write_file(launcher / "launcher_profiles.json", original);
  test::DriverProcess driver({home.path(), {}, {{"KAVRO_MINECRAFT_DIR", launcher.path().string()}}});
  int id = 0;
  const auto call = [&](std::string_view cmd) { return driver.call(++id, cmd, "{}"); };

  json::Value status = call("official_status");
  const json::Value* value = status.find("result");
  ASSERT_TRUE(value) << json::write_compact(status);
  EXPECT_EQ(*value->find("launcher_dir")->as_string(), launcher.path().string());
  EXPECT_EQ(value->find("launcher_found")->as_bool(), true);
  EXPECT_EQ(value->find("installed")->as_bool(), false);
  EXPECT_EQ(json::write_compact(*value->find("other_profiles")), "3");
  EXPECT_EQ(*value->find("game_dir")->as_string(), (home / "instances" / "minecraft-launcher" / "minecraft").string());

  // Removal without the entry still backs the file up (byte for byte) and rewrites it with the same content.
  json::Value removed = call("official_uninstall");
  ASSERT_TRUE(removed.find("result") && removed.find("result")->as_array()) << json::write_compact(removed);
  ASSERT_EQ(removed.find("result")->as_array()->size(), 1u);
  const fs::path backup = *removed.find("result")->as_array()->at(0).as_string();
  EXPECT_EQ(backup.parent_path(), launcher.path());
  EXPECT_EQ(test::read_file(backup), original);
  EXPECT_EQ(*json::parse(test::read_file(launcher / "launcher_profiles.json")), *json::parse(original));
  status = call("official_status");
  EXPECT_EQ(status.find("result")->find("backups")->as_array()->size(), 1u);

  // A damaged second file stops the removal and is never overwritten.
  test::write_file(launcher / "launcher_profiles_microsoft_store.json", "{\"profiles\": {");
  json::Value damaged = call("official_uninstall");
  EXPECT_NE(json::write_compact(damaged).find("is not valid JSON"), std::string::npos) << json::write_compact(damaged);
  EXPECT_EQ(test::read_file(launcher / "launcher_profiles_microsoft_store.json"), "{\"profiles\": {");
  fs::remove(launcher / "launcher_profiles_microsoft_store.json");

  // While the launcher runs nothing is written.
  const std::string before = test::read_file(launcher / "launcher_profiles.json");
  const auto listing = [&] {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(launcher.path())) ++n;
    return n;
  };
  const std::size_t entries = listing();
  {
    const test::LauncherStandIn stand_in(programs.path());
    EXPECT_EQ(call("official_status").find("result")->find("launcher_running")->as_bool(), true);
    json::Value refused = call("official_uninstall");
    EXPECT_NE(json::write_compact(refused).find("Close the Minecraft Launcher first, then uninstall."),
              std::string::npos)
        << json::write_compact(refused);
  }
  EXPECT_EQ(test::read_file(launcher / "launcher_profiles.json"), before);
  EXPECT_EQ(listing(), entries);
}

}  // namespace
}  // namespace kavro
