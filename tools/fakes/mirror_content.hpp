// The bytes of the fake file mirror: deterministic content of any size under
// "/mirror/<seed>/<size>/<name>", so tests and benchmarks can name thousands of files (and compute
// their digests) without storing any. Header-only: the fake server, tests and benchmarks share it.
#pragma once

#include <algorithm>
#include <bit>
#include <cstdint>
#include <cstring>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>

#include "core/base/hash.hpp"

namespace kavro::fakes {

inline std::uint64_t mix64(std::uint64_t z) {
  z += 0x9E3779B97F4A7C15ull;
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// The content key of a file: its seed text and its size (files of one seed but another size differ).
inline std::uint64_t mirror_key(std::string_view seed, std::uint64_t size) {
  std::uint64_t hash = 0xCBF29CE484222325ull;  // FNV-1a
  for (unsigned char c : seed) hash = (hash ^ c) * 0x100000001B3ull;
  return mix64(hash ^ mix64(size));
}

inline void store_word(char* out, std::uint64_t word, std::size_t skip, std::size_t take) {
  unsigned char bytes[8];
  for (int b = 0; b < 8; ++b) bytes[b] = static_cast<unsigned char>(word >> (8 * b));
  std::memcpy(out, bytes + skip, take);
}

// Bytes [offset, offset + length) of the file with this key: word i is mix64(key + i), little-endian.
inline void mirror_fill(std::uint64_t key, std::uint64_t offset, char* out, std::size_t length) {
  std::uint64_t index = offset / 8;
  const std::size_t skip = static_cast<std::size_t>(offset % 8);
  if (skip != 0 && length > 0) {
    const std::size_t take = std::min<std::size_t>(8 - skip, length);
    store_word(out, mix64(key + index++), skip, take);
    out += take;
    length -= take;
  }
  for (; length >= 8; out += 8, length -= 8) {
    const std::uint64_t word = mix64(key + index++);
    if constexpr (std::endian::native == std::endian::little)
      std::memcpy(out, &word, 8);
    else
      store_word(out, word, 0, 8);
  }
  if (length > 0) store_word(out, mix64(key + index), 0, length);
}

inline std::string mirror_bytes(std::string_view seed, std::uint64_t size) {
  std::string bytes(size, '\0');
  mirror_fill(mirror_key(seed, size), 0, bytes.data(), bytes.size());
  return bytes;
}

// Digests of a mirror file, one per algorithm, from one pass over its bytes (computed locally, no download).
inline std::vector<std::string> mirror_digests(std::string_view seed, std::uint64_t size,
                                               std::initializer_list<HashAlgo> algos) {
  const std::uint64_t key = mirror_key(seed, size);
  std::vector<Hasher> hashers;
  for (HashAlgo algo : algos) hashers.emplace_back(algo);
  std::string buffer(std::min<std::uint64_t>(size, 256 * 1024), '\0');
  for (std::uint64_t offset = 0; offset < size;) {
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(buffer.size(), size - offset));
    mirror_fill(key, offset, buffer.data(), take);
    for (Hasher& hasher : hashers) hasher.update(std::string_view(buffer.data(), take));
    offset += take;
  }
  std::vector<std::string> out;
  for (Hasher& hasher : hashers) out.push_back(hasher.hex_final());
  return out;
}

inline std::string mirror_digest(std::string_view seed, std::uint64_t size, HashAlgo algo = HashAlgo::sha1) {
  return mirror_digests(seed, size, {algo}).front();
}

// The path of a mirror file on the fake server (seed and name must be plain tokens: no "/").
inline std::string mirror_path(std::string_view seed, std::uint64_t size, std::string_view name) {
  return fmt::format("/mirror/{}/{}/{}", seed, size, name);
}

}  // namespace kavro::fakes
