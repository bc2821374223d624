#include "core/content_count.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "core/paths.hpp"
#include "support/scratch_dir.hpp"

using namespace kavro;

TEST(CountEnabledContent, CountsEnabledItemsOfAKindOrOfAll) {
  struct Case {
    const char* name;
    std::string lock;
    std::size_t mods;
    std::size_t all;
  };
  const Case cases[] = {
      {"mixed kinds",
       R"({"items":[{"kind":"mod","enabled":true},{"kind":"mod","enabled":false},)"
       R"({"kind":"resourcepack","enabled":true},{"kind":"mod","enabled":true,"extra":1},{"kind":"shaderpack"}]})",
       2, 3},
      {"odd shapes are passed over",
       R"({"items":[1,{"kind":"mod","enabled":"yes"},{"enabled":true},{"kind":["mod"],"enabled":true}]})", 0, 2},
      {"no items", R"({"version":1})", 0, 0},
      {"not an object", "[]", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    test::ScratchDir dir;
    test::write_file(content_lock_path(dir.path()), c.lock);
    EXPECT_EQ(count_enabled_content(dir.path(), "mod"), c.mods);
    EXPECT_EQ(count_enabled_content(dir.path()), c.all);
  }
}

TEST(CountEnabledContent, AMissingLockIsNoneAndABrokenOneFails) {
  test::ScratchDir dir;
  EXPECT_EQ(count_enabled_content(dir.path(), "mod"), 0u);
  test::write_file(content_lock_path(dir.path()), "{\"items\":[");
  const auto broken = count_enabled_content(dir.path(), "mod");
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::json);
  std::filesystem::remove(content_lock_path(dir.path()));
  std::filesystem::create_directory(content_lock_path(dir.path()));
  EXPECT_EQ(count_enabled_content(dir.path()).error().kind, ErrorKind::io);
}
