// Text forms shared by the reader, the writer and the messages: UTF-8 checks and the shortest form of a double.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kavro::json {

// Whether the bytes are valid UTF-8 (no surrogates, no overlong forms).
bool valid_utf8(std::string_view bytes);

// The shortest text that reads back as the same double, laid out as the reader's messages and the writers show it:
// "8.0", "0.001", "1e20", "1.5e-7".
void append_double(std::string& out, double value);

namespace detail {
// Length of the valid UTF-8 sequence at p, 0 when it is not valid (p < end).
inline std::size_t utf8_length(const unsigned char* p, const unsigned char* end) {
  const unsigned char c = p[0];
  std::size_t len = 0;
  if (c < 0x80) return 1;
  if (c >= 0xC2 && c <= 0xDF)
    len = 2;
  else if (c >= 0xE0 && c <= 0xEF)
    len = 3;
  else if (c >= 0xF0 && c <= 0xF4)
    len = 4;
  else
    return 0;
  if (static_cast<std::size_t>(end - p) < len) return 0;
  for (std::size_t k = 1; k < len; ++k)
    if ((p[k] & 0xC0) != 0x80) return 0;
  if (len == 3 && ((c == 0xE0 && p[1] < 0xA0) || (c == 0xED && p[1] >= 0xA0))) return 0;
  if (len == 4 && ((c == 0xF0 && p[1] < 0x90) || (c == 0xF4 && p[1] >= 0x90))) return 0;
  return len;
}
}  // namespace detail

}  // namespace kavro::json
