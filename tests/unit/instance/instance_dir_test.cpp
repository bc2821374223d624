#include "core/instance/instance_dir.hpp"

#include <gtest/gtest.h>

#include <string>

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

TEST(InstanceDir, AnIdThatIsNotOneSafeNameMakesNoFolder) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "home";
  const std::string ids[] = {"", ".", "..", "../other", "a/b", "/abs", "a\\b", "c:", std::string("a\0b", 3)};
  for (const std::string& id : ids) {
    const auto dir = InstanceDir::make(home, id);
    ASSERT_FALSE(dir) << id;
    EXPECT_EQ(dir.error().kind, ErrorKind::invalid) << id;
    EXPECT_EQ(dir.error().display(), id + " is not a valid name");
  }
  EXPECT_FALSE(fs::exists(home));
}
