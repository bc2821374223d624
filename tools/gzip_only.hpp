// cpp-httplib compresses every compressible answer with brotli at its slowest setting whenever the client accepts
// brotli: about a second for the 325 kB version manifest, on every request. The tools' servers (the fakes, the
// driver's page server) drop brotli from what a request accepts, so answers go out gzip-compressed instead.
// The fakes go one step further and compress the way a catalogue's front does: small answers go out as they are,
// so a benchmark of many small requests times the client, not the server's encoder.
#pragma once

#include <httplib.h>
#include <zlib.h>

#include <cstddef>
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

// Below this many bytes an answer goes out uncompressed: gzip's framing and the work on both ends outweigh the
// saving (fronts and proxies commonly leave answers under about a kilobyte alone).
inline constexpr std::size_t kSmallestCompressedAnswer = 1024;

// The server library decides on compression before any hook sees the answer, so the fakes take the decision
// over: `take_accepted_encoding` (pre-routing) removes the request's Accept-Encoding and says whether it offered
// gzip; `gzip_large_answer` (post-routing, before the answer is written) compresses an answer of a compressible
// type from kSmallestCompressedAnswer bytes up when the request offered gzip. Partial answers, answers streamed by
// a provider and answers already encoded are left as they are.
inline bool take_accepted_encoding(const httplib::Request& request) {
  auto& headers = const_cast<httplib::Request&>(request).headers;
  bool gzip = false;
  const auto [first, last] = headers.equal_range("Accept-Encoding");
  for (auto it = first; it != last; ++it) {
    std::string_view offered = it->second;
    while (!offered.empty()) {
      const auto comma = offered.find(',');
      std::string_view entry = offered.substr(0, comma);
      offered.remove_prefix(comma == std::string_view::npos ? offered.size() : comma + 1);
      while (!entry.empty() && (entry.front() == ' ' || entry.front() == '\t')) entry.remove_prefix(1);
      entry = entry.substr(0, entry.find(';'));
      while (!entry.empty() && (entry.back() == ' ' || entry.back() == '\t')) entry.remove_suffix(1);
      if (entry.size() == 4 && (entry[0] | 0x20) == 'g' && (entry[1] | 0x20) == 'z' && (entry[2] | 0x20) == 'i' &&
          (entry[3] | 0x20) == 'p')
        gzip = true;
    }
  }
  headers.erase("Accept-Encoding");
  return gzip;
}

inline bool compressible_type(std::string_view type) {
  type = type.substr(0, type.find(';'));
  return type.starts_with("text/") || type == "application/json" || type == "application/javascript" ||
         type == "application/xml" || type == "image/svg+xml";
}

inline void gzip_large_answer(bool accepts_gzip, httplib::Response& response) {
  // A partial answer (206) is a slice of the file's own bytes and stays so.
  if (!accepts_gzip || response.status == 206 || response.content_provider_ ||
      response.body.size() < kSmallestCompressedAnswer || response.has_header("Content-Encoding") ||
      !compressible_type(response.get_header_value("Content-Type")))
    return;
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK) return;
  std::string packed(deflateBound(&stream, static_cast<uLong>(response.body.size())), '\0');
  stream.next_in = reinterpret_cast<Bytef*>(response.body.data());
  stream.avail_in = static_cast<uInt>(response.body.size());
  stream.next_out = reinterpret_cast<Bytef*>(packed.data());
  stream.avail_out = static_cast<uInt>(packed.size());
  const bool done = deflate(&stream, Z_FINISH) == Z_STREAM_END;
  packed.resize(stream.total_out);
  deflateEnd(&stream);
  if (!done) return;
  response.body = std::move(packed);
  response.set_header("Content-Encoding", "gzip");
  response.headers.erase("Content-Length");
  response.set_header("Content-Length", std::to_string(response.body.size()));
  response.set_header("Vary", "Accept-Encoding");
}

}  // namespace kavro::tools
