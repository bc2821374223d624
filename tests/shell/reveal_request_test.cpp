/*
 * Runs reveal_paths on parsed JSON requests and checks the paths it gives or the refusal it
 * reports. The optional paths_bytes runs beside paths: a lowercase hex entry replaces the text at
 * the same position, and null leaves that text in use.
 */
#include "launcher/src/shell/reveal_request.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/json/json.hpp"

namespace kavro::shell {
namespace {

TEST(RevealRequest, APathThatIsNotTextIsShownByItsBytesAndAnyOtherByItsText) {
  struct Case {
    std::string_view args;
    std::vector<std::string> paths;  // empty: refused
    std::string_view refusal;
  };
  // In the second row ff decodes to the byte 0xFF, which no UTF-8 text can hold, while the null
  // beside /h/b keeps its text.
  const Case cases[] = {
      {R"({"paths":["/h/saves/World"]})", {"/h/saves/World"}, ""},
      // A folder named "caf\xff": its text shows U+FFFD and names no file; the bytes name the real one.
      {R"({"paths":["/h/caf\ufffd/World","/h/b"],"paths_bytes":["2f682f636166ff2f576f726c64",null]})",
       {"/h/caf\xff/World", "/h/b"},
       ""},
      {R"({"paths":["/h/a"],"paths_bytes":null})", {"/h/a"}, ""},
      {R"({})", {}, "reveal needs `paths`"},
      {R"({"paths":[3]})", {}, "reveal needs `paths` as texts"},
      {R"({"paths":["/h/a","/h/b"],"paths_bytes":["2f68"]})", {}, "reveal needs `paths_bytes` beside each path"},
      {R"({"paths":["/h/a"],"paths_bytes":[7]})", {}, "reveal needs `paths_bytes` as texts or null"},
      {R"({"paths":["/h/a"],"paths_bytes":["2F68"]})", {}, "is not a path as lowercase hexadecimal bytes"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.args);
    const auto given = json::parse(c.args);
    ASSERT_TRUE(given);
    const auto paths = reveal_paths(*given);
    if (c.paths.empty()) {
      ASSERT_FALSE(paths);
      EXPECT_EQ(paths.error().kind, ErrorKind::invalid);
      // Searched for as a part, so a row may give only the fixed words of a longer message.
      EXPECT_NE(paths.error().detail.find(c.refusal), std::string::npos) << paths.error().detail;
    } else {
      ASSERT_TRUE(paths) << paths.error().detail;
      EXPECT_EQ(*paths, c.paths);
    }
  }
}

}  // namespace
}  // namespace kavro::shell
