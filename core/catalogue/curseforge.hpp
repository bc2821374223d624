// The CurseForge catalogue (version 1 of its web API): its records as the catalogue sends them, the one request
// operation with the API key, the player messages of its failures, the conversions into the provider-neutral
// records, the batch lookups and the file fingerprint. Every request goes through request_json with the label
// "curseforge" and the header "x-api-key", one after another; a request carrying the key never follows a
// redirect to another origin. Ids from outside are sent as one percent-encoded path segment, never raw, and an
// empty one is refused before anything is sent.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/provider.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct HttpClient;
enum class HttpMethod;

// The catalogue's own records. Readers match keys exactly, skip undeclared keys, refuse a declared key given
// twice and a null where the value is not optional; a list must be an array.
namespace curseforge {

struct Links {
  std::optional<std::string> websiteUrl;
  std::optional<std::string> sourceUrl;
  std::optional<std::string> issuesUrl;
  bool operator==(const Links&) const = default;
};

constexpr auto json_record(json::Of<Links>) {
  using json::field;
  return json::record("Links", field("websiteUrl", &Links::websiteUrl, json::defaulted),
                      field("sourceUrl", &Links::sourceUrl, json::defaulted),
                      field("issuesUrl", &Links::issuesUrl, json::defaulted));
}

struct CategoryRef {
  std::string name;
  bool operator==(const CategoryRef&) const = default;
};

constexpr auto json_record(json::Of<CategoryRef>) {
  return json::record("CategoryRef", json::field("name", &CategoryRef::name));
}

struct Author {
  std::string name;
  bool operator==(const Author&) const = default;
};

constexpr auto json_record(json::Of<Author>) { return json::record("Author", json::field("name", &Author::name)); }

// The logo or a screenshot.
struct Asset {
  std::optional<std::string> title;
  std::optional<std::string> thumbnailUrl;
  std::string url;
  bool operator==(const Asset&) const = default;
};

constexpr auto json_record(json::Of<Asset>) {
  using json::field;
  return json::record("Asset", field("title", &Asset::title, json::defaulted),
                      field("thumbnailUrl", &Asset::thumbnailUrl, json::defaulted), field("url", &Asset::url));
}

// One entry of a project's index of latest files.
struct FileIndex {
  std::string gameVersion;
  std::optional<std::uint32_t> modLoader;
  bool operator==(const FileIndex&) const = default;
};

constexpr auto json_record(json::Of<FileIndex>) {
  using json::field;
  return json::record("FileIndex", field("gameVersion", &FileIndex::gameVersion),
                      field("modLoader", &FileIndex::modLoader, json::defaulted));
}

// One project, whatever its kind (the catalogue calls every project a mod).
struct Mod {
  std::uint64_t id = 0;
  std::string name;
  std::string slug;
  std::string summary;
  Links links;
  double downloadCount = 0;
  std::vector<CategoryRef> categories;
  std::optional<std::uint32_t> classId;
  std::vector<Author> authors;
  std::optional<Asset> logo;
  std::vector<Asset> screenshots;
  std::vector<FileIndex> latestFilesIndexes;
  std::optional<std::string> dateModified;
  std::optional<bool> allowModDistribution;
  std::optional<bool> isAvailable;
  bool operator==(const Mod&) const = default;
};

constexpr auto json_record(json::Of<Mod>) {
  using json::defaulted;
  using json::field;
  return json::record("Mod", field("id", &Mod::id), field("name", &Mod::name), field("slug", &Mod::slug),
                      field("summary", &Mod::summary, defaulted), field("links", &Mod::links, defaulted),
                      field("downloadCount", &Mod::downloadCount, defaulted),
                      field("categories", &Mod::categories, defaulted),
                      field("classId", &Mod::classId, json::defaulted), field("authors", &Mod::authors, defaulted),
                      field("logo", &Mod::logo, json::defaulted), field("screenshots", &Mod::screenshots, defaulted),
                      field("latestFilesIndexes", &Mod::latestFilesIndexes, defaulted),
                      field("dateModified", &Mod::dateModified, json::defaulted),
                      field("allowModDistribution", &Mod::allowModDistribution, json::defaulted),
                      field("isAvailable", &Mod::isAvailable, json::defaulted));
}

struct FileHash {
  std::string value;
  std::uint32_t algo = 0;  // 1: SHA-1
  bool operator==(const FileHash&) const = default;
};

constexpr auto json_record(json::Of<FileHash>) {
  using json::field;
  return json::record("FileHash", field("value", &FileHash::value), field("algo", &FileHash::algo));
}

struct FileDependency {
  std::uint64_t modId = 0;  // the project depended on
  std::uint32_t relationType = 0;
  bool operator==(const FileDependency&) const = default;
};

constexpr auto json_record(json::Of<FileDependency>) {
  using json::field;
  return json::record("FileDependency", field("modId", &FileDependency::modId),
                      field("relationType", &FileDependency::relationType));
}

// One downloadable release of a project (the provider layer's version).
struct File {
  std::uint64_t id = 0;
  std::uint64_t modId = 0;
  std::string displayName;
  std::string fileName;
  std::uint32_t releaseType = 0;
  std::string fileDate;
  std::uint64_t fileLength = 0;
  std::optional<std::string> downloadUrl;  // none: the catalogue gives no direct address
  std::vector<std::string> gameVersions;
  std::vector<FileHash> hashes;
  std::vector<FileDependency> dependencies;
  std::optional<bool> isAvailable;
  std::uint64_t fileFingerprint = 0;
  bool operator==(const File&) const = default;
};

constexpr auto json_record(json::Of<File>) {
  using json::defaulted;
  using json::field;
  return json::record(
      "File", field("id", &File::id), field("modId", &File::modId), field("displayName", &File::displayName),
      field("fileName", &File::fileName), field("releaseType", &File::releaseType), field("fileDate", &File::fileDate),
      field("fileLength", &File::fileLength), field("downloadUrl", &File::downloadUrl, json::defaulted),
      field("gameVersions", &File::gameVersions, defaulted), field("hashes", &File::hashes, defaulted),
      field("dependencies", &File::dependencies, defaulted), field("isAvailable", &File::isAvailable, json::defaulted),
      field("fileFingerprint", &File::fileFingerprint, defaulted));
}

struct FingerprintMatch {
  std::uint64_t id = 0;
  File file;
  bool operator==(const FingerprintMatch&) const = default;
};

constexpr auto json_record(json::Of<FingerprintMatch>) {
  using json::field;
  return json::record("FingerprintMatch", field("id", &FingerprintMatch::id), field("file", &FingerprintMatch::file));
}

struct FingerprintResult {
  std::vector<FingerprintMatch> exactMatches;
  bool operator==(const FingerprintResult&) const = default;
};

constexpr auto json_record(json::Of<FingerprintResult>) {
  return json::record("FingerprintResult",
                      json::field("exactMatches", &FingerprintResult::exactMatches, json::defaulted));
}

// One category of a class.
struct CategoryRow {
  std::uint64_t id = 0;
  std::string name;
  std::optional<std::string> iconUrl;
  std::optional<std::uint32_t> classId;
  std::optional<bool> isClass;
  bool operator==(const CategoryRow&) const = default;
};

constexpr auto json_record(json::Of<CategoryRow>) {
  using json::field;
  return json::record("CategoryRow", field("id", &CategoryRow::id), field("name", &CategoryRow::name),
                      field("iconUrl", &CategoryRow::iconUrl, json::defaulted),
                      field("classId", &CategoryRow::classId, json::defaulted),
                      field("isClass", &CategoryRow::isClass, json::defaulted));
}

struct Pagination {
  std::uint64_t totalCount = 0;
  bool operator==(const Pagination&) const = default;
};

constexpr auto json_record(json::Of<Pagination>) {
  return json::record("Pagination", json::field("totalCount", &Pagination::totalCount));
}

// The wrapper of every answer.
template <class T>
struct Envelope {
  T data{};
  std::optional<Pagination> pagination;
};

template <class T>
constexpr auto json_record(json::Of<Envelope<T>>) {
  using json::field;
  return json::record("Envelope", field("data", &Envelope<T>::data, json::required),
                      field("pagination", &Envelope<T>::pagination, json::defaulted));
}

}  // namespace curseforge

// Catalogue constants.
inline constexpr std::uint32_t kCurseForgeGameId = 432;
inline constexpr std::size_t kCurseForgeIdsPerRequest = 200;
inline constexpr std::string_view kCurseForgeLabel = "curseforge";

// The class of a content kind: mod 6, resourcepack 12, shaderpack 6552, modpack 4471.
std::uint32_t curseforge_class_id(ContentKind kind);
// The "modLoaderType" of a loader word (exact, lowercase): forge 1, fabric 4, quilt 5, neoforge 6; none for
// every other word.
std::optional<std::uint32_t> curseforge_loader_type(std::string_view loader);
// The loader word of a "modLoaderType": the table above read the other way; none for any other number.
std::optional<std::string_view> curseforge_loader_word(std::uint32_t type);

// The CurseForge part of a ProviderClient: the key and the shared HTTP client, with the catalogue's addresses.
struct CurseForgeClient {
  std::shared_ptr<HttpClient> http;
  std::string key;
  std::string api;   // base address of the web API
  std::string site;  // address of the web site
};

// The client's CurseForge part, or, without a key, the provider error "not_configured" (nothing is sent).
Result<CurseForgeClient> require_curseforge(const ProviderClient& client);

// The error a CurseForge request reports: a transport failure becomes "CurseForge is unreachable: {}"
// (outage), HTTP 401/403 "CurseForge rejected the API key. ..." (unauthorized), 404 "The project or file is no
// longer available on CurseForge." (not_found), 500 and above "CurseForge is having problems (HTTP {}).
// Modrinth remains available." (outage); every other error is returned unchanged.
CoreError curseforge_error_message(CoreError error);

// One request: the API's base address followed by `path` (which begins with "/v1/"), the key in "x-api-key",
// the body (when given) as JSON, the answer decoded as an Envelope of T. Every failure has passed through
// curseforge_error_message. Instantiated for every payload the catalogue answers: std::vector<Mod>, Mod,
// std::vector<File>, File, std::string, std::vector<CategoryRow>, FingerprintResult.
template <class T>
Result<curseforge::Envelope<T>> curseforge_get(const CurseForgeClient& client, HttpMethod method, std::string_view path,
                                               const std::optional<json::Value>& body = std::nullopt);

// A JSON array of the ids as numbers, in the given order.
json::Value json_id_array(std::span<const std::uint64_t> ids);

// The mods of the ids: POST "/v1/mods" with {"modIds": [...]}, at most 200 ids per request, one request after
// another; the answers concatenated in order, unchecked, duplicates kept. No ids send nothing. The first failed
// request fails the call: nothing gathered before it is returned and no later request is sent.
Result<std::vector<curseforge::Mod>> curseforge_mods_by_ids(const CurseForgeClient& client,
                                                            std::span<const std::uint64_t> ids);

// The files of the ids: POST "/v1/mods/files" with {"fileIds": [...]}, batched and failing as above.
Result<std::vector<curseforge::File>> curseforge_files_by_ids(const CurseForgeClient& client,
                                                              std::span<const std::uint64_t> ids);

// The catalogue's exact matches of the fingerprints: one POST "/v1/fingerprints/432" with {"fingerprints": [...]}
// in the given order, repeats kept. No fingerprints send nothing and give no matches.
Result<curseforge::FingerprintResult> curseforge_fingerprint_matches(const CurseForgeClient& client,
                                                                     std::span<const std::uint32_t> fingerprints);

// The page of a project on the web site: its websiteUrl when the catalogue gives one (even empty), else the
// site's "/minecraft/mc-mods/{slug}". Any failure (including an empty id) gives none; nothing is reported.
std::optional<std::string> curseforge_mod_page_url(const CurseForgeClient& client, std::string_view project_id);

// The 32-bit MurmurHash2 (multiplier 0x5bd1e995, seed 1) of the bytes with every tab, line feed, carriage
// return and space removed, the length mixed in being that of the kept bytes. Pure; one pass and one copy.
std::uint32_t curseforge_fingerprint(std::span<const std::byte> bytes);
std::uint32_t curseforge_fingerprint(std::string_view bytes);

// The page where a player downloads a file by hand: the project page without its trailing "/", then
// "/files/{id}".
std::string curseforge_file_page_url(std::string_view project_page, std::uint64_t file_id);

// The dependencies that name a relation the launcher knows (1 and 6 embedded, 2 optional, 3 required,
// 5 incompatible; any other skipped), in order, as references to CurseForge projects without a version.
std::vector<DepRef> curseforge_dependency_refs(std::span<const curseforge::FileDependency> dependencies);

// A file as a neutral version with its one file. The manual page is set when the project's page is given.
// Cannot fail.
ProviderVersion curseforge_to_provider_version(curseforge::File file, std::optional<std::string_view> project_page);

// A project as a search row of the kind searched; the page link falls back to `site` + "/minecraft/mc-mods/{slug}".
SearchHit curseforge_to_search_hit(curseforge::Mod mod, ContentKind kind, std::string_view site);

// A project and its description (HTML) as the neutral details.
ProjectInfo curseforge_to_project_info(curseforge::Mod mod, std::string body, std::string_view site);

// The downloads a count the catalogue gives as a floating-point number stands for: toward zero, negative and
// not-a-number 0, too large the largest value.
std::uint64_t curseforge_download_count(double count);

}  // namespace kavro
