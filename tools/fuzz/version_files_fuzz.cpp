// The game's metadata documents (version manifest, version file, asset index, runtime index) and the
// launcher's own versions list, read by their records.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/game/mojang.hpp"
#include "core/game/versions_file.hpp"
#include "core/json/json_record.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  (void)kavro::decode_version_manifest(text);
  (void)kavro::decode_version_json(text);
  (void)kavro::decode_asset_index(text);
  (void)kavro::decode_runtime_index(text);
  (void)kavro::json::read<kavro::VersionsFile>(text);
  return 0;
}
