// The provider-neutral operations over both catalogues: one search across them, a project's details, one version,
// a version list and the categories of a content kind. Each dispatches on the Provider: "modrinth" and
// "curseforge" reach their catalogue, "local" and "kavro" reach none. Nothing is cached.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/provider.hpp"

namespace kavro {

// The CurseForge search request's path: class of the kind, the query form-encoded, the sort field, the offset
// capped at 9950 and the limit clamped to 1..50; then the game version (sent as one form value), the loader
// (mods and mod packs only, vanilla never) and the category when it is all digits.
std::string curseforge_search_path(const SearchQuery& query);

// One CurseForge search: the available rows converted with the query's kind, and the catalogue's total capped
// at 10000 (0 without pagination). A rejected key becomes the search's own "not allowed to search" error;
// without a key the not-configured error.
Result<SearchPage> curseforge_search(const ProviderClient& client, const SearchQuery& query);

// The lists merged round-robin, in list order: the first of each, then the second of each, and so on.
std::vector<SearchHit> interleave_hits(std::vector<std::vector<SearchHit>> lists);

// One search across the catalogues `provider` names (none: Modrinth, and CurseForge when a key is held). The two
// run at the same time; both end before the merge. A failed catalogue becomes a SearchError (its message
// masked) beside the other's rows; a missing key is silent unless CurseForge was asked for by name. Never fails.
SearchResults provider_search(const ProviderClient& client, std::optional<Provider> provider, const SearchQuery& query);

// A project's details. "local"/"kavro": invalid "local items have no provider page". CurseForge: the mod, then
// its description (a failed description leaves the body empty).
Result<ProjectInfo> provider_project(const ProviderClient& client, Provider provider, std::string_view project_id);

// One version. "local"/"kavro": invalid "local items have no versions". CurseForge: the page link (optional),
// the file, then its changelog (optional).
Result<ProviderVersion> provider_version(const ProviderClient& client, Provider provider, std::string_view project_id,
                                         std::string_view version_id);

// A project's versions, narrowed to a game version and a loader when given. "local"/"kavro": empty. CurseForge:
// the first 50 files, unavailable ones dropped, newest `published` first (stable).
Result<std::vector<ProviderVersion>> provider_versions(const ProviderClient& client, Provider provider,
                                                       std::string_view project_id,
                                                       std::optional<std::string_view> minecraft,
                                                       std::optional<std::string_view> loader);

// The categories of a kind, in the catalogue's order. "local"/"kavro": empty, nothing sent. CurseForge: the
// class's rows without class rows and rows of another class. Modrinth: the tags of the kind's project type,
// resolutions and performance impact left out, named by category_display_name.
Result<std::vector<CategoryInfo>> provider_categories(const ProviderClient& client, Provider provider,
                                                      ContentKind kind);

// Each "-"-separated piece with its first character upper-cased (full Unicode mapping), joined by spaces.
std::string category_display_name(std::string_view name);

}  // namespace kavro
