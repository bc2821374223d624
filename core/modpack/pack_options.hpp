// The player's choices for one pack install, PackOptions, as the page sends them and as the instance keeps them in
// .kavro/pack-options.json, so an interrupted install is finished later with the same choices.
#pragma once

#include <expected>
#include <filesystem>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/catalogue/vocabulary.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct PackOptions {
  std::optional<std::string> name;
  std::set<std::string> exclude_optional;  // optional files to leave out, by pack_file_key
  std::optional<Provider> origin_provider;
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  bool operator==(const PackOptions&) const = default;
};

// An object (or an array of the values in this order); `exclude_optional` is required, repeated paths collapse;
// unknown keys are skipped; null reads as absent for the four others. Errors carry the reader's message, whose
// expected type for a value that is no record is "struct PackOptions".
Result<PackOptions, json::Error> pack_options_from_value(const json::Value& value);
Result<PackOptions, json::Error> parse_pack_options(std::string_view text);

// The file's text: the five keys in order, absent values as null, two-space indent.
std::string pack_options_text(const PackOptions& options);

// .kavro/pack-options.json of an instance's meta folder.
std::filesystem::path pack_options_path(const std::filesystem::path& meta);

// The kept options: defaults (nothing excluded, no origin) when the file's metadata cannot be read; io with the
// path when it cannot be read; json with the path and the reader's message when it is no valid PackOptions.
Result<PackOptions> read_pack_options_file(const std::filesystem::path& path);

}  // namespace kavro

namespace kavro::json {
template <>
struct Codec<PackOptions> {
  static bool read(Reader& reader, PackOptions& out);
  static bool read(const Value& value, PackOptions& out, Error& error);
  static void write(Writer& writer, const PackOptions& options);
};
}  // namespace kavro::json
