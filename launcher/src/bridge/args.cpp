/*
 * Splits a call's JSON text into members without decoding their values. The parser walks the
 * top-level object once and notes where each value starts and how long it is; lookups later cut
 * that span out of the kept text. Offsets are stored instead of views, so they stay right when the
 * object is copied or moved.
 */
#include "launcher/src/bridge/args.hpp"

#include <fmt/format.h>

#include "core/json/json_record.hpp"
#include "launcher/src/bridge/dispatcher.hpp"

namespace kavro {

Result<Args, json::Error> Args::parse(std::string text) {
  Args args;
  args.text_ = std::move(text);
  json::Reader reader(args.text_);
  auto failed = [&reader] {
    reader.fix_position();
    return std::unexpected(reader.take_error());
  };
  // A value such as `[1]` is still read to its end, so broken text or trailing input fails, but it
  // leaves no members and every key then counts as missing.
  if (reader.peek_ws() != '{') {
    json::Value ignored;
    if (!reader.value(ignored) || !reader.finish()) return failed();
    return args;
  }
  if (!reader.enter()) return failed();
  bool ok = true;
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key_view;
    if (!reader.next_key(first, has, key_view)) {
      ok = false;
      break;
    }
    if (!has) break;
    Member member;
    member.key = std::string(key_view);
    if (!reader.colon()) {
      ok = false;
      break;
    }
    // Whitespace is passed before the start is noted: in `{"a": 12}` the value begins at 6 and has
    // size 2.
    reader.peek_ws();
    member.begin = reader.offset();
    if (!reader.skip()) {
      ok = false;
      break;
    }
    member.size = reader.offset() - member.begin;
    // Both copies are marked because find returns the first one, and that is where read checks the
    // flag.
    for (Member& earlier : args.members_)
      if (earlier.key == member.key) earlier.duplicate = member.duplicate = true;
    args.members_.push_back(std::move(member));
  }
  reader.leave();
  if (!(ok ? reader.end_map() : reader.fail_map()) || !reader.finish()) return failed();
  return args;
}

Args Args::bytes_payload() {
  Args args;
  args.bytes_ = true;
  return args;
}

const Args::Member* Args::find(std::string_view key) const {
  for (const Member& member : members_)
    if (member.key == key) return &member;
  return nullptr;
}

// The view points into this object's text, so it must not outlive the object.
std::optional<std::string_view> Args::raw(std::string_view key) const {
  const Member* member = find(key);
  if (!member) return std::nullopt;
  return std::string_view(text_).substr(member->begin, member->size);
}

bool Args::duplicated(std::string_view key) const {
  const Member* member = find(key);
  return member && member->duplicate;
}

std::string Args::missing_text(std::string_view command, std::string_view key) const {
  return invalid_args_text(key, command, fmt::format("command {} missing required key {}", command, key));
}

std::string Args::bytes_text(std::string_view command, std::string_view key) const {
  return invalid_args_text(
      key, command,
      fmt::format("command {} expected a value for key {} but the IPC call used a bytes payload", command, key));
}

std::string Args::reader_text(std::string_view command, std::string_view key, std::string_view message) const {
  return invalid_args_text(key, command, message);
}

}  // namespace kavro
