// The launcher-wide settings file, settings.json in the home folder.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/platform/env.hpp"

namespace kavro {

struct Settings {
  std::string msa_client_id;
  std::optional<std::string> java_path;
  bool close_on_launch = false;
  bool minimize_on_launch = true;
  std::uint64_t download_concurrency = 8;
  std::optional<std::string> selected_instance;
  std::optional<std::uint32_t> refresh_rate_override;
  bool show_snapshots = false;
  bool reduce_motion = false;
  bool curseforge_enabled = true;
  std::optional<std::string> accepted_terms;
  std::string update_url;
  bool auto_update_check = true;

  bool operator==(const Settings&) const = default;
};

// The Microsoft client id built in at configure time (KAVRO_MSA_CLIENT_ID); empty when none was given.
std::string_view builtin_msa_client_id();

// Every field at its default; msa_client_id is the built-in id.
Settings default_settings();

constexpr auto json_record(json::Of<Settings>) {
  using json::field;
  return json::record("Settings", field("msa_client_id", &Settings::msa_client_id),
                      field("java_path", &Settings::java_path), field("close_on_launch", &Settings::close_on_launch),
                      field("minimize_on_launch", &Settings::minimize_on_launch),
                      field("download_concurrency", &Settings::download_concurrency),
                      field("selected_instance", &Settings::selected_instance),
                      field("refresh_rate_override", &Settings::refresh_rate_override),
                      field("show_snapshots", &Settings::show_snapshots),
                      field("reduce_motion", &Settings::reduce_motion),
                      field("curseforge_enabled", &Settings::curseforge_enabled),
                      field("accepted_terms", &Settings::accepted_terms), field("update_url", &Settings::update_url),
                      field("auto_update_check", &Settings::auto_update_check))
      .defaults(&default_settings);
}

// Reads settings text by the file's rules (strict types, duplicate keys refused, missing keys defaulted).
Result<Settings, json::Error> parse_settings(std::string_view text);

// Fills in the client id (blank: KAVRO_MSA_CLIENT_ID when set and valid UTF-8, else the built-in id) and keeps
// download_concurrency within 1..16. In memory only.
void complete_settings(Settings& settings, const EnvLookup& env);

// Loads settings.json: missing file -> defaults; unreadable (no regular file, no permission, larger than
// kRecordFileMaxBytes) -> io error, the file left as it is; unparsable -> the damaged file is moved
// aside and the newest backup copy that parses is restored (else defaults). Then complete_settings.
Result<Settings> load_settings(const std::filesystem::path& home, const EnvLookup& env, const Clock& clock);

// Whether a Microsoft application id may be stored: blank (the fallbacks apply) or a GUID, 8-4-4-4-12 hex digits
// of either case, with white space around it allowed.
bool valid_msa_client_id(std::string_view id);

// Refuses (invalid, with the message the page shows) an msa_client_id that differs from `current` and is not a
// valid id. An unchanged one passes, since it may come from the environment or the build.
Result<void> check_msa_client_id(const Settings& settings, std::string_view current);

// Blanks an msa_client_id that is the fallback complete_settings would fill in for a blank one, so a record read
// back from the page does not freeze the environment's or the build's id into the file.
void drop_fallback_client_id(Settings& settings, const EnvLookup& env);

// Writes the record as given (pretty JSON, through write_atomic). A settings.json there that cannot be read (as
// load_settings reads it) is refused with that io error and left as it is.
Result<void> save_settings(const std::filesystem::path& home, const Settings& settings);

// The page form: the same keys and order as one compact JSON object.
std::string serialize_settings(const Settings& settings);

}  // namespace kavro
