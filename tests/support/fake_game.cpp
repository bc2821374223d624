#include "support/fake_game.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/app/context.hpp"
#include "core/instance/instance_store.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro::test {

bool jdk_available() { return std::system("command -v javac >/dev/null 2>&1 && command -v jar >/dev/null 2>&1") == 0; }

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

std::string ready_fake_game_instance(const std::filesystem::path& home, const std::optional<std::string>& account,
                                     std::string_view script) {
  CoreContext core;
  core.home = home;
  core.clock = std::make_shared<ManualClock>();
  Instance record = default_instance();
  record.name = "Signed in";
  record.minecraft = "1.21.1";
  record.loader = Loader::vanilla;
  record.account = account;
  auto made = create_instance(core, record);
  if (!made) {
    ADD_FAILURE() << made.error().display();
    return {};
  }
  made->state = InstallState::of(InstallStatus::ready);
  std::error_code error;
  const std::filesystem::path java = std::filesystem::canonical("/usr/bin/java", error);
  made->java_path = (error ? std::filesystem::path("/usr/bin/java") : java).string();
  made->memory_mb = 256;
  if (auto saved = save_instance(instance_folder(home, made->id), *made); !saved) {
    ADD_FAILURE() << saved.error().display();
    return {};
  }
  write_file(home / "instances" / made->id / "minecraft" / "fakegame.properties", script);
  return made->id;
}

}  // namespace kavro::test
