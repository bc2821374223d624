// The Modrinth catalogue (version 2 of its web API): its records as the catalogue sends them, their conversion
// into the provider-neutral records, and the operations. Every request goes through request_json with the label
// "modrinth" and the shared retry policy, one after another; every failure passes through
// modrinth_error_message. Ids and slugs are percent-encoded as one path segment, never inserted raw, and an empty
// one is refused before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/provider.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct CoreContext;

// The catalogue's own records. Readers skip undeclared keys and refuse a declared key given twice; a list key
// that is present must hold an array (null is refused) and a text that is not optional must not be null.
namespace modrinth {

struct Hit {
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::vector<std::string> display_categories;
  std::vector<std::string> categories;  // loader words included
  std::vector<std::string> versions;
  std::optional<std::string> date_modified;
  std::vector<std::string> gallery;
  std::string project_type;
  bool operator==(const Hit&) const = default;
};

constexpr auto json_record(json::Of<Hit>) {
  using json::defaulted;
  using json::field;
  return json::record(
      "Hit", field("project_id", &Hit::project_id), field("slug", &Hit::slug), field("title", &Hit::title),
      field("description", &Hit::description), field("author", &Hit::author), field("icon_url", &Hit::icon_url),
      field("downloads", &Hit::downloads), field("display_categories", &Hit::display_categories, defaulted),
      field("categories", &Hit::categories, defaulted), field("versions", &Hit::versions, defaulted),
      field("date_modified", &Hit::date_modified), field("gallery", &Hit::gallery, defaulted),
      field("project_type", &Hit::project_type));
}

struct SearchResponse {
  std::vector<Hit> hits;
  std::uint64_t total_hits = 0;
};

constexpr auto json_record(json::Of<SearchResponse>) {
  using json::field;
  return json::record("SearchResponse", field("hits", &SearchResponse::hits),
                      field("total_hits", &SearchResponse::total_hits));
}

struct Dependency {
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string dependency_type;
  bool operator==(const Dependency&) const = default;
};

constexpr auto json_record(json::Of<Dependency>) {
  using json::field;
  return json::record("Dependency", field("project_id", &Dependency::project_id),
                      field("version_id", &Dependency::version_id),
                      field("dependency_type", &Dependency::dependency_type));
}

struct File {
  std::map<std::string, std::string> hashes;  // algorithm -> hex digest; of a repeated name the last counts
  std::string url;
  std::string filename;
  bool primary = false;
  std::uint64_t size = 0;
  bool operator==(const File&) const = default;
};

constexpr auto json_record(json::Of<File>) {
  using json::field;
  return json::record("File", field("hashes", &File::hashes), field("url", &File::url),
                      field("filename", &File::filename), field("primary", &File::primary), field("size", &File::size));
}

struct Version {
  std::string id;
  std::string project_id;
  std::string name;
  std::string version_number;
  std::optional<std::string> changelog;
  std::vector<Dependency> dependencies;
  std::vector<std::string> game_versions;
  std::string version_type;
  std::vector<std::string> loaders;
  std::string date_published;
  std::vector<File> files;
  bool operator==(const Version&) const = default;
};

constexpr auto json_record(json::Of<Version>) {
  using json::defaulted;
  using json::field;
  using V = Version;
  return json::record("Version", field("id", &V::id), field("project_id", &V::project_id), field("name", &V::name),
                      field("version_number", &V::version_number), field("changelog", &V::changelog),
                      field("dependencies", &V::dependencies, defaulted),
                      field("game_versions", &V::game_versions, defaulted), field("version_type", &V::version_type),
                      field("loaders", &V::loaders, defaulted), field("date_published", &V::date_published),
                      field("files", &V::files));
}

struct License {
  std::string id;
  bool operator==(const License&) const = default;
};

constexpr auto json_record(json::Of<License>) { return json::record("License", json::field("id", &License::id)); }

struct Gallery {
  std::string url;
  std::optional<std::string> title;
  bool operator==(const Gallery&) const = default;
};

constexpr auto json_record(json::Of<Gallery>) {
  using json::field;
  return json::record("Gallery", field("url", &Gallery::url), field("title", &Gallery::title));
}

struct Project {
  std::string id;
  std::string slug;
  std::string title;
  std::string description;
  std::string body;
  std::string project_type;
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::optional<License> license;  // none: no licence
  std::optional<std::string> source_url;
  std::optional<std::string> issues_url;
  std::vector<Gallery> gallery;
  std::optional<std::string> updated;
  bool operator==(const Project&) const = default;
};

constexpr auto json_record(json::Of<Project>) {
  using json::defaulted;
  using json::field;
  using P = Project;
  return json::record(
      "Project", field("id", &P::id), field("slug", &P::slug), field("title", &P::title),
      field("description", &P::description), field("body", &P::body, defaulted),
      field("project_type", &P::project_type), field("icon_url", &P::icon_url), field("downloads", &P::downloads),
      field("categories", &P::categories, defaulted), field("game_versions", &P::game_versions, defaulted),
      field("loaders", &P::loaders, defaulted), field("license", &P::license), field("source_url", &P::source_url),
      field("issues_url", &P::issues_url), field("gallery", &P::gallery, defaulted), field("updated", &P::updated));
}

struct User {
  std::string username;
  bool operator==(const User&) const = default;
};

constexpr auto json_record(json::Of<User>) { return json::record("User", json::field("username", &User::username)); }

struct Member {
  std::string role;
  User user;
  bool operator==(const Member&) const = default;
};

constexpr auto json_record(json::Of<Member>) {
  using json::field;
  return json::record("Member", field("role", &Member::role), field("user", &Member::user));
}

}  // namespace modrinth

// What identification and pack import need to name a project found by id.
struct ProjectBrief {
  std::string title;
  std::string slug;
  std::optional<std::string> icon_url;  // as the catalogue gives it, an empty text included
  ContentKind kind = ContentKind::mod;
  bool operator==(const ProjectBrief&) const = default;
};

inline constexpr std::size_t kModrinthIdsPerRequest = 200;
inline constexpr std::size_t kModrinthHashesPerRequest = 500;

// The error a Modrinth operation reports for a failed request: a transport failure becomes the provider error
// "Modrinth is unreachable: {}" (outage), HTTP 404 "The project or version no longer exists on Modrinth."
// (not_found), HTTP 500 and above "Modrinth is having problems (HTTP {}). Try again later." (outage), each
// without the address or body; every other error is returned unchanged.
CoreError modrinth_error_message(CoreError error);

// The content kind of a catalogue project type: "shader", "resourcepack" and "modpack" by name (exact, case
// included), any other text a mod.
ContentKind modrinth_kind(std::string_view project_type);
// The project type of a content kind, as the catalogue's facets, tags and page addresses write it: "mod",
// "resourcepack", "shader", "modpack".
std::string_view modrinth_project_type(ContentKind kind);

// The search request's path and query: facets (project type; game version; loader, for mods and mod packs only,
// "legacy-fabric" for Fabric on a game version before 1.14; category, unless it is empty or all digits) as one
// form-encoded JSON text, the query text form-encoded, the sort word, the offset, and the limit clamped to 1..100.
std::string modrinth_search_path(const SearchQuery& query);

// One row of the catalogue's search as a neutral hit; the page link is `site` + "/{kind word}/{slug}".
SearchHit modrinth_to_search_hit(modrinth::Hit hit, std::string_view site);

// One search request; the rows in the catalogue's order and its total.
Result<SearchPage> modrinth_search(const ProviderClient& client, const SearchQuery& query);

// A catalogue version as a neutral one: its files with their sha1 and sha512 (other digests dropped), and its
// dependencies that name a project (required, incompatible and embedded by their exact words, everything else
// optional). Cannot fail.
ProviderVersion modrinth_to_provider_version(modrinth::Version version);

// The members' names, owners first (role "owner" in any ASCII letter case, nothing else), each group in the
// catalogue's order; duplicates kept.
std::vector<std::string> modrinth_authors(std::span<const modrinth::Member> members);

// A catalogue project and its authors as the neutral details; the page link uses the project's own slug.
ProjectInfo modrinth_to_project_info(modrinth::Project project, std::vector<std::string> authors,
                                     std::string_view site);

// The project (by id or slug), then its members. A failed project request is the result; a failed members
// request only leaves the authors empty. An empty id is an invalid error and sends nothing.
Result<ProjectInfo> modrinth_project(const ProviderClient& client, std::string_view id);

// One version by its id. An empty id is an invalid error and sends nothing.
Result<ProviderVersion> modrinth_version(const ProviderClient& client, std::string_view version_id);

// The project versions request's path: without changelogs, narrowed to the loader and the game version when
// given (each sent unchanged as a one-text JSON array, form-encoded). An empty project id is an invalid error.
Result<std::string> modrinth_project_versions_path(std::string_view project_id,
                                                   std::optional<std::string_view> minecraft,
                                                   std::optional<std::string_view> loader);

// The versions of a project in the catalogue's order (newest first), narrowed as the path says.
Result<std::vector<ProviderVersion>> modrinth_project_versions(const ProviderClient& client,
                                                               std::string_view project_id,
                                                               std::optional<std::string_view> minecraft,
                                                               std::optional<std::string_view> loader);

// The projects of the ids, keyed by the catalogue's id; unknown ids simply have no entry. The ids go out in
// list order, duplicates kept, at most 200 per request, one request after another. Any failed request fails the
// whole call: nothing found before it is returned and no later request is sent. No ids send nothing.
Result<std::map<std::string, ProjectBrief>> modrinth_projects_by_ids(const CoreContext& core,
                                                                     std::span<const std::string> ids);

// The versions that the SHA-1 digests belong to, keyed by digest as the catalogue answers; unknown digests
// simply have no entry. The digests go out as given, at most 500 per POST, one request after another; any
// failed request fails the whole call as above. No digests send nothing.
Result<std::map<std::string, ProviderVersion>> modrinth_versions_by_hashes(const CoreContext& core,
                                                                           std::span<const std::string> hashes);

}  // namespace kavro
