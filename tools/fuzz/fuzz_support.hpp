// Shared by the coverage-guided fuzz targets: a broken invariant stops the run with a message, and a stored zip
// built in memory carries a fuzzed file to readers that take whole archives.
#pragma once

#include <zlib.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzz {

inline void check(bool ok, const char* what) {
  if (ok) return;
  std::fprintf(stderr, "broken invariant: %s\n", what);
  std::abort();
}

inline void put16(std::string& out, std::uint32_t v) {
  out += static_cast<char>(v & 0xFF);
  out += static_cast<char>((v >> 8) & 0xFF);
}
inline void put32(std::string& out, std::uint32_t v) {
  put16(out, v & 0xFFFF);
  put16(out, v >> 16);
}

// A zip of one stored (uncompressed) entry: the fuzzer's bytes reach the reader unchanged, whatever they are.
inline std::string stored_zip(std::string_view name, std::string_view bytes) {
  const auto crc = static_cast<std::uint32_t>(
      ::crc32(0, reinterpret_cast<const Bytef*>(bytes.data()), static_cast<uInt>(bytes.size())));
  const auto size = static_cast<std::uint32_t>(bytes.size());
  std::string zip;
  put32(zip, 0x04034b50);
  for (std::uint32_t v : {20u, 0u, 0u, 0u, 0x21u}) put16(zip, v);
  put32(zip, crc);
  put32(zip, size);
  put32(zip, size);
  put16(zip, static_cast<std::uint32_t>(name.size()));
  put16(zip, 0);
  zip += name;
  zip += bytes;
  const auto directory = static_cast<std::uint32_t>(zip.size());
  put32(zip, 0x02014b50);
  for (std::uint32_t v : {20u, 20u, 0u, 0u, 0u, 0x21u}) put16(zip, v);
  put32(zip, crc);
  put32(zip, size);
  put32(zip, size);
  put16(zip, static_cast<std::uint32_t>(name.size()));
  for (std::uint32_t v : {0u, 0u, 0u, 0u}) put16(zip, v);
  put32(zip, 0);
  put32(zip, 0);
  zip += name;
  const auto directory_size = static_cast<std::uint32_t>(zip.size()) - directory;
  put32(zip, 0x06054b50);
  for (std::uint32_t v : {0u, 0u, 1u, 1u}) put16(zip, v);
  put32(zip, directory_size);
  put32(zip, directory);
  put16(zip, 0);
  return zip;
}

}  // namespace fuzz
