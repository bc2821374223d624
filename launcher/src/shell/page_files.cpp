/*
 * Serves embedded files by path, unpacking each at its first request. find_page_file searches the
 * sorted table, and the index it finds also selects the Slot that keeps the unpacked bytes. The
 * once flag makes simultaneous first requests wait for a single decompression.
 */
#include "launcher/src/shell/page_files.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace kavro::shell {

namespace {

struct Slot {
  std::once_flag once;
  std::string bytes;
  bool valid = false;
  PageFile file;
};

// Sized once and not resized later: callers keep pointers to a slot's `file`, whose `bytes` view
// points into the same slot.
std::vector<Slot>& slots() {
  static std::vector<Slot> all(embedded_page_files().size());
  return all;
}

bool decompress(const EmbeddedPageFile& entry, std::string& out) {
  out.resize(entry.size);
  std::size_t size = out.size();
  auto* target = reinterpret_cast<std::uint8_t*>(out.data());
  // A zero-length buffer has no valid pointer to hand over; a one-byte scratch covers the empty file.
  std::uint8_t scratch = 0;
  if (entry.size == 0) target = &scratch;
  const bool ok =
      BrotliDecoderDecompress(entry.compressed_size, entry.compressed, &size, target) == BROTLI_DECODER_RESULT_SUCCESS;
  // Brotli turns `size` from the capacity into the count written, so an output shorter than
  // recorded is caught here.
  return ok && size == entry.size;
}

}  // namespace

const PageFile* find_page_file(std::string_view path) {
  const auto files = embedded_page_files();
  const auto found = std::lower_bound(files.begin(), files.end(), path,
                                      [](const EmbeddedPageFile& e, std::string_view p) { return e.path < p; });
  if (found == files.end() || found->path != path) return nullptr;
  Slot& slot = slots()[static_cast<std::size_t>(found - files.begin())];
  std::call_once(slot.once, [&] {
    // A failed entry stays failed, as the flag is then spent: later lookups get null without
    // another try.
    slot.valid = decompress(*found, slot.bytes);
    slot.file = PageFile{found->path, found->content_type, slot.bytes};
  });
  return slot.valid ? &slot.file : nullptr;
}

}  // namespace kavro::shell
