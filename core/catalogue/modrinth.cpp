/*
 * Talks to the Modrinth catalogue and turns its answers into provider-neutral records. A lookup
 * builds a path from percent-encoded ids or form-encoded queries, sends it with the catalogue
 * label and size limit, rewrites a failure into a provider error where one applies, and passes the
 * decoded record to a pure conversion. The conversions consume their argument by moving, so
 * anything derived from a field is computed before that field is moved away. The batch lookups
 * send their requests one after another and gather the results in a map, and the first failed
 * request ends the call.
 */
#include "core/catalogue/modrinth.hpp"

#include <algorithm>
#include <utility>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/base/legacy.hpp"
#include "core/base/url.hpp"
#include "core/json/json_record.hpp"
#include "core/net/http.hpp"
#include "core/net/http_json.hpp"

namespace kavro {

namespace {

constexpr std::string_view kLabel = "modrinth";

// The body of the hash lookup: "algorithm" before "hashes", as the catalogue documents it.
struct HashQuery {
  std::string algorithm;
  std::vector<std::string> hashes;
};

constexpr auto json_record(json::Of<HashQuery>) {
  using json::field;
  return json::record("HashQuery", field("algorithm", &HashQuery::algorithm), field("hashes", &HashQuery::hashes));
}

// An id or slug as one path segment. Raw, a crafted id ("../user", "x?y") would reach another endpoint.
Result<std::string> id_segment(std::string_view id, std::string_view what) {
  // With an empty segment "/project/{}" would become "/project/", a different address, so the id
  // is refused before any request is sent.
  if (id.empty()) return fail(CoreError::invalid(fmt::format("The Modrinth {} id is empty.", what)));
  return encode_path_segment(id);
}

// The shared GET: base and path are joined as they stand, so callers must have encoded the path
// already. Each failure passes through modrinth_error_message here, which lets callers forward it
// with TRY.
template <class T>
Result<T> modrinth_get(HttpClient& http, std::string_view base, std::string_view path) {
  auto answer = request_json<T>(http, HttpMethod::get, fmt::format("{}{}", base, path), {}, kLabel, kMaxCatalogueBytes);
  if (!answer) return fail(modrinth_error_message(std::move(answer).error()));
  return answer;
}

// The facet word for a loader. Fabric alone depends on the Minecraft version: a legacy version
// gives "legacy-fabric", while a newer one or no version at all gives "fabric".
std::string_view loader_word(Loader loader, const std::optional<std::string>& minecraft) {
  switch (loader) {
    case Loader::vanilla: return "minecraft";
    case Loader::fabric: return minecraft && is_legacy_minecraft(*minecraft) ? "legacy-fabric" : "fabric";
    case Loader::quilt: return "quilt";
    case Loader::forge: return "forge";
    case Loader::neoforge: return "neoforge";
  }
  // Reached only by a value outside the enumeration, since the switch returns for each named
  // loader.
  return "minecraft";
}

// Tells loader words from ordinary categories, because a search hit lists both in one array. The
// comparison is exact and case-sensitive.
bool is_loader_word(std::string_view word) {
  static constexpr std::string_view kLoaderWords[] = {"fabric", "quilt",    "forge",    "neoforge",
                                                      "iris",   "optifine", "minecraft"};
  return std::ranges::find(kLoaderWords, word) != std::end(kLoaderWords);
}

// A CurseForge category id (all digits) means nothing to Modrinth.
bool names_a_category(std::string_view category) {
  // One non-digit is enough: "427" is refused and "adventure" passes. An empty category has no
  // such character and is refused too, so it adds no filter.
  return std::ranges::any_of(category, [](char c) { return c < '0' || c > '9'; });
}

// The address uses Modrinth's own type word, so a shader pack with slug "abc" gives
// "{site}/shader/abc". The slug is encoded to stay a single segment.
std::string page_url(std::string_view site, ContentKind kind, std::string_view slug) {
  return fmt::format("{}/{}/{}", site, modrinth_project_type(kind), encode_path_segment(slug));
}

// A JSON array of one-text arrays, or of texts, without spaces.
std::string json_array(std::span<const std::string> texts, bool grouped) {
  // Going through the JSON writer escapes quotes and backslashes, so a text can't break out of its
  // string and alter the array. For the texts "a" and "b", grouped gives [["a"],["b"]] and
  // ungrouped gives ["a","b"].
  std::string out;
  json::CompactWriter writer(out);
  writer.begin_array();
  for (const std::string& text : texts) {
    if (grouped) writer.begin_array();
    writer.string(text);
    if (grouped) writer.end_array();
  }
  writer.end_array();
  return out;
}

std::string one_text_array(std::string_view text) {
  const std::string texts[] = {std::string(text)};
  return json_array(texts, false);
}

// Compares without regard to ASCII case: "Owner" matches because 'O' - 'A' + 'a' is 'o'. The
// length check first keeps the index into kOwner in range and refuses longer words such as
// "owners".
bool is_owner(std::string_view role) {
  constexpr std::string_view kOwner = "owner";
  if (role.size() != kOwner.size()) return false;
  for (std::size_t i = 0; i < role.size(); ++i) {
    const char c = role[i];
    if ((c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c) != kOwner[i]) return false;
  }
  return true;
}

DepKind dependency_kind(std::string_view type) {
  if (type == "required") return DepKind::required;
  if (type == "incompatible") return DepKind::incompatible;
  if (type == "embedded") return DepKind::embedded;
  // "optional" and any unknown word both end here, so an unfamiliar relation is kept without
  // becoming a requirement.
  return DepKind::optional;
}

// Gives none when the algorithm is absent. The digest is copied, so the map stays intact for the
// second lookup made on the same file.
std::optional<std::string> digest(const std::map<std::string, std::string>& hashes, std::string_view algorithm) {
  const auto found = hashes.find(std::string(algorithm));
  if (found == hashes.end()) return std::nullopt;
  return found->second;
}

}  // namespace

// Rewrites only transport failures, HTTP 404 and HTTP 500 or above; the provider code lets callers
// tell an outage from a missing project without reading the text.
CoreError modrinth_error_message(CoreError error) {
  switch (error.kind) {
    case ErrorKind::network:
      return CoreError::provider(std::string(kLabel), fmt::format("Modrinth is unreachable: {}", error.detail),
                                 ProviderErrorCode::outage);
    case ErrorKind::http:
      if (error.http_status() == 404)
        return CoreError::provider(std::string(kLabel), "The project or version no longer exists on Modrinth.",
                                   ProviderErrorCode::not_found);
      if (error.http_status() >= 500)
        return CoreError::provider(
            std::string(kLabel),
            fmt::format("Modrinth is having problems (HTTP {}). Try again later.", error.http_status()),
            ProviderErrorCode::outage);
      // Other statuses, such as 400 or 429, keep their original http error.
      return error;
    default: return error;
  }
}

std::string_view modrinth_project_type(ContentKind kind) {
  switch (kind) {
    case ContentKind::mod: return "mod";
    case ContentKind::resourcepack: return "resourcepack";
    case ContentKind::shaderpack: return "shader";
    case ContentKind::modpack: return "modpack";
  }
  // Needed only for a value outside the enumeration; it matches the fallback of modrinth_kind.
  return "mod";
}

// The reverse of modrinth_project_type, except that an unknown type word is taken as a mod instead
// of failing the whole answer.
ContentKind modrinth_kind(std::string_view project_type) {
  if (project_type == "shader") return ContentKind::shaderpack;
  if (project_type == "resourcepack") return ContentKind::resourcepack;
  if (project_type == "modpack") return ContentKind::modpack;
  return ContentKind::mod;
}

// Builds the search path with one facet group per filter. Modrinth joins separate groups with AND,
// so a hit must satisfy all of them. A mod search for Fabric on 1.20.1 gives
// [["project_type:mod"],["versions:1.20.1"],["categories:fabric"]] before encoding. The limit is
// clamped to 1 through 100, so 0 becomes 1 and 500 becomes 100.
std::string modrinth_search_path(const SearchQuery& query) {
  std::vector<std::string> groups;
  groups.push_back(fmt::format("project_type:{}", modrinth_project_type(query.kind)));
  if (query.minecraft) groups.push_back(fmt::format("versions:{}", *query.minecraft));
  // Resource and shader packs carry no loader: filtering them by one would hide them all.
  if (query.loader && (query.kind == ContentKind::mod || query.kind == ContentKind::modpack))
    groups.push_back(fmt::format("categories:{}", loader_word(*query.loader, query.minecraft)));
  if (query.category && names_a_category(*query.category))
    groups.push_back(fmt::format("categories:{}", *query.category));
  return fmt::format("/search?query={}&facets={}&index={}&offset={}&limit={}", form_encode(query.query),
                     form_encode(json_array(groups, true)), json::word(query.sort), query.offset,
                     std::clamp<std::uint32_t>(query.limit, 1, 100));
}

SearchHit modrinth_to_search_hit(modrinth::Hit hit, std::string_view site) {
  SearchHit out;
  out.provider = Provider::modrinth;
  out.kind = modrinth_kind(hit.project_type);
  // Must run before the categories are moved out below; loader words are copied, so they can also
  // remain among the categories.
  for (const std::string& category : hit.categories)
    if (is_loader_word(category)) out.loaders.push_back(category);
  // Needs both the kind set above and the slug, which is moved away two lines further down.
  out.project_url = page_url(site, out.kind, hit.slug);
  out.project_id = std::move(hit.project_id);
  out.slug = std::move(hit.slug);
  out.title = std::move(hit.title);
  out.description = std::move(hit.description);
  out.author = std::move(hit.author);
  // An empty address counts as no icon.
  if (hit.icon_url && !hit.icon_url->empty()) out.icon_url = std::move(hit.icon_url);
  out.downloads = hit.downloads;
  // The display categories win when there are any; otherwise the full list stands in, loader words
  // included.
  out.categories = hit.display_categories.empty() ? std::move(hit.categories) : std::move(hit.display_categories);
  out.game_versions = std::move(hit.versions);
  out.updated = std::move(hit.date_modified);
  out.gallery = std::move(hit.gallery);
  return out;
}

Result<SearchPage> modrinth_search(const ProviderClient& client, const SearchQuery& query) {
  auto response = TRY(
      modrinth_get<modrinth::SearchResponse>(*client.http, client.endpoints.modrinth_api, modrinth_search_path(query)));
  SearchPage page;
  // The total comes from the catalogue's count of hits, not from the number of rows on this page.
  page.total = response.total_hits;
  page.hits.reserve(response.hits.size());
  for (modrinth::Hit& hit : response.hits)
    page.hits.push_back(modrinth_to_search_hit(std::move(hit), client.endpoints.modrinth_site));
  return page;
}

ProviderVersion modrinth_to_provider_version(modrinth::Version version) {
  ProviderVersion out;
  out.provider = Provider::modrinth;
  out.project_id = std::move(version.project_id);
  out.version_id = std::move(version.id);
  out.name = std::move(version.name);
  out.version_number = std::move(version.version_number);
  out.game_versions = std::move(version.game_versions);
  out.loaders = std::move(version.loaders);
  out.release_type = std::move(version.version_type);
  out.published = std::move(version.date_published);
  out.files.reserve(version.files.size());
  for (modrinth::File& file : version.files) {
    // The leading nullopt leaves the file without an id of its own. Either digest may be none when
    // the catalogue doesn't list it.
    out.files.push_back(ProviderFile{std::nullopt, std::move(file.filename), std::move(file.url),
                                     digest(file.hashes, "sha1"), digest(file.hashes, "sha512"), file.size,
                                     file.primary});
  }
  for (modrinth::Dependency& dependency : version.dependencies) {
    // A DepRef is built around a project id, so a dependency without one is dropped, even if it
    // names a version.
    if (!dependency.project_id) continue;
    out.dependencies.push_back(DepRef{Provider::modrinth, std::move(*dependency.project_id),
                                      std::move(dependency.version_id), dependency_kind(dependency.dependency_type)});
  }
  out.changelog = std::move(version.changelog);
  return out;
}

// Two passes put owners first while both groups keep the catalogue's order: members A, B (owner),
// C give B, A, C.
std::vector<std::string> modrinth_authors(std::span<const modrinth::Member> members) {
  std::vector<std::string> authors;
  authors.reserve(members.size());
  for (const auto& member : members)
    if (is_owner(member.role)) authors.push_back(member.user.username);
  for (const auto& member : members)
    if (!is_owner(member.role)) authors.push_back(member.user.username);
  return authors;
}

ProjectInfo modrinth_to_project_info(modrinth::Project project, std::vector<std::string> authors,
                                     std::string_view site) {
  ProjectInfo out;
  out.provider = Provider::modrinth;
  out.kind = modrinth_kind(project.project_type);
  // Built before the slug is moved out.
  out.project_url = page_url(site, out.kind, project.slug);
  out.project_id = std::move(project.id);
  out.slug = std::move(project.slug);
  out.title = std::move(project.title);
  out.description = std::move(project.description);
  out.body = std::move(project.body);
  out.body_format = "markdown";
  out.authors = std::move(authors);
  out.icon_url = std::move(project.icon_url);
  out.gallery.reserve(project.gallery.size());
  for (modrinth::Gallery& image : project.gallery)
    out.gallery.push_back(GalleryImage{std::move(image.url), std::move(image.title)});
  out.downloads = project.downloads;
  out.categories = std::move(project.categories);
  out.game_versions = std::move(project.game_versions);
  out.loaders = std::move(project.loaders);
  // Only the license's id is kept; a project without a license leaves the field unset.
  if (project.license) out.license = std::move(project.license->id);
  out.source_url = std::move(project.source_url);
  out.issues_url = std::move(project.issues_url);
  // Set for every Modrinth project, without consulting the answer.
  out.distribution_allowed = true;
  out.updated = std::move(project.updated);
  return out;
}

Result<ProjectInfo> modrinth_project(const ProviderClient& client, std::string_view id) {
  const std::string segment = TRY(id_segment(id, "project"));
  const std::string_view base = client.endpoints.modrinth_api;
  auto project = TRY(modrinth_get<modrinth::Project>(*client.http, base, fmt::format("/project/{}", segment)));
  // The members only name the authors: without them the details are still worth showing.
  auto members =
      modrinth_get<std::vector<modrinth::Member>>(*client.http, base, fmt::format("/project/{}/members", segment));
  // A failed member request is dropped here and leaves the author list empty, while a failed
  // project request has already returned its error.
  std::vector<std::string> authors = members ? modrinth_authors(*members) : std::vector<std::string>{};
  return modrinth_to_project_info(std::move(project), std::move(authors), client.endpoints.modrinth_site);
}

Result<ProviderVersion> modrinth_version(const ProviderClient& client, std::string_view version_id) {
  const std::string segment = TRY(id_segment(version_id, "version"));
  auto version = TRY(modrinth_get<modrinth::Version>(*client.http, client.endpoints.modrinth_api,
                                                     fmt::format("/version/{}", segment)));
  return modrinth_to_provider_version(std::move(version));
}

Result<std::string> modrinth_project_versions_path(std::string_view project_id,
                                                   std::optional<std::string_view> minecraft,
                                                   std::optional<std::string_view> loader) {
  // An empty project id fails here through TRY, before a path exists. The changelogs are left out
  // of the answer to keep a long version list small.
  std::string path = fmt::format("/project/{}/version?include_changelog=false", TRY(id_segment(project_id, "project")));
  // The filter is a JSON array even for one value: "fabric" becomes ["fabric"] and is then
  // form-encoded, since brackets and quotes can't stand raw in a query.
  if (loader) path += fmt::format("&loaders={}", form_encode(one_text_array(*loader)));
  if (minecraft) path += fmt::format("&game_versions={}", form_encode(one_text_array(*minecraft)));
  return path;
}

Result<std::vector<ProviderVersion>> modrinth_project_versions(const ProviderClient& client,
                                                               std::string_view project_id,
                                                               std::optional<std::string_view> minecraft,
                                                               std::optional<std::string_view> loader) {
  // The path is built first, so a refused id sends nothing.
  const std::string path = TRY(modrinth_project_versions_path(project_id, minecraft, loader));
  auto versions = TRY(modrinth_get<std::vector<modrinth::Version>>(*client.http, client.endpoints.modrinth_api, path));
  std::vector<ProviderVersion> out;
  out.reserve(versions.size());
  for (modrinth::Version& version : versions) out.push_back(modrinth_to_provider_version(std::move(version)));
  return out;
}

Result<std::map<std::string, ProjectBrief>> modrinth_projects_by_ids(const CoreContext& core,
                                                                     std::span<const std::string> ids) {
  // Keyed by the id Modrinth returns, not by the text asked for. Ids it doesn't answer are simply
  // absent, so callers must check for them.
  std::map<std::string, ProjectBrief> found;
  for (std::size_t start = 0; start < ids.size(); start += kModrinthIdsPerRequest) {
    // The last batch takes what is left: with a batch size of 100, 250 ids would go out as 100,
    // 100 and 50. No ids means no request.
    const auto batch = ids.subspan(start, std::min(kModrinthIdsPerRequest, ids.size() - start));
    // A failed batch returns at once and discards what earlier batches found.
    auto projects = TRY(modrinth_get<std::vector<modrinth::Project>>(
        *core.http, core.endpoints.modrinth_api,
        fmt::format("/projects?ids={}", form_encode(json_array(batch, false)))));
    for (modrinth::Project& project : projects) {
      const ContentKind kind = modrinth_kind(project.project_type);
      // A project that comes back in more than one batch overwrites its earlier entry.
      found.insert_or_assign(std::move(project.id), ProjectBrief{std::move(project.title), std::move(project.slug),
                                                                 std::move(project.icon_url), kind});
    }
  }
  return found;
}

Result<std::map<std::string, ProviderVersion>> modrinth_versions_by_hashes(const CoreContext& core,
                                                                           std::span<const std::string> hashes) {
  std::map<std::string, ProviderVersion> found;
  const std::string url = fmt::format("{}/version_files", core.endpoints.modrinth_api);
  for (std::size_t start = 0; start < hashes.size(); start += kModrinthHashesPerRequest) {
    const auto batch = hashes.subspan(start, std::min(kModrinthHashesPerRequest, hashes.size() - start));
    // The hashes go out as SHA-1, so digests of another kind would find no match.
    const HashQuery body{"sha1", std::vector<std::string>(batch.begin(), batch.end())};
    auto versions = request_json<std::map<std::string, modrinth::Version>>(*core.http, HttpMethod::post, url, {}, body,
                                                                           kLabel, kMaxCatalogueBytes);
    // This POST doesn't go through modrinth_get, so it has to translate its failure itself.
    if (!versions) return fail(modrinth_error_message(std::move(versions).error()));
    // Map keys are const, so the hash is copied while the version is moved. A hash without an
    // entry in the answer gets none in the result.
    for (auto& [hash, version] : *versions)
      found.insert_or_assign(hash, modrinth_to_provider_version(std::move(version)));
  }
  return found;
}

}  // namespace kavro
