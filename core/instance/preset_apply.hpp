// Writing a graphics preset into an instance's option files, with the preset state that tells the player's own
// edits from the values the launcher wrote.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/options.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;
struct Instance;

// The three tracked option files as read together.
struct OptionFiles {
  GameOptions options;
  json::Value sodium;
  json::Value sodium_extra;
};

// One row of an application's report; `from` is none when the key or path was absent.
struct PresetChange {
  std::string label;
  std::string key;  // the state key, "options:renderDistance"
  std::optional<std::string> from;
  std::string to;
  bool operator==(const PresetChange&) const = default;
};

constexpr auto json_record(json::Of<PresetChange>) {
  using json::field;
  return json::record("PresetChange", field("label", &PresetChange::label), field("key", &PresetChange::key),
                      field("from", &PresetChange::from), field("to", &PresetChange::to));
}

struct PresetApplyResult {
  std::string preset;
  std::string backup;
  std::vector<PresetChange> changed;
  std::vector<PresetChange> kept_overrides;
  bool operator==(const PresetApplyResult&) const = default;
};

constexpr auto json_record(json::Of<PresetApplyResult>) {
  using json::field;
  return json::record("PresetApplyResult", field("preset", &PresetApplyResult::preset),
                      field("backup", &PresetApplyResult::backup), field("changed", &PresetApplyResult::changed),
                      field("kept_overrides", &PresetApplyResult::kept_overrides));
}

// "options:renderDistance", "sodium:performance.use_entity_culling", "sodium-extra:extra_settings.toasts".
std::string preset_state_key(const PresetSetting& setting);

// A Sodium file's JSON value; an empty object when the file does not exist; the io or json error otherwise (one
// larger than kOptionsFileMaxBytes is not read).
Result<json::Value> read_option_json(const InstanceDir& dir, PresetTarget kind);

// All three files. A missing options.txt starts empty, with a first line "version:{data_version}" when one is given;
// an existing one that cannot be read as UTF-8 text is an io error.
Result<OptionFiles> read_options_txt(const InstanceDir& dir, std::optional<std::uint32_t> data_version);

// The options.txt text of a value: strings between double quotes as they are, whole floating-point numbers with one
// decimal place, other numbers as their shortest text, anything else as compact JSON.
std::string render_option_value(const json::Value& value);

// Stores the value at a dotted path, turning every non-object on the way (the root included) into an object.
void set_json_path(json::Value& root, std::string_view dotted_key, json::Value value);

// Reads the option files (a failure ends the call before anything is written, no backup made), backs them up, then
// writes the preset into them, keeping the player's own edits unless `reset_overrides`; the preset state is
// written last. An options.txt the game wrote for the instance's version (its "version" line at least the data
// version, or any when none is given) gets no key it lacks: that version has no such option. A failed write of
// options.txt removes the backup again; a later failure keeps it, as it holds the files as they were. With
// PresetLabel::set the record's preset becomes this one after the preset state, under the same recovery mark, so a
// start after a kill finds files and label both as before or both as after.
enum class PresetLabel { keep, set };
Result<PresetApplyResult> apply_preset(const InstanceDir& dir, std::string_view preset_id, bool reset_overrides,
                                       std::optional<std::uint32_t> data_version, const Clock& clock,
                                       PresetLabel label = PresetLabel::keep);

// The "world_version" of the jar's version.json; none on any failure.
std::optional<std::uint32_t> read_world_version(const std::filesystem::path& client_jar);

// Applies the instance's preset to a freshly installed instance that names one, is not a legacy version and has no
// preset state yet; none when there was nothing to do. The folder is the record's; the context gives the client
// jar's place and the backup's clock.
Result<std::optional<PresetApplyResult>> apply_preset_after_install(const CoreContext& context, const InstanceDir& dir,
                                                                    const Instance& instance);

}  // namespace kavro
