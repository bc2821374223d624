// The record of a game's run: written at its end with the verdict and its evidence, and judged again by "Check last
// crash" through the same function, so both answers agree for every shape a run can end in.
#include "core/report/run_record.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/fd.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/logs.hpp"
#include "core/report/exit_analysis.hpp"
#include "support/instance_folder.hpp"
#include "support/mod_jars.hpp"
#include "support/redact_home.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using std::chrono::system_clock;

// The views from split_lines are copied into owned strings, so the result no longer depends on
// `text`. That lets callers pass a temporary string, and gives run_record_of the vector of strings
// it takes.
std::vector<std::string> lines_of(std::string_view text) {
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(text)) lines.emplace_back(line);
  return lines;
}

// gtest builds a new fixture object for each test, so every test gets its own scratch folders and
// its own `start`. State carries over only inside one test body, which is why the table-driven
// tests empty `home` at the top of their loops.
class RunRecords : public ::testing::Test {
 protected:
  // The override lives outside the fixture object, so it would carry over into the next test if
  // TearDown did not undo it. gtest runs TearDown even when an ASSERT_ has left the test body
  // early.
  void SetUp() override { set_redact_home_for_testing(std::nullopt); }
  void TearDown() override { reset_redact_home_for_testing(); }

  // The instance is worked out again from `home` at each call and nothing about it is cached. A
  // test can therefore delete everything under `home` and go on using instance(), game() and the
  // paths built on them.
  InstanceDir instance() const { return test::instance_folder(home.path()); }
  fs::path game() const { return instance().game(); }
  // The run's end is the moment of this call and its start is the fixture's `start`, so the
  // recorded run spans about an hour. Files a test wrote before calling this are no newer than the
  // end. Tests that need an exact end call run_record_of themselves.
  RunRecord record(std::optional<std::int32_t> code, std::vector<std::string> output) const {
    return run_record_of(code, start, system_clock::now(), output);
  }

  test::ScratchDir home;
  // A second folder outside the instance, for a file that can be reached only through a path
  // printed in the output. Emptying `home` between cases does not touch it.
  test::ScratchDir elsewhere;
  // Fixed once per test, an hour back, so that times such as `start + 5 minutes` still lie in the
  // past and a file written during the test is newer than them.
  const system_clock::time_point start = system_clock::now() - std::chrono::hours(1);
  // It is const, so no test moves it. File times and the bounds of a run come from system_clock,
  // not from this clock.
  const ManualClock clock;
  test::FakeContent content;
};

TEST_F(RunRecords, ARecordIsWrittenWholeAndReadBack) {
  // The optional parts are filled with values that differ from one another, so a field that is
  // lost or swapped between writing and reading shows up in the comparison, as far as the record's
  // equality covers it. An exit code and a signal stand side by side only for this purpose.
  RunRecord written = record(3, {"a", "b"});
  written.signal = 9;
  written.pid = 42;
  written.crashed = true;
  written.evidence = RunEvidence{EvidenceKind::failed_start, "/g/logs/latest.log", 12, "Mixin apply failed"};
  // This has to be an ASSERT_: without a written record the read below would fail for a reason of
  // its own.
  ASSERT_TRUE(write_run_record(instance(), written));
  EXPECT_EQ(read_run_record(instance()), written);
  // A record larger than the cap, a folder or damaged text under its name is none.
  test::write_file(run_record_path(instance()), "{not json");
  EXPECT_FALSE(read_run_record(instance()));
  // One byte past the limit, the smallest size that has to be refused.
  test::write_file(run_record_path(instance()), std::string(kRunRecordMaxBytes + 1, ' '));
  EXPECT_FALSE(read_run_record(instance()));
}

TEST_F(RunRecords, TheLaunchLogIsBoundedToItsLastLines) {
  std::vector<std::string> lines;
  for (std::size_t i = 0; i < kRunLogLines + 5; ++i) lines.push_back("line " + std::to_string(i));
  const auto kept = bounded_launch_log(lines);
  ASSERT_EQ(kept.size(), kRunLogLines);
  EXPECT_EQ(kept.front(), "line 5");
  // A long line is cut at a character boundary; the bytes of all lines stay under the cap.
  const std::string wide(kRunLogLineBytes + 7, 'x');
  // The accented letter takes two bytes in UTF-8 and begins at the last byte the limit allows, so
  // the line is one byte too long. A plain cut at the limit would keep half the letter and leave
  // invalid UTF-8. The cut must step back to kRunLogLineBytes - 1 bytes, which leaves only the x
  // characters.
  const std::string accented = std::string(kRunLogLineBytes - 1, 'x') + "é";
  const auto cut = bounded_launch_log(std::vector<std::string>{wide, accented});
  EXPECT_EQ(cut[0].size(), kRunLogLineBytes);
  EXPECT_EQ(cut[1], std::string(kRunLogLineBytes - 1, 'x'));
  // All 200 lines are equally long and each is cut to kRunLogLineBytes, so the number kept times
  // that length is the total in bytes. The total limit may thus drop whole lines even where the
  // limit on the number of lines would let them stay.
  const auto big = bounded_launch_log(std::vector<std::string>(200, wide));
  EXPECT_LE(big.size() * kRunLogLineBytes, kRunLogBytes);
}

// Every way a run can end that the game's own files do not tell of: the exit's verdict is a crash, its record says
// what decided it, and "Check last crash" answers the very same report from the record.
TEST_F(RunRecords, CheckLastCrashGivesTheExitsAnswerForEveryShapeFromTheRecord) {
  // This log shows a loaded game but holds neither an error nor "Stopping!". The verdict of the
  // cases that use it therefore has to come from the signal or from a JVM crash log.
  const std::string quit_log =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:00:09] [Render thread/INFO]: Sound engine started\n";
  struct Case {
    std::string name;
    std::string output;
    std::string latest_log;  // written when not empty
    // Passed on only when `signal` is empty. For the killed runs the value is the shell's form,
    // 128 plus the signal: 139 is 128 + 11, 137 is 128 + 9 and 134 is 128 + 6. The record of those
    // runs gets the signal and no exit code.
    std::optional<std::int32_t> code;
    std::optional<std::int32_t> signal;
    // Says where the JVM's own crash log is put, if there is one. In the `elsewhere` case the path
    // is also added to the output, since nothing in the game folder leads there.
    enum { none, in_game_folder, elsewhere } jvm_log = none;
    EvidenceKind kind;
    // Compared as a prefix of the report's summary, so a case may give only the part that matters.
    std::string summary;
  };
  // The expected summary is the line that tells the cause, which need not be the first one. For
  // the heap case it is the second line, below "Error occurred during initialization of VM", and
  // for the unknown option it is the line saying that the JVM could not be created. The Fabric
  // case puts its failure in the output alone, so a latest.log that exists but shows no failure
  // must not hide it.
  const Case cases[] = {
      {"the JVM could not reserve the heap",
       "Error occurred during initialization of VM\nCould not reserve enough space for 8388608KB object heap", "", 1,
       std::nullopt, Case::none, EvidenceKind::exit_code, "Could not reserve enough space for 8388608KB object heap"},
      {"the game needs a newer Java",
       "Error: LinkageError occurred while loading main class net.minecraft.client.main.Main\n"
       "\tjava.lang.UnsupportedClassVersionError: net/minecraft/client/main/Main has been compiled by a more recent "
       "version of the Java Runtime (class file version 65.0), this version of the Java Runtime only recognizes class "
       "file versions up to 61.0",
       "", 1, std::nullopt, Case::none, EvidenceKind::exit_code,
       "Error: LinkageError occurred while loading main class net.minecraft.client.main.Main"},
      {"the JVM could not be created",
       "Unrecognized option: --illegal\nError: Could not create the Java Virtual Machine.\nError: A fatal exception "
       "has occurred. Program will exit.",
       "", 1, std::nullopt, Case::none, EvidenceKind::exit_code, "Error: Could not create the Java Virtual Machine."},
      {"a Fabric failed start on the output only, beside a log without it",
       "[12:00:01] [main/ERROR]: Incompatible mods found!\n"
       "net.fabricmc.loader.impl.FormattedException: Some of your mods are incompatible with the game or each other!",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n", 1, std::nullopt, Case::none,
       EvidenceKind::failed_start, "net.fabricmc.loader.impl.FormattedException"},
      {"killed by SIGSEGV with no files", "", quit_log, 139, 11, Case::none, EvidenceKind::signal,
       "Minecraft was ended by signal SIGSEGV (11)"},
      {"killed by the out-of-memory killer", "", quit_log, 137, 9, Case::none, EvidenceKind::signal,
       "Minecraft was ended by signal SIGKILL (9)"},
      {"aborted with no files", "", quit_log, 134, 6, Case::none, EvidenceKind::signal,
       "Minecraft was ended by signal SIGABRT (6)"},
      {"a JVM crash log in the game folder", "", quit_log, 134, std::nullopt, Case::in_game_folder,
       EvidenceKind::jvm_crash_log, "The Java VM crashed: SIGSEGV (0xb) at pc=0x00007f0000001234, pid=4242, tid=4243"},
      {"a JVM crash log elsewhere, as the output says", "", quit_log, 134, std::nullopt, Case::elsewhere,
       EvidenceKind::jvm_crash_log, "The Java VM crashed: SIGSEGV (0xb) at pc=0x00007f0000001234, pid=4242, tid=4243"},
      {"exit code 1 with a CRLF log", "",
       "[12:00:00] [main/INFO]: Loading\r\n[12:00:09] [Render thread/INFO]: Sound engine started\r\n", 1, std::nullopt,
       Case::none, EvidenceKind::exit_code, "Minecraft exited with code 1"},
      {"no Stopping!, exit code 1", "", "[12:00:00] [Render thread/INFO]: Sound engine started\n", 1, std::nullopt,
       Case::none, EvidenceKind::exit_code, "Minecraft exited with code 1"},
  };
  // The summary expected from this text is the line with the signal, without its leading "#" and
  // with "The Java VM crashed: " put in front.
  const std::string jvm_text =
      "#\n# A fatal error has been detected by the Java Runtime Environment:\n#\n"
      "#  SIGSEGV (0xb) at pc=0x00007f0000001234, pid=4242, tid=4243\n#\n# Problematic frame:\n# V  [libjvm.so+0x1]\n";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from an empty instance, so no record or log of the case before can answer
    // for it. The file in `elsewhere` stays: the cases after it still expect an exit code as their
    // evidence, because their output does not name that file.
    fs::remove_all(home.path());
    // Some cases write no file at all, and the game folder should still exist for them.
    fs::create_directories(game());
    if (!c.latest_log.empty()) test::write_file(game() / "logs" / "latest.log", c.latest_log);
    std::string output = c.output;
    if (c.jvm_log == Case::in_game_folder) test::write_file(game() / "hs_err_pid4242.log", jvm_text);
    if (c.jvm_log == Case::elsewhere) {
      test::write_file(elsewhere / "hs_err_pid4242.log", jvm_text);
      // Imitates the notice the JVM prints after a crash, with the path alone on the line below
      // it. The path is that of this test's own scratch folder, so it can't stand in the table.
      output += "#\n# An error report file with more information is saved as:\n# " +
                (elsewhere / "hs_err_pid4242.log").string() + "\n";
    }
    // Built after the files are written, so that its end is not earlier than they are. A run ended
    // by a signal gets no exit code here, whatever the table's `code` says.
    RunRecord run = record(c.signal ? std::nullopt : c.code, lines_of(output));
    run.signal = c.signal;
    // The same process number as in the name and the text of the JVM crash log above.
    run.pid = 4242;
    // finish_run gives the verdict, puts the deciding evidence into `run` and writes the record.
    // An empty result would mean that the run was no crash, and each shape in this table is one.
    const auto at_exit = finish_run(instance(), run, content.readers());
    ASSERT_TRUE(at_exit);
    EXPECT_TRUE(at_exit->summary.starts_with(c.summary)) << at_exit->summary;
    // Read back from disk rather than taken from `run`, because the stored copy is what a later
    // look has to work from.
    const auto stored = read_run_record(instance());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(stored->crashed);
    EXPECT_EQ(stored->evidence.kind, c.kind);
    // Compares the whole report, not just its summary, so hints, culprits and exit code have to
    // survive the way through the record as well.
    EXPECT_EQ(analyze_crash(instance(), content.readers(), clock), at_exit);
  }
}

// A quit, a player's stop and a crash report each give the same answer at the end and later, and the record names
// the file and line that decided.
TEST_F(RunRecords, TheRecordNamesTheEvidenceThatDecided) {
  const std::string log =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:00:09] [Render thread/INFO]: Sound engine started\n"
      "[12:30:00] [Render thread/INFO]: Stopping!\n";
  test::write_file(game() / "logs" / "latest.log", log);
  RunRecord quit = record(0, lines_of(log));
  // An empty result means there is no crash to report. The record is written all the same, with
  // "Stopping!" as the evidence for a clean end.
  EXPECT_FALSE(finish_run(instance(), quit, content.readers()));
  EXPECT_EQ(quit.evidence, (RunEvidence{EvidenceKind::stopping, (game() / "logs" / "latest.log").string(), 3,
                                        "[12:30:00] [Render thread/INFO]: Stopping!"}));
  // The record in memory and the one on disk must match after finish_run. If the evidence were
  // filled in only after writing, this comparison would fail.
  EXPECT_EQ(read_run_record(instance()), quit);
  EXPECT_FALSE(analyze_crash(instance(), content.readers(), clock));

  // A stop ends the game with the signal's code; it is never a crash, at the end or later.
  RunRecord stopped = record(1, {});
  // The flag has to win over everything else: the code is 1 and the log gets a failed mixin at
  // ERROR, which would otherwise count as a failed start.
  stopped.stopped = true;
  test::write_file(game() / "logs" / "latest.log", "[12:00:00] [main/ERROR]: Mixin apply failed alpha.mixins.json\n");
  EXPECT_FALSE(finish_run(instance(), stopped, content.readers()));
  EXPECT_EQ(stopped.evidence.kind, EvidenceKind::stopped);
  EXPECT_FALSE(analyze_crash(instance(), content.readers(), clock));

  // The log with the mixin failure from the step above is still in place. The crash-report file
  // must be named as the evidence even so, which shows that it goes before a failure in the log.
  test::write_file(game() / "crash-reports" / "crash-client.txt", "Description: Rendering overlay\n");
  RunRecord crashed = record(255, {});
  ASSERT_TRUE(finish_run(instance(), crashed, content.readers()));
  EXPECT_EQ(crashed.evidence.kind, EvidenceKind::crash_report);
  EXPECT_EQ(crashed.evidence.file, (game() / "crash-reports" / "crash-client.txt").string());
}

// A run the launcher did not see (started elsewhere) wrote after the record's end: the record is not of the last
// run, and the files alone are judged, with no exit code and no run made up.
TEST_F(RunRecords, FilesWrittenAfterTheRecordedEndAreJudgedAlone) {
  // The run lasts one minute and ended about 59 minutes ago. That leaves room for files that are
  // clearly newer than its end.
  RunRecord old = run_record_of(1, start, start + std::chrono::minutes(1), {});
  test::write_file(game() / "logs" / "latest.log", "[12:00:00] [Render thread/INFO]: Sound engine started\n");
  // Writing stamps the file with the present time, which would already put it after the run's end.
  // Setting it back to `start` makes it one of this run's own files.
  fs::last_write_time(game() / "logs" / "latest.log", std::chrono::file_clock::from_sys(start));
  ASSERT_TRUE(finish_run(instance(), old, content.readers()));
  // Nothing is newer than the record yet, so the crash is still reported. This is the state that
  // the next write changes.
  ASSERT_TRUE(analyze_crash(instance(), content.readers(), clock));

  // Rewriting the log gives it the present time, about 59 minutes after the recorded end. The
  // recorded crash with code 1 no longer applies, and the new log ends with "Stopping!", so there
  // is nothing to report.
  test::write_file(
      game() / "logs" / "latest.log",
      "[12:00:00] [Render thread/INFO]: Sound engine started\n[12:30:00] [Render thread/INFO]: Stopping!\n");
  EXPECT_FALSE(analyze_crash(instance(), content.readers(), clock));
  // The log still ends with "Stopping!", yet the JVM crash log beside it turns the verdict into a
  // crash.
  test::write_file(game() / "hs_err_pid9.log",
                   "#\n# A fatal error has been detected by the Java Runtime Environment:\n"
                   "#\n#  SIGSEGV (0xb) at pc=0x1, pid=9, tid=10\n");
  const auto report = analyze_crash(instance(), content.readers(), clock);
  ASSERT_TRUE(report);
  // The old record's code 1 must not slip into a report about another run, and no other number may
  // take its place.
  EXPECT_EQ(report->exit_code, std::nullopt);
  EXPECT_EQ(report->summary, "The Java VM crashed: SIGSEGV (0xb) at pc=0x1, pid=9, tid=10");
}

// Real shapes of a run's end, told alike at the end (with the exit code recorded), by "Check last crash" from the
// record, and by a look at the files alone: the verdict, the summary, the culprit and the hint that names the loader.
TEST_F(RunRecords, RealShapesAreToldAlikeAtTheEndFromTheRecordAndFromTheFilesAlone) {
  // Puts 2000 lines between the failure and "Stopping!", so a search that looks only a little way
  // above the end of the log would miss the cause and take the run for a quit.
  std::string warnings;
  for (int i = 0; i < 2000; ++i)
    warnings += "[12:01:00] [Worker-Main-2/WARN]: Missing texture " + std::to_string(i) + "\n";
  // A dozen harmless lines between the error and "Stopping!", as a game writes while it closes
  // after a failed start.
  std::string shutdown;
  for (int i = 0; i < 12; ++i) shutdown += "[12:00:06] [Render thread/INFO]: closing " + std::to_string(i) + "\n";
  struct Case {
    std::string name;
    std::string log;
    std::string crash_report;  // written as crash-reports/crash-client.txt when not empty
    // Several of the crash cases carry 0, so an exit code of 0 alone must not clear a run whose
    // files show a failure.
    std::int32_t code;
    bool crash;
    // Left empty, this checks nothing, since every text starts with the empty text.
    std::string summary = {};  // the start of the summary, when it matters
    // Unlike the summary and the hint, this is compared even when empty: an empty value then says
    // that no mod may be blamed.
    std::string culprit = {};
    std::string hint = {};  // a text one of the hints holds
  };
  // The one case that is not a crash prints a "Minecraft Crash Report" header at INFO and then
  // quits, so the header alone must not decide. Two Forge cases end in mod discovery, one with an
  // exception at INFO and code 1, the other with no error line and code 0, and both are crashes.
  // For Quilt and NeoForge the hint has to name the right loader, although NeoForge's log starts
  // with the same ModLauncher line as Forge's.
  const Case cases[] = {
      {"the game's own start failing on the render thread, then Stopping!",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
       "[12:00:05] [Render thread/ERROR]: Unhandled game exception\n"
       "java.lang.IllegalStateException: Failed to initialize the window\n"
       "\tat net.minecraft.class_310.<init>(class_310.java:500)\n"
       "\tat net.minecraft.client.main.Main.main(Main.java:239)\n" +
           shutdown + "[12:00:07] [Render thread/INFO]: Stopping!\n",
       "", 0, true, "java.lang.IllegalStateException: Failed to initialize the window"},
      {"a failed start 2000 warnings above Stopping!",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
       "[12:00:01] [main/ERROR]: Mixin apply for mod alpha failed alpha.mixins.json:FooMixin from mod alpha -> "
       "net.minecraft.class_1: InvalidMixinException\n" +
           warnings + "[12:30:00] [Render thread/INFO]: Stopping!\n",
       "", 0, true, "[12:00:01] [main/ERROR]: Mixin apply for mod alpha failed", "alpha",
       "A mod failed to patch the game"},
      {"old Forge's crash report printed as information, then a quit",
       "[08:15:40] [Client thread/INFO]: LWJGL Version: 2.9.4\n"
       "[08:15:42] [Client thread/INFO] [STDOUT]: [net.minecraftforge.fml.client.SplashProgress:start:223]: ---- "
       "Minecraft Crash Report ----\n// You're mean.\n\nTime: 18-1-4 8:15\nDescription: Loading screen debug info\n\n"
       "This is just a prompt for computer specs to be printed. THIS IS NOT A ERROR\n\n"
       "[08:15:43] [Client thread/INFO] [FML]: MinecraftForge v12.18.3.2511 Initialized\n"
       "[08:15:50] [Client thread/INFO] [FML]: Forge Mod Loader has successfully loaded 4 mods\n"
       "[08:20:00] [Client thread/INFO]: Stopping!\n",
       "", 0, false},
      {"Quilt's own failed-start wording",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.19.2 with Quilt Loader 0.17.6\n"
       "[12:00:01] [main/ERROR]: Unhandled error involving mod 'Alpha' (alpha) v1.0:\n"
       "x Mod 'Alpha' (alpha) v1.0 requires any version of unknown mod 'beta'\n",
       "", 1, true, "", "alpha", "Quilt found missing or incompatible mods."},
      {"a NeoForge start whose mod needs another",
       "[12:00:00] [main/INFO]: ModLauncher running: args [--fml.neoForgeVersion, 21.1.77, --fml.mcVersion, 1.21.1]\n"
       "[12:00:03] [main/ERROR]: Missing or unsupported mandatory dependencies:\n"
       "\tMod ID: 'beta', Requested by: 'alpha', Expected range: '[1.0,)', Actual version: '[MISSING]'\n"
       "Mod alpha requires beta 1.0 or above, which is missing\n",
       "", 1, true, "", "alpha", "NeoForge found missing or incompatible mods."},
      {"FML 1.12's mod that does not wish to run",
       "[12:00:00] [Client thread/INFO] [FML]: Forge Mod Loader version 14.23.5.2860 for Minecraft 1.12.2 loading\n"
       "[12:00:02] [Client thread/FATAL] [FML]: The mod alpha does not wish to run in Minecraft version 1.12.2. You "
       "will have to remove it to play.\n",
       "", 0, true, "", "alpha"},
      {"a Forge start that stops in mod discovery with a parse exception at INFO",
       "[12:00:00] [main/INFO]: ModLauncher running: args [--fml.forgeVersion, 47.2.0, --fml.mcVersion, 1.20.1]\n"
       "[12:00:01] [main/INFO]: Found mod file alpha-1.0.jar of type MOD\n"
       "[12:00:01] [pool-3-thread-1/INFO]: com.electronwill.nightconfig.core.io.ParsingException: Not enough data "
       "available\n",
       "", 1, true},
      {"Quilt's solver rule naming the mod whose dependency failed",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Quilt Loader 0.20.0\n"
       "[12:00:01] [main/ERROR]: Unhandled solver error involving the following rules:\n"
       "Rule 1:\n"
       "Dependency for {org.quiltmc.loader.impl.plugin.quilt.QuiltModOption 'alpha' from <mods>/alpha.jar} on beta "
       "versions [=1.0.0] (0 valid options, 0 invalid options)\n",
       "", 1, true, "", "alpha", "Quilt found missing or incompatible mods."},
      {"Forge 1.18's older wording of missing dependencies",
       "[11ago2022 16:27:22.314] [main/ERROR] [net.minecraftforge.fml.loading.ModSorter/LOADING]: Missing mandatory "
       "dependencies: apoli, forge, calio\n",
       "", 1, true,
       "[11ago2022 16:27:22.314] [main/ERROR] [net.minecraftforge.fml.loading.ModSorter/LOADING]: Missing mandatory "
       "dependencies: apoli, forge, calio"},
      {"a Forge start whose log ends in mod discovery with nothing at ERROR, exit 0",
       "[12:00:00] [main/INFO]: ModLauncher running: args [--fml.forgeVersion, 47.2.0, --fml.mcVersion, 1.20.1]\n"
       "[12:00:01] [main/INFO]: Found mod file alpha-1.0.jar of type MOD\n",
       "", 0, true, "The game's log ends while the game was still loading"},
      {"a crash report whose description names an exception",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n",
       "---- Minecraft Crash Report ----\nDescription: Exception while ticking\n\n"
       "java.lang.NullPointerException: Cannot invoke \"Object.toString()\"\n\tat a.b.C.d(C.java:1)\n",
       0, true, "Exception while ticking: java.lang.NullPointerException: Cannot invoke"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    test::write_file(game() / "logs" / "latest.log", c.log);
    if (!c.crash_report.empty()) test::write_file(game() / "crash-reports" / "crash-client.txt", c.crash_report);
    // The output repeats the log line by line, so at the end both sources tell the same story. The
    // look at the files alone further down has only the log and the crash report.
    RunRecord run = record(c.code, lines_of(c.log));
    const auto at_exit = finish_run(instance(), run, content.readers());
    EXPECT_EQ(at_exit.has_value(), c.crash);
    // Made while the record is still there. It must come before the removal below, or it would
    // test the files alone twice.
    EXPECT_EQ(analyze_crash(instance(), content.readers(), clock), at_exit);
    // With the record gone, the exit code and the saved output are gone too, and only the game's
    // files are left to judge.
    fs::remove(run_record_path(instance()));
    const auto alone = analyze_crash(instance(), content.readers(), clock);
    // An ASSERT_, because the lines below read the report's fields. A clean case has no report and
    // leaves the loop body right after this.
    ASSERT_EQ(alone.has_value(), c.crash);
    if (!alone) continue;
    EXPECT_TRUE(alone->summary.starts_with(c.summary)) << alone->summary;
    // Guards against a missing exit code being filled in with -1 and then shown as if the game had
    // returned it.
    EXPECT_NE(alone->summary, "Minecraft exited with code -1");
    // A summary such as "Minecraft exited with code 1" rests on the code, which the files alone do
    // not hold, so the wording may differ there. Any other summary comes from the files and must
    // be the same both ways.
    if (!at_exit->summary.starts_with("Minecraft exited")) {
      EXPECT_EQ(alone->summary, at_exit->summary);
    }
    EXPECT_EQ(alone->culprits, at_exit->culprits);
    EXPECT_EQ(alone->hints, at_exit->hints);
    // Only the first culprit is compared with the table. The full lists were compared with each
    // other above.
    EXPECT_EQ(alone->culprits.empty() ? std::string() : alone->culprits.front().mod_id, c.culprit);
    if (!c.hint.empty()) {
      EXPECT_TRUE(std::any_of(alone->hints.begin(), alone->hints.end(), [&](const std::string& hint) {
        return hint.find(c.hint) != std::string::npos;
      })) << testing::PrintToString(alone->hints);
    }
    // None of these cases is a Fabric dependency failure, so a hint that speaks for Fabric would
    // name the wrong loader, as for the Quilt and NeoForge cases.
    for (const std::string& hint : alone->hints) EXPECT_EQ(hint.find("Fabric found"), std::string::npos) << hint;
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Later looks: which run they judge, from what.

class LaterLooks : public RunRecords {
 protected:
  fs::path latest() const { return game() / "logs" / "latest.log"; }
  // Writing a file stamps it with the present time, so a test that needs an older file calls this
  // after the write. file_clock may count from another epoch than system_clock, hence the
  // conversion.
  static void written_at(const fs::path& file, system_clock::time_point when) {
    fs::last_write_time(file, std::chrono::file_clock::from_sys(when));
  }
  // The launcher started the instance's game at `when` (the instance record's last_played).
  void started_at(system_clock::time_point when) const {
    // last_played is kept in whole seconds, so the stored start can lie up to a second before
    // `when`. The ASSERT_ below ends only this helper on failure: the test that called it is
    // marked as failed but keeps running.
    Instance record = default_instance();
    record.id = record.name = "pack";
    record.last_played = std::chrono::duration_cast<std::chrono::seconds>(when.time_since_epoch()).count();
    ASSERT_TRUE(save_instance(instance(), record));
  }
  // Runs the same analysis as "Check last crash" on whatever is on disk now. It may also write a
  // record, as for a run whose end nobody saw, so a second call can take another path than the
  // first. Several tests call it twice for that reason.
  std::optional<CrashReport> look() const { return analyze_crash(instance(), content.readers(), clock); }
};

// Matches a part of a hint, so the tests do not depend on its full wording. An empty list holds
// nothing and gives false.
bool holds_text(const std::vector<std::string>& hints, std::string_view text) {
  return std::any_of(hints.begin(), hints.end(), [&](const std::string& hint) { return hint.find(text) != hint.npos; });
}

// A start that failed, known from the log alone (the output kept only its last lines), then the next run: while it
// runs and has rotated the log, "Check last crash" answers the ended run's record word for word.
TEST_F(LaterLooks, WhileARunRunsTheLastEndedRunsRecordAnswers) {
  // The run ended about 55 minutes ago, which leaves room for a next run that starts now.
  const system_clock::time_point end = start + std::chrono::minutes(5);
  started_at(start);
  test::write_file(latest(),
                   "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
                   "[12:00:05] [Render thread/ERROR]: Unhandled game exception\n"
                   "java.lang.IllegalStateException: Failed to initialize the window\n"
                   "[12:00:07] [Render thread/INFO]: Stopping!\n");
  // One second before the end, so the log counts as this run's own.
  written_at(latest(), end - std::chrono::seconds(1));
  // The output holds nothing but the "Stopping!" line and the code is 0. Only the log knows of the
  // failure, so a verdict drawn from the output or the code would call this a clean quit.
  RunRecord run = run_record_of(0, start, end, lines_of("[12:00:07] [Render thread/INFO]: Stopping!"));
  const auto at_exit = finish_run(instance(), run, content.readers());
  ASSERT_TRUE(at_exit);
  EXPECT_EQ(at_exit->summary, "java.lang.IllegalStateException: Failed to initialize the window");

  // The next run starts: it rotates the log and holds the folder's game lock.
  started_at(system_clock::now());
  // This log belongs to the run that has just started. Judged by itself it would look like a game
  // that ended while loading, so it must not be taken for the ended run's log.
  test::write_file(latest(), "[13:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n");
  // Held in a variable until the end of the test, so the looks below are made while the folder
  // counts as in use.
  auto lock = hold_game_lock(instance());
  ASSERT_TRUE(lock);
  EXPECT_EQ(look(), at_exit);
  // The other way to the same answer: it asks for the last ended run directly and takes no clock.
  EXPECT_EQ(analyze_last_ended_run(instance(), content.readers()), at_exit);
  // The files of the ended run are gone too: the record still answers.
  fs::remove(latest());
  // With the log removed, the message about the window can come only from the record, since the
  // saved output never had it.
  EXPECT_EQ(look(), at_exit);
}

// The newest evidence decides: a record, or a crash-report file, that newer files outlive is not of the last run.
TEST_F(LaterLooks, TheNewestEvidenceDecides) {
  // This log ends without an error and without "Stopping!". The clean log is the same text with
  // "Stopping!" added, so that single line makes the difference between the two.
  const std::string crashed_log =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:00:09] [Render thread/INFO]: Sound engine started\n";
  const std::string clean_log = crashed_log + "[12:40:00] [Render thread/INFO]: Stopping!\n";
  const std::string failed_log =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:00:01] [main/ERROR]: Incompatible mods found!\n";
  struct Case {
    std::string name;
    bool launcher_run;      // a crashed run under the launcher came first, with its record
    bool old_crash_file;    // a crash-report file a month old (none of this launcher's runs)
    std::string newer_log;  // then a run outside the launcher wrote this latest.log, an hour later
    bool crash;
    std::string summary = {};
  };
  // Two kinds of older evidence, a launcher's record and a lone crash-report file, are each
  // followed by a clean log and by a failed one. In all four cases the newer log alone must set
  // the verdict.
  const Case cases[] = {
      {"a clean run outside the launcher after a crashed run under it", true, false, clean_log, false},
      {"a failed start outside the launcher after a crashed run under it", true, false, failed_log, true,
       "[12:00:01] [main/ERROR]: Incompatible mods found!"},
      {"an imported instance: a month-old crash report beside a newer clean log", false, true, clean_log, false},
      {"an imported instance: a month-old crash report beside a newer failed start", false, true, failed_log, true,
       "[12:00:01] [main/ERROR]: Incompatible mods found!"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    fs::create_directories(game());
    // Ten minutes ago. The launcher's run ended at `start` plus one minute, about 59 minutes ago,
    // so this log comes some 49 minutes after it.
    const system_clock::time_point outside = system_clock::now() - std::chrono::minutes(10);
    if (c.old_crash_file) {
      test::write_file(game() / "crash-reports" / "crash-old.txt", "Description: Old news\n");
      // Without this the crash report would carry the present time and be newer than the log that
      // is meant to replace it.
      written_at(game() / "crash-reports" / "crash-old.txt", system_clock::now() - std::chrono::days(30));
    }
    if (c.launcher_run) {
      started_at(start);
      test::write_file(game() / "crash-reports" / "crash-client.txt", "Description: Rendering overlay\n");
      // Both files are dated to the very end of the run, so they are not newer than the record and
      // belong to it.
      written_at(game() / "crash-reports" / "crash-client.txt", start + std::chrono::minutes(1));
      test::write_file(latest(), crashed_log);
      written_at(latest(), start + std::chrono::minutes(1));
      RunRecord run = run_record_of(255, start, start + std::chrono::minutes(1), {});
      ASSERT_TRUE(finish_run(instance(), run, content.readers()));
      // Checks the starting point: before the newer log appears, the recorded crash is the answer.
      // Otherwise the clean case could pass without the record ever having counted.
      ASSERT_TRUE(look()) << "the record is of the last run";
    }
    // Overwrites the crashed run's log, as the game itself would, while the old crash report stays
    // in its folder.
    test::write_file(latest(), c.newer_log);
    written_at(latest(), outside);
    const auto later = look();
    ASSERT_EQ(later.has_value(), c.crash);
    // The first look could leave something on disk that changes the next one, so the same question
    // is asked again.
    EXPECT_EQ(look(), later) << "every later look agrees";
    if (!later) continue;
    EXPECT_EQ(later->summary, c.summary);
    // The old crash-report file is still there but must not be attached to a report about the
    // newer run. In the same way, code 255 of the earlier run must not turn up in it.
    EXPECT_FALSE(later->crash_report);
    EXPECT_EQ(later->exit_code, std::nullopt);
  }
}

// A run whose record cannot be written says so in its report; a later look judges it from its files alone, says
// so, gives the same verdict, and gives it again at every look.
TEST_F(LaterLooks, ARecordThatCannotBeWrittenIsSaid) {
  started_at(start);
  const std::string log =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:00:01] [main/ERROR]: Mixin apply for mod alpha failed alpha.mixins.json:Foo -> net.minecraft.class_1: "
      "InvalidMixinException\n";
  test::write_file(latest(), log);
  // Where the record goes stands a folder: the write fails, as on a full disk or a read-only .kavro.
  fs::create_directories(run_record_path(instance()) / "taken");
  // The folder made above stands in the record's place for the rest of the test, so neither this
  // end nor a later look can save a record.
  RunRecord run = record(1, lines_of(log));
  const auto at_exit = finish_run(instance(), run, content.readers());
  ASSERT_TRUE(at_exit);
  EXPECT_TRUE(holds_text(at_exit->hints, "The launcher could not save this run's record")) << at_exit->hints.back();
  const auto later = look();
  ASSERT_TRUE(later);
  // The verdict and the culprit come from the log, which is still there, so losing the record must
  // not change them. Only the exit code is lost, as it was kept nowhere else.
  EXPECT_EQ(later->summary, at_exit->summary);
  EXPECT_EQ(later->culprits, at_exit->culprits);
  EXPECT_EQ(later->exit_code, std::nullopt);
  EXPECT_TRUE(holds_text(later->hints, "judged from the game's files alone"));
  // With no record saved in between, this look has to work everything out from the files again and
  // reach the same report.
  EXPECT_EQ(look(), later);
}

// A clean run whose record cannot be written is said at its end too, though it has no report to carry the words;
// a written record says nothing.
TEST_F(LaterLooks, ACleanRunsUnwrittenRecordIsSaidAtItsEnd) {
  started_at(start);
  const std::string log =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:30:00] [Render thread/INFO]: Stopping!\n";
  test::write_file(latest(), log);
  RunRecord saved = record(0, lines_of(log));
  // end_run returns the report together with any words about an unsaved record, while finish_run
  // returns the report alone. The test needs the first, since a clean run has no report whose
  // hints could carry the warning.
  const RunEnd written = end_run(instance(), saved, content.readers());
  EXPECT_FALSE(written.report);
  EXPECT_EQ(written.unsaved, std::nullopt);

  // The first half of the test left a regular file here. It has to go first, because no folder can
  // be made below a path that is a file.
  fs::remove(run_record_path(instance()));
  fs::create_directories(run_record_path(instance()) / "taken");
  RunRecord run = record(0, lines_of(log));
  const RunEnd at_exit = end_run(instance(), run, content.readers());
  EXPECT_FALSE(at_exit.report);
  // An ASSERT_, since the next line reads the text inside.
  ASSERT_TRUE(at_exit.unsaved);
  EXPECT_NE(at_exit.unsaved->find("The launcher could not save this run's record"), std::string::npos)
      << *at_exit.unsaved;
  // Neither the missing record nor the folder in its place may turn a clean quit into a crash.
  EXPECT_FALSE(look());
}

// A run the launcher started but no launcher saw end (it was closed, or killed) gets its record at the next look,
// from its files, with no exit code; later looks answer that record.
TEST_F(LaterLooks, ARunNoLauncherSawEndGetsItsRecordAtTheNextLook) {
  // The two cases differ in how the log ends: an OutOfMemoryError, or "Stopping!". With no exit
  // code to go by, that is all that separates a crash from a quit here.
  const struct {
    std::string name;
    std::string log;
    bool crash;
  } cases[] = {
      {"a crash",
       "[12:00:00] [Render thread/INFO]: Sound engine started\n"
       "[12:10:00] [Render thread/ERROR]: Encountered an unexpected exception\n"
       "java.lang.OutOfMemoryError: Java heap space\n",
       true},
      {"a quit", "[12:00:00] [Render thread/INFO]: Sound engine started\n[12:10:00] [Render thread/INFO]: Stopping!\n",
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    // An earlier run the launcher saw end, then a start whose end nobody saw.
    RunRecord earlier = run_record_of(0, start - std::chrono::hours(1), start - std::chrono::minutes(50), {});
    // Ended with code 0 and without any file, so there is no crash. Its end lies 50 minutes before
    // `start`, so its record can't answer for the run that starts next.
    ASSERT_FALSE(finish_run(instance(), earlier, content.readers()));
    // The instance now says that a game was started after the last recorded end. That tells the
    // next look that a run is still without a record.
    started_at(start);
    test::write_file(latest(), c.log);
    const auto later = look();
    ASSERT_EQ(later.has_value(), c.crash);
    // The same path held the earlier run's record with code 0. Finding no exit code and `watched`
    // as false shows that the look has replaced it.
    const auto recorded = read_run_record(instance());
    ASSERT_TRUE(recorded);
    EXPECT_FALSE(recorded->watched);
    EXPECT_EQ(recorded->exit_code, std::nullopt);
    EXPECT_EQ(recorded->crashed, c.crash);
    // This look finds the record the first one wrote. The two must be equal as a whole, so the
    // hint about the unseen exit code has to come back as well.
    EXPECT_EQ(look(), later);
    if (!later) continue;
    EXPECT_EQ(later->exit_code, std::nullopt);
    EXPECT_EQ(later->summary, "java.lang.OutOfMemoryError: Java heap space");
    EXPECT_TRUE(holds_text(later->hints, "No exit code was seen for this run"));
  }
}

// The order and the words of a verdict, at the end (its record written), at a later look from the record, and at a
// look at the files alone: all three agree.
TEST_F(LaterLooks, TheVerdictsOrderAndWordsHoldAtTheEndAndLater) {
  // These pieces are put together in different orders below, since the place of a failure relative
  // to "Stopping!" decides the verdict. The mixin failure is stamped 12:30:01, one second after
  // the quit.
  const std::string loaded =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:00:09] [Render thread/INFO]: Sound engine started\n";
  const std::string stopping = "[12:30:00] [Render thread/INFO]: Stopping!\n";
  const std::string shutdown_mixin =
      "[12:30:01] [Thread-7/ERROR]: Mixin apply for mod beta failed beta.mixins.json:ShutdownMixin -> "
      "net.minecraft.class_2: InvalidMixinException\n";
  struct Case {
    std::string name;
    std::string log;
    std::string output_extra;  // what the error stream added after the log's lines
    std::int32_t code;
    bool crash;
    // An empty value also skips the comparison of the two summaries further down, for cases where
    // the wording may differ once the exit code is gone.
    std::string summary = {};
    std::string culprit = {};
  };
  // A failure counts when it comes before "Stopping!": the heap error at 12:10:00 is a crash
  // although the game quits at 12:30:00, while the mixin failure at 12:30:01 is not. The graphics
  // driver's message is weaker: it makes a crash at the end of the log, but not with a quit ten
  // minutes after it. Forge's harmless printout alone is no crash, but a real report printed the
  // same way further down is.
  const Case cases[] = {
      {"out of memory, then Stopping!",
       loaded +
           "[12:10:00] [Server thread/ERROR]: Encountered an unexpected exception\n"
           "java.lang.OutOfMemoryError: Java heap space\n" +
           stopping,
       "", 0, true, "java.lang.OutOfMemoryError: Java heap space"},
      {"a quit, then a mixin failure from a shutdown hook's thread in the log", loaded + stopping + shutdown_mixin, "",
       0, false},
      {"a quit, then a mixin failure from a shutdown hook's thread on the error stream", loaded + stopping,
       "Exception in thread \"Thread-7\" org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: "
       "Mixin apply failed beta.mixins.json:ShutdownMixin",
       0, false},
      {"a failed start, then Stopping!, then a shutdown error: the summary is the cause",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
       "[12:00:05] [Render thread/ERROR]: Unhandled game exception\n"
       "java.lang.IllegalStateException: Failed to initialize the window\n" +
           stopping +
           "[12:30:01] [Thread-7/ERROR]: Exception during shutdown\njava.lang.NullPointerException: sound gone\n",
       "", 0, true, "java.lang.IllegalStateException: Failed to initialize the window"},
      {"a mixin warning names beta, the failure alpha",
       "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
       "[12:00:01] [main/WARN]: @Mixin target net.minecraft.class_9 was not found beta.mixins.json:Foo from mod beta\n"
       "[12:00:02] [main/ERROR]: Mixin apply for mod alpha failed alpha.mixins.json:Bar -> net.minecraft.class_1: "
       "InvalidMixinException\n",
       "", 1, true, "[12:00:02] [main/ERROR]: Mixin apply for mod alpha failed", "alpha"},
      {"a Forge mod that failed in a loading phase, a crash report prepared, and the log ends",
       "[12:00:00] [main/INFO]: ModLauncher running: args [--fml.forgeVersion, 47.2.0, --fml.mcVersion, 1.20.1]\n"
       "[12:00:09] [Render thread/INFO]: Created: 1024x512x4 minecraft:textures/atlas/blocks.png-atlas\n"
       "[12:00:10] [Render thread/INFO]: Preparing crash report with UUID 0b7c1d2e-3f40-4a5b-8c6d-7e8f9a0b1c2d\n",
       "", 0, true},
      {"the graphics driver out of memory at the end of a loaded game's log",
       loaded +
           "[12:20:00] [Render thread/INFO]: OpenGL debug message: id=1285, source=API, type=ERROR, severity=HIGH, "
           "message='GL_OUT_OF_MEMORY error generated. Failed to allocate memory for buffer object.'\n",
       "", 0, true},
      {"the graphics driver out of memory long before a quit",
       loaded +
           "[12:20:00] [Render thread/INFO]: OpenGL debug message: id=1285, source=API, type=ERROR, severity=HIGH, "
           "message='GL_OUT_OF_MEMORY error generated. Failed to allocate memory for buffer object.'\n" +
           stopping,
       "", 0, false},
      // Old Forge's crash report printed as information, in the forms players posted: then a quit.
      {"old Forge's printout with a Throwable, then a quit",
       "[00:13:04] [Client thread/INFO] [STDOUT/]: [cpw.mods.fml.client.SplashProgress:start:89]: ---- Minecraft Crash "
       "Report ----\n// Surprise! Haha. Well, this is awkward.\n\nTime: 21/04/15 12:13 AM\n"
       "Description: Loading screen debug info\n\njava.lang.Throwable\n"
       "        at cpw.mods.fml.client.SplashProgress.start(SplashProgress.java:88)\n"
       "        at net.minecraft.client.Minecraft.func_71384_a(Minecraft.java:480)\n"
       "[00:13:20] [Client thread/INFO] [FML/]: Forge Mod Loader has successfully loaded 12 mods\n"
       "[00:40:00] [Client thread/INFO]: Stopping!\n",
       "", 0, false},
      {"old Forge's printout through [STDOUT], then a quit",
       "[23:47:39] [Client thread/INFO]: [STDOUT]: ---- Minecraft Crash Report ----\n"
       "// Everything's going to plan. No, really, that was supposed to happen.\n\nTime: 5/20/17 11:47 PM\n"
       "Description: Loading screen debug info\n\n"
       "This is just a prompt for computer specs to be printed. THIS IS NOT A ERROR\n\n\n"
       "A detailed walkthrough of the error, its code path and all known details is as follows:\n"
       "---------------------------------------------------------------------------------------\n\n"
       "-- System Details --\nDetails:\n\tMinecraft Version: 1.11.2\n\tJVM Flags: 2 total; -Xmx2g -Xms2g\n"
       "[23:47:50] [Client thread/INFO] [FML]: Forge Mod Loader has successfully loaded 4 mods\n"
       "[23:59:00] [Client thread/INFO]: Stopping!\n",
       "", 0, false},
      // The same player's log goes on: a mod fails while Forge constructs it, and the real crash report is printed
      // through [STDOUT] below the printout: a crash, whatever the code, and the mod is named.
      {"old Forge's printout, then the same log's real crash report printed as information",
       "[08:15:40] [Client thread/INFO]: LWJGL Version: 2.9.4\n"
       "[08:15:42] [Client thread/INFO] [STDOUT]: [net.minecraftforge.fml.client.SplashProgress:start:223]: ---- "
       "Minecraft Crash Report ----\n// You're mean.\n\nTime: 18-1-4 8:15\nDescription: Loading screen debug info\n\n"
       "This is just a prompt for computer specs to be printed. THIS IS NOT A ERROR\n\n"
       "-- System Details --\nDetails:\n    Minecraft Version: 1.10.2\n    FML: \n"
       "    Loaded coremods (and transformers): \n"
       "    GL info: ' Vendor: 'NVIDIA Corporation' Version: '4.5.0 NVIDIA 359.46' Renderer: 'GeForce GT "
       "720M/PCIe/SSE2'\n"
       "[08:15:43] [Client thread/INFO] [FML]: MinecraftForge v12.18.3.2511 Initialized\n"
       "[08:15:47] [Client thread/INFO] [FML]: Forge Mod Loader has identified 4 mods to load\n"
       "[08:15:48] [Client thread/ERROR] [FML]: Fatal errors were detected during the transition from CONSTRUCTING to "
       "PREINITIALIZATION. Loading cannot continue\n"
       "[08:15:48] [Client thread/ERROR] [FML]: \n"
       "    UC    mcp{9.19} [Minecraft Coder Pack] (minecraft.jar) \n"
       "    UE    rabbitz{1.0.0} [Rabbitz] (rabbitz.jar) \n"
       "[08:15:48] [Client thread/ERROR] [FML]: Caught exception from Rabbitz (rabbitz)\n"
       "net.minecraftforge.fml.common.LoaderException: java.lang.ClassNotFoundException: Rabbitz.ClientProxy\n"
       "[08:15:48] [Client thread/INFO] [STDOUT]: [net.minecraft.init.Bootstrap:func_179870_a:560]: ---- Minecraft "
       "Crash Report ----\n// Why did you do that?\n\nTime: 18-1-4 8:15\n"
       "Description: There was a severe problem during mod loading that has caused the game to fail\n\n"
       "net.minecraftforge.fml.common.LoaderExceptionModCrash: Caught exception from Rabbitz (rabbitz)\n",
       "", 0, true, "", "rabbitz"},
      {"a crash whose only mod named is in a mixin warning",
       loaded +
           "[12:00:10] [Render thread/WARN]: @Mixin target net.minecraft.class_9 was not found beta.mixins.json:Foo "
           "from mod beta\n"
           "---- Minecraft Crash Report ----\n// Oops.\n\nTime: 12:05\n"
           "Description: Unexpected error\n\njava.lang.NullPointerException: boom\n",
       "", 1, true, "Unexpected error: java.lang.NullPointerException: boom", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    test::write_file(latest(), c.log);
    std::vector<std::string> output = lines_of(c.log);
    // Added last, as if it had arrived on the error stream after everything in the log. It never
    // reaches latest.log, so the look without a record can't see it.
    if (!c.output_extra.empty()) output.push_back(c.output_extra);
    RunRecord run = record(c.code, output);
    const auto at_exit = finish_run(instance(), run, content.readers());
    ASSERT_EQ(at_exit.has_value(), c.crash);
    EXPECT_EQ(look(), at_exit);
    // From here on the exit code and the extra output line are gone, and the log alone must lead
    // to the same verdict.
    fs::remove(run_record_path(instance()));
    const auto alone = look();
    ASSERT_EQ(alone.has_value(), c.crash);
    if (!alone) continue;
    if (!c.summary.empty()) {
      EXPECT_TRUE(at_exit->summary.starts_with(c.summary)) << at_exit->summary;
      EXPECT_EQ(alone->summary, at_exit->summary);
    }
    EXPECT_EQ(alone->culprits, at_exit->culprits);
    // An empty expected name means an empty list, as in the last case, where the only mod
    // mentioned is in a warning.
    EXPECT_EQ(at_exit->culprits.empty() ? std::string() : at_exit->culprits.front().mod_id, c.culprit);
    // In this table beta turns up only in mixin warnings and in failures during shutdown. Neither
    // is the cause of a crash, so it may not stand anywhere in the list, not even behind the right
    // mod.
    for (const Culprit& culprit : at_exit->culprits) EXPECT_NE(culprit.mod_id, "beta");
  }
}

// The log reached "Stopping!" and the output (the error stream alone) has none of its own: the output's failure counts
// only where its own time places it before the log's "Stopping!"; one with no time is a shutdown hook's, after the
// quit. A run that logs across midnight keeps that order. The end and the later look agree.
TEST_F(LaterLooks, AnOutputFailureAfterTheLogsQuitIsAShutdownsWhateverTheOutputShows) {
  // The quit is at 12:30:00, and most of the cases place their failure around that moment.
  const std::string log =
      "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[12:00:09] [Render thread/INFO]: Sound engine started\n"
      "[12:30:00] [Render thread/INFO]: Stopping!\n";
  // Carries no time of its own. Each case puts its own prefix in front, so the same failure is
  // judged by its time alone.
  const std::string mixin = "Mixin apply failed beta.mixins.json:ShutdownMixin -> net.minecraft.class_2";
  struct Case {
    std::string name;
    std::vector<std::string> output;
    bool crash;
    std::string log_text = {};  // another log than the one above
  };
  // In the logs that end around midnight, clock times alone mislead: 00:00:03 is the smaller
  // number but comes after 23:59:58. The order has to follow from the log having started at
  // 23:40:00.
  const std::string quit_before_midnight =
      "[23:40:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[23:40:09] [Render thread/INFO]: Sound engine started\n"
      "[23:59:58] [Render thread/INFO]: Stopping!\n";
  const std::string quit_after_midnight =
      "[23:40:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n"
      "[23:40:09] [Render thread/INFO]: Sound engine started\n"
      "[00:00:03] [Render thread/INFO]: Stopping!\n";
  // The failure must be clearly earlier than the quit to count. At 12:30:00.500 it shares the
  // second of a quit logged at 12:30:00, so it is taken as part of the shutdown, while 12:00:05 is
  // a crash. Across midnight, 23:59:58 counts as before a quit at 00:00:03, and 00:00:03 as after
  // a quit at 23:59:58.
  const Case cases[] = {
      {"no time: a shutdown hook's thread",
       {"Exception in thread \"Thread-7\" org.spongepowered.asm.mixin.transformer.throwables.MixinTransformerError: " +
        mixin},
       false},
      {"a time after the log's Stopping!", {"[12:30:01] [Thread-7/ERROR]: " + mixin}, false},
      {"the same second as the log's Stopping!", {"[12:30:00.500] [Thread-7/ERROR]: " + mixin}, false},
      {"a time before the log's Stopping!: a failed start behind an error screen",
       {"[12:00:05] [Render thread/ERROR]: " + mixin},
       true},
      {"a quit at 23:59:58, a failure at 00:00:03 after it",
       {"[00:00:03] [Thread-7/ERROR]: " + mixin},
       false,
       quit_before_midnight},
      {"a failure at 23:59:58 before a quit at 00:00:03",
       {"[23:59:58] [Render thread/ERROR]: " + mixin},
       true,
       quit_after_midnight},
      {"a failure at 00:00:01 before a quit at 00:00:03",
       {"[00:00:01] [Render thread/ERROR]: " + mixin},
       true,
       quit_after_midnight},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(home.path());
    test::write_file(latest(), c.log_text.empty() ? log : c.log_text);
    // The code is 0 and the log is clean in each case, so the failure in the output is the only
    // thing that can make a crash. The later look finds that output only through the record.
    RunRecord run = record(0, c.output);
    const auto at_exit = finish_run(instance(), run, content.readers());
    EXPECT_EQ(at_exit.has_value(), c.crash);
    EXPECT_EQ(look(), at_exit);
  }
}

// The end reads a bounded part of a large log, its head and its tail: what stands between is never read, what
// stands in the tail is found without a line number.
TEST(LogReads, ALargeLogIsReadOnlyAtItsHeadAndTail) {
  // 500 MiB, or 524288000 bytes. It is only a number given to log_read_ranges, so no file of that
  // size is made.
  const std::uint64_t huge = std::uint64_t{500} << 20;
  const auto ranges = log_read_ranges(huge);
  std::uint64_t read = 0;
  // A range runs from `from` up to but not including `to`, so the difference is its length in
  // bytes.
  for (const LogRange& range : ranges) read += range.to - range.from;
  EXPECT_EQ(read, kLogHeadBytes + kLogTailBytes);
  // The last range must reach the very end of the file, where a run's final lines and its
  // "Stopping!" stand.
  EXPECT_EQ(ranges.back().to, huge);
  // A log small enough to be read whole gives one range, with no gap and no part read twice.
  EXPECT_EQ(log_read_ranges(1000), (std::vector<LogRange>{{0, 1000}}));

  // This test has no fixture, so it sets the override itself and undoes it in its last line. A
  // failed ASSERT_ in between would return early and skip that line; the EXPECT_ checks used here
  // let the test run on.
  set_redact_home_for_testing(std::nullopt);
  test::ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  std::string log = "[12:00:00] [main/INFO]: Loading Minecraft 1.20.1 with Fabric Loader 0.15.11\n";
  // Harmless lines used to set the distances. The first loop fills the log to at least 1024 bytes
  // past the head, so the heap error starts outside it. The second makes the log longer than head
  // and tail together by at least 2 MiB, so the tail begins well after the error.
  const std::string filler = "[12:00:10] [Render thread/INFO]: Loaded chunk section 0123456789abcdef\n";
  while (log.size() < kLogHeadBytes + 1024) log += filler;
  // Between head and tail: an out-of-memory error never read.
  log +=
      "[12:05:00] [Server thread/ERROR]: Encountered an unexpected exception\n"
      "java.lang.OutOfMemoryError: Java heap space\n";
  while (log.size() < kLogHeadBytes + kLogTailBytes + (std::size_t{2} << 20)) log += filler;
  // The last line of the log, so it always falls inside the tail.
  log += "[12:30:00] [Render thread/INFO]: Stopping!\n";
  test::write_file(dir.game() / "logs" / "latest.log", log);
  const test::FakeContent content;
  RunRecord run = run_record_of(0, system_clock::now() - std::chrono::hours(1), system_clock::now(), {});
  // Elsewhere in these tests a heap error followed by "Stopping!" is a crash. A clean verdict here
  // therefore shows that the middle of the log was not read.
  EXPECT_FALSE(finish_run(dir, run, content.readers()));
  EXPECT_EQ(run.evidence.kind, EvidenceKind::stopping);
  // The number of lines in the skipped part is unknown, so a line found in the tail has no number
  // that could be given. It must be left empty rather than counted from the start of the tail.
  EXPECT_EQ(run.evidence.line, std::nullopt) << "read after the part left out";
  reset_redact_home_for_testing();
}

}  // namespace
}  // namespace kavro
