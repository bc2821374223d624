/*
 * Checks the editing of the Minecraft launcher's profile files: loading them, adding and removing
 * the client's own entry, backing them up before a write, and making version folders beside them.
 * Edits are made on a JSON document in memory, which reaches the disk only through
 * write_launcher_profiles. A clock fixed at one instant makes timestamps and backup names
 * predictable, and lets two backups fall in the same second. File tests work in scratch folders,
 * and refusals are told apart by error kind: invalid for content or names that are not acceptable,
 * io for a file that cannot be read as a profile file.
 */
#include "core/game/launcher_profiles.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/json/json_file.hpp"
#include "support/bytes_read.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

const fs::path kFixtures = fs::path(KAVRO_TEST_FIXTURES) / "launcher";

// 2026-01-31T09:05:07.042Z
ManualClock clock_at_example() {
  // 1769850307 is the start of 2026 (1767225600) plus 30 days (2592000) plus 9:05:07 (32707). The
  // 42 milliseconds need a leading zero to print as .042, so a formatter that does not pad shows
  // up here.
  return ManualClock(Clock::Instant{}, std::chrono::system_clock::time_point{} + std::chrono::seconds(1769850307) +
                                           std::chrono::milliseconds(42));
}

json::Value parsed(const fs::path& file) {
  auto value = read_json_file(file);
  EXPECT_TRUE(value) << value.error().display();
  // EXPECT_TRUE records a failure but carries on, so a failed read returns a null value here and
  // the error is never dereferenced as a document.
  return value ? *value : json::Value();
}

TEST(LauncherProfiles, RealFilesKeepEveryOtherProfileAndKeyAndRemoveBackToTheOriginal) {
  const auto clock = clock_at_example();
  for (const char* name : {"launcher_profiles_official_v3_fabric.json", "launcher_profiles_official_v3_default.json",
                           "launcher_profiles_legacy_forge-installer.json", "launcher_profiles_modpack_v3.json"}) {
    SCOPED_TRACE(name);
    const json::Value original = parsed(kFixtures / name);
    auto document = load_launcher_profiles(kFixtures / name);
    ASSERT_TRUE(document) << document.error().display();
    // No key is passed: the entry is always filed under "kavro-client", which is how
    // remove_launcher_profile finds it again without an argument.
    upsert_launcher_profile(*document, "fabric-loader-0.20.1-1.21.11", "/home/p/instances/minecraft-launcher/minecraft",
                            "-Xmx4096M -Xms2048M", clock);

    // The loop walks the keys of the file as it was read, so a version added by the upsert is not
    // seen here and gets its own check further down.
    for (const auto& [key, value] : *original.as_object()) {
      if (key == "profiles") continue;
      EXPECT_EQ(*document->find(key), value) << key;
    }
    const json::Object& profiles = *document->find("profiles")->as_object();
    // Exactly one more profile also proves that the fixture held no "kavro-client" entry, since
    // that would have been replaced and the size kept.
    EXPECT_EQ(profiles.size(), original.find("profiles")->as_object()->size() + 1);
    for (const auto& [key, value] : *original.find("profiles")->as_object()) EXPECT_EQ(*profiles.find(key), value);
    const json::Value& entry = *profiles.find("kavro-client");
    EXPECT_EQ(*entry.find("name")->as_string(), "Kavro Client");
    EXPECT_EQ(*entry.find("type")->as_string(), "custom");
    EXPECT_EQ(*entry.find("lastVersionId")->as_string(), "fabric-loader-0.20.1-1.21.11");
    EXPECT_EQ(*entry.find("gameDir")->as_string(), "/home/p/instances/minecraft-launcher/minecraft");
    EXPECT_EQ(*entry.find("javaArgs")->as_string(), "-Xmx4096M -Xms2048M");
    EXPECT_EQ(*entry.find("created")->as_string(), "2026-01-31T09:05:07.042Z");
    EXPECT_EQ(*entry.find("lastUsed")->as_string(), "2026-01-31T09:05:07.042Z");
    // The old installer's file has no version: it gets 3; the others keep theirs.
    EXPECT_EQ(*document->find("version"), original.find("version") ? *original.find("version") : json::Value(3));

    EXPECT_TRUE(remove_launcher_profile(*document));
    // The second removal finds nothing and says so by returning false.
    EXPECT_FALSE(remove_launcher_profile(*document));
    // Removal takes out the entry but not a version that the upsert added, so only documents that
    // came with a version can compare equal again.
    if (original.find("version")) {
      EXPECT_EQ(*document, original);
    }
  }
}

TEST(LauncherProfiles, AnExistingEntryKeepsItsCreatedAndOwnKeysWhileOddShapesStartAfresh) {
  const auto clock = clock_at_example();
  // A null created means that the entry's own value, the number 17, has to survive unchanged.
  struct Case {
    const char* document;
    const char* created;  // expected
    bool keeps_extra;
    int version;
  };
  // Only the first row has an object to keep. In the second the entry is text and is replaced
  // alone; in the fourth profiles is an array and is replaced while version 2 stays; in the third
  // the document itself is an array, so all of it is replaced and version becomes 3.
  const Case cases[] = {
      {R"({"profiles": {"kavro-client": {"created": 17, "extra": "x", "name": "old"}}, "version": 2})", nullptr, true,
       2},
      {R"({"profiles": {"kavro-client": "text"}, "version": 2})", "2026-01-31T09:05:07.042Z", false, 2},
      {R"([1, 2])", "2026-01-31T09:05:07.042Z", false, 3},
      {R"({"profiles": [], "version": 2})", "2026-01-31T09:05:07.042Z", false, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.document);
    json::Value document = *json::parse(c.document);
    upsert_launcher_profile(document, "v", "/g", "-X", clock);
    const json::Value& entry = *document.find("profiles")->find("kavro-client");
    if (c.created)
      EXPECT_EQ(*entry.find("created")->as_string(), c.created);
    else
      EXPECT_EQ(*entry.find("created"), json::Value(17));
    EXPECT_EQ(entry.find("extra") != nullptr, c.keeps_extra);
    // The name is overwritten even where an entry already existed: "old" gives way in the first
    // row, while extra is left alone.
    EXPECT_EQ(*entry.find("name")->as_string(), "Kavro Client");
    EXPECT_EQ(*document.find("version"), json::Value(c.version));
  }
}

TEST(LauncherProfiles, DamagedFilesAreReportedAndMissingOnesReadAsTheDefault) {
  test::ScratchDir dir;
  // The main file is listed even before it exists, so a caller has a place to create it; the
  // store's file appears only once it is there, as the end of this test shows.
  EXPECT_EQ(launcher_profile_files(dir.path()).files, std::vector<fs::path>{dir / "launcher_profiles.json"});
  auto missing = load_launcher_profiles(dir / "launcher_profiles.json");
  ASSERT_TRUE(missing);
  EXPECT_EQ(json::write_compact(*missing), R"({"profiles":{},"settings":{},"version":3})");

  // The text breaks off after a comma, so the outer object is never closed.
  test::write_file(dir / "launcher_profiles.json", R"({"profiles": {"a": {}},)");
  auto damaged = load_launcher_profiles(dir / "launcher_profiles.json");
  ASSERT_FALSE(damaged);
  EXPECT_EQ(damaged.error().kind, ErrorKind::invalid);
  // The parser's own words stand between the two parts checked here, so the test does not depend
  // on how it phrases the problem.
  EXPECT_TRUE(damaged.error().display().starts_with((dir / "launcher_profiles.json").string() + " is not valid JSON ("))
      << damaged.error().display();
  EXPECT_TRUE(damaged.error().display().ends_with("); fix or remove it, then retry"));

  // The byte 0xff cannot occur in UTF-8. Such a file counts as unreadable, kind io, and not as
  // damaged JSON, kind invalid.
  test::write_file(dir / "launcher_profiles_microsoft_store.json", "{\"name\": \"\xff\"}");
  auto not_text = load_launcher_profiles(dir / "launcher_profiles_microsoft_store.json");
  ASSERT_FALSE(not_text);
  EXPECT_EQ(not_text.error().kind, ErrorKind::io);
  // Listing goes by name and presence alone: both files are listed although neither can be loaded.
  EXPECT_EQ(launcher_profile_files(dir.path()).files,
            (std::vector<fs::path>{dir / "launcher_profiles.json", dir / "launcher_profiles_microsoft_store.json"}));
}

// A profile file far larger than any real one (60 MB took seconds and gigabytes to parse) is refused unread.
TEST(LauncherProfiles, AFileLargerThanAnyRealOneIsRefusedUnread) {
  test::ScratchDir dir;
  const fs::path file = dir / "launcher_profiles.json";
  test::write_file(file, "");
  // One byte over the cap is the smallest size that has to be refused.
  fs::resize_file(file, kLauncherProfilesMaxBytes + 1);  // sparse
  const std::uint64_t before = test::bytes_read();
  auto refused = load_launcher_profiles(file);
  // The counter is read before and after the load; a difference below 1 MiB shows that the size
  // was checked before the content was read.
  EXPECT_LT(test::bytes_read() - before, std::uint64_t{1} << 20);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::io);
  EXPECT_EQ(refused.error().detail, fmt::format("larger than {} bytes", kLauncherProfilesMaxBytes));
  // The largest real ones fit: thirty-six profiles, each with a 220 KB icon as installers wrote them.
  std::string profiles;
  // 36 icons of 220,000 characters make about 7.9 MB, which has to stay below the cap. The comma
  // goes before each entry except the first, and the doubled braces are fmt's escape for single
  // ones.
  for (int i = 0; i < 36; ++i)
    profiles +=
        fmt::format(R"({}"p{}": {{"icon": "data:image/png;base64,{}"}})", i ? "," : "", i, std::string(220'000, 'A'));
  test::write_file(file, R"({"profiles": {)" + profiles + "}}");
  auto read = load_launcher_profiles(file);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(read->find("profiles")->as_object()->size(), 36u);
}

TEST(LauncherProfiles, BackupsKeepTheFilesModeAndAreListedByName) {
  test::ScratchDir dir;
  const auto clock = clock_at_example();
  const fs::path file = dir / "launcher_profiles.json";
  test::write_file(file, "{\"version\": 3}");
  // Owner-only access is set on purpose: a copy made with ordinary default permissions would be
  // readable by others and fail the checks below.
  fs::permissions(file, fs::perms::owner_read | fs::perms::owner_write);
  // A file that does not exist is no error: the call succeeds and holds an empty optional. That is
  // why a made backup is reached through two dereferences, one for the result and one for the
  // optional.
  EXPECT_EQ(*backup_launcher_file(dir / "launcher_profiles_microsoft_store.json", clock), std::nullopt);

  auto backup = backup_launcher_file(file, clock);
  ASSERT_TRUE(backup && *backup) << backup.error().display();
  // The name is the file's full name, ".kavro-", the clock's date and time down to the second, and
  // ".bak"; the 42 milliseconds are left out.
  EXPECT_EQ(**backup, dir / "launcher_profiles.json.kavro-20260131-090507.bak");
  EXPECT_EQ(test::read_file(**backup), "{\"version\": 3}");
  EXPECT_EQ(fs::status(**backup).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The same second never replaces the copy from before the first write: each gets a name of its own. The rewritten
  // file keeps its private mode too.
  ASSERT_TRUE(write_launcher_profiles(file, *json::parse(R"({"version": 4})")));
  EXPECT_EQ(fs::status(file).permissions(), fs::perms::owner_read | fs::perms::owner_write);
  // The clock has not moved, so the first name is taken and the number 2 is added. Without it the
  // copy of version 3 would be lost to the copy of version 4.
  auto second = backup_launcher_file(file, clock);
  ASSERT_TRUE(second && *second) << second.error().display();
  EXPECT_EQ(**second, dir / "launcher_profiles.json.kavro-20260131-090507-2.bak");
  EXPECT_EQ(test::read_file(**backup), "{\"version\": 3}");
  EXPECT_EQ(test::read_file(**second), "{\n  \"version\": 4\n}");
  EXPECT_EQ(fs::status(**second).permissions(), fs::perms::owner_read | fs::perms::owner_write);

  // The listing goes by the ".kavro-" mark and the ".bak" ending, whatever file the name starts
  // with; a plain ".bak" without the mark is not the client's and stays out.
  test::write_file(dir / "notes.kavro-old.bak", "");
  test::write_file(dir / "launcher_profiles.json.bak", "");
  auto listed = launcher_backup_entries(dir.path());
  // Sorting frees the check from directory order. "-2.bak" comes before ".bak" because "-" is a
  // lower character than ".".
  std::sort(listed.begin(), listed.end());
  EXPECT_EQ(listed, (std::vector<fs::path>{dir / "launcher_profiles.json.kavro-20260131-090507-2.bak",
                                           dir / "launcher_profiles.json.kavro-20260131-090507.bak",
                                           dir / "notes.kavro-old.bak"}));
  EXPECT_TRUE(launcher_backup_entries(dir / "missing").empty());
}

// The backup reads the profile file as a load does, never through a link (the write after it would replace the
// link) and never from a FIFO or a file far past the cap: each is refused naming the file, nothing is made.
TEST(LauncherProfiles, ABackupRefusesALinkAFifoAndAFileFarPastTheCap) {
  test::ScratchDir dir;
  const auto clock = clock_at_example();
  const fs::path file = dir / "launcher_profiles.json";
  test::write_file(dir / "elsewhere.json", "{}");
  struct Case {
    const char* name;
    // The function returns void because GoogleTest's ASSERT macros can only be used in such a
    // function; a failing one leaves the function, not the test.
    std::function<void()> make;
    std::string says;
  };
  // Opening a FIFO for reading normally blocks until a writer appears, so a backup that opened it
  // in the plain way would hang here. The last file claims 1 GiB through truncate without holding
  // any data.
  const std::vector<Case> cases = {
      {"a link", [&] { fs::create_symlink(dir / "elsewhere.json", file); }, "a link, not followed"},
      {"a FIFO", [&] { ASSERT_EQ(::mkfifo(file.c_str(), 0600), 0); }, "not a regular file"},
      {"far past the cap",
       [&] {
         test::write_file(file, "");
         ASSERT_EQ(::truncate(file.c_str(), std::int64_t{1} << 30), 0);
       },
       "larger than"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // This removes a link itself and not its target, so elsewhere.json lives through the rounds;
    // in the first round there is nothing to remove, which is no error.
    fs::remove(file);
    c.make();
    const std::uint64_t before = test::bytes_read();
    const auto backup = backup_launcher_file(file, clock);
    EXPECT_LT(test::bytes_read() - before, std::uint64_t{1} << 20);
    ASSERT_FALSE(backup);
    EXPECT_EQ(backup.error().kind, ErrorKind::io);
    // The message has to name the profile file as given, which for a link means the link's own
    // path.
    EXPECT_NE(backup.error().display().find(file.string()), std::string::npos) << backup.error().display();
    EXPECT_NE(backup.error().display().find(c.says), std::string::npos) << backup.error().display();
    EXPECT_TRUE(launcher_backup_entries(dir.path()).empty());
  }
  fs::remove(file);
  // The whole folder is listed, since a leftover temporary file would not show up among the backup
  // entries.
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path())) left.push_back(entry.path().filename().string());
  EXPECT_EQ(left, std::vector<std::string>{"elsewhere.json"});
  EXPECT_EQ(test::read_file(dir / "elsewhere.json"), "{}");
}

TEST(LauncherProfiles, ABackupNeverWritesThroughAnythingAlreadyAtItsName) {
  test::ScratchDir dir;
  const auto clock = clock_at_example();
  const fs::path file = dir / "launcher_profiles.json";
  test::write_file(file, "{\"version\": 3}");
  test::write_file(dir / "mine.txt", "the player's");
  // Both of the first two names are taken, one by a link and one by a file, so the backup has to
  // move on to number 3. Opening the first name for writing would follow the link and overwrite
  // mine.txt.
  fs::create_symlink(dir / "mine.txt", dir / "launcher_profiles.json.kavro-20260131-090507.bak");
  test::write_file(dir / "launcher_profiles.json.kavro-20260131-090507-2.bak", "an earlier backup");

  auto backup = backup_launcher_file(file, clock);
  ASSERT_TRUE(backup && *backup) << backup.error().display();
  EXPECT_EQ(**backup, dir / "launcher_profiles.json.kavro-20260131-090507-3.bak");
  EXPECT_EQ(test::read_file(**backup), "{\"version\": 3}");
  EXPECT_EQ(test::read_file(dir / "mine.txt"), "the player's");
  EXPECT_EQ(test::read_file(dir / "launcher_profiles.json.kavro-20260131-090507-2.bak"), "an earlier backup");
}

TEST(LauncherProfiles, VersionFoldersStayInsideTheLauncherFolder) {
  test::ScratchDir dir;
  test::ScratchDir elsewhere;
  const fs::path launcher = dir / "launcher";
  fs::create_directories(launcher / "versions");
  auto made = launcher_version_folder(launcher, "fabric-loader-0.20.1-1.21.11");
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_TRUE(fs::is_directory(*made));

  // The name is a plain one, but versions/linked leads out of the launcher folder, so it is
  // refused and not followed.
  fs::create_directory_symlink(elsewhere.path(), launcher / "versions" / "linked");
  auto linked = launcher_version_folder(launcher, "linked");
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().kind, ErrorKind::invalid);
  EXPECT_FALSE(launcher_version_folder(launcher, "../x"));
  // Nothing may be created behind the link before the refusal.
  EXPECT_TRUE(fs::is_empty(elsewhere.path()));

  // A launcher folder that is itself a link is the player's choice and is followed.
  fs::create_directory_symlink(launcher, dir / "link-to-launcher");
  EXPECT_TRUE(launcher_version_folder(dir / "link-to-launcher", "fabric-loader-0.20.1-1.21.11"));
}

TEST(LauncherProfiles, ProcessNamesAndTheLaunchersFolder) {
  struct Case {
    const char* name;
    bool launcher;
  };
  // Upper and lower case and the .exe ending both occur among the accepted names, but
  // "minecraftlauncher2" shows that a matching start is not enough. "minecraft-launc" has 15
  // characters, the length to which Linux cuts a process's short name; that cut form is not
  // accepted, so callers have to pass the full name.
  for (const Case& c : {Case{"MinecraftLauncher.exe", true}, Case{"minecraftlauncher", true},
                        Case{"Minecraft.Windows.exe", true}, Case{"minecraft-launcher", true},
                        Case{"minecraft-launc", false}, Case{"java", false}, Case{"minecraftlauncher2", false}})
    EXPECT_EQ(is_launcher_process_name(c.name), c.launcher) << c.name;

  // The variable that names the folder wins over HOME and is taken as it is, without .minecraft
  // added.
  EXPECT_EQ(official_launcher_dir(fixed_env({{"KAVRO_MINECRAFT_DIR", "/nowhere/mc"}, {"HOME", "/home/p"}})),
            fs::path("/nowhere/mc"));
  EXPECT_EQ(official_launcher_dir(fixed_env({{"HOME", "/home/p"}})), fs::path("/home/p/.minecraft"));
  EXPECT_EQ(iso_timestamp(clock_at_example().wall_now()), "2026-01-31T09:05:07.042Z");
  EXPECT_TRUE(launcher_profile_icon().starts_with("data:image/png;base64,iVBORw0KGgo"));
}

}  // namespace
}  // namespace kavro
