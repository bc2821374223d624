/*
 * Turns local entries of a content lock into catalogue entries by asking two services in turn,
 * first by SHA-1 and then, for files the first does not know, by a fingerprint computed from the
 * stored bytes. identify_files drives it: it gathers the local items, has the two identify_on
 * helpers rewrite each match in place, and collects one report entry per match. The key set built
 * from the lock is shared by both passes, so a project claimed in the first is already taken in
 * the second. CurseForge is reached only through the FingerprintCatalogue interface, whose
 * implementation here wraps the catalogue client. A failed project or mod lookup costs only names,
 * icons and links, while a failed version or fingerprint lookup ends the run.
 */
#include "core/content/identify.hpp"

#include <algorithm>
#include <map>
#include <set>
#include <unordered_map>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/legacy.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/catalogue/curseforge.hpp"
#include "core/catalogue/modrinth.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace {

// The loader word a file must list to fit. Fabric depends on the game version too: a legacy
// Minecraft asks for "legacy-fabric", so a file listing only "fabric" does not fit there. Vanilla
// gives an empty word, which identify_verdict never compares because it answers vanilla first.
std::string_view expected_loader(std::string_view minecraft, Loader loader) {
  switch (loader) {
    case Loader::fabric: return is_legacy_minecraft(minecraft) ? "legacy-fabric" : "fabric";
    case Loader::quilt: return "quilt";
    case Loader::forge: return "forge";
    case Loader::neoforge: return "neoforge";
    case Loader::vanilla: break;
  }
  return "";
}

// The first file flagged primary, or the first file when none is flagged; null only for a version
// without files. The pointer refers into the version and lives no longer than its file list.
const ProviderFile* primary_file(const ProviderVersion& version) {
  for (const ProviderFile& file : version.files)
    if (file.primary) return &file;
  return version.files.empty() ? nullptr : &version.files.front();
}

// The new value of an item's urls: a missing file or address gives an empty list, which also
// clears what the item held before.
std::vector<std::string> address_of(const ProviderFile* file) {
  if (file && file->url) return {*file->url};
  return {};
}

class CurseForgeFingerprints final : public FingerprintCatalogue {
 public:
  explicit CurseForgeFingerprints(CurseForgeClient client) : client_(std::move(client)) {}

  std::uint32_t fingerprint(std::string_view bytes) const override { return curseforge_fingerprint(bytes); }

  Result<std::vector<CurseForgeMatch>> exact_matches(std::span<const std::uint32_t> fingerprints) const override {
    curseforge::FingerprintResult result = TRY(curseforge_fingerprint_matches(client_, fingerprints));
    std::vector<CurseForgeMatch> matches;
    for (curseforge::FingerprintMatch& match : result.exactMatches) {
      // Cut to 32 bits so that it equals what fingerprint() returns for the same file:
      // identify_files looks matches up by that number. A value of 0x100000005 becomes 5.
      const auto print = static_cast<std::uint32_t>(match.file.fileFingerprint & 0xffffffffu);
      // Taken before the file is moved into the conversion below.
      const std::uint64_t file_id = match.file.id;
      matches.push_back(CurseForgeMatch{match.id, print, file_id,
                                        curseforge_to_provider_version(std::move(match.file), std::nullopt)});
    }
    return matches;
  }

  Result<std::vector<CurseForgeModBrief>> mods(std::span<const std::uint64_t> ids) const override {
    std::vector<CurseForgeModBrief> briefs;
    for (curseforge::Mod& mod : TRY(curseforge_mods_by_ids(client_, ids)))
      briefs.push_back(CurseForgeModBrief{mod.id, std::move(mod.name), std::move(mod.slug),
                                          std::move(mod.links.websiteUrl),
                                          mod.logo ? std::move(mod.logo->thumbnailUrl) : std::nullopt});
    return briefs;
  }

 private:
  CurseForgeClient client_;
};

// A null project means its lookup failed or did not return it: the item then keeps its title,
// loses slug and icon, and its page link is built from the project id. apply_identity has to run
// first, since the link and the report entry read the title and slug it sets.
void identify_on_modrinth(const CoreContext& context, ContentItem& item, const ProviderVersion& version,
                          const ProjectBrief* project, std::string_view minecraft, Loader loader,
                          std::vector<IdentifiedFile>& found) {
  // An empty slug counts as none; otherwise the page link would end in a bare slash instead of
  // falling back to the project id.
  std::optional<std::string> slug;
  if (project && !project->slug.empty()) slug = project->slug;
  apply_identity(item, Provider::modrinth, version.project_id, version.version_id, version.version_number,
                 project ? project->title : item.title, slug, project ? project->icon_url : std::nullopt);
  item.urls = address_of(primary_file(version));
  item.dependencies = version.dependencies;
  item.review = identify_verdict(version.game_versions, version.loaders, minecraft, loader);
  const std::string page = fmt::format("{}/{}/{}", context.endpoints.modrinth_site, modrinth_project_type(item.kind),
                                       item.slug.value_or(version.project_id));
  found.push_back(
      IdentifiedFile{item.title, fmt::format("{} {}", page, version.version_number), item.review, Provider::modrinth});
}

void identify_on_curseforge(ContentItem& item, const CurseForgeMatch& match, const CurseForgeModBrief* mod,
                            std::string_view minecraft, Loader loader, std::vector<IdentifiedFile>& found) {
  ProviderVersion version = match.version;
  // Only a page built from the mod's own site address is kept. Without the mod or its address the
  // item has no manual page and the report's matched text is empty.
  version.manual_url = std::nullopt;
  if (mod && mod->website_url) version.manual_url = curseforge_file_page_url(*mod->website_url, match.file_id);
  apply_identity(item, Provider::curseforge, std::to_string(match.mod_id), std::to_string(match.file_id),
                 version.version_number, mod ? mod->name : item.title,
                 mod ? std::optional<std::string>(mod->slug) : std::nullopt, mod ? mod->thumbnail_url : std::nullopt);
  item.urls = address_of(version.files.empty() ? nullptr : &version.files.front());
  item.manual_url = version.manual_url;
  item.dependencies = version.dependencies;
  item.review = identify_verdict(version.game_versions, version.loaders, minecraft, loader);
  found.push_back(IdentifiedFile{item.title, version.manual_url.value_or(""), item.review, Provider::curseforge});
}

}  // namespace

// The null answer is what makes identify_files stop after the Modrinth pass.
std::unique_ptr<FingerprintCatalogue> curseforge_fingerprints(const ProviderClient& client) {
  auto curseforge = require_curseforge(client);
  if (!curseforge) return nullptr;
  return std::make_unique<CurseForgeFingerprints>(std::move(*curseforge));
}

// Vanilla looks at the game version alone. Otherwise both lists are checked and the text names
// just what is wrong: on 1.20.1 with Fabric, a file listing 1.20.1 and forge is "built for forge",
// while one listing 1.19.2 and fabric "does not list Minecraft 1.20.1".
std::optional<std::string> identify_verdict(std::span<const std::string> game_versions,
                                            std::span<const std::string> loaders, std::string_view minecraft,
                                            Loader loader) {
  const bool listed = std::ranges::find(game_versions, minecraft) != game_versions.end();
  if (loader == Loader::vanilla) {
    if (listed) return std::nullopt;
    return fmt::format("Identified upstream, but that file does not list Minecraft {}", minecraft);
  }
  const std::string_view expected = expected_loader(minecraft, loader);
  const bool fits = std::ranges::any_of(loaders, [&](const std::string& text) { return ascii_iequal(text, expected); });
  if (listed && fits) return std::nullopt;
  if (fits) return fmt::format("Identified upstream, but that file does not list Minecraft {}", minecraft);
  if (listed) return fmt::format("Identified upstream, but that file is built for {}", fmt::join(loaders, "/"));
  return fmt::format("Identified upstream, but that file targets other versions ({}) and loaders ({})",
                     fmt::join(game_versions, ", "), fmt::join(loaders, "/"));
}

// Kind, file name and SHA-1 are left alone, so the item still stands for the same file on disk.
// Addresses, dependencies and review text are the caller's to set.
void apply_identity(ContentItem& item, Provider provider, std::string project_id, std::string version_id,
                    std::string version_name, std::string title, std::optional<std::string> slug,
                    std::optional<std::string> icon_url) {
  item.provider = provider;
  item.project_id = std::move(project_id);
  item.version_id = std::move(version_id);
  item.version_name = std::move(version_name);
  item.title = std::move(title);
  item.slug = std::move(slug);
  item.icon_url = std::move(icon_url);
}

Result<std::vector<IdentifiedFile>> identify_files(const CoreContext& context, const FingerprintCatalogue* curseforge,
                                                   ContentLock& lock, std::string_view minecraft, Loader loader) {
  // Positions in lock.items; they stay valid throughout because items are rewritten but never
  // added, removed or reordered.
  std::vector<std::size_t> local;
  for (std::size_t i = 0; i < lock.items.size(); ++i)
    if (lock.items[i].provider == Provider::local) local.push_back(i);
  std::vector<IdentifiedFile> found;
  if (local.empty()) return found;

  std::vector<std::string> hashes;
  hashes.reserve(local.size());
  for (std::size_t i : local) hashes.push_back(lock.items[i].sha1);
  const auto versions = TRY(modrinth_versions_by_hashes(context, hashes));

  std::vector<std::string> project_ids;
  // Several files of one project ask for it once.
  std::set<std::string> seen;
  for (const auto& [hash, version] : versions)
    if (seen.insert(version.project_id).second) project_ids.push_back(version.project_id);
  // Projects only name what the versions already decided: a failure leaves the items their own titles.
  auto projects = modrinth_projects_by_ids(context, project_ids);
  // Stands in for a failed lookup: every find then misses and the helper gets a null project.
  const std::map<std::string, ProjectBrief> no_projects;
  const auto& known_projects = projects ? *projects : no_projects;

  // A project that already names an item (another file of it, or the same file under another path) leaves the
  // later file local, keyed by its file: toggling or removing one must never reach the other.
  ItemKeys keys(lock.items);
  std::vector<std::size_t> unmatched;
  for (std::size_t i : local) {
    ContentItem& item = lock.items[i];
    const auto version = versions.find(item.sha1);
    if (version == versions.end()) {
      unmatched.push_back(i);
      continue;
    }
    // A refused item is not added to unmatched either: Modrinth knows the file, so CurseForge is
    // not asked about it.
    if (!keys.claim(Provider::modrinth, version->second.project_id)) continue;
    const auto project = known_projects.find(version->second.project_id);
    identify_on_modrinth(context, item, version->second, project == known_projects.end() ? nullptr : &project->second,
                         minecraft, loader, found);
  }
  if (!curseforge || unmatched.empty()) return found;

  // Each fingerprint travels with its item's position, since skipped files leave gaps between this
  // list and unmatched.
  std::vector<std::pair<std::size_t, std::uint32_t>> fingerprinted;
  for (std::size_t i : unmatched) {
    // The store copy, read whole and let go before the next; an item without one stays local. A lock is a file
    // anyone may write: only a real digest names a store file.
    if (!is_sha1_hex(lock.items[i].sha1)) continue;
    auto bytes = read_whole_file(store_path(context.home, lock.items[i].sha1));
    if (!bytes) continue;
    fingerprinted.emplace_back(i, curseforge->fingerprint(*bytes));
  }
  if (fingerprinted.empty()) return found;
  std::vector<std::uint32_t> prints;
  for (const auto& [i, print] : fingerprinted) prints.push_back(print);
  const auto matches = TRY(curseforge->exact_matches(prints));
  // Points into matches, which must stay unchanged while this map is used. When two matches share
  // a fingerprint, the later one wins.
  std::unordered_map<std::uint32_t, const CurseForgeMatch*> by_print;
  for (const CurseForgeMatch& match : matches) by_print.insert_or_assign(match.fingerprint, &match);
  if (by_print.empty()) return found;

  std::vector<std::uint64_t> mod_ids;
  for (const auto& [print, match] : by_print) mod_ids.push_back(match->mod_id);
  std::vector<CurseForgeModBrief> mods = curseforge->mods(mod_ids).value_or(std::vector<CurseForgeModBrief>{});
  // Walks the items rather than the map, whose order is unspecified: this keeps the report in lock
  // order and lets the earlier of two files of one mod take the key.
  for (const auto& [i, print] : fingerprinted) {
    const auto match = by_print.find(print);
    if (match == by_print.end()) continue;
    if (!keys.claim(Provider::curseforge, std::to_string(match->second->mod_id))) continue;
    const auto mod = std::ranges::find(mods, match->second->mod_id, &CurseForgeModBrief::id);
    identify_on_curseforge(lock.items[i], *match->second, mod == mods.end() ? nullptr : &*mod, minecraft, loader,
                           found);
  }
  return found;
}

// An item that fits gets a null "needs_review", so the key is present in every entry.
json::Value identified_files_value(std::span<const IdentifiedFile> files) {
  json::Array list;
  for (const IdentifiedFile& file : files) {
    list.push_back(json::Value(json::Object{
        {"matched", file.matched},
        {"needs_review", file.needs_review ? json::Value(*file.needs_review) : json::Value()},
        {"provider", json::Value(std::string(json::word(file.provider)))},
        {"title", file.title},
    }));
  }
  return json::Value(std::move(list));
}

}  // namespace kavro
