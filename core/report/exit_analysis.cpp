#include "core/report/exit_analysis.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/clock.hpp"
#include "core/base/redact.hpp"
#include "core/base/text.hpp"
#include "core/instance/logs.hpp"
#include "core/json/json.hpp"
#include "core/report/crash_text.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

using namespace crash_text;

constexpr std::size_t kLogTailLines = 60;
constexpr std::size_t kAnalyzeLogLines = 200;

// The last lines of the game's latest.log, read from its end; empty when it cannot be read or is not UTF-8.
std::vector<std::string> latest_log_tail(const fs::path& game, std::size_t max_lines) {
  auto bytes = read_last_lines(game / "logs" / "latest.log", max_lines);
  if (!bytes || !json::valid_utf8(*bytes)) return {};
  std::vector<std::string> lines;
  for (std::string_view line : split_lines(*bytes)) lines.emplace_back(line);
  return lines;
}

struct FoundFile {
  fs::path path;
  fs::file_time_type time;
};

// The newest entry of the folder that passes the name test and is not older than `not_before`; of equal times
// the one listed later.
std::optional<FoundFile> newest_entry(const fs::path& folder, bool (*test)(const fs::path&),
                                      std::optional<fs::file_time_type> not_before) {
  std::optional<FoundFile> best;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return best;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    if (!test(it->path())) continue;
    std::error_code time_error;
    const fs::file_time_type time = it->last_write_time(time_error);
    if (time_error) continue;
    if (not_before && time < *not_before) continue;
    if (!best || time >= best->time) best = FoundFile{it->path(), time};
  }
  return best;
}

bool error_line(std::string_view line) {
  const std::string_view start = trim_start(line);
  return (contains(start, "Exception") || contains(start, "Error:")) && !start.starts_with("at ");
}

std::string make_summary(std::optional<std::int32_t> exit_code, std::span<const std::string_view> crash_lines,
                         std::span<const std::string> lines) {
  std::string_view description;
  for (std::string_view line : crash_lines) {
    if (line.starts_with("Description: ")) {
      description = line.substr(13);
      break;
    }
  }
  std::optional<std::string_view> error;
  for (std::string_view line : crash_lines) {
    if (error_line(line)) {
      error = trim(line);
      break;
    }
  }
  if (!error) {
    for (const std::string& line : lines) {
      if (error_line(line)) {
        error = trim(line);
        break;
      }
    }
  }
  std::string summary;
  if (!description.empty() && error)
    summary = fmt::format("{}: {}", description, *error);
  else if (error)
    summary = std::string(*error);
  else if (!description.empty())
    summary = std::string(description);
  else if (exit_code)
    summary = fmt::format("Minecraft exited with code {}", *exit_code);
  else
    summary = "Minecraft was terminated";
  return redact(summary);
}

std::vector<std::string> crash_suspects(std::span<const std::string_view> crash_lines) {
  std::vector<std::string> suspects;
  bool in_block = false;
  for (std::string_view line : crash_lines) {
    if (line.starts_with("Suspected Mod")) {
      in_block = true;
      continue;
    }
    if (!in_block) continue;
    std::string_view text = trim(line);
    if (text.empty() || text.starts_with("Stacktrace") || text.starts_with("--")) {
      in_block = false;
      continue;
    }
    if (text.starts_with("at ") || text.starts_with("Mod File")) continue;
    while (!text.empty() && text.back() == ',') text.remove_suffix(1);
    suspects.emplace_back(text);
  }
  return suspects;
}

std::vector<std::string> crash_hints(std::string_view crash_text, std::span<const std::string> lines,
                                     bool jvm_crash_log) {
  std::string all(crash_text);
  all += '\n';
  all += join_lines(lines);
  std::vector<std::string> hints;
  if (contains(all, "OutOfMemoryError"))
    hints.emplace_back(
        "Java ran out of memory. Raise the memory allocation for this instance in Instances → Settings.");
  if (contains(all, "Incompatible mods found") || (contains(all, "requires") && contains(all, "which is missing")))
    hints.emplace_back("Fabric found missing or incompatible mods. Open Mods to see dependency warnings.");
  if (contains(all, "Mixin apply failed") || contains(all, "MixinApplyError"))
    hints.emplace_back("A mod failed to patch the game, usually because it targets another Minecraft version.");
  if (contains(all, "GLFW error 65542") || contains(all, "WGL: The driver does not appear to support OpenGL"))
    hints.emplace_back("The graphics driver does not support OpenGL. Update your GPU driver.");
  if (jvm_crash_log)
    hints.emplace_back(
        "The Java VM itself crashed. This is often a graphics driver problem; updating the driver usually fixes it.");
  return hints;
}

std::optional<CrashReport> analyze_exit_since(std::optional<std::int32_t> exit_code, const fs::path& game_dir,
                                              fs::file_time_type start, std::span<const std::string> lines,
                                              const Clock& clock) {
  const auto crash_file = newest_entry(game_dir / "crash-reports", &is_crash_report_file, start);
  const auto jvm_log = newest_entry(game_dir, &is_jvm_crash_log, start);

  if (exit_code && (*exit_code == 1 || *exit_code == -1)) {
    const std::size_t from = lines.size() > 5 ? lines.size() - 5 : 0;
    for (std::size_t i = from; i < lines.size(); ++i)
      if (contains(lines[i], "Stopping!")) return std::nullopt;
  }
  if ((!exit_code || *exit_code == 0) && !crash_file && !jvm_log) return std::nullopt;

  std::string crash_text;
  if (crash_file) crash_text = read_utf8_file(crash_file->path).value_or(std::string());
  const std::vector<std::string_view> crash_lines = split_lines(crash_text);

  CrashReport report;
  report.exit_code = exit_code;
  report.summary = make_summary(exit_code, crash_lines, lines);
  if (crash_file) report.crash_report = path_display(crash_file->path);
  if (jvm_log) report.jvm_crash_log = path_display(jvm_log->path);
  report.suspects = crash_suspects(crash_lines);
  const std::size_t tail_from = lines.size() > kLogTailLines ? lines.size() - kLogTailLines : 0;
  report.log_tail.assign(lines.begin() + static_cast<std::ptrdiff_t>(tail_from), lines.end());
  report.hints = crash_hints(crash_text, lines, jvm_log.has_value());
  report.at = unix_seconds(clock);
  return report;
}

}  // namespace

bool is_crash_report_file(const fs::path& entry) { return name_text(entry.filename().native()).ends_with(".txt"); }

bool is_jvm_crash_log(const fs::path& entry) {
  const std::string name = name_text(entry.filename().native());
  return name.starts_with("hs_err_pid") && name.ends_with(".log");
}

std::optional<CrashReport> analyze_exit(std::optional<std::int32_t> exit_code, const fs::path& game_dir,
                                        std::chrono::system_clock::time_point start, std::span<const std::string> lines,
                                        const Clock& clock) {
  return analyze_exit_since(exit_code, game_dir, std::chrono::file_clock::from_sys(start), lines, clock);
}

std::optional<CrashReport> analyze_crash(const InstanceDir& dir, const ContentReaders& content, const Clock& clock) {
  const fs::path game = dir.game();
  const auto crash_file = newest_entry(game / "crash-reports", &is_crash_report_file, std::nullopt);
  const fs::file_time_type start = crash_file
                                       ? crash_file->time - std::chrono::seconds(1)
                                       : std::chrono::file_clock::from_sys(std::chrono::system_clock::time_point{});
  const std::vector<std::string> tail = latest_log_tail(game, kAnalyzeLogLines);
  if (!crash_file) {
    const bool telling = std::any_of(tail.begin(), tail.end(), [](const std::string& line) {
      return contains(line, "Incompatible mods found") || contains(line, "Mixin apply failed") ||
             contains(line, "Exception in thread \"main\"");
    });
    if (!telling) return std::nullopt;
  }
  auto report = analyze_exit_since(-1, game, start, tail, clock);
  if (!report) return std::nullopt;
  summarize_culprits(*report, dir, content);
  return report;
}

}  // namespace kavro
