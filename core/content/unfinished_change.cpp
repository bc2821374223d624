/*
 * Handles a content change whose journal is still pending in an instance: it blocks new changes,
 * words the errors and carries out Discard. Both the refusal and the discard ask `journal_pending`
 * first and do nothing without a journal, then branch on whether `read_journal` succeeds. Discard
 * undoes the change through `discard_pending_change` only when the journal holds the record for
 * it. Otherwise it renames the journal within its folder and leaves content files alone. The
 * journal on disk is the state these functions share.
 */
#include "core/content/unfinished_change.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/context.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/journal.hpp"
#include "core/instance/instance_claims.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// The result goes straight into messages and a file name, so failure gives words instead of an
// error. `strftime` returns 0 when the text and its terminator don't fit the 64 bytes.
std::string utc_text(std::int64_t seconds, const char* format) {
  const std::time_t time = static_cast<std::time_t>(seconds);
  std::tm utc{};
  if (!::gmtime_r(&time, &utc)) return "an unknown time";
  char text[64];
  if (std::strftime(text, sizeof text, format, &utc) == 0) return "an unknown time";
  return text;
}

// When the journal was last written, from its entry: for a journal whose own date can't be read.
std::optional<std::int64_t> written_at(const fs::path& journal) {
  const std::optional<FileStamp> stamp = file_stamp(journal);
  if (!stamp) return std::nullopt;
  // Integer division rounds toward zero, so a time before 1970 with a fraction needs one second
  // less: -1 ns divides to 0 and becomes -1, while -1'000'000'000 ns has no remainder and stays
  // -1.
  return stamp->modified_ns / 1'000'000'000 - (stamp->modified_ns < 0 && stamp->modified_ns % 1'000'000'000 ? 1 : 0);
}

// Continues a sentence after a colon, hence the small first letter and no full stop. It promises
// what `set_aside_journal` does, so the two must change together.
constexpr const char* kSetAsideWords =
    "its record is set aside and every file stays where it is; files in no lock are then listed as not tracked, to "
    "keep or remove";

}  // namespace

// Succeeds only when no journal is pending. Both refusals are conflicts, but only a readable
// journal offers Resume.
Result<void> refuse_while_unfinished(const InstanceDir& dir) {
  if (!journal_pending(dir)) return {};
  const Result<Journal> journal = read_journal(dir);
  if (!journal) {
    // The start time is inside the record that can't be read, so the file's own modification time
    // stands in.
    const std::optional<std::int64_t> when = written_at(dir.pending_journal());
    return fail(CoreError::conflict(fmt::format(
        "An earlier content change of this instance did not finish (last written {}), and its record can't be read. "
        "Discard it before making another change: {}.",
        when ? utc_text(*when, "%Y-%m-%d %H:%M UTC") : "at an unknown time", kSetAsideWords)));
  }
  return fail(CoreError::conflict(
      fmt::format("An earlier content change of this instance did not finish (\"{}\", started {}). Resume it to "
                  "finish it, or Discard it to keep the last completed state, before making another change.",
                  journal->reason, utc_text(journal->started_at, "%Y-%m-%d %H:%M UTC"))));
}

// A journal without the record of what lay where, or of what the change placed (an earlier build's), leaves Discard
// no way to tell the change's files from the player's.
bool undoable_by_record(const Journal& journal) { return journal.before.has_value() && journal.placed_links == true; }

// Keeps the read error's text but turns its kind into conflict.
CoreError unreadable_journal_error(const CoreError& read_error) {
  return CoreError::conflict(
      fmt::format("The unfinished content change can't be resumed: its record can't be read ({}). Discard it: {}.",
                  read_error.display(), kSetAsideWords));
}

// Doesn't check the journal itself, so the caller has to know that the change lacks its record.
CoreError unrecorded_change_error(const CoreError& failure) {
  // Only a file that can't be fetched makes Discard the way out; a damaged lock or a Cancel say their own.
  switch (failure.kind) {
    case ErrorKind::network:
    case ErrorKind::http:
    case ErrorKind::rate_limited:
    case ErrorKind::integrity:
    case ErrorKind::provider: break;
    // Passed on with kind and text unchanged; the five kinds above become a conflict that quotes
    // the failure.
    default: return failure;
  }
  return CoreError::conflict(
      fmt::format("The unfinished content change could not be finished ({}). It was started by an earlier version of "
                  "the launcher; if it can't be finished, Discard it: {}.",
                  failure.display(), kSetAsideWords));
}

Result<fs::path> set_aside_journal(const InstanceDir& dir, const Clock& clock) {
  const fs::path journal = dir.pending_journal();
  const std::string base =
      fmt::format("{}.set-aside-{}", journal.filename().string(), utc_text(unix_seconds(clock), "%Y%m%d-%H%M%S"));
  // A name nothing holds, so an earlier set-aside record is never written over.
  fs::path target = journal.parent_path() / base;
  // `symlink_status` doesn't follow links, so a dangling link also counts as taken. With the base
  // name and "-2" in use, the loop stops at "-3".
  for (int number = 2; file_stamp(target) || fs::is_symlink(fs::symlink_status(target)); ++number)
    target = journal.parent_path() / fmt::format("{}-{}", base, number);
  std::error_code error;
  // On POSIX a rename silently replaces an existing file, which is why the free name is found
  // first.
  fs::rename(journal, target, error);
  if (error) return fail(CoreError::io(journal, error));
  return target;
}

Result<DiscardOutcome> discard_unfinished_change(const CoreContext& context, const InstanceClaim& claim,
                                                 const InstanceDir& dir) {
  // Checked before anything is read or moved, so a claim on another instance can't discard this
  // one's change.
  if (claim.id() != dir.id()) return fail(CoreError::invalid("the claim is not this instance's"));
  // Nothing pending is a success with an empty outcome, so a repeated Discard does no harm.
  if (!journal_pending(dir)) return DiscardOutcome{};
  const Result<Journal> journal = read_journal(dir);
  if (journal && undoable_by_record(*journal)) {
    std::vector<fs::path> left;
    // A failure here returns at once; it does not fall back to setting the journal aside.
    TRY(discard_pending_change(context, claim, dir, &left));
    DiscardOutcome outcome;
    // Never a plain "done" over a folder that may load two versions of a mod.
    if (!left.empty()) {
      std::vector<std::string> shown;
      for (const fs::path& path : left) shown.push_back(path_display(path));
      outcome.notice = fmt::format(
          "The change was discarded, but your own files at its names stay beside the lock's files: {}. If one is "
          "another version of an installed mod, remove one of the two so the game loads it once.",
          fmt::join(shown, ", "));
    }
    return outcome;
  }
  // A journal that was read but gets here failed `undoable_by_record`; `error()` is reached only
  // when reading failed.
  const std::string why = journal ? "it was started by an earlier version of the launcher, which did not record the "
                                    "files it made"
                                  : fmt::format("its record can't be read: {}", journal.error().display());
  const fs::path set_aside = TRY(set_aside_journal(dir, *context.clock));
  DiscardOutcome outcome;
  outcome.notice = fmt::format(
      "The unfinished change could not be undone exactly ({}). Its record was set aside as {} and no file was "
      "touched: any file it had placed and that is in no lock is listed as not tracked, to keep or remove.",
      why, set_aside.filename().string());
  // Set only on this path, so a caller can tell a set-aside record from an undone change.
  outcome.set_aside = set_aside;
  return outcome;
}

}  // namespace kavro
