#include "core/content/journal.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "core/app/paths.hpp"
#include "core/base/hash.hpp"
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
  EXPECT_TRUE(
      text.starts_with("{\n  \"reason\": \"rollback\",\n  \"started_at\": 1700000000,\n  \"target\": {\n"
                       "    \"schema\": 2,\n    \"items\": [\n      {\n        \"provider\": \"local\",\n"))
      << text;
  auto read = read_journal(instance);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, journal);
}

TEST(Journal, TheRecordOfWhatLayWhereKeepsEveryNameByteForByte) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  const FileStamp stamp{12, 2049, 777, 1700000000123456789};
  const fs::path latin1 = fs::path("mods") / "caf\xE9.jar";
  const Journal journal{"update", 1, ContentLock{1, {local_pack("abc")}},
                        std::vector<PathBefore>{path_before("mods/a.jar", stamp), path_before(latin1, std::nullopt)},
                        std::vector<std::string>{"sodium"}};
  ASSERT_TRUE(write_journal(instance, journal));
  auto read = read_journal(instance);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, journal);
  ASSERT_EQ(read->before->size(), 2u);
  EXPECT_EQ(recorded_path(read->before->at(0)), fs::path("mods/a.jar"));
  EXPECT_EQ(recorded_path(read->before->at(1)), latin1);
  EXPECT_EQ(read->before->at(1).found, std::nullopt);
}

// The name of a file staged beside its path goes out under its own key only when there is one, so a journal without
// it reads as before, and one written now reads in a build that knows nothing of it.
TEST(Journal, TheNameStagedBesideAPathRoundTripsAndAnOlderRecordReadsWithoutIt) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  const FileStamp stamp{12, 2049, 777, 1700000000123456789};
  PathBefore beside = path_before("config/a.txt", stamp);
  beside.staged_beside = ".kavro-0123456789abcdef.part";
  beside.put_back_beside = ".kavro-fedcba9876543210.part";  // a Discard's put-back, named the same way
  const Journal journal{"install modpack", 1, ContentLock{1, {}},
                        std::vector<PathBefore>{beside, path_before("config/b.txt", std::nullopt)}};
  ASSERT_TRUE(write_journal(instance, journal));
  const std::string text = test::read_file(instance.pending_journal());
  EXPECT_NE(text.find(R"("staged_beside": ".kavro-0123456789abcdef.part")"), std::string::npos) << text;
  EXPECT_EQ(text.find("staged_beside"), text.rfind("staged_beside")) << "only the record that has one names it";
  EXPECT_NE(text.find(R"("put_back_beside": ".kavro-fedcba9876543210.part")"), std::string::npos) << text;
  EXPECT_EQ(text.find("put_back_beside"), text.rfind("put_back_beside"));
  auto read = read_journal(instance);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(*read, journal);

  test::write_file(instance.pending_journal(),
                   R"({"reason": "install modpack", "started_at": 1, "target": {"schema": 1, "items": []},)"
                   R"( "before": [{"path": "config/a.txt", "found": null,)"
                   R"( "placed": {"size": 3, "device": 1, "inode": 2, "modified_ns": 4}}]})");
  auto older = read_journal(instance);
  ASSERT_TRUE(older) << older.error().display();
  ASSERT_EQ(older->before->size(), 1u);
  EXPECT_EQ(older->before->at(0).staged_beside, std::nullopt);
  EXPECT_EQ(older->before->at(0).put_back_beside, std::nullopt);
  EXPECT_EQ(older->before->at(0).placed_sha1, std::nullopt);
  EXPECT_EQ(older->before->at(0).placed, (FileStamp{3, 1, 2, 4}));
}

TEST(StagedBesideName, OnlyTheLaunchersOwnShapeIsTakenForOne) {
  const std::string made = new_staged_beside_name();
  EXPECT_TRUE(is_staged_beside_name(made)) << made;
  EXPECT_NE(made, new_staged_beside_name());
  const struct Case {
    std::string name;
    bool ours;
  } cases[] = {
      {".kavro-0123456789abcdef.part", true},
      {".kavro-0123456789ABCDEF.part", false},
      {".kavro-0123456789abcde.part", false},
      {".kavro-0123456789abcdef0.part", false},
      {".kavro-0123456789abcdeg.part", false},
      {"kavro-0123456789abcdef.part", false},
      {".kavro-0123456789abcdef.part.tmp", false},
      {"../.kavro-0123456789abcdef.part", false},
      {"a.txt", false},
      {"a.txt.part", false},
      {"../x", false},
      {"", false},
  };
  for (const Case& c : cases) EXPECT_EQ(is_staged_beside_name(c.name), c.ours) << c.name;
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

// A folder is known by its id file: the id, the file's device and inode, and when the file was made. A copy made back
// where the folder was may get the id file's old inode number, never its making time; a journal written before the
// making time was recorded is matched as it was recorded.
TEST(FolderMark, AJournalIsFromAnotherFolderWhenAnyPartOfTheMarkDiffers) {
  ScratchDir home;
  const InstanceDir instance = test::instance_folder(home.path());
  const FolderMark here = folder_mark(instance).value();
  ASSERT_TRUE(here.made_ns.has_value());
  EXPECT_EQ(read_folder_mark(instance), here) << "read again, the same mark";
  const struct Case {
    std::string what;
    void (*change)(FolderMark&);
    bool another;
  } cases[] = {
      {"the mark as it is", [](FolderMark&) {}, false},
      {"a mark recorded without its making time", [](FolderMark& mark) { mark.made_ns.reset(); }, false},
      {"another making time: the id file copied back into its old inode number",
       [](FolderMark& mark) { *mark.made_ns -= 1; }, true},
      {"another inode", [](FolderMark& mark) { ++mark.inode; }, true},
      {"another inode, no making time recorded",
       [](FolderMark& mark) {
         ++mark.inode;
         mark.made_ns.reset();
       },
       true},
      {"another id", [](FolderMark& mark) { mark.id += "0"; }, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Journal journal{"apply", 1, ContentLock{2, {}}};
    journal.folder.emplace(here);
    c.change(*journal.folder);
    ASSERT_TRUE(write_journal(instance, journal));
    EXPECT_EQ(read_journal(instance).value(), journal) << "the mark round-trips";
    EXPECT_EQ(journal_from_another_folder(instance, journal), c.another);
  }
  Journal unmarked{"apply", 1, ContentLock{2, {}}};
  EXPECT_FALSE(journal_from_another_folder(instance, unmarked)) << "a journal that recorded no folder";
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

}  // namespace
}  // namespace kavro
