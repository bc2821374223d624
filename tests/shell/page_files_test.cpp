/*
 * Compares the page files built into the program with the build directory: bytes, content types,
 * script digests and lookup by path. build_output gives the expected files from disk, while the
 * tests get the embedded side by listing embedded_page_files and fetching through find_page_file.
 * The counts, 12 files and two scripts, are fixed here, so a page build with more or fewer files
 * needs these tests changed too.
 */
#include "launcher/src/shell/page_files.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <vector>

#include "core/base/hash.hpp"
#include "core/base/sanitize.hpp"
#include "support/scratch_dir.hpp"

namespace kavro::shell {
namespace {

namespace fs = std::filesystem;

// The page build the table was made from: path ("/index.html", "/assets/…") to bytes.
std::map<std::string, std::string> build_output() {
  std::map<std::string, std::string> files;
  const fs::path dist = KAVRO_PAGE_DIST;
  // Keys get a leading slash and forward slashes, the form find_page_file takes.
  for (const auto& entry : fs::recursive_directory_iterator(dist))
    if (entry.is_regular_file())
      files["/" + fs::relative(entry.path(), dist).generic_string()] = test::read_file(entry.path());
  return files;
}

std::string hex_to_bytes(std::string_view hex) {
  std::string bytes;
  // Takes two digits at a time, so "0aff" gives the bytes 10 and 255; an odd last digit is
  // dropped.
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(std::stoi(std::string(hex.substr(i, 2)), nullptr, 16));
  return bytes;
}

TEST(ShellPageFiles, EveryFileEqualsTheBuildOutput) {
  const auto expected = build_output();
  ASSERT_EQ(expected.size(), 12u);
  // With equal counts, finding each built file in the table also shows that the table has no extra
  // one.
  ASSERT_EQ(embedded_page_files().size(), 12u);
  for (const auto& [path, bytes] : expected) {
    const PageFile* file = find_page_file(path);
    ASSERT_NE(file, nullptr) << path;
    EXPECT_EQ(file->bytes, bytes) << path;
    EXPECT_EQ(file->path, path);
  }
}

TEST(ShellPageFiles, ContentTypesFitTheFiles) {
  std::map<std::string, int> types;
  for (const auto& entry : embedded_page_files()) {
    const PageFile* file = find_page_file(entry.path);
    ASSERT_NE(file, nullptr);
    ++types[std::string(file->content_type)];
    const std::string_view path = file->path;
    if (path.ends_with(".js")) {
      EXPECT_EQ(file->content_type, "text/javascript");
    }
    if (path.ends_with(".html")) {
      EXPECT_EQ(file->content_type, "text/html");
    }
    if (path.ends_with(".css")) {
      EXPECT_EQ(file->content_type, "text/css");
    }
    if (path.ends_with(".png")) {
      EXPECT_EQ(file->content_type, "image/png");
    }
    if (path.ends_with(".woff2")) {
      EXPECT_EQ(file->content_type, "font/woff2");
    }
  }
  // The totals add up to 12, and a file of another type would add a key and fail the comparison.
  EXPECT_EQ(types,
            (std::map<std::string, int>{
                {"font/woff2", 7}, {"image/png", 1}, {"text/css", 1}, {"text/html", 1}, {"text/javascript", 2}}));
}

TEST(ShellPageFiles, ScriptHashesAreTheServedScriptsDigests) {
  const auto hashes = embedded_global_script_hashes();
  std::vector<const PageFile*> scripts;
  for (const auto& entry : embedded_page_files())
    if (entry.content_type == "text/javascript") scripts.push_back(find_page_file(entry.path));
  ASSERT_EQ(scripts.size(), 2u);
  ASSERT_EQ(hashes.size(), 2u);
  for (std::size_t i = 0; i < 2; ++i) {
    ASSERT_NE(scripts[i], nullptr);
    // 53 is two quotes, the 7 characters of sha256- and 44 of base64, which is what a 32-byte
    // digest takes.
    EXPECT_EQ(hashes[i].size(), 53u);
    // The base64 is of the raw digest, not of its hex text, and the hashes must come in the
    // table's script order.
    EXPECT_EQ(hashes[i], "'sha256-" + base64_encode(hex_to_bytes(sha256_hex(scripts[i]->bytes))) + "'");
  }
  // The document loads exactly one of them, the small entry, and the entry imports the other.
  const PageFile* document = find_page_file("/index.html");
  ASSERT_NE(document, nullptr);
  const auto loads = [&](const PageFile* script) {
    return document->bytes.find(std::string("src=\"") + std::string(script->path) + "\"") != std::string_view::npos;
  };
  ASSERT_NE(loads(scripts[0]), loads(scripts[1]));
  const PageFile* entry = loads(scripts[0]) ? scripts[0] : scripts[1];
  const PageFile* page = loads(scripts[0]) ? scripts[1] : scripts[0];
  EXPECT_LT(entry->bytes.size(), page->bytes.size() / 10);
  // The entry imports its sibling by bare file name, so only the part after the last slash is
  // taken.
  const std::string page_name(page->path.substr(page->path.rfind('/') + 1));
  EXPECT_NE(entry->bytes.find("import(`./" + page_name + "`)"), std::string_view::npos);
}

TEST(ShellPageFiles, LookupIsByExactPath) {
  // No default document, case folding, query stripping or resolving of "..": a near miss finds
  // nothing.
  for (const auto* path :
       {"", "/", "index.html", "/index.htm", "/INDEX.HTML", "/assets/", "/assets/../index.html", "/index.html?x=1"})
    EXPECT_EQ(find_page_file(path), nullptr) << path;
  // Lookups hand out the same decompressed bytes every time.
  EXPECT_EQ(find_page_file("/index.html"), find_page_file("/index.html"));
}

}  // namespace
}  // namespace kavro::shell
