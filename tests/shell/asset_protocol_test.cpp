/*
 * Checks which paths open_asset serves, which it refuses and with what kind of error, using real
 * files, links and a pipe. The fixture builds a scratch tree before each of its tests, with one
 * allowed folder, instances, and valid images outside it, so those images can only be refused for
 * where they are. Paths are percent-encoded by encode before they are opened, the form open_asset
 * takes. Two further tests cover image sniffing and percent decoding with no files at all.
 */
#include "launcher/src/shell/asset_protocol.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <vector>

#include "support/scratch_dir.hpp"

namespace kavro::shell {
namespace {

namespace fs = std::filesystem;

// Enough for the sniffer but not a decodable picture: the eight-byte PNG signature and 32 filler
// bytes, 40 in all.
const std::string kPng = std::string("\x89PNG\r\n\x1a\n", 8) + std::string(32, 'p');

// Percent-encodes every byte outside the unreserved set, "/" kept: the page's encoding of a path.
std::string encode(std::string_view path) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // Unsigned, since isalnum needs a non-negative value and c >> 4 must index kHex: the byte 0xC3
  // gives 12 and 3, so %C3.
  for (unsigned char c : path) {
    if (std::isalnum(c) || c == '/' || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

class AssetProtocol : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(instances / "alpha" / "icon.png", kPng);
    test::write_file(instances / "alpha beta" / "minecraft" / "screenshots" / "2024-01-01 über.png", kPng);
    test::write_file(instances / "alpha" / "notes.txt", "plain text");
    test::write_file(scratch / "outside" / "secret.png", kPng);
    // Its path begins with the text of the allowed folder's path, so a plain string prefix test
    // would let it in.
    test::write_file(scratch / "instances-evil" / "x.png", kPng);
    fs::create_symlink(scratch / "outside" / "secret.png", instances / "alpha" / "escape.png");
    fs::create_symlink(scratch / "outside", instances / "alpha" / "escape-dir");
    fs::create_symlink(instances / "alpha" / "icon.png", instances / "alpha" / "inner-link.png");
    // Opening a pipe for reading normally blocks until a writer comes, so code that opened it that
    // way would hang the test.
    ASSERT_EQ(::mkfifo((instances / "alpha" / "pipe.png").c_str(), 0600), 0);
    folders = {instances};
  }

  Result<AssetFile> open(const fs::path& path) { return open_asset(encode(path.string()), folders); }

  // Declared before instances, whose initializer uses it; members are initialized in declaration
  // order.
  test::ScratchDir scratch;
  fs::path instances = scratch / "instances";
  std::vector<fs::path> folders;
};

TEST_F(AssetProtocol, ServesImagesAtAnyDepthInside) {
  auto icon = open(instances / "alpha" / "icon.png");
  ASSERT_TRUE(icon) << icon.error().display();
  EXPECT_EQ(icon->content_type, "image/png");
  EXPECT_EQ(icon->size, kPng.size());
  EXPECT_GE(icon->fd.get(), 0);
  EXPECT_TRUE(open(instances / "alpha beta" / "minecraft" / "screenshots" / "2024-01-01 über.png"));
  // A link that stays inside is judged by its target, which is inside.
  EXPECT_TRUE(open(instances / "alpha" / "inner-link.png"));
}

TEST_F(AssetProtocol, RefusesEverythingElse) {
  // Both spellings lead to the existing outside/secret.png. encode leaves dots alone, so the
  // second path has its %2e written by hand.
  const std::string dot_dot = encode(instances.string()) + "/alpha/../../outside/secret.png";
  const std::string encoded_dot_dot = encode(instances.string()) + "/%2e%2e/outside/secret.png";
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"outside the folder", encode((scratch / "outside" / "secret.png").string())},
      {"a sibling whose name starts alike", encode((scratch / "instances-evil" / "x.png").string())},
      {"..", dot_dot},
      {"encoded ..", encoded_dot_dot},
      {"a symbolic link out", encode((instances / "alpha" / "escape.png").string())},
      {"through a linked folder", encode((instances / "alpha" / "escape-dir" / "secret.png").string())},
      {"not an image", encode((instances / "alpha" / "notes.txt").string())},
      {"a folder", encode((instances / "alpha").string())},
      {"the folder itself", encode(instances.string())},
      {"a pipe (never blocks)", encode((instances / "alpha" / "pipe.png").string())},
      {"relative", "alpha/icon.png"},
      {"broken escape", encode((instances / "alpha").string()) + "/icon%2.png"},
      {"encoded NUL", encode((instances / "alpha" / "icon.png").string()) + "%00.png"},
      {"empty", ""},
  };
  for (const auto& [what, path] : cases) {
    const auto result = open_asset(path, folders);
    EXPECT_FALSE(result) << what;
    if (!result) {
      // A refusal has to be invalid; io is what a path inside the folder gives when it names no
      // file.
      EXPECT_EQ(result.error().kind, ErrorKind::invalid) << what;
    }
  }
}

TEST_F(AssetProtocol, MissingFileIsAnIoError) {
  const auto result = open(instances / "alpha" / "missing.png");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
}

TEST_F(AssetProtocol, EmptyScopeReadsNothing) {
  folders.clear();
  EXPECT_FALSE(open(instances / "alpha" / "icon.png"));
}

TEST_F(AssetProtocol, ScopeFollowsTheAllowedFolders) {
  // A new scope starts empty. Allowing outside reverses the fixture's setup: its image opens and
  // the one in instances doesn't.
  AssetScope scope;
  EXPECT_TRUE(scope.folders().empty());
  scope.allow_folder(scratch / "outside");
  EXPECT_TRUE(open_asset(encode((scratch / "outside" / "secret.png").string()), scope.folders()));
  EXPECT_FALSE(open_asset(encode((instances / "alpha" / "icon.png").string()), scope.folders()));
}

TEST(AssetSniffing, ImageTypesByTheirFirstBytes) {
  EXPECT_EQ(sniff_image_type(kPng), "image/png");
  EXPECT_EQ(sniff_image_type("\xff\xd8\xff\xe0rest"), "image/jpeg");
  EXPECT_EQ(sniff_image_type("GIF89a..."), "image/gif");
  // The length is explicit because of the NUL bytes: taken as a plain literal, this sample would
  // end after 5 bytes. RIFF is a shared container, so the name at byte 8 decides: WEBP is an
  // image, WAVE in the next sample is not.
  EXPECT_EQ(sniff_image_type(std::string_view("RIFF\x10\0\0\0WEBPVP8 ", 16)), "image/webp");
  EXPECT_EQ(sniff_image_type(std::string_view("RIFF\x10\0\0\0WAVEfmt ", 16)), "");
  EXPECT_EQ(sniff_image_type(std::string_view("\0\0\1\0\1\0", 6)), "image/x-icon");
  EXPECT_EQ(sniff_image_type("<svg xmlns="), "");
  EXPECT_EQ(sniff_image_type("<html>"), "");
  EXPECT_EQ(sniff_image_type(""), "");
}

TEST(AssetDecoding, PercentEscapes) {
  EXPECT_EQ(percent_decode("/a%20b/%C3%BC.png"), "/a b/ü.png");
  EXPECT_EQ(percent_decode("/plain"), "/plain");
  EXPECT_FALSE(percent_decode("/a%2"));
  EXPECT_FALSE(percent_decode("/a%"));
  EXPECT_FALSE(percent_decode("/a%zz"));
  EXPECT_FALSE(percent_decode("/a%00b"));
}

}  // namespace
}  // namespace kavro::shell
