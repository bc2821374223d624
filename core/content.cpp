/*
 * Reads an instance's content lock and writes locks back as JSON, whole or as one member of an
 * object the caller holds open. Every lock goes through the ContentLock codec, so the writer
 * passed in decides the layout.
 */
#include "core/content.hpp"

#include <fmt/format.h>

#include "core/json_file.hpp"
#include "core/json_record.hpp"
#include "core/paths.hpp"

namespace kavro {

namespace fs = std::filesystem;

// Project "abc" from modrinth gives "modrinth:abc". Without a project id the hash alone follows
// "file:", so two such items with equal bytes get equal keys whatever their file names.
std::string content_item_key(const ContentItem& item) {
  if (item.project_id) return fmt::format("{}:{}", json::word(item.provider), *item.project_id);
  return fmt::format("file:{}", item.sha1);
}

Result<ContentLock> read_content_lock(const fs::path& instance) {
  const fs::path path = content_lock_path(instance);
  std::error_code error;
  const auto status = fs::status(path, error);
  // A lock that never was written: schema 0, and every later write keeps that number.
  if (error || !fs::exists(status)) return ContentLock{0, {}};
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

}  // namespace kavro
