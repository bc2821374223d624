// Every command that rewrites options.txt changes only the lines of the keys it sets: the player's comments, blank
// lines, CR LF line ends, keys no launcher knows and the order all stay byte for byte.
#include <gtest/gtest.h>

#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "app/app_test_support.hpp"
#include "core/instance/options.hpp"
#include "core/instance/packs.hpp"
#include "support/instance_texts.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

// The text's lines with their line ends, leaving out those whose key is in `skip`.
std::vector<std::string> lines_without(const std::string& text, const std::set<std::string>& skip) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t next = lf == std::string::npos ? text.size() : lf + 1;
    const std::string line = text.substr(start, next - start);
    start = next;
    std::string key = line.substr(0, line.find(':'));
    while (!key.empty() && (key.back() == '\n' || key.back() == '\r')) key.pop_back();
    if (!skip.contains(key)) out.push_back(line);
  }
  return out;
}

// The keys whose first value differs between the two texts, or that only one of them has.
std::set<std::string> changed_keys(const std::string& before, const std::string& after) {
  const GameOptions old_options = parse_game_options(before);
  const GameOptions new_options = parse_game_options(after);
  std::set<std::string> keys;
  for (const auto& [key, value] : new_options.pairs) {
    const std::string* old_value = old_options.find(key);
    if (!old_value || *old_value != *new_options.find(key)) keys.insert(key);
  }
  for (const auto& [key, value] : old_options.pairs)
    if (!new_options.find(key)) keys.insert(key);
  return keys;
}

TEST(OptionsRewrite, EveryRewriteKeepsTheLinesItDoesNotChangeByteForByte) {
  struct Case {
    const char* command;
    const char* args;  // after the id
    std::set<std::string> must_change;
  };
  const Case cases[] = {
      {"set_option", R"("key":"maxFps","value":"144")", {"maxFps"}},
      {"resourcepacks_set", R"("active":["B"])", {"resourcePacks"}},
      {"preset_apply", R"("preset":"competitive","resetOverrides":false)", {"renderDistance", "maxFps"}},
  };
  // A real file written by the game (CR LF), with a comment, blank lines and a key of a mod around it.
  const std::string real = test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "game" / "options_1.20.1.txt");
  const std::string original = "# mine\r\n\r\n" + real + "\r\nsomeMod.key:x\r\n# the end\r\n";

  for (const Case& c : cases) {
    test::TestApp t;
    const InstanceDir dir = t.dir("pack");
    test::write_file(dir.record(), test::fresh_instance_file("pack", "Pack", "1.20.1", 0));
    test::write_file(resourcepacks_dir(dir) / "B" / "pack.mcmeta", R"({"pack":{"pack_format":15,"description":"x"}})");
    test::write_file(options_file_path(dir), original);

    test::expect_ok(test::call_command(t.app, c.command, std::string(R"({"id":"pack",)") + c.args + "}"), c.command);
    const std::string after = test::read_file(options_file_path(dir));
    const std::set<std::string> changed = changed_keys(original, after);
    for (const std::string& key : c.must_change) EXPECT_TRUE(changed.contains(key)) << c.command << ": " << key;
    EXPECT_EQ(lines_without(after, changed), lines_without(original, changed)) << c.command;
    for (const std::string& line : lines_without(after, {}))
      if (line.ends_with('\n')) {
        EXPECT_TRUE(line.ends_with("\r\n")) << c.command << ": " << line;
      }
  }
}

}  // namespace

}  // namespace kavro
