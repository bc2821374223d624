// The published game documents: version files and loader profiles, the version manifest, asset indexes, the
// Java runtime index and runtime manifests. Readers are strict (see decode_version_json); the program never
// writes these documents back, except the manifest cache copy. Names taken from them (version ids, asset ids and
// hashes, file names) are checked here before they become paths.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "core/json/json.hpp"
#include "core/net/download.hpp"

namespace kavro {

struct Platform;

// ---------------------------------------------------------------------------------------------------------------
// Libraries, rules and arguments.

struct Artifact {
  std::optional<std::string> path;  // relative to the libraries folder, '/' separated
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const Artifact&) const = default;
};

struct LibraryDownloads {
  std::optional<Artifact> artifact;
  std::optional<std::map<std::string, Artifact>> classifiers;
  bool operator==(const LibraryDownloads&) const = default;
};

enum class RuleAction { allow, disallow };

struct OsRule {
  std::optional<std::string> name;
  std::optional<std::string> arch;
  std::optional<std::string> version;  // kept, never evaluated
  bool operator==(const OsRule&) const = default;
};

struct Rule {
  RuleAction action = RuleAction::allow;
  std::optional<OsRule> os;
  std::optional<std::map<std::string, bool>> features;
  bool operator==(const Rule&) const = default;
};

struct Library {
  std::string name;  // group:artifact:version[:classifier][@extension]
  std::optional<LibraryDownloads> downloads;
  std::optional<std::string> url;  // repository base for a library without downloads
  std::optional<std::string> sha1;
  std::optional<std::uint64_t> size;
  std::optional<std::vector<Rule>> rules;
  std::optional<std::map<std::string, std::string>> natives;  // os name -> classifier, may hold "${arch}"
  bool operator==(const Library&) const = default;
};

// One argument text or several that apply together; `single` remembers the one-text form.
struct StringOrList {
  std::vector<std::string> texts;
  bool single = false;
  bool operator==(const StringOrList&) const = default;
};

struct ConditionalArgument {
  std::vector<Rule> rules;
  StringOrList value;
  bool operator==(const ConditionalArgument&) const = default;
};

// A plain argument text, or texts under rules.
using Argument = std::variant<std::string, ConditionalArgument>;

// ---------------------------------------------------------------------------------------------------------------
// The version file.

struct Arguments {
  std::vector<Argument> game;
  std::vector<Argument> jvm;
  bool operator==(const Arguments&) const = default;
};

struct AssetIndexRef {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const AssetIndexRef&) const = default;
};

struct VersionDownloads {
  Artifact client;
  bool operator==(const VersionDownloads&) const = default;
};

struct JavaVersionRef {
  std::string component;
  std::uint32_t major_version = 0;
  bool operator==(const JavaVersionRef&) const = default;
};

struct LoggingFile {
  std::string id;
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const LoggingFile&) const = default;
};

struct LoggingClient {
  std::string argument;  // holds "${path}"
  LoggingFile file;
  bool operator==(const LoggingClient&) const = default;
};

struct Logging {
  std::optional<LoggingClient> client;
  bool operator==(const Logging&) const = default;
};

// A base version as the version service publishes it, or a loader profile (which names its base in
// inherits_from), or a profile merged over its base.
struct VersionJson {
  std::string id;
  std::optional<std::string> inherits_from;
  std::optional<std::string> main_class;
  std::optional<Arguments> arguments;
  std::optional<std::string> minecraft_arguments;
  std::vector<Library> libraries;
  std::optional<AssetIndexRef> asset_index;
  std::optional<std::string> assets;
  std::optional<VersionDownloads> downloads;
  std::optional<JavaVersionRef> java_version;
  std::optional<Logging> logging;
  std::optional<std::string> type;
  bool operator==(const VersionJson&) const = default;
};

// Reads one version file held in memory: an object (or the array form), nothing but white space around it
// (a byte-order mark is refused), at most 128 levels deep. Errors carry " at line {} column {}".
Result<VersionJson, json::Error> decode_version_json(std::string_view bytes);
// The file read whole and decoded: io error with the path, or json error labelled with the path.
Result<VersionJson> parse_version_json(const std::filesystem::path& path);

// ---------------------------------------------------------------------------------------------------------------
// The version manifest and asset indexes.

struct Latest {
  std::string release;
  std::string snapshot;
  bool operator==(const Latest&) const = default;
};

struct ManifestEntry {
  std::string id;
  std::string type;
  std::string url;
  std::string sha1;
  std::string release_time;
  bool operator==(const ManifestEntry&) const = default;
};

struct VersionManifest {
  Latest latest;
  std::vector<ManifestEntry> versions;
  bool operator==(const VersionManifest&) const = default;
};

struct AssetObject {
  std::string hash;
  std::uint64_t size = 0;
  bool operator==(const AssetObject&) const = default;
};

struct AssetIndex {
  std::map<std::string, AssetObject> objects;  // a name given twice keeps the later object
  bool map_to_resources = false;
  bool virtual_ = false;  // key "virtual"
  bool operator==(const AssetIndex&) const = default;
};

Result<VersionManifest, json::Error> decode_version_manifest(std::string_view bytes);
Result<AssetIndex, json::Error> decode_asset_index(std::string_view bytes);

// The first entry whose id equals the version byte for byte.
const ManifestEntry* find_manifest_entry(const VersionManifest& manifest, std::string_view version_id);
// Ids in manifest order: every entry with snapshots, else those whose type is exactly "release".
std::vector<std::string> manifest_version_ids(const VersionManifest& manifest, bool snapshots);

// <home>/cache/version_manifest_v2.json
std::filesystem::path manifest_cache_path(const std::filesystem::path& home);
// The cache copy's text: latest (release, snapshot), then versions with id, type, url, sha1, releaseTime;
// two-space indent, no line end after the closing brace.
std::string manifest_cache_text(const VersionManifest& manifest);
Result<void> write_manifest_cache(const std::filesystem::path& home, const VersionManifest& manifest);
// io error with the path when unreadable, json error labelled with the path when it does not decode.
Result<VersionManifest> read_manifest_cache(const std::filesystem::path& home);
// What a manifest fetch ends with, given the fetched body (or the fetch's error) and the address: a body that
// decodes is cached (a failed cache write is ignored) and returned; otherwise the cache copy is returned when it
// reads, else the fetch's error (a body that does not decode: json error labelled with the address).
Result<VersionManifest> settle_version_manifest(Result<std::string> fetched, std::string_view address,
                                                const std::filesystem::path& home);

// ---------------------------------------------------------------------------------------------------------------
// Java runtime index and runtime manifests.

struct RuntimeManifestRef {
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const RuntimeManifestRef&) const = default;
};

struct RuntimeVersion {
  std::string name;
  bool operator==(const RuntimeVersion&) const = default;
};

struct RuntimeEntry {
  RuntimeManifestRef manifest;
  RuntimeVersion version;
  bool operator==(const RuntimeEntry&) const = default;
};

// Platform key -> component name -> published runtimes (the first is the one installed).
using RuntimeIndex = std::map<std::string, std::map<std::string, std::vector<RuntimeEntry>>>;

struct RuntimeArtifact {
  std::string sha1;
  std::uint64_t size = 0;
  std::string url;
  bool operator==(const RuntimeArtifact&) const = default;
};

struct RuntimeDownloads {
  RuntimeArtifact raw;
  bool operator==(const RuntimeDownloads&) const = default;
};

struct RuntimeFile {
  std::string type;  // "file" and "directory" are acted on
  bool executable = false;
  std::optional<RuntimeDownloads> downloads;
  bool operator==(const RuntimeFile&) const = default;
};

struct RuntimeManifest {
  std::map<std::string, RuntimeFile> files;  // path relative to the runtime's folder
  bool operator==(const RuntimeManifest&) const = default;
};

Result<RuntimeIndex, json::Error> decode_runtime_index(std::string_view bytes);
Result<RuntimeManifest, json::Error> decode_runtime_manifest(std::string_view bytes);

// The first runtime published for the profile's platform key and the component; invalid "Mojang does not
// publish {} for {}" (component, platform key) when there is none.
Result<RuntimeEntry> find_runtime(const RuntimeIndex& index, const Platform& platform, std::string_view component);

// ---------------------------------------------------------------------------------------------------------------
// Files to fetch, with names from the documents checked.

// One file to fetch: one address, its place, and the checks its bytes must pass.
struct FileDownload {
  std::string url;
  std::filesystem::path path;
  std::optional<std::uint64_t> size;
  std::optional<std::string> sha1;
  bool operator==(const FileDownload&) const = default;
};

// <home>/versions/<id>/<id>.json and .jar; invalid when the id is not a single safe name.
Result<std::filesystem::path> version_json_path(const std::filesystem::path& home, std::string_view version_id);
Result<std::filesystem::path> client_jar_path(const std::filesystem::path& home, std::string_view version_id);
// <home>/assets/indexes/<id>.json; invalid when the id is not a single safe name.
Result<std::filesystem::path> asset_index_path(const std::filesystem::path& home, std::string_view index_id);
// <home>/assets/objects/<first two>/<hash>; invalid unless the hash is 40 hexadecimal digits.
Result<std::filesystem::path> asset_object_path(const std::filesystem::path& home, std::string_view hash);
// <home>/assets/log_configs/<id>; invalid when the id is not a single safe name.
Result<std::filesystem::path> log_config_path(const std::filesystem::path& home, std::string_view file_id);

// The client jar (to the jar of inherits_from when set, else of id), when the version has downloads.
Result<std::optional<FileDownload>> client_jar_download(const VersionJson& version, const std::filesystem::path& home);
// The asset index file, when the version has an assetIndex.
Result<std::optional<FileDownload>> asset_index_download(const VersionJson& version, const std::filesystem::path& home);
// The logging configuration, when the version has logging with a client.
Result<std::optional<FileDownload>> logging_download(const VersionJson& version, const std::filesystem::path& home);
// Every distinct hash once, from "{base}/{first two}/{hash}", in the order of the index's names.
Result<std::vector<FileDownload>> asset_object_downloads(const AssetIndex& index, const std::filesystem::path& home,
                                                         std::string_view asset_service);

// A runtime laid out under its folder: the folders to create and the files to fetch. Paths that would leave the
// folder are skipped; executable is set only where the profile wants the bit.
struct RuntimeFileDownload {
  FileDownload download;
  bool executable = false;
  bool operator==(const RuntimeFileDownload&) const = default;
};
struct RuntimeLayout {
  std::vector<std::filesystem::path> directories;
  std::vector<RuntimeFileDownload> files;
  std::vector<std::string> skipped;  // manifest paths refused as unsafe
};
RuntimeLayout plan_runtime_files(const RuntimeManifest& manifest, const std::filesystem::path& runtime_folder,
                                 const Platform& platform);
// Adds the executable bits to the layout's executable files (after they were downloaded); io error on failure.
Result<void> mark_runtime_executables(const RuntimeLayout& layout);

// A file named by a document as a download: its one address, its size, and its SHA-1 when the document gives one.
DownloadItem to_download_item(FileDownload file);

}  // namespace kavro
