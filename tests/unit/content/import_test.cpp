#include "core/content/import.hpp"

#include <sys/stat.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/content/content.hpp"
#include "core/content/content_apply.hpp"
#include "core/content/history.hpp"
#include "core/content/journal.hpp"
#include "core/content/local_files.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json.hpp"
#include "support/archives.hpp"
#include "support/bytes_read.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

TEST(PickedFileKind, ByNameAndForZipsByATopLevelShaderFolder) {
  test::ScratchDir dir;
  test::write_zip(dir / "b.zip", {{"shaders/x.fsh", "void main() {}"}});
  test::write_zip(dir / "c.zip", {{"pack.mcmeta", "{}"}, {"assets/x.png", "png"}});
  test::write_zip(dir / "nested.zip", {{"pack/shaders/x.fsh", "void main() {}"}});
  test::write_file(dir / "broken.zip", "not a zip");
  test::write_file(dir / "a.jar", "anything");
  const struct {
    std::string name;
    std::optional<ContentKind> kind;
  } cases[] = {
      {"a.jar", ContentKind::mod},
      {"b.zip", ContentKind::shaderpack},
      {"c.zip", ContentKind::resourcepack},
      {"nested.zip", ContentKind::resourcepack},
      {"broken.zip", ContentKind::resourcepack},
      {"d.txt", std::nullopt},
      {"Mod.JAR", std::nullopt},
      {"jar", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picked_file_kind(dir / c.name), c.kind) << c.name;
}

class Import : public ::testing::Test {
 protected:
  Import() {
    context.home = home.path();
    context.clock = std::make_shared<ManualClock>();
    Instance instance = default_instance();
    instance.id = instance.name = "pack";
    instance.minecraft = "1.20.1";
    EXPECT_TRUE(save_instance(dir, instance));
  }
  // A file the player picks: a zip archive, as every mod and pack is, holding the text.
  fs::path picked(const std::string& name, std::string_view text) {
    const fs::path path = home / "picked" / name;
    test::write_file(path, zipped(text));
    return path;
  }
  // The bytes of a zip archive holding the text.
  std::string zipped(std::string_view text) {
    const fs::path path = home / "zipped.zip";
    test::write_zip(path, {{"readme.txt", std::string(text)}});
    std::string bytes = test::read_file(path);
    fs::remove(path);
    return bytes;
  }
  // A file fetched by hand, whatever its bytes.
  fs::path plain(const std::string& name, std::string_view bytes) {
    const fs::path path = home / "picked" / name;
    test::write_file(path, bytes);
    return path;
  }
  Result<json::Value> import(const std::vector<std::string>& files) {
    return import_files(context, claim_instance("pack").value(), dir, files, "1.20.1", Loader::fabric, false, nullptr,
                        CancelToken::never(), *progress);
  }
  std::vector<std::string> lock_files() const {
    std::vector<std::string> out;
    const ContentLock lock = read_content_lock(dir).value();
    for (const ContentItem& item : lock.items) out.push_back(installed_path(item).string());
    return out;
  }

  test::ScratchDir home;
  CoreContext context;
  const InstanceDir dir = test::instance_folder(home.path());
  std::shared_ptr<ProgressReporter> progress = ProgressReporter::create("content:import", [](auto&) {});
};

TEST_F(Import, PickedFilesAndUntrackedOnesBecomeLocalItems) {
  const fs::path a = picked("a.jar", "mod a");
  test::write_zip(home / "picked/b.zip", {{"shaders/x.fsh", "void main() {}"}});
  test::write_zip(home / "picked/c.zip", {{"pack.mcmeta", "{}"}});
  const fs::path d = picked("d.txt", "notes");
  test::write_file(dir.game() / "mods/stray.jar", "a stray mod");

  const json::Value result =
      import({a.string(), (home / "picked/b.zip").string(), (home / "picked/c.zip").string(), d.string(), a.string()})
          .value();
  EXPECT_EQ(json::write_compact(result),
            R"({"added":["a","b","c","a"],"identified":[],)"
            R"("report":{"added":["b","c","a"],"manual_required":[],"removed":[],"repaired":[],"replaced":[]}})");
  EXPECT_EQ(lock_files(),
            (std::vector<std::string>{"shaderpacks/b.zip", "resourcepacks/c.zip", "mods/a.jar", "mods/stray.jar"}));
  EXPECT_EQ(test::read_file(dir.game() / "mods/a.jar"), zipped("mod a"));
  EXPECT_EQ(test::read_file(dir.game() / "mods/stray.jar"), "a stray mod");
}

// A Forge jar the import finds in the game folder is switched off by moving that very file to its switched-off name:
// the game no longer loads it and no second copy is left beside it.
TEST_F(Import, AForgeJarFoundInTheGameFolderMovesToItsSwitchedOffName) {
  fs::create_directories(dir.game() / "mods");
  test::write_zip(dir.game() / "mods/forge.jar",
                  {{"META-INF/mods.toml",
                    test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "mods/attributefix-forge-1.18.2_mods.toml")}});
  const std::string bytes = test::read_file(dir.game() / "mods/forge.jar");
  ASSERT_TRUE(import({}));
  EXPECT_EQ(lock_files(), std::vector<std::string>{"mods/forge.jar.disabled"});
  EXPECT_FALSE(fs::exists(dir.game() / "mods/forge.jar"));
  EXPECT_EQ(test::read_file(dir.game() / "mods/forge.jar.disabled"), bytes);
}

TEST_F(Import, AStaleOtherFormBesideATrackedFileIsNotAdopted) {
  ASSERT_TRUE(import({picked("x.jar", "the tracked x").string()}));
  test::write_file(dir.game() / "mods/x.jar.disabled", "an old copy");
  const json::Value result = import({}).value();
  EXPECT_EQ(json::write_compact(*result.find("added")), "[]");
  EXPECT_EQ(lock_files(), std::vector<std::string>{"mods/x.jar"});
  EXPECT_EQ(test::read_file(dir.game() / "mods/x.jar"), zipped("the tracked x"));
  EXPECT_EQ(test::read_file(dir.game() / "mods/x.jar.disabled"), "an old copy") << "not ours to delete";
}

// Both forms of one untracked mod found at once: one is taken in, the other stays where it lies, and the answer
// names it (before, the import said nothing of it).
TEST_F(Import, TwoFormsOfOneUntrackedFileImportOneAndSayTheOtherStays) {
  test::write_file(dir.game() / "mods/x.jar", "x, on");
  test::write_file(dir.game() / "mods/x.jar.disabled", "x, off");
  const json::Value result = import({}).value();
  ASSERT_EQ(lock_files().size(), 1u);
  const std::string taken = lock_files()[0];
  const std::string other = taken == "mods/x.jar" ? "mods/x.jar.disabled" : "mods/x.jar";
  const json::Value* skipped = result.find("skipped");
  ASSERT_NE(skipped, nullptr) << json::write_compact(result);
  const std::string said = json::write_compact(*skipped);
  EXPECT_NE(said.find(other), std::string::npos) << said;
  EXPECT_NE(said.find("another form of this file"), std::string::npos) << said;
  EXPECT_NE(said.find(taken), std::string::npos) << said;
  EXPECT_EQ(test::read_file(dir.game() / "mods/x.jar"), "x, on");
  EXPECT_EQ(test::read_file(dir.game() / "mods/x.jar.disabled"), "x, off");
}

TEST_F(Import, ACancelledImportThenDiscardLeavesEveryFileThatLayInTheGameFolder) {
  // The player's own mods, untracked: the import adopts them into its target, so the journal names them.
  std::map<std::string, std::string> mods;
  for (int i = 0; i < 5; ++i) {
    const std::string name = fmt::format("own-{}.jar", i);
    mods[name] = fmt::format("the player's mod {}", i);
    test::write_file(dir.game() / "mods" / name, mods[name]);
  }
  CancelToken cancel;
  cancel.cancel();
  const auto cancelled = import_files(context, claim_instance("pack").value(), dir,
                                      std::vector<std::string>{picked("pack.zip", "a resource pack").string()},
                                      "1.20.1", Loader::fabric, false, nullptr, cancel, *progress);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, ErrorKind::cancelled);
  ASSERT_TRUE(journal_pending(dir));

  auto discarded = discard_pending_change(context, claim_instance("pack").value(), dir);
  ASSERT_TRUE(discarded) << discarded.error().display();
  std::map<std::string, std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.game() / "mods"))
    left[entry.path().filename().string()] = test::read_file(entry.path());
  EXPECT_EQ(left, mods);
  EXPECT_FALSE(journal_pending(dir));
}

TEST_F(Import, AnImportOverAnUnfinishedChangeRecordsWhatLiesNowSoItsDiscardKeepsTheFileItAdopted) {
  // An install of foo.jar stopped before it placed anything; the player then fetched foo.jar by hand.
  ContentItem foo;
  foo.provider = Provider::modrinth;
  foo.project_id = "foo";
  foo.title = "Foo";
  foo.file_name = "foo.jar";
  foo.sha1 = sha1_hex("foo from the catalogue");
  const ContentLock install{1, {foo}};
  ASSERT_TRUE(write_journal(dir, Journal{"install", 1, install, record_paths_before(dir.game(), {}, install)}));
  test::write_file(dir.game() / "mods/foo.jar", "foo from the catalogue");

  CancelToken cancel;
  cancel.cancel();
  const auto cancelled = import_files(context, claim_instance("pack").value(), dir, std::vector<std::string>{},
                                      "1.20.1", Loader::fabric, false, nullptr, cancel, *progress);
  ASSERT_FALSE(cancelled);
  auto discarded = discard_pending_change(context, claim_instance("pack").value(), dir);
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(test::read_file(dir.game() / "mods/foo.jar"), "foo from the catalogue");
  EXPECT_FALSE(journal_pending(dir));
}

TEST_F(Import, APickedFileNamedAsThePlayersUntrackedFileKeepsTheirBytesAndARollbackBringsThemBack) {
  test::write_file(dir.game() / "mods/foo.jar", "the player's own foo");
  ASSERT_TRUE(import({picked("foo.jar", "another foo").string()}));
  EXPECT_EQ(lock_files(), std::vector<std::string>{"mods/foo.jar"});
  EXPECT_EQ(test::read_file(dir.game() / "mods/foo.jar"), zipped("another foo"));
  EXPECT_EQ(test::read_file(store_path(home.path(), sha1_hex("the player's own foo"))), "the player's own foo");

  const std::string snapshot = list_history(dir).front().id;
  ApplyOptions options;
  options.restore = read_history_kept(dir, snapshot).value();
  auto rolled_back =
      apply_content(context, claim_instance("pack").value(), dir, read_history_lock(dir, snapshot).value(), "rollback",
                    CancelToken::never(), *progress, 8, options);
  ASSERT_TRUE(rolled_back) << rolled_back.error().display();
  EXPECT_EQ(test::read_file(dir.game() / "mods/foo.jar"), "the player's own foo");
  EXPECT_TRUE(lock_files().empty());
}

std::vector<std::string> folder_names(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().native());
  std::sort(names.begin(), names.end());
  return names;
}

TEST_F(Import, AFileNameThatIsNotUtf8IsKeptByteForByteAndNeverCopiedTwice) {
  const std::string latin1 = "caf\xE9.jar";
  test::write_file(dir.game() / "mods" / latin1, "a mod named in Latin-1");
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    ASSERT_TRUE(import({}));
    EXPECT_EQ(folder_names(dir.game() / "mods"), std::vector<std::string>{latin1});
    const ContentLock lock = read_content_lock(dir).value();
    ASSERT_EQ(lock.items.size(), 1u);
    EXPECT_EQ(lock.items[0].file_name, latin1);
  }
  // A picked file keeps its name the same way.
  ASSERT_TRUE(import({picked("na\xEFve.jar", "picked in Latin-1").string()}));
  ASSERT_TRUE(import({}));
  EXPECT_EQ(folder_names(dir.game() / "mods"), (std::vector<std::string>{latin1, "na\xEFve.jar"}));
}

TEST_F(Import, NamesDifferingOnlyInLetterCaseAreTwoFiles) {
  ASSERT_TRUE(import({picked("foo.jar", "the lower-case mod").string()}));
  ASSERT_TRUE(import({picked("Foo.jar", "the capitalised mod").string()}));
  test::write_file(dir.game() / "mods" / "FOO.jar", "a third, dropped in by hand");
  ASSERT_TRUE(import({}));
  EXPECT_EQ(folder_names(dir.game() / "mods"), (std::vector<std::string>{"FOO.jar", "Foo.jar", "foo.jar"}));
  EXPECT_EQ(test::read_file(dir.game() / "mods" / "foo.jar"), zipped("the lower-case mod"));
  EXPECT_EQ(test::read_file(dir.game() / "mods" / "Foo.jar"), zipped("the capitalised mod"));
  EXPECT_EQ(read_content_lock(dir).value().items.size(), 3u);
}

TEST_F(Import, SomethingThatIsNotARegularFileEndsTheImportAtOnce) {
  ASSERT_EQ(::mkfifo((home / "picked.jar").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo((home / "picked.zip").c_str(), 0600), 0);
  fs::create_directories(dir.game() / "mods");
  fs::create_symlink("/dev/zero", dir.game() / "mods" / "zero.jar");
  struct Case {
    std::vector<std::string> files;
  };
  for (const Case& c : {Case{{(home / "picked.jar").string()}}, Case{{(home / "picked.zip").string()}},
                        Case{{(dir.game() / "mods" / "zero.jar").string()}}}) {
    SCOPED_TRACE(c.files[0]);
    auto failed = import(c.files);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, ErrorKind::io);
    EXPECT_EQ(failed.error().detail, "not a regular file");
    EXPECT_FALSE(fs::exists(dir.content_lock()));
  }
}

// Every file of the store, staging leftovers included.
std::vector<fs::path> store_files(const fs::path& home) {
  std::vector<fs::path> files;
  if (!fs::exists(store_dir(home))) return files;
  for (const auto& entry : fs::recursive_directory_iterator(store_dir(home)))
    if (!entry.is_directory()) files.push_back(entry.path());
  return files;
}

// A file of zeros named .jar is no mod: refused, and nothing of it reaches the store or the game folder.
TEST_F(Import, APickedFileThatIsNoZipArchiveIsRefusedAndLeavesNothingBehind) {
  const fs::path zeros = plain("zeros.jar", std::string(300000, '\0'));
  const fs::path text = plain("notes.zip", "not an archive");
  for (const fs::path& file : {zeros, text}) {
    SCOPED_TRACE(file);
    auto refused = import({picked("good.jar", "a real mod").string(), file.string()});
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::invalid);
    EXPECT_TRUE(refused.error().display().starts_with(file.string() + " is not a zip archive"))
        << refused.error().display();
    EXPECT_NE(refused.error().display().find("nothing of it was added"), std::string::npos);
    EXPECT_FALSE(fs::exists(dir.content_lock()));
    EXPECT_FALSE(fs::exists(dir.game() / "mods" / file.filename()));
    // The good file before it was stored, as store copies are; nothing of the refused one is, not even a staging copy.
    EXPECT_EQ(store_files(home.path()), std::vector<fs::path>{store_path(home.path(), sha1_hex(zipped("a real mod")))});
  }
}

// A file far larger than any mod is refused by its size before its bytes are read; one that lies in the game folder
// is said and left as it lies, and the picked files are imported.
TEST_F(Import, AFileLargerThanAnyContentFileIsNeverReadWhole) {
  const fs::path huge = home / "picked" / "huge.jar";
  fs::create_directories(huge.parent_path());
  test::write_file(huge, "");
  fs::resize_file(huge, kContentFileMaxBytes + 1);  // sparse: no disk is used
  const std::uint64_t before = test::bytes_read();
  auto refused = import({huge.string()});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
  EXPECT_EQ(refused.error().detail, fmt::format("larger than {} bytes", kContentFileMaxBytes));
  EXPECT_LT(test::bytes_read() - before, std::uint64_t{1} << 20);
  EXPECT_TRUE(store_files(home.path()).empty());

  fs::create_directories(dir.game() / "mods");
  fs::rename(huge, dir.game() / "mods" / "huge.jar");
  const json::Value result = import({picked("good.jar", "a real mod").string()}).value();
  EXPECT_EQ(json::write_compact(*result.find("added")), R"(["good"])");
  const json::Value* skipped = result.find("skipped");
  ASSERT_NE(skipped, nullptr);
  ASSERT_EQ(skipped->as_array()->size(), 1u);
  EXPECT_EQ(*(*skipped->as_array())[0].find("path")->as_string(), (dir.game() / "mods" / "huge.jar").string());
  EXPECT_EQ(lock_files(), std::vector<std::string>{"mods/good.jar"});
  EXPECT_EQ(fs::file_size(dir.game() / "mods" / "huge.jar"), kContentFileMaxBytes + 1);
  EXPECT_LT(test::bytes_read() - before, std::uint64_t{4} << 20);
}

TEST_F(Import, AnUnreadablePickedFileEndsTheImportBeforeTheLockIsWritten) {
  auto failed = import({picked("a.jar", "a").string(), (home / "picked/gone.jar").string()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::io);
  EXPECT_FALSE(fs::exists(dir.content_lock()));
  EXPECT_TRUE(fs::exists(store_path(home.path(), sha1_hex(zipped("a"))))) << "store copies made stay";
}

TEST_F(Import, AManualDownloadFulfilsItsPendingEntryByItsSha1) {
  Instance instance = load_instance(dir).value();
  const std::string jar_sha = sha1_hex("hand downloaded");
  std::string upper = jar_sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  instance.pending_manual = {
      ManualFile{"Other", "other.jar", "https://www.curseforge.com/x/files/1", std::string(40, 'b'), 10, "1", "1"},
      ManualFile{"Packed", "packed.zip", "https://www.curseforge.com/y/files/2", upper, 15, "22", "333"},
  };
  instance.state = InstallState::of(InstallStatus::incomplete);
  ASSERT_TRUE(save_instance(dir, instance));

  const fs::path wrong = plain("wrong.jar", "something else");
  auto refused =
      import_manual_file(context, claim_instance("pack").value(), dir, wrong, CancelToken::never(), *progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::integrity);
  EXPECT_EQ(refused.error().display(),
            fmt::format("file {} failed verification (expected {} or {}, got {})", wrong.string(), std::string(40, 'b'),
                        upper, sha1_hex("something else")));
  EXPECT_EQ(load_instance(dir).value().pending_manual.size(), 2u);
  EXPECT_FALSE(fs::exists(dir.content_lock()));
  EXPECT_TRUE(store_files(home.path()).empty()) << "nothing of a file no entry names is kept";

  const fs::path file = plain("download.zip", "hand downloaded");
  const json::Value result =
      import_manual_file(context, claim_instance("pack").value(), dir, file, CancelToken::never(), *progress).value();
  EXPECT_EQ(json::write_compact(result), R"({"title":"Packed"})");
  const ContentItem item = read_content_lock(dir).value().items.at(0);
  EXPECT_EQ(item.provider, Provider::curseforge);
  EXPECT_EQ(item.kind, ContentKind::resourcepack) << "no jar metadata and a .zip name";
  EXPECT_EQ(item.project_id, "22");
  EXPECT_EQ(item.version_id, "333");
  EXPECT_EQ(item.sha1, jar_sha);
  EXPECT_EQ(item.sha512, std::nullopt);
  EXPECT_EQ(item.manual_url, "https://www.curseforge.com/y/files/2");
  EXPECT_EQ(test::read_file(dir.game() / "resourcepacks/packed.zip"), "hand downloaded");
  const Instance after = load_instance(dir).value();
  EXPECT_EQ(after.pending_manual.size(), 1u);
  EXPECT_EQ(after.state.status, InstallStatus::incomplete) << "one entry is still pending";
}

TEST_F(Import, TwoHandDownloadedFilesOfOneProjectOfAPackAreBothKept) {
  // What a pack install leaves when both files of one project must be fetched by hand.
  Instance instance = load_instance(dir).value();
  instance.pack = PackOrigin{"curseforge", "9", "10", "Pack", "1.0", std::nullopt};
  const struct Case {
    std::string file_name;
    std::string bytes;
    std::string file_id;
  } cases[] = {{"lib-fabric.jar", "the fabric build", "333"}, {"lib-extra.jar", "its extra module", "334"}};
  for (const Case& c : cases)
    instance.pending_manual.push_back(ManualFile{"Lib", c.file_name,
                                                 "https://www.curseforge.com/lib/files/" + c.file_id, sha1_hex(c.bytes),
                                                 c.bytes.size(), "22", c.file_id});
  instance.state = InstallState::of(InstallStatus::incomplete);
  ASSERT_TRUE(save_instance(dir, instance));

  for (const Case& c : cases) {
    ASSERT_TRUE(import_manual_file(context, claim_instance("pack").value(), dir, plain(c.file_name, c.bytes),
                                   CancelToken::never(), *progress));
  }
  for (const Case& c : cases) {
    const fs::path placed = dir.game() / "mods" / c.file_name;
    ASSERT_TRUE(fs::exists(placed)) << c.file_name;
    EXPECT_EQ(test::read_file(placed), c.bytes) << c.file_name;
  }
  std::set<std::string> keys;
  const ContentLock lock = read_content_lock(dir).value();
  for (const ContentItem& item : lock.items) keys.insert(content_item_key(item));
  EXPECT_EQ(keys,
            (std::set<std::string>{"curseforge:22", "file:" + sha1_hex("its extra module") + ":mods/lib-extra.jar"}));
  EXPECT_EQ(load_instance(dir).value().state.status, InstallStatus::ready);
}

TEST_F(Import, ARenameSavedWhileAManualDownloadIsAppliedStays) {
  Instance instance = load_instance(dir).value();
  instance.pending_manual = {
      ManualFile{"Packed", "packed.zip", "https://www.curseforge.com/y/files/2", sha1_hex("hand downloaded"), 15, "22",
                 "333"},
  };
  instance.state = InstallState::of(InstallStatus::incomplete);
  ASSERT_TRUE(save_instance(dir, instance));
  // The player renames the instance while the apply reports its first progress.
  bool renamed = false;
  const auto renaming = ProgressReporter::create("import", [&](const ProgressSnapshot&) {
    if (renamed) return;
    renamed = true;
    ASSERT_TRUE(modify_instance(dir, [](Instance& record) -> Result<void> {
      record.name = "Renamed meanwhile";
      return {};
    }));
  });

  ASSERT_TRUE(import_manual_file(context, claim_instance("pack").value(), dir, plain("download.zip", "hand downloaded"),
                                 CancelToken::never(), *renaming));
  ASSERT_TRUE(renamed) << "the apply reported no progress";
  const Instance after = load_instance(dir).value();
  EXPECT_EQ(after.name, "Renamed meanwhile");
  EXPECT_TRUE(after.pending_manual.empty());
  EXPECT_EQ(after.state.status, InstallStatus::ready);
}

}  // namespace
}  // namespace kavro
