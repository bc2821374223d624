#include "core/content/content.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

Result<std::size_t> count_enabled_content(const InstanceDir& dir, std::optional<ContentKind> kind) {
  const ContentLock lock = TRY(read_content_lock(dir));
  return static_cast<std::size_t>(std::ranges::count_if(
      lock.items, [&](const ContentItem& item) { return item.enabled && (!kind || item.kind == *kind); }));
}

std::string content_item_key(const ContentItem& item) {
  if (item.project_id) return fmt::format("{}:{}", json::word(item.provider), *item.project_id);
  return fmt::format("file:{}", item.sha1);
}

std::string_view content_kind_folder(ContentKind kind) {
  switch (kind) {
    case ContentKind::mod: return "mods";
    case ContentKind::resourcepack: return "resourcepacks";
    case ContentKind::shaderpack: return "shaderpacks";
    case ContentKind::modpack: return "modpacks";
  }
  return "mods";
}

fs::path installed_path(const ContentItem& item) {
  fs::path path(content_kind_folder(item.kind));
  if (item.enabled) return path / item.file_name;
  return path / fmt::format("{}.disabled", item.file_name);
}

std::optional<std::string> content_item_names_problem(const ContentItem& item) {
  if (!is_safe_component(item.file_name))
    return fmt::format("content item \"{}\" has an unusable file name \"{}\"", item.title, item.file_name);
  if (!is_sha1_hex(item.sha1))
    return fmt::format("content item \"{}\" has an unusable SHA-1 \"{}\"", item.title, item.sha1);
  return std::nullopt;
}

void upsert_content_item(std::vector<ContentItem>& items, ContentItem item) {
  const std::string key = content_item_key(item);
  std::erase_if(items, [&](const ContentItem& old) {
    return content_item_key(old) == key || (old.kind == item.kind && ascii_iequal(old.file_name, item.file_name));
  });
  items.push_back(std::move(item));
}

std::optional<ContentItem> take_content_item(std::vector<ContentItem>& items, std::string_view key) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (content_item_key(*it) != key) continue;
    ContentItem taken = std::move(*it);
    items.erase(it);
    return taken;
  }
  return std::nullopt;
}

Result<ContentLock> read_content_lock(const InstanceDir& dir) {
  const fs::path path = dir.content_lock();
  std::error_code error;
  const auto status = fs::status(path, error);
  // A lock that never was written: schema 0, and every later write keeps that number. Any other failure to look is
  // an error: read as empty, an apply would neither list nor remove the files the real lock holds.
  if (status.type() == fs::file_type::not_found) return ContentLock{0, {}};
  if (error) return fail(CoreError::io(path, error));
  return read_json_file_as<ContentLock>(path);
}

void serialize_content_lock(json::Writer& writer, const ContentLock& lock) {
  json::Codec<ContentLock>::write(writer, lock);
}

std::string content_lock_text(const ContentLock& lock) { return json::write_pretty(lock); }

void serialize_lock_field(json::Writer& writer, std::string_view key, const ContentLock& lock) {
  writer.key(key);
  serialize_content_lock(writer, lock);
}

void serialize_kind_field(json::Writer& writer, ContentKind kind) {
  writer.key("kind");
  writer.string(json::word(kind));
}

void serialize_provider_field(json::Writer& writer, Provider provider) {
  writer.key("provider");
  writer.string(json::word(provider));
}

bool iris_installed(const InstanceDir& dir) {
  // A lock that cannot be read counts as no Iris; the view still shows the packs.
  const auto lock = read_content_lock(dir);
  if (!lock) return false;
  for (const auto& item : lock->items) {
    if (!item.enabled) continue;
    if (item.slug == "iris") return true;
    if (std::find(item.mod_ids.begin(), item.mod_ids.end(), "iris") != item.mod_ids.end()) return true;
  }
  return false;
}

}  // namespace kavro
