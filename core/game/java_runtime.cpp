/*
 * Installs one of Mojang's Java runtimes into its own folder, or reuses the one there.
 * install_java_runtime works under a lock per component and follows the index to a manifest, then
 * makes folders, downloads files, marks executables and makes links. The marker is written last,
 * so together with the executable it stands for a finished install, and a run that stops earlier
 * does not write it. Links are checked twice, as text before they are made and resolved on disk
 * afterwards.
 */
#include "core/game/java_runtime.hpp"

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/named_locks.hpp"
#include "core/base/progress.hpp"
#include "core/base/sanitize.hpp"
#include "core/game/mojang.hpp"
#include "core/json/json_file.hpp"
#include "core/net/download.hpp"
#include "core/net/http.hpp"
#include "core/platform/platform.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// One install of a component at a time: a second caller waits, then finds the runtime complete.
std::shared_ptr<std::mutex> component_mutex(std::string_view component) {
  // One table serves the whole process; a mutex from it does not hold back another process.
  static NamedLocks locks;
  return locks.get(component);
}

bool exists_quietly(const fs::path& path) {
  std::error_code error;
  return fs::exists(path, error) && !error;
}

JavaInstallation reuse_marker(const json::Value& marker, fs::path executable, std::string_view component) {
  // Fields that are missing or of another type leave 0 or an empty text, so a marker that parses
  // still counts as installed.
  std::uint32_t major = 0;
  std::string version;
  if (const json::Value* value = marker.find("major"))
    if (const auto number = value->as_u64()) major = static_cast<std::uint32_t>(*number);
  if (const json::Value* value = marker.find("version"))
    if (const auto text = value->as_str()) version = std::string(*text);
  return JavaInstallation{std::move(executable), major, std::move(version), fmt::format("Mojang {}", component)};
}

// Whether the path lies in the folder (or is the folder); both already in canonical form.
bool within(const fs::path& path, const fs::path& folder) {
  // Compares whole path elements, not characters, so "/r/java-17" is not within "/r/java". The end
  // of path is passed too, so a path shorter than the folder stops the walk.
  auto [folder_end, path_at] = std::mismatch(folder.begin(), folder.end(), path.begin(), path.end());
  return folder_end == folder.end();
}

}  // namespace

fs::path runtime_marker_path(const fs::path& runtime_folder) { return runtime_folder / ".kavro-runtime.json"; }

Result<fs::path> runtime_manifest_copy_path(const fs::path& home, std::string_view component) {
  if (!is_safe_component(component))
    return fail(CoreError::invalid(fmt::format("runtime component \"{}\" cannot be used as a file name", component)));
  return cache_dir(home) / fmt::format("runtime-{}.json", component);
}

std::uint32_t runtime_major(std::string_view version_name) {
  if (version_name.starts_with('+')) version_name.remove_prefix(1);
  std::uint64_t value = 0;
  std::size_t digits = 0;
  for (const char c : version_name) {
    if (c < '0' || c > '9') break;
    value = value * 10 + static_cast<std::uint64_t>(c - '0');
    // Checked after each digit, so the 64-bit value cannot wrap however long the text is. "17.0.8"
    // gives 17, "8u202" gives 8, and "4294967296" gives 0, as does a text without a leading digit.
    if (value > 0xFFFFFFFFull) return 0;
    ++digits;
  }
  return digits == 0 ? 0 : static_cast<std::uint32_t>(value);
}

std::string runtime_marker_text(std::string_view component, std::uint32_t major, std::string_view version) {
  json::Object marker;
  marker["component"] = json::Value(component);
  marker["major"] = json::Value(major);
  marker["version"] = json::Value(version);
  return json::write_pretty(json::Value(std::move(marker)));
}

std::vector<RuntimeLink> runtime_link_entries(const json::Value& manifest, const fs::path& folder,
                                              std::vector<std::string>& skipped) {
  std::vector<RuntimeLink> links;
  const json::Value* files = manifest.find("files");
  const json::Object* entries = files ? files->as_object() : nullptr;
  if (!entries) return links;
  const fs::path base = folder.lexically_normal();
  for (const auto& [relative, entry] : *entries) {
    const json::Value* type = entry.find("type");
    if (!type || type->as_str() != std::optional<std::string_view>("link")) continue;
    const json::Value* target_value = entry.find("target");
    const std::string* target = target_value ? target_value->as_string() : nullptr;
    auto path = safe_join(folder, relative);
    // A NUL would cut the target short in a system call, and an absolute target would replace the
    // link's folder in the join below instead of extending it.
    bool safe = path && target && !target->empty() && target->find('\0') == std::string::npos &&
                !fs::path(*target).has_root_path();
    // A relative target starts from the link's own folder: "../b/x" in "legal/a/x" lands at
    // "legal/b/x" and passes, while "../../y" in "bin/x" leaves the folder and is skipped.
    if (safe) safe = within((path->parent_path() / *target).lexically_normal(), base);
    if (!safe) {
      skipped.push_back(relative);
      continue;
    }
    links.push_back(RuntimeLink{std::move(*path), *target});
  }
  return links;
}

Result<std::vector<fs::path>> make_runtime_links(const std::vector<RuntimeLink>& links, const fs::path& folder) {
  for (const RuntimeLink& link : links) {
    std::error_code error;
    // symlink_status does not follow the link, so one whose target is missing is still found here.
    // A link with the right target is kept, one with another target is replaced, and a real file
    // or folder stays in place.
    const fs::file_status status = fs::symlink_status(link.path, error);
    if (fs::is_symlink(status)) {
      if (fs::read_symlink(link.path, error) == fs::path(link.target) && !error) continue;
      fs::remove(link.path, error);
      if (error) return fail(CoreError::io(link.path, error));
    } else if (fs::exists(status)) {
      continue;
    }
    fs::create_directories(link.path.parent_path(), error);
    if (error) return fail(CoreError::io(link.path.parent_path(), error));
    fs::create_symlink(link.target, link.path, error);
    if (error) return fail(CoreError::io(link.path, error));
  }

  // Each link was checked alone; resolved together, one may lead through another to outside. Removing one can
  // change what others resolve to, so check again until nothing changes.
  std::error_code error;
  // The folder is resolved too, or a link in the path above it would make its own contents look
  // outside.
  const fs::path root = fs::weakly_canonical(folder, error);
  if (error) return fail(CoreError::io(folder, error));
  std::vector<fs::path> removed;
  // A link k/m/d to "../.." and a link e to "k/m/d/../o" both pass the text check, yet if a file o
  // lies beside the folder, e resolves to it and is removed. Another pass follows only after a
  // removal, so the loop ends after at most one pass more than there are links.
  for (bool changed = true; changed;) {
    changed = false;
    for (const RuntimeLink& link : links) {
      if (!fs::is_symlink(fs::symlink_status(link.path, error))) continue;
      const fs::path resolved = fs::weakly_canonical(link.path, error);
      // A link that fails to resolve is removed like one that leads outside.
      if (!error && within(resolved, root)) continue;
      fs::remove(link.path, error);
      if (error) return fail(CoreError::io(link.path, error));
      removed.push_back(link.path);
      changed = true;
    }
  }
  return removed;
}

Result<JavaInstallation> install_java_runtime(const CoreContext& context, std::string_view component,
                                              const CancelToken& cancel, ProgressReporter& progress) {
  const Platform& platform = context.platform;
  const fs::path folder = TRY(runtime_dir(context.home, component));
  const fs::path marker = runtime_marker_path(folder);
  fs::path executable = java_executable(folder, platform);

  const auto held = component_mutex(component);
  // held is declared before the guard, so the mutex is still alive when the guard unlocks it at a
  // return.
  std::lock_guard lock(*held);

  if (exists_quietly(marker) && exists_quietly(executable)) {
    const std::string text = TRY(read_whole_file(marker, kJsonFileMax));
    auto value = json::parse(text);
    if (!value) return fail(json::core_error(marker, value.error()));
    return reuse_marker(*value, std::move(executable), component);
  }

  progress.emit(fmt::format("Resolving Java runtime {}", component));
  const std::string& index_url = context.endpoints.java_runtimes;
  const std::string index_body =
      TRY(request_json_body(*context.http, HttpMethod::get, index_url, {}, std::nullopt, "Mojang", kMaxMetadataBytes));
  auto index = decode_runtime_index(index_body);
  if (!index) return fail(json::core_error(index_url, index.error()));
  auto entry = find_runtime(*index, platform, component);
  // Only the detail text is carried over; the kind becomes unsupported.
  if (!entry) return fail(CoreError::unsupported(entry.error().detail));

  const fs::path copy = TRY(runtime_manifest_copy_path(context.home, component));
  const DownloadItem copy_item{
      {entry->manifest.url}, copy, entry->manifest.size, ExpectedHash{HashAlgo::sha1, entry->manifest.sha1}};
  // The stored copy is checked against the size and SHA-1 from the index, so a manifest that has
  // not changed needs no new download, while the index itself is requested on each install.
  if (!is_file_current(copy, copy_item.size, copy_item.hash)) TRY(download_file(*context.http, copy_item, {}, cancel));

  const std::string manifest_text = TRY(read_whole_file(copy, kJsonFileMax));
  auto manifest = decode_runtime_manifest(manifest_text);
  if (!manifest) return fail(json::core_error(copy, manifest.error()));
  // The record reader keeps no link targets; the same text read as a value gives them.
  auto manifest_value = json::parse(manifest_text);
  if (!manifest_value) return fail(json::core_error(copy, manifest_value.error()));

  const RuntimeLayout layout = plan_runtime_files(*manifest, folder, platform);
  for (const fs::path& directory : layout.directories) {
    std::error_code error;
    fs::create_directories(directory, error);
    if (error) return fail(CoreError::io(directory, error));
  }
  std::vector<DownloadItem> items;
  items.reserve(layout.files.size());
  for (const RuntimeFileDownload& file : layout.files) items.push_back(to_download_item(file.download));
  const std::string& version_name = entry->version.name;
  TRY(download_all(*context.http, std::move(items), cancel, progress, fmt::format("Java {}", version_name), 8));

  TRY(mark_runtime_executables(layout));
  std::vector<std::string> refused;
  // Links come after the downloads, so a place that a downloaded file has taken is left to the
  // file. Refused entries do not fail the install, but an io error does.
  TRY(make_runtime_links(runtime_link_entries(*manifest_value, folder, refused), folder));

  const std::uint32_t major = runtime_major(version_name);
  TRY(write_atomic(marker, runtime_marker_text(component, major, version_name)));
  return JavaInstallation{std::move(executable), major, version_name, fmt::format("Mojang {}", component)};
}

}  // namespace kavro
