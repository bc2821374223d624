// Pack indexes: a modrinth.index.json or a CurseForge manifest.json (chosen by the first byte) carried in a pack
// archive to the pack reader.
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>

#include "core/modpack/pack_archive.hpp"
#include "tools/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view name = data[0] % 2 == 0 ? "modrinth.index.json" : "manifest.json";
  const std::string_view index(reinterpret_cast<const char*>(data + 1), size - 1);
  // The reader takes a file: one per process, rewritten for every input.
  static const std::string path = "/tmp/kavro-pack-index-fuzz-" + std::to_string(::getpid()) + ".zip";
  const std::string zip = fuzz::stored_zip(name, index);
  std::FILE* file = std::fopen(path.c_str(), "wb");
  fuzz::check(file != nullptr, "the scratch archive can be written");
  fuzz::check(std::fwrite(zip.data(), 1, zip.size(), file) == zip.size(), "the scratch archive is written whole");
  std::fclose(file);
  static const std::string kHosts[] = {"cdn.modrinth.com", "github.com"};
  (void)kavro::read_pack(path, kHosts);
  return 0;
}
