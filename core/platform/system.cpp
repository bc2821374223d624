/*
 * Answers questions about the machine and its processes from text files and links, nearly all
 * under /proc. Files are read whole and handed to parsers that take plain text, so the meminfo and
 * os-release parsers work on any string. A file that cannot be opened or parsed gives none rather
 * than an error. The process checks share one parser of the stat entry, and a process is
 * recognised again by its start tick together with the boot id. Nothing is kept between calls, so
 * an answer is a snapshot that can be outdated once it is returned.
 */
#include "core/platform/system.hpp"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

namespace kavro {

namespace {

// Reads until the end of the stream instead of asking for a size first, because files under /proc
// report a size of 0. An empty file gives an empty string; none means it could not be opened.
std::optional<std::string> read_small_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  return std::move(buffer).str();
}

// A newline is not among the trimmed characters, so callers cut the text at '\n' beforehand. The
// answer is a view into text, and blank text gives an empty view.
std::string_view trim_spaces(std::string_view text) {
  const auto first = text.find_first_not_of(" \t\r");
  if (first == std::string_view::npos) return {};
  const auto last = text.find_last_not_of(" \t\r");
  return text.substr(first, last - first + 1);
}

// Calls visit(line) for each line of text.
template <class Visit>
void for_each_line(std::string_view text, Visit visit) {
  // A last line without a newline is visited too, since substr(0, npos) takes the rest. A closing
  // newline adds no empty line after it: "a\nb\n" visits "a" and "b". The views are valid only
  // while the text lives.
  while (!text.empty()) {
    const auto end = text.find('\n');
    visit(text.substr(0, end));
    if (end == std::string_view::npos) break;
    text.remove_prefix(end + 1);
  }
}

// "   16318908 kB" -> bytes.
std::optional<std::uint64_t> parse_kib_value(std::string_view value) {
  // from_chars skips no leading blanks, so the padding has to go first. "   16318908 kB" gives
  // 16318908, then the unit "kB", and so 16710561792 bytes. A number too large for 64 bits fails
  // here as well.
  value = trim_spaces(value);
  std::uint64_t number = 0;
  const auto [end, error] = std::from_chars(value.data(), value.data() + value.size(), number);
  if (error != std::errc() || end == value.data()) return std::nullopt;
  const std::string_view unit = trim_spaces(value.substr(static_cast<std::size_t>(end - value.data())));
  if (unit == "kB") {
    // Tested before multiplying, because an unsigned product would wrap around silently to a small
    // size.
    if (number > UINT64_MAX / 1024) return std::nullopt;
    return number * 1024;
  }
  // A bare number is taken as bytes; a unit other than kB gives none.
  if (unit.empty()) return number;
  return std::nullopt;
}

}  // namespace

std::optional<MemoryInfo> parse_meminfo(std::string_view text) {
  std::optional<std::uint64_t> total, available, free;
  for_each_line(text, [&](std::string_view line) {
    const auto colon = line.find(':');
    if (colon == std::string_view::npos) return;
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = line.substr(colon + 1);
    // A repeated key overwrites the earlier value, also with none when the later one does not
    // parse.
    if (key == "MemTotal") total = parse_kib_value(value);
    if (key == "MemAvailable") available = parse_kib_value(value);
    if (key == "MemFree") free = parse_kib_value(value);
  });
  if (!total) return std::nullopt;
  return MemoryInfo{*total, available.value_or(free.value_or(0))};
}

std::optional<MemoryInfo> system_memory() {
  const auto text = read_small_file("/proc/meminfo");
  if (!text) return std::nullopt;
  return parse_meminfo(*text);
}

unsigned cpu_threads() { return std::thread::hardware_concurrency(); }

// A later assignment replaces an earlier one, as in a shell. An empty final value counts as no
// name.
std::optional<std::string> parse_os_release_pretty_name(std::string_view text) {
  std::optional<std::string> name;
  for_each_line(text, [&](std::string_view line) {
    line = trim_spaces(line);
    constexpr std::string_view key = "PRETTY_NAME=";
    if (!line.starts_with(key)) return;
    std::string_view value = line.substr(key.size());
    // Shell-style quoting: the common forms are "..." and '...'; backslash escapes apply inside double quotes.
    std::string unquoted;
    // The length test keeps a lone quote character from serving as both the opening and the
    // closing one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') && value.back() == value.front()) {
      const char quote = value.front();
      value = value.substr(1, value.size() - 2);
      for (std::size_t i = 0; i < value.size(); ++i) {
        // Inside double quotes the backslash is dropped and the next character kept, so A \"B\"
        // becomes A "B". A backslash at the very end stays.
        if (quote == '"' && value[i] == '\\' && i + 1 < value.size()) ++i;
        unquoted += value[i];
      }
    } else {
      unquoted = std::string(value);
    }
    name = std::move(unquoted);
  });
  if (name && name->empty()) return std::nullopt;
  return name;
}

std::optional<std::string> os_pretty_name() {
  for (const char* path : {"/etc/os-release", "/usr/lib/os-release"}) {
    if (auto text = read_small_file(path)) return parse_os_release_pretty_name(*text);
  }
  return std::nullopt;
}

std::vector<std::string> running_process_names() {
  std::vector<std::string> names;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
    const std::string pid = entry.path().filename().string();
    // Process entries have names made of digits alone; /proc lists much else beside them.
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    if (auto comm = read_small_file(entry.path() / "comm")) {
      std::string name = *comm;
      while (!name.empty() && name.back() == '\n') name.pop_back();
      if (!name.empty()) names.push_back(std::move(name));
    }
    // Arguments are separated by NUL bytes. Kernel threads have an empty command line and so add
    // just their short name. Other processes can add two names, which may be equal.
    if (auto cmdline = read_small_file(entry.path() / "cmdline")) {
      const std::string first = cmdline->substr(0, cmdline->find('\0'));
      const std::string program = std::filesystem::path(first).filename().string();
      if (!program.empty()) names.push_back(program);
    }
  }
  return names;
}

namespace {

struct ProcessState {
  char state = 0;
  long group = 0;
  std::uint64_t start_ticks = 0;
  bool ended() const { return state == 'Z' || state == 'X'; }
};

// The fields of /proc/<pid>/stat that tell a process apart: "pid (name) state ppid pgrp …", where the name may hold
// spaces and parentheses and the fields after it do not; the start time is the 22nd field.
std::optional<ProcessState> process_state(const std::filesystem::path& proc_entry) {
  const auto stat = read_small_file(proc_entry / "stat");
  if (!stat) return std::nullopt;
  // The last parenthesis is the end of the name: in "7 (a) b) S 1 7" the first one would give "b)"
  // in place of the state.
  const std::size_t name_end = stat->rfind(')');
  if (name_end == std::string::npos) return std::nullopt;
  std::istringstream fields(stat->substr(name_end + 1));
  ProcessState found;
  long parent = 0;
  std::string skipped;
  if (!(fields >> found.state >> parent >> found.group)) return std::nullopt;
  // The group was field 5, so fields 6 to 21 are passed over and the next read is the 22nd.
  for (int field = 6; field < 22; ++field)
    if (!(fields >> skipped)) return std::nullopt;
  if (!(fields >> found.start_ticks)) return std::nullopt;
  return found;
}

std::optional<std::string> boot_id() {
  auto text = read_small_file("/proc/sys/kernel/random/boot_id");
  if (!text) return std::nullopt;
  std::string id(trim_spaces(std::string_view(*text).substr(0, text->find('\n'))));
  if (id.empty()) return std::nullopt;
  return id;
}

}  // namespace

std::optional<ProcessIdentity> current_process_identity() {
  const int pid = static_cast<int>(::getpid());
  const auto state = process_state("/proc/self");
  auto boot = boot_id();
  if (!state || !boot) return std::nullopt;
  return ProcessIdentity{pid, state->start_ticks, std::move(*boot)};
}

bool process_still_runs(const ProcessIdentity& process) {
  // An unreadable boot id is none, which differs from any string, so the process then counts as
  // ended. After a reboot the same pid and tick could belong to another process.
  if (process.pid <= 0 || boot_id() != process.boot_id) return false;
  const auto state = process_state("/proc/" + std::to_string(process.pid));
  return state && state->start_ticks == process.start_ticks && !state->ended();
}

bool process_group_alive(int group) {
  // Negating 0 would address the caller's own group, and negating a negative number a single
  // process.
  if (group <= 0) return false;
  // Signal 0 delivers nothing and just checks that a target exists. A refusal such as EPERM still
  // means the group has members, so ESRCH alone answers no.
  if (::kill(-group, 0) != 0 && errno == ESRCH) return false;
  // A signal reaches a zombie too, so the group's members are looked up by their state.
  std::error_code error;
  std::filesystem::directory_iterator it("/proc", error);
  if (error) return true;
  for (; it != std::filesystem::directory_iterator(); it.increment(error)) {
    if (error) return true;
    const std::string pid = it->path().filename().string();
    if (pid.empty() || pid.find_first_not_of("0123456789") != std::string::npos) continue;
    // A process that ended since it was listed has no readable state and is passed over.
    const auto state = process_state(it->path());
    if (state && state->group == group && !state->ended()) return true;
  }
  return false;
}

std::optional<std::filesystem::path> current_executable() {
  std::error_code error;
  // The kernel keeps this link to the executed file, so the answer does not depend on argv[0] or
  // the working directory.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty()) return std::nullopt;
  return path;
}

}  // namespace kavro
