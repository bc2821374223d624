/*
 * Checks how the text of options.txt becomes ordered key and value pairs, how pairs are changed,
 * and how they go back to text. parse_game_options feeds two writers: render_game_options gives a
 * plain form with one line feed per pair, while rewrite_game_options keeps the bytes of lines
 * whose pairs did not change. set_option_in_text works on the text directly. The last tests read
 * from an instance folder and set two readers apart: the one for display takes a file that is not
 * text as empty, the one for rewriting refuses it.
 */
#include "core/instance/options.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <functional>

#include "core/app/paths.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

TEST(GameOptions, ParsesLinesAsTheyStand) {
  struct Case {
    std::string text;
    Pairs pairs;
  };
  // A line splits at its first colon, so "lastServer:mc.example.com:25565" keeps the port in its
  // value. Blank lines vanish, even one holding only the wide space U+3000, but spaces around a
  // key or value stay. A CR is dropped only directly before a line feed: "last:cr\r" at the end of
  // the text keeps it.
  const Case cases[] = {
      {"maxFps:120\n", {{"maxFps", "120"}}},
      {"a:1\r\nb:2\r\n", {{"a", "1"}, {"b", "2"}}},
      {"a:1\n\n  \t\n\u3000\nb:2", {{"a", "1"}, {"b", "2"}}},
      {"lastServer:mc.example.com:25565\n", {{"lastServer", "mc.example.com:25565"}}},
      {"noColon\n", {{"noColon", ""}}},
      {" key : value \n", {{" key ", " value "}}},
      {"last:line", {{"last", "line"}}},
      {"last:cr\r", {{"last", "cr\r"}}},
      {"a:1\rb:2\n", {{"a", "1\rb:2"}}},
      {"", {}},
      {"\n\n\n", {}},
      {":empty key\n", {{"", "empty key"}}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_game_options(c.text).pairs, c.pairs) << c.text;
}

TEST(GameOptions, RendersOneLineFeedPerPair) {
  // The plain form loses the blank line and the CRs, gives noColon a colon, and ends the last line
  // even though the input did not.
  EXPECT_EQ(render_game_options(parse_game_options("a:1\r\n\r\nnoColon\r\nb:x:y")), "a:1\nnoColon:\nb:x:y\n");
  EXPECT_EQ(render_game_options(GameOptions{}), "");
}

TEST(GameOptions, SetChangesTheFirstExactKeyOrAppends) {
  // The second line's key starts with a space, so it does not match maxFps, and the later
  // maxFps:90 is a repeat that set leaves alone.
  auto options = parse_game_options("maxFps:60\n maxFps:1\nmaxFps:90\nother:x\n");
  options.set("maxFps", "120");
  options.set("newKey", "v");
  EXPECT_EQ(render_game_options(options), "maxFps:120\n maxFps:1\nmaxFps:90\nother:x\nnewKey:v\n");
}

TEST(SetOptionInText, ChangesOneValueAndKeepsEveryOtherByte) {
  struct Case {
    std::string name;
    std::string text;
    std::string key;
    std::string expected;
  };
  // An appended line copies the file's own line end and first closes an open last line: "a:1"
  // becomes "a:1\nmaxFps:144\n". A value changed in place adds no break, so an open last line
  // stays open.
  const Case cases[] = {
      {"comments and blank lines stay", "# mine\n\nmaxFps:60\n\n# end\n", "maxFps", "# mine\n\nmaxFps:144\n\n# end\n"},
      {"CR LF endings stay", "a:1\r\nmaxFps:60\r\nb:2\r\n", "maxFps", "a:1\r\nmaxFps:144\r\nb:2\r\n"},
      {"an appended line takes the file's CR LF", "a:1\r\n", "maxFps", "a:1\r\nmaxFps:144\r\n"},
      {"an appended line follows a last line without a break", "a:1", "maxFps", "a:1\nmaxFps:144\n"},
      {"only the first of two changes", "maxFps:1\nmaxFps:2\n", "maxFps", "maxFps:144\nmaxFps:2\n"},
      {"the last line without a break", "a:1\nmaxFps:60", "maxFps", "a:1\nmaxFps:144"},
      {"a key with spaces is another key", " maxFps:60\n", "maxFps", " maxFps:60\nmaxFps:144\n"},
      {"an empty file", "", "maxFps", "maxFps:144\n"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(set_option_in_text(c.text, c.key, "144"), c.expected) << c.name;
    // With a repeated key this holds only because find takes the first match: "maxFps:2" is still
    // in the text after the change.
    EXPECT_EQ(*parse_game_options(set_option_in_text(c.text, c.key, "144")).find(c.key), "144") << c.name;
  }
}

TEST(RewriteGameOptions, ChangesOnlyTheLinesOfChangedPairs) {
  struct Case {
    std::string name;
    std::string text;
    std::function<void(GameOptions&)> edit;
    std::string expected;
  };
  // A line such as "# mine" has no colon and so parses as a pair with an empty value. It comes
  // back without an added colon because its pair is unchanged. Blank lines are not pairs at all,
  // yet they stay too.
  const Case cases[] = {
      {"nothing changed keeps every byte", "# mine\r\n\r\na:1\r\nnoColon\r\n", [](GameOptions&) {},
       "# mine\r\n\r\na:1\r\nnoColon\r\n"},
      {"a changed value keeps its line end", "a:1\r\n# mine\nb:2\n", [](GameOptions& o) { o.set("a", "9"); },
       "a:9\r\n# mine\nb:2\n"},
      {"a new key follows in the file's CR LF", "a:1\r\n\r\n", [](GameOptions& o) { o.set("new", "v"); },
       "a:1\r\n\r\nnew:v\r\n"},
      {"the second of a repeated key is its own line", "k:1\nk:2\n", [](GameOptions& o) { o.pairs[1].second = "3"; },
       "k:1\nk:3\n"},
      {"a pair taken out drops its line only", "a:1\n# keep\nb:2\n",
       [](GameOptions& o) { o.pairs.erase(o.pairs.begin()); }, "# keep\nb:2\n"},
      {"options made in memory render plainly", "",
       [](GameOptions& o) {
         o.set("a", "1");
         // Added directly to pairs because set would change the first "a" instead of making a
         // second one.
         o.pairs.emplace_back("a", "2");
       },
       "a:1\na:2\n"},
  };
  for (const Case& c : cases) {
    GameOptions options = parse_game_options(c.text);
    c.edit(options);
    EXPECT_EQ(rewrite_game_options(options), c.expected) << c.name;
    EXPECT_EQ(parse_game_options(rewrite_game_options(options)), options) << c.name;
  }
}

TEST(GameOptions, RealFileSurvivesRoundTripLineForLine) {
  for (const char* name : {"options_1.12.2.txt", "options_fabric_modpack_full.txt"}) {
    const auto text = test::read_file(std::filesystem::path(KAVRO_TEST_FIXTURES) / "game" / name);
    // Byte equality with the plain form is possible only for a file with LF ends, no blank lines
    // and a colon in each line.
    EXPECT_EQ(render_game_options(parse_game_options(text)), text) << name;
  }
  // Written by 1.20 with CR LF: the same lines come back with LF alone.
  const auto crlf = test::read_file(std::filesystem::path(KAVRO_TEST_FIXTURES) / "game" / "options_1.20.1.txt");
  std::string lf;
  for (char c : crlf)
    if (c != '\r') lf += c;
  EXPECT_EQ(render_game_options(parse_game_options(crlf)), lf);
}

// A file the game could not have written is said, never shown as the game's defaults.
TEST(GameOptions, ReadingForDisplayTakesAMissingOrNonTextFileAsDefaultsAndRefusesOneItCannotRead) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  EXPECT_TRUE(read_game_options(dir).value().pairs.empty());
  // The byte 0xFF never occurs in UTF-8, which makes this file something other than text.
  test::write_file(options_file_path(dir), "a:\xFF\n");
  EXPECT_TRUE(read_game_options(dir).value().pairs.empty());
  test::write_file(options_file_path(dir), "a:1\n");
  EXPECT_EQ(read_game_options(dir).value().pairs, (Pairs{{"a", "1"}}));

  // Growing the file with truncate gives it a size of 1 GiB without writing that much data. The
  // message shows that the size alone is enough to refuse it.
  ASSERT_EQ(::truncate(options_file_path(dir).c_str(), std::int64_t{1} << 30), 0);
  auto huge = read_game_options(dir);
  ASSERT_FALSE(huge);
  EXPECT_EQ(huge.error().display(), "I/O error at " + path_display(options_file_path(dir)) +
                                        ": 1 GiB, more than this file ever holds (4 MiB); it was not read");
  // mkfifo fails if the path already exists, so the large file has to go first. Opening a FIFO for
  // reading normally waits for a writer, so a reader that did not look at the file type could hang
  // here.
  std::filesystem::remove(options_file_path(dir));
  ASSERT_EQ(::mkfifo(options_file_path(dir).c_str(), 0600), 0);
  auto fifo = read_game_options(dir);
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().detail, "not a regular file");
}

TEST(GameOptions, ReadingForRewriteRefusesWhatItCannotRead) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  // A missing file is no error even for a rewrite, as there are no settings to lose, and the
  // caller starts from no pairs.
  auto missing = read_game_options_for_rewrite(dir);
  ASSERT_TRUE(missing);
  EXPECT_TRUE(missing->pairs.empty());

  test::write_file(options_file_path(dir), "a:\xFF\n");
  // The display reader takes these same bytes as empty. Here that would let a rewrite replace the
  // player's settings with almost nothing, so it must be an error.
  auto broken = read_game_options_for_rewrite(dir);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::io);

  std::filesystem::remove(options_file_path(dir));
  std::filesystem::create_directories(options_file_path(dir));
  auto folder = read_game_options_for_rewrite(dir);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::io);
}

}  // namespace
}  // namespace kavro
