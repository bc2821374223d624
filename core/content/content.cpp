/*
 * Reads, edits and writes an instance's content lock while keeping each item's identity stable on
 * the way from disk to page and back. Reading turns JSON into items, restores exact file names,
 * then settles the keys so that one project key names one item. The edits find items by the key
 * that content_item_key derives from the project or the file, so those fields must be final before
 * an item is added.
 */
#include "core/content/content.hpp"

#include <algorithm>
#include <array>
#include <map>
#include <optional>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// Both readers and the writer use this one key. Renaming it would make existing locks fall back to
// the text form of such names.
constexpr std::string_view kFileNameBytes = "file_name_bytes";
using ItemRecord = json::detail::RecordInfo<ContentItem>;

// The exact name comes back only when it is one text could not carry and it matches the text written beside it
// (a hand-edited name wins over stale bytes).
void restore_file_name(ContentItem& item, const json::Value* hex) {
  // A missing key and a value that is no string end the same way: the text name stands.
  const std::string* text = hex ? hex->as_string() : nullptr;
  if (!text) return;
  auto bytes = name_bytes_of_hex(*text);
  if (!bytes || json::valid_utf8(*bytes)) return;
  // Both sides go through the writer because it replaces bad bytes. The bytes 61 FF and the text
  // "a" plus U+FFFD come out equal, so the bytes win; a text edited to "b" differs and stays.
  if (json::write_compact(*bytes) != json::write_compact(item.file_name)) return;
  item.file_name = std::move(*bytes);
}

// Walks the object key by key with the record's own tables, because the extra key is no field of
// ContentItem and the record's reader would not hand it over.
bool read_item_object(json::Reader& r, ContentItem& out) {
  ItemRecord::reset(out);
  std::array<bool, ItemRecord::N> seen{};
  std::optional<json::Value> name_bytes;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!r.next_key(first, has, key)) return false;
    if (!has) break;
    if (key == kFileNameBytes) {
      // The seen array covers record fields only, so the extra key needs its own duplicate check;
      // the filled optional serves as its flag.
      if (name_bytes) return r.fail_custom(json::message::duplicate_field(kFileNameBytes));
      name_bytes.emplace();
      if (!r.colon() || !json::Codec<json::Value>::read(r, *name_bytes)) return false;
      continue;
    }
    const int i = ItemRecord::find(key);
    if (i < 0) {
      // The value of an unknown key must still be consumed, or the next key would be looked for in
      // the middle of it.
      if (!r.colon() || !r.skip()) return false;
      continue;
    }
    if (seen[i]) return r.fail_custom(json::message::duplicate_field(ItemRecord::keys[i]));
    seen[i] = true;
    if (!r.colon() || !ItemRecord::text_readers[i](r, out)) return false;
  }
  std::string message;
  if (!ItemRecord::finish_keys(seen, out, message)) return r.fail_custom(std::move(message));
  // Restoring waits for the end of the object, since file_name may come after its bytes and the
  // comparison needs both.
  restore_file_name(out, name_bytes ? &*name_bytes : nullptr);
  return true;
}

}  // namespace

namespace json {

bool Codec<ContentItem>::read(Reader& r, ContentItem& out) {
  // The array form has no place for the bytes: it reads as any record.
  if (r.peek_ws() != '{') return ItemRecord::read(r, out);
  if (!r.enter()) return false;
  const bool ok = read_item_object(r, out);
  // Runs on failure as well, so that each successful enter is matched by one leave.
  r.leave();
  return ok ? r.end_map() : r.fail_map();
}

bool Codec<ContentItem>::read(const Value& v, ContentItem& out, Error& e) {
  if (!ItemRecord::read(v, out, e)) return false;
  // Only an object can carry the extra key; an item given as an array keeps its text name.
  if (const Object* object = v.as_object()) restore_file_name(out, object->find(kFileNameBytes));
  return true;
}

void Codec<ContentItem>::write(Writer& w, const ContentItem& v) {
  w.begin_object();
  // Writes the members without the surrounding braces, which leaves the object open for one more
  // key.
  ItemRecord::write_fields(w, v, std::make_index_sequence<ItemRecord::N>{});
  if (!valid_utf8(v.file_name)) {
    w.key(kFileNameBytes);
    w.string(name_bytes_hex(v.file_name));
  }
  w.end_object();
}

using LockRecord = detail::RecordInfo<ContentLock>;

bool Codec<ContentLock>::read(Reader& r, ContentLock& out) {
  if (!LockRecord::read(r, out)) return false;
  // Settling needs the complete list in its order, because the first holder of a project key keeps
  // it.
  keep_item_keys_unique(out.items);
  return true;
}

bool Codec<ContentLock>::read(const Value& v, ContentLock& out, Error& e) {
  if (!LockRecord::read(v, out, e)) return false;
  keep_item_keys_unique(out.items);
  return true;
}

void Codec<ContentLock>::write(Writer& w, const ContentLock& v) { LockRecord::write(w, v); }

}  // namespace json

Result<std::size_t> count_enabled_content(const InstanceDir& dir, std::optional<ContentKind> kind) {
  const ContentLock lock = TRY(read_content_lock(dir));
  return static_cast<std::size_t>(std::ranges::count_if(
      lock.items, [&](const ContentItem& item) { return item.enabled && (!kind || item.kind == *kind); }));
}

namespace {

// content_item_key and ItemKeys both build project keys here. If their formats differed, a claim
// would no longer tell whether an item's key is taken.
std::string project_key(Provider provider, std::string_view project_id) {
  return fmt::format("{}:{}", json::word(provider), project_id);
}

}  // namespace

std::string content_item_key(const ContentItem& item) {
  if (item.project_id) return project_key(item.provider, *item.project_id);
  // The path is part of it: two rows of the same bytes under two names are two items. A name that is not UTF-8
  // goes in as the hexadecimal the lock writes beside it, so the key survives a trip through the page.
  if (!json::valid_utf8(item.file_name))
    return fmt::format("file:{}:{}:{}", item.sha1, content_kind_folder(item.kind), name_bytes_hex(item.file_name));
  // A mod file a.jar gives "file:{sha1}:mods/a.jar", with the kind folder and name but no
  // ".disabled", so switching an item on or off keeps its key.
  return fmt::format("file:{}:{}/{}", item.sha1, content_kind_folder(item.kind), item.file_name);
}

std::string_view content_kind_folder(ContentKind kind) {
  switch (kind) {
    case ContentKind::mod: return "mods";
    case ContentKind::resourcepack: return "resourcepacks";
    case ContentKind::shaderpack: return "shaderpacks";
    case ContentKind::modpack: return "modpacks";
  }
  // Reached only by a value outside the four enumerators.
  return "mods";
}

fs::path installed_path(const ContentItem& item) {
  fs::path path(content_kind_folder(item.kind));
  if (item.enabled) return path / item.file_name;
  // A disabled mod a.jar lies at mods/a.jar.disabled, while file_name itself stays a.jar.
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
  // Either match is enough. A new version of a project replaces the old one by key even under
  // another file name, and an item of another project replaces the one whose path it takes.
  std::erase_if(items, [&](const ContentItem& old) {
    return content_item_key(old) == key || (old.kind == item.kind && old.file_name == item.file_name);
  });
  items.push_back(std::move(item));
}

void upsert_content_items(std::vector<ContentItem>& items, std::vector<ContentItem> added) {
  // A dropped item leaves an empty slot instead of shifting the rest, so the indexes stored in
  // both maps stay valid until the list is rebuilt.
  std::vector<std::optional<ContentItem>> slots;
  slots.reserve(items.size() + added.size());
  std::unordered_map<std::string, std::vector<std::size_t>> by_key;
  std::map<std::pair<ContentKind, std::string>, std::vector<std::size_t>> by_file;
  // Takes the key and the name before the item is moved from; slots.size() is the index the item
  // is about to get.
  const auto enter = [&](ContentItem item) {
    by_key[content_item_key(item)].push_back(slots.size());
    by_file[{item.kind, item.file_name}].push_back(slots.size());
    slots.emplace_back(std::move(item));
  };
  // Items already in the list are not compared with each other, so duplicates among them stay
  // unless an added item matches them.
  for (ContentItem& item : items) enter(std::move(item));
  for (ContentItem& item : added) {
    // Every earlier item with the new one's key, or of its kind with its file name, goes.
    for (auto* found : {&by_key[content_item_key(item)], &by_file[{item.kind, item.file_name}]}) {
      // The slot may already be empty, having been dropped through the other map; resetting it
      // again changes nothing.
      for (const std::size_t index : *found) slots[index].reset();
      // Clearing means an index is visited at most once per map, which keeps the total work linear
      // when many added items share a key.
      found->clear();
    }
    enter(std::move(item));
  }
  items.clear();
  for (auto& slot : slots)
    if (slot) items.push_back(std::move(*slot));
}

std::optional<ContentItem> take_content_item(std::vector<ContentItem>& items, std::string_view key) {
  for (auto it = items.begin(); it != items.end(); ++it) {
    if (content_item_key(*it) != key) continue;
    ContentItem taken = std::move(*it);
    // Erasing invalidates the iterator, so the item is moved out first and the loop ends here.
    items.erase(it);
    return taken;
  }
  return std::nullopt;
}

ItemKeys::ItemKeys(std::span<const ContentItem> items) {
  for (const ContentItem& item : items) hold(item);
}

void ItemKeys::hold(const ContentItem& item) {
  if (item.project_id) held_.insert(project_key(item.provider, *item.project_id));
}

bool ItemKeys::claim(Provider provider, std::string_view project_id) {
  // insert reports true only for a new key, so testing and holding are one step.
  return held_.insert(project_key(provider, project_id)).second;
}

void ItemKeys::settle(ContentItem& item) {
  // An item must be settled once and not held beforehand: otherwise it would find its own key
  // taken and lose its project id.
  if (item.project_id && !claim(item.provider, *item.project_id)) item.project_id.reset();
}

// With two items of modrinth project "abc", the first keeps "modrinth:abc" and the second loses
// its project id, so its key starts with "file:". No item is removed.
void keep_item_keys_unique(std::vector<ContentItem>& items) {
  ItemKeys keys;
  for (ContentItem& item : items) keys.settle(item);
}

Result<ContentLock> read_content_lock(const InstanceDir& dir) {
  const fs::path path = dir.content_lock();
  std::error_code error;
  // The call may set error for a missing path too, so the not_found type has to be tested before
  // error.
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
    // An empty slug compares unequal, so an item without one can still match through its mod ids
    // below.
    if (item.slug == "iris") return true;
    if (std::find(item.mod_ids.begin(), item.mod_ids.end(), "iris") != item.mod_ids.end()) return true;
  }
  return false;
}

}  // namespace kavro
