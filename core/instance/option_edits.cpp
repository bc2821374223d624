#include "core/instance/option_edits.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <filesystem>

#include "core/base/files.hpp"
#include "core/base/sanitize.hpp"
#include "core/instance/options.hpp"
#include "core/instance/preset_apply.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

bool breaks_line(std::string_view text) { return text.find_first_of(std::string_view("\r\n\0", 3)) != text.npos; }

// A file of the backup, read whole; none when the backup does not hold it.
struct BackupFile {
  fs::path live;
  std::optional<std::string> bytes;
};

Result<std::optional<std::string>> read_if_present(const fs::path& path) {
  std::error_code error;
  (void)fs::status(path, error);
  if (error) return std::optional<std::string>();
  return std::optional<std::string>(TRY(read_whole_file(path)));
}

// The first pair with the key, or null.
const std::string* first_value(const GameOptions& options, std::string_view key) { return options.find(key); }

// An unsigned 32-bit decimal with at most one leading '+'; none for anything else.
std::optional<std::uint32_t> parse_cap(std::string_view text) {
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return std::nullopt;
  std::uint32_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

bool adaptive_sync_on(const json::Value& sodium_extra) {
  const json::Value* current = &sodium_extra;
  for (std::string_view segment : {"extra_settings", "use_adaptive_sync"}) {
    if (!current->is_object()) return false;
    current = current->find(segment);
    if (!current) return false;
  }
  return current->as_bool() == std::optional<bool>(true);
}

}  // namespace

std::optional<std::string> option_line_problem(std::string_view key, std::string_view value) {
  if (key.empty()) return "an option key cannot be empty";
  if (key.find(':') != key.npos) return fmt::format("an option key cannot hold ':' ({})", key);
  if (breaks_line(key) || breaks_line(value)) return "an option key or value cannot hold a line break";
  return std::nullopt;
}

Result<void> set_option_value(const InstanceDir& dir, std::string_view key, std::string_view value,
                              const Clock& clock) {
  if (auto problem = option_line_problem(key, value)) return fail(CoreError::invalid(*problem));
  const fs::path path = options_file_path(dir);
  const std::string text = TRY(read_settings_text_for_rewrite(path));
  TRY(backup_option_files(dir, fmt::format("set-{}", key), clock));
  return write_atomic(path, set_option_in_text(text, key, value));
}

Result<void> restore_preset_backup(const InstanceDir& dir, std::string_view name, const Clock& clock) {
  // Only one plain component names a folder inside the backups folder.
  if (name.find_first_of("/\\") != name.npos || name.find("..") != name.npos || !is_safe_component(name))
    return fail(CoreError::invalid("bad backup id"));
  const fs::path folder = preset_backups_dir(dir) / fs::path(name);
  std::error_code error;
  (void)fs::status(folder, error);
  if (error) return fail(CoreError::invalid(fmt::format("backup {} not found", name)));

  std::vector<BackupFile> files;
  for (const auto kind : {PresetTarget::options, PresetTarget::sodium, PresetTarget::sodium_extra}) {
    const fs::path live = option_file_path(kind, dir);
    files.push_back({live, TRY(read_if_present(folder / live.filename()))});
  }
  const fs::path state = preset_state_path(dir);
  const std::optional<std::string> saved_state = TRY(read_if_present(folder / "preset-state.json"));

  TRY(backup_option_files(dir, "before-restore", clock));
  for (const BackupFile& file : files)
    if (file.bytes) TRY(write_atomic(file.live, *file.bytes));
  if (saved_state) return write_atomic(state, *saved_state);
  fs::remove(state, error);
  if (error) return fail(CoreError::io(state, error));
  return {};
}

std::vector<std::string> list_preset_backups(const InstanceDir& dir) {
  std::vector<std::string> names;
  std::error_code error;
  fs::directory_iterator listing(preset_backups_dir(dir), error);
  for (; !error && listing != fs::directory_iterator(); listing.increment(error))
    names.push_back(listing->path().filename().string());
  std::sort(names.begin(), names.end(), std::greater<>());
  return names;
}

std::vector<FpsLimit> fps_advice(const InstanceDir& dir, std::optional<std::uint32_t> refresh_rate) {
  auto files = read_options_txt(dir, std::nullopt);
  if (!files) return {};
  const GameOptions& options = files->options;
  std::vector<FpsLimit> rows;
  const std::string* max_fps = first_value(options, "maxFps");
  if (!max_fps) {
    rows.push_back({"Defaults", "not launched yet", "info",
                    "Minecraft 1.21.11 starts with VSync on and a 120 FPS cap. Apply a preset or launch once to "
                    "adjust.",
                    std::nullopt, std::nullopt});
    return rows;
  }
  if (const std::string* vsync = first_value(options, "enableVsync"); vsync && *vsync == "true") {
    const std::string monitor = refresh_rate ? fmt::format(" ({} Hz)", *refresh_rate) : std::string();
    rows.push_back({"VSync", "on", "warn",
                    fmt::format("FPS is locked to your monitor{} and input lags by up to a frame.", monitor),
                    "enableVsync", "false"});
  }
  if (const auto cap = parse_cap(*max_fps); cap && *cap < 260) {
    const bool below_monitor = refresh_rate && *refresh_rate > *cap;
    rows.push_back({"Max framerate", std::to_string(*cap), *cap <= 120 || below_monitor ? "warn" : "info",
                    below_monitor
                        ? fmt::format("Capped at {} FPS, below your {} Hz monitor.", *cap, *refresh_rate)
                        : fmt::format("Capped at {} FPS. A cap can smooth frame pacing; set 260 for unlimited.", *cap),
                    "maxFps", "260"});
  }
  if (const std::string* inactivity = first_value(options, "inactivityFpsLimit");
      inactivity && *inactivity == "\"afk\"")
    rows.push_back({"Reduce FPS when", "AFK", "info",
                    "FPS drops to 30 after a minute without input. Harmless in play, but it skews benchmarks.",
                    "inactivityFpsLimit", "\"minimized\""});
  if (adaptive_sync_on(files->sodium_extra))
    rows.push_back({"Adaptive sync (Sodium Extra)", "on", "info",
                    "Adaptive VSync limits FPS to the refresh rate when the GPU keeps up.", std::nullopt,
                    std::nullopt});
  return rows;
}

}  // namespace kavro
