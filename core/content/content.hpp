// The content records of an instance (its lock, the items, their dependencies) and the lock file
// .kavro/content.json: its reader and the pretty (file) and compact (page) writers.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "core/base/error.hpp"
#include "core/catalogue/vocabulary.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

enum class Origin { user, dependency, perf_stack, companion, modpack };

constexpr auto json_vocabulary(json::Of<Origin>) {
  return json::vocabulary<Origin>({{Origin::user, "user"},
                                   {Origin::dependency, "dependency"},
                                   {Origin::perf_stack, "perf_stack"},
                                   {Origin::companion, "companion"},
                                   {Origin::modpack, "modpack"}});
}
// One installed file. Copies are deep: nothing is shared between two items.
struct ContentItem {
  Provider provider = Provider::modrinth;
  ContentKind kind = ContentKind::mod;
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::optional<std::string> slug;
  std::string title;
  std::string version_name;
  std::string file_name;
  std::string sha1;  // any text: the readers check neither its length nor its digits
  std::optional<std::string> sha512;
  std::uint64_t size = 0;
  std::vector<std::string> urls;
  std::optional<std::string> manual_url;
  bool enabled = false;
  bool pinned = false;
  Origin origin = Origin::user;
  std::vector<DepRef> dependencies;
  std::vector<std::string> mod_ids;
  std::optional<std::string> mod_version;
  std::map<std::string, std::string> depends;
  std::map<std::string, std::string> breaks;
  std::optional<std::string> review;
  std::optional<std::string> icon_url;
  std::int64_t installed_at = 0;  // Unix seconds
  bool operator==(const ContentItem&) const = default;
};

struct ContentLock {
  std::uint32_t schema = 1;  // carried unchanged: every writer writes the number the lock holds
  std::vector<ContentItem> items;
  bool operator==(const ContentLock&) const = default;
};

// Ten required keys, three optional ones (none when absent, yet an element of their own in the array form) and
// eleven defaulted ones.
constexpr auto json_record(json::Of<ContentItem>) {
  using json::defaulted;
  using json::field;
  using I = ContentItem;
  return json::record(
      "ContentItem", field("provider", &I::provider), field("kind", &I::kind), field("project_id", &I::project_id),
      field("version_id", &I::version_id), field("slug", &I::slug), field("title", &I::title),
      field("version_name", &I::version_name), field("file_name", &I::file_name), field("sha1", &I::sha1),
      field("sha512", &I::sha512, defaulted), field("size", &I::size), field("urls", &I::urls, defaulted),
      field("manual_url", &I::manual_url, defaulted), field("enabled", &I::enabled),
      field("pinned", &I::pinned, defaulted), field("origin", &I::origin),
      field("dependencies", &I::dependencies, defaulted), field("mod_ids", &I::mod_ids, defaulted),
      field("mod_version", &I::mod_version, defaulted), field("depends", &I::depends, defaulted),
      field("breaks", &I::breaks, defaulted), field("review", &I::review, defaulted),
      field("icon_url", &I::icon_url, defaulted), field("installed_at", &I::installed_at));
}

namespace json {
// The record's codec, except that a file name travels byte for byte: one that is not UTF-8 is written as text
// with U+FFFD in place of its bad bytes (what the page shows and older readers take) and, beside it, under
// "file_name_bytes", as its bytes in lowercase hexadecimal. Reading puts those bytes back when they are not UTF-8
// and give the written text; otherwise the text stands.
template <>
struct Codec<ContentItem> {
  static bool read(Reader& r, ContentItem& out);
  static bool read(const Value& v, ContentItem& out, Error& e);
  static void write(Writer& w, const ContentItem& v);
};
}  // namespace json

constexpr auto json_record(json::Of<ContentLock>) {
  using json::field;
  return json::record("ContentLock", field("schema", &ContentLock::schema, json::defaulted),
                      field("items", &ContentLock::items));
}

namespace json {
// The record's codec, except that reading settles the keys (keep_item_keys_unique): a lock an older build wrote
// with one project's key on two items reads with both items, the later keyed by its file.
template <>
struct Codec<ContentLock> {
  static bool read(Reader& r, ContentLock& out);
  static bool read(const Value& v, ContentLock& out, Error& e);
  static void write(Writer& w, const ContentLock& v);
};
}  // namespace json

// The lock of an instance folder. No lock file reads as schema 0 with no items; a lock file whose metadata cannot be
// looked up or that cannot be read is an io error, one that is no valid lock a json error, both with the path.
Result<ContentLock> read_content_lock(const InstanceDir& dir);

// Enabled items of the instance's lock, of one kind or of every kind. A missing lock counts none; a lock that
// cannot be read fails with the reader's error.
Result<std::size_t> count_enabled_content(const InstanceDir& dir, std::optional<ContentKind> kind = std::nullopt);

// The key of an item across locks: "{provider}:{project id}", or without a project id "file:{sha1}:{kind
// folder}/{file name}" ("file:{sha1}:{kind folder}:{file name bytes in lowercase hexadecimal}" for a name that
// is not UTF-8), so the same bytes under two paths are two items.
std::string content_item_key(const ContentItem& item);

// The folder below the game folder that holds items of the kind: mods, resourcepacks, shaderpacks, modpacks.
std::string_view content_kind_folder(ContentKind kind);

// Where the item's file lies below the game folder: its kind folder and file name, ".disabled" added when the
// item is disabled. The name is used as it stands: callers check it with content_item_names_problem first.
std::filesystem::path installed_path(const ContentItem& item);

// Why the item's file name or SHA-1 cannot become a path (a lock is a file anyone may write), or none when both
// can: the file name must be one safe component, the SHA-1 exactly 40 hexadecimal digits.
std::optional<std::string> content_item_names_problem(const ContentItem& item);

// Drops every item with the new item's key, or of its kind with its file name (byte for byte, as the file system
// compares names), then appends the new item; the other items keep their order.
void upsert_content_item(std::vector<ContentItem>& items, ContentItem item);

// The same as upsert_content_item for each added item in turn, in time linear in the items rather than quadratic.
void upsert_content_items(std::vector<ContentItem>& items, std::vector<ContentItem> added);

// Removes and answers the first item with the key; none (and the list unchanged) when no item has it.
std::optional<ContentItem> take_content_item(std::vector<ContentItem>& items, std::string_view key);

// The project keys that items hold, for every maker of items that gives an item a project. A key names one item of
// a lock: an item whose project's key another item holds keeps the key of its file (no project id) instead.
class ItemKeys {
 public:
  ItemKeys() = default;
  // Holds the keys of the items that have a project id.
  explicit ItemKeys(std::span<const ContentItem> items);
  void hold(const ContentItem& item);
  // Whether the provider's project key was free; it is held from now on when it was.
  [[nodiscard]] bool claim(Provider provider, std::string_view project_id);
  // Claims the item's project key; when another item holds it, the item drops its project id and keys by its file.
  // An item without project id is left as it is.
  void settle(ContentItem& item);

 private:
  std::unordered_set<std::string> held_;
};

// Settles every item in list order: the first item of a project keeps the project's key, each later one keys by
// its file, so no two items share a key (two items of the same path and bytes aside: those are one file).
void keep_item_keys_unique(std::vector<ContentItem>& items);

// The lock as the whole value at the writer's place: in the pretty layout of the file with a pretty writer.
void serialize_content_lock(json::Writer& writer, const ContentLock& lock);
// The file's text: pretty, every key present, no line feed after the closing brace.
std::string content_lock_text(const ContentLock& lock);

// The member `key` of an object being written, holding the lock (compact with a compact writer, for the page).
void serialize_lock_field(json::Writer& writer, std::string_view key, const ContentLock& lock);
// The members "kind" and "provider" of an object being written, as their words.
void serialize_kind_field(json::Writer& writer, ContentKind kind);
void serialize_provider_field(json::Writer& writer, Provider provider);

// Whether the instance's content lock holds an enabled Iris mod; false when it cannot be read.
bool iris_installed(const InstanceDir& dir);

}  // namespace kavro
