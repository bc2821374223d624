// Managed runtimes without a network: the major version of a runtime name, the marker text, and the links of a
// runtime manifest, which must never lead out of the runtime folder.
#include "core/game/java_runtime.hpp"

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

TEST(JavaRuntime, TheMajorVersionIsTheNumberTheNameStartsWith) {
  // Reading stops at the first character that is not a digit, after an optional "+": "8u202" gives
  // 8. Without a leading number the result is 0, and so it is for 4294967296, one more than 32
  // bits hold, which must not wrap or be clamped.
  const struct {
    const char* name;
    std::uint32_t major;
  } cases[] = {{"17.0.8", 17},
               {"16.0.1+9", 16},
               {"21", 21},
               {"16.0.1.9.1", 16},
               {"8u202", 8},
               {"8u51-cacert462b08", 8},
               {"+17.0", 17},
               {"", 0},
               {"u8", 0},
               {".17", 0},
               {"4294967295.1", 4294967295u},
               {"4294967296.1", 0}};
  for (const auto& c : cases) EXPECT_EQ(runtime_major(c.name), c.major) << c.name;
}

TEST(JavaRuntime, TheMarkerHoldsComponentMajorAndVersionInThatOrder) {
  // The text is compared byte for byte: two spaces of indent, the major version as a bare number,
  // and no newline at the end.
  EXPECT_EQ(runtime_marker_text("jre-legacy", 8, "8u202"),
            "{\n  \"component\": \"jre-legacy\",\n  \"major\": 8,\n  \"version\": \"8u202\"\n}");
}

TEST(JavaRuntime, OnlyLinksThatStayInTheFolderAreTaken) {
  test::ScratchDir scratch;
  // Never created on disk, so the entries are judged by their path texts alone.
  const fs::path folder = scratch / "runtime";
  auto manifest = json::parse(R"({"files": {
    "bin/ControlPanel": {"type": "link", "target": "jcontrol"},
    "lib/amd64/server/libjsig.so": {"type": "link", "target": "../libjsig.so"},
    "man/ja": {"type": "link", "target": "ja_JP.UTF-8"},
    "lib/up": {"type": "link", "target": "../../outside"},
    "lib/absolute": {"type": "link", "target": "/etc/passwd"},
    "../escape": {"type": "link", "target": "x"},
    "lib/empty": {"type": "link", "target": ""},
    "lib/number": {"type": "link", "target": 5},
    "bin/java": {"type": "file"},
    "lib": {"type": "directory"}
  }})");
  ASSERT_TRUE(manifest);
  std::vector<std::string> skipped;
  // A target counts from the folder of its link: "../libjsig.so" in lib/amd64/server stays inside,
  // while "../../outside" in lib ends up one level above the runtime folder. Absolute, empty and
  // non-text targets are skipped, as is a link whose own path leaves the folder. Files and
  // directories appear in neither list.
  const auto links = runtime_link_entries(*manifest, folder, skipped);
  EXPECT_EQ(links, (std::vector<RuntimeLink>{{folder / "bin/ControlPanel", "jcontrol"},
                                             {folder / "lib/amd64/server/libjsig.so", "../libjsig.so"},
                                             {folder / "man/ja", "ja_JP.UTF-8"}}));
  // Sorted so that the check does not depend on the order in which entries were skipped.
  std::sort(skipped.begin(), skipped.end());
  EXPECT_EQ(skipped, (std::vector<std::string>{"../escape", "lib/absolute", "lib/empty", "lib/number", "lib/up"}));
}

TEST(JavaRuntime, LinksAreMadeOrRepointedAndFilesInTheirPlaceAreLeftAlone) {
  test::ScratchDir scratch;
  const fs::path folder = scratch / "runtime";
  test::write_file(folder / "lib" / "libjsig.so", "so");
  test::write_file(folder / "bin" / "keep", "a file");
  fs::create_directories(folder / "lib" / "amd64" / "server");
  // A link that exists already but points elsewhere; it has to be repointed, not kept.
  fs::create_symlink("old-target", folder / "lib" / "amd64" / "server" / "libjsig.so");

  auto removed = make_runtime_links({{folder / "lib/amd64/server/libjsig.so", "../../libjsig.so"},
                                     {folder / "bin/ControlPanel", "jcontrol"},
                                     {folder / "bin/keep", "elsewhere"}},
                                    folder);
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_TRUE(removed->empty());
  EXPECT_EQ(fs::read_symlink(folder / "lib/amd64/server/libjsig.so"), "../../libjsig.so");
  // Reading through the link shows that the new target resolves: two levels up from
  // lib/amd64/server is lib, where libjsig.so lies.
  EXPECT_EQ(test::read_file(folder / "lib/amd64/server/libjsig.so"), "so");
  // No file named jcontrol exists here, so a link whose target is missing is still made and is not
  // reported as removed.
  EXPECT_EQ(fs::read_symlink(folder / "bin/ControlPanel"), "jcontrol");
  EXPECT_EQ(test::read_file(folder / "bin" / "keep"), "a file");

  // Made again: nothing changes.
  removed = make_runtime_links({{folder / "bin/ControlPanel", "jcontrol"}}, folder);
  ASSERT_TRUE(removed);
  EXPECT_TRUE(removed->empty());
}

TEST(JavaRuntime, ALinkThatLeadsOutThroughAnotherLinkIsRemoved) {
  test::ScratchDir scratch;
  const fs::path folder = scratch / "runtime";
  // The target has to exist outside the folder, so that "peek" would really lead to it.
  test::write_file(scratch / "outside", "secret");
  fs::create_directories(folder);
  // Each looks harmless alone ("here/../outside" reads as "outside" in the folder), but "here" is the folder
  // itself, so "here/.." is its parent.
  auto manifest = json::parse(R"({"files": {
    "here": {"type": "link", "target": "."},
    "peek": {"type": "link", "target": "here/../outside"}
  }})");
  ASSERT_TRUE(manifest);
  std::vector<std::string> skipped;
  const auto links = runtime_link_entries(*manifest, folder, skipped);
  // Both links pass the check of the path texts; only once they exist on disk can it be seen where
  // "peek" leads, so make_runtime_links has to check again.
  ASSERT_EQ(links.size(), 2u);
  auto removed = make_runtime_links(links, folder);
  ASSERT_TRUE(removed) << removed.error().display();
  EXPECT_EQ(*removed, std::vector<fs::path>{folder / "peek"});
  // Looks at the link itself without following it, so a leftover link would be noticed even if its
  // target were missing.
  EXPECT_FALSE(fs::exists(fs::symlink_status(folder / "peek")));
  // "here" resolves to the runtime folder itself, which still counts as inside.
  EXPECT_TRUE(fs::is_symlink(folder / "here"));
}

}  // namespace
}  // namespace kavro
