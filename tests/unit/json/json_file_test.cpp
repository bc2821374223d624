/*
 * Runs the JSON file readers, the capped whole-file reader and the atomic writer against real
 * files. Each test makes its own ScratchDir and builds its paths from it. Failures fall into two
 * kinds: io when the bytes can't be had, and json when the bytes were read but do not parse or fit
 * the record. Both carry the path, and a json error adds the line and column.
 */
#include "core/json/json_file.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

struct Note {
  std::string title;
  std::vector<std::string> tags;
  bool operator==(const Note&) const = default;
};
// A file without tags still reads, because that field is defaulted. One without title fails, which
// the last test relies on.
constexpr auto json_record(json::Of<Note>) {
  return json::record("Note", json::field("title", &Note::title), json::field("tags", &Note::tags, json::defaulted));
}

TEST(JsonFile, ReadOutcomesByContent) {
  test::ScratchDir dir;
  struct Case {
    std::string content;
    std::string outcome;  // "ok" or the error display
  };
  // Built once, up front, because the expected messages embed the full path.
  const std::string path = (dir / "f.json").string();
  // Blank space after the document is fine, more content is not: the first object ends at column
  // 8, so the second brace is reported at 10. A byte order mark is not skipped. Of the 129
  // brackets, the 128th breaks the depth limit.
  const Case cases[] = {
      {"{\"a\": [1, 2]}\n\n\n", "ok"},
      {"{\"a\": 1} {\"b\": 2}", "invalid JSON in " + path + ": trailing characters at line 1 column 10"},
      {"{\"a\": 1}\nx", "invalid JSON in " + path + ": trailing characters at line 2 column 1"},
      {"\xEF\xBB\xBF{}", "invalid JSON in " + path + ": expected value at line 1 column 1"},
      {"", "invalid JSON in " + path + ": EOF while parsing a value at line 1 column 0"},
      {"[\"\xC3\"]", "invalid JSON in " + path + ": invalid unicode code point at line 1 column 4"},
      {std::string(129, '[') + std::string(129, ']'),
       "invalid JSON in " + path + ": recursion limit exceeded at line 1 column 128"},
  };
  for (const auto& c : cases) {
    test::write_file(dir / "f.json", c.content);
    auto v = read_json_file(dir / "f.json");
    if (c.outcome == "ok") {
      EXPECT_TRUE(v.has_value()) << c.content;
    } else {
      // ASSERT leaves the test at once, so error() below is never called on a result that holds a
      // value.
      ASSERT_FALSE(v.has_value()) << c.content;
      EXPECT_EQ(v.error().kind, ErrorKind::json);
      EXPECT_EQ(v.error().display(), c.outcome);
    }
  }
}

TEST(JsonFile, MissingFileOrFolderIsAnIoError) {
  test::ScratchDir dir;
  auto missing = read_json_file(dir / "nope.json");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  // The error names the file that was asked for, so a caller can show it without adding the path
  // again.
  EXPECT_EQ(missing.error().path(), (dir / "nope.json").string());
  std::filesystem::create_directories(dir / "folder.json");
  auto folder = read_json_file(dir / "folder.json");
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::io);
}

TEST(ReadWholeFile, OnlyRegularFilesUpToTheCapAreRead) {
  test::ScratchDir dir;
  test::write_file(dir / "ten.txt", "0123456789");
  // Opening a FIFO for reading normally blocks until a writer appears, and none does here. A
  // reader that simply opened it and waited would hang this test.
  ASSERT_EQ(::mkfifo((dir / "fifo.json").c_str(), 0600), 0);
  // /dev/zero never reaches an end. Going through a link shows that the check applies to the
  // target, not to the link itself.
  std::filesystem::create_symlink("/dev/zero", dir / "zero.json");
  std::filesystem::create_symlink(dir / "ten.txt", dir / "link.txt");
  std::filesystem::create_directories(dir / "folder.json");
  struct Case {
    std::string name;
    std::uint64_t cap;
    std::string outcome;  // the bytes, or the error's detail
  };
  // The cap is inclusive: ten bytes pass with a cap of 10 and fail with 9. Error 21 is EISDIR on
  // Linux, so that text depends on the platform.
  const Case cases[] = {
      {"ten.txt", 10, "0123456789"},
      {"link.txt", 10, "0123456789"},
      {"ten.txt", 9, "larger than 9 bytes"},
      {"fifo.json", kWholeFileMax, "not a regular file"},
      {"zero.json", kWholeFileMax, "not a regular file"},
      {"folder.json", kWholeFileMax, "Is a directory (os error 21)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto read = read_whole_file(dir / c.name, c.cap);
    if (read) {
      EXPECT_EQ(*read, c.outcome);
      // A successful read has no error to look at, so the checks below are skipped.
      continue;
    }
    EXPECT_EQ(read.error().kind, ErrorKind::io);
    EXPECT_EQ(read.error().path(), (dir / c.name).string());
    EXPECT_EQ(read.error().detail, c.outcome);
  }
  // A link is followed only when the caller lets it be.
  const auto refused = read_whole_file(dir / "link.txt", 10, Links::refuse);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().detail, "a link, not followed");
  // Refusing links makes no difference to a plain file.
  EXPECT_EQ(read_whole_file(dir / "ten.txt", 10, Links::refuse), "0123456789");
  // The JSON readers take the same path, with their own cap.
  const auto fifo = read_json_file(dir / "fifo.json");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().detail, "not a regular file");
}

TEST(JsonFile, WritesPrettyTextIntoNewFolders) {
  test::ScratchDir dir;
  const auto target = dir / "instances" / "a" / "note.json";
  // Neither "instances" nor "a" exists yet, so the writer has to create both folders first.
  ASSERT_TRUE(write_json_atomic(target, Note{"t", {}}));
  // An empty list stays on one line as [], and no newline follows the last brace.
  EXPECT_EQ(test::read_file(target), "{\n  \"title\": \"t\",\n  \"tags\": []\n}");
  // No temporary sibling may be left behind once the write has succeeded.
  EXPECT_FALSE(std::filesystem::exists(dir / "instances" / "a" / "note.json.tmp"));
  // The extra parentheses stop the macro from splitting its arguments at the comma inside the
  // braces.
  EXPECT_EQ(read_json_file_as<Note>(target), (Note{"t", {}}));

  // A parsed value keeps its keys sorted, so "a" is written first. A record such as Note is
  // written in declaration order instead.
  ASSERT_TRUE(write_json_atomic(dir / "v.json", *json::parse(R"({"b":[],"a":{"c":null}})")));
  EXPECT_EQ(test::read_file(dir / "v.json"), "{\n  \"a\": {\n    \"c\": null\n  },\n  \"b\": []\n}");

  // The text is 11 characters long. That title is missing is known only at the closing brace,
  // hence column 11.
  test::write_file(dir / "bad.json", R"({"tags":[]})");
  auto bad = read_json_file_as<Note>(dir / "bad.json");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().display(),
            "invalid JSON in " + (dir / "bad.json").string() + ": missing field `title` at line 1 column 11");
}

}  // namespace
}  // namespace kavro
