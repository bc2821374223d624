// Library resolution: which libraries and natives archives a version needs on a platform, where they live and
// where they come from; rules, the class path, the merge of a loader profile over its base version, and the
// unpacking of natives archives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "core/game/mojang.hpp"

namespace kavro {

struct Platform;

// What rules are evaluated against.
struct RuleContext {
  std::string os_name;
  std::string arch;
  std::map<std::string, bool> features;
};

// The profile's os name and architecture, with the given feature flags.
RuleContext rule_context(const Platform& platform, std::map<std::string, bool> features = {});

// One file a version needs, in the order of the version's libraries.
struct ResolvedLibrary {
  std::optional<FileDownload> download;  // none when the file has no address
  std::string name;                      // natives archives: "{name}:{classifier}"
  std::filesystem::path path;            // below the libraries folder
  bool native = false;                   // a natives archive rather than a class-path jar
  bool operator==(const ResolvedLibrary&) const = default;
};

// "group.id:artifact:version[:classifier][@ext]" -> "group/id/artifact/version/artifact-version[-classifier].ext";
// none with fewer than three parts.
std::optional<std::string> maven_path(std::string_view coordinate);

// The merge key: group:artifact (plus the classifier when there is one); the version never enters it.
std::string library_key(std::string_view name);

// Empty rules allow; otherwise the last matching rule decides, and no match refuses.
bool rules_allow(const std::vector<Rule>& rules, const RuleContext& context);

// The libraries that apply, each main jar before its natives archive, nothing de-duplicated. Fails (invalid)
// when a relative path from the document would leave the libraries folder. `library_service` is the base
// address for libraries that name no repository.
Result<std::vector<ResolvedLibrary>> resolve_libraries(const VersionJson& version,
                                                       const std::filesystem::path& libraries_folder,
                                                       const RuleContext& context, std::string_view library_service);

// The class path: the non-native paths in list order, each once, then the client jar.
std::vector<std::filesystem::path> class_path(const std::vector<ResolvedLibrary>& libraries,
                                              const std::filesystem::path& client_jar);

// The profile laid over its base: the profile's libraries, then the base's whose key no profile library has;
// arguments concatenated (base first); every other field the profile's when it has one. inherits_from is cleared.
VersionJson merge_libraries(VersionJson base, VersionJson profile);

// Most bytes that unpacking one natives archive may produce.
inline constexpr std::uint64_t kMaxNativesArchiveBytes = 512ull * 1024 * 1024;

// Unpacks every natives archive of the list into the folder, archive after archive, later files overwriting
// earlier ones. Skipped: unsafe member names, anything under META-INF, folder entries. Errors: io (with the
// folder, archive or target path) or archive (the zip reader's description); files already written stay.
Result<void> extract_natives(const std::vector<ResolvedLibrary>& libraries, const std::filesystem::path& natives_folder,
                             std::uint64_t max_archive_bytes = kMaxNativesArchiveBytes);

// One content item as the install's performance step compares it.
struct FingerprintEntry {
  std::string key;
  std::string sha1;
  bool enabled = false;
};
// Compact JSON: one [key, sha1, enabled] array per entry; "[]" for none.
std::string content_fingerprint(const std::vector<FingerprintEntry>& entries);

}  // namespace kavro
