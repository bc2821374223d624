/*
 * Writes a mod pack archive and, separately, builds the content lock expected once it is
 * installed. Both sides derive names and SHA-1 digests from the same seeds and sizes, so a change
 * to the loop in one function needs the same change in the other.
 */
#include "support/mirror_pack.hpp"

#include <string>

#include <fmt/format.h>

#include "core/base/hash.hpp"
#include "core/json/json.hpp"
#include "support/archives.hpp"
#include "support/fakes.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro::test {

void write_mirror_pack(const std::filesystem::path& path, std::string_view name, const Fakes& server) {
  json::Array files;
  for (int i = 0; i < 3; ++i) {
    // For i = 1 the seed is pk1, the file pk1.jar and the size 41; seed and size go into both
    // digests and the download path, which must agree for the download to verify.
    const std::string seed = fmt::format("pk{}", i);
    const std::string file = fmt::format("pk{}.jar", i);
    files.push_back(
        json::Object{{"path", "mods/" + file},
                     {"hashes", json::Object{{"sha1", fakes::mirror_digest(seed, 40 + i)},
                                             {"sha512", fakes::mirror_digest(seed, 40 + i, HashAlgo::sha512)}}},
                     {"env", json::Object{{"client", "required"}, {"server", "required"}}},
                     {"downloads", json::Array{json::Value(server.url(fakes::mirror_path(seed, 40 + i, file)))}},
                     {"fileSize", 40 + i}});
  }
  const json::Value index =
      json::Object{{"formatVersion", 1},
                   {"game", "minecraft"},
                   {"versionId", "1.0"},
                   {"name", std::string(name)},
                   {"files", std::move(files)},
                   {"dependencies", json::Object{{"minecraft", "1.20.1"}, {"fabric-loader", "0.19.3"}}}};
  write_zip(path, {{"modrinth.index.json", json::write_pretty(index)},
                   {"overrides/config/a.txt", "pack config\n"},
                   {"overrides/options.txt", "fov:0.25\n"},
                   {"overrides/mods/bundled.jar", std::string(kMirrorPackBundled)}});
}

ContentLock mirror_pack_lock() {
  ContentLock lock;
  const auto add = [&](std::string name, std::string sha1) {
    ContentItem item;
    item.kind = ContentKind::mod;
    item.file_name = std::move(name);
    item.sha1 = std::move(sha1);
    item.enabled = true;
    lock.items.push_back(std::move(item));
  };
  for (int i = 0; i < 3; ++i) add(fmt::format("pk{}.jar", i), fakes::mirror_digest(fmt::format("pk{}", i), 40 + i));
  // This jar travels inside the archive and has no entry in the index, so its digest comes from
  // the very bytes stored there.
  add("bundled.jar", sha1_hex(kMirrorPackBundled));
  return lock;
}

}  // namespace kavro::test
