#include "core/instance/instance_dir.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/base/sanitize.hpp"
#include "support/scratch_dir.hpp"

using namespace kavro;
namespace fs = std::filesystem;

TEST(InstanceDir, PureJoinsBelowTheInstanceFolder) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "missing-home";
  const auto dir = InstanceDir::make(home, "my-pack");
  ASSERT_TRUE(dir) << dir.error().display();
  EXPECT_EQ(dir->id(), "my-pack");
  EXPECT_EQ(dir->path(), home / "instances" / "my-pack");
  struct Case {
    fs::path actual;
    const char* relative;
  };
  const Case cases[] = {
      {dir->record(), "instance.json"},
      {dir->game(), "minecraft"},
      {dir->mods(), "minecraft/mods"},
      {dir->config(), "minecraft/config"},
      {dir->meta(), ".kavro"},
      {dir->launch_logs(), ".kavro/logs"},
      {dir->natives(), ".kavro/natives"},
      {dir->pending_journal(), ".kavro/pending.json"},
      {dir->content_lock(), ".kavro/content.json"},
      {dir->history(), ".kavro/history"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.actual, dir->path() / c.relative) << c.relative;
  EXPECT_FALSE(fs::exists(home));
}

TEST(InstanceDir, AnIdThatIsNotOneFolderNameMakesNoFolder) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  const std::string ids[] = {
      "", ".", "..", "../other", "a/b", "/abs", "a\\b/..", "c:/", std::string("a\0b", 3), std::string(256, 'n')};
  for (const std::string& id : ids) {
    const auto dir = InstanceDir::make(home, id);
    ASSERT_FALSE(dir) << id;
    EXPECT_EQ(dir.error().kind, ErrorKind::invalid) << id;
    EXPECT_EQ(dir.error().display(), shortened_name(id) + " is not a valid name");
  }
  EXPECT_FALSE(fs::exists(home));
}

TEST(InstanceDir, EveryFolderNameHasAnIdOfItsOwnThatLeadsBackToIt) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  struct Case {
    std::string name;
    std::string id;
  };
  const Case cases[] = {
      {"my-pack", "my-pack"},
      {"Alpha (copy)", "Alpha (copy)"},
      // ':' and '\\' are plain bytes of a name here: a folder made by hand with them is its own folder.
      {"My:Pack", "My:Pack"},
      {"a\\b", "a\\b"},
      {"x\\", "x\\"},
      {"\\..", "\\.."},
      {"C:\\Users:a", "C:\\Users:a"},
      {"b:\xE9\\", "\uFFFD623ae95c"},
      {"caf\xE9", "\uFFFD636166e9"},
      {"caf\xE8", "\uFFFD636166e8"},
      {"\uFFFDx", "\uFFFDefbfbd78"},  // a name that looks like the form is written in it as well
      {std::string(255, '\xFF'), "\uFFFD" +
                                     [] {
                                       std::string hex;
                                       for (int i = 0; i < 255; ++i) hex += "ff";
                                       return hex;
                                     }()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    EXPECT_EQ(InstanceDir::id_of_folder(c.name), c.id);
    const auto dir = InstanceDir::make(home, c.id);
    ASSERT_TRUE(dir) << dir.error().display();
    EXPECT_EQ(dir->id(), c.id);
    EXPECT_EQ(dir->path(), home / "instances" / c.name);
  }
}

TEST(InstanceDir, AnIdInTheBytesFormIsTakenOnlyAsWritten) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  const std::string ids[] = {
      "\uFFFD",                              // no name
      "\uFFFD616263",                        // "abc" is text: its id is "abc"
      "\uFFFD636166E9",                      // uppercase hexadecimal is not the written form
      "\uFFFD636166e",                       // half a byte
      "\uFFFD612fe9",                        // "a/\xE9" is no single name
      "\uFFFD6100e9",                        // nor is "a\0\xE9"
      "\uFFFD4d793a5061636b",                // "My:Pack" is text: its id is "My:Pack"
      "\uFFFD2e2e",                          // ".."
      "\uFFFD" + std::string(2 * 256, 'f'),  // longer than a name can be
  };
  for (const std::string& id : ids) {
    SCOPED_TRACE(id);
    const auto dir = InstanceDir::make(home, id);
    ASSERT_FALSE(dir);
    EXPECT_EQ(dir.error().kind, ErrorKind::invalid);
    EXPECT_TRUE(dir.error().display().ends_with(" is not a valid name")) << dir.error().display();
  }
}
