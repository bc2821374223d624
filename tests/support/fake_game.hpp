// The fake game (tests/fakegame/FakeGame.java) as the client jar of an instance installed on disk.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kavro::test {

// A version file whose main class is the fake game and which names no download, so an install check finds
// everything in place once the jar is there.
inline constexpr char kFakeGameVersionFile[] = R"({
  "id": "1.21.1",
  "type": "release",
  "mainClass": "FakeGame",
  "minecraftArguments": "--username ${auth_player_name} --version ${version_name} --gameDir ${game_directory} --accessToken ${auth_access_token}",
  "javaVersion": {"component": "java-runtime-delta", "majorVersion": 17},
  "libraries": []
})";

// Whether javac and jar are on the PATH.
bool jdk_available();

// Compiles the source into `classes` and packs it as `jar` (folders made as needed). False, after adding a test
// failure with the command, when the build fails.
bool build_fake_game_jar(std::string_view source, const std::filesystem::path& classes,
                         const std::filesystem::path& jar);

// Builds the fake game from `source` (compiling in `classes`) as version 1.21.1 of `home`: its client jar and
// kFakeGameVersionFile. False, after adding a test failure, when the build fails.
bool install_fake_game(std::string_view source, const std::filesystem::path& classes,
                       const std::filesystem::path& home);

// A new instance of version 1.21.1 in `home` (see install_fake_game), marked ready, run by the system's java with
// 256 MB, played with the account when one is given, its game following `script` (the text of
// fakegame.properties). Its id; empty, after adding a test failure, when it cannot be made.
std::string ready_fake_game_instance(const std::filesystem::path& home, const std::optional<std::string>& account,
                                     std::string_view script);

}  // namespace kavro::test
