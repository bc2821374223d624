// Digests of bytes and files, and the checks that decide whether a file on disk is the right one.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

struct evp_md_ctx_st;

namespace kavro {

enum class HashAlgo { sha1, sha256, sha512 };

// The digest a file must have; hex in either letter case.
struct ExpectedHash {
  HashAlgo algo = HashAlgo::sha1;
  std::string hex;
  bool operator==(const ExpectedHash&) const = default;
};

// "sha1", "sha256", "sha512".
std::string_view hash_algo_word(HashAlgo algo);
// Length of the digest's hexadecimal text: 40, 64 or 128.
std::size_t hash_hex_length(HashAlgo algo);

// Lowercase hexadecimal digests of a byte sequence.
std::string sha1_hex(std::string_view bytes);
std::string sha256_hex(std::string_view bytes);
std::string sha512_hex(std::string_view bytes);
std::string digest_hex(HashAlgo algo, std::string_view bytes);

// Same length and equal with ASCII letter case ignored.
bool digest_matches(std::string_view expected_hex, std::string_view found_hex);

// Incremental digest, for bytes that arrive in pieces (downloads). Move-only.
class Hasher {
 public:
  explicit Hasher(HashAlgo algo);
  ~Hasher();
  Hasher(Hasher&& other) noexcept;
  Hasher& operator=(Hasher&& other) noexcept;
  Hasher(const Hasher&) = delete;
  Hasher& operator=(const Hasher&) = delete;

  HashAlgo algo() const { return algo_; }
  void update(std::string_view bytes);
  // The lowercase hexadecimal digest of everything given so far; ends the hasher
  // (a further update or hex_final starts over from no bytes).
  std::string hex_final();

 private:
  HashAlgo algo_;
  evp_md_ctx_st* context_ = nullptr;
};

// Streams the file through the digest with bounded memory. Errors are of kind io with the path.
Result<std::string> file_digest(const std::filesystem::path& path, HashAlgo algo);
Result<std::string> file_sha1(const std::filesystem::path& path);

// True when the file can be read and its digest by expected.algo matches expected.hex.
bool verify_file_hash(const ExpectedHash& expected, const std::filesystem::path& path);

// The presence rule: the path is a regular file (after links), of the expected size when one is
// given, and with the expected digest when one is given; with neither, a non-empty file is current.
bool is_file_current(const std::filesystem::path& path, std::optional<std::uint64_t> size,
                     const std::optional<ExpectedHash>& hash);

}  // namespace kavro
