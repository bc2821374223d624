// Performance manifests: the verified mod stack of one game version and loader, each mod pinned to one catalogue
// file. Two are compiled in; a file of the same name in the home folder's "bundled" folder replaces one whole.
// Catalogue values the data does not know are empty texts (and a size of 0): the install looks that mod's file up
// in the catalogue (fill_perf_items_from_catalogue) rather than trust a guess.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/content/content.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;

// The Fabric metadata of a stack jar; `depends` and `breaks` keep their values as the jar gives them.
struct FabricInfo {
  std::string mod_id;
  std::vector<std::string> provides;
  std::map<std::string, json::Value> depends;
  std::map<std::string, json::Value> breaks;
  bool operator==(const FabricInfo&) const = default;
};

constexpr auto json_record(json::Of<FabricInfo>) {
  using json::defaulted;
  using json::field;
  return json::record(
      "FabricInfo", field("mod_id", &FabricInfo::mod_id), field("provides", &FabricInfo::provides, defaulted),
      field("depends", &FabricInfo::depends, defaulted), field("breaks", &FabricInfo::breaks, defaulted));
}

// One catalogue dependency of a stack mod; `kind` is the catalogue's word, any text.
struct PerfDep {
  std::string project_id;
  std::optional<std::string> slug;
  std::optional<std::string> version_id;
  std::string kind;
  bool operator==(const PerfDep&) const = default;
};

constexpr auto json_record(json::Of<PerfDep>) {
  using json::field;
  return json::record("PerfDep", field("project_id", &PerfDep::project_id), field("slug", &PerfDep::slug),
                      field("version_id", &PerfDep::version_id), field("kind", &PerfDep::kind));
}

// One mod of a stack. Nothing is validated on reading: the install checks the item a mod becomes
// (perf_stack_item_problem) before its name or hash becomes a path or a download.
struct PerfMod {
  std::string slug;
  std::string title;
  std::string profile;
  std::string reason;
  std::string project_id;
  std::string version_id;
  std::string version_number;
  std::string file_name;
  std::string url;
  std::uint64_t size = 0;
  std::string sha1;
  std::string sha512;
  std::string license;
  std::optional<std::string> license_note;
  std::optional<std::string> source_url;
  std::string project_url;
  std::optional<std::string> icon_url;
  FabricInfo fabric;
  std::vector<PerfDep> dependencies;
  bool operator==(const PerfMod&) const = default;
};

constexpr auto json_record(json::Of<PerfMod>) {
  using json::field;
  using M = PerfMod;
  return json::record("PerfMod", field("slug", &M::slug), field("title", &M::title), field("profile", &M::profile),
                      field("reason", &M::reason), field("project_id", &M::project_id),
                      field("version_id", &M::version_id), field("version_number", &M::version_number),
                      field("file_name", &M::file_name), field("url", &M::url), field("size", &M::size),
                      field("sha1", &M::sha1), field("sha512", &M::sha512), field("license", &M::license),
                      field("license_note", &M::license_note), field("source_url", &M::source_url),
                      field("project_url", &M::project_url), field("icon_url", &M::icon_url),
                      field("fabric", &M::fabric), field("dependencies", &M::dependencies));
}

// Mods a player may install that cannot run beside the stack mod `with` (none: beside no stack mod).
struct Conflict {
  std::vector<std::string> mod_ids;
  std::optional<std::string> with;
  std::string reason;
  bool operator==(const Conflict&) const = default;
};

constexpr auto json_record(json::Of<Conflict>) {
  using json::field;
  return json::record("Conflict", field("mod_ids", &Conflict::mod_ids), field("with", &Conflict::with),
                      field("reason", &Conflict::reason));
}

struct PerfManifest {
  std::string id;
  std::string minecraft;
  std::string loader;
  std::string loader_version;
  std::string generated_at;
  std::map<std::string, std::vector<std::string>> profiles;
  std::map<std::string, std::vector<std::string>> replaces;
  std::vector<Conflict> conflicts;
  std::vector<PerfMod> mods;  // stack order
  bool operator==(const PerfManifest&) const = default;
};

constexpr auto json_record(json::Of<PerfManifest>) {
  using json::field;
  using P = PerfManifest;
  return json::record("PerfManifest", field("id", &P::id), field("minecraft", &P::minecraft),
                      field("loader", &P::loader), field("loader_version", &P::loader_version),
                      field("generated_at", &P::generated_at), field("profiles", &P::profiles),
                      field("replaces", &P::replaces, json::defaulted), field("conflicts", &P::conflicts),
                      field("mods", &P::mods));
}

// The compiled-in manifest of that exact name (case counts), or none.
std::optional<std::string_view> builtin_perf_manifest_text(std::string_view name);

// The manifest named `name`: the file of that name in the home folder's "bundled" folder when anything exists
// there (io error with its path when it cannot be read, json error with its path when it is no manifest), else
// the compiled-in copy (json error naming `name`), else unsupported "no performance manifest named {}". A name
// that is not one plain file name is refused (kind invalid) before any path is formed. Nothing is cached.
Result<PerfManifest> load_perf_manifest(const CoreContext& context, std::string_view name);

// The manifest of the first target of the versions list whose game version is exactly `minecraft`; none when no
// target has it; the manifest's load error otherwise.
Result<std::optional<PerfManifest>> perf_manifest_for_version(const CoreContext& context, std::string_view minecraft);

// Drops every item of origin perf_stack; the others keep their order.
void remove_perf_stack_items(std::vector<ContentItem>& items);

}  // namespace kavro
