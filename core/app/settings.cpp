/*
 * Loads, repairs, checks and saves the launcher-wide settings record. Loading starts from the
 * defaults, takes the parsed file or else the newest backup copy that parses, and ends in
 * complete_settings, which changes the record in memory only. drop_fallback_client_id takes the
 * client id part of that back, so it belongs before save_settings, which writes the record as
 * given.
 */
#include "core/app/settings.hpp"

#include <sys/stat.h>

#include <cctype>

#include "core/app/backups.hpp"
#include "core/app/state_files.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

#ifndef KAVRO_BUILTIN_MSA_CLIENT_ID
#define KAVRO_BUILTIN_MSA_CLIENT_ID ""
#endif

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSettingsFile = "settings.json";
constexpr std::uint64_t kMaxConcurrency = 16;

}  // namespace

std::string_view builtin_msa_client_id() { return KAVRO_BUILTIN_MSA_CLIENT_ID; }

Settings default_settings() {
  Settings settings;
  settings.msa_client_id = std::string(builtin_msa_client_id());
  return settings;
}

Result<Settings, json::Error> parse_settings(std::string_view text) { return json::read<Settings>(text); }

void complete_settings(Settings& settings, const EnvLookup& env) {
  if (is_blank(settings.msa_client_id)) {
    // `env` may hold no function, and calling an empty one would throw, so it is tested first.
    std::optional<std::string> from_env = env ? env("KAVRO_MSA_CLIENT_ID") : std::nullopt;
    if (from_env && json::valid_utf8(*from_env))
      settings.msa_client_id = std::move(*from_env);
    else
      settings.msa_client_id = std::string(builtin_msa_client_id());
  }
  // Out-of-range values are pulled to the nearest bound rather than refused: 0 becomes 1, 40
  // becomes 16, and 8 stays.
  if (settings.download_concurrency == 0) settings.download_concurrency = 1;
  if (settings.download_concurrency > kMaxConcurrency) settings.download_concurrency = kMaxConcurrency;
}

Result<Settings> load_settings(const fs::path& home, const EnvLookup& env, const Clock& clock) {
  const fs::path path = home / kSettingsFile;
  Settings settings = default_settings();
  struct stat info {};
  if (::stat(path.c_str(), &info) == 0) {
    // A folder in the file's place is damage like bad JSON; a file that can't be read is an error.
    std::optional<Settings> parsed;
    if (!S_ISDIR(info.st_mode)) {
      // TRY returns before anything is moved, so a file that can't be read stays in place; only
      // text that was read and did not parse counts as damage.
      const std::string bytes = TRY(read_state_file(path, kRecordFileMaxBytes));
      if (auto read = parse_settings(bytes)) parsed = std::move(*read);
    }
    if (parsed) {
      settings = std::move(*parsed);
    } else {
      // Damaged: never reported. The newest backup copy that parses comes back unchanged, else the defaults.
      std::optional<std::string> restored;
      for (const fs::path& backup : list_backups(home)) {
        auto copy = read_state_file(backup / kSettingsFile, kRecordFileMaxBytes);
        if (!copy) continue;
        auto copy_settings = parse_settings(*copy);
        if (!copy_settings) continue;
        settings = std::move(*copy_settings);
        // The bytes are kept beside the parsed record so the file gets the copy exactly as it was,
        // not a rewritten form.
        restored = std::move(*copy);
        break;
      }
      // This has to come before the write below, which would otherwise replace the damaged file
      // and lose its content.
      quarantine_broken_file(path, clock);
      if (restored)
        discard_result(write_atomic(path, *restored), "the restored copy is in memory; the next save writes it");
    }
  }
  complete_settings(settings, env);
  return settings;
}

bool valid_msa_client_id(std::string_view id) {
  const std::string_view text = trim_white_space(id);
  if (text.empty()) return true;
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    // The groups 8-4-4-4-12 put the dashes at 8, 13, 18 and 23: 32 digits and 4 dashes make the 36
    // characters.
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? c != '-' : !std::isxdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

Result<void> check_msa_client_id(const Settings& settings, std::string_view current) {
  if (settings.msa_client_id == current || valid_msa_client_id(settings.msa_client_id)) return {};
  return fail(CoreError::invalid(
      "The application ID is a GUID like 00000000-0000-0000-0000-000000000000. Copy the Application (client) ID "
      "from the Overview page of your Azure app registration."));
}

void drop_fallback_client_id(Settings& settings, const EnvLookup& env) {
  if (is_blank(settings.msa_client_id)) return;
  // Completing a blank record gives the very id complete_settings would choose, so the rule lives
  // in one place. An id typed in that equals the fallback is cleared too.
  Settings blank;
  complete_settings(blank, env);
  if (settings.msa_client_id == blank.msa_client_id) settings.msa_client_id.clear();
}

Result<void> save_settings(const fs::path& home, const Settings& settings) {
  const fs::path path = home / kSettingsFile;
  // A file there that can't be read is the player's to look at: it is never replaced unseen. A folder in its place
  // is left to the write, which cannot replace it.
  struct stat info {};
  // The content is dropped; what counts is that it can be read. Readable but damaged text does not
  // stop the save.
  if (::stat(path.c_str(), &info) == 0 && !S_ISDIR(info.st_mode)) TRY(read_state_file(path, kRecordFileMaxBytes));
  return write_json_atomic(path, settings);
}

std::string serialize_settings(const Settings& settings) { return json::write_compact(settings); }

}  // namespace kavro
