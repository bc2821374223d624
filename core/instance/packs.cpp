#include "core/instance/packs.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>
#include <memory>
#include <system_error>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/files.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/base/zip.hpp"
#include "core/instance/options.hpp"
#include "core/instance/presets.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kFilePrefix = "file/";

bool ends_with_ascii_ci(std::string_view name, std::string_view suffix) {
  return name.size() >= suffix.size() && ascii_lowercase(name.substr(name.size() - suffix.size())) == suffix;
}

std::string description_of(std::optional<std::string_view> source) {
  if (!source) return {};
  const auto parsed = json::parse(*source);
  if (!parsed) return {};
  const auto* pack = parsed->find("pack");
  if (!pack || !pack->is_object()) return {};
  const auto* description = pack->find("description");
  if (!description) return {};
  return strip_format_codes(flatten_text_component(*description));
}

std::optional<std::string> icon_of(const std::optional<std::string>& source) {
  if (!source || source->size() >= kPackIconMaxBytes) return std::nullopt;
  return base64_encode(*source);
}

// A JSON array whose elements are all strings.
std::optional<std::vector<std::string>> string_array(std::string_view text) {
  const auto parsed = json::parse(text);
  if (!parsed || !parsed->is_array()) return std::nullopt;
  std::vector<std::string> out;
  for (const auto& element : *parsed->as_array()) {
    const auto* s = element.as_string();
    if (!s) return std::nullopt;
    out.push_back(*s);
  }
  return out;
}

std::string compact_array(const std::vector<std::string>& items) {
  json::Array array;
  for (const auto& item : items) array.emplace_back(item);
  return json::write_compact(json::Value(std::move(array)));
}

std::optional<std::string> property(const std::vector<std::pair<std::string, std::string>>& pairs,
                                    std::string_view key) {
  for (const auto& [k, v] : pairs)
    if (k == key) return v;
  return std::nullopt;
}

}  // namespace

fs::path resourcepacks_dir(const InstanceDir& dir) { return dir.game() / "resourcepacks"; }
fs::path shaderpacks_dir(const InstanceDir& dir) { return dir.game() / "shaderpacks"; }
fs::path screenshots_dir(const InstanceDir& dir) { return dir.game() / "screenshots"; }
fs::path iris_properties_path(const InstanceDir& dir) { return dir.config() / "iris.properties"; }

PackMeta read_pack_meta(const fs::path& pack, bool folder) {
  PackMeta meta;
  std::optional<std::string> mcmeta;
  std::optional<std::string> png;
  if (folder) {
    mcmeta = read_file_up_to(pack / "pack.mcmeta", kPackEntryMaxBytes);
    if (mcmeta && !json::valid_utf8(*mcmeta)) mcmeta.reset();
    png = read_file_up_to(pack / "pack.png", kPackIconMaxBytes);
  } else {
    // A resource pack holds thousands of textures: its directory is read without libzip's per-entry time conversion.
    auto archive = ZipDirectory::open(pack);
    if (!archive) return meta;
    if (auto bytes = archive->read("pack.mcmeta", kPackEntryMaxBytes)) {
      auto text = lossy_utf8_text(*bytes);
      std::string_view view = text;
      while (view.starts_with("\xEF\xBB\xBF")) view.remove_prefix(3);
      mcmeta = std::string(view);
    }
    if (auto bytes = archive->read("pack.png", kPackEntryMaxBytes)) png = std::move(*bytes);
  }
  meta.description = description_of(mcmeta ? std::optional<std::string_view>(*mcmeta) : std::nullopt);
  meta.icon = icon_of(png);
  return meta;
}

std::string flatten_text_component(const json::Value& value) {
  if (const auto* s = value.as_string()) return *s;
  if (const auto* array = value.as_array()) {
    std::string out;
    for (const auto& element : *array) out += flatten_text_component(element);
    return out;
  }
  if (const auto* object = value.as_object()) {
    std::string out;
    if (const auto* text = object->find("text")) {
      out = flatten_text_component(*text);
    } else if (const auto* translate = object->find("translate")) {
      // Without the pack's own language files the game shows the fallback, not the key.
      const auto* fallback = object->find("fallback");
      out = flatten_text_component(fallback && fallback->as_string() ? *fallback : *translate);
    }
    if (const auto* extra = object->find("extra")) out += flatten_text_component(*extra);
    return out;
  }
  return {};
}

std::string strip_format_codes(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto start = pos;
    const char32_t c = next_code_point(text, pos);
    if (c == 0xA7) {
      if (pos < text.size()) next_code_point(text, pos);
      continue;
    }
    out.append(text.substr(start, pos - start));
  }
  return std::string(trim_white_space(out));
}

std::string pack_display_name(std::string_view file) {
  while (file.ends_with(".zip")) file.remove_suffix(4);
  while (file.ends_with(".ZIP")) file.remove_suffix(4);
  return strip_format_codes(file);
}

std::vector<PackEntry> scan_pack_folder(const fs::path& folder, PackKind kind, bool* left_out) {
  struct Row {
    std::string key;
    PackEntry entry;
  };
  std::vector<Row> rows;
  if (left_out) *left_out = false;
  std::uint64_t seen = 0;
  std::error_code error;
  fs::directory_iterator it(folder, error);
  if (error) return {};
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // Not even counted past the bound: a folder of millions of entries would take as long to count.
    if (++seen > kPackFolderEntriesMax) {
      if (left_out) *left_out = true;
      break;
    }
    const auto& path = it->path();
    PackEntry entry;
    entry.file = name_text(path.filename().native());
    std::error_code status_error;
    const fs::file_status own = fs::symlink_status(path, status_error);
    entry.link = fs::is_symlink(own);
    // What a link leads to, by one stat: a FIFO or a device there is never opened.
    entry.folder = fs::is_directory(entry.link ? fs::status(path, status_error) : own);
    const bool archive = !entry.folder && ends_with_ascii_ci(entry.file, ".zip");
    if (!entry.folder && !archive) continue;
    if (entry.folder && kind == PackKind::resource) {
      std::error_code meta_error;
      (void)fs::status(path / "pack.mcmeta", meta_error);
      if (meta_error) continue;
    }
    entry.name = pack_display_name(entry.file);
    if (entry.folder && entry.link) {
      // A link to / would be walked for minutes: its size is not taken.
      entry.size_partial = true;
    } else if (entry.folder) {
      const FolderSize size = dir_size(path);
      entry.size = size.bytes;
      entry.size_partial = !size.whole;
    } else {
      std::error_code size_error;
      const auto size = it->file_size(size_error);
      entry.size = size_error ? 0 : size;
    }
    if (kind == PackKind::resource) {
      auto meta = read_pack_meta(path, entry.folder);
      entry.description = std::move(meta.description);
      entry.icon = std::move(meta.icon);
    }
    rows.push_back({unicode_lowercase(entry.name), std::move(entry)});
  }
  std::stable_sort(rows.begin(), rows.end(), [](const Row& a, const Row& b) { return a.key < b.key; });
  std::vector<PackEntry> entries;
  entries.reserve(rows.size());
  for (auto& row : rows) entries.push_back(std::move(row.entry));
  return entries;
}

bool compare_pack_names(const PackEntry& a, const PackEntry& b) {
  return unicode_lowercase(a.name) < unicode_lowercase(b.name);
}

bool compare_resource_packs(const std::vector<std::string>& active, const PackEntry& a, const PackEntry& b) {
  const auto key = [&](const PackEntry& row) {
    const auto wanted = std::string(kFilePrefix) + row.file;
    const auto found = std::find(active.begin(), active.end(), wanted);
    if (found == active.end()) return std::pair<bool, std::int64_t>{true, std::numeric_limits<std::int64_t>::max()};
    return std::pair<bool, std::int64_t>{false, -static_cast<std::int64_t>(found - active.begin())};
  };
  return key(a) < key(b);
}

std::vector<std::string> active_resource_packs(const GameOptions& options) {
  if (const auto* value = options.find("resourcePacks"))
    if (auto list = string_array(*value)) return std::move(*list);
  return {"vanilla"};
}

std::vector<std::pair<std::string, std::string>> parse_properties(std::string_view text) {
  std::vector<std::pair<std::string, std::string>> pairs;
  for (const auto line : split_text_lines(text)) {
    const auto content = trim_white_space(line);
    if (content.starts_with('#')) continue;
    const auto equals = line.find('=');
    if (equals == std::string_view::npos) continue;
    std::string value(trim_white_space(line.substr(equals + 1)));
    for (const auto& [from, to] : {std::pair<std::string_view, std::string_view>{"\\:", ":"}, {"\\ ", " "}}) {
      std::string replaced;
      std::size_t start = 0;
      for (auto at = value.find(from); at != std::string::npos; at = value.find(from, start)) {
        replaced.append(value, start, at - start);
        replaced.append(to);
        start = at + from.size();
      }
      replaced.append(value, start);
      value = std::move(replaced);
    }
    pairs.emplace_back(std::string(trim_white_space(line.substr(0, equals))), std::move(value));
  }
  return pairs;
}

Result<PacksView> list_packs(const InstanceDir& dir, bool iris_installed) {
  PacksView view;
  // A bad options.txt costs which packs are on alone: the packs are still listed, none shown on, and the view says
  // why (switching packs then fails on the same file, so nothing is written over it).
  auto options = read_game_options(dir);
  if (!options)
    view.problems.push_back(fmt::format("Which resource packs are on is not shown: {}.", options.error().display()));
  const auto active = options ? active_resource_packs(*options) : std::vector<std::string>{};
  const auto say_left_out = [&](bool more, const fs::path& folder) {
    if (more)
      view.problems.push_back(fmt::format("{} holds more than {} entries: only the first {} found are listed.",
                                          path_display(folder), kPackFolderEntriesMax, kPackFolderEntriesMax));
  };
  bool left_out = false;
  view.resourcepacks = scan_pack_folder(resourcepacks_dir(dir), PackKind::resource, &left_out);
  say_left_out(left_out, resourcepacks_dir(dir));
  for (auto& row : view.resourcepacks)
    row.active = std::find(active.begin(), active.end(), std::string(kFilePrefix) + row.file) != active.end();
  if (view.resourcepacks.size() >= 2)
    std::stable_sort(view.resourcepacks.begin(), view.resourcepacks.end(),
                     [&](const PackEntry& a, const PackEntry& b) { return compare_resource_packs(active, a, b); });

  // A bad iris.properties costs the shader choice alone: the packs are still listed, none shown on.
  auto iris = read_option_text_if_present(iris_properties_path(dir));
  if (!iris) view.problems.push_back(fmt::format("The shader choice is not shown: {}.", iris.error().display()));
  const std::string_view iris_text = iris && json::valid_utf8(*iris) ? std::string_view(*iris) : std::string_view();
  const auto pairs = parse_properties(iris_text);
  if (auto shader = property(pairs, "shaderPack"); shader && !shader->empty()) view.active_shader = std::move(*shader);
  view.shaderpacks = scan_pack_folder(shaderpacks_dir(dir), PackKind::shader, &left_out);
  say_left_out(left_out, shaderpacks_dir(dir));
  if (const auto enabled = property(pairs, "enableShaders"))
    view.shaders_enabled = *enabled == "true";
  else
    view.shaders_enabled = view.active_shader.has_value();
  if (view.shaders_enabled && view.active_shader)
    for (auto& row : view.shaderpacks) row.active = row.file == *view.active_shader;
  view.iris_installed = iris_installed;
  return view;
}

Result<void> set_resource_packs(const InstanceDir& dir, const std::vector<std::string>& names, const Clock& clock) {
  auto options = TRY(read_game_options_for_rewrite(dir));
  std::vector<std::string> list;
  for (auto& item : active_resource_packs(options))
    if (!item.starts_with(kFilePrefix)) list.push_back(std::move(item));
  if (list.empty()) list.emplace_back("vanilla");

  std::vector<std::string> installed;
  for (auto& row : scan_pack_folder(resourcepacks_dir(dir), PackKind::resource))
    installed.push_back(std::move(row.file));
  for (auto name = names.rbegin(); name != names.rend(); ++name)
    if (std::find(installed.begin(), installed.end(), *name) != installed.end())
      list.push_back(std::string(kFilePrefix) + *name);

  std::vector<std::string> incompatible;
  if (const auto* value = options.find("incompatibleResourcePacks"))
    if (auto current = string_array(*value))
      for (auto& item : *current)
        if (std::find(list.begin(), list.end(), item) != list.end()) incompatible.push_back(std::move(item));

  TRY(backup_option_files(dir, "resource-packs", clock));
  options.set("resourcePacks", compact_array(list));
  options.set("incompatibleResourcePacks", compact_array(incompatible));
  return write_atomic(options_file_path(dir), rewrite_game_options(options));
}

Result<void> set_shader_pack(const InstanceDir& dir, const std::optional<std::string>& file) {
  if (file) {
    TRY(child_path(shaderpacks_dir(dir), *file));
    // The name becomes a line of iris.properties: a line break in it would add option lines of its own.
    if (std::any_of(file->begin(), file->end(),
                    [](char c) { return static_cast<unsigned char>(c) < 0x20 || c == 0x7F; }))
      return fail(CoreError::invalid("A shader pack name cannot hold line breaks or control characters."));
    // The pack need not exist yet: the player may add it after choosing it.
  }
  const auto path = iris_properties_path(dir);
  const auto text = TRY(read_settings_text_for_rewrite(path));
  std::string out;
  for (const auto line : split_text_lines(text)) {
    if (line.starts_with("shaderPack=") || line.starts_with("enableShaders=")) continue;
    out.append(line);
    out += '\n';
  }
  out += fmt::format("shaderPack={}\nenableShaders={}\n", file.value_or(""), file ? "true" : "false");
  std::error_code error;
  fs::create_directories(dir.config(), error);
  if (error) return fail(CoreError::io(dir.config(), error));
  return write_atomic(path, out);
}

std::optional<ScreenshotEntry> screenshot_from_entry(const fs::directory_entry& entry) {
  ScreenshotEntry shot;
  shot.name = name_text(entry.path().filename().native());
  if (!ends_with_ascii_ci(shot.name, ".png") && !ends_with_ascii_ci(shot.name, ".jpg")) return std::nullopt;
  shot.path = path_display(entry.path());
  shot.name_bytes = bytes_for_page(entry.path().filename().native());
  shot.path_bytes = bytes_for_page(entry.path().native());
  std::error_code error;
  const auto size = entry.file_size(error);
  shot.size = error ? 0 : size;
  struct stat info {};
  if (::stat(entry.path().c_str(), &info) == 0 && info.st_mtim.tv_sec > 0) shot.modified = info.st_mtim.tv_sec;
  return shot;
}

std::vector<ScreenshotEntry> list_screenshots(const InstanceDir& dir, bool* left_out) {
  std::vector<ScreenshotEntry> shots;
  if (left_out) *left_out = false;
  std::uint64_t seen = 0;
  std::error_code error;
  fs::directory_iterator it(screenshots_dir(dir), error);
  if (error) return shots;
  for (; it != fs::directory_iterator(); it.increment(error)) {
    if (error) break;
    // Not even counted past the bound: a folder of millions of entries would take as long to count.
    if (++seen > kScreenshotEntriesMax) {
      if (left_out) *left_out = true;
      break;
    }
    if (auto shot = screenshot_from_entry(*it)) shots.push_back(std::move(*shot));
  }
  std::stable_sort(shots.begin(), shots.end(),
                   [](const ScreenshotEntry& a, const ScreenshotEntry& b) { return a.modified > b.modified; });
  return shots;
}

Result<void> delete_screenshot(const InstanceDir& dir, std::string_view name) {
  const auto path = TRY(child_path(screenshots_dir(dir), name));
  // unlink, not remove: a folder is never deleted by this command, and a link goes without its target.
  if (::unlink(path.c_str()) != 0) return fail(io_error_errno(path));
  return {};
}

}  // namespace kavro
