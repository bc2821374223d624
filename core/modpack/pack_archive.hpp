// Mod-pack archives: a Modrinth pack (root entry "modrinth.index.json") or a CurseForge pack (root entry
// "manifest.json") read into one provider-neutral summary, PackInfo. Reading never writes anything and never
// downloads; only the archive's content decides its format.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/vocabulary.hpp"

namespace kavro {

class ZipArchive;
struct Endpoints;

enum class PackFormat { mrpack, curseforge };
enum class PackSide { required, optional, unsupported };

// "mrpack", "curseforge" / "required", "optional", "unsupported".
std::string_view pack_format_word(PackFormat format);
std::string_view pack_side_word(PackSide side);

struct PackFileEntry {
  std::string path;  // as the index writes it, separators and all; empty for a CurseForge row
  std::vector<std::string> urls;
  std::optional<std::string> sha1;
  std::optional<std::string> sha512;
  std::uint64_t size = 0;
  PackSide client = PackSide::required;
  PackSide server = PackSide::required;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> cf;  // CurseForge project and file number
  std::optional<std::string> title;  // display only: the catalogue's name for a CurseForge row (pack_names.hpp)
  bool operator==(const PackFileEntry&) const = default;
};

struct PackInfo {
  PackFormat format = PackFormat::mrpack;
  std::string name;
  std::string version;
  std::optional<std::string> author;
  std::optional<std::string> summary;
  std::string minecraft;
  Loader loader = Loader::vanilla;
  std::optional<std::string> loader_version;
  std::map<std::string, std::string> dependencies;
  std::vector<PackFileEntry> files;
  std::vector<std::string> override_dirs;
  std::uint64_t override_count = 0;
  std::vector<std::string> warnings;  // one per file left out, in file order
  bool operator==(const PackInfo&) const = default;
};

// The hosts a Modrinth pack may download from: Modrinth's published allow list (its CDN, GitHub, GitHub's raw
// files, GitLab) and, when the endpoints point the Modrinth API at a loopback address (the test services), that
// host too. Exact hosts only: sub-domains are not on the list.
std::vector<std::string> pack_download_hosts(const Endpoints& endpoints);

// Whether the address parses as an absolute URL whose host (lower-cased) is one of `hosts` byte for byte.
bool is_allowed_pack_url(std::string_view url, std::span<const std::string> hosts);

// The loader a word names, ASCII letter case ignored ("minecraft" and "vanilla" are vanilla; "fabric-loader",
// "quilt-loader" are their loaders); none for any other word, the empty word included.
std::optional<Loader> parse_loader_name(std::string_view word);

// The loader a Modrinth dependency map declares: the first present of "fabric-loader", "quilt-loader", "forge",
// "neoforge", with its value as the loader version; none when none is present.
std::optional<std::pair<Loader, std::string>> find_pack_loader(const std::map<std::string, std::string>& dependencies);

// The entry named exactly `name`, whole, CRC-checked and valid UTF-8; none when it is missing or not UTF-8. An
// entry that cannot be read, or gives more than `max_bytes` (a compressed index cannot unpack into all memory), is
// the zip reader's archive error ("the entry {} is larger than {} bytes").
Result<std::optional<std::string>> read_archive_text(ZipArchive& archive, std::string_view name,
                                                     std::uint64_t max_bytes);

// The file entries (folder entries left out) whose stored name begins with "{folder}/" for one of the folders,
// compared byte for byte; entries that cannot be opened are skipped.
std::uint64_t count_entries_under(ZipArchive& archive, std::span<const std::string> folders);

// The largest index or manifest read.
inline constexpr std::uint64_t kMaxPackIndexBytes = 64ull * 1024 * 1024;

// Reads the archive at `path`. Errors, at the first failure, with nothing written: io (the file cannot be opened),
// archive ("{path} is not a valid pack archive: {reason}"), unsupported (neither entry readable; a format version,
// game, manifest type or loader word it does not know), json (a damaged index or manifest, named by its entry
// name), invalid ("pack does not declare a Minecraft version"). Files of a Modrinth pack with an unsafe path or
// no allowed download address are left out with a warning; nothing about digests is checked here.
Result<PackInfo> read_pack(const std::filesystem::path& path, std::span<const std::string> allowed_hosts);

// The text that names a file row in `exclude_optional`: its path, or "curseforge:{project}:{file}" for a
// CurseForge row, whose path is empty until the catalogue resolves it.
std::string pack_file_key(const PackFileEntry& row);

// The compact JSON form the page receives: the thirteen keys in declaration order, absent values as null,
// `cf` as a two-number array; each file row also carries its `key` (pack_file_key) and its display `name` (the
// path; for a CurseForge row not yet resolved, its title, else "CurseForge project {project}, file {file}").
std::string pack_info_json(const PackInfo& info);

}  // namespace kavro
