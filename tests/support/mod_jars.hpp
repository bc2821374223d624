// Installed mods for crash-analysis tests: jars with class entries in an instance's mods folder, their metadata and
// the content-lock items, handed to the culprit finder as its content readers.
#pragma once

#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/report/culprits.hpp"

namespace kavro::test {

struct ModJar {
  std::string file;                  // name in the mods folder, ".disabled" included when wanted
  JarMods meta;                      // what the metadata reader answers for it
  std::vector<std::string> classes;  // entry names written into the jar
};

class FakeContent {
 public:
  // Writes each jar into <instance>/minecraft/mods.
  void add_jar(const InstanceDir& dir, const ModJar& jar);
  void add_lock_item(LockedItem item) { shared_->lock.push_back(std::move(item)); }
  ContentReaders readers() const;

 private:
  struct Shared {
    std::vector<LockedItem> lock;
    std::map<std::string, JarMods> metadata;  // by file name
  };
  std::shared_ptr<Shared> shared_ = std::make_shared<Shared>();
};

}  // namespace kavro::test
