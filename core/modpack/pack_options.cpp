#include "core/modpack/pack_options.hpp"

#include <system_error>
#include <vector>

#include "core/app/state_files.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace {

// The options as the JSON holds them: the set as a list.
struct PackOptionsFields {
  std::optional<std::string> name;
  std::vector<std::string> exclude_optional;
  std::optional<Provider> origin_provider;
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
};
constexpr auto json_record(json::Of<PackOptionsFields>) {
  using json::field;
  using F = PackOptionsFields;
  return json::record("PackOptions", field("name", &F::name), field("exclude_optional", &F::exclude_optional),
                      field("origin_provider", &F::origin_provider), field("project_id", &F::project_id),
                      field("version_id", &F::version_id));
}

PackOptions from_fields(PackOptionsFields fields) {
  PackOptions options;
  options.name = std::move(fields.name);
  options.exclude_optional.insert(fields.exclude_optional.begin(), fields.exclude_optional.end());
  options.origin_provider = fields.origin_provider;
  options.project_id = std::move(fields.project_id);
  options.version_id = std::move(fields.version_id);
  return options;
}

PackOptionsFields to_fields(const PackOptions& options) {
  return PackOptionsFields{options.name,
                           {options.exclude_optional.begin(), options.exclude_optional.end()},
                           options.origin_provider,
                           options.project_id,
                           options.version_id};
}

}  // namespace

Result<PackOptions, json::Error> pack_options_from_value(const json::Value& value) {
  return json::from_value<PackOptions>(value);
}

Result<PackOptions, json::Error> parse_pack_options(std::string_view text) { return json::read<PackOptions>(text); }

std::string pack_options_text(const PackOptions& options) { return json::write_pretty(to_fields(options)); }

std::filesystem::path pack_options_path(const std::filesystem::path& meta) { return meta / "pack-options.json"; }

Result<PackOptions> read_pack_options_file(const std::filesystem::path& path) {
  std::error_code error;
  const auto status = std::filesystem::status(path, error);
  if (error || status.type() == std::filesystem::file_type::not_found) return PackOptions{};
  const std::string text = TRY(read_state_file(path, kRecordFileMaxBytes));
  auto options = parse_pack_options(text);
  if (!options) return fail(json::core_error(path, options.error()));
  return std::move(*options);
}

}  // namespace kavro

namespace kavro::json {

bool Codec<PackOptions>::read(Reader& reader, PackOptions& out) {
  PackOptionsFields fields;
  if (!Codec<PackOptionsFields>::read(reader, fields)) return false;
  out = from_fields(std::move(fields));
  return true;
}

bool Codec<PackOptions>::read(const Value& value, PackOptions& out, Error& error) {
  PackOptionsFields fields;
  if (!Codec<PackOptionsFields>::read(value, fields, error)) return false;
  out = from_fields(std::move(fields));
  return true;
}

void Codec<PackOptions>::write(Writer& writer, const PackOptions& options) {
  Codec<PackOptionsFields>::write(writer, to_fields(options));
}

}  // namespace kavro::json
