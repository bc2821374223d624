// A mod's descriptor (fabric.mod.json, quilt.mod.json, META-INF/mods.toml or mcmod.info, chosen by the first byte)
// carried in a jar to the jar metadata reader, and the mods.toml line reader on its own.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/content/jar_metadata.hpp"
#include "tools/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  static constexpr std::string_view kNames[] = {"fabric.mod.json", "quilt.mod.json", "META-INF/mods.toml",
                                                "mcmod.info"};
  const std::string_view name = kNames[data[0] % 4];
  const std::string_view descriptor(reinterpret_cast<const char*>(data + 1), size - 1);
  (void)kavro::read_jar_metadata(fuzz::stored_zip(name, descriptor));
  (void)kavro::toml_mod_id(descriptor);
  return 0;
}
