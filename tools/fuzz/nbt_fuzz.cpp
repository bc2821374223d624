// servers.dat and other NBT documents: parsing never fails badly, and what parses writes back to a document that
// parses to the same values. Gzip input is unpacked within a cap.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "core/base/inflate.hpp"
#include "core/instance/nbt.hpp"
#include "tools/fuzz/fuzz_support.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  if (auto root = kavro::parse_nbt(bytes)) {
    const std::string written = kavro::write_nbt(*root);
    auto again = kavro::parse_nbt(written);
    fuzz::check(again.has_value(), "a written document parses");
    fuzz::check(kavro::write_nbt(*again) == written, "writing is stable");
  }
  if (auto unpacked = kavro::gunzip(bytes, 1 << 20)) {
    fuzz::check(unpacked->size() <= (1u << 20), "gunzip keeps its cap");
    (void)kavro::parse_nbt(*unpacked);
  }
  const std::string text = kavro::utf8_from_modified_utf8(bytes);
  fuzz::check(kavro::utf8_from_modified_utf8(kavro::modified_utf8_from_utf8(text)) == text,
              "modified UTF-8 round trip");
  return 0;
}
