/*
 * Pins down how instance records are read from and written to JSON, including the exact wording
 * and position of the error messages. The read tables run a text through a reader and compare the
 * result either with a changed copy of the default record or with an error text. The write tests
 * use one fully filled record and its expected file text, so that both directions are checked
 * against the same pair. The remaining tests cover reading from disk, display names and the step
 * from a creation request to a new record.
 */
#include "core/instance/instances.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/json/json_record.hpp"
#include "support/instance_texts.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using Edit = std::function<void(Instance&)>;

// Starts from the default record and applies the change in place. Comparing against such a copy
// also shows that fields the change doesn't mention kept their defaults.
Instance edited(const Edit& edit) {
  Instance instance = default_instance();
  // A table entry of nullptr becomes an empty std::function, and calling one throws
  // std::bad_function_call. Without this test, a case such as `{}`, which expects the plain
  // default record, would throw instead of comparing.
  if (edit) edit(instance);
  return instance;
}

// One reader case: the text, and either the record it reads as (default_instance changed by `edit`) or the exact
// error text, position included.
struct ReadCase {
  std::string text;
  // Left as nullptr both when the default record is expected unchanged and in error cases, where
  // it isn't looked at.
  Edit edit;
  // Also selects the branch in check: an empty string means that the read has to succeed.
  std::string error;
};

// Shared by the text and value tables. The ASSERT macros return from this function only, so a
// failed case doesn't stop the loop in the caller, and later cases still run.
void check(const ReadCase& c, const std::expected<Instance, json::Error>& read) {
  // The outcome is asserted before the result is used in both branches, because reading the value
  // of a failed std::expected, or the error of a successful one, is undefined behaviour.
  if (c.error.empty()) {
    ASSERT_TRUE(read) << read.error().text();
    EXPECT_EQ(*read, edited(c.edit));
  } else {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().text(), c.error);
  }
}

// The lists hold only the part of the message that the two readers share; text cases append their
// position. The wording depends on the number of words: the two values of `gc` give "`g1` or
// `zgc_generational`", while these longer lists begin with "one of".
const std::string kStatusWords = "one of `new`, `installing`, `ready`, `incomplete`, `unsupported_loader`";
const std::string kLoaderWords = "one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`";

// Unknown keys are skipped with whatever they contain. The keys beside `status` in a `state`
// object are judged after its closing brace, since `status` may come last: a second `reason` for
// `incomplete` is reported at column 64, the brace, whereas a second top-level `name` is reported
// at column 20, where that key ends. For `ready`, even two `reason` keys are ignored. In the array
// form the tag is not counted, so `["ready", "x"]` has length 1 where 0 is expected.
TEST(InstanceRead, FileReaderTable) {
  // Columns count from 1 and show how far the reader had got. In `{"loader": "Fabric"}` the word
  // is refused at column 19, its closing quote. In `{"gc": null}` reading stops at column 8, the
  // first letter of null. A missing key is noticed at the closing bracket of its object: in
  // `{"resolution": {"width": 1}}` that is column 27. Changing the spacing of a case therefore
  // changes its expected position.
  const ReadCase cases[] = {
      // Missing keys take the default record's values, also where that value is not empty.
      {"{}", nullptr, ""},
      {" \t\r\n{}\n", nullptr, ""},
      {R"({"loader_version": null, "memory_mb": null, "last_played": null, "java_path": null})", nullptr, ""},
      {R"({"preset": null})", [](Instance& i) { i.preset.reset(); }, ""},
      {R"({"preset": "smooth"})", [](Instance& i) { i.preset = "smooth"; }, ""},
      {R"({"perf_profiles": []})", [](Instance& i) { i.perf_profiles.clear(); }, ""},
      {R"({"companion": false})", [](Instance& i) { i.companion = false; }, ""},
      {R"({"created_at": -5, "play_time_secs": 18446744073709551615, "memory_mb": 4294967295})",
       [](Instance& i) {
         i.created_at = -5;
         // The largest u64 and, below, the largest u32 must survive unrounded. One more in
         // `memory_mb`, 4294967296, is refused in a later case. The ull suffix is needed because
         // this literal doesn't fit a signed 64-bit type.
         i.play_time_secs = 18446744073709551615ull;
         i.memory_mb = 4294967295u;
       },
       ""},
      {R"({"weird": {"a": [1, 2.5, null]}, "id": "x"})", [](Instance& i) { i.id = "x"; }, ""},
      // Array form: values in declaration order, the rest from the default record.
      {R"(["a", "b", "1.21"])",
       [](Instance& i) {
         i.id = "a";
         i.name = "b";
         i.minecraft = "1.21";
       },
       ""},
      {"[]", nullptr, ""},
      // Vocabularies: the exact word, or an object with that single key and null.
      {R"({"loader": {"quilt": null}, "gc": "g1"})",
       [](Instance& i) {
         // The object spelling `{"quilt": null}` and the plain word `"g1"` give ordinary enum
         // values, so the record doesn't keep which spelling was used.
         i.loader = Loader::quilt;
         i.gc = Gc::g1;
       },
       ""},
      {R"({"loader": "Fabric"})", nullptr,
       "unknown variant `Fabric`, expected " + kLoaderWords + " at line 1 column 19"},
      {R"({"loader": {"Vanilla": 5}})", nullptr,
       "unknown variant `Vanilla`, expected " + kLoaderWords + " at line 1 column 21"},
      {R"({"loader": {"quilt": 1}})", nullptr, "invalid type: integer `1`, expected unit at line 1 column 22"},
      {R"({"gc": "zgc"})", nullptr, "unknown variant `zgc`, expected `g1` or `zgc_generational` at line 1 column 12"},
      {R"({"gc": null})", nullptr, "expected value at line 1 column 8"},
      // Null only where the field is optional.
      {R"({"companion": null})", nullptr, "invalid type: null, expected a boolean at line 1 column 18"},
      {R"({"perf_profiles": null})", nullptr, "invalid type: null, expected a sequence at line 1 column 22"},
      {R"({"created_at": null})", nullptr, "invalid type: null, expected i64 at line 1 column 19"},
      {R"({"name": null})", nullptr, "invalid type: null, expected a string at line 1 column 13"},
      {R"({"state": null})", nullptr,
       "invalid type: null, expected internally tagged enum InstallState at line 1 column 14"},
      {R"({"pending_manual": null})", nullptr, "invalid type: null, expected a sequence at line 1 column 23"},
      // Integer widths.
      {R"({"play_time_secs": -1})", nullptr, "invalid value: integer `-1`, expected u64 at line 1 column 21"},
      {R"({"memory_mb": 4294967296})", nullptr,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 24"},
      {R"({"created_at": 1.5})", nullptr, "invalid type: floating point `1.5`, expected i64 at line 1 column 18"},
      {R"({"extra_jvm_args": ["-Xss2m", 3]})", nullptr,
       "invalid type: integer `3`, expected a string at line 1 column 31"},
      // Duplicates, also of equal values and of null.
      {R"({"name": "a", "name": "a"})", nullptr, "duplicate field `name` at line 1 column 20"},
      {R"({"account": null, "account": null})", nullptr, "duplicate field `account` at line 1 column 27"},
      // Not a record, trailing text, too many array values.
      {R"("text")", nullptr, "invalid type: string \"text\", expected struct Instance at line 1 column 6"},
      {"{} {}", nullptr, "trailing characters at line 1 column 4"},
      {R"(["", "", "", "fabric", null, 0, null, 0, null, "g1", [], null, null, [], true, null, null,
          {"status": "new"}, [], null, [], null, 1])",
       nullptr, "trailing characters at line 2 column 50"},

      // InstallState.
      {R"({"state": {"reason": "Installation cancelled", "status": "incomplete"}})",
       [](Instance& i) { i.state = InstallState::incomplete("Installation cancelled"); }, ""},
      {R"({"state": {"status": "ready", "reason": "x", "reason": "y"}})",
       [](Instance& i) { i.state = InstallState::of(InstallStatus::ready); }, ""},
      {R"({"state": {"version": "", "status": "unsupported_loader", "loader": "Quilt", "x": 1}})",
       [](Instance& i) { i.state = InstallState::unsupported_loader("Quilt", ""); }, ""},
      {R"({"state": ["installing"]})", [](Instance& i) { i.state = InstallState::of(InstallStatus::installing); }, ""},
      {R"({"state": ["incomplete", "r"]})", [](Instance& i) { i.state = InstallState::incomplete("r"); }, ""},
      {R"({"state": ["unsupported_loader", "Forge", "47.2.0"]})",
       [](Instance& i) { i.state = InstallState::unsupported_loader("Forge", "47.2.0"); }, ""},
      {R"({"state": "ready"})", nullptr,
       "invalid type: string \"ready\", expected internally tagged enum InstallState at line 1 column 17"},
      {R"({"state": {"status": "Ready"}})", nullptr,
       "unknown variant `Ready`, expected " + kStatusWords + " at line 1 column 28"},
      {R"({"state": {"status": 1}})", nullptr,
       "invalid type: integer `1`, expected variant identifier at line 1 column 22"},
      {R"({"state": {"reason": "x"}})", nullptr, "missing field `status` at line 1 column 25"},
      {R"({"state": {"status": "new", "status": "new"}})", nullptr, "duplicate field `status` at line 1 column 36"},
      {R"({"state": {"status": "incomplete"}})", nullptr, "missing field `reason` at line 1 column 34"},
      {R"({"state": {"status": "incomplete", "reason": 7}})", nullptr,
       "invalid type: integer `7`, expected a string at line 1 column 47"},
      {R"({"state": {"status": "incomplete", "reason": "a", "reason": "b"}})", nullptr,
       "duplicate field `reason` at line 1 column 64"},
      {R"({"state": {"status": "unsupported_loader", "version": "1"}})", nullptr,
       "missing field `loader` at line 1 column 58"},
      {R"({"state": {"status": "unsupported_loader", "loader": "Forge"}})", nullptr,
       "missing field `version` at line 1 column 61"},
      {R"({"state": []})", nullptr, "missing field `status` at line 1 column 12"},
      {R"({"state": ["ready", "x"]})", nullptr,
       "invalid length 1, expected 0 elements in sequence at line 1 column 24"},
      {R"({"state": ["incomplete"]})", nullptr,
       "invalid length 0, expected struct variant InstallState::Incomplete with 1 element at line 1 column 24"},
      {R"({"state": ["incomplete", "a", "b"]})", nullptr,
       "invalid length 2, expected 1 element in sequence at line 1 column 34"},
      {R"({"state": ["unsupported_loader", "Forge"]})", nullptr,
       "invalid length 1, expected struct variant InstallState::UnsupportedLoader with 2 elements at line 1 column "
       "41"},
      {R"({"state": ["unsupported_loader", "a", "b", "c"]})", nullptr,
       "invalid length 3, expected 2 elements in sequence at line 1 column 47"},

      // Resolution.
      {R"({"resolution": {"width": 0, "height": 0}})",
       [](Instance& i) {
         // Zero is a value like the others: 0 by 0 gives a resolution that is present, which
         // differs from having none. The reader checks the integer range and not whether the size
         // makes sense.
         i.resolution = Resolution{0, 0};
       },
       ""},
      {R"({"resolution": [1920, 1080]})",
       [](Instance& i) {
         i.resolution = Resolution{1920, 1080};
       },
       ""},
      {R"({"resolution": {"width": 1}})", nullptr, "missing field `height` at line 1 column 27"},
      {R"({"resolution": {}})", nullptr, "missing field `width` at line 1 column 17"},
      {R"({"resolution": {"width": -1, "height": 0}})", nullptr,
       "invalid value: integer `-1`, expected u32 at line 1 column 27"},
      {R"({"resolution": {"width": 1280.5, "height": 0}})", nullptr,
       "invalid type: floating point `1280.5`, expected u32 at line 1 column 31"},
      {R"({"resolution": {"width": 4294967296, "height": 0}})", nullptr,
       "invalid value: integer `4294967296`, expected u32 at line 1 column 35"},
      {R"({"resolution": [1920]})", nullptr,
       "invalid length 1, expected struct Resolution with 2 elements at line 1 column 21"},
      {R"({"resolution": "big"})", nullptr,
       "invalid type: string \"big\", expected struct Resolution at line 1 column 20"},

      // PackOrigin.
      {R"({"pack": {"provider": "", "name": "N", "version_name": "1", "extra": true}})",
       [](Instance& i) { i.pack = PackOrigin{"", std::nullopt, std::nullopt, "N", "1", std::nullopt}; }, ""},
      {R"({"pack": ["modrinth", "p", null, "N", "1", "A"]})",
       [](Instance& i) { i.pack = PackOrigin{"modrinth", "p", std::nullopt, "N", "1", "A"}; }, ""},
      {R"({"pack": {"provider": "x", "name": "N", "name": "N", "version_name": "1"}})", nullptr,
       "duplicate field `name` at line 1 column 46"},
      {R"({"pack": {"provider": "x", "name": "N"}})", nullptr, "missing field `version_name` at line 1 column 39"},
      {R"({"pack": ["x", null, null, "N"]})", nullptr,
       "invalid length 4, expected struct PackOrigin with 6 elements at line 1 column 31"},
      {R"({"pack": ["x", null, null, "N", "1"]})", nullptr,
       "invalid length 5, expected struct PackOrigin with 6 elements at line 1 column 36"},

      // ManualFile.
      {R"({"pending_manual": [{"title": "T", "file_name": "f.jar", "page_url": "u", "project_id": "1",
          "file_id": "2"}, ["T2", "g.jar", "v", "ab", 0, "3", "4"]]})",
       [](Instance& i) {
         // One list may mix both forms. The object leaves out `sha1` and `size`, which become
         // nullopt, while the array has to supply its seven values in order. Its size of 0 stays 0
         // and is not turned into nullopt.
         i.pending_manual = {ManualFile{"T", "f.jar", "u", std::nullopt, std::nullopt, "1", "2"},
                             ManualFile{"T2", "g.jar", "v", "ab", 0, "3", "4"}};
       },
       ""},
      {R"({"pending_manual": [{"title": "T", "file_name": "f", "page_url": "u", "size": 18446744073709551615,
          "project_id": "1", "file_id": "2"}]})",
       [](Instance& i) {
         // 18446744073709551615 is the last size that is read as an integer. One higher no longer
         // fits 64 bits, so the number is taken as floating point and refused for its type, with
         // the rounded value `1.8446744073709552e19` in the message, not for its range.
         i.pending_manual = {ManualFile{"T", "f", "u", std::nullopt, 18446744073709551615ull, "1", "2"}};
       },
       ""},
      {R"({"pending_manual": [{"title": "T", "file_name": "f", "page_url": "u", "size": -1}]})", nullptr,
       "invalid value: integer `-1`, expected u64 at line 1 column 80"},
      {R"({"pending_manual": [{"title": "T", "file_name": "f", "page_url": "u", "size": 1.5}]})", nullptr,
       "invalid type: floating point `1.5`, expected u64 at line 1 column 81"},
      {R"({"pending_manual": [{"size": 18446744073709551616}]})", nullptr,
       "invalid type: floating point `1.8446744073709552e19`, expected u64 at line 1 column 49"},
      {R"({"pending_manual": [{"title": "T", "file_name": "f", "page_url": "u", "project_id": "1"}]})", nullptr,
       "missing field `file_id` at line 1 column 88"},
      {R"({"pending_manual": [{"file_name": "f", "page_url": "u", "project_id": "1"}]})", nullptr,
       "missing field `title` at line 1 column 74"},
      {R"({"pending_manual": [{"project_id": 5}]})", nullptr,
       "invalid type: integer `5`, expected a string at line 1 column 36"},
  };
  for (const ReadCase& c : cases) {
    // Adds the input text to failures reported during this pass. The assertions in check can't
    // tell by themselves which table row they belong to.
    SCOPED_TRACE(c.text);
    check(c, parse_instance(c.text));
  }
}

// The page's copy arrives as a JSON value: the same rules, messages without a position, and the value forms of
// the vocabularies.
TEST(InstanceRead, ValueReaderTable) {
  // Some messages differ from the text reader by more than the position. A null `gc` in text gives
  // "expected value", while here a value that is neither a word nor an object, such as a null
  // `loader`, gives "expected string or map". An object with no key or with two keys is refused
  // for not having a single key.
  const ReadCase cases[] = {
      {"{}", nullptr, ""},
      {R"({"preset": null, "loader": {"forge": null}, "state": {"reason": "r", "status": "incomplete"}})",
       [](Instance& i) {
         i.preset.reset();
         i.loader = Loader::forge;
         i.state = InstallState::incomplete("r");
       },
       ""},
      {R"(["id"])", [](Instance& i) { i.id = "id"; }, ""},
      {R"({"loader": 5})", nullptr, "invalid type: integer `5`, expected string or map"},
      {R"({"loader": null})", nullptr, "invalid type: null, expected string or map"},
      {R"({"gc": {}})", nullptr, "invalid value: map, expected map with a single key"},
      {R"({"gc": {"g1": null, "zgc_generational": null}})", nullptr,
       "invalid value: map, expected map with a single key"},
      {R"({"loader": {"Fabric": null}})", nullptr, "unknown variant `Fabric`, expected " + kLoaderWords},
      {R"({"state": {"status": "unsupported_loader", "loader": "Forge"}})", nullptr, "missing field `version`"},
      {R"({"state": ["incomplete"]})", nullptr,
       "invalid length 0, expected struct variant InstallState::Incomplete with 1 element"},
      {R"({"state": "new"})", nullptr, "invalid type: string \"new\", expected internally tagged enum InstallState"},
      {R"({"companion": null})", nullptr, "invalid type: null, expected a boolean"},
      {R"({"memory_mb": -1})", nullptr, "invalid value: integer `-1`, expected u32"},
      {R"({"pack": ["x", null, null, "N", "1"]})", nullptr,
       "invalid length 5, expected struct PackOrigin with 6 elements"},
      {"7", nullptr, "invalid type: integer `7`, expected struct Instance"},
  };
  for (const ReadCase& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    // The rows are valid JSON, so a failure here means that the parser rejected the text before
    // the record rules were reached. Unlike the assertions in check, this one ends the whole test.
    ASSERT_TRUE(value);
    check(c, instance_from_value(*value));
  }
}

TEST(InstanceRead, TwentyThreeValuesInTheValueFormAreRefused) {
  json::Array values(23, json::Value());
  EXPECT_FALSE(instance_from_value(json::Value(values)));
}

// The exact file layout: two spaces per level, list items on their own lines, an empty list as
// `[]`, and absent optional values written as null instead of being left out. There is no newline
// at the end. In a raw string the backslashes around Pack are real characters, so this also covers
// quote escaping.
const char kFullFile[] = R"({
  "id": "my-pack",
  "name": " My \"Pack\" ",
  "minecraft": "1.21.11",
  "loader": "neoforge",
  "loader_version": "21.1.5",
  "created_at": -5,
  "last_played": 1700000000,
  "play_time_secs": 18446744073709551615,
  "memory_mb": 4096,
  "gc": "g1",
  "extra_jvm_args": [
    "-Xss2m",
    "-Dx=y"
  ],
  "java_path": "/usr/bin/java",
  "preset": null,
  "perf_profiles": [],
  "companion": false,
  "resolution": {
    "width": 1920,
    "height": 1080
  },
  "pack": {
    "provider": "modrinth",
    "project_id": "abc",
    "version_id": null,
    "name": "Pack",
    "version_name": "1.0",
    "author": null
  },
  "state": {
    "status": "unsupported_loader",
    "loader": "NeoForge",
    "version": "21.1.5"
  },
  "pending_manual": [
    {
      "title": "Mod",
      "file_name": "mod.jar",
      "page_url": "https://example.invalid/mod",
      "sha1": null,
      "size": 12,
      "project_id": "1",
      "file_id": "2"
    }
  ],
  "icon": "file:icon.png:1700000001",
  "perf_excluded": [
    "sodium"
  ],
  "account": "0123"
})";

// The record that kFullFile describes; the two have to be changed together. It sets all 22 keys,
// so the comparisons don't lean on the defaults.
Instance full_instance() {
  Instance i = default_instance();
  i.id = "my-pack";
  // The outer spaces and the inner quotes must come back unchanged, which shows that names are
  // neither trimmed nor cleaned up on the way.
  i.name = " My \"Pack\" ";
  i.minecraft = "1.21.11";
  i.loader = Loader::neoforge;
  i.loader_version = "21.1.5";
  i.created_at = -5;
  i.last_played = 1700000000;
  i.play_time_secs = 18446744073709551615ull;
  i.memory_mb = 4096;
  i.gc = Gc::g1;
  i.extra_jvm_args = {"-Xss2m", "-Dx=y"};
  i.java_path = "/usr/bin/java";
  // Has to be reset explicitly, because the default record carries the preset `competitive` and
  // the file text says null.
  i.preset.reset();
  i.perf_profiles.clear();
  i.companion = false;
  i.resolution = Resolution{1920, 1080};
  // Filled by position in the order of the keys in the file: provider, project_id, version_id,
  // name, version_name, author. Several neighbours have compatible types, so a swap would still
  // compile and show up only in the comparison.
  i.pack = PackOrigin{"modrinth", "abc", std::nullopt, "Pack", "1.0", std::nullopt};
  i.state = InstallState::unsupported_loader("NeoForge", "21.1.5");
  i.pending_manual = {ManualFile{"Mod", "mod.jar", "https://example.invalid/mod", std::nullopt, 12, "1", "2"}};
  i.icon = "file:icon.png:1700000001";
  i.perf_excluded = {"sodium"};
  i.account = "0123";
  return i;
}

TEST(InstanceWrite, FileLayoutIsExactAndReadsBack) {
  EXPECT_EQ(instance_file_text(default_instance()), test::fresh_instance_file("", "", "", 0));
  EXPECT_EQ(instance_file_text(full_instance()), kFullFile);
  // Reads the fixed text and not the writer's output, so the reader is still checked on its own
  // when the comparison above fails.
  auto back = parse_instance(kFullFile);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full_instance());
}

TEST(InstanceWrite, StatesCarryOnlyTheirOwnKeys) {
  Instance i = default_instance();
  i.state = InstallState::incomplete("Installation cancelled");
  // The searched text runs from the `state` key to its closing brace, so an extra `loader` or
  // `version` key in between would break the match.
  EXPECT_NE(
      instance_file_text(i).find("  \"state\": {\n    \"status\": \"incomplete\",\n    \"reason\": \"Installation "
                                 "cancelled\"\n  },\n"),
      std::string::npos);
  // Reuses the record that was `incomplete` a moment ago. The brace directly after `"ready"` shows
  // that the old reason is not carried over.
  i.state = InstallState::of(InstallStatus::ready);
  EXPECT_NE(serialize_instance(i).find(R"("state":{"status":"ready"},)"), std::string::npos);
}

TEST(InstanceWrite, CompactAndValueForms) {
  const Instance full = full_instance();
  // The same keys in the same order as the file layout, without whitespace between tokens. The
  // neighbouring raw strings are joined by the compiler into one line of text.
  EXPECT_EQ(serialize_instance(full),
            R"({"id":"my-pack","name":" My \"Pack\" ","minecraft":"1.21.11","loader":"neoforge",)"
            R"("loader_version":"21.1.5","created_at":-5,"last_played":1700000000,)"
            R"("play_time_secs":18446744073709551615,"memory_mb":4096,"gc":"g1","extra_jvm_args":["-Xss2m","-Dx=y"],)"
            R"("java_path":"/usr/bin/java","preset":null,"perf_profiles":[],"companion":false,)"
            R"("resolution":{"width":1920,"height":1080},"pack":{"provider":"modrinth","project_id":"abc",)"
            R"("version_id":null,"name":"Pack","version_name":"1.0","author":null},)"
            R"("state":{"status":"unsupported_loader","loader":"NeoForge","version":"21.1.5"},)"
            R"("pending_manual":[{"title":"Mod","file_name":"mod.jar","page_url":"https://example.invalid/mod",)"
            R"("sha1":null,"size":12,"project_id":"1","file_id":"2"}],"icon":"file:icon.png:1700000001",)"
            R"("perf_excluded":["sodium"],"account":"0123"})");

  const json::Value value = instance_to_value(full);
  const json::Object* object = value.as_object();
  ASSERT_NE(object, nullptr);
  ASSERT_EQ(object->size(), 22u);
  // `account` is the last key in the written text but comes first here, so an object value doesn't
  // keep the order of the file. Code that needs the file's key order has to use the text writers.
  EXPECT_EQ(object->begin()->first, "account");
  // `loader` now stands before `status`, although the text form starts with `status`. Reading the
  // value back below therefore depends on the reader accepting the tag at a later place.
  EXPECT_EQ(json::write_compact(*value.find("state")),
            R"({"loader":"NeoForge","status":"unsupported_loader","version":"21.1.5"})");
  auto back = instance_from_value(value);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, full);
}

// Null and missing mean different things for `preset`: null is a stored choice of no preset, while
// a missing key takes the default. A writer that dropped null keys would turn the first into the
// second on the next read.
TEST(InstanceWrite, NullPresetStaysNullAndMissingPresetBecomesTheDefault) {
  auto with_null = parse_instance(R"({"preset": null})");
  ASSERT_TRUE(with_null);
  EXPECT_NE(instance_file_text(*with_null).find("\"preset\": null,"), std::string::npos);
  auto without = parse_instance("{}");
  ASSERT_TRUE(without);
  EXPECT_NE(instance_file_text(*without).find("\"preset\": \"competitive\","), std::string::npos);
}

TEST(InstanceFile, ErrorsCarryThePath) {
  test::ScratchDir dir;
  const auto path = dir / "instance.json";

  // Has to run before the first write_file call, while the file doesn't exist yet. A file that
  // can't be opened is an io error, unlike the damaged contents below, which are json errors.
  auto missing = read_instance_file(path);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
  EXPECT_EQ(missing.error().path(), path.string());

  // Bytes that are not UTF-8 are damage to the JSON text, wherever they stand.
  struct Case {
    std::string text;
    std::string reader_message;
  };
  // Columns count bytes, and a bad byte inside a string is reported at the closing quote. In the
  // first row the quote opens at column 10, the byte is column 11 and the error says 12; the
  // three-byte surrogate moves it to 14. Outside a string, the byte is simply not the start of a
  // value, hence column 1.
  const Case not_utf8[] = {
      {"{\"name\": \"\xff\"}", "invalid unicode code point at line 1 column 12"},
      {"{\"na\xc3me\": \"x\"}", "invalid unicode code point at line 1 column 8"},
      {"\xff\xfe{}", "expected value at line 1 column 1"},
      {"{\"name\": \"\xed\xa0\x80\"}", "invalid unicode code point at line 1 column 14"},  // an encoded surrogate
  };
  for (const Case& c : not_utf8) {
    test::write_file(path, c.text);
    auto not_text = read_instance_file(path);
    ASSERT_FALSE(not_text) << c.text;
    EXPECT_EQ(not_text.error().kind, ErrorKind::json) << c.text;
    // The full message is the path followed by the reader's own text, so the position inside the
    // file is kept.
    EXPECT_EQ(not_text.error().display(), "invalid JSON in " + path.string() + ": " + c.reader_message);
  }

  test::write_file(path, "{\n  \"loader\": \"Fabric\"\n}");
  auto broken = read_instance_file(path);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().kind, ErrorKind::json);
  EXPECT_EQ(broken.error().display(), "invalid JSON in " + path.string() + ": unknown variant `Fabric`, expected " +
                                          kLoaderWords + " at line 2 column 20");

  // kFullFile has no final newline, so one is added to show that a file ending in a newline reads
  // as the same record.
  test::write_file(path, std::string(kFullFile) + "\n");
  auto good = read_instance_file(path);
  ASSERT_TRUE(good);
  EXPECT_EQ(*good, full_instance());
}

// Display names and JSON words are not interchangeable: `ZgcGenerational` is for display, while
// the reader expects `zgc_generational`, and it refuses `Fabric` because the match is
// case-sensitive.
TEST(Vocabularies, DisplayNamesAndWords) {
  EXPECT_EQ(loader_display_name(Loader::neoforge), "NeoForge");
  EXPECT_EQ(loader_display_name(Loader::vanilla), "Vanilla");
  EXPECT_EQ(gc_display_name(Gc::zgc_generational), "ZgcGenerational");
  EXPECT_EQ(gc_display_name(Gc::g1), "G1");
  EXPECT_EQ(status_word(InstallStatus::unsupported_loader), "unsupported_loader");
  EXPECT_EQ(json::word(Loader::quilt), "quilt");
}

// NewInstance: five required keys reported in order, an optional preset, the array form of exactly six values.
TEST(NewInstanceRead, Table) {
  struct Case {
    std::string text;
    // Holds the record when the read should succeed; nullopt sends the case to the error
    // comparison. There is no default record to change here, so the expected values are written
    // out in full.
    std::optional<NewInstance> expected;
    std::string error;
  };
  // Only the first missing key is reported: with just `name` and `loader` given, the message names
  // `minecraft` and not `performance`. A missing `preset` becomes nullopt, unlike in an instance
  // file, where it takes the default. The array form still needs a null in that place, so five
  // values are refused.
  const Case cases[] = {
      {R"({"name": "A", "minecraft": "1.21", "loader": "fabric", "performance": true, "companion": true})",
       NewInstance{"A", "1.21", Loader::fabric, true, true, std::nullopt}, ""},
      {R"({"name": "A", "minecraft": "1.21", "loader": {"quilt": null}, "performance": false, "companion": false,
           "preset": "smooth", "other": 1})",
       NewInstance{"A", "1.21", Loader::quilt, false, false, "smooth"}, ""},
      {R"(["A", "1.21", "vanilla", true, false, null])", NewInstance{"A", "1.21", Loader::vanilla, true, false, {}},
       ""},
      {R"({"minecraft": "1.21"})", std::nullopt, "missing field `name`"},
      {R"({"name": "A", "loader": "fabric"})", std::nullopt, "missing field `minecraft`"},
      {R"({"name": "A", "minecraft": "1", "loader": "fabric", "companion": true})", std::nullopt,
       "missing field `performance`"},
      {R"({"name": "A", "minecraft": "1", "loader": "fabric", "performance": true})", std::nullopt,
       "missing field `companion`"},
      {R"({"name": "A", "minecraft": "1", "loader": "Forge", "performance": true, "companion": true})", std::nullopt,
       "unknown variant `Forge`, expected " + kLoaderWords},
      {R"(["A", "1.21", "vanilla", true, false])", std::nullopt,
       "invalid length 5, expected struct NewInstance with 6 elements"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    auto value = json::parse(c.text);
    ASSERT_TRUE(value);
    auto read = json::from_value<NewInstance>(*value);
    if (c.expected) {
      ASSERT_TRUE(read) << read.error().text();
      EXPECT_EQ(*read, *c.expected);
    } else {
      ASSERT_FALSE(read);
      EXPECT_EQ(read.error().text(), c.error);
    }
  }
}

// The request's flags are wishes that the loader can overrule. Fabric with `performance` gets the
// profile `base` and keeps the requested `companion` flag; the quilt, forge and vanilla rows ask
// for both and end with no profiles and no companion.
TEST(NewInstanceRecord, LoaderDecidesCompanionAndProfiles) {
  struct Case {
    Loader loader;
    bool performance;
    bool companion;
    std::vector<std::string> profiles;
    bool expected_companion;
  };
  const Case cases[] = {
      {Loader::fabric, true, true, {"base"}, true},   {Loader::fabric, false, true, {}, true},
      {Loader::fabric, true, false, {"base"}, false}, {Loader::quilt, true, true, {}, false},
      {Loader::forge, true, true, {}, false},         {Loader::vanilla, true, true, {}, false},
  };
  for (const Case& c : cases) {
    const Instance made = new_instance_record(NewInstance{"N", "1.21", c.loader, c.performance, c.companion, {}});
    // Built from the default record so that fields the request doesn't supply, such as `id` and
    // `created_at`, are also checked to stay at their defaults.
    Instance expected = default_instance();
    expected.name = "N";
    expected.minecraft = "1.21";
    expected.loader = c.loader;
    // The request was made without a preset, and that must give a record without one instead of
    // falling back to the default preset.
    expected.preset.reset();
    expected.perf_profiles = c.profiles;
    expected.companion = c.expected_companion;
    EXPECT_EQ(made, expected) << json::word(c.loader) << " " << c.performance << " " << c.companion;
  }
  // A preset that is given is passed on as it stands; the loop above covers only requests without
  // one.
  EXPECT_EQ(new_instance_record(NewInstance{"N", "1", Loader::fabric, true, true, "fps"}).preset, "fps");
}

}  // namespace
}  // namespace kavro
