/*
 * Writes jars to disk while keeping their metadata in memory, and hands out reader functions that
 * answer from that memory instead of opening the jars.
 */
#include "support/mod_jars.hpp"

#include <utility>

#include "support/archives.hpp"

namespace kavro::test {

void FakeContent::add_jar(const InstanceDir& dir, const ModJar& jar) {
  std::filesystem::create_directories(dir.mods());
  std::vector<std::pair<std::string, std::string>> entries;
  for (const std::string& name : jar.classes) entries.emplace_back(name, "\xCA\xFE\xBA\xBE");
  // A jar holds at least its manifest.
  if (entries.empty()) entries.emplace_back("META-INF/MANIFEST.MF", "Manifest-Version: 1.0\n");
  write_zip(dir.mods() / jar.file, entries);
  shared_->metadata[jar.file] = jar.meta;
}

ContentReaders FakeContent::readers() const {
  // The lambdas share ownership, so they outlive this object and also see jars and lock items
  // added after the call.
  auto shared = shared_;
  return ContentReaders{
      [shared](const InstanceDir&) { return shared->lock; },
      [shared](const std::filesystem::path& jar) -> std::optional<JarMods> {
        // The lookup uses the file name alone; a jar that was not added gives nullopt.
        const auto found = shared->metadata.find(jar.filename().string());
        if (found == shared->metadata.end()) return std::nullopt;
        return found->second;
      },
  };
}

}  // namespace kavro::test
