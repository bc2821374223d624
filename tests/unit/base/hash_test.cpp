#include "core/base/hash.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "support/scratch_dir.hpp"

using namespace kavro;
using kavro::test::ScratchDir;
using kavro::test::write_file;
namespace fs = std::filesystem;

namespace {

// 3 MiB and a bit: larger than the streaming buffer, so file digests cross read boundaries.
std::string big_content() {
  std::string out;
  for (int r = 0; r < 12289; ++r)
    for (int b = 0; b < 256; ++b) out.push_back(static_cast<char>(b));
  return out;
}
constexpr const char* kBigSha1 = "df25f2c65eb8a2d0c51feaa36aef162999fb453d";
constexpr const char* kBigSha256 = "679361bf172a2b2f3d48919ee7b2b6fea9cf6e351005736ac7274ac8fde4e0f2";
constexpr const char* kBigSha512 =
    "209fc3b32da010b622c14ec207193103f4f1a21566539254825d8d32829a1b8c22e44b9fec33cafc8767f0ca69d3d32d06459b93e9d788c3"
    "456ff9bdb96c66fc";

constexpr const char* kAbcSha256 = "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";

}  // namespace

TEST(Digest, KnownVectors) {
  const struct {
    HashAlgo algo;
    std::string input;
    std::string hex;
  } cases[] = {
      {HashAlgo::sha1, "", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {HashAlgo::sha1, "abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {HashAlgo::sha1, "The quick brown fox jumps over the lazy dog", "2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {HashAlgo::sha256, "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {HashAlgo::sha256, "abc", kAbcSha256},
      {HashAlgo::sha512, "abc",
       "ddaf35a193617abacc417349ae20413112e6fa4e89a97ea20a9eeee64b55d39a2192992a274fc1a836ba3c23a3feebbd454d4423643ce8"
       "0e2a9ac94fa54ca49f"},
      {HashAlgo::sha1, big_content(), kBigSha1},
      {HashAlgo::sha256, big_content(), kBigSha256},
      {HashAlgo::sha512, big_content(), kBigSha512},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(digest_hex(c.algo, c.input), c.hex) << hash_algo_word(c.algo) << " of " << c.input.size() << " bytes";
    EXPECT_EQ(c.hex.size(), hash_hex_length(c.algo));
  }
  EXPECT_EQ(sha1_hex("abc"), "a9993e364706816aba3e25717850c26c9cd0d89d");
  EXPECT_EQ(sha256_hex("abc"), kAbcSha256);
  EXPECT_EQ(sha512_hex("abc").substr(0, 8), "ddaf35a1");
}

TEST(Digest, HasherInPiecesMatchesOneShotAndStartsOverAfterFinal) {
  const std::string content = big_content();
  Hasher hasher(HashAlgo::sha1);
  std::size_t at = 0;
  for (std::size_t piece = 1; at < content.size(); piece = piece * 3 + 1) {
    const auto n = std::min(piece, content.size() - at);
    hasher.update(std::string_view(content).substr(at, n));
    at += n;
  }
  EXPECT_EQ(hasher.hex_final(), kBigSha1);
  hasher.update("abc");
  EXPECT_EQ(hasher.hex_final(), "a9993e364706816aba3e25717850c26c9cd0d89d");

  Hasher moved = std::move(hasher);
  moved.update("abc");
  EXPECT_EQ(moved.hex_final(), "a9993e364706816aba3e25717850c26c9cd0d89d");
}

TEST(Digest, MatchingIgnoresCaseButNotLength) {
  EXPECT_TRUE(digest_matches("A9993E364706816ABA3E25717850C26C9CD0D89D", "a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_FALSE(digest_matches("a9993e364706816aba3e25717850c26c9cd0d89d0", "a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_FALSE(digest_matches("", "a9993e364706816aba3e25717850c26c9cd0d89d"));
  EXPECT_FALSE(digest_matches("a9993e364706816aba3e25717850c26c9cd0d89e", "a9993e364706816aba3e25717850c26c9cd0d89d"));
}

TEST(FileDigest, StreamsLargeFilesAndNamesMissingPath) {
  ScratchDir dir;
  write_file(dir / "big.bin", big_content());
  EXPECT_EQ(file_sha1(dir / "big.bin").value(), kBigSha1);
  EXPECT_EQ(file_digest(dir / "big.bin", HashAlgo::sha512).value(), kBigSha512);
  write_file(dir / "empty", "");
  EXPECT_EQ(file_sha1(dir / "empty").value(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");

  const auto missing = file_sha1(dir / "nope.jar");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  EXPECT_EQ(missing.error().path(), (dir / "nope.jar").string());
  EXPECT_FALSE(file_sha1(dir.path()));  // a folder opens but cannot be read
}

TEST(VerifyFileHash, Cases) {
  ScratchDir dir;
  write_file(dir / "abc.txt", "abc");
  std::string upper = kAbcSha256;
  for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  const struct {
    const char* name;
    ExpectedHash expected;
    fs::path path;
    bool result;
  } cases[] = {
      {"capital letters", {HashAlgo::sha256, upper}, dir / "abc.txt", true},
      {"missing file", {HashAlgo::sha256, kAbcSha256}, dir / "missing.txt", false},
      {"one character too many", {HashAlgo::sha256, std::string(kAbcSha256) + "0"}, dir / "abc.txt", false},
      {"digest of another algorithm", {HashAlgo::sha1, kAbcSha256}, dir / "abc.txt", false},
      {"folder", {HashAlgo::sha1, "da39a3ee5e6b4b0d3255bfef95601890afd80709"}, dir.path(), false},
      {"sha1", {HashAlgo::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"}, dir / "abc.txt", true},
  };
  for (const auto& c : cases) EXPECT_EQ(verify_file_hash(c.expected, c.path), c.result) << c.name;
}

TEST(IsFileCurrent, PresenceRule) {
  ScratchDir dir;
  write_file(dir / "empty", "");
  write_file(dir / "one", "x");
  write_file(dir / "abc", "abc");
  fs::create_symlink(dir / "abc", dir / "link-to-abc");
  struct stat folder_info {};
  ASSERT_EQ(::stat(dir.path().c_str(), &folder_info), 0);
  const auto folder_size = static_cast<std::uint64_t>(folder_info.st_size);
  const ExpectedHash abc_sha1{HashAlgo::sha1, "a9993e364706816aba3e25717850c26c9cd0d89d"};
  const ExpectedHash wrong_sha1{HashAlgo::sha1, "0000000000000000000000000000000000000000"};
  const struct {
    const char* name;
    fs::path path;
    std::optional<std::uint64_t> size;
    std::optional<ExpectedHash> hash;
    bool result;
  } cases[] = {
      {"missing", dir / "missing", std::nullopt, std::nullopt, false},
      {"empty, nothing expected", dir / "empty", std::nullopt, std::nullopt, false},
      {"one byte, nothing expected", dir / "one", std::nullopt, std::nullopt, true},
      {"empty, size 0", dir / "empty", 0, std::nullopt, true},
      {"size differs", dir / "abc", 4, std::nullopt, false},
      {"size differs, digest right", dir / "abc", 2, abc_sha1, false},
      {"size and digest right", dir / "abc", 3, abc_sha1, true},
      {"digest right, no size", dir / "abc", std::nullopt, abc_sha1, true},
      {"digest wrong", dir / "abc", 3, wrong_sha1, false},
      {"link to the right file", dir / "link-to-abc", 3, abc_sha1, true},
      {"folder, nothing expected", dir.path(), std::nullopt, std::nullopt, false},
      {"folder, its own listed size", dir.path(), folder_size, std::nullopt, false},
  };
  for (const auto& c : cases) EXPECT_EQ(is_file_current(c.path, c.size, c.hash), c.result) << c.name;
}
