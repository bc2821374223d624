// The small operations on AppState.
#include "launcher/src/bridge/app_state.hpp"

#include <gtest/gtest.h>

#include <regex>
#include "launcher/src/commands/game_task.hpp"

namespace kavro {

namespace {

// Exercises the free functions that work on AppState, each test on its own state or clock. A game
// counts as running once its id is a key in the games map, and the key is compared with case, so
// "Alpha" passes while "alpha" is refused. Sign-in tokens and settings live in shared slots, and
// the tests check what a caller still holds after such a slot has been replaced.
TEST(AppStateOps, EnsureGameStoppedRefusesOnlyTheRunningInstance) {
  AppState state;
  state.games->with([](GameMap& games) { games["alpha"] = std::make_shared<RunningGame>(); });
  auto refused = ensure_game_stopped(*state.games, "alpha");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::invalid);
  EXPECT_EQ(refused.error().display(), "Close Minecraft first. The game rewrites these settings when it exits.");
  EXPECT_TRUE(ensure_game_stopped(*state.games, "beta"));
  EXPECT_TRUE(ensure_game_stopped(*state.games, "Alpha"));
}

TEST(AppStateOps, StartingASignInEndsThePreviousOneAndClearsTheLastError) {
  AppState state;
  state.sign_in_error.set("Sign-in was cancelled.");
  const SignInToken first = begin_sign_in(state);
  EXPECT_FALSE(state.sign_in_error.copy());
  EXPECT_FALSE(first.cancelled());
  state.sign_in_error.set("failed");
  const SignInToken second = begin_sign_in(state);
  EXPECT_TRUE(first.cancelled());
  EXPECT_TRUE(first.was_replaced());
  EXPECT_FALSE(second.cancelled());
  EXPECT_FALSE(second.was_replaced());
  EXPECT_FALSE(state.sign_in_error.copy());
  // The slot must hold the newest token, or a cancel made through it would miss the sign-in in
  // progress.
  EXPECT_TRUE(state.sign_in_cancel.copy()->same_sign_in(second));
  EXPECT_FALSE(second.same_sign_in(first));
}

TEST(AppStateOps, ASettingsSnapshotKeepsItsValuesAfterTheSettingsChange) {
  AppState state;
  Settings settings = default_settings();
  settings.java_path = "/usr/bin/java";
  state.settings.set(settings);
  const Settings snapshot = settings_snapshot(state);
  // The stored settings lose the path next, so a snapshot that still shows it must own its values.
  settings.java_path.reset();
  state.settings.set(settings);
  EXPECT_EQ(snapshot.java_path, "/usr/bin/java");
  EXPECT_FALSE(settings_snapshot(state).java_path);
}

TEST(AppStateOps, LocalTimestampHasTheLogNameForm) {
  const ManualClock clock;
  EXPECT_TRUE(std::regex_match(local_timestamp(clock), std::regex(R"(\d{8}-\d{6})"))) << local_timestamp(clock);
}

}  // namespace
}  // namespace kavro
