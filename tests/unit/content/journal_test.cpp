#include "core/content/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/app/context.hpp"
#include "core/base/hash.hpp"
#include "core/net/http.hpp"
#include "core/json/json_file.hpp"
#include "core/app/paths.hpp"
#include "core/base/progress.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::ScratchDir;

ContentItem local_pack(std::string_view content) {
  ContentItem item;
  item.provider = Provider::local;
  item.kind = ContentKind::resourcepack;
  item.title = "Pack";
  item.file_name = "pack.zip";
  item.sha1 = sha1_hex(content);
  item.size = content.size();
  item.enabled = true;
  return item;
}

TEST(JournalPending, AnythingAtThePathCounts) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  EXPECT_FALSE(journal_pending(instance));
  fs::create_directories(instance.pending_journal());
  EXPECT_TRUE(journal_pending(instance)) << "a folder";
  fs::remove(instance.pending_journal());
  test::write_file(instance.pending_journal(), "not even JSON");
  EXPECT_TRUE(journal_pending(instance));
}

TEST(Journal, WrittenPrettyInKeyOrderAndReadBack) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  const Journal journal{"rollback", 1700000000, ContentLock{2, {local_pack("abc")}}};
  ASSERT_TRUE(write_journal(instance, journal));
  const std::string text = test::read_file(instance.pending_journal());
  EXPECT_TRUE(text.starts_with("{\n  \"reason\": \"rollback\",\n  \"started_at\": 1700000000,\n  \"target\": {\n"
                              "    \"schema\": 2,\n    \"items\": [\n      {\n        \"provider\": \"local\",\n"))
      << text;
  auto read = read_journal(instance);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, journal);
}

TEST(Journal, WhatTheReaderRefuses) {
  const struct {
    std::string text;
    std::string message;
  } cases[] = {
      {R"({"started_at": 1, "target": {"items": []}})", "missing field `reason`"},
      {R"({"reason": "x", "target": {"items": []}})", "missing field `started_at`"},
      {R"({"reason": "x", "started_at": 1})", "missing field `target`"},
      {R"({"reason": "x", "reason": "y", "started_at": 1, "target": {"items": []}})", "duplicate field `reason`"},
      {R"("toggle")", "expected struct Journal"},
      {R"({"reason": "x", "started_at": "1", "target": {"items": []}})", "invalid type"},
      {"{", "EOF"},
  };
  for (const auto& c : cases) {
    ScratchDir home;
    const InstanceDir instance = test::instance_folder(home.path());
    test::write_file(instance.pending_journal(), c.text);
    auto read = read_journal(instance);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error().kind, ErrorKind::json) << c.text;
    EXPECT_EQ(read.error().target, path_display(instance.pending_journal())) << c.text;
    EXPECT_NE(read.error().display().find(c.message), std::string::npos) << read.error().display();
  }
  ScratchDir home;
  auto missing = read_journal(test::instance_folder(home.path(), "empty"));
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
}

TEST(DiscardJournal, DeletesTheFileAndIsContentWithoutOne) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  EXPECT_TRUE(discard_journal(instance));
  test::write_file(instance.pending_journal(), "{}");
  EXPECT_TRUE(discard_journal(instance));
  EXPECT_FALSE(journal_pending(instance));

  fs::create_directories(instance.pending_journal() / "inside");
  auto refused = discard_journal(instance);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
  EXPECT_EQ(refused.error().path(), path_display(instance.pending_journal()));
}

class Replay : public ::testing::Test {
 protected:
  Replay() {
    context.home = home.path();
    context.http = build_http_client();
    context.clock = std::make_shared<ManualClock>();
  }
  InstanceDir instance() const { return test::instance_folder(home.path(), "inst"); }
  Result<std::optional<ApplySummary>> replay() {
    return replay_journal(context, instance(), CancelToken::never(), *reporter);
  }

  ScratchDir home;
  CoreContext context;
  std::shared_ptr<ProgressReporter> reporter = ProgressReporter::create("content:recover", [](const auto&) {});
};

TEST_F(Replay, WithoutAJournalNothingIsReadOrWritten) {
  auto replayed = replay();
  ASSERT_TRUE(replayed) << replayed.error().display();
  EXPECT_EQ(*replayed, std::nullopt);
  EXPECT_FALSE(fs::exists(home / "instances")) << "no folder was made";
}

TEST_F(Replay, AJournalThatCannotBeReadStaysPending) {
  test::write_file(instance().pending_journal(), R"({"started_at": 1, "target": {"items": []}})");
  auto replayed = replay();
  ASSERT_FALSE(replayed);
  EXPECT_EQ(replayed.error().display(),
            "invalid JSON in " + path_display(instance().pending_journal()) + ": missing field `reason`" +
                " at line 1 column 42");
  EXPECT_TRUE(journal_pending(instance()));
}

TEST_F(Replay, TheRecordedTargetIsAppliedAndTheJournalGoes) {
  // The pack's file is in the store already: no download is needed.
  const ContentItem pack = local_pack("pack bytes");
  test::write_file(store_path(home.path(), pack.sha1), "pack bytes");
  const std::string target_text = json::write_pretty(ContentLock{1, {pack}});
  // A target without "schema" takes the lock reader's default.
  std::string no_schema = target_text;
  no_schema.erase(no_schema.find("\"schema\": 1,"), std::string("\"schema\": 1,").size());
  test::write_file(instance().pending_journal(),
                   R"({"reason": "toggle", "started_at": 5, "target": )" + no_schema + "}");

  auto replayed = replay();
  ASSERT_TRUE(replayed) << replayed.error().display();
  EXPECT_EQ(*replayed, (ApplySummary{{"Pack"}, {}, {}, {}, {}}));
  EXPECT_FALSE(journal_pending(instance()));
  EXPECT_EQ(test::read_file(instance().game() / "resourcepacks" / "pack.zip"), "pack bytes");
  EXPECT_EQ(test::read_file(instance().content_lock()), content_lock_text(ContentLock{1, {pack}}));
  EXPECT_FALSE(fs::exists(instance().history())) << "a replay takes no snapshot";

  // The same target again: nothing to do.
  ASSERT_TRUE(write_journal(instance(), Journal{"toggle", 6, ContentLock{1, {pack}}}));
  auto again = replay();
  ASSERT_TRUE(again) << again.error().display();
  EXPECT_EQ(*again, ApplySummary{});
  EXPECT_FALSE(journal_pending(instance()));
}

}  // namespace
}  // namespace kavro
