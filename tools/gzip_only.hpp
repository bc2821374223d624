// cpp-httplib compresses every compressible answer with brotli at its slowest setting whenever the client accepts
// brotli: about a second for the 325 kB version manifest, on every request. The tools' servers (the fakes, the
// driver's page server) drop brotli from what a request accepts, so answers go out gzip-compressed instead.
#pragma once

#include <httplib.h>

#include <string>
#include <string_view>

namespace kavro::tools {

// The Accept-Encoding value without its "br" entries (any case, with or without parameters).
inline std::string without_brotli(std::string_view accepted) {
  std::string kept;
  while (!accepted.empty()) {
    const auto comma = accepted.find(',');
    std::string_view entry = accepted.substr(0, comma);
    accepted.remove_prefix(comma == std::string_view::npos ? accepted.size() : comma + 1);
    while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
    while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
    std::string_view name = entry.substr(0, entry.find(';'));
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    const bool brotli = name.size() == 2 && (name[0] == 'b' || name[0] == 'B') && (name[1] == 'r' || name[1] == 'R');
    if (entry.empty() || brotli) continue;
    if (!kept.empty()) kept += ", ";
    kept += entry;
  }
  return kept;
}

// For a pre-routing handler: the server owns the request and compresses only after the handlers ran.
inline void accept_no_brotli(const httplib::Request& request) {
  auto& headers = const_cast<httplib::Request&>(request).headers;
  const auto [first, last] = headers.equal_range("Accept-Encoding");
  for (auto it = first; it != last; ++it) it->second = without_brotli(it->second);
}

}  // namespace kavro::tools
