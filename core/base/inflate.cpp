/*
 * Inflates gzip and raw deflate data with zlib up to a caller's limit, and computes CRC-32
 * checksums. Both formats share one loop; past the limit gunzip gives nothing, while inflate_raw
 * hands back the leading bytes with a flag.
 */
#include "core/base/inflate.hpp"

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <utility>

namespace kavro {

namespace {

std::optional<Inflated> inflate_whole(std::string_view compressed, int window_bits, std::size_t max_output) {
  z_stream stream{};
  if (inflateInit2(&stream, window_bits) != Z_OK) return std::nullopt;
  stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  stream.avail_in = static_cast<uInt>(std::min<std::size_t>(compressed.size(), UINT32_MAX));
  std::string out;
  char buffer[64 * 1024];
  int status = Z_OK;
  while (status == Z_OK) {
    stream.next_out = reinterpret_cast<Bytef*>(buffer);
    stream.avail_out = sizeof buffer;
    status = inflate(&stream, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - stream.avail_out;
    // Output of exactly max_output bytes still passes. With a limit of 100,000 and 65,536 bytes
    // held, a further 50,000 is cut to 34,464. As out never exceeds the limit, the subtraction
    // cannot wrap.
    if (out.size() + produced > max_output) {
      out.append(buffer, max_output - out.size());
      inflateEnd(&stream);
      return Inflated{std::move(out), true};
    }
    out.append(buffer, produced);
  }
  inflateEnd(&stream);
  // Input that is damaged or ends early leaves the loop with another status.
  if (status != Z_STREAM_END) return std::nullopt;
  return Inflated{std::move(out), false};
}

}  // namespace

std::optional<std::string> gunzip(std::string_view compressed, std::size_t max_output) {
  // Adding 16 makes zlib expect a gzip wrapper; negative bits, as in inflate_raw, mean no wrapper.
  std::optional<Inflated> inflated = inflate_whole(compressed, 16 + MAX_WBITS, max_output);
  if (!inflated || inflated->over_cap) return std::nullopt;
  return std::move(inflated->bytes);
}

std::optional<Inflated> inflate_raw(std::string_view compressed, std::size_t max_output) {
  return inflate_whole(compressed, -MAX_WBITS, max_output);
}

std::uint32_t crc32_of(std::string_view bytes) {
  uLong crc = crc32(0L, Z_NULL, 0);
  while (!bytes.empty()) {
    // zlib takes a uInt length, so longer input goes in pieces that carry the running checksum on.
    const auto piece = static_cast<uInt>(std::min<std::size_t>(bytes.size(), UINT_MAX));
    crc = crc32(crc, reinterpret_cast<const Bytef*>(bytes.data()), piece);
    bytes.remove_prefix(piece);
  }
  return static_cast<std::uint32_t>(crc);
}

}  // namespace kavro
