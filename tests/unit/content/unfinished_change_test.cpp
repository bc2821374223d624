// A content change left unfinished: no other change runs over it, and a journal Discard cannot undo by its record is
// set aside, never a dead end.
#include "core/content/unfinished_change.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <ctime>
#include <filesystem>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/catalogue/vocabulary.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/import.hpp"
#include "core/content/journal.hpp"
#include "core/content/local_files.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/json/json_record.hpp"
#include "core/net/http.hpp"
#include "support/fakes.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Fixture that drives apply, replay and discard on one instance, "inst", inside a scratch home of
// its own. Files come from a fake server shared by the suite, and time comes from two manual
// clocks: clock dates the changes through the context, and progress_clock belongs to the progress
// reporter alone. cut_short_update brings the instance into the state the tests start from: a lock
// still at the old versions, some files of the new ones in mods/, and a pending journal.
class UnfinishedChange : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  UnfinishedChange() {
    context.home = home.path();
    context.http = build_http_client();
    context.clock = clock;
  }
  // The server outlives each test, so a reply added by one, such as the 404 in the last test, has
  // to be cleared before the next.
  void SetUp() override { server->reset(); }

  // Version `version` of mod number `number`: one key, a file name and bytes of each version.
  static ContentItem mod(int number, int version) {
    // The seed names number and version while project_id names only the number, so versions 1 and
    // 2 are the same project under different file names. For example mod(3, 2) is project "mod3",
    // file "mod3-2.jar", 45 bytes.
    const std::string seed = "mod" + std::to_string(number) + "-" + std::to_string(version);
    const std::uint64_t size = 40 + number + version;
    ContentItem item;
    item.provider = Provider::modrinth;
    item.project_id = "mod" + std::to_string(number);
    item.kind = ContentKind::mod;
    item.title = "Mod " + std::to_string(number);
    item.file_name = seed + ".jar";
    // Digest, size and URL must come from the same seed and size; if one differed, the item would
    // describe other bytes than its URL stands for.
    item.sha1 = fakes::mirror_digest(seed, size);
    item.size = size;
    item.enabled = true;
    item.urls = {server->url(fakes::mirror_path(seed, size, item.file_name))};
    return item;
  }
  static ContentLock all_at(int count, int version) {
    ContentLock lock{1, {}};
    // Items are pushed in number order, so items[i] is mod i; the tests rely on this when they
    // toggle items[3] or items[5].
    for (int number = 0; number < count; ++number) lock.items.push_back(mod(number, version));
    return lock;
  }

  InstanceDir instance() const { return test::instance_folder(home.path(), "inst"); }
  fs::path game() const { return instance().game(); }
  std::map<std::string, std::string> mod_files() const {
    std::map<std::string, std::string> files;
    std::error_code error;
    // With the error code given, a mods folder that does not exist yields an empty map instead of
    // an exception.
    for (const auto& entry : fs::directory_iterator(game() / "mods", error))
      files[entry.path().filename().string()] = test::read_file(entry.path());
    return files;
  }
  std::vector<std::string> mod_names() const {
    std::vector<std::string> names;
    // The map hands out its keys in byte order, where "mod10-1.jar" comes before "mod2-1.jar".
    for (const auto& [name, bytes] : mod_files()) names.push_back(name);
    return names;
  }
  static std::vector<std::string> names_of(const ContentLock& lock) {
    std::vector<std::string> names;
    for (const ContentItem& item : lock.items) names.push_back(item.file_name);
    // Items lie in number order, so they are sorted here to compare equal to mod_names(). The
    // names carry no ".disabled", so the result equals the folder only while every item is
    // enabled.
    std::ranges::sort(names);
    return names;
  }

  Result<ApplySummary> apply(const ContentLock& target, std::string_view reason,
                             const CancelToken& cancel = CancelToken::never()) {
    // Manual time stands still by itself; moving it on gives each change a start time of its own.
    clock->advance(1s);
    // The claim is taken anew for each call, so the fixture holds none between an apply and the
    // resume or discard that follows it.
    return apply_content(context, claim_instance("inst").value(), instance(), target, reason, cancel, *reporter, 8);
  }
  Result<std::optional<ApplySummary>> resume() {
    clock->advance(1s);
    return replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
  }
  // Unlike apply and resume, this leaves the clock where the previous change put it.
  Result<DiscardOutcome> discard() {
    return discard_unfinished_change(context, claim_instance("inst").value(), instance());
  }
  // An update of every mod cut short while placing, after `placed` of them.
  void cut_short_update(const ContentLock& before, const ContentLock& target, std::uint64_t placed) {
    // An ASSERT here leaves only this helper, not the test that called it.
    ASSERT_TRUE(apply(before, "install"));
    CancelToken cancel;
    // The callback holds cancel, a local, by reference, which is why on_progress is emptied as
    // soon as apply returns.
    on_progress = [&](const ProgressSnapshot& s) {
      progress_clock->advance(1s);  // every tick is let through
      // Cancels on the exact count, so a skipped progress report could miss it. The update would
      // then finish, and the ASSERT_FALSE below would stop the helper.
      if (s.stage == "Installing files" && s.done_items == placed) cancel.cancel();
    };
    auto cut = apply(target, "update", cancel);
    on_progress = nullptr;
    ASSERT_FALSE(cut);
    ASSERT_EQ(cut.error().kind, ErrorKind::cancelled);
    // Cancelling while files are being placed has to leave the journal behind; the tests that use
    // this helper build on it.
    ASSERT_TRUE(journal_pending(instance()));
  }

  static test::Fakes* server;
  test::ScratchDir home;
  CoreContext context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualClock> progress_clock = std::make_shared<ManualClock>();
  std::function<void(const ProgressSnapshot&)> on_progress;
  // Must stay declared after progress_clock, which its initialiser passes on: members are
  // initialised in the order of their declaration. The callback keeps this, so it is valid only as
  // long as the fixture.
  std::shared_ptr<ProgressReporter> reporter = ProgressReporter::create(
      "content:apply",
      [this](const ProgressSnapshot& s) {
        // Calling an empty std::function throws, and on_progress is empty outside
        // cut_short_update.
        if (on_progress) on_progress(s);
      },
      progress_clock);
};

test::Fakes* UnfinishedChange::server = nullptr;

// Drops the value and keeps the error, so that changes with different result types fit the one
// function signature of the table below.
template <class T>
Result<void> outcome_of(Result<T> result) {
  if (!result) return fail(result.error());
  return {};
}

// Writes a time the way the refusal message does, cut down to the minute: both 0 and 59 give
// "1970-01-01 00:00 UTC". The text takes 20 characters and its terminator, well within the buffer.
std::string utc_minute(std::int64_t seconds) {
  const std::time_t time = seconds;
  std::tm utc{};
  gmtime_r(&time, &utc);
  char text[32];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M UTC", &utc);
  return text;
}

TEST_F(UnfinishedChange, AnyChangeOverACutShortUpdateIsRefusedNamingItAndNoFileOfItStaysBesideTheNextLock) {
  constexpr int kMods = 30;
  const ContentLock before = all_at(kMods, 1);
  const ContentLock update = all_at(kMods, 2);
  ContentLock toggled = before;
  toggled.items[3].enabled = false;
  const struct {
    std::string way_out;
    ContentLock landed;  // the lock the way out leaves, before the next change
  } cases[] = {{"resume", update}, {"discard", before}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.way_out);
    // The second way out must not start from what the first one left behind.
    fs::remove_all(instance().path());
    cut_short_update(before, update, 12);
    const auto files = mod_files();
    const std::string journal = test::read_file(instance().pending_journal());
    const std::string started = utc_minute(read_journal(instance()).value().started_at);
    // Each mod has one file name per version, so more than 30 files for 30 mods means at least one
    // mod lies there twice.
    ASSERT_GT(files.size(), static_cast<std::size_t>(kMods)) << "both versions of some mods lie in mods/";

    // Every other change is refused, changing nothing, naming the update and both ways out.
    const std::vector<std::pair<std::string, std::function<Result<void>()>>> others = {
        {"toggle", [&]() -> Result<void> { return outcome_of(apply(toggled, "toggle")); }},
        {"rollback", [&]() -> Result<void> { return outcome_of(apply(before, "rollback")); }},
        {"import",
         [&]() -> Result<void> {
           // The list of files is empty, so the refusal has to come from the pending journal and
           // not from anything about the files.
           return outcome_of(import_files(context, claim_instance("inst").value(), instance(), {}, "1.20.1",
                                          Loader::fabric, false, nullptr, CancelToken::never(), *reporter));
         }},
    };
    // A refusal must leave everything as it was, so the snapshots taken once above serve all three
    // changes.
    for (const auto& [what, change] : others) {
      SCOPED_TRACE(what);
      const Result<void> refused = change();
      ASSERT_FALSE(refused);
      EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
      EXPECT_EQ(refused.error().display(),
                "An earlier content change of this instance did not finish (\"update\", started " + started +
                    "). Resume it to finish it, or Discard it to keep the last completed state, before making another "
                    "change.");
      EXPECT_EQ(mod_files(), files);
      EXPECT_EQ(test::read_file(instance().pending_journal()), journal);
      // The lock still names version 1 throughout, although 12 mods of version 2 were already
      // placed.
      EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(before));
    }

    if (c.way_out == "resume") {
      auto resumed = resume();
      ASSERT_TRUE(resumed) << resumed.error().display();
    } else {
      auto discarded = discard();
      ASSERT_TRUE(discarded) << discarded.error().display();
      // An undo by the record has nothing to tell the player; a notice is expected when the
      // journal is set aside, as in the next test.
      EXPECT_EQ(discarded->notice, std::nullopt);
    }
    EXPECT_FALSE(journal_pending(instance()));
    EXPECT_EQ(mod_names(), names_of(c.landed));

    ContentLock next = c.landed;
    next.items[5].enabled = false;
    auto applied = apply(next, "toggle");
    ASSERT_TRUE(applied) << applied.error().display();
    std::vector<std::string> expected = names_of(c.landed);
    // A disabled mod keeps its file with ".disabled" appended, so after a resume mod5-2.jar is
    // expected as mod5-2.jar.disabled.
    std::ranges::replace(expected, next.items[5].file_name, next.items[5].file_name + ".disabled");
    std::ranges::sort(expected);
    EXPECT_EQ(mod_names(), expected) << "mods/ holds the new lock's files and nothing of the cut-short update";
  }
}

// Each case spoils the journal of an update cut short after two of four mods. Discard must still
// succeed: it moves the record aside, whatever kind of file it is, and leaves mods/ and the lock
// alone.
TEST_F(UnfinishedChange, AJournalDiscardCannotUndoIsSetAsideByteForByteAndEveryFileStays) {
  const ContentLock before = all_at(4, 1);
  const ContentLock update = all_at(4, 2);
  const fs::path journal = instance().pending_journal();
  const struct {
    std::string what;
    std::function<void()> spoil;  // what becomes of the journal the update left
    fs::file_type type;
  } cases[] = {
      {"cut short",
       [&] {
         const std::string whole = test::read_file(journal);
         test::write_file(journal, whole.substr(0, whole.size() / 2));
       },
       fs::file_type::regular},
      {"not JSON", [&] { test::write_file(journal, "\x01\x02 not json"); }, fs::file_type::regular},
      {"larger than any journal",
       [&] {
         test::write_file(journal, "{");
         // Grows the file to 80 MiB; the added part reads as zero bytes.
         fs::resize_file(journal, 80u << 20);
       },
       fs::file_type::regular},
      {"a FIFO",
       [&] {
         fs::remove(journal);
         // Opening a FIFO to read normally blocks until a writer comes, so code that opened this
         // journal without checking its type would hang the test.
         ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0);
       },
       fs::file_type::fifo},
      {"a folder",
       [&] {
         fs::remove(journal);
         // Writing a file beneath the journal's own path turns that path into a folder that is not
         // empty.
         test::write_file(journal / "inside", "x");
       },
       fs::file_type::directory},
      {"written by an earlier version",
       [&] {
         Journal old = read_journal(instance()).value();
         // The journal stays readable; it only lacks the two records an undo needs, so Discard
         // must set it aside as it does the damaged ones.
         old.before.reset();
         old.placed_links.reset();
         ASSERT_TRUE(write_journal(instance(), old));
       },
       fs::file_type::regular},
      // The last version recorded what lay where but not what it placed.
      {"written by the last version",
       [&] {
         Journal old = read_journal(instance()).value();
         old.placed_links.reset();
         ASSERT_TRUE(write_journal(instance(), old));
       },
       fs::file_type::regular},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    cut_short_update(before, update, 2);
    c.spoil();
    const auto files = mod_files();
    // Only a regular file has bytes to compare, and reading the FIFO here would block.
    const std::string bytes = c.type == fs::file_type::regular ? test::read_file(journal) : "";

    // Resume and Play's replay name the way out (an earlier version's journal resumes as it always did).
    if (!c.what.starts_with("written by")) {
      auto resumed = resume();
      ASSERT_FALSE(resumed);
      EXPECT_EQ(resumed.error().kind, ErrorKind::conflict);
      EXPECT_TRUE(resumed.error().display().starts_with(
          "The unfinished content change can't be resumed: its record can't be read ("))
          << resumed.error().display();
      EXPECT_TRUE(resumed.error().display().ends_with(
          "). Discard it: its record is set aside and every file stays where it is; files in no lock are then listed "
          "as not tracked, to keep or remove."))
          << resumed.error().display();
      EXPECT_EQ(mod_files(), files);
    }

    auto discarded = discard();
    ASSERT_TRUE(discarded) << discarded.error().display();
    ASSERT_TRUE(discarded->set_aside);
    EXPECT_FALSE(journal_pending(instance()));
    // Reads the type without opening the file or following a link, so it works for the FIFO and
    // the folder too.
    EXPECT_EQ(fs::symlink_status(*discarded->set_aside).type(), c.type);
    EXPECT_EQ(discarded->set_aside->parent_path(), journal.parent_path());
    EXPECT_TRUE(discarded->set_aside->filename().string().starts_with("pending.json.set-aside-"));
    if (c.type == fs::file_type::regular) {
      EXPECT_EQ(test::read_file(*discarded->set_aside), bytes);
    }
    EXPECT_TRUE(discarded->notice &&
                discarded->notice->find(discarded->set_aside->filename().string()) != std::string::npos)
        << discarded->notice.value_or("no notice");
    EXPECT_EQ(mod_files(), files) << "no file was touched";
    EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(before));

    // What the update had placed is in no lock: listed for the player to keep or remove.
    std::vector<std::string> untracked;
    // Scanned against the old lock, version 1 files count as tracked; what remains is mod0-2.jar
    // and mod1-2.jar, the two placed before the cancel.
    for (const UntrackedFile& file : scan_untracked_files(instance(), before.items))
      untracked.push_back(file.file_name);
    std::ranges::sort(untracked);
    EXPECT_EQ(untracked, (std::vector<std::string>{"mod0-2.jar", "mod1-2.jar"}));

    // And the next change runs; a second set-aside record keeps the first.
    ASSERT_TRUE(apply(before, "repair"));
  }
}

TEST_F(UnfinishedChange, AChangeOfAnEarlierVersionThatFailsAgainNamesDiscard) {
  const ContentLock before = all_at(2, 1);
  const ContentLock update = all_at(2, 2);
  ASSERT_TRUE(apply(before, "install"));
  // A journal written by hand without the optional records, and with no file of the update placed,
  // so the resume has to fetch both mods.
  ASSERT_TRUE(write_journal(instance(), Journal{"update", 1, update, std::nullopt, std::nullopt}));
  const ContentItem failing = mod(1, 2);
  // The path must be built from the seed and size that mod(1, 2) uses, "mod1-2" and 43, or the 404
  // would answer a path nobody asks for.
  server->add({.path = fakes::mirror_path("mod1-2", failing.size, failing.file_name), .times = -1, .status = 404});
  auto resumed = resume();
  ASSERT_FALSE(resumed);
  // The failed download is reported as a conflict that keeps the 404 in its text, so the player
  // learns both the cause and the way out.
  EXPECT_EQ(resumed.error().kind, ErrorKind::conflict);
  EXPECT_NE(resumed.error().display().find("404"), std::string::npos) << resumed.error().display();
  EXPECT_NE(resumed.error().display().find("earlier version of the launcher; if it can't be finished, Discard it"),
            std::string::npos)
      << resumed.error().display();
  // The journal must outlive the failed resume, or there would be nothing left to discard.
  EXPECT_TRUE(journal_pending(instance()));
}

}  // namespace
}  // namespace kavro
