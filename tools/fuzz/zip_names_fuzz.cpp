// Archives from outside (mod jars, packs, world backups): every entry name is read, and a name the safe join
// accepts never leads outside the folder it is joined to; a jar's descriptor is read as the placer reads it.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/sanitize.hpp"
#include "core/base/zip.hpp"
#include "tools/fuzz/fuzz_support.hpp"

namespace {

void check_join(std::string_view name) {
  const std::filesystem::path base = "/fuzz/base";
  if (auto joined = kavro::safe_join(base, name)) {
    const auto relative = joined->lexically_normal().lexically_relative(base);
    fuzz::check(!relative.empty() && *relative.begin() != "..", "a safe join stays inside its folder");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  // The bytes as one entry's name, and as a whole archive.
  check_join(bytes);
  // The central directory read without libzip: an entry it reads keeps the cap.
  if (auto directory = kavro::ZipDirectory::open_bytes(bytes)) {
    for (const std::string_view name : {"fabric.mod.json", "META-INF/mods.toml"})
      if (auto read = directory->read(name, 1 << 16)) fuzz::check(read->size() <= (1u << 16), "a read keeps its cap");
  }
  auto archive = kavro::ZipArchive::open_bytes(bytes);
  if (!archive) return 0;
  const std::uint64_t count = std::min<std::uint64_t>(archive->entry_count(), 256);
  for (std::uint64_t i = 0; i < count; ++i) {
    auto entry = archive->entry(i);
    if (!entry) continue;
    check_join(entry->name);
    (void)archive->read(i, 1 << 16);
  }
  return 0;
}
