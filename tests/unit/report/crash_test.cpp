// Crash reports: the records and last-crash.json, the exit and after-the-fact analysis, and the culprit finder.
#include "core/report/crash.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/json/json_record.hpp"
#include "core/app/paths.hpp"
#include "core/base/redact.hpp"
#include "support/archives.hpp"
#include "support/instance_folder.hpp"
#include "support/mod_jars.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using std::chrono::seconds;
using std::chrono::system_clock;

class NoHomeMasking : public ::testing::Test {
 protected:
  void SetUp() override { set_redact_home_for_testing(std::nullopt); }
  void TearDown() override { reset_redact_home_for_testing(); }
};

CrashReport sample_report() {
  CrashReport report;
  report.exit_code = -1;
  report.summary = "Ticking entity: java.lang.NullPointerException: boom";
  report.crash_report = "/games/pack/minecraft/crash-reports/crash-1.txt";
  report.suspects = {"Alpha (alpha), Version: 1.0"};
  report.log_tail = {"[12:00:00] [Render thread/ERROR]: boom"};
  report.hints = {"A hint."};
  report.culprits = {Culprit{"alpha", "Alpha", "alpha-1.0.jar", "modrinth:AAAA", false,
                             "Its code is in the crash stack trace", Confidence::low},
                     Culprit{"beta", "Beta", std::nullopt, std::nullopt, true, "Cannot run together with Alpha",
                             Confidence::high}};
  report.at = 1700000000;
  return report;
}

// ---------------------------------------------------------------------------------------------------------------
// Records and last-crash.json

TEST(CrashRecords, FileRoundTripKeepsEveryFieldAndIsPrettyInDeclarationOrder) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const CrashReport report = sample_report();
  write_crash_report(dir, report);
  EXPECT_EQ(read_crash_report(dir), report);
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
  EXPECT_EQ(crash_report_page_json(report).substr(0, 30), "{\"exit_code\":-1,\"summary\":\"Tic");

  remove_crash_report(dir);
  EXPECT_FALSE(read_crash_report(dir));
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
      {"{" + base + R"(, "summary": "again"})", false},                 // duplicate key
      {"{" + base + R"(, "at": "now"})", false},                        // wrong type
      {"{" + base + "} x", false},                                      // text after the document
      {"{" + base + R"(, "culprits": [)" + culprit + R"("low"}]})", true},
      {"{" + base + R"(, "culprits": [)" + culprit + R"({"high": null}}]})", true},
      {"{" + base + R"(, "culprits": [)" + culprit + R"("severe"}]})", false},
      {"{" + base + R"(, "culprits": [["a", "A", null, null, true, "r", "medium"]]})", true},
      {"{" + base + R"(, "culprits": [["a", "A", null, null, true, "r"]]})", false},
      {R"([1, "s", null, null, [], [], []])", true},                           // stops after hints
      {R"([1, "s", null, null, [], [], [], []])", true},                       // after culprits
      {R"([1, "s", null, null, [], [], [], [], 5])", true},                    // after at
      {R"([1, "s", null, null, [], []])", false},                              // shorter
      {R"([1, "s", null, null, [], [], [], [], 5, 6])", false},                // longer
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
  auto read = read_crash_report(dir);
  ASSERT_TRUE(read);
  EXPECT_EQ(read->culprits.at(0).confidence, Confidence::low);
  write_crash_report(dir, *read);
  EXPECT_EQ(read_crash_report(dir), read);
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
  EXPECT_FALSE(read_crash_report(file));

  const CrashReport original = sample_report();
  CrashReport copy = clone_crash_report(original);
  copy.culprits[0].name = "changed";
  EXPECT_EQ(original.culprits[0].name, "Alpha");
}

// ---------------------------------------------------------------------------------------------------------------
// Exit analysis

class ExitAnalysis : public NoHomeMasking {
 protected:
  InstanceDir instance() const { return test::instance_folder(dir.path()); }
  fs::path game() const { return instance().game(); }
  // A crash-report file with the given last-write time.
  void crash_file(std::string_view name, std::string_view text, system_clock::time_point when) {
    const fs::path path = game() / "crash-reports" / name;
    test::write_file(path, text);
    fs::last_write_time(path, std::chrono::file_clock::from_sys(when));
  }
  std::optional<CrashReport> analyze(std::optional<std::int32_t> code, std::vector<std::string> lines = {}) {
    return analyze_exit(code, game(), start, lines, clock);
  }

  test::ScratchDir dir;
  const system_clock::time_point start = system_clock::now() - std::chrono::hours(1);
  const ManualClock clock;
};

TEST_F(ExitAnalysis, WhetherThereIsAnythingToReport) {
  fs::create_directories(game());
  EXPECT_FALSE(analyze(0));
  EXPECT_FALSE(analyze(std::nullopt));
  EXPECT_TRUE(analyze(3));

  std::vector<std::string> stopping = {"a", "b", "c", "d", "e", "[Server thread/INFO]: Stopping!"};
  EXPECT_FALSE(analyze(1, stopping));
  EXPECT_FALSE(analyze(-1, stopping));
  EXPECT_TRUE(analyze(2, stopping));
  std::vector<std::string> sixth = {"Stopping!", "a", "b", "c", "d", "e"};
  EXPECT_TRUE(analyze(1, sixth));

  crash_file("crash-old.txt", "Description: Old\n", start - seconds(5));
  EXPECT_FALSE(analyze(0));  // older than the start
  crash_file("crash-now.txt", "Description: Exactly at the start\n", start);
  auto report = analyze(0);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, "Exactly at the start");
  EXPECT_EQ(report->crash_report, (game() / "crash-reports" / "crash-now.txt").string());
  EXPECT_FALSE(analyze(1, stopping));  // Stopping! wins even over a new crash-report file
}

TEST_F(ExitAnalysis, NewestCrashReportAndJvmLog) {
  crash_file("crash-a.txt", "Description: A\n", start + seconds(2));
  crash_file("crash-b.txt", "Description: B\n", start + seconds(3));
  crash_file("notes.log", "Description: not a report\n", start + seconds(9));
  const fs::path jvm = game() / "hs_err_pid77.log";
  test::write_file(jvm, "#\n");
  auto report = analyze(std::nullopt);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, "B");
  EXPECT_EQ(report->jvm_crash_log, jvm.string());
  EXPECT_EQ(report->exit_code, std::nullopt);

  test::ScratchDir other;
  test::write_file(other / "minecraft" / "hs_err_pid1.log", "#\n");
  report = analyze_exit(std::nullopt, other / "minecraft", start, {}, clock);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, "Minecraft was terminated");
  EXPECT_EQ(report->hints, std::vector<std::string>{"The Java VM itself crashed. This is often a graphics driver "
                                                    "problem; updating the driver usually fixes it."});
}

TEST_F(ExitAnalysis, Summaries) {
  struct Row {
    std::string crash_text;
    std::vector<std::string> lines;
    std::int32_t code;
    std::string summary;
  };
  const Row rows[] = {
      {"---- Minecraft Crash Report ----\nDescription: Ticking entity\n\n"
       "java.lang.NullPointerException: boom\n\tat a.b.C(C.java:1)\n",
       {}, 1, "Ticking entity: java.lang.NullPointerException: boom"},
      {"\tat a.b.Exception(X.java:1)\n", {"  java.lang.IllegalStateException: from the output  "}, 1,
       "java.lang.IllegalStateException: from the output"},
      {"Description: Only a description\n", {}, 1, "Only a description"},
      {"", {"nothing to see", "\tat a.b.Exception(X.java:1)"}, 3, "Minecraft exited with code 3"},
      {"Description: \nError: disk full\n", {}, 1, "Error: disk full"},
      {"Description:  two blanks \r\n", {}, 1, " two blanks "},
  };
  for (const Row& row : rows) {
    test::ScratchDir each;
    test::write_file(each / "minecraft" / "crash-reports" / "c.txt", row.crash_text);
    auto report = analyze_exit(row.code, each / "minecraft", start, row.lines, clock);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->summary, row.summary) << row.crash_text;
  }
}

TEST_F(ExitAnalysis, SummaryIsMaskedAndOnlyTheSummary) {
  register_secret("crash-secret-token-123", "mc_token");
  auto report = analyze(1, {"java.lang.Exception: bad token crash-secret-token-123"});
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, "java.lang.Exception: bad token <mc_token>");
  EXPECT_EQ(report->log_tail.at(0), "java.lang.Exception: bad token crash-secret-token-123");
}

TEST_F(ExitAnalysis, SuspectsLogTailAndHints) {
  crash_file("c.txt",
             "Suspected Mods: ignored (x)\n\tAlpha (alpha), Version: 1.0,\n\t\tat alpha.Main\n\t\tMod File: a.jar\n"
             "\tBeta (beta)\n\t,,\nStacktrace:\n\tGamma (gamma)\nSuspected Mod:\n\tDelta (delta)\n\n\tEpsilon\n"
             "  Suspected Mods: indented headers open nothing\n\tZeta\n",
             start + seconds(1));
  std::vector<std::string> lines;
  for (int i = 1; i <= 250; ++i) lines.push_back("line " + std::to_string(i));
  lines.push_back("Mod x requires y");
  lines.push_back("y, which is missing");
  auto report = analyze(1, lines);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->suspects, (std::vector<std::string>{"Alpha (alpha), Version: 1.0", "Beta (beta)", "",
                                                         "Delta (delta)"}));
  ASSERT_EQ(report->log_tail.size(), 60u);
  EXPECT_EQ(report->log_tail.front(), "line 193");
  EXPECT_EQ(report->hints,
            std::vector<std::string>{"Fabric found missing or incompatible mods. Open Mods to see dependency warnings."});
  EXPECT_TRUE(report->culprits.empty());
  EXPECT_EQ(report->at, std::chrono::duration_cast<seconds>(clock.wall_now().time_since_epoch()).count());

  auto all = analyze(5, {"java.lang.OutOfMemoryError: Java heap space", "Incompatible mods found!",
                         "MixinApplyError", "GLFW error 65542: WGL: The driver does not appear to support OpenGL"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->hints.size(), 4u);
  EXPECT_EQ(all->hints[0], "Java ran out of memory. Raise the memory allocation for this instance in Instances → "
                           "Settings.");
  EXPECT_EQ(all->hints[2], "A mod failed to patch the game, usually because it targets another Minecraft version.");
  EXPECT_EQ(all->hints[3], "The graphics driver does not support OpenGL. Update your GPU driver.");
}

// ---------------------------------------------------------------------------------------------------------------
// After-the-fact analysis

TEST_F(ExitAnalysis, AfterTheFact) {
  test::write_file(game() / "logs" / "latest.log", "[main/INFO]: Loading\n[main/INFO]: Done\n");
  EXPECT_FALSE(analyze_crash(instance(), default_content_readers(), clock));

  test::write_file(game() / "logs" / "latest.log", "[main/INFO]: Loading\n[main/ERROR]: Mixin apply failed x\n");
  auto report = analyze_crash(instance(), default_content_readers(), clock);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->exit_code, -1);
  EXPECT_EQ(report->summary, "Minecraft exited with code -1");
  EXPECT_EQ(report->hints, std::vector<std::string>{"A mod failed to patch the game, usually because it targets "
                                                    "another Minecraft version."});

  // The newest crash-report file, whatever its age; a JVM log older than a second before it is not taken.
  crash_file("crash-1.txt", "Description: First\n", system_clock::now() - std::chrono::hours(50));
  crash_file("crash-2.txt", "Description: Second\n", system_clock::now() - std::chrono::hours(48));
  test::write_file(game() / "hs_err_pid1.log", "#\n");
  fs::last_write_time(game() / "hs_err_pid1.log",
                      std::chrono::file_clock::from_sys(system_clock::now() - std::chrono::hours(49)));
  report = analyze_crash(instance(), default_content_readers(), clock);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, "Second");
  EXPECT_FALSE(report->jvm_crash_log);

  test::write_file(game() / "logs" / "latest.log", "a\nb\nc\nd\n[Server thread/INFO]: Stopping!\n");
  EXPECT_FALSE(analyze_crash(instance(), default_content_readers(), clock));
}

TEST_F(ExitAnalysis, AfterTheFactReadsOnlyTheEndOfALargeLog) {
  // A long log whose beginning is no UTF-8: the last 200 lines are read and used.
  std::string log = "\xff\xfe broken start\n";
  for (int i = 0; i < 5000; ++i) log += "[Render thread/INFO]: filler line " + std::to_string(i) + "\n";
  log += "Exception in thread \"main\" java.lang.IllegalStateException: late failure\n";
  test::write_file(game() / "logs" / "latest.log", log);
  auto report = analyze_crash(instance(), default_content_readers(), clock);
  ASSERT_TRUE(report);
  EXPECT_EQ(report->summary, "Exception in thread \"main\" java.lang.IllegalStateException: late failure");
  EXPECT_EQ(report->log_tail.front(), "[Render thread/INFO]: filler line 4941");
}

// ---------------------------------------------------------------------------------------------------------------
// Culprit finder

class CulpritFinder : public NoHomeMasking {
 protected:
  InstanceDir instance() const { return test::instance_folder(dir.path()); }
  std::vector<Culprit> find(std::string_view text) { return find_culprits(text, instance(), content.readers()); }
  void jar(std::string file, std::string id, std::string name, std::vector<std::string> classes = {},
           std::vector<std::string> ids = {}) {
    if (ids.empty()) ids = {id};
    content.add_jar(instance(), test::ModJar{std::move(file), JarMods{id, ids, name}, std::move(classes)});
  }
  static std::vector<std::string> ids(const std::vector<Culprit>& culprits) {
    std::vector<std::string> out;
    for (const Culprit& c : culprits) out.push_back(c.mod_id + ":" + std::string(json::word(c.confidence)));
    return out;
  }

  test::ScratchDir dir;
  test::FakeContent content;
};

TEST(ModMentions, Parsing) {
  EXPECT_EQ(parse_mod_mentions("Mod 'Sodium' (sodium) 0.5 is incompatible with mod 'Iris Shaders' (iris) 1.6"),
            (std::vector<ModMention>{{"sodium", "Sodium"}, {"iris", "Iris Shaders"}}));
  EXPECT_EQ(parse_mod_mentions("'A' (has space), 'B' ()"), (std::vector<ModMention>{{"", "B"}}));
  EXPECT_EQ(parse_mod_mentions("it's 'Quote's' (q) and 'unterminated' (x"),
            (std::vector<ModMention>{{"q", "s 'Quote's"}}));
  EXPECT_TRUE(parse_mod_mentions("no mentions here").empty());
}

TEST_F(CulpritFinder, LoaderMessages) {
  struct Row {
    std::string line;
    std::vector<Culprit> culprits;
  };
  const auto high = [](std::string id, std::string name, std::string reason) {
    return Culprit{std::move(id), std::move(name), std::nullopt, std::nullopt, true, std::move(reason),
                   Confidence::high};
  };
  const Row rows[] = {
      {"\t- Mod 'Alpha' (alpha) 1.0 is incompatible with mod 'Beta' (beta) 2.0, but both are present!",
       {high("alpha", "Alpha", "Cannot run together with Beta"), high("beta", "Beta", "Cannot run together with Alpha")}},
      {"Mod 'Alpha' (alpha) is incompatible with everything", {}},
      {"- Mod 'Alpha' (alpha) 1.0 requires version 1.20.1 of 'Minecraft' (minecraft), but only the wrong version is "
       "present: 1.19!",
       {high("alpha", "Alpha", "Built for a different Minecraft version (Minecraft mismatch)")}},
      {"- Mod 'Alpha' (alpha) requires version 17 or later of 'OpenJDK 64-Bit Server VM' (java), which is missing!",
       {high("alpha", "Alpha", "Needs Java 17 or newer, but this instance runs an older Java")}},
      {"- Mod 'Alpha' (alpha) requires any version of 'OpenJDK' (java), which is missing!",
       {high("alpha", "Alpha", "Needs Java a newer or newer, but this instance runs an older Java")}},
      {"- Mod 'Alpha' (alpha) requires something, which is missing!",
       {high("alpha", "Alpha", "Has a missing or wrong dependency")}},
      {"- Mod 'Alpha' (alpha) requires any version of 'Cloth Config' (cloth-config), which is missing!",
       {high("alpha", "Alpha", "Needs Cloth Config, which is not installed")}},
      {"- Mod 'Alpha' (alpha) requires version 2 of 'Cloth Config' (cloth-config), but a wrong version is present: 1",
       {high("alpha", "Alpha", "Needs a different version of Cloth Config")}},
      {"requires nothing quoted, which is missing", {}},
      {"Mixin apply for mod alpha_2-b failed alpha.mixins.json:Foo from mod alpha_2-b -> net.minecraft.X",
       {high("alpha_2-b", "alpha_2-b", "Failed to patch the game (mixin error), usually a version mismatch")}},
      {"Something from mod alpha went wrong", {}},
      {"Mixin failed from mod [alpha]", {}},
      {"- Mod 'Fabric API' (fabric-api) is incompatible with mod 'Fabric Loader' (fabricloader)", {}},
      {"- Mod 'X' (fabric-rendering-v1) requires any version of 'Y' (java), which is missing!", {}},
  };
  for (const Row& row : rows) EXPECT_EQ(find(row.line), row.culprits) << row.line;
}

TEST_F(CulpritFinder, MergingOrderingAndCut) {
  const std::string text =
      "Suspected Mods:\n\tAlpha (alpha)\n\tBeta (beta)\n\tGamma (gamma)\n\tDelta (delta)\n\n"
      "Mod 'Alpha' (alpha) is incompatible with mod 'Epsilon' (epsilon)\n"
      "Mod 'Zeta' (zeta) is incompatible with mod 'Eta' (eta)\n"
      "Mod 'Epsilon' (epsilon) is incompatible with mod 'Gamma' (gamma)\n";
  const auto culprits = find(text);
  EXPECT_EQ(ids(culprits), (std::vector<std::string>{"alpha:high", "epsilon:high", "zeta:high", "eta:high",
                                                      "gamma:high"}));
  // Epsilon was first suspected with Alpha's reason and keeps it; Gamma moved up from medium with the new one.
  EXPECT_EQ(culprits[1].reason, "Cannot run together with Alpha");
  EXPECT_EQ(culprits[4].reason, "Cannot run together with Epsilon");
  EXPECT_EQ(culprits[4].name, "Gamma");

  const auto seven = find(
      "Suspected Mods:\n\tA (a)\n\tB (b)\n\tC (c)\n\tD (d)\n\tE (e)\n\nMod 'F' (f) is incompatible with mod 'G' (g)");
  EXPECT_EQ(ids(seven), (std::vector<std::string>{"f:high", "g:high", "a:medium", "b:medium", "c:medium"}));
}

TEST_F(CulpritFinder, SuspectedModsList) {
  EXPECT_EQ(ids(find("  Suspected Mods:\n\tAlpha (alpha)\n")), std::vector<std::string>{});
  EXPECT_EQ(ids(find("Suspected Mod: Alpha (alpha)\n\tBeta (beta), Version: 2\n--\n\tGamma (gamma)\n")),
            std::vector<std::string>{"beta:medium"});
  // Stack frames under a suspect name source files, not mods.
  const auto culprits =
      find("Suspected Mod:\n\tSodium (sodium), Version: 0.5.8\n\t\tIssue tracker URL: https://example.org/issues\n"
           "\t\tat TRANSFORMER/sodium@0.5.8/me.jellysquid.mods.sodium.Foo.bar(Foo.java:36)\n");
  ASSERT_EQ(culprits.size(), 1u);
  EXPECT_EQ(culprits[0], (Culprit{"sodium", "Sodium", std::nullopt, std::nullopt, true,
                                  "Named in the crash report's suspected mods", Confidence::medium}));
}

TEST_F(CulpritFinder, ModIndexFromJarsLockAndMetadata) {
  jar("alpha-1.0.jar", "alpha", "Alpha Meta");
  jar("beta-2.0.jar.disabled", "beta", "Beta Meta", {}, {"beta", "beta-core"});
  jar("gamma-3.0.JAR", "gamma", "Gamma");
  jar("delta.jar", "delta", "");
  content.add_lock_item({true, "ALPHA-1.0.jar", "Alpha From Lock", "modrinth:abc"});
  content.add_lock_item({false, "beta-2.0.jar", "Not a mod item", "curseforge:1"});
  // A jar that is no zip archive is indexed without package prefixes.
  jar("broken.jar", "broken", "Broken", {"broken/pkg/x/A.class"});
  test::write_file(instance().mods() / "broken.jar", "PK but not really a zip archive");
  // A jar without metadata, and one whose metadata names no own id, are left out.
  content.add_jar(instance(), test::ModJar{"omega.jar", JarMods{std::nullopt, {"omega"}, "Omega"}, {}});
  test::write_file(instance().mods() / "plain.jar", "not a zip");

  EXPECT_EQ(find("at broken.pkg.x.A.run()\nSuspected Mods:\n\tX (broken)\n").at(0).file, "broken.jar");
  const auto culprits = find(
      "Suspected Mods:\n\tA (alpha)\n\tB (beta-core)\n\tG (gamma)\n\tD (delta)\n\tO (omega)\n\tP (plain)\n");
  ASSERT_EQ(culprits.size(), 5u);
  EXPECT_EQ(culprits[0], (Culprit{"alpha", "Alpha From Lock", "alpha-1.0.jar", "modrinth:abc", true,
                                  "Named in the crash report's suspected mods", Confidence::medium}));
  EXPECT_EQ(culprits[1], (Culprit{"beta-core", "Beta Meta", "beta-2.0.jar", std::nullopt, false,
                                  "Named in the crash report's suspected mods", Confidence::medium}));
  EXPECT_EQ(culprits[2].name, "G");  // an upper-case ".JAR" is not indexed
  EXPECT_FALSE(culprits[2].file);
  EXPECT_EQ(culprits[3].name, "");  // the metadata's empty display name stands
  EXPECT_EQ(culprits[4].name, "O");
}

TEST(DefaultContentReaders, LockItemsComeFromTheInstancesContentLock) {
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  const auto readers = default_content_readers();
  EXPECT_TRUE(readers.lock_items(dir).empty());  // no lock
  test::write_file(dir.content_lock(),
                   R"({"schema":1,"items":[)"
                   R"({"provider":"modrinth","kind":"mod","project_id":"AANobbMI","title":"Sodium","version_name":"1",)"
                   R"("file_name":"sodium.jar","sha1":"aa","size":1,"enabled":true,"origin":"user","installed_at":0},)"
                   R"({"provider":"local","kind":"resourcepack","title":"Faithful","version_name":"1",)"
                   R"("file_name":"f.zip","sha1":"bb","size":1,"enabled":false,"origin":"user","installed_at":0}]})");
  const auto items = readers.lock_items(dir);
  ASSERT_EQ(items.size(), 2u);
  EXPECT_TRUE(items[0].is_mod);
  EXPECT_EQ(items[0].file_name, "sodium.jar");
  EXPECT_EQ(items[0].title, "Sodium");
  EXPECT_EQ(items[0].key, "modrinth:AANobbMI");
  EXPECT_FALSE(items[1].is_mod);
  EXPECT_EQ(items[1].key, "file:bb");
  // A lock the reader refuses gives no items rather than an error.
  test::write_file(dir.content_lock(), R"({"items":[{"kind":"mod"}]})");
  EXPECT_TRUE(readers.lock_items(dir).empty());
}

TEST_F(CulpritFinder, DefaultReadersNameAModFromItsJar) {
  const fs::path jar_path = instance().mods() / "alpha-1.0.jar";
  fs::create_directories(jar_path.parent_path());
  test::write_zip(jar_path,
                  {{"fabric.mod.json", R"({"id":"alpha","name":"Alpha Mod","provides":["zeta","alpha-api","zeta"]})"},
                   {"com/alpha/core/Main.class", "\xCA\xFE\xBA\xBE"}});
  const auto readers = default_content_readers();
  const auto meta = readers.jar_metadata(jar_path);
  ASSERT_TRUE(meta);
  EXPECT_EQ(meta->id, "alpha");
  EXPECT_EQ(meta->ids, (std::vector<std::string>{"alpha", "alpha-api", "zeta"}));
  EXPECT_EQ(meta->name, "Alpha Mod");

  // Named through a provided id in a loader message and from its code in a frame.
  const auto culprits = find_culprits(
      "Mod 'Zeta' (zeta) 1.0 is incompatible with mod 'Beta' (beta) 2.0\n\tat com.alpha.core.Main.run(Main.java:1)\n",
      instance(), readers);
  ASSERT_EQ(culprits.size(), 3u);
  EXPECT_EQ(culprits[0].mod_id, "zeta");
  EXPECT_EQ(culprits[0].name, "Alpha Mod");
  EXPECT_EQ(culprits[0].file, "alpha-1.0.jar");
  EXPECT_EQ(culprits[1].mod_id, "beta");
  EXPECT_EQ(culprits[1].name, "Beta");
  EXPECT_FALSE(culprits[1].file);
  EXPECT_EQ(culprits[2].mod_id, "alpha");
  EXPECT_EQ(culprits[2].name, "Alpha Mod");
  EXPECT_EQ(culprits[2].file, "alpha-1.0.jar");
  EXPECT_EQ(culprits[2].reason, "Its code is in the crash stack trace");
}

TEST_F(CulpritFinder, StackFrames) {
  jar("Alpha-1.0.jar", "alpha", "Alpha", {"com/alpha/Main.class", "com/alpha/Util.class", "META-INF/zz/yy/Q.class"});
  jar("googly.jar", "googly", "Googly", {"com/google/googly/A.class", "com/google/googly/B.class"});
  jar("beta.jar", "beta", "Beta", {"com/alpha/render/Shared.class", "com/alpha/render/deep/X.class"});
  struct Row {
    std::string frame;
    std::vector<std::string> ids;
  };
  const Row rows[] = {
      {"\tat com.alpha.Main.run(Main.java:3)", {"alpha:medium"}},
      {"\tat com.alpha.render.deep.X.draw(X.java:3)", {"beta:medium"}},  // the longer prefix wins
      {"\tat net.minecraft.client.Foo.bar(Foo.java:1) ~[ALPHA-1.0.JAR:?]", {"alpha:medium"}},
      {"\tat com.google.googly.A.b(A.java:1)", {}},
      {"\tat com.google.googly.A.b(A.java:1) [googly.jar:1.0]", {"googly:medium"}},
      {"\tat unknown.pkg.Foo.bar(Foo.java:1) ~[unknown.jar:?]", {}},
      {"\tat META-INF.zz.yy.Q.run(Q.java:1)", {}},
      {"at com.alphabet.Other.run", {"alpha:medium"}},  // prefixes are compared without a dot
  };
  for (const Row& row : rows) EXPECT_EQ(ids(find(row.frame)), row.ids) << row.frame;

  std::string frames;
  for (int i = 0; i < 80; ++i) frames += "\tat java.lang.Thread.run(Thread.java:1)\n";
  EXPECT_EQ(ids(find(frames + "\tat com.alpha.Main.run(Main.java:3)\n")), std::vector<std::string>{});
  EXPECT_EQ(ids(find(frames.substr(0, frames.size() / 80 * 79) + "\tat com.alpha.Main.run(Main.java:3)\n")),
            std::vector<std::string>{"alpha:medium"});
}

TEST_F(CulpritFinder, PackagePrefixesAreTheFiveMostFrequent) {
  std::vector<std::string> classes;
  const auto add = [&](const std::string& prefix, int count) {
    for (int i = 0; i < count; ++i) classes.push_back(prefix + "/C" + std::to_string(i) + ".class");
  };
  add("p1/a/b", 6);
  add("p2/a/b", 5);
  add("p3/a/b", 4);
  add("p4/a/b", 3);
  add("p5/a/b", 2);
  add("p6/a/b", 1);
  jar("many.jar", "many", "Many", classes);
  EXPECT_EQ(ids(find("at p5.a.b.C0.x()")), std::vector<std::string>{"many:medium"});
  EXPECT_EQ(ids(find("at p6.a.b.C0.x()")), std::vector<std::string>{});

  // A zip64 central directory (more than 65535 entries) is read as well.
  std::vector<std::string> huge;
  for (int i = 0; i < 66000; ++i) huge.push_back("huge/pkg/x/C" + std::to_string(i) + ".class");
  jar("huge.jar", "huge", "Huge", huge);
  EXPECT_EQ(ids(find("at huge.pkg.x.C1.run()")), std::vector<std::string>{"huge:medium"});

  // Only the first 4000 entries of a jar are looked at.
  std::vector<std::string> late(4000, "META-INF/versions/9/a/b/C.class");
  for (std::size_t i = 0; i < late.size(); ++i) late[i] = "filler" + std::to_string(i) + ".txt";
  late.push_back("late/pkg/x/C.class");
  jar("late.jar", "late", "Late", late);
  EXPECT_EQ(ids(find("at late.pkg.x.C.run()")), std::vector<std::string>{});
}

TEST_F(CulpritFinder, SummarizeAddsAHeadlineOnlyForACertainFirstCulprit) {
  const InstanceDir instance = this->instance();
  test::write_file(instance.game() / "crash-reports" / "c.txt",
                   "Suspected Mods:\n\tAlpha (alpha)\n\nMod 'Beta' (beta) is incompatible with mod 'Gamma' (gamma)\n");
  CrashReport report;
  report.crash_report = (instance.game() / "crash-reports" / "c.txt").string();
  report.hints = {"first"};
  report.culprits = {Culprit{"old", "Old", std::nullopt, std::nullopt, true, "r", Confidence::high}};
  summarize_culprits(report, instance, content.readers());
  EXPECT_EQ(ids(report.culprits), (std::vector<std::string>{"beta:high", "gamma:high", "alpha:medium"}));
  EXPECT_EQ(report.hints,
            (std::vector<std::string>{"Beta is the most likely cause. Cannot run together with Gamma.", "first"}));

  CrashReport medium;
  medium.log_tail = {"Suspected Mods:", "\tAlpha (alpha)"};
  medium.hints = {"kept"};
  summarize_culprits(medium, instance, content.readers());
  EXPECT_EQ(ids(medium.culprits), std::vector<std::string>{"alpha:medium"});
  EXPECT_EQ(medium.hints, std::vector<std::string>{"kept"});

  // latest.log counts when it is UTF-8 text, and adds nothing otherwise.
  CrashReport from_log;
  test::write_file(instance.game() / "logs" / "latest.log", "Mod 'Delta' (delta) is incompatible with mod 'E' (e)\n");
  summarize_culprits(from_log, instance, content.readers());
  EXPECT_EQ(ids(from_log.culprits), (std::vector<std::string>{"delta:high", "e:high"}));
  test::write_file(instance.game() / "logs" / "latest.log",
                   "\xff Mod 'Delta' (delta) is incompatible with mod 'E' (e)\n");
  CrashReport broken;
  broken.culprits = from_log.culprits;
  summarize_culprits(broken, instance, content.readers());
  EXPECT_TRUE(broken.culprits.empty());
  EXPECT_TRUE(broken.hints.empty());
}

}  // namespace
}  // namespace kavro
