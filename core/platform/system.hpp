// Small facts about the machine, read without a window.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

struct MemoryInfo {
  std::uint64_t total_bytes = 0;
  std::uint64_t available_bytes = 0;
};

// From /proc/meminfo; none when it cannot be read.
std::optional<MemoryInfo> system_memory();
// MemTotal and MemAvailable of a /proc/meminfo text; none when MemTotal is missing. A kernel without
// MemAvailable reports MemFree instead.
std::optional<MemoryInfo> parse_meminfo(std::string_view text);

// Logical processors as the system reports them; 0 when it does not know.
unsigned cpu_threads();

// PRETTY_NAME of /etc/os-release (or /usr/lib/os-release); none when neither names one.
std::optional<std::string> os_pretty_name();
std::optional<std::string> parse_os_release_pretty_name(std::string_view text);

// For each running process: its short name (/proc/N/comm) and the file name of its first argument (the kernel
// cuts short names at 15 characters). Processes that end while they are read are left out. Never fails.
std::vector<std::string> running_process_names();

// Whether a process of the process group still runs. A process that ended but was not collected yet (a zombie, such
// as the child of a killed script that its new parent has not waited for) does not count; when the processes cannot
// be listed, any process the group still holds counts.
bool process_group_alive(int group);

// A process as the system tells it apart from a later one given the same id: its id, the clock tick it started at
// after boot, and that boot's id.
struct ProcessIdentity {
  int pid = 0;
  std::uint64_t start_ticks = 0;
  std::string boot_id;
  bool operator==(const ProcessIdentity&) const = default;
};

// This process (it keeps its identity across an exec); none when /proc cannot be read.
std::optional<ProcessIdentity> current_process_identity();

// Whether that very process still runs: the same id, started at the same tick in this boot. A process that ended but
// was not collected yet (a zombie) has ended.
bool process_still_runs(const ProcessIdentity& process);

// The running program's own file; none when it cannot be read.
std::optional<std::filesystem::path> current_executable();

}  // namespace kavro
