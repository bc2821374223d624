// Deflated bytes inflated whole and capped, and their checksum: the only place that speaks to zlib.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kavro {

// Gzip (RFC 1952, first member only) removed, producing at most `max_output` bytes; none when the input is not
// gzip, is damaged or would produce more.
std::optional<std::string> gunzip(std::string_view compressed, std::size_t max_output);

// What a raw deflate stream gave: its bytes, or the first `max_output` of them and `over_cap` when it gives more.
struct Inflated {
  std::string bytes;
  bool over_cap = false;
};

// A raw deflate stream (RFC 1951, as a zip entry holds it) inflated, stopping past `max_output` bytes; none when it
// is damaged or ends early. Bytes after the stream's end are ignored.
std::optional<Inflated> inflate_raw(std::string_view compressed, std::size_t max_output);

// The CRC-32 of `bytes` as zip and gzip compute it.
std::uint32_t crc32_of(std::string_view bytes);

}  // namespace kavro
