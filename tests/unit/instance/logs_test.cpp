// Log files of an instance: the listing, reading the end of one (confined to the instances' log folders), and the
// line rules with the reading from the end of a file.
#include "core/instance/logs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/paths.hpp"
#include "core/base/redact.hpp"
#include "support/instance_folder.hpp"
#include "support/redact_home.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

// The time is set after the write because writing would stamp the file with the current time.
// Fixed seconds since 1970 make the expected order independent of how fast the test runs, and a
// negative value gives a date before 1970.
void touch(const fs::path& file, std::string_view text, std::int64_t unix_seconds) {
  test::write_file(file, text);
  fs::last_write_time(file, std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{} +
                                                              std::chrono::seconds(unix_seconds)));
}

TEST(LogFiles, ListsTheThreeFoldersNewestFirst) {
  test::ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  EXPECT_TRUE(list_log_files(instance).empty());

  // This launch log and the crash report below share the time 1000. The expected list puts the
  // launch log first, so a change in how equal times are ordered fails here.
  touch(instance.path() / ".kavro" / "logs" / "launch-20240101-100000.log", "abc", 1000);
  touch(instance.path() / "minecraft" / "crash-reports" / "crash-1.txt", "crash", 1000);
  touch(instance.path() / "minecraft" / "logs" / "latest.log", "x", 3000);
  touch(instance.path() / "minecraft" / "logs" / "2024-01-01-1.log.gz", "gz", 2000);
  touch(instance.path() / "minecraft" / "logs" / "old.log", "old", -50);
  // Neither this folder nor the symbolic link after it may be listed. The five expected names
  // leave out both, although they sit in a listed folder and are newer than the files above.
  fs::create_directories(instance.path() / "minecraft" / "logs" / "debug");
  fs::create_symlink("/etc/hostname", instance.path() / "minecraft" / "logs" / "linked.log");

  const auto entries = list_log_files(instance);
  std::vector<std::string> names;
  for (const auto& entry : entries) names.push_back(entry.name);
  EXPECT_EQ(names, (std::vector<std::string>{"latest.log", "2024-01-01-1.log.gz", "launch-20240101-100000.log",
                                             "crash-1.txt", "old.log"}));
  // The last two values are the modification time in seconds and the size in bytes, here 3 for
  // "abc".
  EXPECT_EQ(entries[2], (LogFileEntry{"launch-20240101-100000.log",
                                      (instance.launch_logs() / "launch-20240101-100000.log").string(), 1000, 3}));
  // The file dated 50 seconds before 1970 is reported with time 0 instead of a negative one, and
  // still comes last.
  EXPECT_EQ(entries[4].modified, 0);
}

TEST(LogFiles, KeepsTheSixtyNewest) {
  test::ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  // File i gets time 10000 + i, so of the 90 files the sixty newest run from 89.log down to
  // 30.log. Empty files count like others.
  for (int i = 0; i < 90; ++i) touch(instance.game() / "logs" / (std::to_string(i) + ".log"), "", 10000 + i);
  const auto entries = list_log_files(instance);
  ASSERT_EQ(entries.size(), 60u);
  EXPECT_EQ(entries.front().name, "89.log");
  EXPECT_EQ(entries.back().name, "30.log");
}

// The home folder used for masking is overridden through free functions, so the override would
// outlast the fixture object if TearDown did not reset it. Each test gets its own scratch home.
class ReadLog : public ::testing::Test {
 protected:
  void SetUp() override { set_redact_home_for_testing(std::nullopt); }
  void TearDown() override { reset_redact_home_for_testing(); }
  // The helper runs again on each call, so the tests depend on it giving the same folder for the
  // same home.
  fs::path logs() const { return test::instance_folder(home.path()).game() / "logs"; }
  // Checks that a path is rejected as invalid and returns the displayed message for comparison.
  // EXPECT_FALSE does not stop the function, so the early return keeps error() from being called
  // on a successful result; the empty string then fails the caller's comparison as well.
  std::string refused(const fs::path& path) {
    auto result = read_log(home.path(), path.string());
    EXPECT_FALSE(result) << path;
    if (result) return "";
    EXPECT_EQ(result.error().kind, ErrorKind::invalid);
    return result.error().display();
  }

  test::ScratchDir home;
};

TEST_F(ReadLog, TheLastThreeThousandLinesMasked) {
  std::string big;
  for (int i = 1; i <= 5000; ++i) big += "line " + std::to_string(i) + "\n";
  test::write_file(logs() / "big.log", big);
  auto text = read_log(home.path(), (logs() / "big.log").string());
  ASSERT_TRUE(text);
  EXPECT_TRUE(text->starts_with("line 2001\nline 2002\n"));
  EXPECT_TRUE(text->ends_with("\nline 5000"));

  register_secret("read-log-secret-999", "mc_token");
  struct Row {
    std::string bytes;
    std::string text;
  };
  // A carriage return is dropped only directly before a line feed, so the one between b and c
  // stays. Leading blank lines survive, a registered secret becomes its label in angle brackets,
  // and the invalid byte FF becomes U+FFFD, which is EF BF BD in UTF-8.
  const Row rows[] = {
      {"", ""},
      {"a\nb\n", "a\nb"},
      {"a\r\nb\rc\r\n", "a\nb\rc"},
      {"\n\nlast", "\n\nlast"},
      {"token read-log-secret-999 here", "token <mc_token> here"},
      {"bad \xff byte", "bad \xEF\xBF\xBD byte"},
  };
  for (const Row& row : rows) {
    test::write_file(logs() / "row.log", row.bytes);
    EXPECT_EQ(read_log(home.path(), (logs() / "row.log").string()), row.text) << row.bytes;
  }
}

TEST_F(ReadLog, CompressedLogsAreNotRead) {
  // This file is never created, yet the fixed text comes back rather than an error, so the name
  // alone decides before anything is opened.
  EXPECT_EQ(read_log(home.path(), (logs() / "2024-01-01-1.log.gz").string()), std::string(kCompressedLogText));
  test::write_file(logs() / "upper.log.GZ", "plain after all");
  // The suffix match is case-sensitive: .GZ is read as ordinary text.
  EXPECT_EQ(read_log(home.path(), (logs() / "upper.log.GZ").string()), "plain after all");
}

TEST_F(ReadLog, OnlyFilesInsideAnInstancesLogFolders) {
  const fs::path instance = test::instance_folder(home.path()).path();
  test::write_file(logs() / "latest.log", "ok");
  test::write_file(instance / ".kavro" / "logs" / "launch.log", "launch");
  test::write_file(instance / "minecraft" / "crash-reports" / "crash.txt", "crash");
  test::write_file(instance / "instance.json", "{}");
  test::write_file(instance / "minecraft" / "options.txt", "fov:1");
  test::write_file(home / "settings.json", "{}");
  test::ScratchDir outside;
  test::write_file(outside / "secret.txt", "secret");
  // Both links lie inside the logs folder by name but lead outside it, so comparing path text
  // alone would let them through. The link targets have to be resolved before the folder check.
  fs::create_symlink(outside / "secret.txt", logs() / "escape.log");
  fs::create_symlink(outside.path(), logs() / "escape-dir");

  EXPECT_EQ(read_log(home.path(), (logs() / "latest.log").string()), "ok");
  EXPECT_EQ(read_log(home.path(), (instance / ".kavro" / "logs" / "launch.log").string()), "launch");
  EXPECT_EQ(read_log(home.path(), (instance / "minecraft" / "crash-reports" / "crash.txt").string()), "crash");
  // Dots are resolved before the check too: this path leaves the logs folder and comes back, so it
  // is accepted.
  EXPECT_EQ(read_log(home.path(), (logs() / ".." / "logs" / "." / "latest.log").string()), "ok");

  const std::string message = "only instance logs can be read";
  EXPECT_EQ(refused(outside / "secret.txt"), message);
  EXPECT_EQ(refused(home / "settings.json"), message);
  EXPECT_EQ(refused(instance / "instance.json"), message);
  EXPECT_EQ(refused(instance / "minecraft" / "options.txt"), message);
  EXPECT_EQ(refused(logs() / ".." / ".." / ".." / ".." / "settings.json"), message);
  EXPECT_EQ(refused(logs() / ".." / ".." / ".." / ".." / ".." / fs::relative(outside / "secret.txt", "/")), message);
  EXPECT_EQ(refused(logs() / "escape.log"), message);
  EXPECT_EQ(refused(logs() / "escape-dir" / "secret.txt"), message);
  // The logs folder itself is refused as well; only something below it qualifies.
  EXPECT_EQ(refused(logs()), message);
}

// These paths lie inside a logs folder, so they pass the confinement check and fail later, as io
// instead of invalid. The error carries the path exactly as the caller gave it.
TEST_F(ReadLog, UnreadableFilesAreIoErrorsWithTheGivenPath) {
  const std::string missing = (logs() / "missing.log").string();
  auto result = read_log(home.path(), missing);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_EQ(result.error().path(), missing);

  fs::create_directories(logs() / "folder.log");
  EXPECT_EQ(read_log(home.path(), (logs() / "folder.log").string()).error().kind, ErrorKind::io);

  // A named pipe must not block the caller.
  ASSERT_EQ(::mkfifo((logs() / "pipe.log").c_str(), 0600), 0);
  // Nothing opens this pipe for writing, and an ordinary blocking open for reading waits for a
  // writer, so a regression would show up as a hanging test.
  EXPECT_EQ(read_log(home.path(), (logs() / "pipe.log").string()).error().kind, ErrorKind::io);
}

// A line feed ends a line instead of separating two, so "a\n" is one line and "a\n\n" is two. In
// the last case the first carriage return belongs to a line end, while the later ones are content.
TEST(LogLines, SplitRules) {
  EXPECT_EQ(split_lines(""), std::vector<std::string_view>{});
  EXPECT_EQ(split_lines("a"), std::vector<std::string_view>{"a"});
  EXPECT_EQ(split_lines("a\n"), std::vector<std::string_view>{"a"});
  EXPECT_EQ(split_lines("a\n\n"), (std::vector<std::string_view>{"a", ""}));
  EXPECT_EQ(split_lines("\r\n\ra\r"), (std::vector<std::string_view>{"", "\ra\r"}));
}

TEST(LogLines, ReadingFromTheEndMatchesSplittingTheWhole) {
  test::ScratchDir dir;
  // Lines of very different lengths, so line ends fall on both sides of the 64 KiB read chunks.
  std::string text;
  // Lengths run from 0 to 2999, for example 1919 for i = 1 and 838 for i = 2. Every fifth line
  // ends in CRLF, and five extra lines of 70000 bytes are each longer than a 65536-byte chunk.
  // That makes 405 lines, so a count of 399 leaves some out and 5000 asks for more than exist.
  for (int i = 0; i < 400; ++i) {
    text += std::string(static_cast<std::size_t>((i * 7919) % 3000), static_cast<char>('a' + i % 26));
    text += (i % 5 == 0) ? "\r\n" : "\n";
    if (i % 97 == 0) text += std::string(70000, 'z') + "\n";
  }
  for (const std::string& body : {text, text + "tail without end", std::string("\n"), std::string("x")}) {
    test::write_file(dir / "f.log", body);
    const auto whole = split_lines(body);
    for (std::size_t count : {0u, 1u, 2u, 37u, 399u, 5000u}) {
      auto tail = read_last_lines(dir / "f.log", count);
      ASSERT_TRUE(tail);
      // The minimum keeps the start iterator from moving before the beginning when more lines are
      // requested than the body has.
      const std::vector<std::string_view> expected(
          whole.end() - static_cast<std::ptrdiff_t>(std::min(count, whole.size())), whole.end());
      // The tail is raw text with its line ends, so both sides go through split_lines before they
      // are compared.
      EXPECT_EQ(split_lines(*tail), expected) << count;
    }
  }
  EXPECT_EQ(read_last_lines(dir / "none.log", 3).error().kind, ErrorKind::io);
}

TEST(LogLines, ReadingFromTheEndStopsAtTheByteCapWhateverTheLinesNeed) {
  test::ScratchDir dir;
  const std::string huge(5000, 'x');
  struct Case {
    const char* what;
    std::string body;
    std::string tail;  // of at most 10 lines and 1024 bytes
  };
  // With a cap of 1024, the long line with a feed yields 1023 x and the feed. In the fourth case
  // the last 1024 bytes begin inside the long line; whole lines follow it, so the cut piece is
  // dropped and only "second" and "third" remain.
  const Case cases[] = {
      {"lines within the cap", "one\ntwo\n", "one\ntwo\n"},
      {"one long line: its end", huge + "\n", std::string(1023, 'x') + "\n"},
      {"one long line without a final feed", huge, std::string(1024, 'x')},
      {"a long line cut: the whole lines after it", "first\n" + huge + "\nsecond\nthird\n", "second\nthird\n"},
      {"many short lines: the lines win", std::string(50, 'a') + "\nb\nc\n", std::string(50, 'a') + "\nb\nc\n"},
  };
  for (const Case& c : cases) {
    test::write_file(dir / "f.log", c.body);
    auto tail = read_last_lines(dir / "f.log", 10, 1024);
    ASSERT_TRUE(tail) << c.what;
    EXPECT_EQ(*tail, c.tail) << c.what;
    EXPECT_LE(tail->size(), 1024u) << c.what;
  }
}

}  // namespace
}  // namespace kavro
