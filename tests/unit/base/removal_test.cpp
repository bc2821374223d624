// Whole deletes: what is removed leaves its listed name at once, and what a kill leaves is finished at the next
// start, only where the name says the launcher was removing it.
#include "core/base/removal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

TEST(RemoveWhole, AFolderGoesWithItsFilesAndALinkInsideIsNotFollowed) {
  test::ScratchDir scratch;
  test::write_file(scratch / "far" / "keep.txt", "elsewhere");
  test::write_file(scratch / "list" / "alpha" / "a" / "b.txt", "b");
  fs::create_directory_symlink(scratch / "far", scratch / "list" / "alpha" / "linked");
  // A leftover of an earlier removal under the same hidden name does not stop this one.
  test::write_file(scratch / "list" / ".alpha.deleting" / "old.txt", "old");
  ASSERT_TRUE(remove_whole(scratch / "list" / "alpha"));
  EXPECT_TRUE(fs::is_empty(scratch / "list"));
  EXPECT_EQ(test::read_file(scratch / "far" / "keep.txt"), "elsewhere");
  EXPECT_TRUE(remove_whole(scratch / "list" / "missing")) << "nothing there removes nothing";
}

TEST(RemoveWhole, ANameTooLongForItsHiddenFormIsHiddenUnderARandomName) {
  test::ScratchDir scratch;
  const std::string name(250, 'x');
  test::write_file(scratch / name / "file.txt", "x");
  ASSERT_TRUE(remove_whole(scratch / name));
  EXPECT_TRUE(fs::is_empty(scratch.path()));
}

TEST(RemoveWhole, AFolderThatCannotBeRenamedStaysWhole) {
  test::ScratchDir scratch;
  test::write_file(scratch / "list" / "alpha" / "file.txt", "x");
  // The hidden name is taken by a file the removal can't clear: a folder it can't write into.
  test::write_file(scratch / "list" / ".alpha.deleting" / "sub" / "f", "y");
  fs::permissions(scratch / "list" / ".alpha.deleting" / "sub", fs::perms::owner_read | fs::perms::owner_exec);
  const auto removed = remove_whole(scratch / "list" / "alpha");
  std::error_code ignored;
  fs::permissions(scratch / "list" / ".alpha.deleting" / "sub", fs::perms::owner_all, ignored);
  if (removed) GTEST_SKIP() << "running with the right to remove anything";
  EXPECT_EQ(removed.error().kind, ErrorKind::io);
  EXPECT_EQ(test::read_file(scratch / "list" / "alpha" / "file.txt"), "x");
}

TEST(FinishRemovals, OnlyHiddenRemovalsOfNamesTheCallerOwnsGo) {
  test::ScratchDir scratch;
  struct Case {
    const char* name;
    bool goes;
  };
  const Case cases[] = {
      {".mine.deleting", true},         // a removal of the launcher's, cut short
      {".random-0a1b.deleting", true},  // one hidden under a random name
      {".theirs.deleting", false},      // a name the caller does not own
      {"mine.deleting", false},         // not hidden: listed, so never a removal
      {".deleting", false},             // no name inside
      {".mine.copying", false},         // another leftover's, not this one's
      {"mine", false},
  };
  for (const Case& c : cases) test::write_file(scratch / c.name / "file.txt", c.name);
  const std::size_t removed =
      finish_removals(scratch.path(), [](std::string_view name) { return name.starts_with("mine"); });
  std::size_t going = 0;
  for (const Case& c : cases) {
    EXPECT_EQ(!fs::exists(scratch / c.name), c.goes) << c.name;
    going += c.goes;
  }
  EXPECT_EQ(removed, going);
}

}  // namespace
}  // namespace kavro
