/*
 * Declares sample enums and records, then checks how they are read, refused and written. A type
 * joins in through a json_vocabulary or json_record overload taking json::Of<T>, while State has a
 * hand-written Codec instead. The tests compare two readers: the text reader meets keys in the
 * order of the input and reports a position, and the value reader works on an already parsed
 * value, visits keys in byte order and reports none. Round trips then send written text and values
 * back through both.
 */
#include "core/json/json.hpp"

#include <gtest/gtest.h>

#include <limits>
#include <map>

#include "core/json/json_record.hpp"
#include "support/json_errors.hpp"

namespace kavro {
namespace {

// Records shaped like the ones the launcher declares, to exercise every rule.
enum class Loader { vanilla, fabric, quilt, forge, neoforge };
// The order of the pairs is the order in which an "unknown variant" message lists the words.
constexpr auto json_vocabulary(json::Of<Loader>) {
  return json::vocabulary<Loader>({{Loader::vanilla, "vanilla"},
                                   {Loader::fabric, "fabric"},
                                   {Loader::quilt, "quilt"},
                                   {Loader::forge, "forge"},
                                   {Loader::neoforge, "neoforge"}});
}

enum class Gc { g1, zgc_generational };
// With two words the message reads "expected `g1` or `zgc_generational`". The five words of Loader
// give an "expected one of" list instead.
constexpr auto json_vocabulary(json::Of<Gc>) {
  return json::vocabulary<Gc>({{Gc::g1, "g1"}, {Gc::zgc_generational, "zgc_generational"}});
}

struct Resolution {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  bool operator==(const Resolution&) const = default;
};
// The order of fields matters three times: for positions in the array form [width,height], for
// which missing field is named first, and for the order of written keys. Both fields are required;
// the zero initializers do not stand in for a missing key.
constexpr auto json_record(json::Of<Resolution>) {
  return json::record("Resolution", json::field("width", &Resolution::width),
                      json::field("height", &Resolution::height));
}

struct PackOrigin {
  std::string provider;
  // An optional without the defaulted flag may be absent from an object, which reads as nullopt,
  // but it still needs its place in an array.
  std::optional<std::string> project_id;
  std::optional<std::string> version_id;
  std::string name;
  std::string version_name;
  std::optional<std::string> author;
  bool operator==(const PackOrigin&) const = default;
};
// Only author is defaulted, so an array may stop after five elements but not after four.
constexpr auto json_record(json::Of<PackOrigin>) {
  using json::field;
  return json::record("PackOrigin", field("provider", &PackOrigin::provider),
                      field("project_id", &PackOrigin::project_id), field("version_id", &PackOrigin::version_id),
                      field("name", &PackOrigin::name), field("version_name", &PackOrigin::version_name),
                      field("author", &PackOrigin::author, json::defaulted));
}

struct Item {
  std::string title;
  Loader loader = Loader::fabric;
  // The initializer does not make the key optional: an object without "size" is refused.
  std::uint64_t size = 0;
  std::optional<std::string> sha512;
  std::vector<std::string> urls;
  std::map<std::string, std::string> depends;
  bool pinned = false;
  bool operator==(const Item&) const = default;
};
// The three defaulted fields stand last, so an array can leave them out. sha512 is optional but
// not defaulted, which makes four the shortest array.
constexpr auto json_record(json::Of<Item>) {
  using json::field;
  return json::record("Item", field("title", &Item::title), field("loader", &Item::loader), field("size", &Item::size),
                      field("sha512", &Item::sha512), field("urls", &Item::urls, json::defaulted),
                      field("depends", &Item::depends, json::defaulted),
                      field("pinned", &Item::pinned, json::defaulted));
}

struct Lock {
  std::uint32_t schema = 1;
  std::vector<Item> items;
  bool operator==(const Lock&) const = default;
};
// schema comes first and is defaulted, while items is required. An empty array therefore gets past
// index 0 and fails at index 1.
constexpr auto json_record(json::Of<Lock>) {
  return json::record("Lock", json::field("schema", &Lock::schema, json::defaulted),
                      json::field("items", &Lock::items));
}

// Every field defaulted from a prototype whose values differ from T{}.
struct Profile {
  std::string id;
  std::optional<std::string> preset;
  std::vector<std::string> perf_profiles;
  bool companion = false;
  Gc gc = Gc::g1;
  std::optional<Resolution> resolution;
  std::optional<std::int64_t> last_played;
  bool operator==(const Profile&) const = default;
};
// Differs from Profile{} in four fields, so a test can tell whether a missing key took its value
// from here or from the member initializers.
Profile default_profile() {
  Profile p;
  p.preset = "competitive";
  p.perf_profiles = {"base"};
  p.companion = true;
  p.gc = Gc::zgc_generational;
  return p;
}
constexpr auto json_record(json::Of<Profile>) {
  using json::field;
  // No field carries a flag of its own. The prototype given to defaults() at the end covers them
  // all, so even "{}" reads.
  return json::record("Profile", field("id", &Profile::id), field("preset", &Profile::preset),
                      field("perf_profiles", &Profile::perf_profiles), field("companion", &Profile::companion),
                      field("gc", &Profile::gc), field("resolution", &Profile::resolution),
                      field("last_played", &Profile::last_played))
      .defaults(&default_profile);
}

// Write rules that leave keys out.
struct Sparse {
  std::string name;
  std::optional<std::string> note;
  std::vector<int> tags;
  // Holds JSON of whatever shape, and is null until set.
  json::Value extra;
  bool operator==(const Sparse&) const = default;
};
// tags pairs omit_empty with defaulted: an empty list leaves no key, and the missing key must read
// back as an empty list. note needs just omit_none, since a missing optional already reads as
// nullopt. extra has no omit rule, so a null is written out.
constexpr auto json_record(json::Of<Sparse>) {
  using json::field;
  return json::record("Sparse", field("name", &Sparse::name), field("note", &Sparse::note, json::omit_none),
                      field("tags", &Sparse::tags, json::omit_empty | json::defaulted),
                      field("extra", &Sparse::extra, json::defaulted));
}

// A hand-written form: an internally tagged state, used as a field of a declared record.
struct State {
  enum class Status { fresh, broken } status = Status::fresh;
  // Belongs to the broken status alone. A fresh state is written without it.
  std::string reason;
  bool operator==(const State&) const = default;
};
struct Holder {
  std::string id;
  State state;
  bool operator==(const Holder&) const = default;
};
// state is declared like any other field. Its form comes from the Codec specialization below.
constexpr auto json_record(json::Of<Holder>) {
  return json::record("Holder", json::field("id", &Holder::id), json::field("state", &Holder::state));
}

}  // namespace
}  // namespace kavro

namespace kavro::json {
// A specialization must be declared before the first use that would instantiate the general
// template, so it stands ahead of the tests that read and write Holder.
template <>
struct Codec<State> {
  // Checks run from the outside in: object, then status, then reason. On failure it fills e and
  // returns false, and out may already be partly changed, so a caller must not use out then.
  static bool read(const Value& v, State& out, Error& e) {
    // Other kinds give a null pointer here. There is no shorthand, so the bare string "fresh" is
    // refused as well.
    const Object* object = v.as_object();
    if (!object) {
      e = Error{message::invalid_type(describe(v), "internally tagged enum State")};
      return false;
    }
    const Value* status = object->find("status");
    if (!status) {
      e = Error{message::missing_field("status")};
      return false;
    }
    if (status->as_str() == "fresh") {
      // Assigning a whole new State also clears a reason that out held before. A "reason" key
      // beside "fresh" is not looked at.
      out = State{};
      return true;
    }
    if (status->as_str() == "broken") {
      const Value* reason = object->find("reason");
      // The key is required just for this status, so its absence is an error here but not for
      // "fresh".
      if (!reason) {
        e = Error{message::missing_field("reason")};
        return false;
      }
      out.status = State::Status::broken;
      // The string codec supplies the result and, for a reason that is not text, the error.
      return Codec<std::string>::read(*reason, out.reason, e);
    }
    // Keep these words in step with the two comparisons above and with write(). The message lists
    // them in this order.
    static constexpr std::string_view words[] = {"fresh", "broken"};
    // A status that is not text matches neither word and also ends up here, so value_or is needed
    // to avoid reading an empty optional.
    e = Error{message::unknown_variant(status->as_str().value_or(""), words)};
    return false;
  }
  // Parsing the whole object first lets the keys come in either order, since status is then looked
  // up by name. The price is a less exact position: errors point to the end of the object.
  static bool read(Reader& r, State& out) { return read_through_value(r, out); }
  // Emits the form that read() accepts. Each key must be followed at once by its value.
  static void write(Writer& w, const State& s) {
    w.begin_object();
    w.key("status");
    w.string(s.status == State::Status::fresh ? "fresh" : "broken");
    // Writing a fresh state drops its reason, so a round trip keeps a reason only for broken.
    if (s.status == State::Status::broken) {
      w.key("reason");
      w.string(s.reason);
    }
    w.end_object();
  }
};
}  // namespace kavro::json

namespace kavro {
namespace {

using test::Case;
using test::text_error;
using test::value_error;

TEST(JsonRecord, TextReaderMessages) {
  // In {"width":-1 the value ends at column 11, which is what the message gives. Lists and maps
  // are reported at column 9, before their bracket is consumed. A repeated key is reported once
  // blanks before the colon are skipped: 18 without a blank, 19 with one. Values of unknown keys
  // are checked for syntax but not for range, so 1e999 passes there. A third array element is met
  // where "]" was due, hence "trailing characters".
  const Case cases[] = {
      {R"({"width":0,"height":4294967295})", "<ok>"},
      {"{}", "missing field `width` at line 1 column 2"},
      {R"({"width":1})", "missing field `height` at line 1 column 11"},
      {"{\n  \"width\": 1\n}\n", "missing field `height` at line 3 column 1"},
      {R"({"width":-1,"height":0})", "invalid value: integer `-1`, expected u32 at line 1 column 11"},
      {R"({"width":1280.5})", "invalid type: floating point `1280.5`, expected u32 at line 1 column 15"},
      {R"({"width":5e0})", "invalid type: floating point `5.0`, expected u32 at line 1 column 12"},
      {R"({"width":4294967296})", "invalid value: integer `4294967296`, expected u32 at line 1 column 19"},
      {R"({"width":null})", "invalid type: null, expected u32 at line 1 column 13"},
      {R"({"width":"5"})", "invalid type: string \"5\", expected u32 at line 1 column 12"},
      {R"({"width":true})", "invalid type: boolean `true`, expected u32 at line 1 column 13"},
      {R"({"width":[]})", "invalid type: sequence, expected u32 at line 1 column 9"},
      {R"({"width":{}})", "invalid type: map, expected u32 at line 1 column 9"},
      {R"({"width":})", "expected value at line 1 column 10"},
      {R"({"width":1,"width":2})", "duplicate field `width` at line 1 column 18"},
      {R"({"width":1,"width" :2})", "duplicate field `width` at line 1 column 19"},
      {R"({"width":1,"height":2,"other":{"x":[1,2,{"y":null}]}})", "<ok>"},
      {R"({"width":1,"height":2,"other":[1,]})", "expected value at line 1 column 34"},
      {R"({"width":1,"height":2,"other":1e999})", "<ok>"},
      {R"({"width":1,"height":2,"other":"\q"})", "invalid escape at line 1 column 33"},
      {R"({"width":1,"height":2} x)", "trailing characters at line 1 column 24"},
      {R"({"width":1,"height":2,})", "trailing comma at line 1 column 23"},
      {"null", "invalid type: null, expected struct Resolution at line 1 column 4"},
      {"\"x\"", "invalid type: string \"x\", expected struct Resolution at line 1 column 3"},
      {"5", "invalid type: integer `5`, expected struct Resolution at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"[1,2]", "<ok>"},
      {"[1]", "invalid length 1, expected struct Resolution with 2 elements at line 1 column 3"},
      {"[]", "invalid length 0, expected struct Resolution with 2 elements at line 1 column 2"},
      {"[1,2,3]", "trailing characters at line 1 column 6"},
      {"[1,2,]", "trailing comma at line 1 column 6"},
      {"[1,-2]", "invalid value: integer `-2`, expected u32 at line 1 column 5"},
  };
  for (const auto& c : cases) EXPECT_EQ(text_error<Resolution>(c.input), c.expected) << c.input;
}

TEST(JsonRecord, ValueReaderMessagesHaveNoPosition) {
  // Parsing has already merged repeated keys, so two widths give a missing height instead of a
  // duplicate error. The array length is known up front, which is why three elements are reported
  // as "invalid length 3" here.
  const Case cases[] = {
      {R"({"width":0,"height":4294967295})", "<ok>"},
      {"{}", "missing field `width`"},
      {R"({"width":-1,"height":0})", "invalid value: integer `-1`, expected u32"},
      {R"({"width":1280.5})", "invalid type: floating point `1280.5`, expected u32"},
      {R"({"width":null})", "invalid type: null, expected u32"},
      {R"({"width":1,"width":2})", "missing field `height`"},
      {"null", "invalid type: null, expected struct Resolution"},
      {"[1]", "invalid length 1, expected struct Resolution with 2 elements"},
      {"[1,2,3]", "invalid length 3, expected fewer elements in array"},
      // Keys are visited in byte order, so "height" fails before "width".
      {R"({"width":"a","height":"b"})", "invalid type: string \"b\", expected u32"},
  };
  for (const auto& c : cases) EXPECT_EQ(value_error<Resolution>(c.input), c.expected) << c.input;
  // The same input fails on the other field here, because "width" comes first in the text. Its
  // value "a" ends at column 12.
  EXPECT_EQ(text_error<Resolution>(R"({"width":"a","height":"b"})"),
            "invalid type: string \"a\", expected u32 at line 1 column 12");
}

TEST(JsonRecord, OptionalAndDefaultedFields) {
  // "x" is not a field of the record, so its value is skipped. project_id, version_id and author
  // are absent and become nullopt.
  auto p = json::read<PackOrigin>(R"({"provider":"","name":"n","version_name":"v","x":{}})");
  // The streamed part is evaluated only when the assertion fails, so error() is not called on a
  // good result.
  ASSERT_TRUE(p) << p.error().text();
  EXPECT_EQ(*p, (PackOrigin{"", std::nullopt, std::nullopt, "n", "v", std::nullopt}));
  // None of the optionals has an omit rule, so all three are written as null.
  EXPECT_EQ(json::write_pretty(*p),
            "{\n  \"provider\": \"\",\n  \"project_id\": null,\n  \"version_id\": null,\n  \"name\": \"n\",\n"
            "  \"version_name\": \"v\",\n  \"author\": null\n}");
  // A short array may leave out only the trailing defaulted field.
  auto five = json::read<PackOrigin>(R"(["modrinth","p",null,"n","v"])");
  ASSERT_TRUE(five);
  EXPECT_EQ(five->project_id, "p");
  EXPECT_EQ(five->author, std::nullopt);
  // version_name, at index 4, is required and missing, so the length reported is 4. The error
  // stands at the closing bracket, column 26.
  EXPECT_EQ(text_error<PackOrigin>(R"(["modrinth",null,null,"n"])"),
            "invalid length 4, expected struct PackOrigin with 6 elements at line 1 column 26");
  // Fails at index 1 although project_id is optional: an array has no names, so a gap can't be
  // told from a shift.
  EXPECT_EQ(text_error<PackOrigin>(R"(["modrinth"])"),
            "invalid length 1, expected struct PackOrigin with 6 elements at line 1 column 12");
  // The second "name" ends at column 33 and is refused before its value is read. The missing
  // version_name would not be noticed until the closing brace.
  EXPECT_EQ(text_error<PackOrigin>(R"({"provider":"m","name":"a","name":"b"})"),
            "duplicate field `name` at line 1 column 33");
  // A key seen once with null counts as seen.
  EXPECT_EQ(text_error<PackOrigin>(R"({"author":null,"author":null})"), "duplicate field `author` at line 1 column 23");

  auto defaults = json::read<Profile>("{}");
  ASSERT_TRUE(defaults);
  // The missing fields come from the prototype: preset is "competitive" here, where Profile{}
  // would leave it empty.
  EXPECT_EQ(*defaults, default_profile());
  auto nulls = json::read<Profile>(R"({"preset":null,"resolution":null,"last_played":-5})");
  ASSERT_TRUE(nulls);
  // An explicit null wins over the prototype, so preset is empty and not "competitive".
  EXPECT_EQ(nulls->preset, std::nullopt);
  EXPECT_EQ(nulls->last_played, -5);
  EXPECT_EQ(nulls->perf_profiles, std::vector<std::string>{"base"});
  // Null does not mean "use the default" for a field that can't hold it. The key has to be left
  // out for that.
  EXPECT_EQ(text_error<Profile>(R"({"companion":null})"), "invalid type: null, expected a boolean at line 1 column 17");
  EXPECT_EQ(text_error<Profile>(R"({"perf_profiles":null})"),
            "invalid type: null, expected a sequence at line 1 column 21");
  EXPECT_EQ(text_error<Profile>(R"({"perf_profiles":["a",1]})"),
            "invalid type: integer `1`, expected a string at line 1 column 23");
  // One element sets id, and the other six fields come from the prototype.
  auto short_array = json::read<Profile>(R"(["x"])");
  ASSERT_TRUE(short_array);
  Profile expected = default_profile();
  expected.id = "x";
  EXPECT_EQ(*short_array, expected);
  // Profile has seven fields. The text reader stops at the eighth element, at column 34, while the
  // value reader below reports the whole length, 8.
  EXPECT_EQ(text_error<Profile>(R"(["x",null,[],true,"g1",null,null,1])"), "trailing characters at line 1 column 34");
  EXPECT_EQ(value_error<Profile>(R"(["x",null,[],true,"g1",null,null,1])"),
            "invalid length 8, expected fewer elements in array");
}

TEST(JsonRecord, NestedRecordsListsAndMaps) {
  // Mixes both forms on purpose: the first item is an object, the second an array in declaration
  // order. "schema" follows "items", and the key "b" appears twice in depends.
  const std::string text = R"({"items":[{"title":"a","loader":"quilt","size":18446744073709551615,"sha512":null,
      "depends":{"b":"1","a":"2","b":"3"}},["t","fabric",0,"h",["u"],{},true]],"schema":7})";
  auto lock = json::read<Lock>(text);
  ASSERT_TRUE(lock) << lock.error().text();
  ASSERT_EQ(lock->items.size(), 2u);
  EXPECT_EQ(lock->schema, 7u);
  // The full 64-bit value must survive. Passing through a double would round it up to 2^64.
  EXPECT_EQ(lock->items[0].size, std::numeric_limits<std::uint64_t>::max());
  // In a map a repeated key is no error and the last one wins, so "b" is "3". A record refuses
  // repeated fields.
  EXPECT_EQ(lock->items[0].depends, (std::map<std::string, std::string>{{"a", "2"}, {"b", "3"}}));
  EXPECT_EQ(lock->items[1].sha512, "h");
  EXPECT_TRUE(lock->items[1].pinned);
  // Sends the same text through the value reader, which must give an equal record.
  auto from_value = json::from_value<Lock>(*json::parse(text));
  ASSERT_TRUE(from_value);
  EXPECT_EQ(*from_value, *lock);

  EXPECT_EQ(text_error<Lock>(R"({"items":[]})"), "<ok>");
  EXPECT_EQ(text_error<Lock>(R"({"schema":1})"), "missing field `items` at line 1 column 12");
  // The length is 1 although the array is empty: schema at index 0 took its default, and items at
  // index 1 is the element that is missing.
  EXPECT_EQ(text_error<Lock>("[]"), "invalid length 1, expected struct Lock with 2 elements at line 1 column 2");
  EXPECT_EQ(text_error<Lock>("[7,[]]"), "<ok>");
  // Column 38 is the closing brace of the inner object: 10 characters up to the list bracket, then
  // 28 for the item. The inner record reports its own missing field.
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"loader":"fabric","size":1}]})"),
            "missing field `title` at line 1 column 38");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric"}]})"),
            "missing field `size` at line 1 column 41");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":-1}]})"),
            "invalid value: integer `-1`, expected u64 at line 1 column 50");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":5.0}]})"),
            "invalid type: floating point `5.0`, expected u64 at line 1 column 51");
  // Optional members without a default must be present in the array form.
  EXPECT_EQ(text_error<Lock>(R"({"items":[["t","fabric",0]]})"),
            "invalid length 3, expected struct Item with 7 elements at line 1 column 26");
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":0,"depends":{"a":null}}]})"),
            "invalid type: null, expected a string at line 1 column 69");
  // Column 9 is the colon after "items", since the brace has not been consumed when the type is
  // refused.
  EXPECT_EQ(text_error<Lock>(R"({"items":{}})"), "invalid type: map, expected a sequence at line 1 column 9");
  EXPECT_EQ(value_error<Lock>(R"({"items":[{"title":"t","loader":"fabric","size":0,"depends":[]}]})"),
            "invalid type: sequence, expected a map");
  EXPECT_EQ(value_error<Lock>(R"({"items":null})"), "invalid type: null, expected a sequence");
  // In the value reader the first failing key in byte order is reported.
  EXPECT_EQ(value_error<Lock>(R"({"items":[{"title":1,"loader":2,"size":0}]})"),
            "invalid type: integer `2`, expected string or map");
  // In the text title comes first, and its value ends at column 20. The value reader above took
  // loader first because "l" sorts before "t".
  EXPECT_EQ(text_error<Lock>(R"({"items":[{"title":1,"loader":2,"size":0}]})"),
            "invalid type: integer `1`, expected a string at line 1 column 20");
}

TEST(JsonVocabulary, TextAndValueForms) {
  // A word may stand alone or be the single key of an object whose value is null. The text reader
  // checks the word as soon as the key ends, so "Fabric" fails at column 9. After the null it
  // expects the closing brace, so a second key fails at column 13.
  const Case text_cases[] = {
      {"\"quilt\"", "<ok>"},
      {"{\"quilt\":null}", "<ok>"},
      {" { \"quilt\" : null } ", "<ok>"},
      {"\"Fabric\"",
       "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge` at line 1 column "
       "8"},
      {"{\"Fabric\":null}",
       "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge` at line 1 column "
       "9"},
      {"{\"quilt\":1}", "invalid type: integer `1`, expected unit at line 1 column 10"},
      {"{\"quilt\":null,\"forge\":null}", "expected value at line 1 column 13"},
      {"{\"quilt\" null}", "expected `:` at line 1 column 10"},
      {"{}", "expected value at line 1 column 2"},
      {"{1:null}", "key must be a string at line 1 column 2"},
      {"null", "expected value at line 1 column 1"},
      {"5", "expected value at line 1 column 1"},
      {"[\"quilt\"]", "expected value at line 1 column 1"},
      {"", "EOF while parsing a value at line 1 column 0"},
      {"{\"quilt\":null", "EOF while parsing an object at line 1 column 13"},
  };
  for (const auto& c : text_cases) EXPECT_EQ(text_error<Loader>(c.input), c.expected) << c.input;
  // The value reader sees the whole object, so it counts the keys first and can say "map with a
  // single key". Next comes the word and last the null: {"Quilt":1} is refused for its word, not
  // for the 1.
  const Case value_cases[] = {
      {"\"quilt\"", "<ok>"},
      {"{\"quilt\":null}", "<ok>"},
      {"\"Fabric\"", "unknown variant `Fabric`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`"},
      {"{\"quilt\":1}", "invalid type: integer `1`, expected unit"},
      {"{\"Quilt\":1}", "unknown variant `Quilt`, expected one of `vanilla`, `fabric`, `quilt`, `forge`, `neoforge`"},
      {"{\"quilt\":null,\"forge\":null}", "invalid value: map, expected map with a single key"},
      {"{}", "invalid value: map, expected map with a single key"},
      {"null", "invalid type: null, expected string or map"},
      {"[\"quilt\"]", "invalid type: sequence, expected string or map"},
      {"5", "invalid type: integer `5`, expected string or map"},
  };
  for (const auto& c : value_cases) EXPECT_EQ(value_error<Loader>(c.input), c.expected) << c.input;
  EXPECT_EQ(text_error<Gc>("\"zgc\""), "unknown variant `zgc`, expected `g1` or `zgc_generational` at line 1 column 5");
  EXPECT_EQ(json::read<Loader>("{\"neoforge\":null}"), Loader::neoforge);
  // The object form is accepted for reading, but a plain string is what gets written.
  EXPECT_EQ(json::write_compact(Loader::neoforge), "\"neoforge\"");
  EXPECT_EQ(json::word(Gc::zgc_generational), "zgc_generational");
  EXPECT_EQ(json::from_word<Gc>("g1"), Gc::g1);
  // Words match by exact case, and a miss gives nullopt instead of an error.
  EXPECT_EQ(json::from_word<Gc>("G1"), std::nullopt);
}

TEST(JsonRecord, KeysAreComparedAfterEscapes) {
  EXPECT_EQ(json::read<Resolution>(R"({"w\u0069dth":1,"\u0068eight":2})"), (Resolution{1, 2}));
  // The column counts the text as written: the escaped key takes 12 characters, from column 12 to
  // 23.
  EXPECT_EQ(text_error<Resolution>(R"({"width":1,"w\u0069dth":2})"), "duplicate field `width` at line 1 column 23");
  // "Width" counts as an unknown key and is skipped, so the error appears at the closing brace,
  // column 22.
  EXPECT_EQ(text_error<Resolution>(R"({"Width":1,"height":2})"), "missing field `width` at line 1 column 22");
  EXPECT_EQ(json::read<Loader>(R"("f\u0061bric")"), Loader::fabric);
}

TEST(JsonRecord, WriteRulesAndRoundTrips) {
  Sparse s{"n", std::nullopt, {}, json::Value()};
  // note and tags are left out by their omit rules, while extra stays as null because it has none.
  EXPECT_EQ(json::write_compact(s), R"({"name":"n","extra":null})");
  s.note = "x";
  s.tags = {1, -2};
  s.extra = *json::parse(R"({"b":[1.5],"a":"é"})");
  // The record keeps its declaration order, but extra is a parsed value, so its "a" comes before
  // "b" although the source had "b" first.
  EXPECT_EQ(json::write_compact(s), R"({"name":"n","note":"x","tags":[1,-2],"extra":{"a":"é","b":[1.5]}})");
  EXPECT_EQ(json::write_pretty(s),
            "{\n  \"name\": \"n\",\n  \"note\": \"x\",\n  \"tags\": [\n    1,\n    -2\n  ],\n  \"extra\": {\n"
            "    \"a\": \"é\",\n    \"b\": [\n      1.5\n    ]\n  }\n}");
  // Compares with the record itself, so the parsed extra has to come back equal too.
  EXPECT_EQ(json::read<Sparse>(json::write_pretty(s)), s);
  EXPECT_EQ(json::from_value<Sparse>(json::to_value(s)), s);
  // to_value orders keys by bytes, the text writers by declaration.
  EXPECT_EQ(json::write_compact(json::to_value(s)),
            R"({"extra":{"a":"é","b":[1.5]},"name":"n","note":"x","tags":[1,-2]})");

  // The first item fills every field and has a newline and a quote in its title to force escaping.
  // The second is left at its defaults, which tests empty lists and an absent hash.
  Lock lock{3, {Item{"t\n\"", Loader::vanilla, 42, "abc", {"u1", "u2"}, {{"k", "v"}}, true}, Item{}}};
  EXPECT_EQ(json::read<Lock>(json::write_pretty(lock)), lock);
  EXPECT_EQ(json::read<Lock>(json::write_compact(lock)), lock);
  EXPECT_EQ(json::from_value<Lock>(json::to_value(lock)), lock);
  // Both sides are parsed values with sorted keys, so they match. Writing lock directly would put
  // "schema" ahead of "items".
  EXPECT_EQ(json::write_pretty(json::to_value(lock)), json::write_pretty(*json::parse(json::write_compact(lock))));

  Profile p = default_profile();
  // Sets the two fields the prototype leaves empty, so a nested record and a negative number take
  // part in the round trip.
  p.resolution = Resolution{1920, 1080};
  p.last_played = -7;
  EXPECT_EQ(json::read<Profile>(json::write_pretty(p)), p);
}

TEST(JsonRecord, HandWrittenCodecWorksAsAField) {
  Holder h{"x", State{State::Status::broken, "gone"}};
  const std::string text = json::write_compact(h);
  EXPECT_EQ(text, R"({"id":"x","state":{"status":"broken","reason":"gone"}})");
  EXPECT_EQ(json::read<Holder>(text), h);
  EXPECT_EQ(json::from_value<Holder>(json::to_value(h)), h);
  // The reason comes before the status here, which works because the codec looks keys up by name.
  EXPECT_EQ(json::read<Holder>(R"({"id":"x","state":{"reason":"r","status":"broken"}})"),
            (Holder{"x", State{State::Status::broken, "r"}}));
  // Column 37 is the closing brace of the inner object, as State is parsed whole before its codec
  // runs.
  EXPECT_EQ(text_error<Holder>(R"({"id":"x","state":{"status":"broken"}})"),
            "missing field `reason` at line 1 column 37");
  EXPECT_EQ(value_error<Holder>(R"({"id":"x","state":"fresh"})"),
            "invalid type: string \"fresh\", expected internally tagged enum State");
}

}  // namespace
}  // namespace kavro
