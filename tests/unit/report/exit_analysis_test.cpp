// The analysis of a finished run and the after-the-fact analysis of an instance folder.
#include "core/report/exit_analysis.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <string>
#include <vector>

#include "core/app/paths.hpp"
#include "core/base/redact.hpp"
#include "core/instance/logs.hpp"
#include "support/instance_folder.hpp"
#include "support/redact_home.hpp"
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

  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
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
       {},
       1,
       "Ticking entity: java.lang.NullPointerException: boom"},
      {"\tat a.b.Exception(X.java:1)\n",
       {"  java.lang.IllegalStateException: from the output  "},
       1,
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
  EXPECT_EQ(report->suspects,
            (std::vector<std::string>{"Alpha (alpha), Version: 1.0", "Beta (beta)", "", "Delta (delta)"}));
  ASSERT_EQ(report->log_tail.size(), 60u);
  EXPECT_EQ(report->log_tail.front(), "line 193");
  EXPECT_EQ(report->hints, std::vector<std::string>{
                               "Fabric found missing or incompatible mods. Open Mods to see dependency warnings."});
  EXPECT_TRUE(report->culprits.empty());
  EXPECT_EQ(report->at, std::chrono::duration_cast<seconds>(clock.wall_now().time_since_epoch()).count());

  auto all = analyze(5, {"java.lang.OutOfMemoryError: Java heap space", "Incompatible mods found!", "MixinApplyError",
                         "GLFW error 65542: WGL: The driver does not appear to support OpenGL"});
  ASSERT_TRUE(all);
  EXPECT_EQ(all->hints.size(), 4u);
  EXPECT_EQ(all->hints[0],
            "Java ran out of memory. Raise the memory allocation for this instance in Instances → "
            "Settings.");
  EXPECT_EQ(all->hints[2], "A mod failed to patch the game, usually because it targets another Minecraft version.");
  EXPECT_EQ(all->hints[3], "The graphics driver does not support OpenGL. Update your GPU driver.");

  // A mixin that cannot even be prepared, in the older and the newer wording.
  for (const char* line : {"[main/FATAL]: Mixin prepare failed preparing BlockMixin in alpha.mixins.json: x",
                           "[main/ERROR]: Mixin prepare for mod alpha failed preparing Foo in alpha.mixins.json: x"}) {
    const auto prepare = analyze(1, {line});
    ASSERT_TRUE(prepare);
    EXPECT_EQ(prepare->hints, std::vector<std::string>{all->hints[2]}) << line;
  }
}

// The suspects blocks of real Forge 47 crash reports: each mod's details stand one level deeper and are no suspects.
TEST_F(ExitAnalysis, SuspectsOfForgeCrashReportsLeaveOutTheirDetails) {
  struct Case {
    std::string block;
    std::vector<std::string> suspects;
  };
  const Case cases[] = {
      {"-- Head --\nThread: Render thread\nSuspected Mod: \n\tHellion's Sniffer+ (snifferplus), Version: 0.3.0\n"
       "\t\tIssue tracker URL: https://github.com/Dariensg/Hellions-Sniffer-Plus/issues\n"
       "\t\tMixin class: com.helliongames.snifferplus.mixin.MixinSnifferRenderer\n"
       "\t\tTarget: net.minecraft.client.renderer.entity.SnifferRenderer\n"
       "\t\tat TRANSFORMER/minecraft@1.20.1/net.minecraft.client.renderer.entity.SnifferRenderer.handler$boe000$"
       "snifferplus_addSaddleLayer(SnifferRenderer.java:528)\nStacktrace:\n",
       {"Hellion's Sniffer+ (snifferplus), Version: 0.3.0"}},
      {"-- Head --\nThread: Render thread\nSuspected Mod: \n\tCrow Communication Mod (crowcommunication), Version: "
       "1.0.0\n\t\tIssue tracker URL: https://github.com/Akirabane/crowcommunication/issues\n"
       "\t\tat TRANSFORMER/crowcommunication@1.0.0/com.crowcommunication.corbeau.CorbeauCommand.register("
       "CorbeauCommand.java:43)\nStacktrace:\n",
       {"Crow Communication Mod (crowcommunication), Version: 1.0.0"}},
      {"Suspected Mods:\n\tAlpha (alpha)\n\t\tIssue tracker URL: x\n\tBeta (beta)\n\n",
       {"Alpha (alpha)", "Beta (beta)"}},
  };
  for (const Case& c : cases) {
    fs::remove_all(game() / "crash-reports");
    crash_file("c.txt", c.block, start + seconds(1));
    const auto report = analyze(1);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->suspects, c.suspects) << c.block;
  }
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
  EXPECT_EQ(report->summary, "[main/ERROR]: Mixin apply failed x");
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

// A game that shows an error screen ends with exit code 0 when the player closes it, and a server that cannot
// start may stop cleanly: the files alone tell of the failure, at the end of the run and after the fact alike.
TEST_F(ExitAnalysis, TheFilesAloneTellOfACrashAndBothAnalysesDecideAlike) {
  std::string filler;
  for (int i = 0; i < 300; ++i) filler += "[Render thread/INFO]: filler line " + std::to_string(i) + "\n";
  struct Case {
    std::string log;
    bool crash;
  };
  const Case cases[] = {
      {"[main/ERROR] [minecraft/Main]: Failed to start the minecraft server\n", true},
      {"net.neoforged.fml.ModLoadingException: Loading errors encountered:\n", true},
      {"net.minecraftforge.fml.common.MissingModsException: Mod alpha (Alpha) requires [beta@[1.0,)]\n", true},
      {"net.minecraftforge.fml.common.DuplicateModsFoundException: \nDuplicate Mods:\n", true},
      {"#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n", true},
      // A failure early in a log that goes on for a while before the game gives up.
      {"[main/ERROR]: Mixin apply failed alpha.mixins.json:Foo\n" + filler, true},
      {"[main/INFO]: Loading\n" + filler, false},
      {"[Server thread/ERROR]: Failed to start the minecraft server\n" + filler +
           "a\nb\n[Server thread/INFO]: Stopping!\n",
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log.substr(0, 80));
    test::write_file(game() / "logs" / "latest.log", c.log);
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(c.log)) lines.emplace_back(line);
    EXPECT_EQ(analyze_crash(instance(), default_content_readers(), clock).has_value(), c.crash);
    EXPECT_EQ(analyze(0, lines).has_value(), c.crash);
  }
}

TEST_F(ExitAnalysis, HintsForJavaVersionsGraphicsDriversAndWhatTheJvmLogSays) {
  const std::string jvm =
      "The Java VM itself crashed. This is often a graphics driver problem; updating the driver usually fixes it.";
  const std::string driver_crash = "The graphics driver crashed the game. Update your GPU driver.";
  const std::string no_opengl = "The graphics driver does not support OpenGL. Update your GPU driver.";
  const std::string vm_memory =
      "Java could not get the memory this instance asks for. Lower the memory allocation in Instances → Settings or "
      "close other programs.";
  struct Case {
    std::string log;
    std::string jvm_log;  // written as hs_err_pid1.log when not empty
    std::vector<std::string> hints;
  };
  const Case cases[] = {
      {"Caused by: java.lang.UnsupportedClassVersionError: a/B has been compiled by a more recent version of the Java "
       "Runtime (class file version 61.0), this version of the Java Runtime only recognizes class file versions up "
       "to 52.0",
       "",
       {"The game or a mod needs Java 17 or newer, but this instance ran Java 8. Choose a newer Java for this "
        "instance in Instances → Settings."}},
      {"Caused by: java.lang.UnsupportedClassVersionError: a/B : Unsupported major.minor version 52.0\n"
       "\tJava Version: 1.7.0_80, Oracle Corporation",
       "",
       {"The game or a mod needs Java 8 or newer, but this instance ran Java 7. Choose a newer Java for this "
        "instance in Instances → Settings."}},
      {"[main/INFO]: ModLauncher 5.1.2 starting: java version 17.0.1 by Eclipse Adoptium\n"
       "java.lang.ClassCastException: class jdk.internal.loader.ClassLoaders$AppClassLoader cannot be cast to class "
       "java.net.URLClassLoader",
       "",
       {"This Minecraft version needs an older Java, such as Java 8, but this instance ran Java 17. Choose an older "
        "Java for this instance in Instances → Settings."}},
      {"org.lwjgl.LWJGLException: Pixel format not accelerated", "", {no_opengl}},
      // The JVM's own log says where it failed: a driver library, its memory, or elsewhere.
      {"", "#\n# Problematic frame:\n# C  [nvoglv64.dll+0xa1b2c]\n#\n", {driver_crash}},
      {"", "#\n# Problematic frame:\n# C  [libnvidia-glcore.so.535.54.03+0x1]\n", {driver_crash}},
      {"", "#\n# There is insufficient memory for the Java Runtime Environment to continue.\n", {vm_memory}},
      {"", "#\n# Problematic frame:\n# C  [lwjgl.dll+0x1c2f]\n", {jvm}},
      {"", "#\n# Problematic frame:\n# V  [jvm.dll+0x1]\n", {jvm}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.log + c.jvm_log);
    fs::remove_all(game());
    fs::create_directories(game());
    if (!c.jvm_log.empty()) test::write_file(game() / "hs_err_pid1.log", c.jvm_log);
    std::vector<std::string> lines;
    for (std::string_view line : split_lines(c.log)) lines.emplace_back(line);
    const auto report = analyze(1, lines);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->hints, c.hints);
  }
}

}  // namespace
}  // namespace kavro
