// The identity of a mod read from its jar: the descriptor files fabric.mod.json, quilt.mod.json,
// META-INF/neoforge.mods.toml, META-INF/mods.toml and 1.12's mcmod.info, and the four ContentItem fields filled from
// them.
//
// Nothing here fails or logs: a file, archive, entry or descriptor that cannot be read gives no metadata (or, for
// a nested jar, adds nothing). Every entry read from an archive is capped by the bytes it really gives.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kavro {

struct ContentItem;
namespace json {
class Value;
}

struct JarMetadata {
  std::optional<std::string> loader;  // "fabric", "quilt", "neoforge" or "forge"; none only in the empty record
  std::optional<std::string> id;      // may be empty (TOML)
  std::optional<std::string> name;
  std::optional<std::string> version;
  std::vector<std::string> provides;           // sorted byte-wise, no repeats: provided ids and those of nested jars
  std::map<std::string, std::string> depends;  // mod id -> requirement text
  std::map<std::string, std::string> breaks;
  bool operator==(const JarMetadata&) const = default;
};

// Largest descriptor file read from a jar.
inline constexpr std::uint64_t kJarDescriptorMaxBytes = 1024 * 1024;
// Largest nested jar decompressed into memory.
inline constexpr std::uint64_t kNestedJarMaxBytes = 64 * 1024 * 1024;
// All entries one call decompresses together, nested jars and their descriptors included.
inline constexpr std::uint64_t kJarReadBudgetBytes = 256 * 1024 * 1024;
// Nested jars one call opens at most, over all levels.
inline constexpr std::size_t kNestedJarsMax = 1024;

// The metadata of the jar file at `path`; none when the file cannot be read or holds no readable descriptor.
std::optional<JarMetadata> read_jar_metadata_file(const std::filesystem::path& path);

// The same for a jar's content held in memory.
std::optional<JarMetadata> read_jar_metadata(std::string_view content);

// The metadata of an archive's content at a nesting depth (0: the jar itself); nested jars are opened only
// below depth 2.
std::optional<JarMetadata> read_jar_mod_info(std::string_view content, std::uint8_t depth);

// The requirement text of one value of a Fabric "depends" or "breaks" object: a text as it is, the texts of a
// list joined with " || ", anything else "*".
std::string join_version_predicates(const json::Value& value);

// `id` when present, then every element of `provides`.
std::vector<std::string> jar_mod_ids(const JarMetadata& metadata);

// Replaces the item's `mod_ids`, `mod_version`, `depends` and `breaks` with the metadata's; nothing else changes.
void apply_jar_metadata(ContentItem& item, const JarMetadata& metadata);

// The id of the first line of a mods.toml text that begins with "modId" after trimming: the quoted value when it is
// quoted (a trailing "#mandatory" comment is not part of it); none without such a line.
std::optional<std::string> toml_mod_id(std::string_view text);

// The "displayName" of a mods.toml text read the same way; none when missing or empty.
std::optional<std::string> toml_display_name(std::string_view text);

// The metadata of a 1.12-era mcmod.info text (a list of mods, or {"modList": [...]}): the first mod with an id is
// the jar's own, the others are provided; none when unreadable or naming no mod. A text that is not strict JSON is
// read as Forge reads it: unquoted words as texts, control characters inside texts as they are, and a comma before
// a closing bracket ignored.
std::optional<JarMetadata> mcmod_info_metadata(std::string_view text);

}  // namespace kavro
