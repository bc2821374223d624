// One content change per instance at a time: while a change's journal is pending, only its Resume or its Discard
// runs, and every other change is refused with words that name it and the ways out. A journal that cannot be undone
// exactly (unreadable, or written without the record of what lay where) is set aside by Discard, touching no file.
#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include "core/base/error.hpp"
#include "core/instance/instance_dir.hpp"

namespace kavro {

struct CoreContext;
class Clock;
class InstanceClaim;
struct Journal;

// Succeeds when no journal is pending; else a conflict naming the unfinished change (its reason and when it began,
// or that its record can't be read) and the ways out. Reads only the journal.
Result<void> refuse_while_unfinished(const InstanceDir& dir);

// Whether Discard can undo the journal's change by its record of what lay where and what it placed.
bool undoable_by_record(const Journal& journal);

// The error a Resume (or Play's replay) answers for a journal that cannot be read: a conflict that keeps the
// reader's words and names Discard as the way out.
CoreError unreadable_journal_error(const CoreError& read_error);

// The error a Resume answers when the change of a journal written without the record of what lay where fails
// again to fetch a file (network, http, rate_limited, integrity, provider): a conflict with the failure's words and
// Discard as the way out. Any other failure is answered as it is.
CoreError unrecorded_change_error(const CoreError& failure);

// What a Discard did beyond the plain undo.
struct DiscardOutcome {
  // When the journal was set aside instead of undone: its new name and the sentence that says so.
  std::optional<std::filesystem::path> set_aside;
  // Also when the change was undone but left the player's own files at its names beside the lock's files.
  std::optional<std::string> notice;
};

// Renames the pending journal, whatever lies there, to "pending.json.set-aside-<UTC stamp>" beside it (a number
// added when that name is taken), byte for byte; no file of the game folder is touched. Answers the new path; io
// error with the journal's path when the rename fails (the journal then stays).
Result<std::filesystem::path> set_aside_journal(const InstanceDir& dir, const Clock& clock);

// Discard under the caller's claim (invalid when it is another's): a journal its record can undo goes through
// discard_pending_change (its errors unchanged), and the outcome's notice names the player's files it left at the
// change's names beside the lock's; one that cannot be read, or that lacks the record, is set aside with every file
// left where it lies, and the outcome says so. Nothing to do without a journal.
Result<DiscardOutcome> discard_unfinished_change(const CoreContext& context, const InstanceClaim& claim,
                                                 const InstanceDir& dir);

}  // namespace kavro
