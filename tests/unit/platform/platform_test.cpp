/*
 * Checks the platform profiles, the parsers for system facts and the tests for whether a process
 * still runs. Profiles and parsers are given fixed variables and literal text, so the Windows
 * values can be checked on Linux too. The process tests use real children and depend on order: a
 * child must first be seen to run, then be ended but not yet collected, then be collected, with a
 * check at each stage. They need a Linux host.
 */
#include "core/platform/platform.hpp"
#include "core/platform/system.hpp"

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

using namespace kavro;
namespace fs = std::filesystem;

TEST(PlatformProfile, LinuxValues) {
  const Platform& p = linux_platform();
  // Compares addresses: the host profile must be the very same object as the Linux one, not an
  // equal copy.
  EXPECT_EQ(&host_platform(), &p);
  EXPECT_EQ(p.os_name, "linux");
  EXPECT_EQ(p.arch, "x86_64");
  EXPECT_EQ(p.runtime_key, "linux");
  EXPECT_EQ(p.java_executable, "java");
  EXPECT_EQ(p.classpath_separator, ":");
  EXPECT_TRUE(p.runtime_files_executable);
  // The variables of the other profile play no part here.
  const auto folders = java_search_folders(p, fixed_env({{"ProgramFiles", "/pf"}}));
  // An assertion that stops the test, because `front()` on an empty list would be undefined.
  ASSERT_FALSE(folders.empty());
  EXPECT_EQ(folders.front(), fs::path("/usr/lib/jvm"));
  for (const auto& folder : folders) EXPECT_TRUE(folder.is_absolute()) << folder;
}

TEST(PlatformProfile, WindowsValues) {
  const Platform& p = windows_platform();
  EXPECT_EQ(p.os_name, "windows");
  EXPECT_EQ(p.arch, "x86_64");
  EXPECT_EQ(p.runtime_key, "windows-x64");
  EXPECT_EQ(p.java_executable, "javaw.exe");
  EXPECT_EQ(p.classpath_separator, ";");
  EXPECT_FALSE(p.runtime_files_executable);
}

TEST(PlatformProfile, WindowsJavaFoldersFollowVariables) {
  const std::vector<std::string> vendors = {"Java", "Eclipse Adoptium", "Microsoft",
                                            "Zulu", "BellSoft",         "Amazon Corretto"};
  // Builds the expected order: base folders outside, vendors inside. Bases P and X give 12 paths,
  // from P/Java to P/Amazon Corretto and then the same six under X.
  const auto expected_for = [&](std::vector<std::string> bases) {
    std::vector<fs::path> out;
    for (const auto& base : bases)
      for (const auto& vendor : vendors) out.push_back(fs::path(base) / vendor);
    return out;
  };
  const Platform& p = windows_platform();
  // An unset variable adds no folders at all, instead of vendor names without a base.
  EXPECT_TRUE(java_search_folders(p, fixed_env({})).empty());
  // The variables are given in reverse on purpose: ProgramFiles is still searched before
  // ProgramFiles(x86), so the order comes from the profile and not from the environment.
  EXPECT_EQ(java_search_folders(p, fixed_env({{"ProgramFiles(x86)", "X"}, {"ProgramFiles", "P"}})),
            expected_for({"P", "X"}));
  EXPECT_EQ(java_search_folders(p, fixed_env({{"ProgramFiles(x86)", "X"}})), expected_for({"X"}));
}

TEST(SystemFacts, ParseMeminfo) {
  const auto info = parse_meminfo(
      "MemTotal:       16318908 kB\nMemFree:         1000000 kB\nMemAvailable:    8159454 kB\nBuffers: 1 kB\n");
  ASSERT_TRUE(info.has_value());
  // The file counts in units of 1024 bytes, so this is 16710561792 bytes. The `ull` suffix
  // matters: the product doesn't fit in a 32-bit int.
  EXPECT_EQ(info->total_bytes, 16318908ull * 1024);
  EXPECT_EQ(info->available_bytes, 8159454ull * 1024);
  // Old kernels have no MemAvailable: free memory stands in.
  EXPECT_EQ(parse_meminfo("MemTotal: 2048 kB\nMemFree: 1024 kB\n")->available_bytes, 1024u * 1024);
  // The total is required. If it is missing or not a number there is no result at all, even when
  // other lines are readable.
  EXPECT_FALSE(parse_meminfo("MemFree: 1 kB\n").has_value());
  EXPECT_FALSE(parse_meminfo("MemTotal: lots kB\n").has_value());
}

TEST(SystemFacts, ParseOsReleasePrettyName) {
  // The value may stand in double quotes, single quotes or none, and an escaped quote inside
  // double quotes is unescaped. An empty name counts as missing, and NAME is never used in its
  // place.
  const std::pair<std::string, std::optional<std::string>> cases[] = {
      {"NAME=\"Debian GNU/Linux\"\nPRETTY_NAME=\"Debian GNU/Linux 12 (bookworm)\"\nID=debian\n",
       "Debian GNU/Linux 12 (bookworm)"},
      {"PRETTY_NAME='Arch Linux'\n", "Arch Linux"},
      {"PRETTY_NAME=Alpine\n", "Alpine"},
      {"PRETTY_NAME=\"Say \\\"hi\\\"\"\n", "Say \"hi\""},
      {"NAME=Debian\n", std::nullopt},
      {"PRETTY_NAME=\"\"\n", std::nullopt},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(parse_os_release_pretty_name(text), expected) << text;
}

TEST(SystemFacts, HostFactsAreReadable) {
  const auto memory = system_memory();
  ASSERT_TRUE(memory.has_value());
  EXPECT_GT(memory->total_bytes, 0u);
  EXPECT_LE(memory->available_bytes, memory->total_bytes);
  const auto exe = current_executable();
  ASSERT_TRUE(exe.has_value());
  // The name is that of this test program, so renaming its build target breaks the check.
  EXPECT_EQ(exe->filename(), "platform_test");
}

// A process that ended but was not collected yet still answers signals; it runs no more, so its group is gone.
TEST(ProcessGroup, AliveWhileAMemberRunsAndNotWhenOnlyAZombieIsLeft) {
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  // With the flag set and a group of 0, the child leads a new group whose id equals its own pid.
  // That is why `pid` can be passed as a group id below, and why signals to that group don't reach
  // the test itself.
  posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
  posix_spawnattr_setpgroup(&attributes, 0);
  // The argument list takes pointers to non-const char, so the strings are kept in writable
  // arrays.
  char program[] = "/bin/sleep";
  char seconds[] = "1000";
  char* argv[] = {program, seconds, nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, program, nullptr, &attributes, argv, nullptr), 0);
  posix_spawnattr_destroy(&attributes);

  EXPECT_TRUE(process_group_alive(pid));
  ASSERT_EQ(::kill(pid, SIGKILL), 0);
  siginfo_t info{};
  // Waits until the kill has taken effect, since signals are delivered asynchronously. WNOWAIT
  // leaves the child as a zombie for the next checks.
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT), 0);  // ended, not collected
  // Signal 0 sends nothing and only asks whether the group exists. It succeeds for a lone zombie,
  // so `kill` by itself can't give the answer expected on the next line.
  ASSERT_EQ(::kill(-pid, 0), 0);
  EXPECT_FALSE(process_group_alive(pid));
  ASSERT_EQ(::waitpid(pid, nullptr, 0), pid);
  EXPECT_FALSE(process_group_alive(pid));
  // To `kill`, a target of 0 means the caller's own group, which is alive; here it must not count
  // as a group.
  EXPECT_FALSE(process_group_alive(0));
}

// A process is known by its id, start tick and boot: it runs until it ends, a zombie included, and no later process
// given its id is taken for it.
TEST(ProcessIdentity, AProcessRunsUntilItEndsAndNoOtherStartOfItsIdIsTakenForIt) {
  const auto self = current_process_identity();
  ASSERT_TRUE(self);
  EXPECT_EQ(self->pid, ::getpid());
  EXPECT_TRUE(process_still_runs(*self));
  // Each copy differs from the running process in one field, so a match on the pid and the other
  // field isn't enough. The boot id is needed because a pid and tick may both recur after a
  // restart.
  ProcessIdentity later_start = *self;
  later_start.start_ticks += 1;
  EXPECT_FALSE(process_still_runs(later_start));
  ProcessIdentity another_boot = *self;
  another_boot.boot_id = "another boot";
  EXPECT_FALSE(process_still_runs(another_boot));

  // A child tells its start tick, then waits until its input closes.
  int told[2], hold[2];
  // `told` carries the child's start tick to the parent. Nothing is ever written to `hold`: the
  // child blocks reading it until the parent closes the write end.
  ASSERT_EQ(::pipe(told), 0);
  ASSERT_EQ(::pipe(hold), 0);
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child has to close its own copy of the write end of `hold`; otherwise it would keep the
  // pipe open itself and its read would never return.
  if (child == 0) {
    ::close(hold[1]);
    const auto identity = current_process_identity();
    const std::string ticks = identity ? std::to_string(identity->start_ticks) : "none";
    (void)!::write(told[1], ticks.data(), ticks.size());
    ::close(told[1]);
    char byte = 0;
    (void)!::read(hold[0], &byte, 1);
    // Leaves at once, without the exit handlers and buffered output that the child inherited from
    // the test program.
    std::_Exit(0);
  }
  ::close(told[1]);
  ::close(hold[0]);
  std::string ticks;
  char chunk[64];
  // A pipe may deliver the text in parts, so this reads to end of file. That point is reached only
  // because the parent has closed its write end too.
  for (ssize_t got = 0; (got = ::read(told[0], chunk, sizeof chunk)) > 0;) ticks.append(chunk, got);
  ::close(told[0]);
  ASSERT_NE(ticks, "none");
  const ProcessIdentity identity{child, std::stoull(ticks), self->boot_id};
  // The child is certain to be running here: it is blocked on `hold`, whose write end the parent
  // still has open.
  EXPECT_TRUE(process_still_runs(identity));
  ::close(hold[1]);
  siginfo_t info{};
  ASSERT_EQ(::waitid(P_PID, static_cast<id_t>(child), &info, WEXITED | WNOWAIT), 0);  // ended, not collected
  // The zombie still owns its pid and start tick, so a match on those alone would be wrong here:
  // an ended process doesn't count as running, collected or not.
  EXPECT_FALSE(process_still_runs(identity));
  ASSERT_EQ(::waitpid(child, nullptr, 0), child);
  EXPECT_FALSE(process_still_runs(identity));
}
