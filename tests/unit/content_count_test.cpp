/*
 * Checks that enabled items of a content lock are counted by kind or altogether, that a missing
 * lock counts as zero, and that an unreadable one gives an error instead of a number.
 */
#include "core/content_count.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.hpp"
#include "support/scratch_dir.hpp"

using namespace kavro;

namespace {

// A complete lock item in which only kind and enabled vary. The doubled braces are literal ones to
// fmt, and the bool prints as true or false, which is valid JSON.
std::string item(std::string_view kind, bool enabled) {
  return fmt::format(R"({{"provider":"local","kind":"{}","title":"T","version_name":"1","file_name":"f","sha1":"s",)"
                     R"("size":1,"enabled":{},"origin":"user","installed_at":0}})",
                     kind, enabled);
}

}  // namespace

TEST(CountEnabledContent, CountsEnabledItemsOfAKindOrOfAll) {
  struct Case {
    const char* name;
    std::string items;
    std::size_t mods;
    std::size_t all;
  };
  // Of the six items four are enabled: two mods, a resource pack and a modpack. That gives 2 for
  // "mod" and 4 without a kind.
  const Case cases[] = {
      {"mixed kinds",
       item("mod", true) + "," + item("mod", false) + "," + item("resourcepack", true) + "," + item("mod", true) +
           "," + item("shaderpack", false) + "," + item("modpack", true),
       2, 4},
      {"no items", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    test::write_file(content_lock_path(dir.path()), R"({"schema":1,"items":[)" + c.items + "]}");
    EXPECT_EQ(count_enabled_content(dir.path(), "mod"), c.mods);
    EXPECT_EQ(count_enabled_content(dir.path()), c.all);
  }
}

TEST(CountEnabledContent, AMissingLockIsNoneAndABrokenOneFails) {
  test::ScratchDir dir;
  EXPECT_EQ(count_enabled_content(dir.path(), "mod"), 0u);
  const struct {
    const char* text;
    ErrorKind kind;
  } broken[] = {{"{\"items\":[", ErrorKind::json}, {R"({"items":[{"kind":"mod","enabled":true}]})", ErrorKind::json}};
  // The first text ends too early; the second is well-formed JSON but lacks required fields, and
  // both must give the same kind of error.
  for (const auto& b : broken) {
    test::write_file(content_lock_path(dir.path()), b.text);
    const auto count = count_enabled_content(dir.path(), "mod");
    ASSERT_FALSE(count) << b.text;
    EXPECT_EQ(count.error().kind, b.kind) << b.text;
  }
  std::filesystem::remove(content_lock_path(dir.path()));
  // A folder in the lock's place exists but cannot be read as a file, so it must be an io error
  // and not count as a missing lock.
  std::filesystem::create_directory(content_lock_path(dir.path()));
  EXPECT_EQ(count_enabled_content(dir.path()).error().kind, ErrorKind::io);
}
