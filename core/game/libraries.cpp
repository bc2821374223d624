#include "core/game/libraries.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <unordered_set>
#include <utility>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/zip.hpp"
#include "core/json/json.hpp"
#include "core/platform/platform.hpp"

namespace kavro {

namespace fs = std::filesystem;

RuleContext rule_context(const Platform& platform, std::map<std::string, bool> features) {
  return RuleContext{platform.os_name, platform.arch, std::move(features)};
}

namespace {

std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  for (;;) {
    const auto at = text.find(separator);
    parts.push_back(text.substr(0, at));
    if (at == std::string_view::npos) return parts;
    text.remove_prefix(at + 1);
  }
}

void replace_all(std::string& text, std::string_view from, std::string_view to) {
  for (auto at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
    text.replace(at, from.size(), to);
}

}  // namespace

std::optional<std::string> maven_path(std::string_view coordinate) {
  std::string_view extension = "jar";
  if (const auto at = coordinate.find('@'); at != std::string_view::npos) {
    extension = coordinate.substr(at + 1);
    coordinate = coordinate.substr(0, at);
  }
  const auto parts = split(coordinate, ':');
  if (parts.size() < 3) return std::nullopt;
  std::string group(parts[0]);
  for (char& c : group)
    if (c == '.') c = '/';
  const std::string classifier = parts.size() >= 4 ? fmt::format("-{}", parts[3]) : std::string();
  return fmt::format("{}/{}/{}/{}-{}{}.{}", group, parts[1], parts[2], parts[1], parts[2], classifier, extension);
}

std::string library_key(std::string_view name) {
  const auto parts = split(name.substr(0, name.find('@')), ':');
  if (parts.size() >= 4) return fmt::format("{}:{}:{}", parts[0], parts[1], parts[3]);
  if (parts.size() >= 2) return fmt::format("{}:{}", parts[0], parts[1]);
  return std::string(name);
}

bool rules_allow(const std::vector<Rule>& rules, const RuleContext& context) {
  if (rules.empty()) return true;
  bool allowed = false;
  for (const Rule& rule : rules) {
    if (rule.os) {
      if (rule.os->name && *rule.os->name != context.os_name) continue;
      if (rule.os->arch && *rule.os->arch != context.arch) continue;
    }
    bool features_match = true;
    if (rule.features) {
      for (const auto& [feature, wanted] : *rule.features) {
        const auto held = context.features.find(feature);
        if ((held != context.features.end() && held->second) != wanted) {
          features_match = false;
          break;
        }
      }
    }
    if (!features_match) continue;
    allowed = rule.action == RuleAction::allow;
  }
  return allowed;
}

namespace {

Result<fs::path> library_file(const fs::path& libraries_folder, std::string_view relative) {
  auto path = safe_join(libraries_folder, relative);
  if (!path) return fail(CoreError::invalid(fmt::format("library path \"{}\" leaves the libraries folder", relative)));
  return std::move(*path);
}

std::string repository_base(const Library& library, std::string_view library_service) {
  std::string base = library.url ? *library.url : std::string(library_service);
  if (base.empty() || base.back() != '/') base.push_back('/');
  return base;
}

// The entry of an artifact named in downloads (main jar or natives archive).
Result<ResolvedLibrary> artifact_entry(const Artifact& artifact, std::string_view relative, std::string name,
                                       bool native, bool download_without_url, const fs::path& libraries_folder) {
  ResolvedLibrary entry{std::nullopt, std::move(name), TRY(library_file(libraries_folder, relative)), native};
  if (download_without_url || !artifact.url.empty())
    entry.download = FileDownload{artifact.url, entry.path, artifact.size, artifact.sha1};
  return entry;
}

Result<std::optional<ResolvedLibrary>> main_entry(const Library& library, const fs::path& libraries_folder,
                                                  std::string_view library_service) {
  if (library.downloads && library.downloads->artifact) {
    const Artifact& artifact = *library.downloads->artifact;
    const std::optional<std::string> relative = artifact.path ? artifact.path : maven_path(library.name);
    if (!relative) return std::nullopt;
    return TRY(artifact_entry(artifact, *relative, library.name, false, false, libraries_folder));
  }
  if (library.downloads || library.natives) return std::nullopt;
  const auto relative = maven_path(library.name);
  if (!relative) return std::nullopt;
  ResolvedLibrary entry{std::nullopt, library.name, TRY(library_file(libraries_folder, *relative)), false};
  entry.download =
      FileDownload{repository_base(library, library_service) + *relative, entry.path, library.size, library.sha1};
  return entry;
}

Result<std::optional<ResolvedLibrary>> natives_entry(const Library& library, const fs::path& libraries_folder,
                                                     const RuleContext& context, std::string_view library_service) {
  if (!library.natives || library.natives->empty()) return std::nullopt;
  const auto found = library.natives->find(context.os_name);
  if (found == library.natives->end()) return std::nullopt;
  std::string classifier = found->second;
  replace_all(classifier, "${arch}", context.arch == "x86" ? "32" : "64");
  std::string name = fmt::format("{}:{}", library.name, classifier);

  if (!library.downloads) {
    const auto relative = maven_path(name);
    if (!relative) return std::nullopt;
    ResolvedLibrary entry{std::nullopt, std::move(name), TRY(library_file(libraries_folder, *relative)), true};
    entry.download =
        FileDownload{repository_base(library, library_service) + *relative, entry.path, std::nullopt, std::nullopt};
    return entry;
  }
  const auto& classifiers = library.downloads->classifiers;
  if (!classifiers) return std::nullopt;
  const auto artifact = classifiers->find(classifier);
  if (artifact == classifiers->end()) return std::nullopt;
  const std::optional<std::string> relative = artifact->second.path ? artifact->second.path : maven_path(name);
  if (!relative) return std::nullopt;
  return TRY(artifact_entry(artifact->second, *relative, std::move(name), true, true, libraries_folder));
}

}  // namespace

Result<std::vector<ResolvedLibrary>> resolve_libraries(const VersionJson& version, const fs::path& libraries_folder,
                                                       const RuleContext& context, std::string_view library_service) {
  std::vector<ResolvedLibrary> resolved;
  resolved.reserve(version.libraries.size());
  for (const Library& library : version.libraries) {
    if (library.rules && !rules_allow(*library.rules, context)) continue;
    if (auto entry = TRY(main_entry(library, libraries_folder, library_service))) resolved.push_back(std::move(*entry));
    if (auto entry = TRY(natives_entry(library, libraries_folder, context, library_service)))
      resolved.push_back(std::move(*entry));
  }
  return resolved;
}

std::vector<fs::path> class_path(const std::vector<ResolvedLibrary>& libraries, const fs::path& client_jar) {
  std::vector<fs::path> paths;
  std::unordered_set<std::string> seen;
  for (const ResolvedLibrary& library : libraries) {
    if (library.native) continue;
    if (seen.insert(library.path.native()).second) paths.push_back(library.path);
  }
  paths.push_back(client_jar);
  return paths;
}

VersionJson merge_libraries(VersionJson base, VersionJson profile) {
  VersionJson merged;
  std::unordered_set<std::string> profile_keys;
  for (const Library& library : profile.libraries) profile_keys.insert(library_key(library.name));
  merged.libraries = std::move(profile.libraries);
  for (Library& library : base.libraries)
    if (!profile_keys.contains(library_key(library.name))) merged.libraries.push_back(std::move(library));

  merged.id = std::move(profile.id);
  merged.inherits_from.reset();
  if (base.arguments && profile.arguments) {
    Arguments arguments = std::move(*base.arguments);
    for (Argument& argument : profile.arguments->game) arguments.game.push_back(std::move(argument));
    for (Argument& argument : profile.arguments->jvm) arguments.jvm.push_back(std::move(argument));
    merged.arguments = std::move(arguments);
  } else {
    merged.arguments = profile.arguments ? std::move(profile.arguments) : std::move(base.arguments);
  }
  const auto take = [](auto& from_profile, auto& from_base) {
    return from_profile ? std::move(from_profile) : std::move(from_base);
  };
  merged.type = take(profile.type, base.type);
  merged.assets = take(profile.assets, base.assets);
  merged.minecraft_arguments = take(profile.minecraft_arguments, base.minecraft_arguments);
  merged.main_class = take(profile.main_class, base.main_class);
  merged.java_version = take(profile.java_version, base.java_version);
  merged.asset_index = take(profile.asset_index, base.asset_index);
  merged.logging = take(profile.logging, base.logging);
  merged.downloads = take(profile.downloads, base.downloads);
  return merged;
}

// ---------------------------------------------------------------------------------------------------------------
// Natives.

namespace {

// The first component of a member name that names something ('\' read as '/', empty and "." parts skipped).
std::string_view first_component(std::string_view name) {
  for (;;) {
    const auto end = name.find_first_of("/\\");
    const std::string_view part = name.substr(0, end);
    if (end == std::string_view::npos || (!part.empty() && part != ".")) return part;
    name.remove_prefix(end + 1);
  }
}

Result<void> write_member(ZipArchive& archive, std::uint64_t index, const fs::path& target, std::uint64_t& produced,
                          std::uint64_t limit, const fs::path& archive_path) {
  ZipEntryReader member = TRY(archive.open_entry(index));
  UniqueFd out(::open(target.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644));
  if (!out) return fail(io_error_errno(target));
  for (;;) {
    const auto got = member.next();
    if (!got) {
      CoreError error = CoreError::io(target, std::make_error_code(std::errc::io_error));
      error.detail = got.error().detail;
      return fail(std::move(error));
    }
    if (got->empty()) break;
    produced += got->size();
    if (produced > limit)
      return fail(
          CoreError::archive(fmt::format("{} unpacks to more than {} bytes", path_display(archive_path), limit)));
    for (std::size_t written = 0; written < got->size();) {
      const ssize_t n = ::write(out.get(), got->data() + written, got->size() - written);
      if (n < 0) {
        if (errno == EINTR) continue;
        return fail(io_error_errno(target));
      }
      written += static_cast<std::size_t>(n);
    }
  }
  if (const auto error = out.close()) return fail(CoreError::io(target, error));
  return {};
}

Result<void> extract_archive(const fs::path& archive_path, const fs::path& folder, std::uint64_t limit) {
  ZipArchive archive = TRY(ZipArchive::open(archive_path));
  const std::uint64_t count = archive.entry_count();
  std::uint64_t produced = 0;
  for (std::uint64_t index = 0; index < count; ++index) {
    const ZipEntry entry = TRY(archive.entry(index));
    const std::string_view name(entry.name);
    auto target = safe_join(folder, name);
    if (!target) continue;
    if (first_component(name) == "META-INF") continue;
    if (name.ends_with('/') || name.ends_with('\\')) continue;
    std::error_code error;
    fs::create_directories(target->parent_path(), error);
    if (error) return fail(CoreError::io(target->parent_path(), error));
    TRY(write_member(archive, index, *target, produced, limit, archive_path));
  }
  return {};
}

}  // namespace

Result<void> extract_natives(const std::vector<ResolvedLibrary>& libraries, const fs::path& natives_folder,
                             std::uint64_t max_archive_bytes) {
  std::error_code error;
  fs::create_directories(natives_folder, error);
  if (error) return fail(CoreError::io(natives_folder, error));
  for (const ResolvedLibrary& library : libraries)
    if (library.native) TRY(extract_archive(library.path, natives_folder, max_archive_bytes));
  return {};
}

std::string content_fingerprint(const std::vector<FingerprintEntry>& entries) {
  json::Array rows;
  rows.reserve(entries.size());
  for (const FingerprintEntry& entry : entries) rows.push_back(json::Array{entry.key, entry.sha1, entry.enabled});
  return json::write_compact(json::Value(std::move(rows)));
}

}  // namespace kavro
