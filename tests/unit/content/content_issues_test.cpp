/*
 * Runs find_issues over small in-memory locks and compares the complete list of issues, then
 * compares issue_json with literal text. A table row holds Spec entries, which item() turns into
 * ContentItem values; they enter the lock in row order. The lists are compared as vectors, so the
 * order of the issues and of the titles inside them is as much a part of the contract as their
 * content. The locks are built in memory, so no file or folder is involved.
 */
#include "core/content/content_issues.hpp"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "core/content/content.hpp"

namespace kavro {

// GoogleTest prints values through PrintTo, so a mismatch in the table can show issues as JSON.
void PrintTo(const ContentIssue& issue, std::ostream* out) { *out << issue_json(issue); }

namespace {

using Map = std::map<std::string, std::string>;

// Rows fill this by position, so a field added anywhere but at the end shifts the values behind
// it. Trailing fields may be left out: {"Lib", {"lib"}, "1.0"} is an enabled mod with no relations
// and no review.
struct Spec {
  std::string title;
  std::vector<std::string> ids;
  std::optional<std::string> version{};
  Map depends{};
  Map breaks{};
  std::optional<std::string> review{};
  // Empty asks item() for a hash made from the title.
  std::string sha1{};
  bool enabled = true;
  ContentKind kind = ContentKind::mod;
};

ContentItem item(const Spec& spec) {
  ContentItem item;
  item.kind = spec.kind;
  item.title = spec.title;
  item.file_name = spec.title + ".jar";
  // Titles that differ give hashes that differ, "Lib" becoming "sha-of-Lib", so a row gets a
  // DuplicateFile only where it sets equal hashes on purpose.
  item.sha1 = spec.sha1.empty() ? "sha-of-" + spec.title : spec.sha1;
  item.enabled = spec.enabled;
  item.mod_ids = spec.ids;
  item.mod_version = spec.version;
  item.depends = spec.depends;
  item.breaks = spec.breaks;
  item.review = spec.review;
  return item;
}

struct Case {
  std::string name;
  std::vector<Spec> items;
  std::vector<ContentIssue> expected;
};

using issue::Breaks;
using issue::DuplicateFile;
using issue::DuplicateModId;
using issue::MissingDependency;
using issue::NeedsReview;
using issue::WrongDependencyVersion;

// Fills the version or review position when a later field has to be given.
const auto none = std::nullopt;
constexpr auto pack = ContentKind::resourcepack;

TEST(FindIssues, Table) {
  // Some rows turn on fine points. Bundle lists core before Core does, so ">=5" is checked against
  // 1.0 and not 9.0. What cannot be evaluated raises nothing on either side: "build-abc" satisfies
  // "1.0", and ">=1.0 foo" breaks nothing. A mod without a version is broken only by "*", blanks
  // around it ignored. Relations come out in map order, where "Minecraft" precedes "fabric"
  // because capitals sort first. A review that is set but empty is still reported, as Later shows.
  const std::vector<Case> cases = {
      {"empty lock", {}, {}},
      {"disabled items take no part",
       {
           {"Api", {"api"}, "1.0", {}, {}, "Old note", "s1", false},
           {"Api copy", {"api"}, "1.0", {}, {}, none, "s1", false},
           {"User", {"user"}, "2.0", {{"api", ">=1.0"}}, {{"user2", "*"}}, none, "s1"},
       },
       {MissingDependency{"User", "api", ">=1.0"}}},
      {"only mods are examined, every kind is a file",
       {
           {"Pack", {"lib"}, "1.0", {{"ghost", "*"}}, {{"user", "*"}}, "Unverified", "same", true, pack},
           {"User", {"user"}, "1.0", {{"lib", "*"}}, {}, none, "same"},
           {"Shader", {}, none, {}, {}, none, "same", true, ContentKind::shaderpack},
       },
       {DuplicateFile{"same", {"Pack", "User", "Shader"}}, MissingDependency{"User", "lib", "*"}}},
      {"only the first mod id makes a duplicate, groups by id",
       {
           {"Sodium A", {"sodium"}, "0.5"},
           {"Bundle", {"bundle", "sodium"}, "1.0"},
           {"Sodium B", {"sodium"}, "0.6"},
           {"No ids", {}, none},
           {"Sodium C", {"sodium", "extra"}, none},
           {"Alpha 1", {"alpha"}, none},
           {"Also no ids", {}, none},
           {"Alpha 2", {"alpha"}, none},
       },
       {DuplicateModId{"alpha", {"Alpha 1", "Alpha 2"}},
        DuplicateModId{"sodium", {"Sodium A", "Sodium B", "Sodium C"}}}},
      {"the earliest mod to list an id gives its version",
       {
           {"Bundle", {"core", "lib"}, "1.0"},
           {"Lib", {"lib"}, "1.0"},
           {"Core", {"core"}, "9.0"},
           {"User", {}, none, {{"lib", ">=2.0"}, {"core", ">=5"}}},
       },
       {DuplicateModId{"core", {"Bundle", "Core"}}, WrongDependencyVersion{"User", "core", ">=5", "1.0"}}},
      {"platform ids are skipped, exactly as spelt",
       {
           {"User",
            {},
            none,
            {{"minecraft", "1.99"},
             {"java", ">=99"},
             {"fabricloader", ">=9"},
             {"quilt_loader", "*"},
             {"fabric-loader", "1"},
             {"fabric", "*"},
             {"Minecraft", "1.20"}}},
       },
       {MissingDependency{"User", "Minecraft", "1.20"}, MissingDependency{"User", "fabric", "*"}}},
      {"what cannot be evaluated satisfies a dependency",
       {
           {"Odd", {"odd"}, "build-abc"},
           {"Lib", {"lib"}, "2.0"},
           {"Range", {"range"}, "3.0"},
           {"User", {"user"}, none, {{"odd", "1.0"}, {"lib", "==2.0"}, {"range", ">=1.0 <2.0"}}},
       },
       {WrongDependencyVersion{"User", "range", ">=1.0 <2.0", "3.0"}}},
      {"breaks: a version must match, no version needs \"*\", own ids never count",
       {
           {"Any", {"any"}, none},
           {"Versioned", {"ver"}, "2.0"},
           {"Breaker", {"breaker"}, none, {}, {{"any", " * "}, {"ver", ""}, {"ghost", "*"}}},
           {"Soft", {"soft"}, none, {}, {{"any", ""}, {"ver", "<1.0"}}},
           {"Loose", {"loose"}, none, {}, {{"ver", ">=1.0 foo"}, {"any", "x"}}},
           {"Self", {"self", "ver"}, none, {}, {{"self", "*"}, {"ver", "*"}}},
           {"A", {"a"}, "1.0", {}, {{"b", "*"}}},
           {"B", {"b"}, "1.0", {}, {{"a", "1.x"}}},
       },
       {Breaks{"Breaker", "Any"}, Breaks{"Breaker", "Versioned"}, Breaks{"A", "B"}, Breaks{"B", "A"}}},
      {"duplicates first, then each mod's dependencies, breaks and review",
       {
           {"Noted", {"noted"}, none, {{"zzz", "*"}, {"aaa", "1"}}, {{"dup", "*"}}, "Unverified upload"},
           {"Later", {"later"}, none, {{"nothing", "1"}}, {}, ""},
           {"Dup 1", {"dup"}, none, {}, {}, none, "f"},
           {"Dup 2", {"dup"}, none, {}, {}, none, "f"},
           {"Pack 1", {}, none, {}, {}, none, "0", true, pack},
           {"Pack 2", {}, none, {}, {}, none, "0", true, pack},
       },
       {DuplicateModId{"dup", {"Dup 1", "Dup 2"}}, DuplicateFile{"0", {"Pack 1", "Pack 2"}},
        DuplicateFile{"f", {"Dup 1", "Dup 2"}}, MissingDependency{"Noted", "aaa", "1"},
        MissingDependency{"Noted", "zzz", "*"}, Breaks{"Noted", "Dup 1"}, NeedsReview{"Noted", "Unverified upload"},
        MissingDependency{"Later", "nothing", "1"}, NeedsReview{"Later", ""}}},
  };
  for (const Case& c : cases) {
    ContentLock lock;
    // Lock order matters: it decides the order of the titles in a duplicate group and of the mods
    // after the duplicates.
    for (const Spec& spec : c.items) lock.items.push_back(item(spec));
    EXPECT_EQ(find_issues(lock), c.expected) << c.name;
  }
}

TEST(SerializeIssue, TypeFirstThenFieldsInOrder) {
  // The comparison is by exact text, so key order and the lack of blanks count. The rows with
  // quotes, a backslash and a line break check the escaping, and an empty list must come out as
  // [].
  const std::vector<std::pair<ContentIssue, std::string>> cases = {
      {DuplicateModId{"sodium", {"A", "B"}}, R"({"type":"duplicate_mod_id","mod_id":"sodium","items":["A","B"]})"},
      {DuplicateFile{"abc", {}}, R"({"type":"duplicate_file","sha1":"abc","items":[]})"},
      {MissingDependency{"User", "lib", ">=1.0 <2"},
       R"({"type":"missing_dependency","item":"User","dependency":"lib","requirement":">=1.0 <2"})"},
      {WrongDependencyVersion{"User", "lib", "1.x", "2.0"},
       R"({"type":"wrong_dependency_version","item":"User","dependency":"lib","requirement":"1.x","found":"2.0"})"},
      {Breaks{"Say \"hi\"", "Back\\slash"}, R"({"type":"breaks","item":"Say \"hi\"","other":"Back\\slash"})"},
      {NeedsReview{"Mod", "line\nbreak"}, R"({"type":"needs_review","item":"Mod","reason":"line\nbreak"})"},
  };
  for (const auto& [issue, text] : cases) EXPECT_EQ(issue_json(issue), text);
}

}  // namespace
}  // namespace kavro
