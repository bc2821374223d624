// The content apply engine against the fake file mirror on loopback, and the item helpers it builds on.
#include "core/content/content_apply.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/content/early_downloads.hpp"
#include "core/content/history.hpp"
#include "core/content/journal.hpp"
#include "core/content/local_files.hpp"
#include "core/content/ownership.hpp"
#include "core/content/unfinished_change.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json_record.hpp"
#include "core/net/download.hpp"
#include "core/net/http.hpp"
#include "support/archives.hpp"
#include "support/fakes.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ScratchDir;

ContentItem item_of(Provider provider, std::optional<std::string> project, ContentKind kind, std::string file_name,
                    std::string sha1, bool enabled = true) {
  ContentItem item;
  item.provider = provider;
  item.project_id = std::move(project);
  item.kind = kind;
  item.title = file_name;
  item.file_name = std::move(file_name);
  item.sha1 = std::move(sha1);
  item.enabled = enabled;
  return item;
}

TEST(ContentItemHelpers, KeysAndInstalledPaths) {
  const std::string sha = "AbCdEf0123456789abcdef0123456789ABCDEF01";
  const struct {
    ContentItem item;
    std::string key;
    std::string path;
  } cases[] = {
      {item_of(Provider::modrinth, "AANobbMI", ContentKind::mod, "sodium.jar", sha), "modrinth:AANobbMI",
       "mods/sodium.jar"},
      {item_of(Provider::curseforge, "AANobbMI", ContentKind::resourcepack, "p.zip", sha, false), "curseforge:AANobbMI",
       "resourcepacks/p.zip.disabled"},
      {item_of(Provider::local, "", ContentKind::shaderpack, "s.zip", sha, false),
       "local:", "shaderpacks/s.zip.disabled"},
      {item_of(Provider::kavro, std::nullopt, ContentKind::modpack, "pack.mrpack", sha),
       "file:" + sha + ":modpacks/pack.mrpack", "modpacks/pack.mrpack"},
      {item_of(Provider::local, std::nullopt, ContentKind::mod, "b.jar", sha, false), "file:" + sha + ":mods/b.jar",
       "mods/b.jar.disabled"},
      {item_of(Provider::local, std::nullopt, ContentKind::mod, "\xff.jar", sha), "file:" + sha + ":mods:ff2e6a6172",
       "mods/\xff.jar"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(content_item_key(c.item), c.key);
    EXPECT_EQ(installed_path(c.item), fs::path(c.path));
  }
}

TEST(ContentItemHelpers, NamesThatCannotBecomePaths) {
  const std::string good_sha = "0123456789abcdef0123456789abcdef01234567";
  const struct {
    std::string file_name;
    std::string sha1;
    std::string problem;  // empty: usable
  } cases[] = {
      {"sodium.jar", good_sha, ""},
      {"sodium.jar", "0123456789ABCDEF0123456789ABCDEF01234567", ""},
      {"../escape.jar", good_sha, R"(content item "t" has an unusable file name "../escape.jar")"},
      {"sub/x.jar", good_sha, R"(content item "t" has an unusable file name "sub/x.jar")"},
      {R"(a\b.jar)", good_sha, R"(content item "t" has an unusable file name "a\b.jar")"},
      {"..", good_sha, R"(content item "t" has an unusable file name "..")"},
      {"", good_sha, R"(content item "t" has an unusable file name "")"},
      {std::string("x\0.jar", 6), good_sha,
       std::string(R"(content item "t" has an unusable file name "x)") + std::string("\0.jar\"", 6)},
      {"x.jar", "../../../../etc/passwd", R"(content item "t" has an unusable SHA-1 "../../../../etc/passwd")"},
      {"x.jar", "abc", R"(content item "t" has an unusable SHA-1 "abc")"},
      {"x.jar", good_sha + "0", R"(content item "t" has an unusable SHA-1 ")" + good_sha + "0\""},
      {"x.jar", "g123456789abcdef0123456789abcdef01234567",
       R"(content item "t" has an unusable SHA-1 "g123456789abcdef0123456789abcdef01234567")"},
  };
  for (const auto& c : cases) {
    ContentItem item = item_of(Provider::local, std::nullopt, ContentKind::mod, c.file_name, c.sha1);
    item.title = "t";
    EXPECT_EQ(content_item_names_problem(item).value_or(""), c.problem) << c.file_name << " " << c.sha1;
  }
}

// The record of what lay at each name is what a look at that very name finds (without following a link at it),
// whatever the folder holds: the record is read from listings, and a listing must never hide a file from it.
TEST(PathsBefore, EachNameIsRecordedAsALookAtItFindsItWhateverItsFolderHolds) {
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  const auto write = [](const fs::path& path) {
    fs::create_directories(path.parent_path());
    std::ofstream(path) << "bytes";
  };
  const struct Case {
    std::string name;
    std::function<void(const fs::path& game)> lay;
  } cases[] = {
      {"no mods folder", [](const fs::path&) {}},
      {"an empty mods folder", [](const fs::path& game) { fs::create_directories(game / "mods"); }},
      {"the items' files and a switched-off form",
       [&](const fs::path& game) {
         write(game / "mods" / "alpha.jar");
         write(game / "mods" / "beta.jar.disabled");
         write(game / "mods" / "other.jar");
         write(game / "mods" / "Gamma.jar");
       }},
      {"names that differ only in case", [&](const fs::path& game) { write(game / "mods" / "ALPHA.jar"); }},
      {"a link at an item's name, pointing nowhere",
       [](const fs::path& game) {
         fs::create_directories(game / "mods");
         fs::create_symlink("missing.jar", game / "mods" / "alpha.jar");
       }},
      {"a folder at an item's name", [](const fs::path& game) { fs::create_directories(game / "mods" / "beta.jar"); }},
      {"a file where the mods folder goes", [&](const fs::path& game) { write(game / "mods"); }},
      {"a name outside ASCII beside the items' files",
       [&](const fs::path& game) {
         write(game / "mods" /
               "\xc3\xa9"
               "t\xc3\xa9.jar");
         write(game / "mods" / "alpha.jar");
       }},
      {"an item's own name outside ASCII",
       [&](const fs::path& game) {
         write(game / "mods" /
               "\xc3\xbc"
               "ber.jar");
       }},
      {"a mods folder that is a link to another folder",
       [&](const fs::path& game) {
         write(game / "elsewhere" / "alpha.jar");
         fs::create_symlink("elsewhere", game / "mods");
       }},
      {"a resource pack beside the mods", [&](const fs::path& game) { write(game / "resourcepacks" / "look.zip"); }},
  };
  const ContentLock current{1, {item_of(Provider::local, std::nullopt, ContentKind::mod, "gone.jar", sha)}};
  const ContentLock target{1,
                           {item_of(Provider::local, std::nullopt, ContentKind::mod, "alpha.jar", sha),
                            item_of(Provider::local, std::nullopt, ContentKind::mod, "beta.jar", sha, false),
                            item_of(Provider::local, std::nullopt, ContentKind::mod,
                                    "\xc3\xbc"
                                    "ber.jar",
                                    sha),
                            item_of(Provider::local, std::nullopt, ContentKind::mod, "Gamma.jar", sha),
                            item_of(Provider::local, std::nullopt, ContentKind::resourcepack, "look.zip", sha)}};
  for (const Case& c : cases) {
    const ScratchDir scratch;
    const fs::path game = scratch / "game";
    fs::create_directories(game);
    c.lay(game);
    const std::vector<PathBefore> record = record_paths_before(game, current, target);
    std::set<std::string> recorded;
    for (const PathBefore& entry : record) {
      const std::optional<fs::path> path = recorded_path(entry);
      ASSERT_TRUE(path) << c.name;
      recorded.insert(path->string());
      EXPECT_EQ(entry.found, file_stamp(game / *path)) << c.name << ": " << path->string();
    }
    const std::set<std::string> every{"mods/alpha.jar",
                                      "mods/alpha.jar.disabled",
                                      "mods/beta.jar.disabled",
                                      "mods/beta.jar",
                                      "mods/\xc3\xbc"
                                      "ber.jar",
                                      "mods/\xc3\xbc"
                                      "ber.jar.disabled",
                                      "resourcepacks/look.zip",
                                      "resourcepacks/look.zip.disabled",
                                      "mods/gone.jar",
                                      "mods/Gamma.jar",
                                      "mods/Gamma.jar.disabled"};
    EXPECT_EQ(recorded, every) << c.name;
  }
}

std::vector<std::string> titles(const std::vector<ContentItem>& items) {
  std::vector<std::string> out;
  for (const ContentItem& item : items) out.push_back(item.title);
  return out;
}

TEST(ContentItemHelpers, UpsertReplacesBySameKeyOrSameFileOfTheKindAndAppends) {
  const auto mod = [](std::string title, std::optional<std::string> project, std::string file,
                      ContentKind kind = ContentKind::mod) {
    ContentItem item = item_of(Provider::modrinth, std::move(project), kind, std::move(file), "s");
    item.title = std::move(title);
    return item;
  };
  const std::vector<ContentItem> list = {mod("a", "A", "a.jar"), mod("b", "B", "Sodium.jar"), mod("c", "A", "c.jar"),
                                         mod("d", "D", "Sodium.JAR", ContentKind::resourcepack),
                                         mod("e", "E", "e.jar")};
  const struct {
    std::string what;
    ContentItem item;
    std::vector<std::string> after;
  } cases[] = {
      {"a new item goes last", mod("n", "N", "n.jar"), {"a", "b", "c", "d", "e", "n"}},
      {"a key held twice loses both", mod("n", "A", "n.jar"), {"b", "d", "e", "n"}},
      {"the same file name of the same kind", mod("n", "N", "Sodium.jar"), {"a", "c", "d", "e", "n"}},
      {"another letter case is another file, as on the file system",
       mod("n", "N", "sodium.jar"),
       {"a", "b", "c", "d", "e", "n"}},
      {"no letter folds", mod("n", "N", "Sodİum.jar"), {"a", "b", "c", "d", "e", "n"}},
      {"a replaced early item still ends last", mod("n", "E", "x.jar"), {"a", "b", "c", "d", "n"}},
  };
  for (const auto& c : cases) {
    std::vector<ContentItem> items = list;
    upsert_content_item(items, c.item);
    EXPECT_EQ(titles(items), c.after) << c.what;
  }

  // Many at once end as one at a time would, also where a new item replaces an earlier new one.
  std::vector<ContentItem> added;
  for (const auto& c : cases) added.push_back(c.item);
  added.push_back(mod("m", "N", "m.jar"));
  std::vector<ContentItem> one_by_one = list;
  for (const ContentItem& item : added) upsert_content_item(one_by_one, item);
  std::vector<ContentItem> at_once = list;
  upsert_content_items(at_once, added);
  EXPECT_EQ(titles(at_once), titles(one_by_one));
}

TEST(ContentItemHelpers, TheSameBytesUnderTwoPathsAreTwoItems) {
  const std::string sha = "0123456789abcdef0123456789abcdef01234567";
  const std::vector<ContentItem> list = {item_of(Provider::local, std::nullopt, ContentKind::mod, "a.jar", sha)};
  const struct {
    std::string what;
    ContentItem item;
    std::vector<std::string> after;
  } cases[] = {
      {"another name", item_of(Provider::local, std::nullopt, ContentKind::mod, "b.jar", sha), {"a.jar", "b.jar"}},
      {"another kind folder",
       item_of(Provider::local, std::nullopt, ContentKind::resourcepack, "a.jar", sha),
       {"a.jar", "a.jar"}},
      {"the same path", item_of(Provider::local, std::nullopt, ContentKind::mod, "a.jar", sha), {"a.jar"}},
  };
  for (const auto& c : cases) {
    std::vector<ContentItem> one = list;
    upsert_content_item(one, c.item);
    EXPECT_EQ(titles(one), c.after) << c.what;
    std::vector<ContentItem> batch = list;
    upsert_content_items(batch, {c.item});
    EXPECT_EQ(titles(batch), c.after) << c.what;
  }
}

TEST(ContentItemHelpers, TakeRemovesTheFirstItemWithTheKey) {
  std::vector<ContentItem> items = {item_of(Provider::modrinth, "A", ContentKind::mod, "1.jar", "s"),
                                    item_of(Provider::modrinth, "B", ContentKind::mod, "2.jar", "s"),
                                    item_of(Provider::modrinth, "A", ContentKind::mod, "3.jar", "s")};
  auto taken = take_content_item(items, "modrinth:A");
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->file_name, "1.jar");
  EXPECT_EQ(titles(items), (std::vector<std::string>{"2.jar", "3.jar"}));
  EXPECT_EQ(take_content_item(items, "curseforge:A"), std::nullopt);
  EXPECT_EQ(items.size(), 2u);
}

TEST(SerializeApplySummary, KeysInAscendingOrder) {
  EXPECT_EQ(json::write_compact(serialize_apply_summary(ApplySummary{{"a"}, {"r1", "r2"}, {"x"}, {"p"}, {}})),
            R"({"added":["a"],"manual_required":[],"removed":["x"],"repaired":["p"],"replaced":["r1","r2"]})");
}

// Progress as a task's sink would see it.
struct Seen {
  std::string stage, message;
  std::uint64_t done_items = 0;
  bool finished = false;
  bool operator==(const Seen&) const = default;
};

class ApplyContent : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  ApplyContent() {
    context.home = home.path();
    HttpClientOptions options;
    options.clock = std::make_shared<ManualClock>();
    context.http = build_http_client(options);
    context.clock = clock;
  }
  void SetUp() override { server->reset(); }

  // A mod, resource pack or shader pack served by the fake mirror.
  static ContentItem mirrored(std::string title, std::string seed, std::uint64_t size,
                              ContentKind kind = ContentKind::mod, bool enabled = true) {
    const std::string file_name = kind == ContentKind::mod ? seed + ".jar" : seed + ".zip";
    ContentItem item = item_of(Provider::modrinth, seed, kind, file_name, fakes::mirror_digest(seed, size), enabled);
    item.title = std::move(title);
    item.size = size;
    item.urls = {server->url(fakes::mirror_path(seed, size, file_name))};
    return item;
  }
  // Whether the file holds the item's bytes.
  static bool holds(const fs::path& file, const ContentItem& item) {
    return verify_file_hash(ExpectedHash{HashAlgo::sha1, item.sha1}, file);
  }

  InstanceDir instance() const { return test::instance_folder(home.path(), "inst"); }
  fs::path game() const { return instance().game(); }
  std::size_t snapshots() const {
    std::error_code error;
    auto it = fs::directory_iterator(instance().history(), error);
    return error ? 0 : static_cast<std::size_t>(std::distance(it, fs::directory_iterator()));
  }
  std::size_t mirror_requests() { return server->requests("/mirror/").size(); }

  Result<ApplySummary> apply(const ContentLock& target, std::string_view reason = "apply",
                             const CancelToken& cancel = CancelToken::never(), std::size_t download_limit = 8) {
    clock->advance(1s);  // a snapshot id of its own for every apply
    return apply_content(context, claim_instance("inst").value(), instance(), target, reason, cancel, *reporter,
                         download_limit);
  }
  // Store downloads of the items, as a new pack instance starts them before its apply.
  std::unique_ptr<EarlyDownloads> early_for(const std::vector<ContentItem>& items) {
    std::vector<DownloadItem> downloads;
    for (const ContentItem& item : items)
      downloads.push_back(DownloadItem{item.urls, store_path(home.path(), item.sha1), item.size,
                                       ExpectedHash{HashAlgo::sha1, item.sha1}});
    return std::make_unique<EarlyDownloads>(context.http.get(), std::move(downloads), CancelToken::never(), *reporter,
                                            "Downloading content", 8);
  }
  Result<ApplySummary> apply_after(const ContentLock& target, EarlyDownloads& early) {
    clock->advance(1s);
    ApplyOptions options;
    options.early = &early;  // as for a brand-new pack instance
    return apply_content(context, claim_instance("inst").value(), instance(), target, "install", CancelToken::never(),
                         *reporter, 8, options);
  }
  // Waits (on the download threads' progress, never on a timer) until every path exists.
  static bool appear(const std::vector<fs::path>& paths) {
    const auto give_up = std::chrono::steady_clock::now() + 30s;
    while (!std::ranges::all_of(paths, [](const fs::path& path) { return fs::exists(path); })) {
      if (std::chrono::steady_clock::now() > give_up) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Every file of the content folders with its bytes, by its path below the game folder.
  std::map<std::string, std::string> content_files() const {
    std::map<std::string, std::string> files;
    for (const char* folder : {"mods", "resourcepacks", "shaderpacks"}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(game() / folder, error))
        files[(fs::path(folder) / entry.path().filename()).string()] = test::read_file(entry.path());
    }
    return files;
  }
  // Puts the item's bytes in the store, as a download would.
  void store(const ContentItem& item, const std::string& seed) const {
    test::write_file(store_path(home.path(), item.sha1), fakes::mirror_bytes(seed, item.size));
  }
  std::vector<fs::path> stored(const std::vector<ContentItem>& items) const {
    std::vector<fs::path> paths;
    for (const ContentItem& item : items) paths.push_back(store_path(home.path(), item.sha1));
    return paths;
  }

  // The apply of `target` stopped once `placed` of its files are in: a kill there leaves the same record.
  void stop_after_placing(const ContentLock& target, std::size_t placed) {
    CancelToken cancel;
    on_progress = [&](const ProgressSnapshot& s) {
      if (s.stage != "Installing files") return;
      progress_clock->advance(std::chrono::seconds(1));  // every item reported
      if (s.done_items == placed) cancel.cancel();
    };
    EXPECT_FALSE(apply(target, "install", cancel));
    on_progress = nullptr;
  }
  // How a test copies what the change began in.
  enum class Copy {
    home,    // the whole home, to `elsewhere`
    folder,  // the instance folder, there and back
    // as `folder`, its id file getting back the inode number it had: a file system may hand a freed number out again
    folder_into_old_inode,
  };
  // The copy made as cp -a makes one (new inodes): the context and the folder to go on with.
  std::pair<CoreContext, InstanceDir> copied(Copy copy, const fs::path& elsewhere) {
    CoreContext where = context;
    if (copy == Copy::home) {
      fs::copy(home.path(), elsewhere, fs::copy_options::recursive);
      where.home = elsewhere;
      return {where, test::instance_folder(where.home, "inst")};
    }
    fs::copy(instance().path(), elsewhere, fs::copy_options::recursive);
    fs::remove_all(instance().path());
    fs::copy(elsewhere, instance().path(), fs::copy_options::recursive);
    if (copy == Copy::folder_into_old_inode) {
      // Which number comes back is the file system's choice: the journal is made to name the one the copy got.
      Journal journal = read_journal(instance()).value();
      const FolderMark now = read_folder_mark(instance()).value();
      journal.folder->device = now.device;
      journal.folder->inode = now.inode;
      EXPECT_TRUE(write_journal(instance(), journal));
    }
    return {where, instance()};
  }
  // The files of a `mods` folder with their bytes, by name.
  static std::map<std::string, std::string> mods_of(const InstanceDir& dir) {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(dir.game() / "mods"))
      files[entry.path().filename().string()] = test::read_file(entry.path());
    return files;
  }

  ApplySummary applied(const ContentLock& target, std::string_view reason = "apply") {
    auto result = apply(target, reason);
    if (!result) {
      ADD_FAILURE() << result.error().display();
      return {};
    }
    return *result;
  }

  static test::Fakes* server;
  ScratchDir home;
  CoreContext context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualClock> progress_clock = std::make_shared<ManualClock>();
  std::mutex seen_mutex;
  std::vector<Seen> seen;
  std::function<void(const ProgressSnapshot&)> on_progress;
  std::shared_ptr<ProgressReporter> reporter = ProgressReporter::create(
      "content:apply",
      [this](const ProgressSnapshot& s) {
        {
          std::lock_guard lock(seen_mutex);
          seen.push_back({s.stage, s.message, s.done_items, s.finished});
        }
        if (on_progress) on_progress(s);
      },
      progress_clock);
};

test::Fakes* ApplyContent::server = nullptr;

TEST_F(ApplyContent, AFreshApplyDownloadsIntoTheStoreAndPlacesEveryFile) {
  const ContentLock target{1,
                           {mirrored("Alpha", "alpha", 3000), mirrored("Beta", "beta", 10, ContentKind::mod, false),
                            mirrored("Gamma", "gamma", 77, ContentKind::resourcepack)}};
  std::size_t placed_when_installing = 0;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files" || s.done_items != 0) return;
    // Staged beside their names under the launcher's temporary name, none at its name yet.
    placed_when_installing = static_cast<std::size_t>(
        std::ranges::count_if(content_files(), [](const auto& file) { return !file.first.ends_with(".part"); }));
  };
  EXPECT_EQ(applied(target, "install"), (ApplySummary{{"Alpha", "Beta", "Gamma"}, {}, {}, {}, {}}));
  EXPECT_EQ(mirror_requests(), 3u);
  for (const char* path : {"mods/alpha.jar", "mods/beta.jar.disabled", "resourcepacks/gamma.zip"})
    EXPECT_TRUE(fs::is_regular_file(game() / path)) << path;
  EXPECT_TRUE(holds(game() / "mods/alpha.jar", target.items[0]));
  for (const ContentItem& item : target.items)
    EXPECT_TRUE(fs::is_regular_file(store_path(home.path(), item.sha1))) << item.title;
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(target));
  EXPECT_FALSE(journal_pending(instance()));
  EXPECT_FALSE(fs::exists(part_path(game() / "mods/alpha.jar")));

  // The snapshot holds the lock from before: none yet.
  ASSERT_EQ(snapshots(), 1u);
  const fs::path snapshot = fs::directory_iterator(instance().history())->path();
  EXPECT_TRUE(snapshot.filename().string().ends_with("-install.json")) << snapshot;
  EXPECT_NE(test::read_file(snapshot).find("\"items\": [],\n    \"schema\": 0"), std::string::npos);
  // Nothing was placed before every download had arrived; each file is a second name of its store copy.
  EXPECT_EQ(placed_when_installing, 0u);
  const std::pair<const char*, std::size_t> placed[] = {
      {"mods/alpha.jar", 0}, {"mods/beta.jar.disabled", 1}, {"resourcepacks/gamma.zip", 2}};
  for (const auto& [path, index] : placed)
    EXPECT_TRUE(fs::equivalent(game() / path, store_path(home.path(), target.items[index].sha1))) << path;

  ASSERT_GE(seen.size(), 3u);
  EXPECT_EQ(seen.front().stage, "Downloading content");
  EXPECT_TRUE(std::any_of(seen.begin(), seen.end(), [](const Seen& s) { return s.stage == "Installing files"; }));
  EXPECT_EQ(seen.back(), (Seen{"Installing files", "Content up to date", 3, true}));
}

TEST_F(ApplyContent, TheSameLockAgainChangesNothingUnlessFilesWereLostOrDamaged) {
  const ContentLock target{1,
                           {mirrored("Alpha", "alpha", 300), mirrored("Beta", "beta", 10),
                            mirrored("Gamma", "gamma", 77, ContentKind::shaderpack)}};
  applied(target);
  server->reset();
  EXPECT_EQ(applied(target), ApplySummary{});

  fs::remove(game() / "mods/alpha.jar");
  // Replaced, as an editor that saves through a new file does: the store's copy is another file and stays whole.
  fs::remove(game() / "shaderpacks/gamma.zip");
  test::write_file(game() / "shaderpacks/gamma.zip", "damaged");
  // A copy of the item's bytes someone made under the other form: not the launcher's file, so it stays.
  fs::copy_file(game() / "mods/beta.jar", game() / "mods/beta.jar.disabled");
  test::write_file(game() / "mods/alpha.jar.disabled", "the player's own file under the other form's name");
  fs::remove(store_path(home.path(), target.items[1].sha1));  // the game folder's copy refills the store
  EXPECT_EQ(applied(target, "repair"), (ApplySummary{{}, {}, {}, {"Alpha", "Gamma"}, {}}));
  EXPECT_EQ(mirror_requests(), 0u) << "the store and the game folder had every file";
  EXPECT_TRUE(holds(game() / "shaderpacks/gamma.zip", target.items[2]));
  EXPECT_TRUE(holds(game() / "mods/beta.jar.disabled", target.items[1])) << "a copy the launcher did not place stays";
  EXPECT_EQ(test::read_file(game() / "mods/alpha.jar.disabled"), "the player's own file under the other form's name")
      << "a file that is not the item's is never deleted";
  EXPECT_TRUE(holds(store_path(home.path(), target.items[1].sha1), target.items[1]));
  EXPECT_EQ(snapshots(), 3u);
}

// Only the launcher's own file of an item moves between the item's two forms: a file of the same bytes the player
// put under the other form of its name, or another item's file there, stays where it is.
TEST_F(ApplyContent, AFileOfAnItemsBytesUnderTheOtherFormOfItsNameMovesOnlyWhenTheLauncherPlacedItForThatItem) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  ContentItem alpha_off = alpha;
  alpha_off.enabled = false;
  // Another project whose file has Alpha's name and bytes.
  ContentItem fork = alpha;
  fork.project_id = "alpha-fork";
  fork.title = "Fork";
  // Files are compared by their SHA-1: Alpha's bytes are binary.
  const std::string bytes = alpha.sha1;
  const struct Case {
    std::string what;
    ContentLock first;    // applied before the player's move
    std::string players;  // the player's copy of Alpha's bytes ("": none)
    ContentLock target;
    std::map<std::string, std::string> files;  // every content file's SHA-1 after the target landed
  } cases[] = {
      {"Alpha added switched off beside the player's enabled jar",
       {},
       "mods/alpha.jar",
       {1, {alpha_off}},
       {{"mods/alpha.jar", bytes}, {"mods/alpha.jar.disabled", bytes}}},
      {"Alpha added enabled beside the player's switched-off jar",
       {},
       "mods/alpha.jar.disabled",
       {1, {alpha}},
       {{"mods/alpha.jar", bytes}, {"mods/alpha.jar.disabled", bytes}}},
      {"Alpha added switched off beside Fork's file",
       {1, {fork}},
       "",
       {1, {fork, alpha_off}},
       {{"mods/alpha.jar", bytes}, {"mods/alpha.jar.disabled", bytes}}},
      {"Alpha switched off: the launcher's file moves",
       {1, {alpha}},
       "",
       {1, {alpha_off}},
       {{"mods/alpha.jar.disabled", bytes}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    if (!c.first.items.empty()) applied(c.first);
    if (!c.players.empty()) test::write_file(game() / c.players, fakes::mirror_bytes("alpha", 100));
    applied(c.target);
    std::map<std::string, std::string> files;
    for (const auto& [path, found] : content_files()) files[path] = sha1_hex(found);
    EXPECT_EQ(files, c.files);
    EXPECT_FALSE(journal_pending(instance()));
  }
}

// An import takes the player's file into the lock as it lies and may switch it off: the apply moves that very file
// to the switched-off name, never a file saved over it since.
TEST_F(ApplyContent, AnAdoptedFileSwitchedOffMovesToItsSwitchedOffNameOnlyWhileItIsThatVeryFile) {
  ContentItem alpha = mirrored("Alpha", "alpha", 100);
  alpha.enabled = false;
  const std::string bytes = fakes::mirror_bytes("alpha", 100);
  const struct Case {
    std::string what;
    bool saved_over;  // the player saves the same bytes over it (by a rename) after it was adopted
    std::map<std::string, std::string> files;  // every content file's SHA-1 after the apply
  } cases[] = {
      {"the adopted file", false, {{"mods/alpha.jar.disabled", alpha.sha1}}},
      {"a file saved over it since", true, {{"mods/alpha.jar", alpha.sha1}, {"mods/alpha.jar.disabled", alpha.sha1}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    test::write_file(game() / "mods/alpha.jar", bytes);
    ApplyOptions options;
    options.adopted.emplace("mods/alpha.jar", file_stamp(game() / "mods/alpha.jar").value());
    if (c.saved_over) {
      test::write_file(game() / "mods/alpha.jar.new", bytes);
      fs::rename(game() / "mods/alpha.jar.new", game() / "mods/alpha.jar");
    }
    clock->advance(1s);
    auto result = apply_content(context, claim_instance("inst").value(), instance(), ContentLock{1, {alpha}}, "import",
                                CancelToken::never(), *reporter, 8, options);
    ASSERT_TRUE(result) << result.error().display();
    std::map<std::string, std::string> files;
    for (const auto& [path, found] : content_files()) files[path] = sha1_hex(found);
    EXPECT_EQ(files, c.files);
  }
}

// The Resume of such a change stopped before its placing moves the adopted file as the change would have: its
// journal names it.
TEST_F(ApplyContent, TheResumeOfAStoppedChangeMovesTheFileItAdopted) {
  ContentItem alpha = mirrored("Alpha", "alpha", 100);
  alpha.enabled = false;
  test::write_file(game() / "mods/alpha.jar", fakes::mirror_bytes("alpha", 100));
  ApplyOptions options;
  options.adopted.emplace("mods/alpha.jar", file_stamp(game() / "mods/alpha.jar").value());
  CancelToken cancel;
  cancel.cancel();
  clock->advance(1s);
  ASSERT_FALSE(apply_content(context, claim_instance("inst").value(), instance(), ContentLock{1, {alpha}}, "import",
                             cancel, *reporter, 8, options));
  ASSERT_TRUE(journal_pending(instance()));
  EXPECT_TRUE(fs::exists(game() / "mods/alpha.jar")) << "nothing moved before the Resume";
  auto resumed = replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
  ASSERT_TRUE(resumed) << resumed.error().display();
  EXPECT_FALSE(fs::exists(game() / "mods/alpha.jar"));
  EXPECT_TRUE(holds(game() / "mods/alpha.jar.disabled", alpha));
  EXPECT_FALSE(journal_pending(instance()));
}

TEST_F(ApplyContent, AFileDamagedInPlaceThroughItsSharedStoreCopyIsFetchedAgain) {
  const ContentLock target{1, {mirrored("Alpha", "alpha", 300)}};
  applied(target);
  // A tool that rewrites the placed file in place changes its store copy too; the store's check catches that.
  test::write_file(game() / "mods/alpha.jar", "damaged");
  server->reset();
  EXPECT_EQ(applied(target, "repair"), (ApplySummary{{}, {}, {}, {"Alpha"}, {}}));
  EXPECT_EQ(mirror_requests(), 1u);
  EXPECT_TRUE(holds(game() / "mods/alpha.jar", target.items[0]));
  EXPECT_TRUE(holds(store_path(home.path(), target.items[0].sha1), target.items[0]));
}

// As root (or with the mode put back) a save in place over a mod placed as a read-only link of the store writes the
// shared inode: the file in every instance that shares it, and the store object. In each instance the stamps then
// say "not the launcher's": the player's bytes are kept under a record before the item's file comes back, and the
// damaged store object is fetched again, never linked into either instance.
TEST_F(ApplyContent, AnInPlaceSaveThroughASharedStoreLinkIsKeptInEveryInstanceAndTheStoreObjectIsFetchedAgain) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  const ContentLock lock{1, {alpha}};
  const InstanceDir other = test::instance_folder(home.path(), "other");
  const std::string players = "the player's own build of alpha";
  const struct Case {
    std::string what;
    bool repair_other_first;
  } cases[] = {{"the instance saved in repaired first", false}, {"the other instance repaired first", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    fs::remove_all(other.path());
    applied(lock);
    ASSERT_TRUE(apply_content(context, claim_instance("other").value(), other, lock, "apply", CancelToken::never(),
                              *reporter, 8));
    if (!same_file(game() / "mods/alpha.jar", other.game() / "mods/alpha.jar")) GTEST_SKIP() << "no hard links here";
    fs::permissions(game() / "mods/alpha.jar", fs::perms::owner_write, fs::perm_options::add);
    {
      std::ofstream in_place(game() / "mods/alpha.jar", std::ios::binary | std::ios::trunc);
      in_place << players;
    }
    ASSERT_EQ(test::read_file(other.game() / "mods/alpha.jar"), players) << "one inode in both instances";

    const auto repair = [&](const InstanceDir& dir) {
      clock->advance(1s);
      auto repaired = apply_content(context, claim_instance(dir.id()).value(), dir, lock, "verify",
                                    CancelToken::never(), *reporter, 8);
      ASSERT_TRUE(repaired) << repaired.error().display();
      EXPECT_TRUE(holds(dir.game() / "mods/alpha.jar", alpha)) << dir.id();
      const auto kept = read_kept_records(dir).value();
      ASSERT_EQ(kept.size(), 1u) << dir.id();
      EXPECT_EQ(kept[0].path, "mods/alpha.jar");
      EXPECT_EQ(kept[0].sha1, sha1_hex(players));
      EXPECT_TRUE(holds(store_path(home.path(), alpha.sha1), alpha)) << "the store object holds its name's bytes";
    };
    if (c.repair_other_first) repair(other);
    repair(instance());
    if (!c.repair_other_first) repair(other);
    EXPECT_EQ(test::read_file(store_path(home.path(), sha1_hex(players))), players);
    EXPECT_FALSE(same_file(game() / "mods/alpha.jar", store_path(home.path(), sha1_hex(players))));
  }
}

TEST_F(ApplyContent, ToggleUpdateRemovalAndATakenOverPath) {
  ContentItem alpha = mirrored("Alpha", "alpha", 100);
  ContentItem beta = mirrored("Beta", "beta", 200);
  ContentItem gamma = mirrored("Gamma", "gamma", 300);
  gamma.project_id.reset();  // a file item: keyed by its bytes and path
  ContentItem delta = mirrored("Delta", "delta", 400, ContentKind::resourcepack);
  applied(ContentLock{1, {alpha, beta, gamma, delta}});
  test::write_file(game() / "mods/gamma.jar", "the player's own file now");

  ContentItem disabled = alpha;
  disabled.enabled = false;
  ContentItem beta2 = mirrored("Beta", "beta2", 250);
  beta2.project_id = "beta";  // same key, new file
  ContentItem epsilon = mirrored("Epsilon", "epsilon", 500, ContentKind::resourcepack);
  epsilon.file_name = "delta.zip";  // another key on Delta's exact path
  const ContentLock target{1, {disabled, beta2, epsilon}};
  // Epsilon takes Delta's file: the plan's replace of it.
  EXPECT_EQ(applied(target, "toggle"), (ApplySummary{{}, {"Beta", "Epsilon"}, {"Gamma"}, {}, {}}));
  EXPECT_FALSE(fs::exists(game() / "mods/alpha.jar"));
  EXPECT_TRUE(holds(game() / "mods/alpha.jar.disabled", alpha));
  EXPECT_FALSE(fs::exists(game() / "mods/beta.jar")) << "the old file of an updated item goes";
  EXPECT_TRUE(holds(game() / "mods/beta2.jar", beta2));
  EXPECT_EQ(test::read_file(game() / "mods/gamma.jar"), "the player's own file now");
  EXPECT_TRUE(holds(game() / "resourcepacks/delta.zip", epsilon));

  // An empty target removes everything that still verifies and lists every title.
  EXPECT_EQ(applied(ContentLock{}), (ApplySummary{{}, {}, {"Alpha", "Beta", "Epsilon"}, {}, {}}));
  for (const char* gone : {"mods/alpha.jar.disabled", "mods/beta2.jar", "resourcepacks/delta.zip"})
    EXPECT_FALSE(fs::exists(game() / gone)) << gone;
  EXPECT_TRUE(fs::exists(game() / "mods/gamma.jar"));
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(ContentLock{}));
}

// An update whose new file takes another item's name, as a catalogue's file can: the update counts as updated and
// the item whose row leaves the lock as removed, whether the new bytes are other than that file's or the same
// (before, the latter said "0 added · 0 updated · 0 removed" while a file was deleted and a row left the lock).
TEST_F(ApplyContent, AnUpdateTakingAnotherItemsFileNameCountsAsUpdatedAndTheItemLeavingAsRemoved) {
  const struct Case {
    std::string what;
    std::string seed;  // of the update's bytes
  } cases[] = {{"other bytes", "alpha2"}, {"the very bytes of the file it takes", "beta"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    const ContentItem alpha = mirrored("Alpha", "alpha", 100);
    const ContentItem beta = mirrored("Beta", "beta", 200);
    applied(ContentLock{1, {alpha, beta}});
    ContentItem update = mirrored("Alpha", c.seed, 200);
    update.project_id = "alpha";
    update.file_name = "beta.jar";
    update.urls = {server->url(fakes::mirror_path(c.seed, 200, "beta.jar"))};
    EXPECT_EQ(applied(ContentLock{1, {update}}, "update"), (ApplySummary{{}, {"Alpha"}, {"Beta"}, {}, {}}));
    EXPECT_FALSE(fs::exists(game() / "mods/alpha.jar"));
    EXPECT_TRUE(holds(game() / "mods/beta.jar", update));
    EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(ContentLock{1, {update}}));
  }
}

// The fix plan's removal of a second copy of one local file (both rows under one name): the row that leaves the lock
// is counted removed, as the plan lists it, and the file stays, the first row's.
TEST_F(ApplyContent, TheSecondRowOfOneLocalFileLeavingCountsAsRemovedAndItsFileStays) {
  ContentItem copy = item_of(Provider::local, std::nullopt, ContentKind::mod, "copy.jar", sha1_hex("a local mod"));
  copy.title = "Copy";
  copy.size = 11;
  test::write_file(game() / "mods/copy.jar", "a local mod");
  test::write_file(instance().content_lock(), content_lock_text(ContentLock{1, {copy, copy}}));
  EXPECT_EQ(applied(ContentLock{1, {copy}}, "fix"), (ApplySummary{{}, {}, {"Copy"}, {}, {}}));
  EXPECT_EQ(test::read_file(game() / "mods/copy.jar"), "a local mod");
}

TEST_F(ApplyContent, FilesWithoutAnAddressComeFromTheGameFolderOrTheStoreElseTheApplyStops) {
  ContentItem copied = item_of(Provider::curseforge, "1", ContentKind::mod, "held.jar", sha1_hex("held"));
  copied.title = "Held";
  copied.size = 4;
  test::write_file(game() / "mods/held.jar", "held");
  ContentItem stored = item_of(Provider::curseforge, "2", ContentKind::mod, "stored.jar", sha1_hex("stored"));
  stored.title = "Stored";  // size 0: the store copy counts on its digest alone
  test::write_file(store_path(home.path(), stored.sha1), "stored");
  const ContentLock first{1, {copied, stored}};
  EXPECT_EQ(applied(first), (ApplySummary{{"Stored"}, {}, {}, {}, {}}));
  EXPECT_EQ(test::read_file(store_path(home.path(), copied.sha1)), "held");

  ContentItem missing1 = item_of(Provider::curseforge, "3", ContentKind::mod, "m1.jar", sha1_hex("m1"));
  missing1.title = "Missing One";
  ContentItem missing2 = item_of(Provider::curseforge, "4", ContentKind::shaderpack, "m2.zip", sha1_hex("m2"));
  missing2.title = "Missing Two";
  auto refused = apply(ContentLock{1, {missing1, copied, missing2}});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::provider);
  EXPECT_EQ(refused.error().provider_code, ProviderErrorCode::distribution_blocked);
  EXPECT_EQ(refused.error().display(), "curseforge: manual download required for: Missing One, Missing Two");
  EXPECT_FALSE(journal_pending(instance()));
  EXPECT_EQ(snapshots(), 1u) << "no snapshot for a refused apply";
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(first));

  // An item without an address being disabled while the store lost its copy: its file under the other form counts.
  fs::remove(store_path(home.path(), copied.sha1));
  ContentItem disabled = copied;
  disabled.enabled = false;
  EXPECT_EQ(applied(ContentLock{1, {disabled, stored}}), ApplySummary{});
  EXPECT_EQ(test::read_file(game() / "mods/held.jar.disabled"), "held");
  EXPECT_FALSE(fs::exists(game() / "mods/held.jar"));
}

TEST_F(ApplyContent, NamesFromTheLockThatWouldLeaveTheirFoldersAreRefused) {
  ContentItem escape = mirrored("Escape", "escape", 10);
  escape.file_name = "../../../escape.jar";
  ContentItem bad_hash = mirrored("Bad hash", "badhash", 10);
  bad_hash.sha1 = "../../instances/inst/x";
  for (const ContentItem& item : {escape, bad_hash}) {
    auto refused = apply(ContentLock{1, {mirrored("Fine", "fine", 5), item}});
    ASSERT_FALSE(refused) << item.title;
    EXPECT_EQ(refused.error().kind, ErrorKind::invalid);
    EXPECT_EQ(refused.error().display(), *content_item_names_problem(item));
    EXPECT_TRUE(fs::is_empty(home.path())) << "nothing written for " << item.title;
  }
  EXPECT_EQ(mirror_requests(), 0u);

  // A lock on disk naming a file outside the game folder: that file is never deleted.
  test::write_file(instance().path() / "victim.jar", "victim");
  fs::create_directories(game() / "mods");  // so that "mods/../.." resolves
  ContentItem outside =
      item_of(Provider::local, std::nullopt, ContentKind::mod, "../../victim.jar", sha1_hex("victim"));
  outside.title = "Outside";
  test::write_file(instance().content_lock(), content_lock_text(ContentLock{1, {outside}}));
  EXPECT_EQ(applied(ContentLock{}), (ApplySummary{{}, {}, {"Outside"}, {}, {}}));
  EXPECT_TRUE(fs::exists(instance().path() / "victim.jar"));
}

TEST_F(ApplyContent, ATargetWithTwoItemsAtOneFileIsRefusedBeforeAnythingIsTouched) {
  // The player imported their own beta.jar; then the catalogue's Beta, whose file has that name, joins the lock.
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const std::string own = "the player's beta, imported";
  ContentItem imported = item_of(Provider::local, std::nullopt, ContentKind::mod, "beta.jar", sha1_hex(own));
  imported.title = "beta.jar";
  ContentItem beta_disabled = mirrored("Beta", "beta", 50, ContentKind::mod, false);
  beta_disabled.project_id = "beta-fork";
  const struct Case {
    std::string what;
    ContentLock before;
    ContentLock target;
  } cases[] = {
      {"the catalogue's file at an imported file's name", ContentLock{1, {imported}}, ContentLock{1, {imported, beta}}},
      {"two projects switched off under one name", ContentLock{},
       ContentLock{1, {mirrored("Beta", "beta", 50, ContentKind::mod, false), beta_disabled}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    test::write_file(game() / "mods/beta.jar", own);
    applied(c.before);
    const auto files = content_files();
    const std::size_t requests = mirror_requests();

    auto refused = apply(c.target);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::invalid);
    EXPECT_NE(refused.error().display().find("beta.jar"), std::string::npos) << refused.error().display();
    EXPECT_EQ(content_files(), files);
    EXPECT_EQ(read_content_lock(instance()).value(), c.before);
    EXPECT_FALSE(journal_pending(instance()));
    EXPECT_EQ(mirror_requests(), requests);
  }
}

TEST_F(ApplyContent, AFailedDownloadPlacesNothingAndLeavesTheJournalForTheReplay) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentLock before{1, {alpha}};
  applied(before);
  const auto files_before = content_files();
  const ContentItem beta = mirrored("Beta", "beta", 5000);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60, ContentKind::resourcepack);
  const ContentLock target{7, {alpha, beta, gamma}};
  server->add({.path = fakes::mirror_path("beta", 5000, "beta.jar"), .times = -1, .status = 404});
  auto failed = apply(target, "update");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::http);
  auto journal = read_journal(instance());
  ASSERT_TRUE(journal) << journal.error().display();
  EXPECT_EQ(journal->reason, "update");
  EXPECT_EQ(journal->target, target);
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(before));
  EXPECT_EQ(content_files(), files_before) << "Gamma is not placed while Beta is missing";
  EXPECT_EQ(snapshots(), 2u);

  server->reset();
  clock->advance(1s);
  auto replayed = replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
  ASSERT_TRUE(replayed) << replayed.error().display();
  EXPECT_EQ(*replayed, (ApplySummary{{"Beta", "Gamma"}, {}, {}, {}, {}}));
  EXPECT_FALSE(journal_pending(instance()));
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(target));
  EXPECT_TRUE(holds(game() / "mods/beta.jar", beta));
  EXPECT_TRUE(holds(game() / "resourcepacks/gamma.zip", gamma));
  EXPECT_EQ(snapshots(), 2u) << "the replay takes no snapshot";
}

TEST_F(ApplyContent, AnUpdateThatFailsOrIsCancelledBeforeEveryDownloadArrivedLeavesTheGameFolderAsItWas) {
  // Alpha 1.0 becomes 2.0 and Beta is new, beside a toggle and a removal; Beta's download fails or is cancelled.
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentItem beta = mirrored("Beta", "beta", 70000);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  ContentItem gamma_off = gamma;
  gamma_off.enabled = false;
  const ContentItem delta = mirrored("Delta", "delta", 70, ContentKind::resourcepack);
  const ContentLock before{1, {alpha1, gamma, delta}};
  const ContentLock update{1, {alpha2, beta, gamma_off}};
  const std::string beta_path = fakes::mirror_path("beta", 70000, "beta.jar");
  const fs::path beta_stored = store_path(home.path(), beta.sha1);
  const fs::path alpha2_stored = store_path(home.path(), alpha2.sha1);

  const struct {
    std::string what;
    test::Fault fault;
    bool cancel;
    ErrorKind kind;
  } cases[] = {
      {"Beta's download answers 404", {.path = beta_path, .times = -1, .status = 404}, false, ErrorKind::http},
      {"Cancel while Beta downloads",
       {.path = beta_path, .stall_ms = 30000, .stall_after = 1000},
       true,
       ErrorKind::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->reset();
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(before);
    test::write_file(game() / "mods/own.jar", "the player's own file");
    const auto files_before = content_files();
    const std::string lock_before = test::read_file(instance().content_lock());

    server->add(c.fault);
    CancelToken cancel;
    bool under_way = false;
    std::jthread canceller;
    if (c.cancel)
      canceller = std::jthread([&] {
        under_way = appear({alpha2_stored, part_path(beta_stored)});
        cancel.cancel();
      });
    // One download at a time, in list order: Alpha 2.0 is in the store before Beta fails.
    auto failed = apply(update, "update", cancel, 1);
    if (canceller.joinable()) canceller.join();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, c.kind);
    if (c.cancel) {
      EXPECT_TRUE(under_way);
    }
    EXPECT_EQ(content_files(), files_before) << "nothing placed, renamed or deleted";
    EXPECT_EQ(test::read_file(instance().content_lock()), lock_before);
    EXPECT_TRUE(journal_pending(instance()));
    EXPECT_TRUE(holds(alpha2_stored, alpha2)) << "what arrived stays in the store";
  }
}

TEST_F(ApplyContent, DiscardPutsTheLocksFilesBackAndTakesAwayWhatTheUnfinishedChangePlaced) {
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  ContentItem gamma_off = gamma;
  gamma_off.enabled = false;
  const ContentItem delta = mirrored("Delta", "delta", 70, ContentKind::resourcepack);
  const ContentItem epsilon1 = mirrored("Epsilon", "epsilon", 80);
  ContentItem epsilon2 = mirrored("Epsilon", "epsilon-2", 90);
  epsilon2.project_id = "epsilon";
  epsilon2.file_name = "epsilon.jar";  // replaced under the same name
  const ContentItem eta = mirrored("Eta", "eta", 30);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem zeta = mirrored("Zeta", "zeta", 40);
  const ContentLock lock{1, {alpha1, gamma, delta, epsilon1, eta}};
  const ContentLock change{1, {alpha2, gamma_off, epsilon2, eta, beta, zeta}};

  // A Discard killed part-way leaves some of its own work done: run again, it still comes back right.
  const struct {
    std::string what;
    std::function<void()> done_before;
  } cases[] = {
      {"a first Discard", [] {}},
      {"a Discard run again after one killed part-way",
       [&] {
         fs::rename(game() / "mods/gamma.jar.disabled", game() / "mods/gamma.jar");
         ASSERT_TRUE(place_atomic(store_path(home.path(), epsilon1.sha1), game() / "mods/epsilon.jar",
                                  game() / "mods/epsilon.jar.part"));
         fs::remove(game() / "mods/beta.jar");
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    applied(lock);
    test::write_file(game() / "mods/own.jar", "the player's own file");
    // A lock file the player changed before the change began: the change leaves it, and so does its Discard.
    fs::remove(game() / "mods/eta.jar");
    test::write_file(game() / "mods/eta.jar", "the player's eta");
    const std::map<std::string, std::string> expected = content_files();

    // The change as a kill part-way through its placing leaves it: Alpha 2.0 and Beta placed, Gamma disabled,
    // Epsilon replaced, Delta deleted, Zeta not yet placed while a file the player put there since lies at its name.
    for (const auto& [item, seed] : {std::pair{alpha2, "alpha-2"}, {epsilon2, "epsilon-2"}, {beta, "beta"}})
      store(item, seed);
    Journal journal{"update", 1, change, record_paths_before(game(), lock, change), std::nullopt};
    ASSERT_TRUE(write_journal(instance(), journal));
    fs::copy_file(store_path(home.path(), alpha2.sha1), game() / "mods/alpha-2.jar");
    ASSERT_FALSE(hard_link_file(store_path(home.path(), beta.sha1), game() / "mods/beta.jar"));
    fs::rename(game() / "mods/gamma.jar", game() / "mods/gamma.jar.disabled");
    fs::remove(game() / "mods/epsilon.jar");  // never written through: it shares its store copy's bytes
    fs::copy_file(store_path(home.path(), epsilon2.sha1), game() / "mods/epsilon.jar");
    fs::remove(game() / "resourcepacks/delta.zip");
    // The journal names each file the change placed by its stamp.
    for (PathBefore& record : *journal.before)
      if (record.path == "mods/alpha-2.jar" || record.path == "mods/beta.jar" || record.path == "mods/epsilon.jar" ||
          record.path == "mods/gamma.jar.disabled")
        record.placed = file_stamp(game() / record.path);
    ASSERT_TRUE(write_journal(instance(), journal));
    test::write_file(game() / "mods/zeta.jar", "the player's zeta");
    std::map<std::string, std::string> left = expected;
    left["mods/zeta.jar"] = "the player's zeta";
    c.done_before();

    const std::size_t requests = mirror_requests();
    auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(content_files(), left);
    EXPECT_FALSE(journal_pending(instance()));
    EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(lock));
    EXPECT_EQ(mirror_requests(), requests) << "everything came back from the store";
  }
}

// A change cut off after its lock landed and before its journal went: Discard leaves the lock's files as that lock
// names them, a switched file too (before, it renamed the switched file back, and the lock named a file that was not
// there).
TEST_F(ApplyContent, DiscardAfterTheLockLandedLeavesAFileTheChangeSwitchedUnderTheLandedLocksName) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  ContentItem alpha_off = alpha;
  alpha_off.enabled = false;
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentLock one{1, {alpha}};
  const ContentLock two{1, {alpha_off, beta}};
  applied(one);
  Journal journal{"toggle", 1, two, record_paths_before(game(), one, two), std::nullopt};
  journal.placed_links = true;
  applied(two);
  const auto landed = content_files();
  ASSERT_TRUE(write_journal(instance(), journal));

  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(content_files(), landed);
  EXPECT_TRUE(fs::exists(game() / "mods/alpha.jar.disabled"));
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(two));
  EXPECT_FALSE(journal_pending(instance()));
}

TEST_F(ApplyContent, DiscardNeverDeletesAFileThatLayAtATargetsNameBeforeTheChangeWhateverItsBytes) {
  // The player downloaded Beta by hand: the catalogue's bytes, untracked, at the name the install gives it.
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 5000);
  const std::string gamma_path = fakes::mirror_path("gamma", 5000, "gamma.jar");
  const struct {
    std::string what;
    test::Fault fault;
    bool cancel;
    ErrorKind kind;
  } cases[] = {
      {"Gamma's download answers 503", {.path = gamma_path, .times = -1, .status = 503}, false, ErrorKind::http},
      {"Cancelled", {.path = gamma_path, .times = -1, .status = 503}, true, ErrorKind::cancelled},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    server->reset();
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha}});
    test::write_file(game() / "mods/beta.jar", fakes::mirror_bytes("beta", 50));
    const auto files_before = content_files();

    server->add(c.fault);
    CancelToken cancel;
    if (c.cancel) cancel.cancel();
    auto failed = apply(ContentLock{1, {alpha, beta, gamma}}, "install", cancel);
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().kind, c.kind);
    ASSERT_TRUE(journal_pending(instance()));

    auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(content_files(), files_before);
    EXPECT_FALSE(journal_pending(instance()));
  }
}

TEST_F(ApplyContent, ADiscardWhoseJournalCannotBeReadRefusesAndChangesNothing) {
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentLock change{1, {alpha2}};
  applied(ContentLock{1, {alpha1}});
  const std::string whole = json::write_pretty(
      Journal{"update", 1, change, record_paths_before(game(), ContentLock{1, {alpha1}}, change), std::nullopt});
  // The change cut short with both files in place: one mod twice.
  store(alpha2, "alpha-2");
  fs::copy_file(store_path(home.path(), alpha2.sha1), game() / "mods/alpha-2.jar");
  const auto files_before = content_files();

  const fs::path journal = instance().pending_journal();
  const struct {
    std::string what;
    std::function<void()> write;
    ErrorKind kind;
  } cases[] = {
      {"cut short", [&] { test::write_file(journal, whole.substr(0, whole.size() / 2)); }, ErrorKind::json},
      {"not JSON", [&] { test::write_file(journal, "\x01\x02 not json"); }, ErrorKind::json},
      {"larger than any journal",
       [&] {
         test::write_file(journal, "{");
         fs::resize_file(journal, 80u << 20);
       },
       ErrorKind::io},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(journal.c_str(), 0600), 0); }, ErrorKind::io},
      {"written before the record of what lay where was kept",
       [&] {
         ASSERT_TRUE(write_journal(instance(), Journal{"update", 1, change, std::nullopt, std::nullopt}));
       },
       ErrorKind::conflict},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove(journal);
    c.write();
    const auto journal_type = fs::symlink_status(journal).type();
    auto refused = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, c.kind) << refused.error().display();
    EXPECT_EQ(content_files(), files_before);
    EXPECT_EQ(fs::symlink_status(journal).type(), journal_type) << "the journal stays";
  }
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(ContentLock{1, {alpha1}}));
}

TEST_F(ApplyContent, DiscardWithoutACopyOfALockFileLeftChangesNothing) {
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  ContentItem gamma_off = gamma;
  gamma_off.enabled = false;
  const ContentLock lock{1, {alpha1, gamma}};
  const ContentLock change{1, {alpha2, gamma_off}};
  applied(lock);
  ASSERT_TRUE(
      write_journal(instance(), Journal{"update", 1, change, record_paths_before(game(), lock, change), std::nullopt}));
  store(alpha2, "alpha-2");
  fs::copy_file(store_path(home.path(), alpha2.sha1), game() / "mods/alpha-2.jar");
  fs::rename(game() / "mods/gamma.jar", game() / "mods/gamma.jar.disabled");
  fs::remove(game() / "mods/alpha-1.jar");
  fs::remove(store_path(home.path(), alpha1.sha1));
  const auto files_before = content_files();

  auto refused = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
  EXPECT_EQ(refused.error().display(),
            "The change can't be discarded: no copy of Alpha is left to put back. Resume the change instead.");
  EXPECT_EQ(content_files(), files_before);
  EXPECT_TRUE(journal_pending(instance()));

  auto other = discard_pending_change(context, claim_instance("other").value(), instance());
  ASSERT_FALSE(other);
  EXPECT_EQ(other.error().display(), "the claim is not this instance's");
}

TEST_F(ApplyContent, TheRecordEditOfAChangeLandsWithItOrItsReplayNeverBefore) {
  Instance record = default_instance();
  record.id = record.name = "inst";
  ASSERT_TRUE(save_instance(instance(), record));
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentLock target{1, {alpha, beta}};
  applied(ContentLock{1, {alpha}});
  ApplyOptions options;
  options.perf_excluded = std::vector<std::string>{"sodium"};
  const auto excluded = [&] { return load_instance(instance()).value().perf_excluded; };

  server->add({.path = fakes::mirror_path("beta", 50, "beta.jar"), .times = -1, .status = 404});
  clock->advance(1s);
  auto failed = apply_content(context, claim_instance("inst").value(), instance(), target, "add", CancelToken::never(),
                              *reporter, 8, options);
  ASSERT_FALSE(failed);
  EXPECT_TRUE(excluded().empty()) << "a failed change edits no record";

  server->reset();
  auto replayed = replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
  ASSERT_TRUE(replayed) << replayed.error().display();
  EXPECT_EQ(excluded(), std::vector<std::string>{"sodium"}) << "the replay lands it with the change";

  // Cut short after its content.json landed: a Discard keeps what landed, the record edit with it.
  ASSERT_TRUE(save_instance(instance(), record));
  ASSERT_TRUE(write_journal(instance(), Journal{"add", 1, target, record_paths_before(game(), target, target),
                                                std::vector<std::string>{"sodium"}}));
  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(excluded(), std::vector<std::string>{"sodium"});
  EXPECT_TRUE(holds(game() / "mods/beta.jar", beta));
}

TEST_F(ApplyContent, AFileTheChangeReplacesOrDeletesKeepsAStoreCopyForADiscard) {
  // The store lacks the lock's files (brought by the player, or the store emptied by hand) when an update replaces
  // Alpha and removes Delta: their bytes must outlive the change until it is done, so a Discard can put them back.
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const ContentItem delta = mirrored("Delta", "delta", 70, ContentKind::resourcepack);
  applied(ContentLock{1, {alpha1, gamma, delta}});
  fs::remove_all(home.path() / "store");

  ASSERT_TRUE(apply(ContentLock{1, {alpha2, gamma}}, "update"));
  EXPECT_TRUE(holds(store_path(home.path(), alpha1.sha1), alpha1));
  EXPECT_TRUE(holds(store_path(home.path(), delta.sha1), delta));
}

TEST_F(ApplyContent, AJournalThatCannotBeWrittenEndsTheApplyWithNothingPlaced) {
  const ContentLock target{1,
                           {mirrored("Alpha", "alpha", 100), mirrored("Beta", "beta", 70000),
                            mirrored("Gamma", "gamma", 60, ContentKind::resourcepack)}};
  // A folder where the journal's temporary file goes: its write fails. (A folder at the journal's own name is a
  // pending journal, which refuses the apply before anything.)
  test::write_file(atomic_temp_path(instance().pending_journal()) / "in-the-way", "x");
  auto failed = apply(target, "install");
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::io);
  for (const char* path : {"mods/alpha.jar", "mods/beta.jar", "resourcepacks/gamma.zip"})
    EXPECT_FALSE(fs::exists(game() / path)) << path;
  EXPECT_FALSE(fs::exists(instance().content_lock()));
}

// Files are staged as they arrive, and none reaches the game folder before the one journal write that names the
// stamp each will carry there.
TEST_F(ApplyContent, FilesDownloadedEarlyArePlacedOnceEachAndOnlyOnceTheJournalNamesThemWhenEverTheyArrived) {
  const std::vector<ContentItem> items{mirrored("Alpha", "alpha", 3000), mirrored("Beta", "beta", 70000),
                                       mirrored("Gamma", "gamma", 77, ContentKind::resourcepack)};
  for (const bool arrived_first : {true, false}) {
    SCOPED_TRACE(arrived_first ? "all in the store before the apply" : "apply started at once");
    server->reset();
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    auto early = early_for(items);
    if (arrived_first) {
      ASSERT_TRUE(appear(stored(items)));
    }
    std::optional<std::size_t> placed_when_installing;
    std::optional<Journal> journal;
    on_progress = [&](const ProgressSnapshot& s) {
      if (s.stage != "Installing files" || s.done_items != 0 || placed_when_installing) return;
      placed_when_installing = content_files().size();
      if (auto read = read_journal(instance())) journal = *read;
    };
    auto applied = apply_after(ContentLock{1, items}, *early);
    on_progress = nullptr;
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(placed_when_installing, 0u) << "nothing is in the game folder before the journal names it";
    ASSERT_TRUE(journal && journal->before);
    std::map<std::string, FileStamp> named;
    for (const PathBefore& record : *journal->before)
      if (record.placed) named.emplace(record.path, *record.placed);
    for (const char* path : {"mods/alpha.jar", "mods/beta.jar", "resourcepacks/gamma.zip"}) {
      ASSERT_TRUE(named.contains(path)) << path << " is placed unnamed";
      EXPECT_EQ(file_stamp(game() / path), named.at(path)) << path << " is the very file the journal named";
    }
    EXPECT_EQ(*applied, (ApplySummary{{"Alpha", "Beta", "Gamma"}, {}, {}, {}, {}}));
    EXPECT_EQ(mirror_requests(), 3u) << "nothing is fetched twice";
    EXPECT_TRUE(holds(game() / "mods/alpha.jar", items[0]));
    EXPECT_TRUE(holds(game() / "mods/beta.jar", items[1]));
    EXPECT_TRUE(holds(game() / "resourcepacks/gamma.zip", items[2]));
    EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(ContentLock{1, items}));
    EXPECT_FALSE(journal_pending(instance()));
  }
}

TEST_F(ApplyContent, FilesDownloadedEarlyAreNotPlacedWhenTheJournalCannotBeWritten) {
  const std::vector<ContentItem> items{mirrored("Alpha", "alpha", 100), mirrored("Beta", "beta", 70000)};
  test::write_file(atomic_temp_path(instance().pending_journal()) / "in-the-way", "x");
  auto early = early_for(items);
  ASSERT_TRUE(appear(stored(items)));
  auto failed = apply_after(ContentLock{1, items}, *early);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::io);
  EXPECT_FALSE(fs::exists(game() / "mods")) << "nothing reaches the game folder before the journal";
}

TEST_F(ApplyContent, AFailedEarlyDownloadEndsTheApplyWithItsErrorAndLeavesTheJournal) {
  const std::vector<ContentItem> items{mirrored("Alpha", "alpha", 100), mirrored("Beta", "beta", 5000)};
  server->add({.path = fakes::mirror_path("beta", 5000, "beta.jar"), .times = -1, .status = 404});
  auto early = early_for(items);
  auto failed = apply_after(ContentLock{1, items}, *early);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::http);
  EXPECT_TRUE(journal_pending(instance()));
  EXPECT_FALSE(fs::exists(game() / "mods/beta.jar"));
  EXPECT_FALSE(fs::exists(instance().content_lock()));
}

// A new pack's files are placed as they arrive only as links of the store, which Discard knows; where links can't be
// made (the store on another drive) they wait for the staging pass, whose journal write names each copy. Either
// way a Discard after a failed download takes away every file the change placed and says nothing else.
TEST_F(ApplyContent, DiscardAfterAFailedDownloadLeavesNoFileTheChangePlacedAsItArrivedLinkOrCopy) {
  const struct Case {
    std::string what;
    bool store_elsewhere;
  } cases[] = {{"the store on the instance's drive", false}, {"the store on another drive", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    std::string folder = "/dev/shm/kavro-store-XXXXXX";
    if (c.store_elsewhere) {
      if (!fs::exists("/dev/shm")) GTEST_SKIP() << "no second file system";
      ASSERT_NE(::mkdtemp(folder.data()), nullptr);
      fs::create_directory_symlink(folder, home.path() / "store");
      if (file_stamp(folder)->device == file_stamp(home.path())->device) GTEST_SKIP() << "one file system";
    }
    const std::vector<ContentItem> items{mirrored("Alpha", "alpha", 100), mirrored("Gamma", "gamma", 60),
                                         mirrored("Beta", "beta", 5000)};
    server->reset();
    server->add({.path = fakes::mirror_path("beta", 5000, "beta.jar"), .times = -1, .status = 404});
    auto early = early_for(items);
    ASSERT_FALSE(apply_after(ContentLock{1, items}, *early));
    ASSERT_TRUE(journal_pending(instance()));

    auto discarded = discard_unfinished_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(discarded->notice, std::nullopt);
    EXPECT_EQ(content_files(), (std::map<std::string, std::string>{})) << "nothing of the change stays";
    EXPECT_FALSE(journal_pending(instance()));
    if (c.store_elsewhere) {
      fs::remove(home.path() / "store");
      fs::remove_all(folder);
    }
  }
}

TEST_F(ApplyContent, EarlyDownloadsDroppedUnfinishedStopAndLeaveNothingHalfWritten) {
  const ContentItem slow = mirrored("Slow", "slow", 70000);
  server->add({.path = fakes::mirror_path("slow", 70000, "slow.jar"), .stall_ms = 30000, .stall_after = 1000});
  auto early = early_for({slow});
  const fs::path stored_at = store_path(home.path(), slow.sha1);
  ASSERT_TRUE(appear({part_path(stored_at)})) << "the download is under way";
  early.reset();
  EXPECT_FALSE(fs::exists(stored_at)) << "the transfer was stopped, not waited for";
  EXPECT_FALSE(fs::exists(part_path(stored_at)));
}

TEST_F(ApplyContent, SomethingNotAFileUnderAnItemsNameIsReplacedWithoutBeingRead) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 200, ContentKind::mod, false);
  fs::create_directories(game() / "mods");
  // Opening a pipe for reading waits for a writer that never comes.
  ASSERT_EQ(::mkfifo((game() / "mods/alpha.jar").c_str(), 0644), 0);
  ASSERT_EQ(::mkfifo((game() / "mods/beta.jar").c_str(), 0644), 0);  // beta's other form
  EXPECT_EQ(applied(ContentLock{1, {alpha, beta}}), (ApplySummary{{"Alpha", "Beta"}, {}, {}, {}, {}}));
  EXPECT_TRUE(fs::is_regular_file(game() / "mods/alpha.jar"));
  EXPECT_TRUE(holds(game() / "mods/alpha.jar", alpha));
  EXPECT_TRUE(holds(game() / "mods/beta.jar.disabled", beta));
  EXPECT_EQ(fs::status(game() / "mods/beta.jar").type(), fs::file_type::fifo) << "not the item's file: it stays";
}

TEST_F(ApplyContent, CancellingWhilePlacingStopsBeforeTheNextItemAndTheReplayFinishes) {
  const ContentLock target{
      1, {mirrored("Alpha", "alpha", 10), mirrored("Beta", "beta", 20), mirrored("Gamma", "gamma", 30)}};
  // Files the store already has are placed one after another after the downloads; downloaded ones as they arrive.
  for (const auto& [seed, size] : {std::pair{"alpha", 10}, {"beta", 20}, {"gamma", 30}})
    test::write_file(store_path(home.path(), fakes::mirror_digest(seed, size)), fakes::mirror_bytes(seed, size));
  // A folder that holds a file already takes the new files one by one.
  test::write_file(game() / "mods/notes.txt", "the player's");
  CancelToken cancel;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files") return;
    if (s.done_items == 0) progress_clock->advance(1s);  // lets the first item's tick through
    if (s.done_items == 1) cancel.cancel();
  };
  auto cancelled = apply(target, "apply", cancel);
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().display(), "operation cancelled");
  EXPECT_TRUE(fs::exists(game() / "mods/alpha.jar")) << "what was placed stays";
  EXPECT_FALSE(fs::exists(game() / "mods/beta.jar"));
  EXPECT_TRUE(journal_pending(instance()));
  EXPECT_FALSE(fs::exists(instance().content_lock()));

  on_progress = nullptr;
  auto replayed = replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
  ASSERT_TRUE(replayed) << replayed.error().display();
  EXPECT_EQ(*replayed, (ApplySummary{{"Beta", "Gamma"}, {}, {}, {}, {}}));
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(target));
}

TEST_F(ApplyContent, OnlyTheExactReasonVerifyOrAPendingJournalSkipsTheSnapshot) {
  const ContentLock target{1, {mirrored("Alpha", "alpha", 10)}};
  const struct {
    std::string reason;
    bool journal_first;
    std::size_t new_snapshots;
  } cases[] = {{"verify", false, 0}, {"Verify", false, 1}, {"toggle", true, 0}, {"toggle", false, 1}};
  for (const auto& c : cases) {
    const std::size_t before = snapshots();
    if (c.journal_first) {
      // Only the journal's own change runs over it: its Resume.
      ASSERT_TRUE(write_journal(instance(), Journal{c.reason, 1, target}));
      clock->advance(1s);
      ASSERT_TRUE(replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter));
    } else {
      applied(target, c.reason);
    }
    EXPECT_EQ(snapshots() - before, c.new_snapshots) << c.reason << " " << c.journal_first;
    EXPECT_FALSE(journal_pending(instance()));
  }
}

TEST_F(ApplyContent, MissingModIdentityIsReadFromTheStoredJar) {
  const fs::path jar = home / "alpha.jar";
  test::write_zip(jar, {{"fabric.mod.json", R"({"schemaVersion": 1, "id": "alpha", "version": "1.2.3",
                                               "depends": {"minecraft": ">=1.20"}})"}});
  const std::string bytes = test::read_file(jar);
  test::write_file(store_path(home.path(), sha1_hex(bytes)), bytes);
  const auto with = [&](std::string title, ContentKind kind, std::vector<std::string> ids,
                        std::optional<std::string> version) {
    ContentItem item = item_of(Provider::local, title, kind, title + ".jar", sha1_hex(bytes));
    item.title = std::move(title);
    item.mod_ids = std::move(ids);
    item.mod_version = std::move(version);
    return item;
  };
  const ContentLock target{
      1,
      {with("bare", ContentKind::mod, {}, std::nullopt), with("no-version", ContentKind::mod, {"old"}, std::nullopt),
       with("known", ContentKind::mod, {"kept"}, "9"), with("pack", ContentKind::resourcepack, {}, std::nullopt)}};
  applied(target);
  auto written = read_content_lock(instance());
  ASSERT_TRUE(written) << written.error().display();
  const struct {
    std::vector<std::string> ids;
    std::optional<std::string> version;
    std::map<std::string, std::string> depends;
  } expected[] = {{{"alpha"}, "1.2.3", {{"minecraft", ">=1.20"}}},
                  {{"alpha"}, "1.2.3", {{"minecraft", ">=1.20"}}},
                  {{"kept"}, "9", {}},
                  {{}, std::nullopt, {}}};
  ASSERT_EQ(written->items.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) {
    EXPECT_EQ(written->items[i].mod_ids, expected[i].ids) << i;
    EXPECT_EQ(written->items[i].mod_version, expected[i].version) << i;
    EXPECT_EQ(written->items[i].depends, expected[i].depends) << i;
  }
}

// A file written anew at the path, as a player's download or save makes one: another file than any placed there.
void put_file(const fs::path& path, std::string_view bytes) {
  std::error_code ignored;
  fs::remove(path, ignored);
  test::write_file(path, bytes);
}

// A change that began with the very lock it targets (a rollback to the lock as it is, as a repair) can't be told
// landed by its lock: cut short after it replaced the player's file at a lock name, its Discard puts that file back.
TEST_F(ApplyContent, DiscardOfAChangeThatBeganAtItsTargetPutsBackThePlayersFileItReplaced) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentLock lock{1, {alpha, beta}};
  applied(lock);
  put_file(game() / "mods/alpha.jar", "the player's own build of alpha");
  fs::remove(game() / "mods/beta.jar");
  const std::map<std::string, std::string> before = content_files();
  CancelToken cancel;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files") return;
    progress_clock->advance(1s);  // every item reported
    if (s.done_items == 1) cancel.cancel();
  };
  ASSERT_FALSE(apply(lock, "rollback", cancel));
  on_progress = nullptr;
  ASSERT_TRUE(holds(game() / "mods/alpha.jar", alpha)) << "the rollback replaced the player's file";

  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(content_files(), before);
  EXPECT_FALSE(journal_pending(instance()));
}

// A Discard renames a file back only where the change renamed it: to the other form of its name (switched off or on)
// where the change's target puts the item. The player's own switch while the change was pending (their jar, taken in
// by an import, renamed to .disabled) is theirs: it stays.
TEST_F(ApplyContent, DiscardRenamesBackOnlyWhatTheChangeSwitchedNotThePlayersOwnSwitch) {
  const std::string bytes = "the player's own jar";
  const ContentItem own = item_of(Provider::local, std::nullopt, ContentKind::mod, "own.jar", sha1_hex(bytes));
  ContentItem own_off = own;
  own_off.enabled = false;
  const struct Case {
    std::string what;
    ContentLock lock;    // before the change
    ContentLock target;  // the change's
    std::string after;   // where the jar lies after the Discard
  } cases[] = {
      {"an import of the jar, switched off by the player", ContentLock{1, {}}, ContentLock{1, {own}},
       "mods/own.jar.disabled"},
      {"the change switched the jar off", ContentLock{1, {own}}, ContentLock{1, {own_off}}, "mods/own.jar"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    applied(ContentLock{1, {}});
    test::write_file(game() / "mods/own.jar", bytes);
    ASSERT_TRUE(write_stamped_content_lock(instance(), c.lock, {}, {}));
    Journal journal{"import", 1, c.target, record_paths_before(game(), c.lock, c.target)};
    journal.placed_links = true;
    ASSERT_TRUE(write_journal(instance(), journal));
    // The switch, by the player or by the change before it was cut short: the same rename.
    fs::rename(game() / "mods/own.jar", game() / "mods/own.jar.disabled");

    auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(content_files(), (std::map<std::string, std::string>{{c.after, bytes}}));
    EXPECT_FALSE(journal_pending(instance()));
  }
}

TEST_F(ApplyContent, DiscardKeepsEveryFileThePlayerPutAtTheChangesNamesAfterItStopped) {
  // Alpha 1.0 becomes 2.0 and Beta (Fabric API, say) is added; the change stops, then the player puts files at its
  // names by hand: the catalogue's own bytes or others.
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentItem beta = mirrored("Beta", "beta", 5000);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const std::string beta_path = fakes::mirror_path("beta", 5000, "beta.jar");
  const std::string alpha2_path = fakes::mirror_path("alpha-2", 120, "alpha-2.jar");
  const struct Case {
    std::string what;
    std::optional<test::Fault> fault;  // none: cancelled after the first item is placed
    std::string name;
    std::string bytes;
  } cases[] = {
      {"Beta's download answered 503 and the player fetched it by hand",
       test::Fault{.path = beta_path, .times = -1, .status = 503}, "mods/beta.jar", fakes::mirror_bytes("beta", 5000)},
      {"Beta's download answered 503 and the player put their own build there",
       test::Fault{.path = beta_path, .times = -1, .status = 503}, "mods/beta.jar", "the player's beta"},
      {"Alpha 2.0's download answered 503 and the player fetched it by hand",
       test::Fault{.path = alpha2_path, .times = -1, .status = 503}, "mods/alpha-2.jar",
       fakes::mirror_bytes("alpha-2", 120)},
      {"cancelled while placing, then the player saved the placed Alpha 2.0 again", std::nullopt, "mods/alpha-2.jar",
       fakes::mirror_bytes("alpha-2", 120)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->reset();
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha1, gamma}});
    CancelToken cancel;
    if (c.fault) {
      server->add(*c.fault);
    } else {
      on_progress = [&](const ProgressSnapshot& s) {
        if (s.stage != "Installing files") return;
        if (s.done_items == 0) progress_clock->advance(1s);
        if (s.done_items == 1) cancel.cancel();
      };
    }
    ASSERT_FALSE(apply(ContentLock{1, {alpha2, gamma, beta}}, "install", cancel));
    on_progress = nullptr;
    ASSERT_TRUE(journal_pending(instance()));
    put_file(game() / c.name, c.bytes);

    auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(test::read_file(game() / c.name), c.bytes) << "the player's file stays";
    EXPECT_TRUE(holds(game() / "mods/alpha-1.jar", alpha1));
    EXPECT_TRUE(holds(game() / "mods/gamma.jar", gamma));
    EXPECT_FALSE(journal_pending(instance()));
  }
}

TEST_F(ApplyContent, APlayersOwnFileAtATargetsNameIsKeptAndComesBackWithDiscardOrRollback) {
  // The player's own patched build lies untracked at the name the catalogue's Beta gets.
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const std::string own = "the player's patched beta";
  const struct Case {
    std::string what;
    bool cancel_after_beta;  // else the change lands and is rolled back
  } cases[] = {{"the change stopped after Beta was placed, then discarded", true},
               {"the change landed, then rolled back", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha}});
    put_file(game() / "mods/beta.jar", own);
    const ContentLock target{1, {beta, gamma, alpha}};
    EXPECT_EQ(own_file_conflicts(instance(), ContentLock{1, {alpha}}, target),
              std::vector<std::string>{"Beta replaces your own file mods/beta.jar. A copy of your file is kept, and "
                                       "Discard or a rollback brings it back."});

    CancelToken cancel;
    on_progress = [&](const ProgressSnapshot& s) {
      if (!c.cancel_after_beta || s.stage != "Installing files") return;
      if (s.done_items == 0) progress_clock->advance(1s);
      if (s.done_items == 1) cancel.cancel();
    };
    auto applied_change = apply(target, "install", cancel);
    on_progress = nullptr;
    EXPECT_TRUE(holds(game() / "mods/beta.jar", beta)) << "the change placed its Beta";
    if (c.cancel_after_beta) {
      ASSERT_FALSE(applied_change);
      auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
      ASSERT_TRUE(discarded) << discarded.error().display();
    } else {
      ASSERT_TRUE(applied_change) << applied_change.error().display();
      const std::string snapshot = list_history(instance()).front().id;
      ApplyOptions options;
      options.restore = read_history_kept(instance(), snapshot).value();
      clock->advance(1s);
      auto rolled_back = apply_content(context, claim_instance("inst").value(), instance(),
                                       read_history_lock(instance(), snapshot).value(), "rollback",
                                       CancelToken::never(), *reporter, 8, options);
      ASSERT_TRUE(rolled_back) << rolled_back.error().display();
    }
    EXPECT_EQ(test::read_file(game() / "mods/beta.jar"), own) << "the player's bytes are back";
    EXPECT_FALSE(fs::exists(game() / "mods/gamma.jar"));
    EXPECT_TRUE(holds(game() / "mods/alpha.jar", alpha));
    EXPECT_FALSE(journal_pending(instance()));
  }
}

// The player saves their own build at a lock item's name: into that very file (as `cp` does) or as a new file
// renamed over it.
enum class Move { in_place, by_rename };

void save_over(const fs::path& path, std::string_view bytes, Move move) {
  if (move == Move::by_rename) {
    test::write_file(path.string() + ".new", bytes);
    fs::rename(path.string() + ".new", path);
    return;
  }
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
}

TEST_F(ApplyContent, APlayersFileAtALockItemsNameIsKeptUnderADurableRecordByEveryChangeThatPutsTheItemBack) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  ContentItem beta_off = beta;
  beta_off.enabled = false;
  ContentItem alpha_pinned = alpha;
  alpha_pinned.pinned = true;
  const std::string own = "the player's own alpha build";
  const struct Case {
    std::string what;
    ContentLock target;
    std::string reason;
    bool resume;  // the target is a change that stopped before the player saved, then resumed
  } changes[] = {
      {"repair", ContentLock{1, {alpha, beta}}, "repair", false},
      {"Play's verify", ContentLock{1, {alpha, beta}}, "verify", false},
      {"a toggle of another item", ContentLock{1, {alpha, beta_off}}, "toggle", false},
      {"a pin of the item", ContentLock{1, {alpha_pinned, beta}}, "pin", false},
      {"an install of another mod", ContentLock{1, {alpha, beta, gamma}}, "install", false},
      {"a Resume", ContentLock{1, {alpha, beta, gamma}}, "install", true},
  };
  for (const Move move : {Move::in_place, Move::by_rename}) {
    for (const Case& c : changes) {
      SCOPED_TRACE(c.what + (move == Move::in_place ? ", saved in place" : ", saved by a rename"));
      fs::remove_all(home.path() / "store");
      fs::remove_all(instance().path());
      applied(ContentLock{1, {alpha, beta}});
      if (c.resume) {
        server->add({.path = fakes::mirror_path("gamma", 60, "gamma.jar"), .times = -1, .status = 404});
        ASSERT_FALSE(apply(c.target, c.reason));
        server->reset();
      }
      save_over(game() / "mods/alpha.jar", own, move);
      if (!c.resume) {
        EXPECT_EQ(own_file_conflicts(instance(), ContentLock{1, {alpha, beta}}, c.target).size(), 1u)
            << "the plan names the player's file";
      }

      clock->advance(1s);
      if (c.resume) {
        auto resumed =
            replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
        ASSERT_TRUE(resumed) << resumed.error().display();
      } else {
        auto changed = apply(c.target, c.reason);
        ASSERT_TRUE(changed) << changed.error().display();
      }
      EXPECT_TRUE(holds(game() / "mods/alpha.jar", alpha)) << "the lock's Alpha is back in its place";
      const auto kept = read_kept_records(instance()).value();
      ASSERT_EQ(kept.size(), 1u) << "a durable record names the player's bytes";
      EXPECT_EQ(kept[0].path, "mods/alpha.jar");
      EXPECT_EQ(kept[0].sha1, sha1_hex(own));
      EXPECT_EQ(test::read_file(store_path(home.path(), sha1_hex(own))), own);
    }
  }
}

// The lock keeps the stamp of the file the launcher placed or found, not of whatever lies there when the lock is
// written: a file the player saves at the name in between is theirs, and the next change keeps its bytes.
TEST_F(ApplyContent, AFileThePlayerSavesAtAnItemsNameBeforeTheLockIsWrittenIsNotRecordedAsTheLaunchersOwn) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentLock lock{1, {alpha, beta}};
  const std::string own = "the player's own alpha build";
  enum class Lane { staged_on_arrival, renamed_from_staging, found_in_place };
  const struct Case {
    std::string what;
    Lane lane;
  } cases[] = {{"staged as its download arrived", Lane::staged_on_arrival},
               {"renamed in from the staging folder", Lane::renamed_from_staging},
               {"found in place by a repair", Lane::found_in_place}};
  for (const Move move : {Move::in_place, Move::by_rename}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (move == Move::in_place ? ", saved in place" : ", saved by a rename"));
      fs::remove_all(home.path() / "store");
      fs::remove_all(instance().path());
      const fs::path saved = game() / "mods/alpha.jar";
      Result<ApplySummary> changed = fail(CoreError::cancelled());
      if (c.lane == Lane::found_in_place) applied(lock);
      // Once the first item is in place, before the lock is written.
      bool saved_over = false;
      on_progress = [&](const ProgressSnapshot& s) {
        if (s.stage != "Installing files") return;
        if (s.done_items == 0) progress_clock->advance(1s);
        if (s.done_items == 1 && !std::exchange(saved_over, true)) save_over(saved, own, move);
      };
      if (c.lane == Lane::staged_on_arrival) {
        auto early = early_for(lock.items);
        changed = apply_after(lock, *early);
      } else {
        changed = apply(lock, c.lane == Lane::found_in_place ? "repair" : "install");
      }
      on_progress = nullptr;
      ASSERT_TRUE(changed) << changed.error().display();
      ASSERT_EQ(test::read_file(saved), own);

      auto repaired = apply(lock, "repair");
      ASSERT_TRUE(repaired) << repaired.error().display();
      EXPECT_TRUE(holds(saved, alpha)) << "the lock's Alpha is back in its place";
      const auto kept = read_kept_records(instance()).value();
      ASSERT_EQ(kept.size(), 1u) << "a durable record names the player's bytes";
      EXPECT_EQ(kept[0].sha1, sha1_hex(own));
      EXPECT_EQ(test::read_file(store_path(home.path(), sha1_hex(own))), own);
    }
  }
}

TEST_F(ApplyContent, DiscardPutsBackThePlayersFileAStoppedChangeReplacedAtALockItemsName) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  ContentItem beta_off = beta;
  beta_off.enabled = false;
  applied(ContentLock{1, {alpha, beta}});
  const std::string own = "the player's own alpha build";
  save_over(game() / "mods/alpha.jar", own, Move::by_rename);
  CancelToken cancel;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files") return;
    if (s.done_items == 0) progress_clock->advance(1s);
    if (s.done_items == 1) cancel.cancel();
  };
  ASSERT_FALSE(apply(ContentLock{1, {alpha, beta_off}}, "toggle", cancel));
  on_progress = nullptr;
  ASSERT_TRUE(holds(game() / "mods/alpha.jar", alpha)) << "the change replaced the player's file";

  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(test::read_file(game() / "mods/alpha.jar"), own);
  EXPECT_FALSE(same_file(game() / "mods/alpha.jar", store_path(home.path(), sha1_hex(own))))
      << "the player's bytes come back as a file of their own";
  EXPECT_TRUE(read_kept_records(instance()).value().empty()) << "nothing is kept that lies at its path";
  EXPECT_FALSE(journal_pending(instance()));
}

// A pin changes no file, yet its apply puts back what the lock names: a pin cut short before its lock landed is not
// taken for one that landed (before, the check of what landed left the pin flag out, and Discard left the player's
// file replaced by the lock's).
TEST_F(ApplyContent, DiscardOfAStoppedPinPutsBackThePlayersFileItReplaced) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  ContentItem alpha_pinned = alpha;
  alpha_pinned.pinned = true;
  applied(ContentLock{1, {alpha, beta}});
  const std::string own = "the player's own alpha build";
  save_over(game() / "mods/alpha.jar", own, Move::by_rename);
  CancelToken cancel;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files") return;
    if (s.done_items == 0) progress_clock->advance(1s);
    if (s.done_items == 1) cancel.cancel();
  };
  ASSERT_FALSE(apply(ContentLock{1, {alpha_pinned, beta}}, "pin", cancel));
  on_progress = nullptr;
  ASSERT_TRUE(holds(game() / "mods/alpha.jar", alpha)) << "the pin's apply replaced the player's file";

  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(test::read_file(game() / "mods/alpha.jar"), own);
  EXPECT_FALSE(read_content_lock(instance()).value().items[0].pinned);
  EXPECT_FALSE(journal_pending(instance()));
}

// A save in place that keeps the file's size and time leaves the stamp the launcher recorded: the bytes tell the
// player's file, and a change that replaces it keeps them first (before, a repair replaced them unkept).
TEST_F(ApplyContent, AFileWhoseBytesDifferFromWhatWasPlacedIsKeptBeforeItIsReplacedWhateverItsStampSays) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  const ContentItem alpha_next = mirrored("Alpha", "alpha", 60);  // the next version, at the same file name
  const std::string players(40, 'p');                             // as long as the placed file
  const struct Case {
    std::string what;
    ContentLock target;
    std::string reason;
  } cases[] = {{"a repair", ContentLock{1, {alpha}}, "repair"}, {"an update", ContentLock{1, {alpha_next}}, "update"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha}});
    const fs::path file = game() / "mods/alpha.jar";
    const FileStamp placed = file_stamp(file).value();
    const auto time = fs::last_write_time(file);
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
    {
      std::ofstream in_place(file, std::ios::binary | std::ios::in | std::ios::out);
      in_place << players;
    }
    fs::last_write_time(file, time);
    ASSERT_EQ(file_stamp(file), placed) << "the stamp still names the placed file";

    applied(c.target, c.reason);
    EXPECT_TRUE(holds(file, c.target.items[0]));
    const auto kept = read_kept_records(instance()).value();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "mods/alpha.jar");
    EXPECT_EQ(kept[0].sha1, sha1_hex(players));
    EXPECT_EQ(test::read_file(store_path(home.path(), kept[0].sha1)), players);
  }
}

// The same, stopped after it placed the file: Discard puts the player's bytes back from what it kept.
TEST_F(ApplyContent, DiscardOfAStoppedRepairPutsBackTheBytesItReplacedUnderTheLaunchersStamp) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  applied(ContentLock{1, {alpha, beta}});
  const fs::path file = game() / "mods/alpha.jar";
  const auto time = fs::last_write_time(file);
  const std::string players(40, 'p');
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  {
    std::ofstream in_place(file, std::ios::binary | std::ios::in | std::ios::out);
    in_place << players;
  }
  fs::last_write_time(file, time);
  CancelToken cancel;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files") return;
    if (s.done_items == 0) progress_clock->advance(1s);
    if (s.done_items == 1) cancel.cancel();
  };
  ASSERT_FALSE(apply(ContentLock{1, {alpha, beta}}, "repair", cancel));
  on_progress = nullptr;
  ASSERT_TRUE(holds(file, alpha));

  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(test::read_file(file), players);
  EXPECT_FALSE(journal_pending(instance()));
}

// An import takes the player's file into the lock as it lay: its bytes stay the player's. A rollback to a snapshot
// from before the import (without it, or with another mod at its name) keeps them under a durable record before the
// file goes, so they outlive the history limit and the content view puts them back (before, the rollback deleted the
// file, and once its snapshot was pruned nothing named its bytes).
TEST_F(ApplyContent, AnImportedFileIsKeptThroughARollbackPastItsImport) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem other = mirrored("Other build", "own", 70);  // another mod at the imported file's name
  const std::string own = "the player's own mod";
  const ContentItem imported = item_of(Provider::local, std::nullopt, ContentKind::mod, "own.jar", sha1_hex(own));
  const std::string alpha_bytes = fakes::mirror_bytes("alpha", 100);
  const struct Case {
    std::string what;
    ContentLock before;
    std::map<std::string, std::string> files;  // every content file's bytes after the rollback
  } cases[] = {
      {"a snapshot without it", ContentLock{1, {alpha}}, {{"mods/alpha.jar", alpha_bytes}}},
      {"a snapshot with another mod at its name",
       ContentLock{1, {alpha, other}},
       {{"mods/alpha.jar", alpha_bytes}, {"mods/own.jar", fakes::mirror_bytes("own", 70)}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    applied(c.before);
    applied(ContentLock{1, {alpha}});
    const std::string snapshot = list_history(instance()).front().id;  // holds c.before
    ASSERT_EQ(read_history_lock(instance(), snapshot).value(), c.before);
    put_file(game() / "mods/own.jar", own);
    ApplyOptions options;
    options.adopted.emplace("mods/own.jar", file_stamp(game() / "mods/own.jar").value());
    clock->advance(1s);
    ASSERT_TRUE(apply_content(context, claim_instance("inst").value(), instance(), ContentLock{1, {alpha, imported}},
                              "import", CancelToken::never(), *reporter, 8, options));

    ApplyOptions rollback;
    rollback.restore = files_a_rollback_restores(instance(), snapshot).value();
    clock->advance(1s);
    auto rolled_back = apply_content(context, claim_instance("inst").value(), instance(),
                                     read_history_lock(instance(), snapshot).value(), "rollback", CancelToken::never(),
                                     *reporter, 8, rollback);
    ASSERT_TRUE(rolled_back) << rolled_back.error().display();
    EXPECT_EQ(content_files(), c.files);

    ContentItem alpha_pinned = alpha;
    for (std::size_t change = 0; change < kHistoryKept + 1; ++change) {
      alpha_pinned.pinned = !alpha_pinned.pinned;
      ContentLock next = c.before;
      next.items[0] = alpha_pinned;
      applied(next, "pin");
    }
    EXPECT_EQ(content_files(), c.files);
    const auto kept = read_kept_records(instance()).value();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "mods/own.jar");
    EXPECT_EQ(test::read_file(store_path(home.path(), kept[0].sha1)), own);
    fs::remove(game() / "mods/own.jar");
    auto restored = restore_kept_file(home.path(), instance(), "mods/own.jar", kept[0].sha1);
    ASSERT_TRUE(restored) << restored.error().display();
    EXPECT_EQ(test::read_file(game() / "mods/own.jar"), own);
  }
}

// A home, or an instance folder, copied elsewhere while a change is pending (as cp -a or rsync copy it: new inodes,
// hard links not kept) holds no file any stamp of the journal names. The journal knows the folder it began in (the id
// in .kavro and that file's inode), so Discard in the copy judges each path by the bytes it holds: what holds the
// bytes the change placed goes, the player's kept file comes back, and no file of the change is left as the player's
// (before, Discard answered ok over most of the change's jars, calling them the player's own).
TEST_F(ApplyContent, DiscardInACopyOfTheFolderTheChangeBeganInJudgesEachPathByTheBytesItHolds) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const ContentItem delta = mirrored("Delta", "delta", 70);
  const std::string own = "the player's own beta";
  ScratchDir elsewhere;
  const struct Case {
    std::string what;
    Copy copy;
  } cases[] = {{"the home copied elsewhere", Copy::home},
               {"the instance folder copied away and back", Copy::folder},
               {"the instance folder copied away and back, its id file getting its old inode number",
                Copy::folder_into_old_inode}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    fs::remove_all(elsewhere.path() / "copy");
    applied(ContentLock{1, {alpha}});
    put_file(game() / "mods/beta.jar", own);
    stop_after_placing(ContentLock{1, {beta, gamma, alpha, delta}}, 2);
    ASSERT_TRUE(holds(game() / "mods/gamma.jar", gamma)) << "the stopped change placed files";

    const auto [where, dir] = copied(c.copy, elsewhere.path() / "copy");
    std::vector<fs::path> left;
    auto discarded = discard_pending_change(where, claim_instance("inst").value(), dir, &left);
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(left, std::vector<fs::path>{});
    EXPECT_EQ(mods_of(dir), (std::map<std::string, std::string>{{"alpha.jar", fakes::mirror_bytes("alpha", 100)},
                                                                {"beta.jar", own}}));
    EXPECT_FALSE(journal_pending(dir));
  }
}

// A Resume in such a copy judges each path by its bytes too: a path holding exactly the bytes the change places there
// is the change's own, anything else the player's. Before, every file the cut-short run placed counted as put there
// since, so the Resume recorded it as what lay there: stopped and then discarded, it left the change's Beta in place of
// the player's own, and Gamma beside the lock.
TEST_F(ApplyContent, AResumeInACopyOfTheFolderTheChangeBeganInTakesTheFilesHoldingItsBytesForItsOwn) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const ContentItem delta = mirrored("Delta", "delta", 70);
  const ContentItem epsilon = mirrored("Epsilon", "epsilon", 80);
  const std::string own = "the player's own beta";
  const std::string edited = "the player's edit of gamma, made in the copy";
  ScratchDir elsewhere;
  const struct Case {
    std::string what;
    Copy copy;
    bool stopped_then_discarded;
  } cases[] = {{"the home copied elsewhere, resumed", Copy::home, false},
               {"the instance folder copied away and back, resumed", Copy::folder, false},
               {"the instance folder copied away and back into its old inode number, resumed",
                Copy::folder_into_old_inode, false},
               {"the home copied elsewhere, resumed, stopped and discarded", Copy::home, true},
               {"the instance folder copied away and back, resumed, stopped and discarded", Copy::folder, true},
               {"the instance folder copied away and back into its old inode number, resumed, stopped and discarded",
                Copy::folder_into_old_inode, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    fs::remove_all(elsewhere.path() / "copy");
    applied(ContentLock{1, {alpha}});
    put_file(game() / "mods/beta.jar", own);
    const ContentLock target{1, {beta, gamma, delta, alpha, epsilon}};
    stop_after_placing(target, 3);
    ASSERT_TRUE(holds(game() / "mods/delta.jar", delta)) << "the stopped change placed files";
    ASSERT_FALSE(fs::exists(game() / "mods/epsilon.jar"));

    const auto [where, dir] = copied(c.copy, elsewhere.path() / "copy");
    put_file(dir.game() / "mods/gamma.jar", edited);

    CancelToken cancel;
    if (c.stopped_then_discarded)
      on_progress = [&](const ProgressSnapshot& s) {
        if (s.stage != "Installing files") return;
        progress_clock->advance(1s);
        if (s.done_items == 1) cancel.cancel();
      };
    auto resumed = replay_journal(where, claim_instance("inst").value(), dir, cancel, *reporter);
    on_progress = nullptr;
    if (c.stopped_then_discarded) {
      ASSERT_FALSE(resumed);
      auto discarded = discard_unfinished_change(where, claim_instance("inst").value(), dir);
      ASSERT_TRUE(discarded) << discarded.error().display();
      EXPECT_EQ(discarded->notice, std::nullopt);
      EXPECT_EQ(mods_of(dir),
                (std::map<std::string, std::string>{
                    {"alpha.jar", fakes::mirror_bytes("alpha", 100)}, {"beta.jar", own}, {"gamma.jar", edited}}))
          << "only the lock's files and the player's";
      EXPECT_FALSE(journal_pending(dir));
      continue;
    }
    ASSERT_TRUE(resumed) << resumed.error().display();
    std::map<std::string, std::string> expected;
    for (const ContentItem& item : target.items)
      expected[item.file_name] = fakes::mirror_bytes(item.file_name.substr(0, item.file_name.size() - 4), item.size);
    EXPECT_EQ(mods_of(dir), expected);
    std::map<std::string, std::string> kept;
    const std::vector<KeptRecord> records = read_kept_records(dir).value();
    for (const KeptRecord& record : records) kept[record.path] = record.sha1;
    EXPECT_EQ(kept, (std::map<std::string, std::string>{{"mods/beta.jar", sha1_hex(own)},
                                                        {"mods/gamma.jar", sha1_hex(edited)}}))
        << "the player's beta kept once, their edit in the copy kept, and no file of the change taken for theirs";
    EXPECT_EQ(test::read_file(store_path(where.home, sha1_hex(edited))), edited);
    EXPECT_FALSE(journal_pending(dir));
  }
}

// A symbolic link the player made at a tracked name is theirs like any file: a change that replaces it keeps where it
// pointed under a durable record (before, nothing said where it pointed), the file it names is never touched, and
// the content view's put back, Discard or a rollback make the link again.
TEST_F(ApplyContent, APlayersLinkAtATrackedNameIsKeptByWhereItPointsAndComesBack) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const fs::path points_to = home.path() / "elsewhere" / "my-beta.jar";
  enum class Back { put_back, discard, rollback };
  const struct Case {
    std::string what;
    ContentLock before;  // the lock when the player makes the link at mods/beta.jar
    std::string reason;  // of the change that replaces it with {beta, alpha}
    Back back;
  } cases[] = {
      {"a repair that lands, then the content view's put back", ContentLock{1, {alpha, beta}}, "repair",
       Back::put_back},
      {"a repair stopped and discarded", ContentLock{1, {alpha, beta}}, "repair", Back::discard},
      {"an install, rolled back", ContentLock{1, {alpha}}, "install", Back::rollback},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    test::write_file(points_to, "the player's jar, kept elsewhere");
    applied(c.before);
    fs::remove(game() / "mods/beta.jar");
    fs::create_symlink(points_to, game() / "mods/beta.jar");

    CancelToken cancel;
    if (c.back == Back::discard)
      on_progress = [&](const ProgressSnapshot& s) {
        if (s.stage != "Installing files") return;
        if (s.done_items == 0) progress_clock->advance(1s);
        if (s.done_items == 1) cancel.cancel();
      };
    const bool landed = apply(ContentLock{1, {beta, alpha}}, c.reason, cancel).has_value();
    on_progress = nullptr;
    ASSERT_EQ(landed, c.back != Back::discard);
    ASSERT_FALSE(fs::is_symlink(game() / "mods/beta.jar"));
    ASSERT_TRUE(holds(game() / "mods/beta.jar", beta));
    EXPECT_EQ(test::read_file(points_to), "the player's jar, kept elsewhere");
    const auto kept = read_kept_records(instance()).value();
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(kept[0].path, "mods/beta.jar");
    EXPECT_EQ(kept[0].link, points_to.string());

    switch (c.back) {
      case Back::put_back: {
        EXPECT_FALSE(restore_kept_file(home.path(), instance(), "mods/beta.jar", "")) << "a file lies there";
        fs::remove(game() / "mods/beta.jar");
        auto restored = restore_kept_file(home.path(), instance(), "mods/beta.jar", "");
        ASSERT_TRUE(restored) << restored.error().display();
        break;
      }
      case Back::discard: {
        auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
        ASSERT_TRUE(discarded) << discarded.error().display();
        break;
      }
      case Back::rollback: {
        const std::string snapshot = list_history(instance()).front().id;  // holds c.before
        ApplyOptions options;
        options.restore = files_a_rollback_restores(instance(), snapshot).value();
        clock->advance(1s);
        auto rolled_back = apply_content(context, claim_instance("inst").value(), instance(),
                                         read_history_lock(instance(), snapshot).value(), "rollback",
                                         CancelToken::never(), *reporter, 8, options);
        ASSERT_TRUE(rolled_back) << rolled_back.error().display();
        break;
      }
    }
    ASSERT_TRUE(fs::is_symlink(game() / "mods/beta.jar"));
    EXPECT_EQ(fs::read_symlink(game() / "mods/beta.jar"), points_to);
    EXPECT_TRUE(read_kept_records(instance()).value().empty());
    EXPECT_EQ(test::read_file(points_to), "the player's jar, kept elsewhere");
  }
}

// A change cut short after it wrote content.json, before its journal went (its journal put back as it was while it
// placed): Discard leaves the lock's files where the lock names them, the switched-off one too, and the player's
// bytes the change replaced stay kept (before, Discard renamed the switched-off file back on and put the player's
// file over the lock's, under a lock that named neither).
TEST_F(ApplyContent, DiscardOfAChangeThatWroteItsLockLeavesTheLocksFilesAndKeepsThePlayersBytes) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  ContentItem beta_off = beta;
  beta_off.enabled = false;
  applied(ContentLock{1, {alpha, beta}});
  const std::string own = "the player's own gamma";
  put_file(game() / "mods/gamma.jar", own);
  std::optional<std::string> journal;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage == "Installing files" && !journal) journal = test::read_file(instance().pending_journal());
  };
  applied(ContentLock{1, {alpha, beta_off, gamma}}, "install");
  on_progress = nullptr;
  ASSERT_TRUE(journal) << "the journal was read while the change placed its files";
  test::write_file(instance().pending_journal(), *journal);

  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_FALSE(journal_pending(instance()));
  EXPECT_TRUE(holds(game() / "mods/beta.jar.disabled", beta));
  EXPECT_FALSE(fs::exists(game() / "mods/beta.jar"));
  EXPECT_TRUE(holds(game() / "mods/gamma.jar", gamma));
  EXPECT_TRUE(holds(game() / "mods/alpha.jar", alpha));
  const auto kept = read_kept_records(instance()).value();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(kept[0].path, "mods/gamma.jar");
  EXPECT_EQ(test::read_file(store_path(home.path(), kept[0].sha1)), own);
}

TEST_F(ApplyContent, AKeptFileOutlivesTheHistoryLimitAndARollbackFromBeforeItsChangePutsItBack) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  applied(ContentLock{1, {alpha}});
  applied(ContentLock{1, {alpha, gamma}});
  const std::string older = list_history(instance()).front().id;  // holds {alpha}
  const std::string own = "the player's own beta";
  put_file(game() / "mods/beta.jar", own);
  applied(ContentLock{1, {alpha, gamma, beta}}, "install");
  ASSERT_EQ(read_kept_records(instance()).value().size(), 1u);

  ApplyOptions options;
  options.restore = files_a_rollback_restores(instance(), older).value();
  clock->advance(1s);
  auto rolled_back =
      apply_content(context, claim_instance("inst").value(), instance(), read_history_lock(instance(), older).value(),
                    "rollback", CancelToken::never(), *reporter, 8, options);
  ASSERT_TRUE(rolled_back) << rolled_back.error().display();
  EXPECT_EQ(test::read_file(game() / "mods/beta.jar"), own) << "the player's file is back";
  EXPECT_TRUE(read_kept_records(instance()).value().empty());

  applied(ContentLock{1, {alpha, gamma, beta}}, "install");
  ContentItem alpha_pinned = alpha;
  for (std::size_t change = 0; change < kHistoryKept + 1; ++change) {
    alpha_pinned.pinned = !alpha_pinned.pinned;
    applied(ContentLock{1, {alpha_pinned, gamma, beta}}, "pin");
  }
  const auto kept = read_kept_records(instance()).value();
  ASSERT_EQ(kept.size(), 1u) << "the record is not pruned with the snapshots";
  EXPECT_FALSE(std::ranges::any_of(list_history(instance()),
                                   [&](const Snapshot& snapshot) { return snapshot.id == kept[0].snapshot; }));
  EXPECT_EQ(test::read_file(store_path(home.path(), kept[0].sha1)), own);
}

TEST_F(ApplyContent, DiscardAfterAStoppedUpdateAndAStoppedResumeLeavesOnlyTheLocksFiles) {
  const auto lock_of = [&](std::string_view version) {
    ContentLock lock{1, {}};
    for (const char* name : {"alpha", "beta", "gamma"}) {
      ContentItem item = mirrored(name, fmt::format("{}-{}", name, version), 40);
      item.project_id = name;
      lock.items.push_back(item);
    }
    return lock;
  };
  const struct Case {
    std::string what;
    bool store_elsewhere;  // the store on another file system: every placed file is a copy
  } cases[] = {{"placed as links of the store", false}, {"placed as copies", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    if (c.store_elsewhere) {
      if (!fs::exists("/dev/shm")) GTEST_SKIP() << "no second file system";
      const std::string pattern = "/dev/shm/kavro-store-XXXXXX";
      std::string folder = pattern;
      ASSERT_NE(::mkdtemp(folder.data()), nullptr);
      fs::create_directory_symlink(folder, home.path() / "store");
      if (file_stamp(folder)->device == file_stamp(home.path())->device) GTEST_SKIP() << "one file system";
    }
    const ContentLock one = lock_of("1");
    const ContentLock two = lock_of("2");
    applied(one);
    const auto files_of_one = content_files();

    // The update stops after its first file, its Resume after its second.
    for (const std::size_t stop_after : {1u, 2u}) {
      CancelToken cancel;
      on_progress = [&](const ProgressSnapshot& s) {
        if (s.stage != "Installing files") return;
        progress_clock->advance(1s);  // every item's tick is seen
        if (s.done_items == stop_after) cancel.cancel();
      };
      clock->advance(1s);
      if (stop_after == 1)
        ASSERT_FALSE(apply(two, "update", cancel));
      else
        ASSERT_FALSE(replay_journal(context, claim_instance("inst").value(), instance(), cancel, *reporter));
      on_progress = nullptr;
    }
    ASSERT_TRUE(holds(game() / "mods/beta-2.jar", two.items[1])) << "the Resume placed its second file";

    auto discarded = discard_unfinished_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(discarded->notice, std::nullopt);
    EXPECT_EQ(content_files(), files_of_one) << "no file of the update stays beside the lock's";
    EXPECT_FALSE(journal_pending(instance()));
    if (c.store_elsewhere) {
      const fs::path folder = fs::read_symlink(home.path() / "store");
      fs::remove(home.path() / "store");
      fs::remove_all(folder);
    }
  }
}

TEST_F(ApplyContent, DiscardSaysSoWhenThePlayersFileStaysBesideAnotherVersionOfItsMod) {
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 100);
  alpha2.project_id = alpha1.project_id = "alpha";
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const struct Case {
    std::string what;
    std::string name;  // where the player saves their file after the change stopped
    bool notice;
  } cases[] = {{"the new version's name, beside the lock's version", "mods/alpha-2.jar", true},
               {"a new mod's name, beside nothing of its own", "mods/beta.jar", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    server->reset();
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha1}});
    server->add({.path = fakes::mirror_path("beta", 50, "beta.jar"), .times = -1, .status = 404});
    ASSERT_FALSE(apply(ContentLock{1, {alpha2, beta}}, "update"));
    put_file(game() / c.name, "the player's own file");
    auto discarded = discard_unfinished_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    ASSERT_EQ(discarded->notice.has_value(), c.notice);
    if (c.notice) {
      EXPECT_NE(discarded->notice->find(c.name), std::string::npos) << *discarded->notice;
    }
    EXPECT_EQ(test::read_file(game() / c.name), "the player's own file");
  }
}

TEST_F(ApplyContent, AModPlacedAsALinkOfTheStoreIsReadOnlyWithItsStoreObject) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem pack = mirrored("Pack", "pack", 80, ContentKind::resourcepack);
  applied(ContentLock{1, {alpha, pack}});
  for (const fs::path& path : {game() / "mods/alpha.jar", game() / "resourcepacks/pack.zip"}) {
    SCOPED_TRACE(path.string());
    const fs::perms mode = fs::symlink_status(path).permissions();
    EXPECT_EQ(mode & (fs::perms::owner_write | fs::perms::group_write | fs::perms::others_write), fs::perms::none);
  }
  EXPECT_TRUE(fs::equivalent(game() / "mods/alpha.jar", store_path(home.path(), alpha.sha1)));
}

TEST_F(ApplyContent, AnEmptyFolderTakesItsNewFilesWholeUnderTheJournalAndKeepsItsPermissions) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50, ContentKind::mod, false);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const ContentLock target{1, {alpha, beta, gamma}};
  const struct Case {
    std::string what;
    std::function<Result<void>()> then;  // after a stop once every file is in
    std::size_t files_after;
  } cases[] = {
      {"Discard",
       [&]() -> Result<void> { return discard_pending_change(context, claim_instance("inst").value(), instance()); },
       0},
      {"Resume",
       [&]() -> Result<void> {
         TRY(replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter));
         return {};
       },
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    applied(ContentLock{1, {}});
    fs::create_directories(game() / "mods");
    fs::permissions(game() / "mods", fs::perms(0750), fs::perm_options::replace);
    // Stopped as the third item is counted: the folder went in whole, every file with it.
    stop_after_placing(target, 2);
    ASSERT_TRUE(journal_pending(instance()));
    EXPECT_TRUE(holds(game() / "mods/alpha.jar", alpha));
    EXPECT_TRUE(holds(game() / "mods/beta.jar.disabled", beta));
    EXPECT_TRUE(fs::equivalent(game() / "mods/gamma.jar", store_path(home.path(), gamma.sha1)));
    EXPECT_EQ(fs::status(game() / "mods").permissions(), fs::perms(0750));

    const Result<void> ran = c.then();
    ASSERT_TRUE(ran) << ran.error().display();
    EXPECT_EQ(mods_of(instance()).size(), c.files_after);
    EXPECT_FALSE(journal_pending(instance()));
    EXPECT_TRUE(fs::is_empty(staging_folder(instance())));
  }
}

TEST_F(ApplyContent, WhatAKilledKeepLeftInTheStoreIsClearedByTheNextChange) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  test::write_file(home.path() / "store/kept-inst.tmp", "half");
  test::write_file(home.path() / "store/kept-inst.tmp.tmp", "half");
  test::write_file(home.path() / "store/kept-other.tmp.tmp", "another instance's");
  applied(ContentLock{1, {alpha}});
  EXPECT_FALSE(fs::exists(home.path() / "store/kept-inst.tmp"));
  EXPECT_FALSE(fs::exists(home.path() / "store/kept-inst.tmp.tmp"));
  EXPECT_TRUE(fs::exists(home.path() / "store/kept-other.tmp.tmp"));
}

TEST_F(ApplyContent, DiscardLeavesAPlacedFileThePlayerSavedOverInPlace) {
  // The change stops after placing Beta; the player then writes into that very file (same inode, as an editor that
  // saves in place does), whether or not their own beta.jar lay there before.
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const struct Case {
    std::string what;
    std::optional<std::string> before;  // the player's own beta.jar before the change
  } cases[] = {{"Beta took the name of the player's own file", "the player's patched beta"},
               {"Beta went where nothing lay", std::nullopt}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha}});
    if (c.before) put_file(game() / "mods/beta.jar", *c.before);
    CancelToken cancel;
    on_progress = [&](const ProgressSnapshot& s) {
      if (s.stage != "Installing files") return;
      if (s.done_items == 0) progress_clock->advance(1s);
      if (s.done_items == 1) cancel.cancel();
    };
    ASSERT_FALSE(apply(ContentLock{1, {beta, gamma, alpha}}, "install", cancel));
    on_progress = nullptr;
    ASSERT_TRUE(holds(game() / "mods/beta.jar", beta)) << "the change placed its Beta";
    const auto links = fs::hard_link_count(game() / "mods/beta.jar");
    ASSERT_GT(links, 1u) << "placed as a second name of its store copy";
    {
      std::ofstream out(game() / "mods/beta.jar", std::ios::binary | std::ios::trunc);
      out << "the player's edit of beta";
    }

    auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_EQ(test::read_file(game() / "mods/beta.jar"), "the player's edit of beta");
    EXPECT_TRUE(holds(game() / "mods/alpha.jar", alpha));
    EXPECT_FALSE(fs::exists(game() / "mods/gamma.jar"));
    EXPECT_FALSE(journal_pending(instance()));
  }
}

// A change killed after it staged its files and before its journal named them leaves them in the instance's
// staging folder, never in the game folder: the next Discard, Resume or change clears that folder whole, and a
// player's file in the game folder with a staging-like name stays.
TEST_F(ApplyContent, WhatAKilledChangeStagedIsClearedFromTheStagingFolderAndNothingOfTheGameFolderGoesByName) {
  const ContentItem alpha1 = mirrored("Alpha", "alpha-1", 40);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 44);
  alpha2.project_id = alpha1.project_id;
  const ContentLock one{1, {alpha1}};
  const ContentLock two{1, {alpha2}};
  const struct Case {
    std::string what;
    std::function<Result<void>()> run;
    const ContentLock* lands;
  } cases[] = {
      {"Discard",
       [&]() -> Result<void> { return discard_pending_change(context, claim_instance("inst").value(), instance()); },
       &one},
      {"Resume",
       [&]() -> Result<void> {
         TRY(replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter));
         return {};
       },
       &two},
      {"the next change, after the journal went",
       [&]() -> Result<void> {
         TRY(discard_journal(instance()));
         TRY(apply(two));
         return {};
       },
       &two},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    applied(one);
    store(alpha2, "alpha-2");
    // The journal as the change wrote it before staging, and what it staged when the kill came.
    ASSERT_TRUE(
        write_journal(instance(), Journal{"update", 1, two, record_paths_before(game(), one, two), std::nullopt}));
    test::write_file(staging_folder(instance()) / "0", fakes::mirror_bytes("alpha-2", 44));
    test::write_file(staging_folder(instance()) / "7", "half a copy");
    test::write_file(game() / "mods/alpha-2.jar.part", "the player's own file");
    std::map<std::string, std::string> expected = content_files();
    expected.erase("mods/alpha-1.jar");
    for (const ContentItem& item : c.lands->items)
      expected[installed_path(item).string()] = fakes::mirror_bytes(item.file_name.substr(0, 7), item.size);

    const Result<void> ran = c.run();
    ASSERT_TRUE(ran) << ran.error().display();
    EXPECT_EQ(content_files(), expected);
    EXPECT_TRUE(fs::is_empty(staging_folder(instance()))) << "the staging folder holds nothing of the change";
    EXPECT_FALSE(journal_pending(instance()));
  }
}

// A content folder linked to another drive can't take a file renamed in from the staging folder: the change is
// refused before its journal, with the folder named, and nothing is placed.
// A content folder linked to another drive (a second disk): each file is made whole on that drive, beside its path
// under a name the journal gives it first, and renamed in (before, every change and Play's verify were refused, so
// the instance could not be played). Apply, a verify with nothing to place, a stopped change's Discard and a Resume
// all work there, and nothing staged is left behind.
TEST_F(ApplyContent, AContentFolderOnAnotherDriveTakesEveryChangeStagedBesideItsFiles) {
  if (!fs::exists("/dev/shm")) GTEST_SKIP() << "no second file system";
  std::string folder = "/dev/shm/kavro-mods-XXXXXX";
  ASSERT_NE(::mkdtemp(folder.data()), nullptr);
  if (file_stamp(folder)->device == file_stamp(home.path())->device) GTEST_SKIP() << "one file system";
  fs::create_directories(game());
  fs::create_directory_symlink(folder, game() / "mods");
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const auto leftovers = [&] {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      if (entry.path().filename().string().starts_with(".kavro-")) names.push_back(entry.path().filename().string());
    return names;
  };

  EXPECT_EQ(applied(ContentLock{1, {alpha}}), (ApplySummary{{"Alpha"}, {}, {}, {}, {}}));
  EXPECT_TRUE(holds(fs::path(folder) / "alpha.jar", alpha));
  EXPECT_EQ(applied(ContentLock{1, {alpha}}, "verify"), ApplySummary{}) << "a verify with nothing to place";

  const std::string own = "the player's own beta, on the second disk";
  put_file(game() / "mods/beta.jar", own);
  CancelToken cancel;
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files") return;
    if (s.done_items == 0) progress_clock->advance(1s);
    if (s.done_items == 1) cancel.cancel();
  };
  ASSERT_FALSE(apply(ContentLock{1, {beta, alpha, gamma}}, "install", cancel));
  on_progress = nullptr;
  ASSERT_TRUE(holds(game() / "mods/beta.jar", beta)) << "the stopped change placed its first file";
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
  ASSERT_TRUE(discarded) << discarded.error().display();
  EXPECT_EQ(test::read_file(game() / "mods/beta.jar"), own);
  EXPECT_FALSE(fs::exists(game() / "mods/gamma.jar"));

  cancel = CancelToken();
  on_progress = [&](const ProgressSnapshot& s) {
    if (s.stage != "Installing files") return;
    if (s.done_items == 0) progress_clock->advance(1s);
    if (s.done_items == 1) cancel.cancel();
  };
  ASSERT_FALSE(apply(ContentLock{1, {beta, alpha, gamma}}, "install", cancel));
  on_progress = nullptr;
  auto resumed = replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
  ASSERT_TRUE(resumed) << resumed.error().display();
  for (const ContentItem& item : {alpha, beta, gamma})
    EXPECT_TRUE(holds(fs::path(folder) / item.file_name, item)) << item.title;
  const auto kept = read_kept_records(instance()).value();
  ASSERT_EQ(kept.size(), 1u);
  EXPECT_EQ(test::read_file(store_path(home.path(), kept[0].sha1)), own);
  EXPECT_EQ(leftovers(), std::vector<std::string>{});
  EXPECT_FALSE(journal_pending(instance()));
  fs::remove(game() / "mods");
  fs::remove_all(folder);
}

// Discard puts back on another drive (a content folder linked to another file system) through a copy, or the
// player's link made again, beside the path: the journal names each before the first is made (before, they were
// made unnamed, and a kill left them there for good). Cut short with those lying there (a half copy of the player's
// file, their link under its temporary name), the next Discard or a Resume clears them by those names (the link
// itself, never what it leads to) and finishes; a player's file of that shape that no record names stays. A name
// holding the player's bytes (saved over in place, or put there) stays, and what the launcher still makes there
// goes under a new name.
TEST_F(ApplyContent, WhatADiscardCutShortMadeBesideItsPathsOnAnotherDriveIsClearedByTheNamesItsJournalGave) {
  if (!fs::exists("/dev/shm")) GTEST_SKIP() << "no second file system";
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const ContentItem delta = mirrored("Delta", "delta", 70);
  const std::string own = "the player's own beta, on the second disk";
  const std::string players_name = ".kavro-00112233aabbccdd.part";
  const std::string players_bytes = "the player's file of the launcher's shape";
  const fs::path points_to = home.path() / "elsewhere" / "my-gamma.jar";
  const std::map<std::string, std::string> put_back_names{{"mods/beta.jar", ".kavro-0123456789abcdef.part"},
                                                          {"mods/gamma.jar", ".kavro-fedcba9876543210.part"}};
  const std::string players_save = "the player's save over the launcher's name";
  const struct Case {
    std::string what;
    bool resume;
    bool saved_over = false;  // the player's bytes at beta's put-back name and at delta's staged name
  } cases[] = {{"the next Discard", false},
               {"a Resume", true},
               {"the next Discard after the player saved over the launcher's names", false, true},
               {"a Resume after the player saved over the launcher's names", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::string folder = "/dev/shm/kavro-mods-XXXXXX";
    ASSERT_NE(::mkdtemp(folder.data()), nullptr);
    if (file_stamp(folder)->device == file_stamp(home.path())->device) GTEST_SKIP() << "one file system";
    fs::remove_all(instance().path());
    fs::create_directories(game());
    fs::create_directory_symlink(folder, game() / "mods");
    // Every entry of the folder: a file's bytes, or where a link leads.
    const auto lying = [&] {
      std::map<std::string, std::string> entries;
      for (const auto& entry : fs::directory_iterator(folder))
        entries[entry.path().filename().string()] =
            entry.is_symlink() ? "a link to " + fs::read_symlink(entry.path()).string() : test::read_file(entry.path());
      return entries;
    };
    test::write_file(points_to, "the player's gamma, kept elsewhere");
    applied(ContentLock{1, {alpha}});
    put_file(game() / "mods/beta.jar", own);
    fs::create_symlink(points_to, game() / "mods/gamma.jar");
    test::write_file(fs::path(folder) / players_name, players_bytes);
    CancelToken cancel;
    on_progress = [&](const ProgressSnapshot& s) {
      if (s.stage != "Installing files") return;
      progress_clock->advance(1s);  // every item reported
      if (s.done_items == 2) cancel.cancel();
    };
    ASSERT_FALSE(apply(ContentLock{1, {beta, gamma, alpha, delta}}, "install", cancel));
    on_progress = nullptr;
    ASSERT_TRUE(holds(game() / "mods/gamma.jar", gamma)) << "the change replaced the player's link";

    // The Discard as a kill leaves it once it has named its put-backs and made them.
    Journal journal = read_journal(instance()).value();
    for (PathBefore& record : *journal.before)
      if (const auto name = put_back_names.find(record.path); name != put_back_names.end())
        record.put_back_beside = name->second;
    ASSERT_TRUE(write_journal(instance(), journal));
    test::write_file(fs::path(folder) / put_back_names.at("mods/beta.jar"),
                     c.saved_over ? players_save : own.substr(0, 9));
    fs::create_symlink(points_to, fs::path(folder) / put_back_names.at("mods/gamma.jar"));

    std::map<std::string, std::string> expected{{players_name, players_bytes}};
    if (c.saved_over) {
      expected[put_back_names.at("mods/beta.jar")] = players_save;
      std::optional<std::string> delta_staged;
      for (const PathBefore& record : *journal.before)
        if (record.path == "mods/delta.jar") delta_staged = record.staged_beside;
      // Cut short by a kill, its copy would lie there; the cancel removed it.
      ASSERT_TRUE(delta_staged) << "delta staged, not placed";
      test::write_file(fs::path(folder) / *delta_staged, players_save);
      expected[*delta_staged] = players_save;
    }
    if (c.resume) {
      auto resumed =
          replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
      ASSERT_TRUE(resumed) << resumed.error().display();
      for (const ContentItem& item : {alpha, beta, gamma, delta})
        expected[item.file_name] = fakes::mirror_bytes(item.file_name.substr(0, item.file_name.size() - 4), item.size);
      EXPECT_EQ(read_kept_records(instance()).value().size(), 2u) << "the player's beta and link stay kept";
      // The content view puts the player's link back on that drive too.
      fs::remove(game() / "mods/gamma.jar");
      auto restored = restore_kept_file(home.path(), instance(), "mods/gamma.jar", "");
      ASSERT_TRUE(restored) << restored.error().display();
      expected["gamma.jar"] = "a link to " + points_to.string();
    } else {
      auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
      ASSERT_TRUE(discarded) << discarded.error().display();
      expected["alpha.jar"] = fakes::mirror_bytes("alpha", 40);
      expected["beta.jar"] = own;
      expected["gamma.jar"] = "a link to " + points_to.string();
      EXPECT_EQ(read_kept_records(instance()).value(), std::vector<KeptRecord>{}) << "both put back";
    }
    EXPECT_EQ(lying(), expected);
    EXPECT_EQ(test::read_file(points_to), "the player's gamma, kept elsewhere");
    EXPECT_FALSE(journal_pending(instance()));
    fs::remove(game() / "mods");
    fs::remove_all(folder);
  }
}

// A journal names each file a change staged beside its path. It is a file anyone may write: only a name of the
// launcher's own shape in that path's folder below the game folder, holding a regular file, is cleared, and only the
// very file the record stamps (or, before the record stamped one, a file holding the start of what the launcher
// copies there: a pack's unpacked override, the target item's store copy); a link there only while it is the very
// link stamped (a player's kept link staged to be put back), never what it leads to.
TEST_F(ApplyContent, DiscardAndResumeClearOnlyAStagedFileOfTheLaunchersShapeTheRecordNames) {
  const std::string ours = ".kavro-0123456789abcdef.part";
  const ContentItem alpha = mirrored("Alpha", "alpha", 40);
  const std::string override_bytes = "staged bytes";
  const std::string alpha_bytes = fakes::mirror_bytes("alpha", 40);
  const std::string players_save = "the player's save over the launcher's name";
  enum class Stamp { none, its_own, another };
  const struct Case {
    std::string what;
    std::string path;   // the record's
    std::string name;   // staged beside it
    fs::path at;        // where that name leads, below the instance folder
    bool link = false;  // a link to a file outside there instead of a file
    Stamp stamp = Stamp::none;
    bool cleared = false;
    std::string bytes = "staged bytes";  // what lies at the name, when no link does
  } cases[] = {
      {"named before it was made", "config/a.txt", ours, fs::path("config") / ours, false, Stamp::none, true},
      {"named before it was made, cut short", "config/a.txt", ours, fs::path("config") / ours, false, Stamp::none, true,
       override_bytes.substr(0, 6)},
      {"named before it was made, then saved over by the player", "config/a.txt", ours, fs::path("config") / ours,
       false, Stamp::none, false, players_save},
      {"a target item's copy named before it was made, cut short", "mods/alpha.jar", ours, fs::path("mods") / ours,
       false, Stamp::none, true, alpha_bytes.substr(0, 17)},
      {"a target item's copy named before it was made, then saved over by the player", "mods/alpha.jar", ours,
       fs::path("mods") / ours, false, Stamp::none, false, players_save},
      {"the very file stamped", "config/a.txt", ours, fs::path("config") / ours, false, Stamp::its_own, true},
      {"another file than the one stamped", "config/a.txt", ours, fs::path("config") / ours, false, Stamp::another},
      {"a link at the launcher's name", "config/a.txt", ours, fs::path("config") / ours, true},
      {"the very link stamped (a kept link staged to be put back)", "config/a.txt", ours, fs::path("config") / ours,
       true, Stamp::its_own, true},
      {"a name out of the folder", "config/a.txt", "../x", "x"},
      {"the player's own name", "config/a.txt", "b.txt", "config/b.txt"},
      {"a path out of the game folder", "../outside/a.txt", ours, fs::path("..") / "outside" / ours},
  };
  const std::string outside_bytes = "the file a link leads to";
  for (const bool resume : {false, true}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(fmt::format("{}, {}", c.what, resume ? "Resume" : "Discard"));
      fs::remove_all(instance().path());
      applied(ContentLock{1, {}});
      const fs::path staged = game() / c.at;
      test::write_file(game() / "config/mine.txt", "the player's");
      const fs::path outside = home.path() / "elsewhere.txt";
      test::write_file(outside, outside_bytes);
      if (c.link) {
        fs::create_symlink(outside, staged);
      } else {
        test::write_file(staged, c.bytes);
      }
      // What the launcher copies there: a pack's override as unpacked, a target item's store copy.
      test::write_file(pack_overrides_folder(instance()) / "config/a.txt", override_bytes);
      store(alpha, "alpha");
      PathBefore record = path_before(c.path, std::nullopt);
      record.staged_beside = c.name;
      if (c.stamp == Stamp::its_own) record.placed = file_stamp(staged);
      if (c.stamp == Stamp::another) record.placed = FileStamp{1, 2, 3, 4};
      ContentLock target{1, {}};
      if (c.path == "mods/alpha.jar") target.items.push_back(alpha);
      Journal journal{"install modpack", 1, target, std::vector<PathBefore>{record}};
      journal.placed_links = true;
      ASSERT_TRUE(write_journal(instance(), journal));

      if (resume) {
        auto replayed =
            replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
        ASSERT_TRUE(replayed) << replayed.error().display();
      } else {
        auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
        ASSERT_TRUE(discarded) << discarded.error().display();
      }
      EXPECT_FALSE(journal_pending(instance()));
      EXPECT_EQ(fs::exists(fs::symlink_status(staged)), !c.cleared);
      if (!c.cleared && !c.link) {
        EXPECT_EQ(test::read_file(staged), c.bytes);
      }
      EXPECT_EQ(test::read_file(outside), outside_bytes);
      EXPECT_EQ(test::read_file(game() / "config/mine.txt"), "the player's");
      fs::remove(staged);
    }
  }
}

TEST_F(ApplyContent, DiscardRefusesWhileThePlayersFileHoldsTheNameTheChangeRenamedALockFileFrom) {
  // Switching two mods off stops after the first rename; the player then puts a file of their own, with the mod's
  // bytes or others, at the name the lock's file was renamed from.
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  const struct Case {
    std::string what;
    bool same_bytes;
  } cases[] = {{"other bytes", false}, {"the mod's own bytes", true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(home.path() / "store");
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha, beta}});
    ContentLock off{1, {alpha, beta}};
    for (ContentItem& item : off.items) item.enabled = false;
    CancelToken cancel;
    on_progress = [&](const ProgressSnapshot& s) {
      if (s.stage != "Installing files") return;
      if (s.done_items == 0) progress_clock->advance(1s);
      if (s.done_items == 1) cancel.cancel();
    };
    ASSERT_FALSE(apply(off, "toggle", cancel));
    on_progress = nullptr;
    const bool alpha_moved = !fs::exists(game() / "mods/alpha.jar");
    const ContentItem& moved = alpha_moved ? alpha : beta;
    const fs::path name = game() / "mods" / moved.file_name;
    const fs::path renamed = game() / "mods" / (moved.file_name + ".disabled");
    ASSERT_TRUE(holds(renamed, moved)) << "the change renamed one lock file";
    const std::string mine = c.same_bytes ? test::read_file(renamed) : "the player's own build";
    put_file(name, mine);

    auto refused = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().kind, ErrorKind::conflict);
    EXPECT_NE(refused.error().display().find("mods/" + moved.file_name), std::string::npos)
        << refused.error().display();
    EXPECT_EQ(test::read_file(name), mine);
    EXPECT_TRUE(holds(renamed, moved)) << "the lock's own file is neither deleted nor moved";
    EXPECT_TRUE(journal_pending(instance()));

    // Once the player moves their file elsewhere, the lock's file goes back to its name.
    fs::rename(name, game() / "mine.jar");
    auto discarded = discard_pending_change(context, claim_instance("inst").value(), instance());
    ASSERT_TRUE(discarded) << discarded.error().display();
    EXPECT_TRUE(holds(name, moved));
    EXPECT_FALSE(fs::exists(renamed));
    EXPECT_EQ(test::read_file(game() / "mine.jar"), mine);
    EXPECT_FALSE(journal_pending(instance()));
  }
}

TEST_F(ApplyContent, OwnFileConflictsNameOnlyFilesThatAreNotTheLaunchersWithOtherBytes) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha2.project_id = "alpha";
  alpha2.file_name = "alpha.jar";  // a new build under the old name
  const ContentItem beta = mirrored("Beta", "beta", 50);
  applied(ContentLock{1, {alpha}});
  const struct Case {
    std::string what;
    std::optional<std::string> beta_bytes;  // what lies at mods/beta.jar
    std::vector<std::string> conflicts;
  } cases[] = {
      {"nothing lies there", std::nullopt, {}},
      {"the catalogue's own bytes lie there", fakes::mirror_bytes("beta", 50), {}},
      {"other bytes lie there",
       "mine",
       {"Beta replaces your own file mods/beta.jar. A copy of your file is kept, and Discard or a rollback brings it "
        "back."}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::error_code ignored;
    fs::remove(game() / "mods/beta.jar", ignored);
    if (c.beta_bytes) put_file(game() / "mods/beta.jar", *c.beta_bytes);
    EXPECT_EQ(own_file_conflicts(instance(), ContentLock{1, {alpha}}, ContentLock{1, {alpha2, beta}}), c.conflicts)
        << "the lock's own alpha.jar is the launcher's";
  }
}

// A removal or a switch-off takes an item's name out of the lock: a file of the player's lying there stays where it
// lies, and the review of the remove and fix plans says so, naming it (before, those plans said nothing of it).
TEST_F(ApplyContent, OwnFilesLeftNameThePlayersFileAtALeavingItemsNameAndTheApplyLeavesItThere) {
  const ContentItem alpha = mirrored("Alpha", "alpha", 100);
  const ContentItem beta = mirrored("Beta", "beta", 50);
  ContentItem beta_off = beta;
  beta_off.enabled = false;
  const std::string said = "Beta leaves mods/beta.jar; your own file there stays where it lies, untracked.";
  const struct Case {
    std::string what;
    bool saved_over;
    ContentLock target;
    std::vector<std::string> left;
  } cases[] = {
      {"the launcher's file, removed", false, ContentLock{1, {alpha}}, {}},
      {"the player's file, removed", true, ContentLock{1, {alpha}}, {said}},
      {"the player's file, switched off", true, ContentLock{1, {alpha, beta_off}}, {said}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha, beta}});
    if (c.saved_over) save_over(game() / "mods/beta.jar", "mine", Move::by_rename);
    EXPECT_EQ(own_files_left(instance(), ContentLock{1, {alpha, beta}}, c.target), c.left);
    applied(c.target);
    if (c.saved_over)
      EXPECT_EQ(test::read_file(game() / "mods/beta.jar"), "mine");
    else
      EXPECT_FALSE(fs::exists(game() / "mods/beta.jar"));
  }
}

TEST_F(ApplyContent, AFileThePlayerSavesAtALeavingModsNameWhileFilesArePlacedStays) {
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const struct Case {
    std::string what;
    std::string name;
    std::string bytes;
  } cases[] = {
      {"their own file at the removed Gamma's name", "mods/gamma.jar", "the player's gamma"},
      {"the same bytes saved again at the old Alpha's name", "mods/alpha-1.jar", fakes::mirror_bytes("alpha-1", 100)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(instance().path());
    applied(ContentLock{1, {alpha1, gamma}});
    on_progress = [&](const ProgressSnapshot& s) {
      if (s.stage == "Installing files" && s.done_items == 0) put_file(game() / c.name, c.bytes);
    };
    auto updated = apply(ContentLock{1, {alpha2}}, "update");
    on_progress = nullptr;
    ASSERT_TRUE(updated) << updated.error().display();
    EXPECT_EQ(updated->removed, std::vector<std::string>{"Gamma"});
    EXPECT_EQ(test::read_file(game() / c.name), c.bytes) << "saved after it was looked at: the player's now";
    EXPECT_TRUE(holds(game() / "mods/alpha-2.jar", alpha2));
  }
}

TEST_F(ApplyContent, AFileThePlayerSavesOverALeavingModAfterTheChangeLookedAtItIsLookedAtAgainAndStays) {
  // The current files are looked at while the downloads run; the player saves over one before the change acts on
  // that look (the target's completion comes after it). With the store emptied by hand, a leaving mod's file would
  // be copied into the store under the mod's digest and deleted: the player's bytes must be neither.
  ContentItem alpha1 = mirrored("Alpha", "alpha-1", 100);
  ContentItem alpha2 = mirrored("Alpha", "alpha-2", 120);
  alpha1.project_id = alpha2.project_id = "alpha";
  const ContentItem gamma = mirrored("Gamma", "gamma", 60);
  const std::string own = "the player's own build";
  const struct Case {
    std::string what;
    const ContentItem* item;
  } cases[] = {{"the updated Alpha's old name", &alpha1}, {"the removed Gamma's name", &gamma}};
  for (const Move move : {Move::in_place, Move::by_rename}) {
    for (const Case& c : cases) {
      SCOPED_TRACE(c.what + (move == Move::in_place ? ", saved in place" : ", saved by a rename"));
      fs::remove_all(home.path() / "store");
      fs::remove_all(instance().path());
      applied(ContentLock{1, {alpha1, gamma}});
      fs::remove_all(home.path() / "store");
      const fs::path saved = game() / installed_path(*c.item);
      ApplyOptions options;
      options.complete_target = [&](ContentLock&) { save_over(saved, own, move); };
      clock->advance(1s);
      auto updated = apply_content(context, claim_instance("inst").value(), instance(), ContentLock{1, {alpha2}},
                                   "update", CancelToken::never(), *reporter, 8, options);
      ASSERT_TRUE(updated) << updated.error().display();
      EXPECT_EQ(test::read_file(saved), own) << "the player's file stays where they saved it";
      const fs::path stored = store_path(home.path(), c.item->sha1);
      if (fs::exists(stored)) {
        EXPECT_TRUE(holds(stored, *c.item)) << "the store object holds the mod's own bytes";
      }
      EXPECT_TRUE(holds(game() / "mods/alpha-2.jar", alpha2));
    }
  }
}

// ---------------------------------------------------------------------------------------------------------------
// Replays that need no file mirror.

class Replay : public ::testing::Test {
 protected:
  Replay() {
    context.home = home.path();
    context.http = build_http_client();
    context.clock = std::make_shared<ManualClock>();
  }
  InstanceDir instance() const { return test::instance_folder(home.path(), "inst"); }
  Result<std::optional<ApplySummary>> replay() {
    return replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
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
  // The reader's words, and the way out.
  EXPECT_EQ(replayed.error().kind, ErrorKind::conflict);
  EXPECT_NE(replayed.error().display().find("invalid JSON in " + path_display(instance().pending_journal()) +
                                            ": missing field `reason`" + " at line 1 column 42"),
            std::string::npos)
      << replayed.error().display();
  EXPECT_NE(replayed.error().display().find("Discard it"), std::string::npos) << replayed.error().display();
  EXPECT_TRUE(journal_pending(instance()));
}

TEST_F(Replay, TheRecordedTargetIsAppliedAndTheJournalGoes) {
  // The pack's file is in the store already: no download is needed.
  ContentItem pack =
      item_of(Provider::local, std::nullopt, ContentKind::resourcepack, "pack.zip", sha1_hex("pack bytes"));
  pack.title = "Pack";
  pack.size = 10;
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
  EXPECT_EQ(test::lock_as_text(instance()), content_lock_text(ContentLock{1, {pack}}));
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
