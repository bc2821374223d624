/*
 * Checks how content items and locks are read, written, keyed and counted. Many read tests send
 * one text down two paths, json::read straight from the text and json::parse followed by
 * json::from_value, because the two differ in places, such as a repeated key. The write tests
 * compare exact text or read it back. Others put a lock file into a scratch instance folder and
 * call the functions that take an InstanceDir. kFullItem and full_item(), like kRequiredOnly and
 * required_only(), are text and record of the same item and have to change together.
 */
#include "core/content/content.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <string>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/json/json_record.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;
using test::write_file;

// Every key, in declaration order, on one line.
const std::string kFullItem =
    R"({"provider": "modrinth", "kind": "mod", "project_id": "AANobbMI", "version_id": "v1", "slug": "sodium", )"
    R"("title": "Sodium", "version_name": "0.6.0", "file_name": "sodium.jar", "sha1": "abc", "sha512": "def", )"
    R"("size": 1024, "urls": ["https://a/x.jar", "https://b/x.jar"], "manual_url": null, "enabled": true, )"
    R"("pinned": true, "origin": "perf_stack", )"
    R"("dependencies": [{"provider": "modrinth", "project_id": "P7dR8mSH", "version_id": null, "kind": "required"}], )"
    R"("mod_ids": ["sodium"], "mod_version": "0.6.0+mc1.21", "depends": {"minecraft": ">=1.21", "fabricloader": "*"}, )"
    R"("breaks": {"optifine": "*"}, "review": null, "icon_url": "https://cdn/icon.png", "installed_at": 1700000000})";

// manual_url and review stay unset here because the text gives them as null. The text lists
// minecraft before fabricloader, which makes no difference to the record.
ContentItem full_item() {
  ContentItem item;
  item.provider = Provider::modrinth;
  item.kind = ContentKind::mod;
  item.project_id = "AANobbMI";
  item.version_id = "v1";
  item.slug = "sodium";
  item.title = "Sodium";
  item.version_name = "0.6.0";
  item.file_name = "sodium.jar";
  item.sha1 = "abc";
  item.sha512 = "def";
  item.size = 1024;
  item.urls = {"https://a/x.jar", "https://b/x.jar"};
  item.enabled = true;
  item.pinned = true;
  item.origin = Origin::perf_stack;
  item.dependencies = {DepRef{Provider::modrinth, "P7dR8mSH", std::nullopt, DepKind::required}};
  item.mod_ids = {"sodium"};
  item.mod_version = "0.6.0+mc1.21";
  item.depends = {{"fabricloader", "*"}, {"minecraft", ">=1.21"}};
  item.breaks = {{"optifine", "*"}};
  item.icon_url = "https://cdn/icon.png";
  item.installed_at = 1700000000;
  return item;
}

// The required and optional keys only.
const std::string kRequiredOnly =
    R"({"provider": "local", "kind": "resourcepack", "title": "T", "version_name": "V", "file_name": "f.zip", )"
    R"("sha1": "s", "size": 0, "enabled": false, "origin": "user", "installed_at": -5})";

// The text also gives size 0, enabled false and origin user. They are not set here, so the
// comparison relies on ContentItem starting out with exactly these values.
ContentItem required_only() {
  ContentItem item;
  item.provider = Provider::local;
  item.kind = ContentKind::resourcepack;
  item.title = "T";
  item.version_name = "V";
  item.file_name = "f.zip";
  item.sha1 = "s";
  item.installed_at = -5;
  return item;
}

// The text with the first occurrence of `from` replaced by `to`.
std::string replaced(std::string text, std::string_view from, std::string_view to) {
  const auto at = text.find(from);
  // Catches an edit whose pattern no longer occurs in the text. The replace below would then throw
  // std::out_of_range for npos, so a case cannot go on with unedited text.
  EXPECT_NE(at, std::string::npos) << from;
  return text.replace(at, from.size(), to);
}
std::string full_with(std::string_view from, std::string_view to) { return replaced(kFullItem, from, to); }
// The required keys and the given members.
std::string required_plus(std::string_view members) {
  // Hooks onto the end of kRequiredOnly, so installed_at has to stay its last key with the value
  // -5. The members "urls": null turn the tail into -5, "urls": null}.
  return replaced(kRequiredOnly, "-5}", "-5, " + std::string(members) + "}");
}

// The full item as a JSON array of its 24 values, followed by `extra` elements.
std::string full_array(std::size_t count) {
  // The position of a value decides which field it fills, so this list follows the declaration
  // order of the record. count takes that many values from the front: 24 is a whole item, 25 adds
  // one element too many, and a larger count would run past the end of the list.
  const std::string values[] = {R"("modrinth")",
                                R"("mod")",
                                "null",
                                "null",
                                "null",
                                R"("Sodium")",
                                R"("0.6.0")",
                                R"("sodium.jar")",
                                R"("abc")",
                                R"("def")",
                                "1024",
                                R"(["https://a/x.jar"])",
                                "null",
                                "true",
                                "false",
                                R"("user")",
                                "[]",
                                "[]",
                                "null",
                                "{}",
                                "{}",
                                "null",
                                "null",
                                "1700000000",
                                R"("extra")"};
  std::string out = "[";
  for (std::size_t i = 0; i < count; ++i) out += (i ? ", " : "") + values[i];
  return out + "]";
}

// The array's values: the full item without its project, with one address and the defaults of the rest.
ContentItem full_array_item() {
  ContentItem item = full_item();
  // These five are null in the array. The hash, title, file name, size and time keep the values of
  // the full item.
  item.project_id = item.version_id = item.slug = item.mod_version = item.icon_url = std::nullopt;
  // The array holds the first address only, and resize(1) keeps just that one.
  item.urls.resize(1);
  item.pinned = false;
  item.origin = Origin::user;
  item.dependencies.clear();
  item.mod_ids.clear();
  item.depends.clear();
  item.breaks.clear();
  return item;
}

using Expect = std::function<ContentItem()>;
// Needed beside the empty string, which already means that the reader succeeds. No reader message
// has this text.
constexpr std::string_view kSame = "<same>";

// One item: the text, and for the text reader and the value reader either success (empty) with the record from
// `expect`, or the message (without position). kSame: the value reader answers as the text reader.
struct ItemCase {
  std::string name;
  std::string text;
  // Builds the expected record on demand. It is null where the text reader fails, so it may be
  // called only after a check.
  Expect expect;
  std::string text_error;
  // A view, so the text given here has to outlive the table; the rows pass string literals.
  std::string_view value_error = kSame;
};

// The order of the words is part of the expected message.
const std::string kProviderWords = "one of `modrinth`, `curseforge`, `local`, `kavro`";

TEST(ContentItemRead, TextAndValueReaders) {
  // Makes the expected record for a text that differs from kFullItem in one place. The edit is
  // captured by value because the returned function is called long after this lambda's argument is
  // gone.
  const auto full_edited = [](std::function<void(ContentItem&)> edit) -> Expect {
    return [edit] {
      ContentItem item = full_item();
      edit(item);
      return item;
    };
  };
  // Absent and null are different things: pinned and urls may be left out but not be null, while
  // project_id and sha512 may be null. With several keys missing, the one declared first is named.
  // Whole numbers written as 5.0 or 1e3 count as floating point and are refused, and
  // 9223372036854775808 is one above the largest i64. The length in an array error is not always
  // the element count: nine elements are reported as length 10.
  const ItemCase cases[] = {
      {"every key", kFullItem, full_item, ""},
      {"required keys only", kRequiredOnly, required_only, ""},
      {"without enabled", full_with(R"("enabled": true, )", ""), nullptr, "missing field `enabled`"},
      {"without provider and title",
       replaced(full_with(R"({"provider": "modrinth", )", "{"), R"("title": "Sodium", )", ""), nullptr,
       "missing field `provider`"},
      {"sha512 null", full_with(R"("def")", "null"), full_edited([](ContentItem& i) { i.sha512.reset(); }), ""},
      {"project_id null", full_with(R"("AANobbMI")", "null"), full_edited([](ContentItem& i) { i.project_id.reset(); }),
       ""},
      {"pinned null", full_with(R"("pinned": true)", R"("pinned": null)"), nullptr,
       "invalid type: null, expected a boolean"},
      {"title null", full_with(R"("Sodium")", "null"), nullptr, "invalid type: null, expected a string"},
      {"urls null", required_plus(R"("urls": null)"), nullptr, "invalid type: null, expected a sequence"},
      {"provider with a capital", full_with(R"("provider": "modrinth", "kind")", R"("provider": "Modrinth", "kind")"),
       nullptr, "unknown variant `Modrinth`, expected " + kProviderWords},
      {"provider as a one-key object",
       full_with(R"("provider": "modrinth", "kind")", R"("provider": {"local": null}, "kind")"),
       full_edited([](ContentItem& i) { i.provider = Provider::local; }), ""},
      {"provider as a two-key object",
       full_with(R"("provider": "modrinth", "kind")", R"("provider": {"local": null, "kavro": null}, "kind")"), nullptr,
       "expected value", "invalid value: map, expected map with a single key"},
      {"provider as a number", full_with(R"("provider": "modrinth", "kind")", R"("provider": 5, "kind")"), nullptr,
       "expected value", "invalid type: integer `5`, expected string or map"},
      {"origin unknown", full_with(R"("perf_stack")", R"("pack")"), nullptr,
       "unknown variant `pack`, expected one of `user`, `dependency`, `perf_stack`, `companion`, `modpack`"},
      {"size 0", full_with("1024", "0"), full_edited([](ContentItem& i) { i.size = 0; }), ""},
      {"size 5.0", full_with("1024", "5.0"), nullptr, "invalid type: floating point `5.0`, expected u64"},
      {"size -1", full_with("1024", "-1"), nullptr, "invalid value: integer `-1`, expected u64"},
      {"size 1e3", full_with("1024", "1e3"), nullptr, "invalid type: floating point `1000.0`, expected u64"},
      {"installed_at above i64", full_with("1700000000", "9223372036854775808"), nullptr,
       "invalid value: integer `9223372036854775808`, expected i64"},
      {"depends with a key twice", required_plus(R"("depends": {"b": "1", "a": "2", "b": "3"})"),
       [] {
         ContentItem item = required_only();
         // Inside a map a repeated key is no error and the later value wins, so b ends as "3". A
         // repeated field of the record itself is refused by the text reader.
         item.depends = {{"a", "2"}, {"b", "3"}};
         return item;
       },
       ""},
      {"depends with a null value", required_plus(R"("depends": {"a": null})"), nullptr,
       "invalid type: null, expected a string"},
      {"unknown keys", R"({"zzz": [1, {"x": null}], )" + kRequiredOnly.substr(1), required_only, ""},
      {"title twice", full_with(R"("Sodium")", R"("A", "title": "B")"), nullptr, "duplicate field `title`",
       ""},  // a parsed object holds the later title only
      {"title and kind of the wrong type, title first", R"({"title": 2, "kind": 1})", nullptr,
       "invalid type: integer `2`, expected a string", "invalid type: integer `1`, expected string or map"},
      {"dependency without version_id", full_with(R"("version_id": null, "kind": "required")", R"("kind": "required")"),
       full_edited([](ContentItem& i) { i.dependencies[0].version_id.reset(); }), ""},
      {"dependency array of 3",
       full_with(R"([{"provider": "modrinth", "project_id": "P7dR8mSH", "version_id": null, "kind": "required"}])",
                 R"([["local", "x", null]])"),
       nullptr, "invalid length 3, expected struct DepRef with 4 elements"},
      {"dependency as an array of 4",
       full_with(R"([{"provider": "modrinth", "project_id": "P7dR8mSH", "version_id": null, "kind": "required"}])",
                 R"([["modrinth", "P7dR8mSH", null, "required"]])"),
       full_item, ""},
      {"null item", "null", nullptr, "invalid type: null, expected struct ContentItem"},
      {"array of 24", full_array(24), full_array_item, ""},
      {"array of 23", full_array(23), nullptr, "invalid length 23, expected struct ContentItem with 24 elements"},
      {"array of 9", full_array(9), nullptr, "invalid length 10, expected struct ContentItem with 24 elements"},
      {"array of 2", full_array(2), nullptr, "invalid length 2, expected struct ContentItem with 24 elements"},
      {"array of 25", full_array(25), nullptr, "trailing characters",
       "invalid length 25, expected fewer elements in array"},
  };
  for (const ItemCase& c : cases) {
    SCOPED_TRACE(c.name);
    // First path: the reader works on the text itself and meets the keys in the order they are
    // written, so with title and kind both wrong it complains about title.
    const auto text = json::read<ContentItem>(c.text);
    if (c.text_error.empty()) {
      // An ASSERT leaves the whole test, so one failure here also skips the remaining cases. It
      // has to come before the result is dereferenced.
      ASSERT_TRUE(text) << text.error().text();
      EXPECT_EQ(*text, c.expect());
    } else {
      ASSERT_FALSE(text);
      // Compares the message alone; the exact positions have a test of their own below.
      EXPECT_EQ(text.error().message, c.text_error);
      EXPECT_GE(text.error().line, 1u);  // text readers say where they stopped
    }

    // Second path: the same text goes through a generic value. Each row therefore has to be valid
    // JSON even when it is no valid item, or the case ends here before the value reader gets its
    // turn.
    const auto parsed = json::parse(c.text);
    ASSERT_TRUE(parsed) << parsed.error().text();
    const auto value = json::from_value<ContentItem>(*parsed);
    // Resolves kSame to the text reader's message. Both branches are views, and the result is
    // copied into a string of its own.
    const std::string value_error(c.value_error == kSame ? std::string_view(c.text_error) : c.value_error);
    if (value_error.empty()) {
      ASSERT_TRUE(value) << value.error().text();
      // The row with the title twice succeeds here without an expected record, because its text
      // reader fails. The next test checks the title that remains.
      if (c.expect) {
        EXPECT_EQ(*value, c.expect());
      }
    } else {
      ASSERT_FALSE(value);
      EXPECT_EQ(value.error().text(), value_error);  // no position
    }
  }
}

TEST(ContentItemRead, TheTitleTwiceInAParsedObjectKeepsTheLaterOne) {
  // The first title is already gone when from_value runs: json::parse keeps one value per key, so
  // there is no duplicate left to report.
  const auto value = json::from_value<ContentItem>(*json::parse(full_with(R"("Sodium")", R"("A", "title": "B")")));
  ASSERT_TRUE(value);
  EXPECT_EQ(value->title, "B");
}

TEST(ContentItemRead, TextErrorsCarryThePlaceWhereReadingStopped) {
  // A missing key is reported just behind the record's closing brace.
  const std::string without_enabled = "\n" + full_with(R"("enabled": true, )", "");
  auto read = json::read<ContentItem>(without_enabled);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(),
            fmt::format("missing field `enabled` at line 2 column {}", without_enabled.size() - 1));

  // Column 22 is the closing quote of the second "title". The duplicate is reported as soon as the
  // key is read, before its value is looked at.
  read = json::read<ContentItem>(R"({"title": "A", "title": "B"})");
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().text(), "duplicate field `title` at line 1 column 22");
}

TEST(ContentLockRead, ObjectAndArrayForms) {
  // An empty array reports length 1, not 0: the schema in front may be absent, so the first value
  // really missed is items at index 1. 4294967296 is one above the largest u32. A bad item inside
  // the list gives the same message as it does on its own.
  const std::pair<std::string, std::string> errors[] = {
      {R"({"schema": 3})", "missing field `items`"},
      {"[]", "invalid length 1, expected struct ContentLock with 2 elements"},
      {"[7]", "invalid length 1, expected struct ContentLock with 2 elements"},
      {R"({"schema": -1, "items": []})", "invalid value: integer `-1`, expected u32"},
      {R"({"schema": 4294967296, "items": []})", "invalid value: integer `4294967296`, expected u32"},
      {R"({"items": {}})", "invalid type: map, expected a sequence"},
      {R"("lock")", "invalid type: string \"lock\", expected struct ContentLock"},
      {R"({"items": [)" + kRequiredOnly + R"(, null]})", "invalid type: null, expected struct ContentItem"},
  };
  for (const auto& [text, message] : errors) {
    const auto read = json::read<ContentLock>(text);
    ASSERT_FALSE(read) << text;
    EXPECT_EQ(read.error().message, message) << text;
    // The parse result is dereferenced unchecked, so each text in this table must be valid JSON.
    const auto value = json::from_value<ContentLock>(*json::parse(text));
    ASSERT_FALSE(value) << text;
    EXPECT_EQ(value.error().text(), message) << text;
  }

  // A lock without a schema reads as schema 1, both forms are accepted, an unknown key is ignored,
  // and 4294967295 is the largest schema that fits.
  const std::pair<std::string, ContentLock> reads[] = {
      {R"({"items": []})", ContentLock{1, {}}},
      {"[7, []]", ContentLock{7, {}}},
      {R"({"schema": 4294967295, "items": [], "x": 1})", ContentLock{4294967295u, {}}},
      {R"({"items": [)" + kFullItem + ", " + kRequiredOnly + "]}", ContentLock{1, {full_item(), required_only()}}},
  };
  for (const auto& [text, lock] : reads) {
    EXPECT_EQ(json::read<ContentLock>(text), lock) << text;
    EXPECT_EQ(json::from_value<ContentLock>(*json::parse(text)), lock) << text;
  }
}

TEST(ReadContentLock, TheFileOfAnInstance) {
  ScratchDir scratch;
  const InstanceDir instance = test::instance_folder(scratch.path(), "inst");
  const fs::path file = instance.path() / ".kavro" / "content.json";
  // Overwrites the lock file with the text and returns the error of reading it. An ASSERT cannot
  // be used in a lambda that returns a value, so an unexpected success is recorded by EXPECT_FALSE
  // and answered with an empty CoreError instead of asking a successful result for its error.
  const auto error_of = [&](std::string_view text) {
    write_file(file, text);
    const auto read = read_content_lock(instance);
    EXPECT_FALSE(read) << text;
    return read ? CoreError{} : read.error();
  };

  // No instance folder, no .kavro folder: a lock that was never written.
  EXPECT_EQ(read_content_lock(test::instance_folder(scratch.path(), "nowhere")), (ContentLock{0, {}}));
  // Now the instance folder exists but .kavro does not. Schema 0 marks a lock that was never
  // written, whereas a file without a schema reads as 1, as the next step shows.
  fs::create_directories(instance.path());
  EXPECT_EQ(read_content_lock(instance), (ContentLock{0, {}}));

  // Blanks and line breaks after the value are allowed. Anything else there is an error, see the
  // second broken text.
  write_file(file, R"({"items": []})"
                   "\n \t\r\n");
  EXPECT_EQ(read_content_lock(instance), (ContentLock{1, {}}));
  // Blanks in front and the array form are accepted in the file too.
  write_file(file, "  [2, [" + kFullItem + "]]");
  EXPECT_EQ(read_content_lock(instance), (ContentLock{2, {full_item()}}));

  const std::string where = file.string();
  const std::pair<std::string, std::string> broken[] = {
      {"", "EOF while parsing a value at line 1 column 0"},
      {R"({"items": []} {})", "trailing characters at line 1 column 15"},
      {"\xEF\xBB\xBF{\"items\": []}", "expected value at line 1 column 1"},
      {"{\n  \"items\": [\n    {\"title\": \"x\"}\n  ]\n}", "missing field `provider` at line 3 column 18"},
  };
  for (const auto& [text, message] : broken) {
    const CoreError error = error_of(text);
    EXPECT_EQ(error.kind, ErrorKind::json);
    // The message names the file first, then the reader's message with its position.
    EXPECT_EQ(error.display(), "invalid JSON in " + where + ": " + message);
  }
  // A failed read leaves the file as it was.
  EXPECT_EQ(test::read_file(file), "{\n  \"items\": [\n    {\"title\": \"x\"}\n  ]\n}");

  fs::remove(file);
  // A folder under the lock's name exists but cannot be read as a file. That has to be an io error
  // with the path as its target, neither a JSON error nor an empty lock.
  fs::create_directories(file);
  const auto folder = read_content_lock(instance);
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().kind, ErrorKind::io);
  EXPECT_EQ(folder.error().target, where);

  // A lock that cannot even be looked up (here a link to itself) is an error, not a lock that was never written:
  // read as empty, an apply would leave behind every file the real lock holds.
  fs::remove(file);
  // The relative target is resolved in the link's own folder, so the link leads back to itself and
  // following it fails with an error other than "not found".
  fs::create_symlink(file.filename(), file);
  const auto looped = read_content_lock(instance);
  ASSERT_FALSE(looped);
  EXPECT_EQ(looped.error().kind, ErrorKind::io);
  EXPECT_EQ(looped.error().target, where);
}

TEST(ReadContentLock, AProjectKeyOnTwoItemsKeepsBothItemsAndKeysTheLaterByItsFile) {
  const std::string text = test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "content/lock_one_project_key_twice.json");
  ScratchDir scratch;
  const InstanceDir instance = test::instance_folder(scratch.path(), "inst");
  write_file(instance.content_lock(), text);
  struct Case {
    std::string what;
    std::function<ContentLock()> read;
  };
  // Both ways of reading have to settle the shared key, so that code working on a lock gets unique
  // keys wherever the lock came from.
  const Case cases[] = {
      {"the instance's lock file", [&] { return read_content_lock(instance).value(); }},
      {"a parsed value, as a history snapshot or the page hands it in",
       [&] { return json::from_value<ContentLock>(json::parse(text).value()).value(); }},
  };
  // The key of an item without a project is made of its hash and its path. The 40 digits have the
  // length of a hexadecimal SHA-1.
  const std::string later = "file:" + std::string(40, '2') + ":mods/fabric-api-0.76.0+1.19.2.jar";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Not const, because take_content_item is handed the item list itself. Each case reads its own
    // lock.
    ContentLock lock = c.read();
    ASSERT_EQ(lock.items.size(), 2u);
    EXPECT_EQ(content_item_key(lock.items[0]), "modrinth:P7dR8mSH");
    EXPECT_EQ(content_item_key(lock.items[1]), later);
    EXPECT_EQ(lock.items[1].version_name, "0.76.0+1.19.2") << "only the project id goes";
    // The reader has already dropped the second project id, so writing and reading once more finds
    // no clash and changes nothing.
    EXPECT_EQ(json::read<ContentLock>(content_lock_text(lock)).value(), lock) << "a lock of unique keys round-trips";
    // The key computed for an item must also find it again. With the project key still shared,
    // this lookup could not tell the two items apart.
    const auto taken = take_content_item(lock.items, later);
    ASSERT_TRUE(taken);
    EXPECT_EQ(taken->file_name, "fabric-api-0.76.0+1.19.2.jar");
  }
}

TEST(ContentLockWrite, AnEmptyLockIsFourLinesAndKeepsItsSchema) {
  // Schema 0 must survive writing and not turn into the default of 1. The text ends at the brace,
  // without a line break.
  EXPECT_EQ(content_lock_text(ContentLock{0, {}}), "{\n  \"schema\": 0,\n  \"items\": []\n}");
  EXPECT_EQ(content_lock_text(ContentLock{}), "{\n  \"schema\": 1,\n  \"items\": []\n}");
}

TEST(ContentLockWrite, PrettyLayoutOfTheFile) {
  ContentItem item = full_item();
  item.urls = {"https://a/x.jar"};
  item.depends = {};
  // Inserted with b first, while the expected text has a first: the output is sorted by key.
  item.depends["b"] = "2";
  item.depends["a"] = "1";
  // Empty maps and lists have to stay on one line as {} and [], unlike the filled ones.
  item.breaks.clear();
  item.mod_ids.clear();
  item.title = "Zo\xC3\xAB \"q\" \\ \x01\x1f\n";
  const std::string expected = R"({
  "schema": 3,
  "items": [
    {
      "provider": "modrinth",
      "kind": "mod",
      "project_id": "AANobbMI",
      "version_id": "v1",
      "slug": "sodium",
      "title": "Zoë \"q\" \\ \u0001\u001f\n",
      "version_name": "0.6.0",
      "file_name": "sodium.jar",
      "sha1": "abc",
      "sha512": "def",
      "size": 1024,
      "urls": [
        "https://a/x.jar"
      ],
      "manual_url": null,
      "enabled": true,
      "pinned": true,
      "origin": "perf_stack",
      "dependencies": [
        {
          "provider": "modrinth",
          "project_id": "P7dR8mSH",
          "version_id": null,
          "kind": "required"
        }
      ],
      "mod_ids": [],
      "mod_version": "0.6.0+mc1.21",
      "depends": {
        "a": "1",
        "b": "2"
      },
      "breaks": {},
      "review": null,
      "icon_url": "https://cdn/icon.png",
      "installed_at": 1700000000
    }
  ]
})";
  const ContentLock lock{3, {item}};
  EXPECT_EQ(content_lock_text(lock), expected);
  // Reading the expected text shows that the layout and the escapes lead back to the same record.
  EXPECT_EQ(json::read<ContentLock>(expected), lock);
}

TEST(ContentLockWrite, CompactMembersForThePage) {
  ContentItem item = required_only();
  item.installed_at = -1;
  std::string out;
  json::CompactWriter writer(out);
  // The field functions below add members to an object that is already open, so the caller has to
  // begin and end it, and the order of the calls is the order of the keys.
  writer.begin_object();
  serialize_kind_field(writer, ContentKind::shaderpack);
  serialize_provider_field(writer, Provider::kavro);
  serialize_lock_field(writer, "lock", ContentLock{0, {item}});
  writer.end_object();
  // Optional fields without a value are written as null and empty lists as [], so the keys that
  // kRequiredOnly leaves out do appear here.
  EXPECT_EQ(out,
            R"({"kind":"shaderpack","provider":"kavro","lock":{"schema":0,"items":[{"provider":"local",)"
            R"("kind":"resourcepack","project_id":null,"version_id":null,"slug":null,"title":"T","version_name":"V",)"
            R"("file_name":"f.zip","sha1":"s","sha512":null,"size":0,"urls":[],"manual_url":null,"enabled":false,)"
            R"("pinned":false,"origin":"user","dependencies":[],"mod_ids":[],"mod_version":null,"depends":{},)"
            R"("breaks":{},"review":null,"icon_url":null,"installed_at":-1}]}})");
}

TEST(ContentLockWrite, WhatIsWrittenReadsBackTheSame) {
  ContentItem odd = full_item();
  odd.title = "\xE2\x9C\x93 tab\t quote\" slash/ back\\";
  // The smallest i64 and the largest u64 would be rounded if a number passed through a double
  // anywhere on the way.
  odd.installed_at = INT64_MIN;
  odd.size = UINT64_MAX;
  odd.review = "built for Forge";
  const ContentLock lock{9, {odd, required_only()}};
  EXPECT_EQ(json::read<ContentLock>(content_lock_text(lock)), lock);
  EXPECT_EQ(json::read<ContentLock>(json::write_compact(lock)), lock);
  // The third path uses no text at all, so the generic value itself has to hold both extremes
  // exactly.
  EXPECT_EQ(json::from_value<ContentLock>(json::to_value(lock)), lock);
}

TEST(ContentLockWrite, AFileNameThatIsNotUtf8ReadsBackByteForByte) {
  ContentItem latin1 = full_item();
  // The byte E9 followed by a dot is not valid UTF-8, so this name cannot stand in JSON as it is.
  latin1.file_name = "caf\xE9.jar";
  latin1.title = "caf\xE9";
  const ContentLock lock{1, {latin1, required_only()}};
  const std::string text = content_lock_text(lock);
  // The bad byte is written as EF BF BD, the replacement character. The real name follows as
  // hexadecimal digits, in which 63 61 66 e9 spells the first four bytes.
  EXPECT_NE(text.find("\"file_name\": \"caf\xEF\xBF\xBD.jar\""), std::string::npos) << text;
  EXPECT_NE(text.find("\"file_name_bytes\": \"636166e92e6a6172\""), std::string::npos) << text;
  // The second search starts one character behind the first hit. The other item has a plain name
  // and must not get the extra member.
  EXPECT_EQ(text.find("file_name_bytes", text.find("file_name_bytes") + 1), std::string::npos) << "once, for one item";
  for (const auto& read : {json::read<ContentLock>(text), json::read<ContentLock>(json::write_compact(lock)),
                           json::from_value<ContentLock>(json::to_value(lock))}) {
    ASSERT_TRUE(read) << read.error().text();
    // Only the file name of this item is compared. Its title holds the same bad byte but gets no
    // second member with the bytes.
    EXPECT_EQ(read->items[0].file_name, "caf\xE9.jar");
    EXPECT_EQ(read->items[1], lock.items[1]);
  }

  // Bytes that do not give the name written beside them, or are UTF-8, or are no hexadecimal: the text stands.
  struct Case {
    std::string name;
    std::string bytes;
  };
  // In order: bytes that give another name, bytes that are valid UTF-8 and so needed no
  // replacement, a digit g, and an odd number of digits (15).
  const Case cases[] = {
      {"other.jar", "636166e92e6a6172"},
      {"caf\xEF\xBF\xBD.jar", "636166c3a92e6a6172"},
      {"caf\xEF\xBF\xBD.jar", "63616ge92e6a6172"},
      {"caf\xEF\xBF\xBD.jar", "636166e92e6a617"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.bytes);
    const std::string item =
        fmt::format(R"({{"provider":"local","kind":"mod","title":"T","version_name":"1","file_name":"{}","sha1":"s",)"
                    R"("size":1,"enabled":true,"origin":"user","installed_at":0,"file_name_bytes":"{}"}})",
                    c.name, c.bytes);
    const auto read = json::read<ContentItem>(item);
    // Unusable bytes do not make the item fail; the reader falls back to the written name.
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(read->file_name, c.name);
  }
  // 66 is the correct byte for the name f, so the repetition is the only reason left to refuse
  // this item.
  const auto twice = json::read<ContentItem>(
      R"({"provider":"local","kind":"mod","title":"T","version_name":"1","file_name":"f","sha1":"s","size":1,)"
      R"("enabled":true,"origin":"user","installed_at":0,"file_name_bytes":"66","file_name_bytes":"66"})");
  ASSERT_FALSE(twice);
  EXPECT_TRUE(twice.error().text().starts_with("duplicate field `file_name_bytes` at line 1")) << twice.error().text();
}

// A lock item of the given kind and state, with the required minimum of the rest.
std::string count_item(std::string_view kind, bool enabled) {
  // Doubled braces are literal ones in a fmt pattern, and a bool is printed as true or false,
  // which is also its JSON form.
  return fmt::format(R"({{"provider":"local","kind":"{}","title":"T","version_name":"1","file_name":"f","sha1":"s",)"
                     R"("size":1,"enabled":{},"origin":"user","installed_at":0}})",
                     kind, enabled);
}

TEST(CountEnabledContent, CountsEnabledItemsOfAKindOrOfAll) {
  struct Case {
    const char* name;
    std::string items;
    std::size_t mods;
    std::size_t all;
  };
  // Of the six mixed items two are enabled mods. An enabled resource pack and an enabled modpack
  // raise the total to 4; the disabled mod and shader pack count nowhere.
  const Case cases[] = {
      {"mixed kinds",
       count_item("mod", true) + "," + count_item("mod", false) + "," + count_item("resourcepack", true) + "," +
           count_item("mod", true) + "," + count_item("shaderpack", false) + "," + count_item("modpack", true),
       2, 4},
      {"no items", "", 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScratchDir home;
    const InstanceDir dir = test::instance_folder(home.path());
    write_file(dir.content_lock(), R"({"schema":1,"items":[)" + c.items + "]}");
    EXPECT_EQ(count_enabled_content(dir, ContentKind::mod), c.mods);
    EXPECT_EQ(count_enabled_content(dir), c.all);
  }
}

TEST(CountEnabledContent, AMissingLockIsNoneAndABrokenOneFails) {
  ScratchDir home;
  const InstanceDir dir = test::instance_folder(home.path());
  // A lock that was never written counts as 0 and is no error.
  EXPECT_EQ(count_enabled_content(dir, ContentKind::mod), 0u);
  const struct {
    const char* text;
    // The second text is valid JSON and its item has both fields that counting looks at, yet it
    // fails because the item lacks other required keys such as title. Counting is as strict as
    // reading.
    ErrorKind kind;
  } broken[] = {{"{\"items\":[", ErrorKind::json}, {R"({"items":[{"kind":"mod","enabled":true}]})", ErrorKind::json}};
  for (const auto& b : broken) {
    write_file(dir.content_lock(), b.text);
    const auto count = count_enabled_content(dir, ContentKind::mod);
    ASSERT_FALSE(count) << b.text;
    EXPECT_EQ(count.error().kind, b.kind) << b.text;
  }
  std::filesystem::remove(dir.content_lock());
  // The file has to be removed first to make room for the folder. Its parent is there already,
  // since the lock was written above.
  std::filesystem::create_directory(dir.content_lock());
  EXPECT_EQ(count_enabled_content(dir).error().kind, ErrorKind::io);
}

// One content-lock item with the fields the Iris check looks at; the rest are the required minimum.
std::string lock_item(std::string_view slug, bool enabled, std::string_view mod_ids) {
  // The slug also names the file. mod_ids is pasted in unquoted, so the caller passes a JSON array
  // such as ["sodium","iris"].
  return fmt::format(R"({{"provider":"modrinth","kind":"mod","slug":"{}","title":"T","version_name":"1",)"
                     R"("file_name":"{}.jar","sha1":"s","size":1,"enabled":{},"origin":"user","installed_at":0,)"
                     R"("mod_ids":{}}})",
                     slug, slug, enabled, mod_ids);
}

TEST(IrisCheck, CountsWhenAnEnabledItemNamesIt) {
  const ScratchDir dir;
  const InstanceDir instance = test::instance_folder(dir.path());
  struct Case {
    std::string lock;
    bool installed;
  };
  const auto lock_of = [](const std::string& item) { return R"({"schema":1,"items":[)" + item + "]}"; };
  // Either the slug or one of the mod ids is enough, but the spelling must match exactly and the
  // item must be enabled. The answer is a plain yes or no, so an unreadable lock gives false here,
  // where count_enabled_content gives an error.
  const Case cases[] = {
      {lock_of(lock_item("iris", false, "[]")), false},
      {lock_of(lock_item("other", true, R"(["sodium","iris"])")), true},
      {lock_of(lock_item("iris", true, "[]")), true},
      {lock_of(lock_item("Iris", true, R"(["IRIS"])")), false},
      // An item the lock reader refuses (no title) makes the whole lock unreadable: no Iris.
      {R"({"schema":1,"items":[{"slug":"iris","enabled":true,"mod_ids":[]}]})", false},
      {"not json", false},
  };
  for (const auto& c : cases) {
    // The cases share one instance folder, and each overwrites the lock of the case before it.
    test::write_file(instance.content_lock(), c.lock);
    EXPECT_EQ(iris_installed(instance), c.installed) << c.lock;
  }
}

}  // namespace
}  // namespace kavro
