/*
 * Runs the file helpers on a real scratch folder and checks both what they make and what they must
 * leave alone. Tests put obstacles in the way, such as links, pipes, folders or files already
 * there, then call the helper and look at the entries again. An outright failure is an error of
 * kind io that names the path at fault, while the helpers returning Result<bool> report a name
 * they may not take as a successful false. Stamps taken before and after show whether an entry is
 * still the same one.
 */
#include "core/base/files.hpp"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "support/scratch_dir.hpp"

using namespace kavro;
using kavro::test::read_file;
using kavro::test::ScratchDir;
using kavro::test::write_file;
namespace fs = std::filesystem;

TEST(WriteAtomic, TemporaryNames) {
  // The temporary name is the stem, a dot, the extension without its dot, and then .tmp. So
  // pack.tar.gz splits into pack.tar and gz and gives pack.tar.gz.tmp, while options has an empty
  // extension and keeps both dots, as options..tmp. A leading dot does not start an extension, so
  // .hidden counts as all stem.
  const struct {
    const char* target;
    const char* temp;
  } cases[] = {
      {"settings.json", "settings.json.tmp"},
      {"servers.dat", "servers.dat.tmp"},
      {"pack.tar.gz", "pack.tar.gz.tmp"},
      {"options", "options..tmp"},
      {".hidden", ".hidden..tmp"},
      {".hidden.json", ".hidden.json.tmp"},
      {"name.", "name..tmp"},
      {"a.\xff\xfe", "a..tmp"},  // an extension that is not UTF-8 counts as none
      {"dir.d/options", "dir.d/options..tmp"},
      {"/abs/x/instance.json", "/abs/x/instance.json.tmp"},
  };
  for (const auto& c : cases) EXPECT_EQ(atomic_temp_path(c.target).native(), c.temp) << c.target;
}

TEST(WriteAtomic, CreatesParentsAndReplacesWholeContent) {
  ScratchDir dir;
  // Neither folder above the file exists yet, so the write has to make both.
  const auto target = dir / "instances/new-one/instance.json";
  ASSERT_TRUE(write_atomic(target, "a long first content"));
  EXPECT_EQ(read_file(target), "a long first content");
  // The second content is shorter than the first, so bytes left over from a write in place would
  // show up.
  ASSERT_TRUE(write_atomic(target, "short"));
  EXPECT_EQ(read_file(target), "short");
  ASSERT_TRUE(write_atomic(dir / "options", ""));
  EXPECT_EQ(read_file(dir / "options"), "");
  EXPECT_FALSE(fs::exists(dir / "instances/new-one/instance.json.tmp"));
  EXPECT_FALSE(fs::exists(dir / "options..tmp"));
  // Once no write is running the count has to be back at zero; otherwise entries would pile up for
  // files written long ago.
  EXPECT_EQ(atomic_write_locks_in_use(), 0u);
}

TEST(WriteAtomic, ParentThatIsAFileNamesTheParent) {
  ScratchDir dir;
  write_file(dir / "blocker", "x");
  const auto result = write_atomic(dir / "blocker/sub/settings.json", "{}");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  // The failure comes while the folders are being made, before a temporary file is opened, so the
  // error names the target's parent and not the target.
  EXPECT_EQ(result.error().path(), (dir / "blocker/sub").string());
}

TEST(WriteAtomic, UnwritableTemporaryKeepsTargetAndNamesTemporary) {
  ScratchDir dir;
  const auto target = dir / "settings.json";
  write_file(target, "old");
  fs::create_directory(dir / "settings.json.tmp");  // the temporary cannot be opened as a file
  const auto result = write_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_EQ(result.error().path(), (dir / "settings.json.tmp").string());
  // The target is touched only by the final rename, which is never reached when the temporary file
  // cannot be opened.
  EXPECT_EQ(read_file(target), "old");
}

TEST(WriteAtomic, FailedRenameNamesTargetAndLeavesTemporary) {
  ScratchDir dir;
  const auto target = dir / "servers";
  write_file(target / "inside", "old");  // a non-empty folder cannot be replaced by a file
  const auto result = write_atomic(target, "new");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
  EXPECT_EQ(result.error().path(), target.string());
  EXPECT_EQ(read_file(target / "inside"), "old");
  // Writing worked and only the rename failed, so the complete new content still lies under the
  // temporary name.
  EXPECT_EQ(read_file(dir / "servers..tmp"), "new");

  // Once the obstacle is gone the same temporary is reused and consumed.
  fs::remove_all(target);
  ASSERT_TRUE(write_atomic(target, "newer"));
  EXPECT_EQ(read_file(target), "newer");
  EXPECT_FALSE(fs::exists(dir / "servers..tmp"));
}

TEST(WriteAtomic, TargetWithoutFileNameIsRefused) {
  ScratchDir dir;
  // Joining an empty path adds a trailing separator, which leaves the path with no file name.
  const auto result = write_atomic(dir.path() / "", "x");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::io);
}

// Each writer writes a file made of one repeated byte; a reader that ever sees mixed bytes or a
// short file has caught two writers sharing the temporary file.
TEST(WriteAtomic, ConcurrentWritersNeverTearTheTarget) {
  ScratchDir dir;
  const auto target = dir / "state" / "accounts.json";
  // A large file makes each write last longer, so the reader is more likely to look while one is
  // under way.
  constexpr std::size_t kSize = 256 * 1024;
  constexpr int kThreads = 6;
  constexpr int kWrites = 20;
  // The target has to exist before the reader starts, since the reader counts a missing or short
  // file as torn.
  ASSERT_TRUE(write_atomic(target, std::string(kSize, 'A')));

  // The threads only count what they see; the counters are judged after all of them have been
  // joined.
  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::atomic<int> torn{0};
  // The size is compared first, so an empty or cut-off file counts as torn even when its bytes are
  // all alike.
  auto uniform = [&](const std::string& text) {
    return text.size() == kSize && text.find_first_not_of(text[0]) == std::string::npos;
  };
  std::thread reader([&] {
    while (!done.load()) {
      if (!uniform(read_file(target))) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([&, t] {
      for (int i = 0; i < kWrites; ++i) {
        // Writes that follow each other in one thread get different letters, so a mix of two would
        // be seen. Thread 2 at write 3 gives (40 + 3) % 26 = 17, the letter r.
        const char fill = static_cast<char>('a' + (t * kWrites + i) % 26);
        if (!write_atomic(target, std::string(kSize, fill))) ++failures;
      }
    });
  }
  for (auto& w : writers) w.join();
  // The flag is set only after every writer is joined, so the reader watches the whole run. It
  // must be set before the reader is joined, because the reader's loop has no other way to end.
  done = true;
  reader.join();

  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(torn.load(), 0);
  EXPECT_TRUE(uniform(read_file(target)));
  EXPECT_FALSE(fs::exists(dir / "state/accounts.json.tmp"));
  EXPECT_EQ(atomic_write_locks_in_use(), 0u);
}

TEST(CopyAtomic, CopiesWholeThroughTheTemporaryNameWithoutFollowingALinkLeftThere) {
  ScratchDir dir;
  write_file(dir / "source.jar", "new bytes");
  write_file(dir / "mods" / "mod.jar", "old");
  write_file(dir / "elsewhere.txt", "must stay");
  // A link where the temporary file goes: written through, it would change a file outside the folder.
  fs::create_symlink(dir / "elsewhere.txt", dir / "mods" / "mod.jar.part");
  ASSERT_TRUE(copy_atomic(dir / "source.jar", dir / "mods" / "mod.jar", dir / "mods" / "mod.jar.part"));
  EXPECT_EQ(read_file(dir / "mods" / "mod.jar"), "new bytes");
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "must stay");
  // symlink_status() looks at the name itself. Plain exists() would follow a link, and one whose
  // target is gone would pass as nothing there.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods" / "mod.jar.part")));

  // Without a third argument the copy goes through the name that atomic_temp_path() gives, and
  // missing folders above the target are made.
  ASSERT_TRUE(copy_atomic(dir / "source.jar", dir / "new" / "folder" / "copy.jar"));
  EXPECT_EQ(read_file(dir / "new" / "folder" / "copy.jar"), "new bytes");
  EXPECT_FALSE(fs::exists(atomic_temp_path(dir / "new" / "folder" / "copy.jar")));
}

TEST(CopyAtomic, ASourceThatIsNoRegularFileIsRefusedAndTheTargetStays) {
  ScratchDir dir;
  write_file(dir / "target.jar", "old");
  // Opening a pipe for reading normally waits until someone opens it for writing. No one does so
  // here, so a copy that opened its source plainly would hang the test instead of failing.
  ASSERT_EQ(::mkfifo((dir / "pipe.jar").c_str(), 0600), 0);
  fs::create_directories(dir / "folder.jar");
  for (const char* source : {"pipe.jar", "folder.jar", "missing.jar"}) {
    auto copied = copy_atomic(dir / source, dir / "target.jar");
    ASSERT_FALSE(copied) << source;
    EXPECT_EQ(copied.error().kind, ErrorKind::io) << source;
    // The fault lies with the source, so that is the path the error must name, although the call
    // also got a target.
    EXPECT_EQ(copied.error().path(), path_display(dir / source)) << source;
    EXPECT_EQ(read_file(dir / "target.jar"), "old") << source;
    EXPECT_FALSE(fs::exists(atomic_temp_path(dir / "target.jar"))) << source;
  }
}

TEST(WriteNewFile, MakesOnlyANewFileAndNeverWritesThroughWhatLiesAtTheName) {
  ScratchDir dir;
  write_file(dir / "source.jar", "new bytes");
  write_file(dir / "taken.txt", "the player's");
  write_file(dir / "elsewhere.txt", "must stay");
  fs::create_symlink(dir / "elsewhere.txt", dir / "link.txt");
  fs::create_symlink(dir / "nowhere.txt", dir / "dangling.txt");
  // Both ways of making a new file keep the same promise about the target, so they run through the
  // same checks and are expected to produce the same bytes.
  const struct Case {
    std::string what;
    std::function<Result<void>(const fs::path&)> make;
  } cases[] = {
      {"written", [](const fs::path& target) { return write_new_file(target, "new bytes"); }},
      {"copied", [&](const fs::path& target) { return copy_new_file(dir / "source.jar", target, Links::follow); }}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each way gets a fresh name of its own, since the file made by the first would stand in the
    // way of the second.
    const fs::path fresh = dir / (c.what + ".jar");
    ASSERT_TRUE(c.make(fresh));
    EXPECT_EQ(read_file(fresh), "new bytes");
    for (const char* name : {"taken.txt", "link.txt", "dangling.txt"}) {
      auto refused = c.make(dir / name);
      ASSERT_FALSE(refused) << name;
      EXPECT_EQ(refused.error().kind, ErrorKind::io) << name;
      // Here the target is at fault and is named; the missing source further down is named in its
      // turn.
      EXPECT_EQ(refused.error().path(), path_display(dir / name)) << name;
    }
    EXPECT_EQ(read_file(dir / "taken.txt"), "the player's");
    EXPECT_EQ(read_file(dir / "elsewhere.txt"), "must stay");
    EXPECT_FALSE(fs::exists(dir / "nowhere.txt")) << "a dangling link is not followed to make its target";
  }
  auto missing = copy_new_file(dir / "missing.jar", dir / "copy.jar", Links::follow);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path(), path_display(dir / "missing.jar"));
  fs::create_symlink(dir / "source.jar", dir / "source-link.jar");
  ASSERT_TRUE(copy_new_file(dir / "source-link.jar", dir / "followed.jar", Links::follow));
  EXPECT_EQ(read_file(dir / "followed.jar"), "new bytes");
  // The source is judged before the target is created. Done the other way round, a refused link
  // would leave an empty file behind.
  ASSERT_FALSE(copy_new_file(dir / "source-link.jar", dir / "refused.jar", Links::refuse));
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "refused.jar"))) << "nothing is made for a refused source";
}

TEST(RenameNoReplace, RenamesOnlyOntoAFreeNameAndLeavesWhateverLiesThereAsItWas) {
  ScratchDir dir;
  write_file(dir / "elsewhere.txt", "must stay");
  const struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;  // what lies at the target before the rename
  } cases[] = {
      {"nothing", [](const fs::path&) {}},
      {"a file", [](const fs::path& at) { write_file(at, "the player's"); }},
      {"a link", [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere.txt", at); }},
      {"a dangling link", [&](const fs::path& at) { fs::create_symlink(dir / "nowhere.txt", at); }},
      {"a folder", [](const fs::path& at) { fs::create_directory(at); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path from = dir / ("staged-" + c.what);
    const fs::path target = dir / ("target-" + c.what);
    write_file(from, "new bytes");
    c.make(target);
    // A dangling link still takes up the name, although following it finds nothing.
    // symlink_status() sees the link itself, so only the first case counts as free.
    const bool free = !fs::exists(fs::symlink_status(target));
    const auto before = file_stamp(target);
    // A taken name is an expected answer and comes back as false. The error is kept for a rename
    // that cannot be done at all, as with the missing source at the end.
    const Result<bool> renamed = rename_no_replace(from, target);
    ASSERT_TRUE(renamed) << renamed.error().display();
    EXPECT_EQ(*renamed, free);
    if (free) {
      EXPECT_EQ(read_file(target), "new bytes");
      EXPECT_FALSE(fs::exists(from));
    } else {
      EXPECT_EQ(file_stamp(target), before) << "what lay there stays that very entry";
      EXPECT_EQ(read_file(from), "new bytes") << "the file refused stays where it was";
    }
  }
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "must stay");
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt")) << "a dangling link is not followed";
  const Result<bool> missing = rename_no_replace(dir / "missing", dir / "anywhere");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().kind, ErrorKind::io);
}

TEST(RenameFolderOntoEmpty, ReplacesOnlyAnEmptyFolderOfItsOwnAndTakesItsPermissions) {
  ScratchDir dir;
  fs::create_directory(dir / "elsewhere");
  const struct Case {
    std::string what;
    std::function<void(const fs::path&)> make;  // what lies at the target before the rename
    bool replaced;
  } cases[] = {
      {"an empty folder", [](const fs::path& at) { fs::create_directory(at); }, true},
      {"an empty folder of mode 750",
       [](const fs::path& at) {
         fs::create_directory(at);
         // The staged folder is made with default permissions. A mode set by hand on the target
         // helps to tell whether the result kept the target's permissions or brought the staged
         // folder's along.
         fs::permissions(at, fs::perms(0750), fs::perm_options::replace);
       },
       true},
      {"a folder holding a file",
       [](const fs::path& at) {
         fs::create_directory(at);
         write_file(at / "notes.txt", "the player's");
       },
       false},
      {"a folder holding an empty folder", [](const fs::path& at) { fs::create_directories(at / "inner"); }, false},
      {"a folder no one may write in",
       [](const fs::path& at) {
         fs::create_directory(at);
         // This folder is just as empty as the ones that are replaced; its mode alone makes the
         // difference.
         fs::permissions(at, fs::perms(0555), fs::perm_options::replace);
       },
       false},
      {"a link to an empty folder", [&](const fs::path& at) { fs::create_symlink(dir / "elsewhere", at); }, false},
      {"a file", [](const fs::path& at) { write_file(at, "the player's"); }, false},
      {"nothing", [](const fs::path&) {}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const fs::path from = dir / ("staged-" + c.what);
    const fs::path target = dir / ("target-" + c.what);
    fs::create_directory(from);
    write_file(from / "a.jar", "new bytes");
    c.make(target);
    const auto before = file_stamp(target);
    // This has to be read before the call, because after a successful rename the staged folder
    // stands at this name and the old one is gone.
    const auto mode = fs::symlink_status(target).permissions();
    const Result<bool> renamed = rename_folder_onto_empty(from, target);
    ASSERT_TRUE(renamed) << renamed.error().display();
    // A missing target is refused as well, the reverse of rename_no_replace(), which takes nothing
    // but a free name. The caller has to have an empty folder in place first.
    EXPECT_EQ(*renamed, c.replaced);
    if (c.replaced) {
      EXPECT_EQ(read_file(target / "a.jar"), "new bytes");
      EXPECT_EQ(fs::status(target).permissions(), mode) << "the folder keeps the permissions it had";
      EXPECT_FALSE(fs::exists(from));
    } else {
      EXPECT_EQ(file_stamp(target), before) << "what lay there stays that very entry";
      // A refusal must not cost the caller its staged content: the folder has to be still there
      // with its file inside.
      EXPECT_EQ(read_file(from / "a.jar"), "new bytes") << "the folder refused stays where it was";
    }
  }
  EXPECT_TRUE(fs::is_empty(dir / "elsewhere")) << "a link is not followed";
}

TEST(CopyWholeNewFile, NamesAWholeCopyOnlyWhereNothingLiesAndLeavesNothingElseBehind) {
  ScratchDir dir;
  write_file(dir / "source.jar", "new bytes");
  write_file(dir / "elsewhere.txt", "must stay");
  fs::create_directory(dir / "into");
  write_file(dir / "into" / "taken.jar", "the player's");
  fs::create_symlink(dir / "elsewhere.txt", dir / "into" / "link.jar");
  fs::create_symlink(dir / "nowhere.txt", dir / "into" / "dangling.jar");
  fs::create_directory(dir / "into" / "folder.jar");
  const Result<bool> made = copy_whole_new_file(dir / "source.jar", dir / "into" / "fresh.jar");
  // Whether the file system supports unnamed files only shows in the error of the first copy, so
  // the test decides here whether the rest can run. Any other failure still counts and is caught
  // by the next check.
  if (!made && made.error().os_error == std::make_error_code(std::errc::not_supported))
    GTEST_SKIP() << "no unnamed files on this file system";
  ASSERT_TRUE(made) << made.error().display();
  EXPECT_TRUE(*made);
  EXPECT_EQ(read_file(dir / "into" / "fresh.jar"), "new bytes");
  // Equal bytes would also be found through a second hard link to the source, so the files'
  // identity is compared too.
  EXPECT_FALSE(same_file(dir / "into" / "fresh.jar", dir / "source.jar")) << "a copy of its own";
  for (const char* name : {"taken.jar", "link.jar", "dangling.jar", "folder.jar"}) {
    SCOPED_TRACE(name);
    const auto before = file_stamp(dir / "into" / name);
    const Result<bool> refused = copy_whole_new_file(dir / "source.jar", dir / "into" / name);
    ASSERT_TRUE(refused) << refused.error().display();
    // The call succeeded in finding out that the name is taken, so the result holds false and no
    // error, whatever kind of entry lies there.
    EXPECT_FALSE(*refused);
    EXPECT_EQ(file_stamp(dir / "into" / name), before);
  }
  EXPECT_EQ(read_file(dir / "into" / "taken.jar"), "the player's");
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "must stay");
  EXPECT_FALSE(fs::exists(dir / "nowhere.txt"));
  const Result<bool> missing = copy_whole_new_file(dir / "missing.jar", dir / "into" / "other.jar");
  // A source that is missing is an error and not false, so a caller can tell it from a taken name.
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().path(), path_display(dir / "missing.jar"));
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir / "into")) names.push_back(entry.path().filename().string());
  // A directory iterator gives its entries in no particular order, so the names are sorted before
  // they are compared. other.jar must not be among them, as its copy failed.
  std::ranges::sort(names);
  EXPECT_EQ(names, (std::vector<std::string>{"dangling.jar", "folder.jar", "fresh.jar", "link.jar", "taken.jar"}))
      << "no file of the copy's own is left in the folder";
}

TEST(FlushFiles, FlushesFilesAndFoldersAndNamesOneThatCannotBeFlushedAfterTheRest) {
  ScratchDir dir;
  // Folders are flushed through the same call as files. The list grows to 22 paths: these two and
  // the twenty files below.
  std::vector<fs::path> paths{dir.path(), dir / "folder"};
  fs::create_directories(dir / "folder");
  for (int i = 0; i < 20; ++i) {
    paths.push_back(dir / "folder" / fmt::format("{}.txt", i));
    write_file(paths.back(), "x");
  }
  ASSERT_TRUE(flush_files(paths));
  // An empty list has nothing that could fail and counts as flushed.
  ASSERT_TRUE(flush_files({}));
  fs::create_symlink(dir / "folder" / "0.txt", dir / "link.txt");
  for (const char* name : {"missing.txt", "link.txt"}) {
    // The path that fails stands between two good ones, so naming the first or the last of the
    // list would be wrong. A link counts as a failure even though the file it points to could be
    // flushed.
    auto failed = flush_files({dir / "folder" / "1.txt", dir / name, dir / "folder" / "2.txt"});
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error().kind, ErrorKind::io) << name;
    EXPECT_EQ(failed.error().path(), path_display(dir / name)) << name;
  }
}

TEST(OpenRegularFile, OpensOnlyRegularFilesAndALinkOnlyWhenAskedTo) {
  ScratchDir dir;
  write_file(dir / "file", "12345");
  fs::create_symlink(dir / "file", dir / "link");
  // With no writer on the pipe, an open that waited for one would never come back, so the refusal
  // also shows that opening does not block.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  fs::create_directory_symlink(dir / "folder", dir / "folder-link");
  struct Case {
    const char* name;
    Links links;
    std::errc error;  // std::errc() when it opens
    std::string detail;
  };
  // Refusing links comes before the question of what they point to: folder-link gives the same
  // error as a link to a regular file. The pipe can be opened as such, so it is turned away for
  // its kind, with invalid_argument.
  const Case cases[] = {
      {"file", Links::refuse, std::errc(), ""},
      {"file", Links::follow, std::errc(), ""},
      {"link", Links::follow, std::errc(), ""},
      {"link", Links::refuse, std::errc::too_many_symbolic_link_levels, "a link, not followed"},
      {"folder-link", Links::refuse, std::errc::too_many_symbolic_link_levels, "a link, not followed"},
      {"pipe", Links::refuse, std::errc::invalid_argument, "not a regular file"},
      {"folder", Links::follow, std::errc::is_a_directory, ""},
      {"missing", Links::refuse, std::errc::no_such_file_or_directory, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.name) + (c.links == Links::refuse ? " refusing links" : " following links"));
    auto opened = open_regular_file(dir / c.name, c.links);
    if (c.error == std::errc()) {
      ASSERT_TRUE(opened) << opened.error().display();
      EXPECT_EQ(opened->size, 5u);
      char bytes[8] = {};
      // The descriptor has to be handed over at the start of the file: asking for 8 bytes yields
      // the 5 that are there.
      EXPECT_EQ(::read(opened->fd.get(), bytes, sizeof bytes), 5);
      continue;
    }
    ASSERT_FALSE(opened);
    EXPECT_EQ(opened.error().kind, ErrorKind::io);
    EXPECT_EQ(opened.error().path(), path_display(dir / c.name));
    // Comparing with std::errc goes by meaning, so a code from the system category matches the
    // portable condition.
    EXPECT_TRUE(opened.error().os_error == c.error) << opened.error().os_error.message();
    // Rows without a detail leave it open, so an error described by its system code alone is not
    // tied to any further wording.
    if (!c.detail.empty()) {
      EXPECT_EQ(opened.error().detail, c.detail);
    }
  }
}

TEST(RegularFileStamp, StampsOnlyARegularFileAndNeverFollowsALink) {
  ScratchDir dir;
  write_file(dir / "file", "12345");
  fs::create_symlink(dir / "file", dir / "link");
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  fs::create_directories(dir / "folder");
  struct Case {
    const char* name;
    bool stamped;
  };
  const Case cases[] = {{"file", true}, {"link", false}, {"pipe", false}, {"folder", false}, {"missing", false}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Whatever is not a regular file gives an empty optional, and so does a missing one; the
    // caller learns no reason.
    const std::optional<FileStamp> stamp = regular_file_stamp(dir / c.name);
    EXPECT_EQ(stamp.has_value(), c.stamped);
    // Where it answers, it answers as the general look does.
    if (stamp) {
      // The two calls must agree on a regular file, or a stamp from one could not be compared with
      // a stamp from the other.
      EXPECT_EQ(stamp, file_stamp(dir / c.name));
    }
  }
  EXPECT_EQ(regular_file_stamp(dir / "file")->size, 5u);
}

namespace {

// The word struct is needed because the function stat hides the type of the same name.
struct stat stat_of(const fs::path& path) {
  // Clearing the struct first means that a failed call returns zeros and not leftover memory.
  struct stat info {};
  EXPECT_EQ(::stat(path.c_str(), &info), 0) << path;
  return info;
}

// Takes the place of the linking call and answers as the system does when source and target lie on
// different file systems, so the fallback is reached without a second one.
std::error_code refuse_across_devices(const fs::path&, const fs::path&) {
  return std::make_error_code(std::errc::cross_device_link);
}

// Answers with EPERM, which Linux gives when a file system has no hard links.
std::error_code refuse_links(const fs::path&, const fs::path&) {
  return std::make_error_code(std::errc::operation_not_permitted);
}

}  // namespace

TEST(PlaceAtomic, OnOneFileSystemTheTargetBecomesTheSourceFileWithoutACopy) {
  ScratchDir dir;
  write_file(dir / "store" / "ab12", "mod bytes");
  write_file(dir / "mods" / "mod.jar", "an older version");
  const auto placed = place_atomic(dir / "store" / "ab12", dir / "mods" / "mod.jar", dir / "mods" / "mod.jar.part");
  ASSERT_TRUE(placed) << placed.error().display();
  // The result tells the caller which way was taken. After linking, the target shares its inode
  // with the store, so changing the file in place through one name would change it under the
  // other.
  EXPECT_EQ(*placed, PlaceMethod::linked);
  EXPECT_EQ(read_file(dir / "mods" / "mod.jar"), "mod bytes");
  // Inode numbers identify a file only within one file system, which holds here because both paths
  // lie in the same scratch folder.
  EXPECT_EQ(stat_of(dir / "mods" / "mod.jar").st_ino, stat_of(dir / "store" / "ab12").st_ino);
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods" / "mod.jar.part")));
  EXPECT_EQ(atomic_write_locks_in_use(), 0u);

  // Placed again over itself: the rename of two names of one inode changes nothing and leaves no temporary name.
  ASSERT_TRUE(place_atomic(dir / "store" / "ab12", dir / "mods" / "mod.jar", dir / "mods" / "mod.jar.part"));
  EXPECT_EQ(read_file(dir / "mods" / "mod.jar"), "mod bytes");
  // POSIX rename() does nothing when both names already belong to one file and leaves both of
  // them, so the temporary name has to be removed in a step of its own.
  EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods" / "mod.jar.part")));
}

TEST(PlaceAtomic, WhenLinkingFailsTheFileIsCopiedIntoPlace) {
  // Two different refusals run through the same checks, so the fallback to copying must not hang
  // on one particular error code. Each round gets its own scratch folder and starts with an old
  // target.
  for (LinkFileFn refuse : {refuse_across_devices, refuse_links}) {
    ScratchDir dir;
    write_file(dir / "store" / "ab12", "mod bytes");
    write_file(dir / "mods" / "mod.jar", "old");
    const auto placed =
        place_atomic(dir / "store" / "ab12", dir / "mods" / "mod.jar", dir / "mods" / "mod.jar.part", refuse);
    ASSERT_TRUE(placed) << placed.error().display();
    EXPECT_EQ(*placed, PlaceMethod::copied);
    EXPECT_EQ(read_file(dir / "mods" / "mod.jar"), "mod bytes");
    EXPECT_NE(stat_of(dir / "mods" / "mod.jar").st_ino, stat_of(dir / "store" / "ab12").st_ino);
    // A count of one shows that the store's file gained no second name anywhere, neither at the
    // target nor at the temporary name.
    EXPECT_EQ(stat_of(dir / "store" / "ab12").st_nlink, 1u);
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods" / "mod.jar.part")));
  }
}

TEST(PlaceAtomic, NeverPlacesALinkOrAPipeAndNeverWritesThroughALinkAtTheTemporaryName) {
  ScratchDir dir;
  write_file(dir / "store" / "real", "mod bytes");
  fs::create_symlink(dir / "store" / "real", dir / "store" / "alias");
  write_file(dir / "elsewhere.txt", "must stay");
  fs::create_directories(dir / "mods");
  // The temporary name is already taken by a link, so it has to be cleared before anything is put
  // there; writing through it would change elsewhere.txt.
  fs::create_symlink(dir / "elsewhere.txt", dir / "mods" / "mod.jar.part");
  // The source is itself a link. Giving that link a second name would put a link into the mods
  // folder, so what must arrive there is a regular file with the bytes of the file it points to.
  ASSERT_TRUE(place_atomic(dir / "store" / "alias", dir / "mods" / "mod.jar", dir / "mods" / "mod.jar.part"));
  EXPECT_FALSE(fs::is_symlink(fs::symlink_status(dir / "mods" / "mod.jar")));
  EXPECT_EQ(read_file(dir / "mods" / "mod.jar"), "mod bytes");
  EXPECT_EQ(read_file(dir / "elsewhere.txt"), "must stay");

  write_file(dir / "mods" / "other.jar", "old");
  ASSERT_EQ(::mkfifo((dir / "store" / "pipe").c_str(), 0600), 0);
  // A hard link to a pipe can be made without an error, so success in linking says nothing about
  // the kind of the source. It has to be found out separately, before the old target is replaced.
  for (const char* source : {"pipe", "missing"}) {
    const auto placed =
        place_atomic(dir / "store" / source, dir / "mods" / "other.jar", dir / "mods" / "other.jar.part");
    ASSERT_FALSE(placed) << source;
    EXPECT_EQ(placed.error().kind, ErrorKind::io) << source;
    EXPECT_EQ(placed.error().path(), path_display(dir / "store" / source)) << source;
    EXPECT_EQ(read_file(dir / "mods" / "other.jar"), "old") << source;
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "mods" / "other.jar.part"))) << source;
  }
}
