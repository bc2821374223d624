/*
 * Computes SHA-1, SHA-256 and SHA-512 digests through OpenSSL and checks files against expected
 * ones. Byte strings and files both go through a Hasher, which owns one OpenSSL context. A digest
 * that cannot be computed comes out as an empty string, while a file that cannot be opened or read
 * comes out as an error; verify_file_hash turns both into false. is_file_current runs its checks
 * from cheap to costly, so a file is read only when its type and size already fit.
 */
#include "core/base/hash.hpp"

#include <fcntl.h>
#include <openssl/evp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <memory>
#include <utility>

#include "core/base/fd.hpp"
#include "core/base/text.hpp"

namespace kavro {

namespace {

// Fetched once: an implicit fetch on every init costs more than hashing a small file.
const EVP_MD* message_digest(HashAlgo algo) {
  // Function-local statics are initialised once even when threads race here. They are shared by
  // every hasher and not freed. A fetch that gives null falls back to the built-in EVP_sha1()
  // family below.
  static const EVP_MD* const sha1 = EVP_MD_fetch(nullptr, "SHA1", nullptr);
  static const EVP_MD* const sha256 = EVP_MD_fetch(nullptr, "SHA256", nullptr);
  static const EVP_MD* const sha512 = EVP_MD_fetch(nullptr, "SHA512", nullptr);
  switch (algo) {
    case HashAlgo::sha1: return sha1 ? sha1 : EVP_sha1();
    case HashAlgo::sha256: return sha256 ? sha256 : EVP_sha256();
    case HashAlgo::sha512: return sha512 ? sha512 : EVP_sha512();
  }
  return EVP_sha1();
}

std::string to_hex(const unsigned char* bytes, std::size_t length) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out(length * 2, '\0');
  for (std::size_t i = 0; i < length; ++i) {
    // The high half of the byte comes first: 0xAF gives 'a' (10) and then 'f' (15).
    out[2 * i] = kDigits[bytes[i] >> 4];
    out[2 * i + 1] = kDigits[bytes[i] & 0x0F];
  }
  return out;
}

// Also the size used when the file's own size cannot be learned.
constexpr std::size_t kMaxReadBuffer = 1 << 20;

std::error_code last_error() { return std::error_code(errno, std::system_category()); }

}  // namespace

std::string_view hash_algo_word(HashAlgo algo) {
  switch (algo) {
    case HashAlgo::sha1: return "sha1";
    case HashAlgo::sha256: return "sha256";
    case HashAlgo::sha512: return "sha512";
  }
  return "sha1";
}

// Two hex digits for each digest byte: SHA-1 has 20 bytes, so 40.
std::size_t hash_hex_length(HashAlgo algo) {
  switch (algo) {
    case HashAlgo::sha1: return 40;
    case HashAlgo::sha256: return 64;
    case HashAlgo::sha512: return 128;
  }
  return 40;
}

Hasher::Hasher(HashAlgo algo) : algo_(algo), context_(EVP_MD_CTX_new()) {
  // A context that cannot be set up yields an empty digest, which never matches an expected one.
  if (context_ && EVP_DigestInit_ex(context_, message_digest(algo_), nullptr) != 1) {
    EVP_MD_CTX_free(context_);
    context_ = nullptr;
  }
}

Hasher::~Hasher() { EVP_MD_CTX_free(context_); }

// The source is left with a null context, so its destructor frees nothing, its update is ignored
// and its hex_final gives an empty string.
Hasher::Hasher(Hasher&& other) noexcept : algo_(other.algo_), context_(std::exchange(other.context_, nullptr)) {}

Hasher& Hasher::operator=(Hasher&& other) noexcept {
  // Without this check a self-move would free the context and then keep the dangling pointer.
  if (this != &other) {
    EVP_MD_CTX_free(context_);
    algo_ = other.algo_;
    context_ = std::exchange(other.context_, nullptr);
  }
  return *this;
}

void Hasher::update(std::string_view bytes) {
  if (context_ && !bytes.empty()) EVP_DigestUpdate(context_, bytes.data(), bytes.size());
}

std::string Hasher::hex_final() {
  if (!context_) return {};
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, digest, &length) != 1) length = 0;
  // A finalised context takes no more bytes until it is set up again, which is why algo_ is kept.
  EVP_DigestInit_ex(context_, message_digest(algo_), nullptr);
  return length == 0 ? std::string() : to_hex(digest, length);
}

std::string digest_hex(HashAlgo algo, std::string_view bytes) {
  Hasher hasher(algo);
  hasher.update(bytes);
  return hasher.hex_final();
}

std::string sha1_hex(std::string_view bytes) { return digest_hex(HashAlgo::sha1, bytes); }
std::string sha256_hex(std::string_view bytes) { return digest_hex(HashAlgo::sha256, bytes); }
std::string sha512_hex(std::string_view bytes) { return digest_hex(HashAlgo::sha512, bytes); }

bool digest_matches(std::string_view expected_hex, std::string_view found_hex) {
  return ascii_iequal(expected_hex, found_hex);
}

Result<std::string> file_digest(const std::filesystem::path& path, HashAlgo algo) {
  const UniqueFd file(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!file) return fail(CoreError::io(path, last_error()));
  const int fd = file.get();
  struct stat info {};
  // A known size gives size plus one, held between 4096 and 1 MiB: 100 bytes gives 4096, and
  // 10,000 gives 10,001. It is only a hint, since the loop reads until end of file even if the
  // file grows.
  std::size_t buffer_size = kMaxReadBuffer;
  // A small file gets a small buffer: verifying thousands of assets should not map 1 MiB each time.
  if (::fstat(fd, &info) == 0 && info.st_size >= 0)
    buffer_size = std::clamp<std::size_t>(static_cast<std::size_t>(info.st_size) + 1, 4096, kMaxReadBuffer);
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
  const auto buffer = std::make_unique_for_overwrite<char[]>(buffer_size);
  Hasher hasher(algo);
  for (;;) {
    const ssize_t got = ::read(fd, buffer.get(), buffer_size);
    if (got == 0) break;
    if (got < 0) {
      // A signal interrupted the read before it delivered any bytes, so nothing is lost by trying
      // again.
      if (errno == EINTR) continue;
      return fail(CoreError::io(path, last_error()));
    }
    hasher.update(std::string_view(buffer.get(), static_cast<std::size_t>(got)));
  }
  return hasher.hex_final();
}

Result<std::string> file_sha1(const std::filesystem::path& path) { return file_digest(path, HashAlgo::sha1); }

bool verify_file_hash(const ExpectedHash& expected, const std::filesystem::path& path) {
  const auto found = file_digest(path, expected.algo);
  // The empty check keeps a failed digest from matching an expected hex that is itself empty.
  return found && !found->empty() && digest_matches(expected.hex, *found);
}

bool is_file_current(const std::filesystem::path& path, std::optional<std::uint64_t> size,
                     const std::optional<ExpectedHash>& hash) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return false;
  // A folder (or device) where a file belongs is never the right file, whatever its listed size.
  if (!S_ISREG(info.st_mode)) return false;
  const auto length = static_cast<std::uint64_t>(info.st_size);
  if (size && length != *size) return false;
  // With no digest to compare, a matching size is enough, so an empty file listed with size 0 is
  // current. With neither given, an empty file is rejected.
  if (!hash) return size.has_value() || length > 0;
  return verify_file_hash(*hash, path);
}

}  // namespace kavro
