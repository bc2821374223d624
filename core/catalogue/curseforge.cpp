/*
 * Talks to the CurseForge HTTP API and converts its records to the types shared by both
 * catalogues. A caller gets a client from require_curseforge, and requests then pass through
 * curseforge_get, which adds the key header, reads the JSON envelope and rewords failures through
 * curseforge_error_message. The lookups by id and by fingerprint build POST bodies on top of it.
 * The converters send nothing: they take a record by value and move its strings out, so the order
 * in which they read the fields matters. The fingerprint is computed locally from a file's bytes
 * and is what the match request carries.
 */
#include "core/catalogue/curseforge.hpp"

#include <algorithm>
#include <cmath>
#include <limits>
#include <utility>

#include <fmt/format.h>

#include "core/base/url.hpp"
#include "core/json/json_record.hpp"
#include "core/net/http.hpp"
#include "core/net/http_json.hpp"

namespace kavro {

namespace {

constexpr std::string_view kKeyHeader = "x-api-key";

std::string decimal(std::uint64_t id) { return fmt::format("{}", id); }

// The slug is encoded as one path segment, so a slash in it cannot add a level. `site` is joined
// as it stands and should not end in a slash.
std::string mod_page_fallback(std::string_view site, std::string_view slug) {
  return fmt::format("{}/minecraft/mc-mods/{}", site, encode_path_segment(slug));
}

std::string project_page(const curseforge::Mod& mod, std::string_view site) {
  if (mod.links.websiteUrl) return *mod.links.websiteUrl;
  return mod_page_fallback(site, mod.slug);
}

// Both 1 and 6 become embedded. A number without a case, such as 4, gives none, and
// curseforge_dependency_refs then leaves that dependency out.
std::optional<DepKind> relation_kind(std::uint32_t relation) {
  switch (relation) {
    case 1:
    case 6: return DepKind::embedded;
    case 2: return DepKind::optional;
    case 3: return DepKind::required;
    case 5: return DepKind::incompatible;
    default: return std::nullopt;
  }
}

// Any number but 1 and 2 reads as alpha, so an unknown type is never presented as more stable than
// it may be.
std::string_view release_word(std::uint32_t type) {
  if (type == 1) return "release";
  if (type == 2) return "beta";
  return "alpha";
}

// Changes A to Z only and ignores the locale, unlike std::tolower; bytes of a multi-byte UTF-8
// character pass through untouched.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string ascii_lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

// Prefers the thumbnail and falls back to the full image; no logo means no icon.
std::optional<std::string> icon_of(const std::optional<curseforge::Asset>& logo) {
  if (!logo) return std::nullopt;
  return logo->thumbnailUrl ? *logo->thumbnailUrl : logo->url;
}

// Moves the names out of the caller's list, so the categories must not be read again afterwards.
std::vector<std::string> category_names(std::vector<curseforge::CategoryRef>& categories) {
  std::vector<std::string> names;
  names.reserve(categories.size());
  for (auto& category : categories) names.push_back(std::move(category.name));
  return names;
}

// Sends the ids in batches of at most kCurseForgeIdsPerRequest and joins the answers: one id more
// than two full batches makes three requests. No ids send nothing. The first failed batch fails
// the whole call and discards what earlier ones found. Results come in the order of the answers,
// so match them to the ids by their own id, not by position.
template <class T>
Result<std::vector<T>> by_ids(const CurseForgeClient& client, std::string_view path, std::string_view key,
                              std::span<const std::uint64_t> ids) {
  std::vector<T> found;
  for (std::size_t start = 0; start < ids.size(); start += kCurseForgeIdsPerRequest) {
    // The last batch is usually shorter, and subspan with a count past the end is undefined
    // behaviour.
    const auto batch = ids.subspan(start, std::min(kCurseForgeIdsPerRequest, ids.size() - start));
    json::Value body = json::Value::object();
    body[key] = json_id_array(batch);
    auto answer = TRY(curseforge_get<std::vector<T>>(client, HttpMethod::post, path, body));
    std::ranges::move(answer.data, std::back_inserter(found));
  }
  return found;
}

}  // namespace

// curseforge_to_project_info maps the same numbers back to kinds, so a change here needs the
// matching change there.
std::uint32_t curseforge_class_id(ContentKind kind) {
  switch (kind) {
    case ContentKind::mod: return 6;
    case ContentKind::resourcepack: return 12;
    case ContentKind::shaderpack: return 6552;
    case ContentKind::modpack: return 4471;
  }
  return 6;
}

// The inverse of curseforge_loader_word; keep the two in step. The match is exact and
// case-sensitive, so "Forge" gives none, as does "vanilla".
std::optional<std::uint32_t> curseforge_loader_type(std::string_view loader) {
  if (loader == "forge") return 1;
  if (loader == "fabric") return 4;
  if (loader == "quilt") return 5;
  if (loader == "neoforge") return 6;
  return std::nullopt;
}

std::optional<std::string_view> curseforge_loader_word(std::uint32_t type) {
  switch (type) {
    case 1: return "forge";
    case 4: return "fabric";
    case 5: return "quilt";
    case 6: return "neoforge";
    default: return std::nullopt;
  }
}

Result<CurseForgeClient> require_curseforge(const ProviderClient& client) {
  // The not_configured code keeps a missing key distinguishable from a rejected one, which is
  // unauthorized. The escapes in the text are the UTF-8 bytes of a right arrow, U+2192.
  if (!client.curseforge_key)
    return fail(CoreError::provider(
        std::string(kCurseForgeLabel),
        "CurseForge is not configured. Add your CurseForge API key in Settings \xE2\x86\x92 Providers.",
        ProviderErrorCode::not_configured));
  return CurseForgeClient{client.http, *client.curseforge_key, client.endpoints.curseforge_api,
                          client.endpoints.curseforge_site};
}

// Sorts failures into provider errors whose code tells callers what happened: no connection and
// 5xx are an outage, 401 and 403 are unauthorized, 404 is not_found. curseforge_search relies on
// the unauthorized code to put its own text in place.
CoreError curseforge_error_message(CoreError error) {
  const std::string label(kCurseForgeLabel);
  switch (error.kind) {
    case ErrorKind::network:
      return CoreError::provider(label, fmt::format("CurseForge is unreachable: {}", error.detail),
                                 ProviderErrorCode::outage);
    case ErrorKind::http: {
      const std::uint16_t status = error.http_status();
      if (status == 401 || status == 403)
        return CoreError::provider(label,
                                   "CurseForge rejected the API key. Check it in Settings \xE2\x86\x92 Providers.",
                                   ProviderErrorCode::unauthorized);
      if (status == 404)
        return CoreError::provider(label, "The project or file is no longer available on CurseForge.",
                                   ProviderErrorCode::not_found);
      if (status >= 500)
        return CoreError::provider(
            label, fmt::format("CurseForge is having problems (HTTP {}). Modrinth remains available.", status),
            ProviderErrorCode::outage);
      // Other statuses, such as 429, go back unchanged, still of kind http, as do the other error
      // kinds below.
      return error;
    }
    default: return error;
  }
}

template <class T>
Result<curseforge::Envelope<T>> curseforge_get(const CurseForgeClient& client, HttpMethod method, std::string_view path,
                                               const std::optional<json::Value>& body) {
  // Joined without a separator, so `path` must begin with '/' and have its segments and query
  // values encoded already.
  const std::string url = fmt::format("{}{}", client.api, path);
  // A key that cannot be carried in a header can never be sent: the same as a request that gets no answer.
  if (auto refused = header_refusal(kKeyHeader, client.key))
    return fail(curseforge_error_message(network_error(url, *refused)));
  const HttpHeaders headers = {{std::string(kKeyHeader), client.key}};
  // The two overloads differ in whether a body is sent; an absent body is not the same as an empty
  // JSON object.
  auto answer = body
                    ? request_json<curseforge::Envelope<T>>(*client.http, method, url, headers, *body, kCurseForgeLabel)
                    : request_json<curseforge::Envelope<T>>(*client.http, method, url, headers, kCurseForgeLabel);
  if (!answer) return fail(curseforge_error_message(std::move(answer).error()));
  return answer;
}

// The template's definition is visible only in this source file, so each answer type used
// elsewhere needs an instantiation here. Calling curseforge_get with a new type and no line below
// compiles but fails to link.
template Result<curseforge::Envelope<std::vector<curseforge::Mod>>> curseforge_get(const CurseForgeClient&, HttpMethod,
                                                                                   std::string_view,
                                                                                   const std::optional<json::Value>&);
template Result<curseforge::Envelope<curseforge::Mod>> curseforge_get(const CurseForgeClient&, HttpMethod,
                                                                      std::string_view,
                                                                      const std::optional<json::Value>&);
template Result<curseforge::Envelope<std::vector<curseforge::File>>> curseforge_get(const CurseForgeClient&, HttpMethod,
                                                                                    std::string_view,
                                                                                    const std::optional<json::Value>&);
template Result<curseforge::Envelope<curseforge::File>> curseforge_get(const CurseForgeClient&, HttpMethod,
                                                                       std::string_view,
                                                                       const std::optional<json::Value>&);
template Result<curseforge::Envelope<std::string>> curseforge_get(const CurseForgeClient&, HttpMethod, std::string_view,
                                                                  const std::optional<json::Value>&);
template Result<curseforge::Envelope<std::vector<curseforge::CategoryRow>>> curseforge_get(
    const CurseForgeClient&, HttpMethod, std::string_view, const std::optional<json::Value>&);
template Result<curseforge::Envelope<curseforge::FingerprintResult>> curseforge_get(const CurseForgeClient&, HttpMethod,
                                                                                    std::string_view,
                                                                                    const std::optional<json::Value>&);

json::Value json_id_array(std::span<const std::uint64_t> ids) {
  json::Array array;
  array.reserve(ids.size());
  for (std::uint64_t id : ids) array.emplace_back(id);
  return json::Value(std::move(array));
}

Result<std::vector<curseforge::Mod>> curseforge_mods_by_ids(const CurseForgeClient& client,
                                                            std::span<const std::uint64_t> ids) {
  return by_ids<curseforge::Mod>(client, "/v1/mods", "modIds", ids);
}

Result<std::vector<curseforge::File>> curseforge_files_by_ids(const CurseForgeClient& client,
                                                              std::span<const std::uint64_t> ids) {
  return by_ids<curseforge::File>(client, "/v1/mods/files", "fileIds", ids);
}

Result<curseforge::FingerprintResult> curseforge_fingerprint_matches(const CurseForgeClient& client,
                                                                     std::span<const std::uint32_t> fingerprints) {
  // Nothing to match is answered with an empty result and no request.
  if (fingerprints.empty()) return curseforge::FingerprintResult{};
  json::Array numbers;
  numbers.reserve(fingerprints.size());
  for (std::uint32_t fingerprint : fingerprints) numbers.emplace_back(fingerprint);
  json::Value body = json::Value::object();
  body["fingerprints"] = json::Value(std::move(numbers));
  auto answer = TRY(curseforge_get<curseforge::FingerprintResult>(
      client, HttpMethod::post, fmt::format("/v1/fingerprints/{}", kCurseForgeGameId), body));
  // The explicit move is needed because returning a member of a local object would otherwise copy
  // it.
  return std::move(answer.data);
}

// Costs one request for the mod. Any failure, a rejected key included, is reduced to no link, so
// callers that need the reason must not rely on this.
std::optional<std::string> curseforge_mod_page_url(const CurseForgeClient& client, std::string_view project_id) {
  if (project_id.empty()) return std::nullopt;
  auto answer = curseforge_get<curseforge::Mod>(client, HttpMethod::get,
                                                fmt::format("/v1/mods/{}", encode_path_segment(project_id)));
  if (!answer) return std::nullopt;
  return project_page(answer->data, client.site);
}

// The 32-bit MurmurHash2 with seed 1, run over the bytes left once tabs, line feeds, carriage
// returns and spaces are dropped. Files that differ only in those bytes share a fingerprint. The
// result has to equal the number CurseForge holds, so the constants, the shifts and the order of
// the steps are fixed.
std::uint32_t curseforge_fingerprint(std::span<const std::byte> bytes) {
  constexpr std::uint32_t m = 0x5bd1e995;
  auto is_white = [](std::byte b) {
    const auto c = static_cast<unsigned char>(b);
    return c == 9 || c == 10 || c == 13 || c == 32;
  };
  std::vector<unsigned char> kept;
  kept.reserve(bytes.size());
  for (std::byte b : bytes)
    if (!is_white(b)) kept.push_back(static_cast<unsigned char>(b));
  // The same value the steps below would give for no bytes: h starts at 1, the multiply makes it
  // 0x5bd1e995, and the last shift makes it 0x5bd15e36, which is 1540447798.
  if (kept.empty()) return 1540447798u;

  // The length counts the kept bytes, not the file's: "a b" followed by a line feed keeps two, so
  // h starts as 1 ^ 2 = 3.
  const auto n = static_cast<std::uint32_t>(kept.size());
  std::uint32_t h = 1u ^ n;
  std::size_t i = 0;
  for (; i + 4 <= kept.size(); i += 4) {
    // Built by shifts in little-endian order, so the result does not depend on the machine: bytes
    // 01 02 03 04 give 0x04030201.
    std::uint32_t k = static_cast<std::uint32_t>(kept[i]) | static_cast<std::uint32_t>(kept[i + 1]) << 8 |
                      static_cast<std::uint32_t>(kept[i + 2]) << 16 | static_cast<std::uint32_t>(kept[i + 3]) << 24;
    k *= m;
    k ^= k >> 24;
    k *= m;
    h *= m;
    h ^= k;
  }
  // Mixes in the one to three bytes left after the last full group. Seven kept bytes leave i at 4
  // and enter at case 3, which falls through to the others, so the multiply happens once. With
  // nothing left over it must not happen at all.
  switch (kept.size() - i) {
    case 3: h ^= static_cast<std::uint32_t>(kept[i + 2]) << 16; [[fallthrough]];
    case 2: h ^= static_cast<std::uint32_t>(kept[i + 1]) << 8; [[fallthrough]];
    case 1:
      h ^= kept[i];
      h *= m;
      break;
    default: break;
  }
  h ^= h >> 13;
  h *= m;
  h ^= h >> 15;
  return h;
}

std::uint32_t curseforge_fingerprint(std::string_view bytes) {
  return curseforge_fingerprint(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
}

// Trailing slashes are dropped so that exactly one separates the page from "files": a page ending
// in "/x//" and file 42 give "/x/files/42".
std::string curseforge_file_page_url(std::string_view project_page, std::uint64_t file_id) {
  while (!project_page.empty() && project_page.back() == '/') project_page.remove_suffix(1);
  return fmt::format("{}/files/{}", project_page, file_id);
}

std::vector<DepRef> curseforge_dependency_refs(std::span<const curseforge::FileDependency> dependencies) {
  std::vector<DepRef> refs;
  for (const auto& dependency : dependencies)
    if (auto kind = relation_kind(dependency.relationType))
      refs.push_back(DepRef{Provider::curseforge, decimal(dependency.modId), std::nullopt, *kind});
  return refs;
}

ProviderVersion curseforge_to_provider_version(curseforge::File file, std::optional<std::string_view> project_page) {
  ProviderVersion out;
  out.provider = Provider::curseforge;
  out.project_id = decimal(file.modId);
  out.version_id = decimal(file.id);
  // Copied here and moved on the next line, since the display name serves as both name and version
  // number; the order cannot be swapped.
  out.name = file.displayName;
  out.version_number = std::move(file.displayName);
  for (std::string& entry : file.gameVersions) {
    // CurseForge mixes game versions, loaders and other labels in one list, and a leading digit
    // marks a game version. "1.20.1" goes to the versions, "Fabric" becomes the loader "fabric",
    // and "Client" is dropped.
    if (!entry.empty() && entry.front() >= '0' && entry.front() <= '9') {
      out.game_versions.push_back(std::move(entry));
      continue;
    }
    std::string lowered = ascii_lowered(entry);
    if (lowered == "forge" || lowered == "quilt" || lowered == "neoforge" || lowered == "fabric")
      out.loaders.push_back(std::move(lowered));
  }
  out.release_type = release_word(file.releaseType);
  out.published = std::move(file.fileDate);

  ProviderFile only;
  // A CurseForge file is at once the version and its only file, so both carry the same id.
  only.file_id = out.version_id;
  only.file_name = std::move(file.fileName);
  // An empty address is treated like a missing one, so a set url is never blank.
  if (file.downloadUrl && !file.downloadUrl->empty()) only.url = std::move(file.downloadUrl);
  for (const auto& hash : file.hashes) {
    // Algorithm 1 is SHA-1. The first such hash is taken and lower-cased, so comparing it does not
    // depend on the case the catalogue used.
    if (hash.algo != 1) continue;
    only.sha1 = ascii_lowered(hash.value);
    break;
  }
  only.size = file.fileLength;
  only.primary = true;
  out.files.push_back(std::move(only));

  out.dependencies = curseforge_dependency_refs(file.dependencies);
  if (project_page) out.manual_url = curseforge_file_page_url(*project_page, file.id);
  return out;
}

std::uint64_t curseforge_download_count(double count) {
  // These tests must come before the cast: converting NaN, a negative whole number or a value
  // beyond the range to an unsigned integer is undefined behaviour. Within range the fraction is
  // cut off, so 12.9 becomes 12.
  if (std::isnan(count) || count <= 0) return 0;
  // 2^64 is exactly representable; anything from it upward saturates.
  if (count >= 18446744073709551616.0) return std::numeric_limits<std::uint64_t>::max();
  return static_cast<std::uint64_t>(count);
}

SearchHit curseforge_to_search_hit(curseforge::Mod mod, ContentKind kind, std::string_view site) {
  SearchHit out;
  out.provider = Provider::curseforge;
  out.kind = kind;
  out.project_id = decimal(mod.id);
  // Has to run before the slug is moved out on the next line, because the fallback link is built
  // from it.
  out.project_url = project_page(mod, site);
  out.slug = std::move(mod.slug);
  out.title = std::move(mod.name);
  out.description = std::move(mod.summary);
  if (!mod.authors.empty()) out.author = std::move(mod.authors.front().name);
  out.icon_url = icon_of(mod.logo);
  out.downloads = curseforge_download_count(mod.downloadCount);
  out.categories = category_names(mod.categories);
  for (auto& index : mod.latestFilesIndexes) {
    // Compares with the last version only, which keeps the catalogue's order and collapses
    // neighbours: 1.20.1, 1.20.1, 1.19.2 gives two entries. The comparison comes before the move
    // that empties the row's string.
    if (out.game_versions.empty() || out.game_versions.back() != index.gameVersion)
      out.game_versions.push_back(std::move(index.gameVersion));
    if (index.modLoader)
      if (auto word = curseforge_loader_word(*index.modLoader)) out.loaders.emplace_back(*word);
  }
  // unique removes only neighbouring duplicates, so the loaders are sorted first.
  std::ranges::sort(out.loaders);
  out.loaders.erase(std::unique(out.loaders.begin(), out.loaders.end()), out.loaders.end());
  out.updated = std::move(mod.dateModified);
  for (auto& shot : mod.screenshots) out.gallery.push_back(shot.thumbnailUrl ? *shot.thumbnailUrl : shot.url);
  return out;
}

ProjectInfo curseforge_to_project_info(curseforge::Mod mod, std::string body, std::string_view site) {
  ProjectInfo out;
  out.provider = Provider::curseforge;
  // A missing class becomes 0 and, like any unlisted number, is taken as a mod.
  switch (mod.classId.value_or(0)) {
    case 12: out.kind = ContentKind::resourcepack; break;
    case 6552: out.kind = ContentKind::shaderpack; break;
    case 4471: out.kind = ContentKind::modpack; break;
    default: out.kind = ContentKind::mod; break;
  }
  out.project_id = decimal(mod.id);
  out.project_url = project_page(mod, site);
  out.slug = std::move(mod.slug);
  out.title = std::move(mod.name);
  out.description = std::move(mod.summary);
  out.body = std::move(body);
  out.body_format = "html";
  for (auto& author : mod.authors) out.authors.push_back(std::move(author.name));
  out.icon_url = icon_of(mod.logo);
  // The details page gets the full images with their titles, whereas a search hit prefers
  // thumbnails.
  for (auto& shot : mod.screenshots) out.gallery.push_back(GalleryImage{std::move(shot.url), std::move(shot.title)});
  out.downloads = curseforge_download_count(mod.downloadCount);
  out.categories = category_names(mod.categories);
  for (auto& index : mod.latestFilesIndexes) {
    out.game_versions.push_back(std::move(index.gameVersion));
    if (index.modLoader)
      if (auto word = curseforge_loader_word(*index.modLoader)) out.loaders.emplace_back(*word);
  }
  // Unlike in a search hit, the versions are sorted and fully deduplicated too. The order is that
  // of text, so "1.20" comes before "1.9".
  for (auto* list : {&out.game_versions, &out.loaders}) {
    std::ranges::sort(*list);
    list->erase(std::unique(list->begin(), list->end()), list->end());
  }
  out.source_url = std::move(mod.links.sourceUrl);
  out.issues_url = std::move(mod.links.issuesUrl);
  out.distribution_allowed = mod.allowModDistribution;
  out.updated = std::move(mod.dateModified);
  return out;
}

}  // namespace kavro
