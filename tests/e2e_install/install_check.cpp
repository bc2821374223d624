#include "install_check.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "core/app/paths.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/game/java_runtime.hpp"
#include "core/game/libraries.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/platform/platform.hpp"
#include "support/driver_process.hpp"
#include "support/fakes.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro::test {

namespace fs = std::filesystem;

namespace {

void check_file(FileCheck& check, const FileDownload& file) {
  ++check.files;
  check.bytes += file.size.value_or(0);
  std::optional<ExpectedHash> hash;
  if (file.sha1) hash = ExpectedHash{HashAlgo::sha1, *file.sha1};
  if (!is_file_current(file.path, file.size, hash))
    check.problems.push_back(fmt::format("{} is not current", file.path.string()));
}

}  // namespace

Result<VersionJson> installed_version(const fs::path& home, std::string_view id) {
  VersionJson version = TRY(parse_version_json(TRY(version_json_path(home, id))));
  if (!version.inherits_from) return version;
  const std::string base_id = *version.inherits_from;
  VersionJson base = TRY(parse_version_json(TRY(version_json_path(home, base_id))));
  VersionJson merged = merge_libraries(std::move(base), std::move(version));
  merged.inherits_from = base_id;
  return merged;
}

FileCheck check_version_files(const fs::path& home, const VersionJson& version) {
  FileCheck check;
  auto note = [&](const CoreError& error) { check.problems.push_back(error.display()); };
  if (auto client = client_jar_download(version, home); client && *client) check_file(check, **client);
  auto libraries = resolve_libraries(version, libraries_dir(home), rule_context(host_platform()), "unused/");
  if (!libraries) note(libraries.error());
  for (const ResolvedLibrary& library : libraries.value_or(std::vector<ResolvedLibrary>{}))
    if (library.download) check_file(check, *library.download);
  if (auto index_file = asset_index_download(version, home); index_file && *index_file) {
    check_file(check, **index_file);
    auto text = read_whole_file((*index_file)->path);
    auto index = text ? decode_asset_index(*text) : std::unexpected(json::Error{"unreadable", 0, 0});
    if (!index) check.problems.push_back("asset index unreadable");
    auto objects = index ? asset_object_downloads(*index, home, "unused") : Result<std::vector<FileDownload>>{};
    for (const FileDownload& object : objects.value_or(std::vector<FileDownload>{})) check_file(check, object);
  }
  if (auto logging = logging_download(version, home); logging && *logging) check_file(check, **logging);
  return check;
}

FileCheck check_runtime(const fs::path& home, std::string_view component) {
  FileCheck check;
  const fs::path folder = runtimes_dir(home) / std::string(component);
  auto copy = runtime_manifest_copy_path(home, component);
  auto text = copy ? read_whole_file(*copy) : std::unexpected(copy.error());
  auto manifest = text ? decode_runtime_manifest(*text) : std::unexpected(json::Error{"unreadable", 0, 0});
  auto value = text ? json::parse(*text) : std::unexpected(json::Error{"unreadable", 0, 0});
  if (!manifest || !value) {
    check.problems.push_back("runtime manifest copy unreadable");
    return check;
  }
  const RuntimeLayout layout = plan_runtime_files(*manifest, folder, host_platform());
  for (const fs::path& directory : layout.directories)
    if (!fs::is_directory(directory)) check.problems.push_back(fmt::format("{} is no folder", directory.string()));
  for (const RuntimeFileDownload& file : layout.files) {
    check_file(check, file.download);
    const bool executable = (fs::status(file.download.path).permissions() & fs::perms::owner_exec) != fs::perms::none;
    if (file.executable != executable)
      check.problems.push_back(
          fmt::format("{}: executable {}, expected {}", file.download.path.string(), executable, file.executable));
  }
  for (const auto& [relative, entry] : *value->find("files")->as_object()) {
    if (entry.find("type")->as_str() != std::optional<std::string_view>("link")) continue;
    std::error_code error;
    const fs::path target = fs::read_symlink(folder / relative, error);
    if (error || target != fs::path(*entry.find("target")->as_str()))
      check.problems.push_back(fmt::format("link {} missing or wrong", relative));
  }
  if (!fs::exists(runtime_marker_path(folder))) check.problems.push_back("no marker");
  return check;
}

fs::path fake_java(const fs::path& folder, std::optional<std::string_view> version) {
  write_file(folder / "bin" / "java", "#!/bin/sh\nexit 0\n");
  fs::permissions(folder / "bin" / "java", fs::perms::owner_exec, fs::perm_options::add);
  if (version) write_file(folder / "release", fmt::format("JAVA_VERSION=\"{}\"\n", *version));
  return folder / "bin" / "java";
}

json::Value await_task(DriverProcess& driver, std::string_view task, std::string_view done_kind,
                       std::vector<std::string>& messages) {
  const auto text_at = [](const json::Value& value, std::string_view key) {
    const json::Value* member = value.find(key);
    return std::string(member && member->as_str() ? *member->as_str() : std::string_view());
  };
  messages.clear();
  while (auto line = driver.read_line(std::chrono::seconds(120))) {
    auto value = json::parse(*line);
    if (!value || text_at(*value, "event") != "task") continue;
    const json::Value& payload = *value->find("payload");
    if (text_at(payload, "id") != task) continue;
    if (text_at(payload, "kind") == done_kind) return payload;
    if (const json::Value* progress = payload.find("progress"); progress && progress->is_object())
      if (auto message = text_at(*progress, "message"); !message.empty()) messages.push_back(message);
  }
  ADD_FAILURE() << "the task did not end";
  return json::Value();
}

PerfManifest mirrored_perf_manifest(const Fakes& fakes) {
  auto manifest = json::read<PerfManifest>(*builtin_perf_manifest_text("perf-1.21.11-fabric.json"));
  EXPECT_TRUE(manifest);
  std::uint64_t size = 4096;
  for (PerfMod& mod : manifest->mods) {
    // A mod the manifest knows too little of is fetched through the fake catalogue at install time; the digest the
    // manifest vouches for becomes that of the file the fake serves for the pinned version.
    if (mod.sha1.empty()) {
      const json::Value version = fakes.get_json("/modrinth/v2/version/" + mod.version_id);
      const json::Value* files = version.find("files");
      const json::Value* hashes = files && files->as_array() && !files->as_array()->empty()
                                      ? files->as_array()->front().find("hashes")
                                      : nullptr;
      const json::Value* sha512 = hashes ? hashes->find("sha512") : nullptr;
      EXPECT_TRUE(sha512 && sha512->as_str()) << mod.slug;
      if (sha512 && sha512->as_str()) mod.sha512 = std::string(*sha512->as_str());
      continue;
    }
    mod.size = size += 97;
    mod.url = fakes.url(fakes::mirror_path(mod.slug, mod.size, mod.file_name));
    const auto digests = fakes::mirror_digests(mod.slug, mod.size, {HashAlgo::sha1, HashAlgo::sha512});
    mod.sha1 = digests[0];
    mod.sha512 = digests[1];
  }
  return *manifest;
}

}  // namespace kavro::test
