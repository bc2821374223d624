/*
 * Turns the publisher's JSON documents into typed values and works out from them which files to
 * download and where each one belongs on disk. The records map JSON keys to members, two
 * hand-written codecs take values that may be a plain text or something richer, and the decode and
 * parse functions run on both. The later functions take decoded values and return paths or
 * download plans; none of them fetches anything itself. Names, hashes and relative paths from a
 * document are checked before they become part of a path. The disk is touched only to read a
 * version file, to keep the manifest cache and to set execute permissions.
 */
#include "core/game/mojang.hpp"

#include <set>
#include <utility>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/files.hpp"
#include "core/base/sanitize.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/platform/platform.hpp"

namespace kavro {

namespace fs = std::filesystem;

// ---------------------------------------------------------------------------------------------------------------
// Record declarations. Optional fields are `defaulted` so that a short array form leaves them absent; only
// required fields make a short array fail.

// A downloadable file: its own leading keys, then the three every such file is fetched and checked by.
template <class T, class... Leading>
constexpr auto download_record(std::string_view name, Leading... leading) {
  using json::field;
  // The member pointers are taken from T, so any type with sha1, size and url members can use
  // this, and the pack may be empty, as it is for the runtime types.
  return json::record(name, leading..., field("sha1", &T::sha1), field("size", &T::size), field("url", &T::url));
}

constexpr auto json_record(json::Of<Artifact>) {
  return download_record<Artifact>("Artifact", json::field("path", &Artifact::path, json::defaulted));
}

// Both keys may be absent: a library can bring a main jar, natives archives, both or neither.
constexpr auto json_record(json::Of<LibraryDownloads>) {
  using json::field;
  return json::record("LibraryDownloads", field("artifact", &LibraryDownloads::artifact),
                      field("classifiers", &LibraryDownloads::classifiers))
      .defaults();
}

constexpr auto json_vocabulary(json::Of<RuleAction>) {
  return json::vocabulary<RuleAction>({{RuleAction::allow, "allow"}, {RuleAction::disallow, "disallow"}});
}

constexpr auto json_record(json::Of<OsRule>) {
  using json::field;
  return json::record("OsRule", field("name", &OsRule::name), field("arch", &OsRule::arch),
                      field("version", &OsRule::version))
      .defaults();
}

// Only the action is required. A rule without os and features is legal and simply carries no
// condition.
constexpr auto json_record(json::Of<Rule>) {
  using json::field;
  return json::record("Rule", field("action", &Rule::action, json::required), field("os", &Rule::os),
                      field("features", &Rule::features))
      .defaults();
}

// Only the name is required, because loader profiles often list a library by its coordinate and a
// repository url alone, with no downloads object.
constexpr auto json_record(json::Of<Library>) {
  using json::field;
  return json::record("Library", field("name", &Library::name, json::required), field("downloads", &Library::downloads),
                      field("url", &Library::url), field("sha1", &Library::sha1), field("size", &Library::size),
                      field("rules", &Library::rules), field("natives", &Library::natives))
      .defaults();
}

constexpr auto json_record(json::Of<ConditionalArgument>) {
  using json::field;
  // Some tools rewrite version files with rule-less entries; no rules means the entry always applies.
  return json::record("Conditional", field("rules", &ConditionalArgument::rules, json::defaulted),
                      field("value", &ConditionalArgument::value));
}

constexpr auto json_record(json::Of<Arguments>) {
  using json::field;
  return json::record("Arguments", field("game", &Arguments::game), field("jvm", &Arguments::jvm)).defaults();
}

constexpr auto json_record(json::Of<AssetIndexRef>) {
  return download_record<AssetIndexRef>("AssetIndexRef", json::field("id", &AssetIndexRef::id));
}

constexpr auto json_record(json::Of<VersionDownloads>) {
  return json::record("VersionDownloads", json::field("client", &VersionDownloads::client));
}

constexpr auto json_record(json::Of<JavaVersionRef>) {
  using json::field;
  return json::record("JavaVersionRef", field("component", &JavaVersionRef::component),
                      field("majorVersion", &JavaVersionRef::major_version));
}

constexpr auto json_record(json::Of<LoggingFile>) {
  return download_record<LoggingFile>("LoggingFile", json::field("id", &LoggingFile::id));
}

constexpr auto json_record(json::Of<LoggingClient>) {
  using json::field;
  return json::record("LoggingClient", field("argument", &LoggingClient::argument),
                      field("file", &LoggingClient::file));
}

constexpr auto json_record(json::Of<Logging>) {
  return json::record("Logging", json::field("client", &Logging::client)).defaults();
}

// Only the id is required: a loader profile states just what differs from the version named in
// inheritsFrom, and the merge supplies the rest. The two argument members belong to different
// generations of the format, a structured object and one single text, so either may be missing.
constexpr auto json_record(json::Of<VersionJson>) {
  using json::field;
  return json::record("VersionJson", field("id", &VersionJson::id, json::required),
                      field("inheritsFrom", &VersionJson::inherits_from), field("mainClass", &VersionJson::main_class),
                      field("arguments", &VersionJson::arguments),
                      field("minecraftArguments", &VersionJson::minecraft_arguments),
                      field("libraries", &VersionJson::libraries), field("assetIndex", &VersionJson::asset_index),
                      field("assets", &VersionJson::assets), field("downloads", &VersionJson::downloads),
                      field("javaVersion", &VersionJson::java_version), field("logging", &VersionJson::logging),
                      field("type", &VersionJson::type))
      .defaults();
}

constexpr auto json_record(json::Of<Latest>) {
  using json::field;
  return json::record("Latest", field("release", &Latest::release), field("snapshot", &Latest::snapshot));
}

constexpr auto json_record(json::Of<ManifestEntry>) {
  using json::field;
  return json::record("ManifestEntry", field("id", &ManifestEntry::id), field("type", &ManifestEntry::type),
                      field("url", &ManifestEntry::url), field("sha1", &ManifestEntry::sha1),
                      field("releaseTime", &ManifestEntry::release_time));
}

constexpr auto json_record(json::Of<VersionManifest>) {
  using json::field;
  return json::record("VersionManifest", field("latest", &VersionManifest::latest),
                      field("versions", &VersionManifest::versions));
}

constexpr auto json_record(json::Of<AssetObject>) {
  using json::field;
  return json::record("AssetObject", field("hash", &AssetObject::hash), field("size", &AssetObject::size));
}

// The member is virtual_ because virtual is a C++ keyword; the JSON key stays plain. Both flags
// are defaulted so that an index holding nothing but objects still decodes.
constexpr auto json_record(json::Of<AssetIndex>) {
  using json::field;
  return json::record("AssetIndex", field("objects", &AssetIndex::objects),
                      field("map_to_resources", &AssetIndex::map_to_resources, json::defaulted),
                      field("virtual", &AssetIndex::virtual_, json::defaulted));
}

constexpr auto json_record(json::Of<RuntimeManifestRef>) {
  return download_record<RuntimeManifestRef>("RuntimeManifestRef");
}

constexpr auto json_record(json::Of<RuntimeVersion>) {
  return json::record("RuntimeVersion", json::field("name", &RuntimeVersion::name));
}

constexpr auto json_record(json::Of<RuntimeEntry>) {
  using json::field;
  return json::record("RuntimeEntry", field("manifest", &RuntimeEntry::manifest),
                      field("version", &RuntimeEntry::version));
}

constexpr auto json_record(json::Of<RuntimeArtifact>) { return download_record<RuntimeArtifact>("RuntimeArtifact"); }

constexpr auto json_record(json::Of<RuntimeDownloads>) {
  return json::record("RuntimeDownloads", json::field("raw", &RuntimeDownloads::raw));
}

// Entries that are not regular files have nothing to download or execute, so both keys are
// defaulted. Code using downloads must test it first, as plan_runtime_files does.
constexpr auto json_record(json::Of<RuntimeFile>) {
  using json::field;
  return json::record("RuntimeFile", field("type", &RuntimeFile::type),
                      field("executable", &RuntimeFile::executable, json::defaulted),
                      field("downloads", &RuntimeFile::downloads, json::defaulted));
}

constexpr auto json_record(json::Of<RuntimeManifest>) {
  return json::record("RuntimeManifest", json::field("files", &RuntimeManifest::files));
}

namespace {
// These texts follow the wording of serde's errors for untagged enums. The codecs below report
// them in place of the detail of the form that failed.
constexpr std::string_view kArgumentMismatch = "data did not match any variant of untagged enum Argument";
constexpr std::string_view kStringOrListMismatch = "data did not match any variant of untagged enum StringOrList";
}  // namespace

}  // namespace kavro

namespace kavro::json {

// A single text or a list of texts.
template <>
struct Codec<StringOrList> {
  // The first character after white space picks the form, so nothing has to be read twice. The
  // single flag records which form was met, which lets write give the same one back.
  static bool read(Reader& r, StringOrList& out) {
    const int c = r.peek_ws();
    if (c == '"') {
      out.single = true;
      // Leaves exactly one empty text to read into, dropping whatever out held before; front()
      // needs that element to exist.
      out.texts.assign(1, std::string());
      return Codec<std::string>::read(r, out.texts.front());
    }
    out.single = false;
    if (c == '[') return Codec<std::vector<std::string>>::read(r, out.texts);
    // Only read inside an arguments element, whose reader reports its own message for any failure.
    return r.fail_here(std::string(kStringOrListMismatch));
  }
  // The same choice for an already parsed value. Here a failed list also ends in the mismatch
  // message, which replaces whatever the list codec left in e.
  static bool read(const Value& v, StringOrList& out, Error& e) {
    if (const std::string* text = v.as_string()) {
      out = StringOrList{{*text}, true};
      return true;
    }
    out.single = false;
    if (v.is_array() && Codec<std::vector<std::string>>::read(v, out.texts, e)) return true;
    e = Error{std::string(kStringOrListMismatch)};
    return false;
  }
  static void write(Writer& w, const StringOrList& v) {
    // The size is tested too, because single may be set on a value built in code with no texts or
    // several; such a value is written as a list. A list of one that was read as a list has single
    // unset and stays a list.
    if (v.single && v.texts.size() == 1)
      w.string(v.texts.front());
    else
      Codec<std::vector<std::string>>::write(w, v.texts);
  }
};

// An arguments element: a plain text, else a conditional object. A syntax error keeps its own message; every
// other failure of the conditional form becomes the one untagged-enum message.
template <>
struct Codec<Argument> {
  static bool read(Reader& r, Argument& out) {
    const int c = r.peek_ws();
    if (c == '"') {
      std::string text;
      if (!Codec<std::string>::read(r, text)) return false;
      out = std::move(text);
      return true;
    }
    // A negative character means the input ended where a value was due. That is a syntax error, so
    // it must not become the mismatch message.
    if (c < 0) return r.fail_peek(Code::eof_value);
    // Read the element twice: once for its syntax, once (from a copy at its start) as a conditional, so that
    // repeated keys inside it are seen.
    Reader attempt = r;
    // Moves r past the whole element and reports broken syntax with its own message. From here the
    // element is known to be well formed, so a failure in the copy can only mean the wrong shape,
    // and on success r already stands behind the element.
    if (!r.skip()) return false;
    if (c == '{') {
      ConditionalArgument conditional;
      if (Codec<ConditionalArgument>::read(attempt, conditional)) {
        out = std::move(conditional);
        return true;
      }
    }
    return r.fail_here(std::string(kArgumentMismatch));
  }
  // No second pass is needed here, since a parsed value has no syntax errors left. Any error the
  // conditional codec puts into e is overwritten below.
  static bool read(const Value& v, Argument& out, Error& e) {
    if (const std::string* text = v.as_string()) {
      out = *text;
      return true;
    }
    ConditionalArgument conditional;
    if (v.is_object() && Codec<ConditionalArgument>::read(v, conditional, e)) {
      out = std::move(conditional);
      return true;
    }
    e = Error{std::string(kArgumentMismatch)};
    return false;
  }
  static void write(Writer& w, const Argument& v) {
    if (const auto* text = std::get_if<std::string>(&v))
      w.string(*text);
    else
      Codec<ConditionalArgument>::write(w, std::get<ConditionalArgument>(v));
  }
};

}  // namespace kavro::json

namespace kavro {

// ---------------------------------------------------------------------------------------------------------------
// Decoding.

Result<VersionJson, json::Error> decode_version_json(std::string_view bytes) { return json::read<VersionJson>(bytes); }

// Reads from disk and so returns the general error type, while the decode functions return the
// bare JSON error and leave it to the caller to name the source, as settle_version_manifest does
// with the address.
Result<VersionJson> parse_version_json(const fs::path& path) { return read_json_file_as<VersionJson>(path); }

Result<VersionManifest, json::Error> decode_version_manifest(std::string_view bytes) {
  return json::read<VersionManifest>(bytes);
}

Result<AssetIndex, json::Error> decode_asset_index(std::string_view bytes) { return json::read<AssetIndex>(bytes); }

// RuntimeIndex needs no record of its own: it is nested maps, platform key to component name to a
// list of entries, which is how find_runtime walks it.
Result<RuntimeIndex, json::Error> decode_runtime_index(std::string_view bytes) {
  return json::read<RuntimeIndex>(bytes);
}

Result<RuntimeManifest, json::Error> decode_runtime_manifest(std::string_view bytes) {
  return json::read<RuntimeManifest>(bytes);
}

// ---------------------------------------------------------------------------------------------------------------
// The manifest.

const ManifestEntry* find_manifest_entry(const VersionManifest& manifest, std::string_view version_id) {
  // The first match wins. The pointer refers into the manifest, so it is valid only while that
  // manifest lives and its list is unchanged; null means the id is not listed.
  for (const ManifestEntry& entry : manifest.versions)
    if (entry.id == version_id) return &entry;
  return nullptr;
}

std::vector<std::string> manifest_version_ids(const VersionManifest& manifest, bool snapshots) {
  std::vector<std::string> ids;
  // With snapshots set, every type passes, not just snapshots, so older kinds of version are
  // included too. The manifest's order is kept.
  for (const ManifestEntry& entry : manifest.versions)
    if (snapshots || entry.type == "release") ids.push_back(entry.id);
  return ids;
}

fs::path manifest_cache_path(const fs::path& home) { return cache_dir(home) / "version_manifest_v2.json"; }

// Writes the decoded manifest rather than the fetched bytes, so the cache holds only what the
// records above describe, and read_manifest_cache decodes it with the same records.
std::string manifest_cache_text(const VersionManifest& manifest) { return json::write_pretty(manifest); }

Result<void> write_manifest_cache(const fs::path& home, const VersionManifest& manifest) {
  return write_atomic(manifest_cache_path(home), manifest_cache_text(manifest));
}

Result<VersionManifest> read_manifest_cache(const fs::path& home) {
  return read_json_file_as<VersionManifest>(manifest_cache_path(home));
}

// Settles on a manifest in order of preference: the fetched one if it decodes, then the cached
// one, then failure. A reply that arrives but does not decode is treated like a failed fetch, so
// it never replaces a good cache.
Result<VersionManifest> settle_version_manifest(Result<std::string> fetched, std::string_view address,
                                                const fs::path& home) {
  // Holds the reason the fresh list could not be used. It is returned if the cache fails as well,
  // because the cache's own error would hide the real cause.
  CoreError kept;
  if (fetched) {
    auto manifest = decode_version_manifest(*fetched);
    if (manifest) {
      discard_result(write_manifest_cache(home, *manifest),
                     "the cache only helps when offline; the fresh list is used");
      return std::move(*manifest);
    }
    kept = json::core_error(std::string(address), manifest.error());
  } else {
    kept = std::move(fetched.error());
  }
  auto cached = read_manifest_cache(home);
  if (cached) return std::move(*cached);
  return fail(std::move(kept));
}

// ---------------------------------------------------------------------------------------------------------------
// Runtimes.

Result<RuntimeEntry> find_runtime(const RuntimeIndex& index, const Platform& platform, std::string_view component) {
  // One message for three cases: an unknown platform, an unknown component, and a component whose
  // list is empty. The last one must be caught before front() is called.
  const auto not_published = [&] {
    return fail(CoreError::invalid(fmt::format("Mojang does not publish {} for {}", component, platform.runtime_key)));
  };
  const auto by_platform = index.find(platform.runtime_key);
  if (by_platform == index.end()) return not_published();
  const auto by_component = by_platform->second.find(std::string(component));
  if (by_component == by_platform->second.end() || by_component->second.empty()) return not_published();
  return by_component->second.front();
}

// Sorts the manifest's entries into folders to create, files to download and refused paths,
// touching nothing on disk. Entries of other types, and files without downloads, land in none of
// the lists.
RuntimeLayout plan_runtime_files(const RuntimeManifest& manifest, const fs::path& runtime_folder,
                                 const Platform& platform) {
  RuntimeLayout layout;
  for (const auto& [relative, file] : manifest.files) {
    // The relative path comes from the document, so it is joined with a check that it stays below
    // the runtime folder. A refused path is recorded and the rest of the plan goes on.
    auto target = safe_join(runtime_folder, relative);
    if (!target) {
      layout.skipped.push_back(relative);
      continue;
    }
    if (file.type == "directory") {
      layout.directories.push_back(std::move(*target));
    } else if (file.type == "file" && file.downloads) {
      const RuntimeArtifact& raw = file.downloads->raw;
      // The executable flag is kept only where the platform uses such permissions; elsewhere it is
      // false for every file and mark_runtime_executables has nothing to do.
      layout.files.push_back(RuntimeFileDownload{
          FileDownload{raw.url, std::move(*target), raw.size, raw.sha1},
          file.executable && platform.runtime_files_executable,
      });
    }
  }
  return layout;
}

// Run this after the downloads are in place, since setting permissions on a missing file fails.
// The first failure ends the loop, and files already marked stay marked.
Result<void> mark_runtime_executables(const RuntimeLayout& layout) {
  constexpr auto kExecute = fs::perms::owner_exec | fs::perms::group_exec | fs::perms::others_exec;
  for (const RuntimeFileDownload& file : layout.files) {
    if (!file.executable) continue;
    std::error_code error;
    // The add option keeps the existing bits: a file with mode 0644 becomes 0755. Without it the
    // mode would be replaced by 0111 and the file could no longer be read.
    fs::permissions(file.download.path, kExecute, fs::perm_options::add, error);
    if (error) return fail(CoreError::io(file.download.path, error));
  }
  return {};
}

// ---------------------------------------------------------------------------------------------------------------
// Places of the files a version names.

namespace {

// Works for any type with url, size and sha1. The target is the caller's; a path that the document
// itself gives, as in Artifact, is not consulted here.
template <class T>
FileDownload download_of(const T& file, fs::path path) {
  return FileDownload{file.url, std::move(path), file.size, file.sha1};
}

// Guards ids that come from documents or callers before they are used as one path component. The
// first argument only names the kind of id in the message.
Result<void> check_name(std::string_view what, std::string_view name) {
  if (is_safe_component(name)) return {};
  return fail(CoreError::invalid(fmt::format("{} \"{}\" cannot be used as a file name", what, name)));
}

}  // namespace

Result<fs::path> version_json_path(const fs::path& home, std::string_view version_id) {
  TRY(check_name("version id", version_id));
  // The suffix is appended as text. Replacing the extension would damage ids with dots: "1.20.1"
  // would become "1.20.json" instead of "1.20.1.json".
  return version_dir(home, version_id) / (std::string(version_id) + ".json");
}

Result<fs::path> client_jar_path(const fs::path& home, std::string_view version_id) {
  TRY(check_name("version id", version_id));
  return version_dir(home, version_id) / (std::string(version_id) + ".jar");
}

Result<fs::path> asset_index_path(const fs::path& home, std::string_view index_id) {
  TRY(check_name("asset index id", index_id));
  return assets_dir(home) / "indexes" / (std::string(index_id) + ".json");
}

Result<fs::path> asset_object_path(const fs::path& home, std::string_view hash) {
  // Checked first, because the hash supplies both a folder name and a file name. A hash starting
  // with "ab" is stored as objects/ab/ followed by the full hash.
  if (!is_sha1_hex(hash)) return fail(CoreError::invalid(fmt::format("asset hash \"{}\" is not a SHA-1", hash)));
  return assets_dir(home) / "objects" / hash.substr(0, 2) / hash;
}

Result<fs::path> log_config_path(const fs::path& home, std::string_view file_id) {
  TRY(check_name("logging file id", file_id));
  // The id is used as the complete file name; unlike the asset index, no extension is added.
  return assets_dir(home) / "log_configs" / file_id;
}

// Has three outcomes, as do the two functions after it: a download, success with none when the
// version does not describe the file, and an error when its id cannot be a file name.
Result<std::optional<FileDownload>> client_jar_download(const VersionJson& version, const fs::path& home) {
  if (!version.downloads) return std::nullopt;
  const Artifact& client = version.downloads->client;
  // A profile that still names a base files the jar under the base's id, so profiles over one base
  // share a single jar. Without a base the version's own id is used.
  return download_of(client, TRY(client_jar_path(home, version.inherits_from.value_or(version.id))));
}

Result<std::optional<FileDownload>> asset_index_download(const VersionJson& version, const fs::path& home) {
  if (!version.asset_index) return std::nullopt;
  const AssetIndexRef& index = *version.asset_index;
  return download_of(index, TRY(asset_index_path(home, index.id)));
}

Result<std::optional<FileDownload>> logging_download(const VersionJson& version, const fs::path& home) {
  if (!version.logging || !version.logging->client) return std::nullopt;
  const LoggingFile& file = version.logging->client->file;
  return download_of(file, TRY(log_config_path(home, file.id)));
}

Result<std::vector<FileDownload>> asset_object_downloads(const AssetIndex& index, const fs::path& home,
                                                         std::string_view asset_service) {
  std::vector<FileDownload> downloads;
  // Holds views into the index's own hash strings, which stay put because the index is not changed
  // during the loop.
  std::set<std::string_view> seen;
  for (const auto& [name, object] : index.objects) {
    // Several asset names may share one content hash and therefore one stored object, so only the
    // first is planned. Two names with the same hash give one download.
    if (!seen.insert(object.hash).second) continue;
    // One malformed hash fails the whole call instead of leaving a gap in the list. The address
    // below is built only after this check has passed.
    fs::path path = TRY(asset_object_path(home, object.hash));
    const std::string_view prefix = std::string_view(object.hash).substr(0, 2);
    downloads.push_back(FileDownload{fmt::format("{}/{}/{}", asset_service, prefix, object.hash), std::move(path),
                                     object.size, object.hash});
  }
  return downloads;
}

DownloadItem to_download_item(FileDownload file) {
  DownloadItem item{{std::move(file.url)}, std::move(file.path), file.size, std::nullopt};
  // An absent or empty hash both mean that no hash is known, so the item is left without one; an
  // empty expected hash could never match a file.
  if (file.sha1 && !file.sha1->empty()) item.hash = ExpectedHash{HashAlgo::sha1, std::move(*file.sha1)};
  return item;
}

}  // namespace kavro
