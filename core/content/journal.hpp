// The pending journal .kavro/pending.json: the content change an apply has started and not yet finished, kept so
// that an interrupted apply can be run again (replay_journal, beside the apply engine in content_apply).
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct Journal {
  std::string reason;
  std::int64_t started_at = 0;  // Unix seconds, UTC
  ContentLock target;           // as the caller of the apply handed it in
  bool operator==(const Journal&) const = default;
};

constexpr auto json_record(json::Of<Journal>) {
  using json::field;
  return json::record("Journal", field("reason", &Journal::reason), field("started_at", &Journal::started_at),
                      field("target", &Journal::target));
}

// Whether the instance's journal path exists (its file information can be read), whatever it is.
bool journal_pending(const InstanceDir& dir);

// The journal as pretty JSON through write_atomic.
Result<void> write_journal(const InstanceDir& dir, const Journal& journal);

// io error with the journal's path when it cannot be read; json error with that path when it is no Journal.
Result<Journal> read_journal(const InstanceDir& dir);

// Deletes the journal; nothing to do without one. A failed deletion is an io error with its path.
Result<void> discard_journal(const InstanceDir& dir);

}  // namespace kavro
