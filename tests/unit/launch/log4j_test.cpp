/*
 * Checks the converter that turns log4j XML events from the game's output into plain text lines.
 * Lines go in one at a time through feed, and a Log4jState carries the open event between calls,
 * so the order of lines within a case matters. Tables pair input lines with expected output: first
 * for whole events, then for events that reach or pass the size limits, where the state itself is
 * inspected before the end tag is sent.
 */
#include "core/launch/log4j.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/local_time.hpp"

namespace kavro {
namespace {

// Set during static initialisation, before the tests run, because the expected clock texts below
// are only right when local time is UTC.
const bool kUtc = test::pin_utc_local_time();

// The caller owns the state, so a second call with the same state continues an event that the
// first call left open.
std::vector<std::string> feed(Log4jState& state, const std::vector<std::string>& lines) {
  std::vector<std::string> out;
  for (const auto& line : lines) {
    auto more = log4j_to_text(state, line);
    out.insert(out.end(), more.begin(), more.end());
  }
  return out;
}

constexpr const char* kStart =
    R"(<log4j:Event logger="net.minecraft.client.Minecraft" timestamp="1709647629000" level="INFO" thread="Render thread">)";

TEST(Log4j, Events) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::string> expected;
  };
  // 1709647629000 ms leaves 50829 s after whole days, which is 14:07:09 in UTC. Of the dotted
  // logger name only the part after the last dot, Minecraft, is shown.
  const std::string header = "[14:07:09] [Render thread/INFO] (Minecraft)";
  const Case cases[] = {
      {"plain lines pass", {"  hello <log4j:Event x", ""}, {"  hello <log4j:Event x", ""}},
      {"one-line message",
       {kStart, "  <log4j:Message><![CDATA[Sound engine started]]></log4j:Message>", "</log4j:Event>"},
       {header + " Sound engine started"}},
      {"no message", {kStart, "</log4j:Event>"}, {header + " "}},
      {"message and throwable",
       {kStart, "<log4j:Message><![CDATA[first", "  second", "", "third]]></log4j:Message>",
        "<log4j:Throwable><![CDATA[java.lang.Error", "\tat x]]></log4j:Throwable>", "<log4j:Other/>", "</log4j:Event>",
        "after"},
       {header + " first", "  second", "", "third", "java.lang.Error", "\tat x", "after"}},
      {"empty remainder",
       {kStart, "<log4j:Message><![CDATA[a", "]]></log4j:Message>", "</log4j:Event>"},
       {header + " a"}},
      {"unfinished event", {kStart, "<log4j:Message><![CDATA[lost"}, {}},
      {"bad timestamp and dotless logger",
       {R"(<log4j:Event logger="Root" timestamp="12x" level="WARN" thread="main">)", "</log4j:Event>"},
       {"[00:00:00] [main/WARN] (Root) "}},
      {"logger ending with a dot",
       {R"(<log4j:Event logger="a.b." timestamp="0">)", "</log4j:Event>"},
       {"[00:00:00] [/] () "}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A fresh state for each case: the unfinished event would otherwise still be open and take in
    // the lines of the next case.
    Log4jState state;
    EXPECT_EQ(feed(state, c.lines), c.expected);
  }
}

// An event may never end, or hold millions of lines: past its limits what it holds goes out at once, as at its end,
// its further block lines go out as they come, and its end tag gives nothing more.
TEST(Log4j, AnEventPastItsLimitsIsLetOutAsItComes) {
  const std::string header = "[14:07:09] [Render thread/INFO] (Minecraft)";
  // Two of these fill the byte limit exactly, so one added byte passes it. The markup before the
  // first half and the line breaks do not count towards the limit.
  const std::string half(kLog4jEventMaxBytes / 2, 'a');
  // The lines with `count` copies of `repeated` between them and `after`.
  const auto with = [](std::vector<std::string> lines, std::size_t count, const std::string& repeated,
                       const std::vector<std::string>& after) {
    // The copies are appended before the closing lines. With one message line already in the
    // input, kLog4jEventMaxLines - 1 copies reach the limit and kLog4jEventMaxLines copies pass it
    // by one.
    lines.insert(lines.end(), count, repeated);
    lines.insert(lines.end(), after.begin(), after.end());
    return lines;
  };
  struct Case {
    std::string name;
    std::vector<std::string> lines;     // an event not ended yet
    std::vector<std::string> expected;  // what they give
    std::size_t held_lines;             // what the event holds then
    std::vector<std::string> at_end;    // what its end tag and a plain line give
  };
  const Case cases[] = {
      {"at its lines limit",
       with({kStart, "<log4j:Message><![CDATA[l"}, kLog4jEventMaxLines - 1, "l", {}),
       {},
       kLog4jEventMaxLines,
       with({header + " l"}, kLog4jEventMaxLines - 1, "l", {"after"})},
      {"a line past its lines limit",
       with({kStart, "<log4j:Message><![CDATA[l"}, kLog4jEventMaxLines, "",
            {"later]]></log4j:Message>", "<log4j:Throwable><![CDATA[java.lang.Error", "\tat x]]></log4j:Throwable>"}),
       with({header + " l"}, kLog4jEventMaxLines, "", {"later", "java.lang.Error", "\tat x"}),
       0,
       {"after"}},
      {"at its bytes limit",
       {kStart, "<log4j:Throwable><![CDATA[" + half, half},
       {},
       2,
       {header + " ", half, half, "after"}},
      {"a byte past its bytes limit",
       {kStart, "<log4j:Throwable><![CDATA[" + half, half + "b", "more"},
       {header + " ", half, half + "b", "more"},
       0,
       {"after"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Log4jState state;
    const auto out = feed(state, c.lines);
    ASSERT_EQ(out.size(), c.expected.size());
    // A plain truth check, since EXPECT_EQ would print strings of half the byte limit on a
    // mismatch.
    EXPECT_TRUE(out == c.expected);
    // The event stays open after its lines were let out; that is how its end tag is still
    // recognised and swallowed instead of passing as plain text.
    ASSERT_TRUE(state.event);
    EXPECT_EQ(state.event->message.size() + state.event->throwable.size(), c.held_lines);
    // Continues with the same state: a held event comes out here, while one already let out yields
    // only the plain line.
    const auto at_end = feed(state, {"</log4j:Event>", "after"});
    ASSERT_EQ(at_end.size(), c.at_end.size());
    EXPECT_TRUE(at_end == c.at_end);
  }
}

// A value without its closing quote runs to the end of the text, and one without quotes reads as
// empty. One millisecond before the epoch belongs to the previous day, so the time must round down
// to 23:59:59 and not towards zero.
TEST(Log4j, Attribute) {
  EXPECT_EQ(log4j_attribute(R"(a level="INFO" b)", "level"), "INFO");
  EXPECT_EQ(log4j_attribute(R"(level="unterminated)", "level"), "unterminated");
  EXPECT_EQ(log4j_attribute(R"(level=INFO)", "level"), "");
  EXPECT_EQ(log4j_time_of_day(-1), "23:59:59");
}

}  // namespace
}  // namespace kavro
