/*
 * Checks bytes for valid UTF-8 and lays out doubles as text. The check walks from one sequence to
 * the next by the length that detail::utf8_length reports. The number side takes the shortest
 * scientific digits from std::to_chars and places the decimal point itself.
 */
#include "core/json/text.hpp"

#include <charconv>
#include <cmath>

namespace kavro::json {

bool valid_utf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    const std::size_t len = detail::utf8_length(p, end);
    if (len == 0) return false;
    p += len;
  }
  return true;
}

void append_double(std::string& out, double value) {
  if (std::isnan(value)) {
    out += "NaN";
    return;
  }
  if (std::isinf(value)) {
    out += value < 0 ? "-inf" : "inf";
    return;
  }
  if (value == 0) {
    out += std::signbit(value) ? "-0.0" : "0.0";
    return;
  }
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, value, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<std::size_t>(res.ptr - buf));
  bool negative = false;
  if (sci.front() == '-') {
    negative = true;
    sci.remove_prefix(1);
  }
  const std::size_t e_pos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, e_pos))
    if (c != '.') digits += c;
  int exponent = 0;
  // std::from_chars accepts a minus sign but no plus, so a '+' is stepped over first.
  std::from_chars(sci.data() + e_pos + 1 + (sci[e_pos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exponent);
  const int length = static_cast<int>(digits.size());
  // The value is digits times 10^k, and kk is the place of the decimal point counted from the
  // first digit. For 12.5 the digits are 125, the exponent 1, k -1 and kk 2; 1500 has digits 15, k
  // 2 and kk 4, giving 1500.0.
  const int k = exponent - (length - 1);
  const int kk = length + k;  // 10^(kk-1) <= v < 10^kk
  if (negative) out += '-';
  if (0 <= k && kk <= 16) {
    out += digits;
    out.append(static_cast<std::size_t>(k), '0');
    out += ".0";
  } else if (0 < kk && kk <= 16) {
    out.append(digits, 0, static_cast<std::size_t>(kk));
    out += '.';
    out.append(digits, static_cast<std::size_t>(kk));
  } else if (-5 < kk && kk <= 0) {
    out += "0.";
    out.append(static_cast<std::size_t>(-kk), '0');
    out += digits;
  } else if (length == 1) {
    out += digits;
    out += 'e';
    out += std::to_string(kk - 1);
  } else {
    out += digits[0];
    out += '.';
    out.append(digits, 1);
    out += 'e';
    out += std::to_string(kk - 1);
  }
}

}  // namespace kavro::json
