// What is wrong with an instance's content: duplicate mods and files, missing or unaccepted dependencies, mods
// that break one another, and mods flagged for review. Items are named by their title.
#pragma once

#include <string>
#include <string_view>
#include <variant>
#include <vector>

namespace kavro {

struct ContentLock;
namespace json {
class Writer;
}

namespace issue {
// Two or more enabled mods with the same first mod id.
struct DuplicateModId {
  std::string mod_id;
  std::vector<std::string> items;
  bool operator==(const DuplicateModId&) const = default;
};
// Two or more enabled items, of any kind, with the same SHA-1 text.
struct DuplicateFile {
  std::string sha1;
  std::vector<std::string> items;
  bool operator==(const DuplicateFile&) const = default;
};
// No enabled mod provides the id that `item` depends on.
struct MissingDependency {
  std::string item;
  std::string dependency;
  std::string requirement;
  bool operator==(const MissingDependency&) const = default;
};
// The providing mod's version `found` fails the requirement.
struct WrongDependencyVersion {
  std::string item;
  std::string dependency;
  std::string requirement;
  std::string found;
  bool operator==(const WrongDependencyVersion&) const = default;
};
// `item` declares that it breaks the enabled mod `other`.
struct Breaks {
  std::string item;
  std::string other;
  bool operator==(const Breaks&) const = default;
};
// `item` carries a review note.
struct NeedsReview {
  std::string item;
  std::string reason;
  bool operator==(const NeedsReview&) const = default;
};
}  // namespace issue

using ContentIssue = std::variant<issue::DuplicateModId, issue::DuplicateFile, issue::MissingDependency,
                                  issue::WrongDependencyVersion, issue::Breaks, issue::NeedsReview>;

// The variant's name, the value of the JSON form's "type" key: "duplicate_mod_id", "breaks"...
std::string_view issue_type(const ContentIssue& issue);

// The issues of the lock's enabled items: duplicate mod ids, then duplicate files (both by ascending id or
// SHA-1), then per mod in lock order its dependency, breaks and review issues. Never fails.
std::vector<ContentIssue> find_issues(const ContentLock& lock);

// The issue as one object at the writer's place: "type" first, then the fields in declaration order. The order
// holds for text writers only; a value writer's objects sort their keys.
void serialize_issue(json::Writer& writer, const ContentIssue& issue);
// The compact JSON text of the issue, without white space.
std::string issue_json(const ContentIssue& issue);

}  // namespace kavro
