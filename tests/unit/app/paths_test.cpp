#include "core/app/paths.hpp"

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

using namespace kavro;
namespace fs = std::filesystem;

TEST(HomeDir, ChosenFromEnvironment) {
  struct Case {
    std::vector<std::pair<std::string, std::string>> env;
    fs::path expected;
  };
  const Case cases[] = {
      // KAVRO_HOME wins, unchanged: relative stays relative, nothing appended.
      {{{"KAVRO_HOME", "rel/home"}, {"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "rel/home"},
      {{{"KAVRO_HOME", "/does/not/exist/"}}, "/does/not/exist/"},
      {{{"KAVRO_HOME", ""}, {"XDG_DATA_HOME", "/xdg"}}, "/xdg/ViderUzurav"},
      {{{"XDG_DATA_HOME", "/xdg"}, {"HOME", "/home/u"}}, "/xdg/ViderUzurav"},
      // An empty or relative XDG_DATA_HOME is ignored, as the base directory rules say.
      {{{"XDG_DATA_HOME", ""}, {"HOME", "/home/u"}}, "/home/u/.local/share/ViderUzurav"},
      {{{"XDG_DATA_HOME", "xdg"}, {"HOME", "/home/u"}}, "/home/u/.local/share/ViderUzurav"},
      {{{"HOME", "/home/u"}}, "/home/u/.local/share/ViderUzurav"},
      {{}, "./ViderUzurav"},
      {{{"HOME", ""}}, "./ViderUzurav"},
  };
  for (const auto& c : cases) EXPECT_EQ(home_dir_from(fixed_env(c.env)), c.expected) << c.expected;
}

TEST(EnsureLayout, CreatesMissingHomeWithEightFolders) {
  test::ScratchDir scratch;
  const fs::path home = scratch / "a/b/home";
  ASSERT_TRUE(ensure_layout(home).has_value());
  for (const char* name : {"versions", "libraries", "assets", "runtimes", "instances", "store", "cache", "logs"})
    EXPECT_TRUE(fs::is_directory(home / name)) << name;
  EXPECT_FALSE(fs::exists(home / "bundled"));
  EXPECT_FALSE(fs::exists(home / "backups"));
  // A second run over the existing layout succeeds.
  EXPECT_TRUE(ensure_layout(home).has_value());
}

TEST(EnsureLayout, StopsAtFirstFolderBlockedByFile) {
  test::ScratchDir scratch;
  const fs::path home = scratch.path();
  test::write_file(home / "instances", "not a folder");
  auto result = ensure_layout(home);
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_EQ(result.error().path(), path_display(home / "instances"));
  for (const char* name : {"versions", "libraries", "assets", "runtimes"}) EXPECT_TRUE(fs::is_directory(home / name));
  for (const char* name : {"store", "cache", "logs"}) EXPECT_FALSE(fs::exists(home / name)) << name;
}

TEST(EnsureLayout, HomeBlockedByFileFailsOnFirstFolder) {
  test::ScratchDir scratch;
  test::write_file(scratch / "home", "x");
  auto result = ensure_layout(scratch / "home");
  ASSERT_FALSE(result.has_value());
  EXPECT_EQ(result.error().path(), path_display(scratch / "home" / "versions"));
}

TEST(StorePath, PrefixRule) {
  const fs::path home = "/h";
  struct Case {
    std::string hash;
    fs::path expected;
  };
  const Case cases[] = {
      {"2fd4e1c67a2d28fced849ee1bb76e7391b93eb12", "/h/store/2f/2fd4e1c67a2d28fced849ee1bb76e7391b93eb12"},
      {"a", "/h/store/00/a"},
      {"", "/h/store/00/"},
      {"ab", "/h/store/ab/ab"},
      // "é" is two bytes and ends on a boundary; a character across the second byte gives "00".
      {"\xC3\xA9x", "/h/store/\xC3\xA9/\xC3\xA9x"},
      {"a\xC3\xA9", "/h/store/00/a\xC3\xA9"},
      {"\xE2\x82\xAC", "/h/store/00/\xE2\x82\xAC"},
  };
  for (const auto& c : cases) EXPECT_EQ(store_path(home, c.hash), c.expected) << c.hash;
}

TEST(HomePaths, FirstLevelFolders) {
  const fs::path home = "/h";
  EXPECT_EQ(version_dir(home, "1.20.1"), "/h/versions/1.20.1");
  EXPECT_EQ(libraries_dir(home), "/h/libraries");
  EXPECT_EQ(assets_dir(home), "/h/assets");
  EXPECT_EQ(runtimes_dir(home), "/h/runtimes");
  EXPECT_EQ(instances_dir(home), "/h/instances");
  EXPECT_EQ(store_dir(home), "/h/store");
  EXPECT_EQ(cache_dir(home), "/h/cache");
  EXPECT_EQ(logs_dir(home), "/h/logs");
  EXPECT_EQ(backups_dir(home), "/h/backups");
  EXPECT_EQ(bundled_dir(home), "/h/bundled");
}
