/*
 * Opens a pack archive, finds which of two index entries it holds and turns that JSON into a
 * PackInfo, which can then be written out as JSON for the page. read_pack drives the reading:
 * read_archive_text fetches an entry, and read_modrinth or read_curseforge parses it into private
 * structs that mirror the file, checks it and moves the strings across. Modrinth rows arrive with
 * paths and filtered addresses, CurseForge rows with two numbers and no path, and pack_file_key
 * and pack_info_json branch on that difference. A pack that cannot be used as a whole is an error,
 * while a single unusable Modrinth file becomes a warning.
 */
#include "core/modpack/pack_archive.hpp"

#include <fmt/format.h>

#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/base/url.hpp"
#include "core/base/zip.hpp"
#include "core/json/json_record.hpp"
#include "core/net/endpoints.hpp"

namespace kavro {

namespace {

// The index and manifest as the archives hold them.
struct MrEnv {
  std::string client;
  std::string server;
};
constexpr auto json_record(json::Of<MrEnv>) {
  return json::record("MrEnv", json::field("client", &MrEnv::client), json::field("server", &MrEnv::server));
}

struct MrFile {
  std::string path;
  std::map<std::string, std::string> hashes;
  std::optional<MrEnv> env;
  std::vector<std::string> downloads;
  std::uint64_t fileSize = 0;
};
constexpr auto json_record(json::Of<MrFile>) {
  using json::field;
  return json::record("MrFile", field("path", &MrFile::path), field("hashes", &MrFile::hashes),
                      field("env", &MrFile::env), field("downloads", &MrFile::downloads),
                      field("fileSize", &MrFile::fileSize));
}

struct MrIndex {
  std::uint32_t formatVersion = 0;
  std::string game;
  std::string versionId;
  std::string name;
  std::optional<std::string> summary;
  std::vector<MrFile> files;
  std::map<std::string, std::string> dependencies;
};
constexpr auto json_record(json::Of<MrIndex>) {
  using json::field;
  return json::record("MrIndex", field("formatVersion", &MrIndex::formatVersion), field("game", &MrIndex::game),
                      field("versionId", &MrIndex::versionId), field("name", &MrIndex::name),
                      field("summary", &MrIndex::summary), field("files", &MrIndex::files),
                      field("dependencies", &MrIndex::dependencies));
}

struct CfLoader {
  std::string id;
  bool primary = false;
};
constexpr auto json_record(json::Of<CfLoader>) {
  return json::record("CfLoader", json::field("id", &CfLoader::id),
                      json::field("primary", &CfLoader::primary, json::defaulted));
}

struct CfMinecraft {
  std::string version;
  std::vector<CfLoader> modLoaders;
};
constexpr auto json_record(json::Of<CfMinecraft>) {
  return json::record("CfMinecraft", json::field("version", &CfMinecraft::version),
                      json::field("modLoaders", &CfMinecraft::modLoaders, json::defaulted));
}

struct CfFileRef {
  std::uint64_t projectID = 0;
  std::uint64_t fileID = 0;
  bool required = true;
};
constexpr auto json_record(json::Of<CfFileRef>) {
  using json::field;
  return json::record("CfFileRef", field("projectID", &CfFileRef::projectID), field("fileID", &CfFileRef::fileID),
                      field("required", &CfFileRef::required, json::defaulted));
}

struct CfManifest {
  CfMinecraft minecraft;
  std::string manifestType;
  std::string name;
  std::string version;
  std::optional<std::string> author;
  std::vector<CfFileRef> files;
  std::optional<std::string> overrides;
};
constexpr auto json_record(json::Of<CfManifest>) {
  using json::defaulted;
  using json::field;
  return json::record("CfManifest", field("minecraft", &CfManifest::minecraft),
                      field("manifestType", &CfManifest::manifestType, defaulted),
                      field("name", &CfManifest::name, defaulted), field("version", &CfManifest::version, defaulted),
                      field("author", &CfManifest::author), field("files", &CfManifest::files, defaulted),
                      field("overrides", &CfManifest::overrides));
}

constexpr std::string_view kModrinthIndex = "modrinth.index.json";
constexpr std::string_view kCurseForgeManifest = "manifest.json";

// An unknown or empty word counts as required, so an odd value in the index keeps the file in the
// pack instead of failing the read.
PackSide side_of(std::string_view word) {
  if (word == "optional") return PackSide::optional;
  if (word == "unsupported") return PackSide::unsupported;
  return PackSide::required;
}

// These keys go into the map that read_curseforge builds. For Fabric and Quilt they are shorter
// than the ones find_pack_loader looks up ("fabric" against "fabric-loader"), so take the loader
// of such a pack from PackInfo::loader, not from its map.
std::string_view dependency_key(Loader loader) {
  switch (loader) {
    case Loader::vanilla: return "minecraft";
    case Loader::fabric: return "fabric";
    case Loader::quilt: return "quilt";
    case Loader::forge: return "forge";
    case Loader::neoforge: return "neoforge";
  }
  return "minecraft";
}

// Works in two stages: checks that can refuse the whole pack come first, then a pass over the
// files that drops single rows with a warning. The archive itself is needed just for counting the
// override entries.
Result<PackInfo> read_modrinth(ZipArchive& archive, std::string_view text, std::span<const std::string> hosts) {
  auto parsed = json::read<MrIndex>(text);
  if (!parsed) return fail(json::core_error(std::string(kModrinthIndex), parsed.error()));
  MrIndex& index = *parsed;
  // Tested before any other field is used, as a different game or format number may give the
  // fields another meaning. Format 2 for Minecraft ends as "unsupported .mrpack (game minecraft,
  // format 2)".
  if (index.game != "minecraft" || index.formatVersion != 1) {
    return fail(CoreError::unsupported(
        fmt::format("unsupported .mrpack (game {}, format {})", index.game, index.formatVersion)));
  }
  const auto minecraft = index.dependencies.find("minecraft");
  if (minecraft == index.dependencies.end()) {
    return fail(CoreError::invalid("pack does not declare a Minecraft version"));
  }
  PackInfo info;
  info.format = PackFormat::mrpack;
  info.minecraft = minecraft->second;
  // Without a known loader key the pack stays vanilla with no loader version, which is not an
  // error.
  if (auto loader = find_pack_loader(index.dependencies)) {
    info.loader = loader->first;
    info.loader_version = std::move(loader->second);
  }
  for (MrFile& file : index.files) {
    // Just the success of the join matters and its result is dropped. The row keeps the path as
    // the index wrote it, so code that writes the file has to join it to its own root.
    if (!safe_join("base", file.path)) {
      info.warnings.push_back(fmt::format("Skipped unsafe path {}", file.path));
      continue;
    }
    PackFileEntry row;
    // Refused addresses vanish without a warning as long as one allowed address is left, and the
    // order of the rest is kept. A file that lists no downloads at all ends in the same warning as
    // one whose hosts were all refused.
    for (std::string& url : file.downloads) {
      if (is_allowed_pack_url(url, hosts)) row.urls.push_back(std::move(url));
    }
    if (row.urls.empty()) {
      info.warnings.push_back(fmt::format("Skipped {}: download host is not on Modrinth's allow list", file.path));
      continue;
    }
    // Without an env block both sides keep the default of the row, required.
    if (file.env) {
      row.client = side_of(file.env->client);
      row.server = side_of(file.env->server);
    }
    // Copied as text, with no look at length or digits; other hash names in the map are ignored.
    if (auto sha1 = file.hashes.find("sha1"); sha1 != file.hashes.end()) row.sha1 = sha1->second;
    if (auto sha512 = file.hashes.find("sha512"); sha512 != file.hashes.end()) row.sha512 = sha512->second;
    row.size = file.fileSize;
    // Moved after the warnings above, which still format file.path.
    row.path = std::move(file.path);
    info.files.push_back(std::move(row));
  }
  info.override_dirs = {"overrides", "client-overrides"};
  info.override_count = count_entries_under(archive, info.override_dirs);
  // The moves out of the index wait until here because the Minecraft version and the loader were
  // looked up in index.dependencies, and the iterator from that lookup points into the map.
  info.name = std::move(index.name);
  info.version = std::move(index.versionId);
  info.summary = std::move(index.summary);
  info.dependencies = std::move(index.dependencies);
  return info;
}

// Makes no rows with addresses: a manifest names its files by project and file number, so no host
// list is needed and no warnings arise. The dependency map, which the format lacks, is put
// together from the Minecraft version and the loader.
Result<PackInfo> read_curseforge(ZipArchive& archive, std::string_view text) {
  auto parsed = json::read<CfManifest>(text);
  if (!parsed) return fail(json::core_error(std::string(kCurseForgeManifest), parsed.error()));
  CfManifest& manifest = *parsed;
  // An empty type passes, so a manifest is refused only when it names some other kind.
  if (!manifest.manifestType.empty() && manifest.manifestType != "minecraftModpack") {
    return fail(CoreError::unsupported(fmt::format("unsupported CurseForge manifest type {}", manifest.manifestType)));
  }
  PackInfo info;
  info.format = PackFormat::curseforge;
  const std::vector<CfLoader>& loaders = manifest.minecraft.modLoaders;
  if (!loaders.empty()) {
    // The first loader marked primary wins; when none is marked, the first in the list is taken.
    const CfLoader* entry = &loaders.front();
    for (const CfLoader& loader : loaders) {
      if (loader.primary) {
        entry = &loader;
        break;
      }
    }
    // The split is at the first dash, so later ones stay in the version: "neoforge-20.4.80-beta"
    // gives "neoforge" and "20.4.80-beta". An id without a dash sets no loader, while an unknown
    // word before the dash fails the whole pack.
    const std::size_t dash = entry->id.find('-');
    if (dash != std::string::npos) {
      const std::string word = entry->id.substr(0, dash);
      const auto loader = parse_loader_name(word);
      if (!loader) return fail(CoreError::unsupported(fmt::format("unknown mod loader {}", word)));
      info.loader = *loader;
      info.loader_version = entry->id.substr(dash + 1);
    }
  }
  // Must come before the version string is moved into info.minecraft at the end, or the map would
  // receive a moved-from string.
  info.dependencies["minecraft"] = manifest.minecraft.version;
  if (info.loader_version) info.dependencies[std::string(dependency_key(info.loader))] = *info.loader_version;
  // The manifest may name its own folder; "overrides" applies when it names none.
  info.override_dirs = {manifest.overrides.value_or("overrides")};
  info.override_count = count_entries_under(archive, info.override_dirs);
  for (const CfFileRef& ref : manifest.files) {
    PackFileEntry row;
    // The manifest has one flag for a file, and it sets the client side; the server side keeps its
    // default, required. Path, addresses, hashes and size stay empty here.
    row.client = ref.required ? PackSide::required : PackSide::optional;
    row.cf = std::pair{ref.projectID, ref.fileID};
    info.files.push_back(std::move(row));
  }
  info.name = manifest.name.empty() ? std::string("CurseForge pack") : std::move(manifest.name);
  info.version = std::move(manifest.version);
  info.author = std::move(manifest.author);
  info.minecraft = std::move(manifest.minecraft.version);
  return info;
}

// Called right after a key has been written, so it has to produce a value in both cases; null
// keeps the key present for the page.
void write_optional(json::Writer& writer, const std::optional<std::string>& text) {
  if (text) {
    writer.string(*text);
  } else {
    writer.null();
  }
}

}  // namespace

std::string_view pack_format_word(PackFormat format) { return format == PackFormat::mrpack ? "mrpack" : "curseforge"; }

std::string_view pack_side_word(PackSide side) {
  switch (side) {
    case PackSide::required: return "required";
    case PackSide::optional: return "optional";
    case PackSide::unsupported: return "unsupported";
  }
  return "required";
}

std::vector<std::string> pack_download_hosts(const Endpoints& endpoints) {
  std::vector<std::string> hosts{"cdn.modrinth.com", "github.com", "raw.githubusercontent.com", "gitlab.com"};
  // The test services stand in for the CDN; no other override widens the list.
  if (auto parts = parse_url(endpoints.modrinth_api); parts && is_loopback_host(parts->host)) {
    hosts.push_back(parts->host);
  }
  return hosts;
}

// The entries of hosts must be lower-case already, since they are compared unchanged with the
// lower-cased host of the address. An address that does not parse, or has no host, is refused.
bool is_allowed_pack_url(std::string_view url, std::span<const std::string> hosts) {
  const auto parts = parse_url(url);
  if (!parts || parts->host.empty()) return false;
  for (const std::string& host : hosts) {
    if (parts->host == host) return true;
  }
  return false;
}

// Whole words are compared, not prefixes, so "neoforge" cannot be taken for "forge" and a word
// with a version attached matches nothing.
std::optional<Loader> parse_loader_name(std::string_view word) {
  const std::string lower = ascii_lowercase(word);
  if (lower == "vanilla" || lower == "minecraft") return Loader::vanilla;
  if (lower == "fabric" || lower == "fabric-loader") return Loader::fabric;
  if (lower == "quilt" || lower == "quilt-loader") return Loader::quilt;
  if (lower == "forge") return Loader::forge;
  if (lower == "neoforge") return Loader::neoforge;
  return std::nullopt;
}

std::optional<std::pair<Loader, std::string>> find_pack_loader(const std::map<std::string, std::string>& dependencies) {
  // The order of this table is the precedence, whatever the order of the map: a pack declaring
  // both "forge" and "fabric-loader" is read as Fabric.
  static constexpr std::pair<std::string_view, Loader> kKeys[] = {{"fabric-loader", Loader::fabric},
                                                                  {"quilt-loader", Loader::quilt},
                                                                  {"forge", Loader::forge},
                                                                  {"neoforge", Loader::neoforge}};
  for (const auto& [key, loader] : kKeys) {
    if (auto found = dependencies.find(std::string(key)); found != dependencies.end()) {
      return std::pair{loader, found->second};
    }
  }
  return std::nullopt;
}

// Has three outcomes that callers must keep apart: text, none, and an error. None lets read_pack
// go on to the other format, while an entry that is present but cannot be read stops it.
Result<std::optional<std::string>> read_archive_text(ZipArchive& archive, std::string_view name,
                                                     std::uint64_t max_bytes) {
  const auto index = archive.find(name);
  if (!index) return std::nullopt;
  std::string bytes = TRY(archive.read(*index, max_bytes));
  if (!json::valid_utf8(bytes)) return std::nullopt;
  return std::optional<std::string>(std::move(bytes));
}

std::uint64_t count_entries_under(ZipArchive& archive, std::span<const std::string> folders) {
  std::uint64_t count = 0;
  const std::uint64_t entries = archive.entry_count();
  for (std::uint64_t i = 0; i < entries; ++i) {
    auto entry = archive.entry(i);
    if (!entry || entry->name.ends_with('/')) continue;
    for (const std::string& folder : folders) {
      // The added slash keeps "overrides-old/a.txt" from counting under "overrides".
      if (entry->name.starts_with(folder + "/")) {
        ++count;
        // Leaving at the first match counts an entry once even if a folder is listed twice or lies
        // inside another.
        break;
      }
    }
  }
  return count;
}

Result<PackInfo> read_pack(const std::filesystem::path& path, std::span<const std::string> allowed_hosts) {
  auto opened = ZipArchive::open(path);
  if (!opened) {
    CoreError error = std::move(opened).error();
    // Just archive errors get the path and the "not a valid pack archive" wording; others, such as
    // a file that cannot be opened, pass through unchanged.
    if (error.kind != ErrorKind::archive) return fail(std::move(error));
    return fail(
        CoreError::archive(fmt::format("{} is not a valid pack archive: {}", path_display(path), error.detail)));
  }
  ZipArchive& archive = *opened;
  // The Modrinth index is tried first, so an archive holding both entries is read as a Modrinth
  // pack. Once its text is found the choice is final: a damaged index returns its error and the
  // manifest is not tried.
  if (auto index = TRY(read_archive_text(archive, kModrinthIndex, kMaxPackIndexBytes))) {
    return read_modrinth(archive, *index, allowed_hosts);
  }
  if (auto manifest = TRY(read_archive_text(archive, kCurseForgeManifest, kMaxPackIndexBytes))) {
    return read_curseforge(archive, *manifest);
  }
  return fail(CoreError::unsupported("archive contains neither modrinth.index.json nor a CurseForge manifest.json"));
}

// The key follows the row's present state: a row with the numbers 12 and 34 is "curseforge:12:34"
// until its path is filled in, and from then on the path. Keys saved before that moment no longer
// match the row.
std::string pack_file_key(const PackFileEntry& row) {
  if (row.path.empty() && row.cf) return fmt::format("curseforge:{}:{}", row.cf->first, row.cf->second);
  return row.path;
}

// Written by hand because "key" and "name" of a file row are worked out here and are not members.
// The writer is given out as its target, so each key must be followed by exactly one value and
// each begin by its end.
std::string pack_info_json(const PackInfo& info) {
  std::string out;
  json::CompactWriter writer(out);
  writer.begin_object();
  writer.key("format");
  writer.string(pack_format_word(info.format));
  writer.key("name");
  writer.string(info.name);
  writer.key("version");
  writer.string(info.version);
  writer.key("author");
  write_optional(writer, info.author);
  writer.key("summary");
  write_optional(writer, info.summary);
  writer.key("minecraft");
  writer.string(info.minecraft);
  writer.key("loader");
  json::Codec<Loader>::write(writer, info.loader);
  writer.key("loader_version");
  write_optional(writer, info.loader_version);
  writer.key("dependencies");
  writer.begin_object();
  for (const auto& [key, value] : info.dependencies) {
    writer.key(key);
    writer.string(value);
  }
  writer.end_object();
  writer.key("files");
  writer.begin_array();
  for (const PackFileEntry& row : info.files) {
    writer.begin_object();
    writer.key("path");
    writer.string(row.path);
    writer.key("urls");
    writer.begin_array();
    for (const std::string& url : row.urls) writer.string(url);
    writer.end_array();
    writer.key("sha1");
    write_optional(writer, row.sha1);
    writer.key("sha512");
    write_optional(writer, row.sha512);
    writer.key("size");
    writer.u64(row.size);
    writer.key("client");
    writer.string(pack_side_word(row.client));
    writer.key("server");
    writer.string(pack_side_word(row.server));
    writer.key("cf");
    if (row.cf) {
      writer.begin_array();
      writer.u64(row.cf->first);
      writer.u64(row.cf->second);
      writer.end_array();
    } else {
      writer.null();
    }
    writer.key("key");
    writer.string(pack_file_key(row));
    writer.key("name");
    // An existing path wins over the title. A row with no path, title or numbers falls to the last
    // branch and gets an empty name.
    if (row.path.empty() && row.title) {
      writer.string(*row.title);
    } else if (row.path.empty() && row.cf) {
      writer.string(fmt::format("CurseForge project {}, file {}", row.cf->first, row.cf->second));
    } else {
      writer.string(row.path);
    }
    writer.end_object();
  }
  writer.end_array();
  writer.key("override_dirs");
  writer.begin_array();
  for (const std::string& dir : info.override_dirs) writer.string(dir);
  writer.end_array();
  writer.key("override_count");
  writer.u64(info.override_count);
  writer.key("warnings");
  writer.begin_array();
  for (const std::string& warning : info.warnings) writer.string(warning);
  writer.end_array();
  writer.end_object();
  return out;
}

}  // namespace kavro
