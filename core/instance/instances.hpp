// The instance record, instance.json, with its nested records, vocabularies and text forms.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/vocabulary.hpp"
#include "core/json/json.hpp"

namespace kavro {

enum class Gc { g1, zgc_generational };

constexpr auto json_vocabulary(json::Of<Gc>) {
  return json::vocabulary<Gc>({{Gc::g1, "g1"}, {Gc::zgc_generational, "zgc_generational"}});
}

// "Vanilla", "Fabric", "Quilt", "Forge", "NeoForge".
std::string_view loader_display_name(Loader loader);
// "G1", "ZgcGenerational".
std::string_view gc_display_name(Gc gc);

enum class InstallStatus { new_, installing, ready, incomplete, unsupported_loader };

// Written as an object tagged by "status"; only incomplete and unsupported_loader carry texts.
struct InstallState {
  InstallStatus status = InstallStatus::new_;
  std::string reason;   // incomplete: the sentence shown to the player
  std::string loader;   // unsupported_loader: the loader's display name
  std::string version;  // unsupported_loader: the loader version, possibly empty

  static InstallState of(InstallStatus status) { return InstallState{status, {}, {}, {}}; }
  static InstallState incomplete(std::string reason) {
    return InstallState{InstallStatus::incomplete, std::move(reason), {}, {}};
  }
  static InstallState unsupported_loader(std::string loader, std::string version) {
    return InstallState{InstallStatus::unsupported_loader, {}, std::move(loader), std::move(version)};
  }
  bool operator==(const InstallState&) const = default;
};

// "new", "installing", "ready", "incomplete", "unsupported_loader".
std::string_view status_word(InstallStatus status);

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Resolution&) const = default;
};

struct PackOrigin {
  std::string provider;  // a Provider word when written by the pack import; any text is read
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string name;
  std::string version_name;
  std::optional<std::string> author;
  bool operator==(const PackOrigin&) const = default;
};

struct ManualFile {
  std::string title;
  std::string file_name;
  std::string page_url;
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::string project_id;
  std::string file_id;
  bool operator==(const ManualFile&) const = default;
};

struct Instance {
  std::string id;
  std::string name;
  std::string minecraft;
  Loader loader = Loader::fabric;
  std::optional<std::string> loader_version;
  std::int64_t created_at = 0;
  std::optional<std::int64_t> last_played;
  std::uint64_t play_time_secs = 0;
  std::optional<std::uint32_t> memory_mb;
  Gc gc = Gc::zgc_generational;
  std::vector<std::string> extra_jvm_args;
  std::optional<std::string> java_path;
  std::optional<std::string> preset = std::string("competitive");
  std::vector<std::string> perf_profiles{"base"};
  bool companion = true;
  std::optional<Resolution> resolution;
  std::optional<PackOrigin> pack;
  InstallState state;
  std::vector<ManualFile> pending_manual;
  std::optional<std::string> icon;  // "file:{name}:{unix seconds}" for a picture in the instance folder
  std::vector<std::string> perf_excluded;
  std::optional<std::string> account;

  bool operator==(const Instance&) const = default;
};

// The record every missing key of instance.json takes its value from.
Instance default_instance();

// The argument of instance_create.
struct NewInstance {
  std::string name;
  std::string minecraft;
  Loader loader = Loader::fabric;
  bool performance = false;
  bool companion = false;
  std::optional<std::string> preset;
  bool operator==(const NewInstance&) const = default;
};

// The record instance_create hands to the store: name, game version and loader from the form, the given preset
// (none when absent), the companion and the "base" profile only for fabric, every other field as the default.
Instance new_instance_record(const NewInstance& spec);

constexpr auto json_record(json::Of<Resolution>) {
  using json::field;
  return json::record("Resolution", field("width", &Resolution::width), field("height", &Resolution::height));
}

constexpr auto json_record(json::Of<PackOrigin>) {
  using json::field;
  return json::record("PackOrigin", field("provider", &PackOrigin::provider),
                      field("project_id", &PackOrigin::project_id), field("version_id", &PackOrigin::version_id),
                      field("name", &PackOrigin::name), field("version_name", &PackOrigin::version_name),
                      field("author", &PackOrigin::author));
}

constexpr auto json_record(json::Of<ManualFile>) {
  using json::field;
  return json::record("ManualFile", field("title", &ManualFile::title), field("file_name", &ManualFile::file_name),
                      field("page_url", &ManualFile::page_url), field("sha1", &ManualFile::sha1),
                      field("size", &ManualFile::size), field("project_id", &ManualFile::project_id),
                      field("file_id", &ManualFile::file_id));
}

constexpr auto json_record(json::Of<Instance>) {
  using json::field;
  return json::record("Instance", field("id", &Instance::id), field("name", &Instance::name),
                      field("minecraft", &Instance::minecraft), field("loader", &Instance::loader),
                      field("loader_version", &Instance::loader_version), field("created_at", &Instance::created_at),
                      field("last_played", &Instance::last_played), field("play_time_secs", &Instance::play_time_secs),
                      field("memory_mb", &Instance::memory_mb), field("gc", &Instance::gc),
                      field("extra_jvm_args", &Instance::extra_jvm_args), field("java_path", &Instance::java_path),
                      field("preset", &Instance::preset), field("perf_profiles", &Instance::perf_profiles),
                      field("companion", &Instance::companion), field("resolution", &Instance::resolution),
                      field("pack", &Instance::pack), field("state", &Instance::state),
                      field("pending_manual", &Instance::pending_manual), field("icon", &Instance::icon),
                      field("perf_excluded", &Instance::perf_excluded), field("account", &Instance::account))
      .defaults(&default_instance);
}

constexpr auto json_record(json::Of<NewInstance>) {
  using json::field;
  return json::record("NewInstance", field("name", &NewInstance::name), field("minecraft", &NewInstance::minecraft),
                      field("loader", &NewInstance::loader), field("performance", &NewInstance::performance),
                      field("companion", &NewInstance::companion), field("preset", &NewInstance::preset));
}

// instance.json text: one document, white space around it allowed; errors carry their position.
Result<Instance, json::Error> parse_instance(std::string_view text);
// Reads an instance.json: io error (with the path) when it cannot be read, json error "invalid JSON in {path}:
// {reader's message}" when it does not parse, bytes that are not UTF-8 included.
Result<Instance> read_instance_file(const std::filesystem::path& path);
// The file form: two-space indent, every key in declaration order, no final line end.
std::string instance_file_text(const Instance& instance);
// The page form: the same keys in the same order, no white space.
std::string serialize_instance(const Instance& instance);
// A JSON object value (keys in ascending byte order).
json::Value instance_to_value(const Instance& instance);
// The page's copy of a record, read by the file rules.
Result<Instance, json::Error> instance_from_value(const json::Value& value);

}  // namespace kavro

namespace kavro::json {

// Internally tagged by "status", in any position; also read from an array whose first element is the status.
template <>
struct Codec<InstallState> {
  static bool read(Reader& reader, InstallState& out);
  static bool read(const Value& value, InstallState& out, Error& error);
  static void write(Writer& writer, const InstallState& state);
};

}  // namespace kavro::json
