// Start-up up to the managed state: layout, bridge, settings, core context.
#include "launcher/src/app_setup.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "app/app_test_support.hpp"
#include "core/app/paths.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

class Setup : public ::testing::Test {
 protected:
  SetupOptions options_for(const fs::path& home) {
    SetupOptions options;
    options.env = fixed_env({{"KAVRO_HOME", home.string()}});
    return options;
  }
  test::ScratchDir scratch;
  App app{AppOptions{std::make_shared<test::RecordingSink>(), std::make_shared<ManualClock>(), {}, {}, 1, {}}};
};

TEST_F(Setup, PreparesTheHomeAndManagesTheState) {
  const fs::path home = scratch / "home";
  test::write_file(home / "settings.json", R"({"download_concurrency": 3, "java_path": "/opt/java"})");
  SetupOptions options = options_for(home);
  options.resource_dir = scratch / "res";
  std::optional<fs::path> allowed;
  options.allow_asset_folder = [&](const fs::path& folder) { allowed = folder; };

  ASSERT_TRUE(setup_app(app, options));
  for (const char* folder : {"versions", "libraries", "assets", "runtimes", "instances", "store", "cache", "logs"})
    EXPECT_TRUE(fs::is_directory(home / folder)) << folder;
  EXPECT_TRUE(fs::exists(home / "last-version.txt"));

  auto state = app.state();
  ASSERT_TRUE(state);
  EXPECT_EQ(state->core.home, home);
  EXPECT_EQ(state->core.download_concurrency, 3u);
  // The core's time stamps and waits follow the App's clock, never the machine's.
  EXPECT_EQ(state->core.clock, app.clock());
  EXPECT_EQ(settings_snapshot(*state).java_path, "/opt/java");
  ASSERT_GE(state->core.companion_dirs.size(), 3u);
  EXPECT_EQ(state->core.companion_dirs[0], scratch / "res");
  EXPECT_EQ(state->core.companion_dirs[1], scratch / "res" / "resources");
  EXPECT_EQ(state->core.companion_dirs[2], home / "bundled");
  EXPECT_EQ(allowed, instances_dir(home));
  ASSERT_TRUE(state->account_bridge);
  EXPECT_TRUE(std::regex_match(state->account_bridge->key, std::regex("[0-9a-f]{64}")));
  EXPECT_NE(state->account_bridge->port, 0);
  EXPECT_TRUE(state->tasks.copy().empty());
  EXPECT_FALSE(state->live_logs->load());
}

TEST_F(Setup, AHomeThatCannotBeMadeStopsStartUp) {
  test::write_file(scratch / "file", "x");
  auto result = setup_app(app, options_for(scratch / "file" / "home"));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_TRUE(setup_failure_text(result.error()).starts_with("Failed to setup app: I/O error at "))
      << setup_failure_text(result.error());
  EXPECT_FALSE(app.state());
}

TEST_F(Setup, SettingsThatExistButCannotBeReadStopStartUp) {
  const fs::path home = scratch / "home";
  fs::create_directories(home / "settings.json");  // a folder where the file should be
  auto result = setup_app(app, options_for(home));
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_FALSE(app.state());
}

}  // namespace
}  // namespace kavro
