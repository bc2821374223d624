#include "support/fake_game.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "support/scratch_dir.hpp"

namespace kavro::test {

bool jdk_available() {
  return std::system("command -v javac >/dev/null 2>&1 && command -v jar >/dev/null 2>&1") == 0;
}

bool build_fake_game_jar(std::string_view source, const std::filesystem::path& classes,
                         const std::filesystem::path& jar) {
  std::filesystem::create_directories(classes);
  std::filesystem::create_directories(jar.parent_path());
  const std::string build = "javac -d '" + classes.string() + "' '" + std::string(source) + "' && jar cf '" +
                            jar.string() + "' -C '" + classes.string() + "' .";
  if (std::system(build.c_str()) == 0) return true;
  ADD_FAILURE() << build;
  return false;
}

bool install_fake_game(std::string_view source, const std::filesystem::path& classes,
                       const std::filesystem::path& home) {
  const std::filesystem::path version = home / "versions" / "1.21.1";
  if (!build_fake_game_jar(source, classes, version / "1.21.1.jar")) return false;
  write_file(version / "1.21.1.json", kFakeGameVersionFile);
  return true;
}

}  // namespace kavro::test
