// The provider-neutral layer over both catalogues: the client every catalogue operation takes, the search query
// the page sends, and the records every catalogue answer is turned into. The page receives them as compact JSON:
// every key in declaration order, absent values as null, lists as arrays, vocabularies as their words.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/catalogue/vocabulary.hpp"
#include "core/json/json.hpp"
#include "core/net/endpoints.hpp"

namespace kavro {

struct CoreContext;
struct HttpClient;

// What a catalogue operation needs: the one shared HTTP client, the catalogues' addresses and, when the player
// enabled CurseForge and a key was found, that key. Built afresh for each command.
struct ProviderClient {
  std::shared_ptr<HttpClient> http;
  Endpoints endpoints;
  std::optional<std::string> curseforge_key;
};

// A client on the context's shared HTTP client and addresses.
ProviderClient provider_client(const CoreContext& core, std::optional<std::string> curseforge_key = std::nullopt);

enum class SearchSort { relevance, downloads, updated, newest, follows };

constexpr auto json_vocabulary(json::Of<SearchSort>) {
  return json::vocabulary<SearchSort>({{SearchSort::relevance, "relevance"},
                                       {SearchSort::downloads, "downloads"},
                                       {SearchSort::updated, "updated"},
                                       {SearchSort::newest, "newest"},
                                       {SearchSort::follows, "follows"}});
}

// The page's search. Read from an object (unknown keys skipped, missing keys defaulted, `kind` required) or from
// an array of the values in this order (at least `query` and `kind`, at most all eight).
struct SearchQuery {
  std::string query{};
  ContentKind kind = ContentKind::mod;
  std::optional<std::string> minecraft{};
  std::optional<Loader> loader{};
  std::optional<std::string> category{};  // a CategoryInfo id
  SearchSort sort = SearchSort::relevance;
  std::uint32_t offset = 0;
  std::uint32_t limit = 20;  // per catalogue
  bool operator==(const SearchQuery&) const = default;
};

constexpr auto json_record(json::Of<SearchQuery>) {
  using json::field;
  using Q = SearchQuery;
  return json::record("SearchQuery", field("query", &Q::query), field("kind", &Q::kind, json::required),
                      field("minecraft", &Q::minecraft), field("loader", &Q::loader), field("category", &Q::category),
                      field("sort", &Q::sort), field("offset", &Q::offset), field("limit", &Q::limit))
      .defaults();
}

// One search result row.
struct SearchHit {
  Provider provider = Provider::modrinth;
  ContentKind kind = ContentKind::mod;
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::string author;  // empty when the catalogue names none
  std::optional<std::string> icon_url;
  std::uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::optional<std::string> updated;
  std::string project_url;
  std::vector<std::string> gallery;
  bool operator==(const SearchHit&) const = default;
};

constexpr auto json_record(json::Of<SearchHit>) {
  using json::field;
  using H = SearchHit;
  return json::record(
      "SearchHit", field("provider", &H::provider), field("kind", &H::kind), field("project_id", &H::project_id),
      field("slug", &H::slug), field("title", &H::title), field("description", &H::description),
      field("author", &H::author), field("icon_url", &H::icon_url), field("downloads", &H::downloads),
      field("categories", &H::categories), field("game_versions", &H::game_versions), field("loaders", &H::loaders),
      field("updated", &H::updated), field("project_url", &H::project_url), field("gallery", &H::gallery));
}

// One catalogue that failed during a search.
struct SearchError {
  Provider provider = Provider::modrinth;
  std::string kind;     // the error's kind word
  std::string message;  // its display text, masked
  bool operator==(const SearchError&) const = default;
};

constexpr auto json_record(json::Of<SearchError>) {
  using json::field;
  return json::record("SearchError", field("provider", &SearchError::provider), field("kind", &SearchError::kind),
                      field("message", &SearchError::message));
}

struct SearchResults {
  std::vector<SearchHit> hits;
  std::uint64_t total = 0;  // the catalogues' totals summed
  std::uint32_t offset = 0;
  std::uint32_t limit = 0;
  std::vector<SearchError> errors;
  bool operator==(const SearchResults&) const = default;
};

constexpr auto json_record(json::Of<SearchResults>) {
  using json::field;
  using R = SearchResults;
  return json::record("SearchResults", field("hits", &R::hits), field("total", &R::total), field("offset", &R::offset),
                      field("limit", &R::limit), field("errors", &R::errors));
}

// One catalogue's page of a search: its rows in its order and the number of matches it reports.
struct SearchPage {
  std::vector<SearchHit> hits;
  std::uint64_t total = 0;
  bool operator==(const SearchPage&) const = default;
};

struct GalleryImage {
  std::string url;
  std::optional<std::string> title;
  bool operator==(const GalleryImage&) const = default;
};

constexpr auto json_record(json::Of<GalleryImage>) {
  using json::field;
  return json::record("GalleryImage", field("url", &GalleryImage::url), field("title", &GalleryImage::title));
}

// The details of one project.
struct ProjectInfo {
  Provider provider = Provider::modrinth;
  ContentKind kind = ContentKind::mod;
  std::string project_id;
  std::string slug;
  std::string title;
  std::string description;
  std::string body;
  std::string body_format;  // "markdown" or "html"
  std::vector<std::string> authors;
  std::optional<std::string> icon_url;
  std::vector<GalleryImage> gallery;
  std::uint64_t downloads = 0;
  std::vector<std::string> categories;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::optional<std::string> license;
  std::string project_url;
  std::optional<std::string> source_url;
  std::optional<std::string> issues_url;
  std::optional<bool> distribution_allowed;  // false: the files must be fetched by hand
  std::optional<std::string> updated;
  bool operator==(const ProjectInfo&) const = default;
};

constexpr auto json_record(json::Of<ProjectInfo>) {
  using json::field;
  using P = ProjectInfo;
  return json::record(
      "ProjectInfo", field("provider", &P::provider), field("kind", &P::kind), field("project_id", &P::project_id),
      field("slug", &P::slug), field("title", &P::title), field("description", &P::description),
      field("body", &P::body), field("body_format", &P::body_format), field("authors", &P::authors),
      field("icon_url", &P::icon_url), field("gallery", &P::gallery), field("downloads", &P::downloads),
      field("categories", &P::categories), field("game_versions", &P::game_versions), field("loaders", &P::loaders),
      field("license", &P::license), field("project_url", &P::project_url), field("source_url", &P::source_url),
      field("issues_url", &P::issues_url), field("distribution_allowed", &P::distribution_allowed),
      field("updated", &P::updated));
}

struct ProviderFile {
  std::optional<std::string> file_id;
  std::string file_name;
  std::optional<std::string> url;  // none: fetched by hand through the version's manual_url
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  std::uint64_t size = 0;
  bool primary = false;
  bool operator==(const ProviderFile&) const = default;
};

constexpr auto json_record(json::Of<ProviderFile>) {
  using json::field;
  using F = ProviderFile;
  return json::record("ProviderFile", field("file_id", &F::file_id), field("file_name", &F::file_name),
                      field("url", &F::url), field("sha1", &F::sha1), field("sha512", &F::sha512),
                      field("size", &F::size), field("primary", &F::primary));
}

// One version of a project.
struct ProviderVersion {
  Provider provider = Provider::modrinth;
  std::string project_id;
  std::string version_id;
  std::string name;
  std::string version_number;
  std::vector<std::string> game_versions;
  std::vector<std::string> loaders;
  std::string release_type;
  std::string published;  // as the catalogue writes it
  std::vector<ProviderFile> files;
  std::vector<DepRef> dependencies;
  std::optional<std::string> changelog;
  std::optional<std::string> manual_url;
  bool operator==(const ProviderVersion&) const = default;
};

// Written through the DepRef codec, which gives the bytes of serialize_dependencies_field.
constexpr auto json_record(json::Of<ProviderVersion>) {
  using json::field;
  using V = ProviderVersion;
  return json::record(
      "ProviderVersion", field("provider", &V::provider), field("project_id", &V::project_id),
      field("version_id", &V::version_id), field("name", &V::name), field("version_number", &V::version_number),
      field("game_versions", &V::game_versions), field("loaders", &V::loaders), field("release_type", &V::release_type),
      field("published", &V::published), field("files", &V::files), field("dependencies", &V::dependencies),
      field("changelog", &V::changelog), field("manual_url", &V::manual_url));
}

struct CategoryInfo {
  Provider provider = Provider::modrinth;
  std::string id;  // what a SearchQuery's category takes
  std::string name;
  std::optional<std::string> icon;
  bool operator==(const CategoryInfo&) const = default;
};

constexpr auto json_record(json::Of<CategoryInfo>) {
  using json::field;
  return json::record("CategoryInfo", field("provider", &CategoryInfo::provider), field("id", &CategoryInfo::id),
                      field("name", &CategoryInfo::name), field("icon", &CategoryInfo::icon));
}

// A recognised catalogue web address.
struct ProjectUrl {
  Provider provider = Provider::modrinth;
  ContentKind kind = ContentKind::mod;
  std::string slug_or_id;
  std::optional<std::string> version;
  bool operator==(const ProjectUrl&) const = default;
};

constexpr auto json_record(json::Of<ProjectUrl>) {
  using json::field;
  return json::record("ProjectUrl", field("provider", &ProjectUrl::provider), field("kind", &ProjectUrl::kind),
                      field("slug_or_id", &ProjectUrl::slug_or_id), field("version", &ProjectUrl::version));
}

// The member "gallery" of a ProjectInfo being written: objects with url and title (null when none). Never fails.
void serialize_gallery_field(json::Writer& writer, std::span<const GalleryImage> gallery);

}  // namespace kavro
