/*
 * Answers provider-neutral requests by calling the CurseForge or Modrinth client and converting
 * what comes back to shared types. The public functions choose the catalogue, and the CurseForge
 * helpers first obtain a client from require_curseforge, so a missing key ends them before a
 * request is sent. Failures travel up as a Result, except in provider_search, which runs the
 * CurseForge half on a second thread, puts failures into the answer's error list and merges the
 * hits of the halves that worked. No state is kept between calls.
 */
#include "core/catalogue/browse.hpp"

#include <algorithm>
#include <future>
#include <utility>

#include <fmt/format.h>

#include "core/base/redact.hpp"
#include "core/base/text.hpp"
#include "core/base/url.hpp"
#include "core/catalogue/curseforge.hpp"
#include "core/catalogue/modrinth.hpp"
#include "core/json/json_record.hpp"
#include "core/net/http.hpp"
#include "core/net/http_json.hpp"

namespace kavro {

namespace {

// The highest index sent. With the largest page it ends exactly at the total cap: 9950 + 50 =
// 10000.
constexpr std::uint32_t kMaxIndex = 9950;
constexpr std::uint64_t kMaxTotal = 10000;
constexpr std::uint32_t kMaxPageSize = 50;

// One tag of Modrinth's category list.
struct CategoryTag {
  std::string name;
  std::string project_type;
  std::string header;
  std::optional<std::string> icon;
};

// header and icon are marked defaulted, while name and project_type are not: modrinth_categories
// filters on the type and uses the name as the category's id.
constexpr auto json_record(json::Of<CategoryTag>) {
  using json::defaulted;
  using json::field;
  return json::record("CategoryTag", field("name", &CategoryTag::name),
                      field("project_type", &CategoryTag::project_type),
                      field("header", &CategoryTag::header, defaulted), field("icon", &CategoryTag::icon, defaulted));
}

// A CurseForge id as one path segment; the catalogue's ids are never empty.
Result<std::string> id_segment(std::string_view id, std::string_view what) {
  // An empty segment would change which resource the path names: "/v1/mods/{}" would end at the
  // slash, and the file path would hold two slashes in a row.
  if (id.empty()) return fail(CoreError::invalid(fmt::format("The CurseForge {} id is empty.", what)));
  return encode_path_segment(id);
}

// The emptiness test is needed because all_of is true for an empty range, which would let an empty
// category through as "&categoryId=" with no value. Only ASCII digits pass, so the text can go
// into a query string unescaped.
bool all_digits(std::string_view text) {
  return !text.empty() && std::ranges::all_of(text, [](char c) { return c >= '0' && c <= '9'; });
}

bool reaches_no_catalogue(Provider provider) { return provider == Provider::local || provider == Provider::kavro; }

SearchError search_error(Provider provider, const CoreError& error) {
  // A provider error's own sentence is what the page shows; other kinds show their display text.
  const std::string text = error.kind == ErrorKind::provider ? error.detail : error.display();
  // Masking covers both texts: a provider error's detail may itself quote a network error, as
  // curseforge_error_message does when the host cannot be reached.
  return SearchError{provider, std::string(kind_word(error.kind)), redact(text)};
}

Result<ProjectInfo> curseforge_project(const ProviderClient& client, std::string_view project_id) {
  const CurseForgeClient cf = TRY(require_curseforge(client));
  const std::string id = TRY(id_segment(project_id, "project"));
  auto mod = TRY(curseforge_get<curseforge::Mod>(cf, HttpMethod::get, fmt::format("/v1/mods/{}", id)));
  // The description only fills the body: the details are worth showing without it.
  auto description = curseforge_get<std::string>(cf, HttpMethod::get, fmt::format("/v1/mods/{}/description", id));
  std::string body = description ? std::move(description->data) : std::string();
  return curseforge_to_project_info(std::move(mod.data), std::move(body), cf.site);
}

Result<ProviderVersion> curseforge_version(const ProviderClient& client, std::string_view project_id,
                                           std::string_view file_id) {
  const CurseForgeClient cf = TRY(require_curseforge(client));
  const std::string project = TRY(id_segment(project_id, "project"));
  const std::string file = TRY(id_segment(file_id, "file"));
  // Takes the raw id, not `project`: the callee encodes it itself, and encoding twice would turn
  // each '%' into "%25". This costs a request of its own, and its failure only leaves the version
  // without a manual link.
  const auto page = curseforge_mod_page_url(cf, project_id);
  auto found =
      TRY(curseforge_get<curseforge::File>(cf, HttpMethod::get, fmt::format("/v1/mods/{}/files/{}", project, file)));
  // The view passed on points into `page`, which therefore has to stay alive until the conversion
  // returns.
  ProviderVersion version = curseforge_to_provider_version(
      std::move(found.data), page ? std::optional<std::string_view>(*page) : std::nullopt);
  if (auto changelog = curseforge_get<std::string>(cf, HttpMethod::get,
                                                   fmt::format("/v1/mods/{}/files/{}/changelog", project, file)))
    version.changelog = std::move(changelog->data);
  return version;
}

Result<std::vector<ProviderVersion>> curseforge_versions(const ProviderClient& client, std::string_view project_id,
                                                         std::optional<std::string_view> minecraft,
                                                         std::optional<std::string_view> loader) {
  const CurseForgeClient cf = TRY(require_curseforge(client));
  // The path already holds its '?', so the optional filters below are appended with '&'.
  std::string path = fmt::format("/v1/mods/{}/files?pageSize=50", TRY(id_segment(project_id, "project")));
  if (minecraft) path += fmt::format("&gameVersion={}", form_encode(*minecraft));
  // A loader without a CurseForge number adds no filter, so the list then covers files of any
  // loader. "fabric" adds "&modLoaderType=4".
  if (loader)
    if (auto type = curseforge_loader_type(*loader)) path += fmt::format("&modLoaderType={}", *type);
  const auto page = curseforge_mod_page_url(cf, project_id);
  auto files = TRY(curseforge_get<std::vector<curseforge::File>>(cf, HttpMethod::get, path));
  std::vector<ProviderVersion> versions;
  for (curseforge::File& file : files.data) {
    if (file.isAvailable == false) continue;
    versions.push_back(
        curseforge_to_provider_version(std::move(file), page ? std::optional<std::string_view>(*page) : std::nullopt));
  }
  // Sorting comes after the conversion because it compares the converted `published` values. Files
  // with equal values keep the order in which the catalogue sent them.
  std::ranges::stable_sort(versions, std::greater<>(), &ProviderVersion::published);
  return versions;
}

Result<std::vector<CategoryInfo>> curseforge_categories(const ProviderClient& client, ContentKind kind) {
  const CurseForgeClient cf = TRY(require_curseforge(client));
  // Used twice: to narrow the request and to check each row of the answer against it.
  const std::uint32_t class_id = curseforge_class_id(kind);
  auto rows = TRY(curseforge_get<std::vector<curseforge::CategoryRow>>(
      cf, HttpMethod::get, fmt::format("/v1/categories?gameId={}&classId={}", kCurseForgeGameId, class_id)));
  std::vector<CategoryInfo> out;
  for (curseforge::CategoryRow& row : rows.data) {
    // A class row stands for a whole kind of content, not for a category within it.
    if (row.isClass == true) continue;
    // A row that names no class is kept; only one that names a different class is dropped.
    if (row.classId && *row.classId != class_id) continue;
    out.push_back(
        CategoryInfo{Provider::curseforge, fmt::format("{}", row.id), std::move(row.name), std::move(row.iconUrl)});
  }
  return out;
}

Result<std::vector<CategoryInfo>> modrinth_categories(const ProviderClient& client, ContentKind kind) {
  auto tags = request_json<std::vector<CategoryTag>>(
      *client.http, HttpMethod::get, fmt::format("{}/tag/category", client.endpoints.modrinth_api), {}, "modrinth");
  // The generic request error is reworded here because this call goes straight to request_json and
  // not through a CurseForge-style wrapper.
  if (!tags) return fail(modrinth_error_message(std::move(tags).error()));
  const std::string_view type = modrinth_project_type(kind);
  std::vector<CategoryInfo> out;
  for (CategoryTag& tag : *tags) {
    // The request carries no filter, so the tags of other project types have to be dropped here.
    if (tag.project_type != type || tag.header == "resolutions" || tag.header == "performance impact") continue;
    // Built before tag.name is moved into the id on the next line. The id keeps the stored form:
    // "game-mechanics" stays the id and is shown as "Game Mechanics".
    std::string name = category_display_name(tag.name);
    out.push_back(CategoryInfo{Provider::modrinth, std::move(tag.name), std::move(name), std::move(tag.icon)});
  }
  return out;
}

}  // namespace

// Free text is form-encoded and numbers are forced into range, so no input makes the path
// malformed. A mod search by downloads with offset 20000 and limit 0 gives classId=6, sortField=6,
// index=9950 and pageSize=1.
std::string curseforge_search_path(const SearchQuery& query) {
  std::string path = fmt::format(
      "/v1/mods/search?gameId={}&classId={}&searchFilter={}&sortField={}&sortOrder=desc&index={}&pageSize={}",
      kCurseForgeGameId, curseforge_class_id(query.kind), form_encode(query.query),
      [&] {
        // There is no default case, so a compiler that checks switches can point out a sort added
        // later. The return after the switch covers a value outside the enumerators.
        switch (query.sort) {
          case SearchSort::relevance: return 1;
          case SearchSort::downloads: return 6;
          case SearchSort::updated: return 3;
          case SearchSort::newest: return 11;
          case SearchSort::follows: return 2;
        }
        return 1;
      }(),
      std::min(query.offset, kMaxIndex), std::clamp<std::uint32_t>(query.limit, 1, kMaxPageSize));
  if (query.minecraft) path += fmt::format("&gameVersion={}", form_encode(*query.minecraft));
  // Resource and shader packs carry no loader: filtering them by one would hide them all.
  if (query.loader && (query.kind == ContentKind::mod || query.kind == ContentKind::modpack))
    if (auto type = curseforge_loader_type(json::word(*query.loader))) path += fmt::format("&modLoaderType={}", *type);
  // A Modrinth category name means nothing to CurseForge.
  if (query.category && all_digits(*query.category)) path += fmt::format("&categoryId={}", *query.category);
  return path;
}

Result<SearchPage> curseforge_search(const ProviderClient& client, const SearchQuery& query) {
  const CurseForgeClient cf = TRY(require_curseforge(client));
  auto answer = curseforge_get<std::vector<curseforge::Mod>>(cf, HttpMethod::get, curseforge_search_path(query));
  if (!answer) {
    // curseforge_get has already turned HTTP 401 and 403 into this code, with a text about a
    // rejected key. Only the text is replaced here; the code stays, so a caller can still
    // recognise the case.
    if (answer.error().kind == ErrorKind::provider && answer.error().provider_code == ProviderErrorCode::unauthorized)
      return fail(CoreError::provider(std::string(kCurseForgeLabel),
                                      "This CurseForge API key is not allowed to search. Installs, updates and "
                                      "modpack imports still work; request search access in the CurseForge console.",
                                      ProviderErrorCode::unauthorized));
    return fail(std::move(answer).error());
  }
  SearchPage page;
  // A catalogue total of 25000 is reported as 10000, the last row that the capped index and a full
  // page can reach.
  page.total = answer->pagination ? std::min(answer->pagination->totalCount, kMaxTotal) : 0;
  // Dropped rows do not lower the total, so a page can hold fewer hits than its limit while later
  // pages still have some.
  for (curseforge::Mod& mod : answer->data)
    if (mod.isAvailable != false) page.hits.push_back(curseforge_to_search_hit(std::move(mod), query.kind, cf.site));
  return page;
}

// Each round takes the hit at the same position from every list that still has one. Lists {a1, a2,
// a3} and {b1} give a1, b1, a2, a3; the fourth round takes nothing and ends the loop. No lists, or
// only empty ones, end it in the first round.
std::vector<SearchHit> interleave_hits(std::vector<std::vector<SearchHit>> lists) {
  std::vector<SearchHit> out;
  for (std::size_t round = 0;; ++round) {
    bool took = false;
    for (auto& list : lists) {
      if (round >= list.size()) continue;
      out.push_back(std::move(list[round]));
      took = true;
    }
    if (!took) return out;
  }
}

// Asking for a provider that is neither catalogue starts no search and returns an empty result
// without an error.
SearchResults provider_search(const ProviderClient& client, std::optional<Provider> provider,
                              const SearchQuery& query) {
  const bool modrinth = !provider || *provider == Provider::modrinth;
  // Without a key, a search of both catalogues quietly searches Modrinth alone.
  const bool curseforge = provider ? *provider == Provider::curseforge : client.curseforge_key.has_value();
  std::future<Result<SearchPage>> curseforge_half;
  // The task borrows `client` and `query` by reference, so it has to finish before this function
  // returns. The get() below waits for it, and should the Modrinth call throw, the destructor of a
  // std::async future waits too. Both halves use the same client at once, so its HTTP object must
  // bear concurrent calls.
  if (curseforge)
    curseforge_half = std::async(std::launch::async, [&client, &query] { return curseforge_search(client, query); });
  // The outer optional says whether the catalogue was asked at all, the Result inside how the
  // search went.
  std::optional<Result<SearchPage>> modrinth_page;
  if (modrinth) modrinth_page = modrinth_search(client, query);
  std::optional<Result<SearchPage>> curseforge_page;
  if (curseforge) curseforge_page = curseforge_half.get();

  SearchResults results;
  results.offset = query.offset;
  results.limit = query.limit;
  std::vector<std::vector<SearchHit>> lists;
  // This order decides the merge: Modrinth's list goes in first and so leads each round.
  const std::pair<Provider, std::optional<Result<SearchPage>>*> slots[] = {{Provider::modrinth, &modrinth_page},
                                                                           {Provider::curseforge, &curseforge_page}};
  for (const auto& [which, slot] : slots) {
    if (!*slot) continue;
    Result<SearchPage>& page = **slot;
    if (!page) {
      results.errors.push_back(search_error(which, page.error()));
      continue;
    }
    // Both catalogues get the same offset and limit, so the totals add up and one call can return
    // more hits than `limit`. A failed catalogue adds nothing to the total.
    results.total += page->total;
    lists.push_back(std::move(page->hits));
  }
  results.hits = interleave_hits(std::move(lists));
  return results;
}

Result<ProjectInfo> provider_project(const ProviderClient& client, Provider provider, std::string_view project_id) {
  if (reaches_no_catalogue(provider)) return fail(CoreError::invalid("local items have no provider page"));
  if (provider == Provider::curseforge) return curseforge_project(client, project_id);
  return modrinth_project(client, project_id);
}

Result<ProviderVersion> provider_version(const ProviderClient& client, Provider provider, std::string_view project_id,
                                         std::string_view version_id) {
  if (reaches_no_catalogue(provider)) return fail(CoreError::invalid("local items have no versions"));
  if (provider == Provider::curseforge) return curseforge_version(client, project_id, version_id);
  // Modrinth finds a version by its own id, so project_id plays no part on this path.
  return modrinth_version(client, version_id);
}

Result<std::vector<ProviderVersion>> provider_versions(const ProviderClient& client, Provider provider,
                                                       std::string_view project_id,
                                                       std::optional<std::string_view> minecraft,
                                                       std::optional<std::string_view> loader) {
  if (reaches_no_catalogue(provider)) return std::vector<ProviderVersion>{};
  if (provider == Provider::curseforge) return curseforge_versions(client, project_id, minecraft, loader);
  return modrinth_project_versions(client, project_id, minecraft, loader);
}

Result<std::vector<CategoryInfo>> provider_categories(const ProviderClient& client, Provider provider,
                                                      ContentKind kind) {
  if (reaches_no_catalogue(provider)) return std::vector<CategoryInfo>{};
  if (provider == Provider::curseforge) return curseforge_categories(client, kind);
  return modrinth_categories(client, kind);
}

// An empty piece still gets its space, so "a--b" becomes "A  B" with two spaces, and an empty name
// stays empty.
std::string category_display_name(std::string_view name) {
  std::string out;
  std::size_t start = 0;
  while (true) {
    const std::size_t dash = name.find('-', start);
    const std::string_view piece = name.substr(start, dash == std::string_view::npos ? name.npos : dash - start);
    if (start > 0) out.push_back(' ');
    if (!piece.empty()) {
      const auto lead = static_cast<unsigned char>(piece.front());
      // The lead byte gives the length of the first UTF-8 character, so that it is upper-cased
      // whole: 0xC3 means two bytes. A stray continuation byte counts as one, and the min() below
      // stops a cut-off character from reaching past the piece.
      const std::size_t width = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
      out += unicode_uppercase(piece.substr(0, std::min(width, piece.size())));
      out += piece.substr(std::min(width, piece.size()));
    }
    if (dash == std::string_view::npos) return out;
    start = dash + 1;
  }
}

}  // namespace kavro
