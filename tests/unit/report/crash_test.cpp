// Crash report records: last-crash.json, its reading rules and the culprit record.
#include "core/report/crash.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_record.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

CrashReport sample_report() {
  CrashReport report;
  report.exit_code = -1;
  report.summary = "Ticking entity: java.lang.NullPointerException: boom";
  report.crash_report = "/games/pack/minecraft/crash-reports/crash-1.txt";
  report.suspects = {"Alpha (alpha), Version: 1.0"};
  report.log_tail = {"[12:00:00] [Render thread/ERROR]: boom"};
  report.hints = {"A hint."};
  report.culprits = {
      Culprit{"alpha", "Alpha", "alpha-1.0.jar", "modrinth:AAAA", false, "Its code is in the crash stack trace",
              Confidence::low},
      Culprit{"beta", "Beta", std::nullopt, std::nullopt, true, "Cannot run together with Alpha", Confidence::high}};
  report.at = 1700000000;
  return report;
}

TEST(CrashRecords, FileRoundTripKeepsEveryFieldAndIsPrettyInDeclarationOrder) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const CrashReport report = sample_report();
  write_crash_report(dir, report);
  EXPECT_EQ(read_crash_report(dir).value(), report);
  EXPECT_EQ(test::read_file(dir.meta() / "last-crash.json"),
            R"({
  "exit_code": -1,
  "summary": "Ticking entity: java.lang.NullPointerException: boom",
  "crash_report": "/games/pack/minecraft/crash-reports/crash-1.txt",
  "jvm_crash_log": null,
  "suspects": [
    "Alpha (alpha), Version: 1.0"
  ],
  "log_tail": [
    "[12:00:00] [Render thread/ERROR]: boom"
  ],
  "hints": [
    "A hint."
  ],
  "culprits": [
    {
      "mod_id": "alpha",
      "name": "Alpha",
      "file": "alpha-1.0.jar",
      "key": "modrinth:AAAA",
      "enabled": false,
      "reason": "Its code is in the crash stack trace",
      "confidence": "low"
    },
    {
      "mod_id": "beta",
      "name": "Beta",
      "file": null,
      "key": null,
      "enabled": true,
      "reason": "Cannot run together with Alpha",
      "confidence": "high"
    }
  ],
  "at": 1700000000
})");

  remove_crash_report(dir);
  EXPECT_EQ(read_crash_report(dir).value(), std::nullopt);
  remove_crash_report(dir);  // a missing file is no failure
}

TEST(CrashRecords, ReadingRules) {
  const std::string base = R"("exit_code": null, "summary": "s", "crash_report": null, "jvm_crash_log": null,
                              "suspects": [], "log_tail": ["l"], "hints": [])";
  const std::string culprit = R"({"mod_id": "a", "name": "A", "enabled": true, "reason": "r", "confidence": )";
  struct Row {
    std::string text;
    bool readable;
  };
  const Row rows[] = {
      {"{" + base + "}", true},
      {"{" + base + R"(, "extra": [1, {"x": 2}]})", true},
      {R"({"exit_code": 2, "summary": "s", "suspects": [], "log_tail": [], "hints": []})", true},
      {R"({"summary": "s", "suspects": [], "log_tail": []})", false},  // no hints
      {R"({"suspects": [], "log_tail": [], "hints": []})", false},     // no summary
      {R"({"summary": "s", "log_tail": [], "hints": []})", false},     // no suspects
      {R"({"summary": "s", "suspects": [], "hints": []})", false},     // no log_tail
      {"{" + base + R"(, "summary": "again"})", false},                // duplicate key
      {"{" + base + R"(, "at": "now"})", false},                       // wrong type
      {"{" + base + "} x", false},                                     // text after the document
      {"{" + base + R"(, "culprits": [)" + culprit + R"("low"}]})", true},
      {"{" + base + R"(, "culprits": [)" + culprit + R"({"high": null}}]})", true},
      {"{" + base + R"(, "culprits": [)" + culprit + R"("severe"}]})", false},
      {"{" + base + R"(, "culprits": [["a", "A", null, null, true, "r", "medium"]]})", true},
      {"{" + base + R"(, "culprits": [["a", "A", null, null, true, "r"]]})", false},
      {R"([1, "s", null, null, [], [], []])", true},             // stops after hints
      {R"([1, "s", null, null, [], [], [], []])", true},         // after culprits
      {R"([1, "s", null, null, [], [], [], [], 5])", true},      // after at
      {R"([1, "s", null, null, [], []])", false},                // shorter
      {R"([1, "s", null, null, [], [], [], [], 5, 6])", false},  // longer
      {"not json", false},
  };
  for (const Row& row : rows) EXPECT_EQ(parse_crash_report(row.text).has_value(), row.readable) << row.text;

  const auto minimal = parse_crash_report(rows[2].text);
  ASSERT_TRUE(minimal);
  EXPECT_TRUE(minimal->culprits.empty());
  EXPECT_EQ(minimal->at, 0);
  EXPECT_FALSE(minimal->crash_report);
  const auto array = parse_crash_report(rows[17].text);
  ASSERT_TRUE(array);
  EXPECT_EQ(array->at, 5);

  // Extra keys are gone and a low culprit stays low once written again; absent file and key are written as null.
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  test::write_file(dir.meta() / "last-crash.json", rows[10].text);
  auto read = read_crash_report(dir).value();
  ASSERT_TRUE(read);
  EXPECT_EQ(read->culprits.at(0).confidence, Confidence::low);
  write_crash_report(dir, *read);
  EXPECT_EQ(read_crash_report(dir).value(), read);
  EXPECT_EQ(json::write_compact(read->culprits.at(0)),
            R"({"mod_id":"a","name":"A","file":null,"key":null,"enabled":true,"reason":"r","confidence":"low"})");
}

TEST(CrashRecords, CulpritReaderMessages) {
  EXPECT_EQ(json::read<Culprit>(R"(["a", "A", null])").error().message,
            "invalid length 3, expected struct Culprit with 7 elements");
  EXPECT_EQ(json::read<Culprit>(R"({"mod_id": "a", "name": "A", "enabled": true, "reason": "r"})").error().message,
            "missing field `confidence`");
  EXPECT_EQ(json::read<Culprit>(R"({"mod_id": "a", "mod_id": "b"})").error().message, "duplicate field `mod_id`");
  EXPECT_EQ(json::read<Culprit>(R"(["a", "A", null, null, true, "r", "severe"])").error().message,
            "unknown variant `severe`, expected one of `low`, `medium`, `high`");
}

TEST(CrashRecords, WriteFailureLeavesNothingAndCloneIsIndependent) {
  test::ScratchDir home;
  const InstanceDir file = test::instance_folder(home.path(), "file");
  test::write_file(file.path(), "x");
  write_crash_report(file, sample_report());  // .kavro cannot be made below a file: ignored
  EXPECT_EQ(read_crash_report(file).value(), std::nullopt);

  const CrashReport original = sample_report();
  CrashReport copy = clone_crash_report(original);
  copy.culprits[0].name = "changed";
  EXPECT_EQ(original.culprits[0].name, "Alpha");
}

}  // namespace
}  // namespace kavro
