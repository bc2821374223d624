// Identification of local files: the lock's items of provider local looked up on Modrinth by SHA-1, then the ones
// Modrinth does not know on CurseForge by the fingerprint of their store copy; found items become catalogue items,
// with a review text when the file does not claim to fit the instance.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/provider.hpp"
#include "core/catalogue/vocabulary.hpp"
#include "core/content/content.hpp"

namespace kavro {

struct CoreContext;

struct IdentifiedFile {
  std::string title;
  std::string matched;  // Modrinth: page link, a blank, version number; CurseForge: the file's page or empty
  std::optional<std::string> needs_review;
  Provider provider = Provider::modrinth;
  bool operator==(const IdentifiedFile&) const = default;
};

// One exact match of a fingerprint lookup.
struct CurseForgeMatch {
  std::uint64_t mod_id = 0;
  std::uint32_t fingerprint = 0;  // the file's fingerprint, its low 32 bits
  std::uint64_t file_id = 0;
  ProviderVersion version;  // the file converted, without a page address
};

// What identification keeps of a CurseForge mod.
struct CurseForgeModBrief {
  std::uint64_t id = 0;
  std::string name;
  std::string slug;
  std::optional<std::string> website_url;
  std::optional<std::string> thumbnail_url;
};

// The CurseForge side of identification, present only when CurseForge is configured (a key is known).
class FingerprintCatalogue {
 public:
  virtual ~FingerprintCatalogue() = default;
  // The catalogue's fingerprint of a file's bytes.
  virtual std::uint32_t fingerprint(std::string_view bytes) const = 0;
  // One request with every fingerprint, in order, repeats kept; the exact matches in the answer's order.
  virtual Result<std::vector<CurseForgeMatch>> exact_matches(std::span<const std::uint32_t> fingerprints) const = 0;
  // The mods of the ids (batched by the client); unknown ids are simply missing.
  virtual Result<std::vector<CurseForgeModBrief>> mods(std::span<const std::uint64_t> ids) const = 0;
};

// The CurseForge side through the catalogue client (fingerprint request, mods by ids, each failure mapped by
// curseforge_error_message); none when the client holds no CurseForge key (CurseForge is not configured).
std::unique_ptr<FingerprintCatalogue> curseforge_fingerprints(const ProviderClient& client);

// The review text of a file claiming these game versions and loaders on an instance of this Minecraft version
// and loader; none when it fits. Game versions compare exactly, loaders ignoring ASCII case.
std::optional<std::string> identify_verdict(std::span<const std::string> game_versions,
                                            std::span<const std::string> loaders, std::string_view minecraft,
                                            Loader loader);

// Makes the item a catalogue item: provider, ids and names; an absent slug or icon clears the field.
void apply_identity(ContentItem& item, Provider provider, std::string project_id, std::string version_id,
                    std::string version_name, std::string title, std::optional<std::string> slug,
                    std::optional<std::string> icon_url);

// Changes the lock's local items in place and answers one entry per identified item: Modrinth matches in lock
// order, then CurseForge matches in the order of the items Modrinth did not know. Requests go one after another:
// versions by hashes (its failure is the result; nothing changed), projects (failure dropped), fingerprints (its
// failure is the result, the Modrinth changes stay in the lock), mods (failure dropped). Without a CurseForge
// catalogue the unknown items stay local. An item whose project's key an earlier item (or any catalogue item) of the
// lock holds stays local too, keyed by its file, so no two items share a key. No local items: no request.
Result<std::vector<IdentifiedFile>> identify_files(const CoreContext& context, const FingerprintCatalogue* curseforge,
                                                   ContentLock& lock, std::string_view minecraft, Loader loader);

// The JSON form of the import report's entries: keys "matched", "needs_review", "provider", "title".
json::Value identified_files_value(std::span<const IdentifiedFile> files);

}  // namespace kavro
