// The closed words that the catalogues, the content records and the instances share (catalogue, content kind,
// dependency kind, mod loader), and the dependency record a catalogue version and an installed item both carry.
// They live here, below every folder that speaks them.
#pragma once

#include <optional>
#include <span>
#include <string>

#include "core/json/json.hpp"

namespace kavro {

enum class Provider { modrinth, curseforge, local, kavro };
enum class ContentKind { mod, resourcepack, shaderpack, modpack };
enum class DepKind { required, optional, incompatible, embedded };
enum class Loader { vanilla, fabric, quilt, forge, neoforge };

constexpr auto json_vocabulary(json::Of<Provider>) {
  return json::vocabulary<Provider>({{Provider::modrinth, "modrinth"},
                                     {Provider::curseforge, "curseforge"},
                                     {Provider::local, "local"},
                                     {Provider::kavro, "kavro"}});
}
constexpr auto json_vocabulary(json::Of<ContentKind>) {
  return json::vocabulary<ContentKind>({{ContentKind::mod, "mod"},
                                        {ContentKind::resourcepack, "resourcepack"},
                                        {ContentKind::shaderpack, "shaderpack"},
                                        {ContentKind::modpack, "modpack"}});
}
constexpr auto json_vocabulary(json::Of<DepKind>) {
  return json::vocabulary<DepKind>({{DepKind::required, "required"},
                                    {DepKind::optional, "optional"},
                                    {DepKind::incompatible, "incompatible"},
                                    {DepKind::embedded, "embedded"}});
}
constexpr auto json_vocabulary(json::Of<Loader>) {
  return json::vocabulary<Loader>({{Loader::vanilla, "vanilla"},
                                   {Loader::fabric, "fabric"},
                                   {Loader::quilt, "quilt"},
                                   {Loader::forge, "forge"},
                                   {Loader::neoforge, "neoforge"}});
}

// A dependency that the catalogue declares for an item's version.
struct DepRef {
  Provider provider = Provider::modrinth;
  std::string project_id;
  std::optional<std::string> version_id;
  DepKind kind = DepKind::required;
  bool operator==(const DepRef&) const = default;
};

constexpr auto json_record(json::Of<DepRef>) {
  using json::field;
  return json::record("DepRef", field("provider", &DepRef::provider), field("project_id", &DepRef::project_id),
                      field("version_id", &DepRef::version_id, json::defaulted), field("kind", &DepRef::kind));
}

// The member "dependencies" of an object being written: an array of DepRef objects in list order, each with
// provider, project_id, version_id (null when none) and kind. Compact with a compact writer; never fails.
void serialize_dependencies_field(json::Writer& writer, std::span<const DepRef> dependencies);

}  // namespace kavro
