// The content engine against the test's own model of what the player owns, driven by seeded random sequences
// through kavro-driver in child processes. Every change kind runs (install, update, remove, toggle, pin, repair,
// rollback, import, Resume, Discard, a pack's install and its Resume with overrides) on instances that share one
// store, and any run may be killed with SIGKILL just before one of its writes (tests/kill_points), counted from the
// change's own first write (its journal, or the pack's new folder), or find its hard links refused as on another file
// system. Between them the player writes, saves over (in place or by rename), removes and renames any file, tracked
// ones too, puts a symbolic link at a tracked name, and copies the whole home or an instance folder elsewhere (as
// cp -a or rsync -a do), also while a change is pending; an instance's mods/ may be a link to a folder on another
// file system. After every step: every byte the
// player wrote is at its path or named by a kept record; with nothing pending the kind folders hold the lock's files
// and the player's, nothing else, also after an ok; no store object holds other bytes than its name says. What a
// step must leave comes from the model: the engine's journal is only asked whether it exists, and its lock only
// which of the two the model allows (before or after the change) it holds.
//
// A short run is part of the tests (classes the engine does not keep yet left out: see kLeftOutByDefault). A long
// one, every class in (a few seconds a sequence on a busy machine), is one command of these two lines:
//   KAVRO_ENGINE_MODEL_LEAVE_OUT=none KAVRO_ENGINE_MODEL_SEED=500000 KAVRO_ENGINE_MODEL_SEQUENCES=1000
//     build/sanitize/tests/engine_model_test --gtest_filter='*Sequences*'
// and the update cut at every write: KAVRO_ENGINE_MODEL_KILL_STRIDE=1 ...
// --gtest_filter='*EachOfItsWrites*:*EveryKillPoint*'. One failing sequence again: KAVRO_ENGINE_MODEL_SEED=<seed>
// KAVRO_ENGINE_MODEL_SEQUENCES=1 (with KAVRO_ENGINE_MODEL_VERBOSE=1 the step log of a sequence that passes is printed
// too). Each sequence runs alone (a home of its own), so its seed alone replays it. KAVRO_ENGINE_MODEL_TRACE=<file>
// appends every counted write of every driver run there, numbered as the kill points count them.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <ranges>
#include <set>
#include <string>
#include <tuple>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/app/paths.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/content/content.hpp"
#include "core/content/history.hpp"
#include "core/content/journal.hpp"
#include "core/content/ownership.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json.hpp"
#include "core/json/json_record.hpp"
#include "support/archives.hpp"
#include "support/driver_process.hpp"
#include "support/fakes.hpp"
#include "support/instance_folder.hpp"
#include "support/mirror_pack.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

constexpr int kProjects = 6;  // the last one a resource pack, the others mods
constexpr int kStepsPerSequence = 24;
constexpr std::uint64_t kShortRunSequences = 3;
// Kill points are drawn from the first this many writes of a run, counted from its own first write (a change of a
// few items makes 10 to 40); a run with fewer ends whole.
constexpr std::uint64_t kKillRange = 32;

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

std::string text_at(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  const auto text = member ? member->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

// Whether an import takes an untracked file as a local row: a jar in mods/, a zip in resourcepacks/, either
// switched off or not.
bool adoptable(std::string_view path) {
  if (path.ends_with(".disabled")) path.remove_suffix(9);
  return (path.starts_with("mods/") && path.ends_with(".jar")) ||
         (path.starts_with("resourcepacks/") && path.ends_with(".zip"));
}

// Copies a folder as cp -a does (symbolic links as links, modes and times kept, the copied files that were names of
// one file still one file) or, with `hard_links` false, as rsync -a does (every name a file of its own). Every file
// gets a new inode: what the launcher recorded of the files by their stamps no longer matches.
void copy_tree(const fs::path& from, const fs::path& to, bool hard_links) {
  std::map<std::pair<dev_t, ino_t>, fs::path> seen;
  std::vector<std::pair<fs::path, struct stat>> folders;
  const auto keep_times = [](const fs::path& path, const struct stat& info) {
    const timespec times[2] = {info.st_atim, info.st_mtim};
    ::utimensat(AT_FDCWD, path.c_str(), times, AT_SYMLINK_NOFOLLOW);
  };
  fs::create_directories(to);
  for (auto entry = fs::recursive_directory_iterator(from); entry != fs::recursive_directory_iterator(); ++entry) {
    const fs::path source = entry->path();
    const fs::path target = to / source.lexically_relative(from);  // fs::relative would resolve links
    struct stat info {};
    if (::lstat(source.c_str(), &info) != 0) continue;
    if (S_ISLNK(info.st_mode)) {
      fs::create_symlink(fs::read_symlink(source), target);
    } else if (S_ISDIR(info.st_mode)) {
      fs::create_directory(target);
      folders.emplace_back(target, info);
    } else if (S_ISREG(info.st_mode)) {
      const auto key = std::pair(info.st_dev, info.st_ino);
      if (const auto first = seen.find(key); hard_links && info.st_nlink > 1 && first != seen.end()) {
        fs::create_hard_link(first->second, target);
        continue;
      }
      fs::copy_file(source, target);
      ::chmod(target.c_str(), info.st_mode & 07777);
      keep_times(target, info);
      seen.emplace(key, target);
    }
  }
  for (const auto& [folder, info] : std::views::reverse(folders)) {
    ::chmod(folder.c_str(), info.st_mode & 07777);
    keep_times(folder, info);
  }
}

// A folder on the shared-memory file system (another one than the temp folder's, on most machines), removed with
// everything in it at scope end; none when there is no such file system here.
struct OtherDrive {
  fs::path path;
  static std::unique_ptr<OtherDrive> make(const fs::path& beside) {
    struct stat shm {
    }, here{};
    if (::stat("/dev/shm", &shm) != 0 || ::stat(beside.c_str(), &here) != 0 || shm.st_dev == here.st_dev) return {};
    std::string name = "/dev/shm/kavro-model-XXXXXX";
    if (!::mkdtemp(name.data())) return {};
    auto made = std::make_unique<OtherDrive>();
    made->path = name;
    return made;
  }
  ~OtherDrive() {
    std::error_code error;
    fs::remove_all(path, error);
  }
};

// An error as the driver answers it: {"kind", "message"}, or a plain text.
std::string error_text(const json::Value* error) {
  if (!error) return "?";
  if (const auto text = error->as_str()) return std::string(*text);
  return fmt::format("{}: {}", text_at(*error, "kind"), text_at(*error, "message"));
}

// How one driver run ended.
struct DriverRun {
  enum Outcome { ok, failed, refused, killed } outcome = ok;
  std::string error;  // "kind: message" when failed or refused
};

std::string_view outcome_word(DriverRun::Outcome outcome) {
  switch (outcome) {
    case DriverRun::ok: return "ok";
    case DriverRun::failed: return "failed";
    case DriverRun::refused: return "refused";
    case DriverRun::killed: return "killed";
  }
  return "?";
}

// A lock as the model compares it: each item's installed path, bytes and pin.
using Shape = std::set<std::tuple<std::string, std::string, bool>>;
Shape shape_of(const ContentLock& lock) {
  Shape shape;
  for (const ContentItem& item : lock.items) shape.emplace(installed_path(item).string(), item.sha1, item.pinned);
  return shape;
}
std::string describe(const Shape& shape) {
  std::vector<std::string> parts;
  for (const auto& [path, sha1, pinned] : shape)
    parts.push_back(fmt::format("{} {}{}", path, sha1.substr(0, 6), pinned ? " (pinned)" : ""));
  return fmt::format("[{}]", fmt::join(parts, ", "));
}

// One write of the player's: the bytes they saved at a path below the game folder.
struct Owned {
  std::string path;
  std::string bytes;
  bool placed = false;  // a file the launcher placed, which the player renamed: perhaps a link of the store
  std::string link;     // a symbolic link of the player's there, pointing here (bytes: what it points to holds)
};

// What the model knows of one instance.
struct InstanceModel {
  std::string id;
  ContentLock lock;
  // A change that did not answer ok: the lock is `lock` or this, and a journal may be pending.
  std::optional<ContentLock> target;
  std::optional<Shape> import_shape;  // an import's target, known only by its shape
  std::vector<Owned> player;
  // Lock paths the player wrote over, removed or renamed since the last change that settled.
  std::set<std::string> disturbed;
  // Lock files the player switched by hand (renamed to the other form of their name): still the launcher's files,
  // by path to their SHA-1.
  std::map<std::string, std::string> switched;
  std::vector<Shape> history;  // every lock the instance settled on
  // A pack instance whose install has not finished: what lies there is part of the pack until its Resume lands.
  bool incomplete = false;
  // The lock's imported rows (the player's own files) as they lay when the change under way began: a change that
  // lands without their bytes in its lock leaves them the player's again.
  std::vector<Owned> imported_before;
  // The player's files at their paths when the change under way began, and not touched since: a Discard that undoes
  // the change puts each back at its path.
  std::vector<Owned> at_start;
  bool other_fs = false;  // mods/ is a link to a folder on another file system
};

// Which moves the random mix holds; the default mix leaves out those named in KAVRO_ENGINE_MODEL_LEAVE_OUT
// (comma-separated words), and KAVRO_ENGINE_MODEL_ONLY keeps only the ones it names.
//   tracked-edits  the player saves over, removes or renames a file the lock or a pending change names
//   in-place       the player saves in place (as cp does), not by a rename, over a file the launcher placed
//   staging-names  the player's moves on files at staging-like names (".part", as older builds staged beside a
//                  target), also while a change is pending: the launcher stages in its own folder in .kavro
//   same-bytes     the player puts a catalogue file's very bytes at a catalogue file's name
//   copies         the store as if on another file system: every hard link fails, so placed files are copies
//   packs          a pack instance, installed (a download failing, by chance) and resumed
//   import, rollback, pin, kills   those change kinds; kills: any run killed before one of its writes
//   pack-install-kills  the pack's install killed before one of its writes
//   pack-again     the page's Install on a pack instance that is ready with nothing pending
//   snapshot-kept  a history snapshot's list of kept files counts as a kept record (as builds before the durable
//                  record kept them); left out, only .kavro/kept.json does
//   pack-first     a pack's first install by its journal: an unfinished pack discarded, and Play (Repair) on it;
//                  nothing marks the pack ready unless its lock's files are in place
//   rollback-import  a rollback past an import: the imported files are the player's bytes again, at their path
//                  or kept
//   home-copy      the whole home copied elsewhere (as cp -a or rsync -a), also with a change pending, and used there
//   folder-copy    an instance folder copied away and back (new inodes at the same paths)
//   symlinks       the player's symbolic link (to a file of theirs outside the home) at a tracked name: it stays, or a
//                  kept record names where it pointed
//   other-fs       the second instance's mods/ a link to a folder on another file system: changes and Play's verify
//                  are not refused for it
//   put-back       a Discard that undoes a change puts the player's files it had replaced back at their paths
struct Mix {
  std::set<std::string> off;
  bool on(std::string_view move) const { return !off.contains(std::string(move)); }
};

// Left out of the default mix (KAVRO_ENGINE_MODEL_LEAVE_OUT unset): moves whose class the engine does not keep yet;
// their fixed cases skip too. KAVRO_ENGINE_MODEL_LEAVE_OUT=none runs them all; a class the engine keeps comes off
// this list.
constexpr std::string_view kLeftOutByDefault = "";

Mix mix_from_environment() {
  Mix mix;
  const auto words = [](const char* name) {
    std::set<std::string> out;
    const char* text = std::getenv(name);
    std::string_view rest = text ? text : "";
    while (!rest.empty()) {
      const auto comma = rest.find(',');
      if (comma != 0) out.emplace(rest.substr(0, comma));
      rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
    }
    return out;
  };
  mix.off = words("KAVRO_ENGINE_MODEL_LEAVE_OUT");
  if (!std::getenv("KAVRO_ENGINE_MODEL_LEAVE_OUT"))
    for (const auto part : std::views::split(kLeftOutByDefault, ','))
      if (!part.empty()) mix.off.emplace(part.begin(), part.end());
  return mix;
}

class EngineModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  static std::string seed_of(int project, int version) { return fmt::format("p{}-v{}", project, version); }
  static std::uint64_t size_of(int project, int version) { return 30 + project * 3 + version; }
  static ContentItem catalogue_item(int project, int version) {
    const std::string seed = seed_of(project, version);
    ContentItem item;
    item.provider = Provider::modrinth;
    item.project_id = fmt::format("p{}", project);
    item.kind = project == kProjects - 1 ? ContentKind::resourcepack : ContentKind::mod;
    item.title = fmt::format("Project {}", project);
    item.file_name = seed + (item.kind == ContentKind::mod ? ".jar" : ".zip");
    item.sha1 = fakes::mirror_digest(seed, size_of(project, version));
    item.size = size_of(project, version);
    item.enabled = true;
    item.urls = {server->url(fakes::mirror_path(seed, item.size, item.file_name))};
    return item;
  }
  static std::string catalogue_bytes(int project, int version) {
    return fakes::mirror_bytes(seed_of(project, version), size_of(project, version));
  }

  fs::path home() const { return home_ ? home_->path() : fs::path(); }
  // Outside the home: what the player's symbolic links point to, and where folders are copied away to.
  fs::path outside() const { return outside_ ? outside_->path() : fs::path(); }
  InstanceDir dir(const InstanceModel& m) const { return test::instance_folder(home(), m.id); }
  fs::path game(const InstanceModel& m) const { return dir(m).game(); }

  // A home of its own for a sequence, pointed at the fakes, with two instances.
  void fresh_home(std::size_t count = 2) {
    other_drive_.reset();
    home_ = std::make_unique<test::ScratchDir>();
    outside_ = std::make_unique<test::ScratchDir>();
    test::write_file(home() / "endpoints.json", test::read_file(server->home() / "endpoints.json"));
    instances.clear();
    for (const char* name : std::vector<const char*>{"One", "Two"} | std::views::take(count)) {
      const DriverRun made = drive("instance_create",
                                   fmt::format(R"({{"spec":{{"name":"{}","minecraft":"1.20.1","loader":"fabric",)"
                                               R"("performance":false,"companion":false}}}})",
                                               name),
                                   0, false);
      EXPECT_EQ(made.outcome, DriverRun::ok) << made.error;
      InstanceModel m;
      m.id = name == std::string("One") ? "one" : "two";
      m.history.push_back({});
      instances.push_back(std::move(m));
    }
  }

  // Where a command's own writes begin, for its kill points: a change's journal; a new pack's folder; a Discard's
  // or Resume's first write to the instance's files or its store objects (not a lock file), the journal being theirs
  // already. Writes before that one (the driver's start-up, the command's lock files) are no kill point.
  std::string kill_marks(std::string_view cmd) const {
    if (cmd == "pack_install") return "model-pack";
    if (cmd == "content_discard_journal") return "/mods/:/resourcepacks/:/config/:/options.txt:/pending.:/store/";
    return "/.kavro/pending.";
  }

  // Runs one command in a driver of its own, killed just before its `kill_at`-th write below the instances and the
  // store, counted from the command's own first write (0: never); a command that starts a task is followed to the
  // task's end. A driver that ended before it took the command answers killed with what it wrote.
  DriverRun drive(std::string_view cmd, const std::string& args, std::uint64_t kill_at, bool task) {
    std::string under = (home() / "instances").string() + ":" + (home() / "store").string();
    if (other_drive_) under += ":" + other_drive_->path.string();
    std::vector<std::pair<std::string, std::string>> env{
        {"KAVRO_CURSEFORGE_KEY", std::string(test::kFakeCurseForgeKey)},
        {"LD_PRELOAD", KAVRO_KILL_POINTS},
        test::asan_options_for_preload(),
        {"KAVRO_KILL_UNDER", under},
        {"KAVRO_KILL_FROM", kill_marks(cmd)},
        {"KAVRO_KILL_AT", std::to_string(kill_at)},
        {"KAVRO_KILL_NO_LINKS", no_links ? "1" : "0"}};
    if (const char* trace = std::getenv("KAVRO_ENGINE_MODEL_TRACE")) env.emplace_back("KAVRO_KILL_TRACE", trace);
    test::DriverProcess driver({home(), {}, env});
    std::string task_id;
    DriverRun run;
    if (!driver.try_send(fmt::format(R"({{"id":1,"cmd":"{}","args":{}}})", cmd, args))) {
      run = {DriverRun::killed, "the driver ended before it took the command: " + driver.error_output()};
      driver.wait(std::chrono::seconds(60));
      return run;
    }
    for (;;) {
      auto line = driver.read_line(std::chrono::seconds(60));
      if (!line) {
        run.outcome = DriverRun::killed;
        break;
      }
      auto value = json::parse(*line);
      if (!value) continue;
      if (const json::Value* id = value->find("id"); id && !value->find("event") && id->as_u64() == 1u) {
        const json::Value* ok = value->find("ok");
        if (!ok || ok->as_bool() != true) {
          run = {DriverRun::refused, error_text(value->find("error"))};
          break;
        }
        if (!task) break;
        task_id = std::string(value->find("result")->as_str().value_or(""));
        continue;
      }
      const json::Value* payload = value->find("payload");
      if (task_id.empty() || text_at(*value, "event") != "task" || !payload || text_at(*payload, "id") != task_id)
        continue;
      if (!text_at(*payload, "kind").ends_with(":done")) continue;
      const json::Value* error = payload->find("error");
      if (error && !error->is_null()) run = {DriverRun::failed, error_text(error)};
      break;
    }
    driver.close_input();
    const int code = driver.wait(std::chrono::seconds(60));
    if (run.outcome != DriverRun::killed && code != 0)
      run = {DriverRun::killed, "the driver ended without a kill point"};
    if (run.outcome == DriverRun::killed && kill_at == 0) run.error = "the driver died without a kill point";
    return run;
  }

  // The regular files below the instance's game folder, by relative path, leaving out what the game and the
  // launcher keep there besides content.
  std::map<std::string, std::string> files_of(const InstanceModel& m) const {
    std::map<std::string, std::string> files;
    std::error_code error;
    const fs::path root = game(m);
    for (const char* folder : {"mods", "resourcepacks", "config"})
      for (const auto& entry : fs::directory_iterator(root / folder, error))
        // By name, not fs::relative: that resolves links (a player's link, a mods/ linked elsewhere).
        if (entry.is_regular_file())
          files[(fs::path(folder) / entry.path().filename()).string()] = test::read_file(entry.path());
    if (fs::is_regular_file(root / "options.txt")) files["options.txt"] = test::read_file(root / "options.txt");
    return files;
  }

  // The player's files the instance's kept records name, by path and SHA-1: the durable record .kavro/kept.json
  // ({"kept": [{"path", "sha1", ...}]}),
  // and (as builds before it kept them) each history snapshot's list of the player's files its change replaced.
  std::set<std::pair<std::string, std::string>> kept_of(const InstanceModel& m) const {
    std::set<std::pair<std::string, std::string>> kept;
    if (const fs::path record = dir(m).meta() / "kept.json"; fs::is_regular_file(record))
      if (auto read = json::parse(test::read_file(record))) {
        const json::Value* list = read->find("kept");
        if (list && list->as_array())
          for (const json::Value& entry : *list->as_array())
            kept.emplace(text_at(entry, "path"), text_at(entry, "sha1"));
      }
    if (mix.on("snapshot-kept"))
      for (const Snapshot& snapshot : list_history(dir(m)))
        if (auto files = read_history_kept(dir(m), snapshot.id))
          for (const KeptFile& file : *files) kept.emplace(file.path, file.sha1);
    return kept;
  }

  // Whether a kept record names the player's link at the path and where it pointed (a member holding its target).
  bool link_kept(const InstanceModel& m, const Owned& own) const {
    const fs::path record = dir(m).meta() / "kept.json";
    if (!fs::is_regular_file(record)) return false;
    auto read = json::parse(test::read_file(record));
    const json::Value* list = read ? read->find("kept") : nullptr;
    if (!list || !list->as_array()) return false;
    return std::ranges::any_of(*list->as_array(), [&](const json::Value& entry) {
      const json::Object* members = entry.as_object();
      return members && text_at(entry, "path") == own.path &&
             std::ranges::any_of(*members, [&](const auto& member) { return member.second.as_str() == own.link; });
    });
  }

  // Whether the lock or a change under way puts an item's file at the path.
  static bool names_path(const InstanceModel& m, const std::string& path) {
    const auto names = [&](const ContentLock& lock) {
      return std::ranges::any_of(lock.items,
                                 [&](const ContentItem& item) { return installed_path(item).string() == path; });
    };
    return names(m.lock) || (m.target && names(*m.target)) ||
           (m.import_shape &&
            std::ranges::any_of(*m.import_shape, [&](const auto& row) { return std::get<0>(row) == path; }));
  }

  // Whether a path is one the lock or a change under way names, in either form.
  static bool tracked(const InstanceModel& m, const std::string& path) {
    const auto names = [&](const ContentLock& lock) {
      return std::ranges::any_of(lock.items, [&](ContentItem item) {
        if (installed_path(item).string() == path) return true;
        item.enabled = !item.enabled;
        return installed_path(item).string() == path;
      });
    };
    return names(m.lock) || (m.target && names(*m.target)) ||
           (m.import_shape &&
            std::ranges::any_of(*m.import_shape, [&](const auto& row) { return std::get<0>(row) == path; }));
  }

  bool pending(const InstanceModel& m) const { return journal_pending(dir(m)); }
  Shape disk_shape(const InstanceModel& m) const {
    auto lock = read_content_lock(dir(m));
    return lock ? shape_of(*lock) : Shape{};
  }

  // An .mrpack of three mods from the mirror, with overrides: a config file, options.txt and a bundled jar.
  fs::path write_pack() const {
    const fs::path path = home() / "model.mrpack";
    test::write_mirror_pack(path, "Model Pack", *server);
    return path;
  }
  // The lock the pack lands on, as the model compares it.
  static ContentLock pack_lock() { return test::mirror_pack_lock(); }
  bool ready(const InstanceModel& m) const {
    auto record = load_instance(dir(m));
    return record && record->state.status == InstallStatus::ready;
  }
  // Installs the pack (one of its downloads failing, by chance) as a third instance.
  std::optional<std::string> install_pack(bool failing, std::uint64_t kill_at, std::string& what);

  std::optional<std::string> check(InstanceModel& m, bool strict);
  std::optional<std::string> settle(InstanceModel& m, const Shape& landed_on, bool whole);
  std::optional<std::string> run_sequence(std::uint64_t seed);

  // Steps of a sequence, each answering a broken rule or nothing.
  std::optional<std::string> player_write(InstanceModel& m, const std::string& path, const std::string& bytes,
                                          bool in_place);
  void player_remove(InstanceModel& m, const std::string& path);
  void player_rename(InstanceModel& m, const std::string& from, const std::string& to);
  void player_link(InstanceModel& m, const std::string& path, const std::string& bytes);
  std::optional<std::string> copy_home(bool hard_links);
  // Makes the instance's mods/ a link to a folder on another file system; false where there is none here.
  bool mods_on_other_drive(InstanceModel& m);
  std::optional<std::string> copy_instance_away_and_back(InstanceModel& m, bool hard_links);
  std::optional<std::string> change(InstanceModel& m, std::string_view cmd, const std::string& args,
                                    std::optional<ContentLock> target, std::uint64_t kill_at, std::string& what);
  std::optional<std::string> discard(InstanceModel& m, std::uint64_t kill_at, std::string& what);
  // Leaves instances[0] with an update pending, part of it placed, beside the player's own jars (see its definition).
  bool pending_update(std::string& what);
  struct CopyCase {
    std::string_view name;
    bool whole_home;  // else the instance folder, away and back
    bool hard_links;  // as cp -a copies the store's second names; else as rsync -a
    bool resume;      // else Discard
  };
  // The home or the instance folder copied as the case says, then the pending change ended there: nothing is left
  // pending.
  void copy_and_end(InstanceModel& m, const CopyCase& c);
  // The same update killed at write `kill_at`, on a fresh home; what broke on the way, if anything.
  std::optional<std::string> update_killed_at(std::uint64_t kill_at, std::string& what);
  // Whether the pack's lock lists each of its files and they lie in place (the player's own moves aside).
  std::optional<std::string> pack_in_place(const InstanceModel& m) const;
  // A change on an instance whose mods/ lies on another file system, with nothing pending, no kill and no download
  // made to fail, is not refused or failed for it.
  static std::optional<std::string> refused_for_other_drive(const InstanceModel& m, std::uint64_t kill_at, bool faulted,
                                                            bool was_pending, const std::string& what) {
    if (!m.other_fs || kill_at || faulted || was_pending) return std::nullopt;
    if (what.find("-> refused") == std::string::npos && what.find("-> failed") == std::string::npos)
      return std::nullopt;
    return fmt::format("{}: with its mods/ on another file system, {}", m.id, what);
  }

  static test::Fakes* server;
  std::unique_ptr<test::ScratchDir> home_;
  std::unique_ptr<test::ScratchDir> outside_;
  std::unique_ptr<OtherDrive> other_drive_;  // the folder mods/ of an instance links to, on another file system
  std::vector<InstanceModel> instances;
  bool no_links = false;  // the store as if on another file system: every hard link fails
  int links_made = 0;     // the player's symbolic links so far, each to a file of its own
  Mix mix = mix_from_environment();
  std::vector<std::string> log;
};

test::Fakes* EngineModel::server = nullptr;

// The rules, after a step: every byte the player wrote is at its path or kept by a record; the store holds what its
// names say; with nothing pending (strict), the kind folders hold the lock's files and the player's and no other.
std::optional<std::string> EngineModel::check(InstanceModel& m, bool strict) {
  const auto files = files_of(m);
  const auto kept = kept_of(m);
  for (const Owned& own : m.player) {
    if (!own.link.empty()) {
      // A link of the player's: it stays, or a record names where it pointed; what it points to is never written
      // through it.
      if (!fs::is_regular_file(own.link) || test::read_file(own.link) != own.bytes)
        return fmt::format("{}: the file the player's link {} points to ({}) was written through it", m.id, own.path,
                           own.link);
      std::error_code error;
      const fs::path at = game(m) / own.path;
      if (fs::is_symlink(at) && fs::read_symlink(at, error) == fs::path(own.link)) continue;
      if (link_kept(m, own)) continue;
      return fmt::format("{}: the player's symbolic link {} is {}, and no kept record says where it pointed ({})", m.id,
                         own.path, fs::is_symlink(at) ? "changed" : "gone", own.link);
    }
    const auto found = files.find(own.path);
    if (found != files.end() && found->second == own.bytes) continue;
    const std::string sha1 = sha1_hex(own.bytes);
    const fs::path stored = store_path(home(), sha1);
    if (kept.contains({own.path, sha1}) && fs::is_regular_file(stored) && test::read_file(stored) == own.bytes)
      continue;
    return fmt::format("{}: the player's {} is {} and no kept record names its bytes ({})", m.id, own.path,
                       found == files.end() ? "gone" : "changed",
                       fs::is_regular_file(stored) ? "they are in the store" : "they are nowhere") +
           (kept.empty() ? std::string() : fmt::format("; kept: {}", fmt::join(kept | std::views::keys, ", ")));
  }
  std::error_code error;
  for (const auto& entry : fs::recursive_directory_iterator(home() / "store", error)) {
    if (!entry.is_regular_file() || entry.path().filename().string().size() != 40) continue;
    if (sha1_hex(test::read_file(entry.path())) != entry.path().filename().string())
      return fmt::format("the store's {} holds other bytes (a write through a link changed it)",
                         entry.path().filename().string());
  }
  const auto theirs = [&](const std::string& path, const std::string& bytes) {
    return std::ranges::any_of(m.player, [&](const Owned& own) { return own.path == path && own.bytes == bytes; });
  };
  std::map<std::string, std::string> lock_files;
  for (const ContentItem& item : m.lock.items) lock_files[installed_path(item).string()] = item.sha1;
  if (!strict) {
    // A change is under way: its files and the lock's may both lie there, nothing else.
    std::set<std::string> either;
    for (const auto& [path, sha1] : lock_files) either.insert(path);
    if (m.target)
      for (const ContentItem& item : m.target->items) {
        either.insert(installed_path(item).string());
        ContentItem other = item;
        other.enabled = !other.enabled;
        either.insert(installed_path(other).string());
      }
    if (m.import_shape)
      for (const auto& [path, sha1, pinned] : *m.import_shape) either.insert(path);
    for (const ContentItem& item : m.lock.items) {
      ContentItem other = item;
      other.enabled = !other.enabled;
      either.insert(installed_path(other).string());
    }
    // The launcher stages in its own folder: nothing half-made lies in the game folder, not even beside a name. A
    // mods/ on another file system is the exception: there a change stages beside each name, under a hidden name of
    // the launcher's shape, and its Resume or Discard clears it (the strict look after them finds any left).
    const auto staged_beside = [&](const std::string& path) {
      constexpr std::string_view prefix = "mods/.kavro-";
      constexpr std::string_view suffix = ".part";
      constexpr std::size_t digits = 16;
      if (!m.other_fs || path.size() != prefix.size() + digits + suffix.size() || !path.starts_with(prefix) ||
          !path.ends_with(suffix))
        return false;
      return std::ranges::all_of(std::string_view(path).substr(prefix.size(), digits),
                                 [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
    };
    for (const auto& [path, bytes] : files)
      if (!path.starts_with("config/") && path != "options.txt" && !either.contains(path) && !theirs(path, bytes) &&
          !staged_beside(path))
        return fmt::format("{}: {} is neither the lock's, the change's nor the player's", m.id, path);
    return std::nullopt;
  }
  if (pending(m)) return fmt::format("{}: a journal is pending after the change ended", m.id);
  for (const auto& [path, bytes] : files) {
    if (path.starts_with("config/") || path == "options.txt") continue;
    if (lock_files.contains(path) || theirs(path, bytes)) continue;
    if (const auto hand = m.switched.find(path); hand != m.switched.end() && hand->second == sha1_hex(bytes)) continue;
    return fmt::format("{}: {} is neither the lock's nor the player's (lock {})", m.id, path,
                       describe(shape_of(m.lock)));
  }
  for (const auto& [path, sha1] : lock_files) {
    if (m.disturbed.contains(path)) continue;
    const auto found = files.find(path);
    if (found == files.end()) return fmt::format("{}: the lock's {} is not there", m.id, path);
    if (sha1_hex(found->second) != sha1 && !theirs(path, found->second))
      return fmt::format("{}: the lock's {} holds other bytes", m.id, path);
  }
  return std::nullopt;
}

// A change landed (or was undone) and the lock on disk is `landed_on`: it must be a lock the model allows, and the
// player's files at its paths holding its bytes are the lock's from now on. A change that ran whole (`whole`) put
// every lock file in place; one cut short, undone or never begun left the player's moves as they were.
std::optional<std::string> EngineModel::settle(InstanceModel& m, const Shape& landed_on, bool whole) {
  const Shape before = shape_of(m.lock);
  const bool placed = whole;
  if (landed_on == before) {
    // Undone or never begun: the lock stands.
  } else if (m.target && landed_on == shape_of(*m.target)) {
    m.lock = *m.target;
  } else if (m.import_shape && landed_on == *m.import_shape) {
    m.lock = read_content_lock(dir(m)).value_or(ContentLock{});
  } else {
    return fmt::format("{}: the lock is {}, where the model allows {}{}", m.id, describe(landed_on), describe(before),
                       m.target ? " or " + describe(shape_of(*m.target)) : std::string());
  }
  const auto files = files_of(m);
  for (const ContentItem& item : m.lock.items) {
    const std::string path = installed_path(item).string();
    const auto found = files.find(path);
    if (found == files.end() || sha1_hex(found->second) != item.sha1) continue;
    std::erase_if(m.player, [&](const Owned& own) { return own.path == path && own.bytes == found->second; });
  }
  // An imported row the lock no longer holds (a rollback to before the import) was the player's own file: its bytes
  // are theirs again, at their path or kept (unless the player keeps those bytes under another name themselves, and
  // the row's file was a copy the launcher placed again).
  if (mix.on("rollback-import") && landed_on != before)
    for (const Owned& own : m.imported_before)
      if (std::ranges::none_of(m.lock.items,
                               [&](const ContentItem& item) { return item.sha1 == sha1_hex(own.bytes); }) &&
          std::ranges::none_of(m.player, [&](const Owned& mine) { return mine.bytes == own.bytes; }))
        m.player.push_back(own);
  m.imported_before.clear();
  m.at_start.clear();
  m.target.reset();
  m.import_shape.reset();
  // The lock on disk is one this instance had, however the change ended: a change cut short after its content.json
  // landed and then discarded keeps that lock, and the next change's snapshot holds it.
  if (m.history.back() != landed_on) m.history.push_back(landed_on);
  if (!placed) return std::nullopt;
  m.disturbed.clear();
  // A file the player switched by hand that the change left where it lay is the player's from now on, unless the
  // lock now names it with those bytes (a toggle to the very form the player chose): then it is the lock's.
  const auto lock_holds = [&](const std::string& path, const std::string& sha1) {
    return std::ranges::any_of(m.lock.items, [&](const ContentItem& item) {
      return installed_path(item).string() == path && item.sha1 == sha1;
    });
  };
  for (const auto& [path, sha1] : m.switched)
    if (const auto found = files.find(path);
        found != files.end() && sha1_hex(found->second) == sha1 && !lock_holds(path, sha1))
      m.player.push_back({path, found->second, true, {}});
  m.switched.clear();
  return std::nullopt;
}

std::optional<std::string> EngineModel::player_write(InstanceModel& m, const std::string& path,
                                                     const std::string& bytes, bool in_place) {
  const fs::path file = game(m) / path;
  struct stat info {};
  const bool exists = ::lstat(file.c_str(), &info) == 0;
  // The player is no administrator: a file without write permission can't be saved over in place.
  if (in_place && exists && (info.st_mode & 0222) == 0) return std::string("refused");
  const std::string old = exists ? test::read_file(file) : std::string();
  if (in_place || !exists) {
    test::write_file(file, bytes);
  } else {
    test::write_file(file.string() + ".save", bytes);
    fs::rename(file.string() + ".save", file);
  }
  if (exists) std::erase_if(m.player, [&](const Owned& own) { return own.path == path && own.bytes == old; });
  m.player.push_back({path, bytes, false, {}});
  std::erase_if(m.at_start, [&](const Owned& own) { return own.path == path; });
  if (names_path(m, path)) m.disturbed.insert(path);
  return std::nullopt;
}

// The player puts a symbolic link at the path (over what lay there, as ln -sf does), to a file of theirs outside the
// home with bytes of their own.
void EngineModel::player_link(InstanceModel& m, const std::string& path, const std::string& bytes) {
  const fs::path file = game(m) / path;
  const fs::path target = outside() / fmt::format("linked-{}", ++links_made);
  test::write_file(target, bytes);
  if (fs::exists(fs::symlink_status(file))) {
    const std::string old = fs::is_regular_file(file) ? test::read_file(file) : std::string();
    std::erase_if(m.player, [&](const Owned& own) { return own.path == path && own.bytes == old; });
  }
  fs::create_directories(file.parent_path());
  const fs::path made = file.string() + ".ln";
  fs::create_symlink(target, made);
  fs::rename(made, file);
  m.player.push_back({path, bytes, false, target.string()});
  std::erase_if(m.at_start, [&](const Owned& own) { return own.path == path; });
  if (names_path(m, path)) m.disturbed.insert(path);
}

void EngineModel::player_remove(InstanceModel& m, const std::string& path) {
  const fs::path file = game(m) / path;
  const std::string old = test::read_file(file);
  fs::remove(file);
  std::erase_if(m.player, [&](const Owned& own) { return own.path == path && own.bytes == old; });
  std::erase_if(m.at_start, [&](const Owned& own) { return own.path == path; });
  if (names_path(m, path)) m.disturbed.insert(path);
}

void EngineModel::player_rename(InstanceModel& m, const std::string& from, const std::string& to) {
  const fs::path file = game(m) / from;
  const std::string bytes = test::read_file(file);
  fs::create_directories((game(m) / to).parent_path());
  fs::rename(file, game(m) / to);
  const auto mine =
      std::ranges::find_if(m.player, [&](const Owned& own) { return own.path == from && own.bytes == bytes; });
  const bool theirs = mine != m.player.end();
  const std::string link = theirs ? mine->link : std::string();
  std::erase_if(m.player, [&](const Owned& own) { return own.path == from && own.bytes == bytes; });
  std::erase_if(m.at_start, [&](const Owned& own) { return own.path == from || own.path == to; });
  // A file the launcher placed (the lock's, or a pending change's) switched by hand stays the launcher's: the very
  // file it placed, under the other form of the item's name. Under any other name it is the player's.
  const auto switched = [&](const ContentLock& lock) {
    return std::ranges::any_of(lock.items, [&](const ContentItem& i) {
      ContentItem other = i;
      other.enabled = !other.enabled;
      return installed_path(i).string() == from && installed_path(other).string() == to && sha1_hex(bytes) == i.sha1;
    });
  };
  // One the player switched by hand and now switches back lies where the launcher placed it: the lock's again.
  const auto back = [&](const ContentLock& lock) {
    return std::ranges::any_of(lock.items, [&](const ContentItem& i) {
      return installed_path(i).string() == to && sha1_hex(bytes) == i.sha1;
    });
  };
  const auto was_switched = m.switched.find(from);
  if (!theirs && was_switched != m.switched.end() && was_switched->second == sha1_hex(bytes) &&
      (back(m.lock) || (m.target && back(*m.target))))
    m.switched.erase(was_switched);
  else if (!theirs && (switched(m.lock) || (m.target && switched(*m.target))))
    m.switched[to] = sha1_hex(bytes);
  else
    m.player.push_back({to, bytes, !theirs, link});
  if (const auto left = m.switched.find(from); left != m.switched.end()) m.switched.erase(left);
  if (names_path(m, from)) m.disturbed.insert(from);
}

// A change through the driver. Over a pending change it must be refused with nothing touched (Resume aside); an ok
// lands the target; anything else leaves the lock or the target, perhaps with a journal pending.
std::optional<std::string> EngineModel::change(InstanceModel& m, std::string_view cmd, const std::string& args,
                                               std::optional<ContentLock> target, std::uint64_t kill_at,
                                               std::string& what) {
  // The page's Install of a pack instance goes on with what is unfinished there: the pack's install, or the change
  // pending; on a ready pack with nothing pending it installs nothing, and the lock stays as it was.
  // On an unfinished pack, Play's verify (Repair) goes on with the pack's install too, or leaves it unfinished.
  const bool goes_on = m.incomplete && (cmd == "pack_resume" || (cmd == "content_repair" && mix.on("pack-first")));
  const bool resume = ((cmd == "content_repair" || cmd == "pack_resume") && pending(m)) || goes_on;
  const bool pack_again = cmd == "pack_resume" && !resume;
  const bool was_pending = pending(m);
  const auto files_before = files_of(m);
  const Shape lock_before = disk_shape(m);
  if (!resume && !was_pending) {
    m.target = pack_again ? std::nullopt : target;
    // What the change must give back or leave the player's: their files as they lie now, the imported rows' bytes.
    m.at_start.clear();
    for (const Owned& own : m.player)
      if (const auto found = files_before.find(own.path);
          own.link.empty() && found != files_before.end() && found->second == own.bytes)
        m.at_start.push_back(own);
    m.imported_before.clear();
    for (const ContentItem& item : m.lock.items) {
      const std::string path = installed_path(item).string();
      if (const auto found = files_before.find(path); item.provider == Provider::local && !m.disturbed.contains(path) &&
                                                      found != files_before.end() &&
                                                      sha1_hex(found->second) == item.sha1)
        m.imported_before.push_back({path, found->second, false, {}});
    }
    if (cmd == "content_import_files") {
      // The untracked files in the kind folders become local rows: the lock and every one of them.
      Shape shape = shape_of(m.lock);
      std::set<std::string> forms;
      for (const ContentItem& item : m.lock.items) {
        ContentItem other = item;
        other.enabled = !other.enabled;
        forms.insert(installed_path(item).string());
        forms.insert(installed_path(other).string());
      }
      for (const auto& [path, bytes] : files_before)
        // A link of the player's is no file of theirs to track: it stays theirs, untracked.
        if (!forms.contains(path) && adoptable(path) && !fs::is_symlink(game(m) / path))
          shape.emplace(path, sha1_hex(bytes), false);
      m.import_shape = shape;
    }
  }
  const DriverRun run = drive(cmd, args, kill_at, true);
  what += fmt::format(" -> {}{}", outcome_word(run.outcome), run.error.empty() ? "" : " (" + run.error + ")");
  if (run.outcome == DriverRun::killed && kill_at == 0) return run.error;
  if (was_pending && !resume) {
    // Only the pending change's own Resume or Discard may change anything.
    if (files_of(m) != files_before || disk_shape(m) != lock_before)
      return fmt::format("{}: {} changed the game folder or the lock over an unfinished change", m.id, cmd);
    return std::nullopt;
  }
  if (goes_on) {
    // The pack's own install goes on: until it is ready what lies there may be part of it.
    if (!m.target) m.target = pack_lock();
    if (mix.on("pack-first")) {
      // Nothing marks the pack ready unless its lock's files are in place.
      if (!ready(m)) {
        if (run.outcome == DriverRun::ok && cmd == "pack_resume")
          return fmt::format("{}: the pack's Install answered ok and the pack is not ready", m.id);
        return check(m, false);
      }
      if (pending(m)) return fmt::format("{}: the unfinished pack is marked ready with its change pending", m.id);
      if (auto broken = pack_in_place(m)) return broken;
    } else if (run.outcome != DriverRun::ok && !ready(m)) {
      return check(m, false);
    }
    m.incomplete = false;
    // Its end takes the jars the player put beside the pack's files as local rows, as an import does.
    // A pack file the player switched by hand may stay switched.
    const Shape landed = disk_shape(m);
    const auto other_form = [](const std::string& path) {
      return path.ends_with(".disabled") ? path.substr(0, path.size() - 9) : path + ".disabled";
    };
    const auto in_pack = [&](const auto& row) {
      const auto& [path, sha1, pinned] = row;
      return m.target && (shape_of(*m.target).contains(row) ||
                          shape_of(*m.target).contains(std::tuple(other_form(path), sha1, pinned)));
    };
    const bool adopted = std::ranges::all_of(landed, [&](const auto& row) {
      const auto& [path, sha1, pinned] = row;
      if (in_pack(row)) return true;
      const auto found = files_before.find(path);
      return !pinned && adoptable(path) && found != files_before.end() && sha1_hex(found->second) == sha1;
    });
    const bool whole = m.target && std::ranges::all_of(shape_of(*m.target), [&](const auto& row) {
                         const auto& [path, sha1, pinned] = row;
                         return landed.contains(row) || landed.contains(std::tuple(other_form(path), sha1, pinned));
                       });
    if (adopted && whole) m.import_shape = landed;
  }
  if (run.outcome == DriverRun::ok) {
    if (pending(m)) return fmt::format("{}: {} answered ok with its journal pending", m.id, cmd);
    const Shape landed = disk_shape(m);
    const Shape wanted = m.import_shape ? *m.import_shape : m.target ? shape_of(*m.target) : shape_of(m.lock);
    if (pack_again) {
      if (landed != shape_of(m.lock))
        return fmt::format("{}: the Install of the ready pack changed the lock to {}, from {}", m.id, describe(landed),
                           describe(shape_of(m.lock)));
      if (auto broken = settle(m, landed, false)) return broken;
      return check(m, true);
    }
    if (landed != wanted)
      return fmt::format("{}: {} answered ok with the lock {}, not {}", m.id, cmd, describe(landed), describe(wanted));
    if (auto broken = settle(m, landed, true)) return broken;
    return check(m, true);
  }
  if (!pending(m)) {
    // Nothing pending: the change never began, or it landed whole before it was cut off.
    if (auto broken = settle(m, disk_shape(m), false)) return broken;
    return check(m, true);
  }
  return check(m, false);
}

// Discard through the driver. An ok puts the lock (or, when its content.json had landed, the target) back with
// nothing of the change's beside it; a refusal touches nothing.
std::optional<std::string> EngineModel::discard(InstanceModel& m, std::uint64_t kill_at, std::string& what) {
  const auto files_before = files_of(m);
  const Shape lock_before = shape_of(m.lock);
  const DriverRun run = drive("content_discard_journal", fmt::format(R"({{"id":"{}"}})", m.id), kill_at, false);
  what += fmt::format(" -> {}{}", outcome_word(run.outcome), run.error.empty() ? "" : " (" + run.error + ")");
  if (run.outcome == DriverRun::killed && kill_at == 0) return run.error;
  if (run.outcome == DriverRun::refused) {
    if (files_of(m) != files_before) return fmt::format("{}: a refused Discard changed the game folder", m.id);
    return check(m, false);
  }
  if (run.outcome == DriverRun::ok && pending(m))
    return fmt::format("{}: Discard answered ok with a journal pending", m.id);
  if (pending(m)) return check(m, false);
  if (mix.on("put-back") && run.outcome == DriverRun::ok && disk_shape(m) == lock_before) {
    // Undone: the player's files the change had replaced are back at their paths.
    const auto files = files_of(m);
    for (const Owned& own : m.at_start)
      if (const auto found = files.find(own.path); found == files.end() || found->second != own.bytes)
        return fmt::format("{}: the Discard undid the change and the player's {} is not back at its path ({})", m.id,
                           own.path, found == files.end() ? "nothing there" : "other bytes there");
  }
  if (auto broken = settle(m, disk_shape(m), false)) return broken;
  return check(m, true);
}

std::optional<std::string> EngineModel::pack_in_place(const InstanceModel& m) const {
  const Shape landed = disk_shape(m);
  const auto files = files_of(m);
  for (const auto& [path, sha1, pinned] : shape_of(pack_lock())) {
    const std::string other = path + ".disabled";
    const bool listed =
        landed.contains(std::tuple(path, sha1, pinned)) || landed.contains(std::tuple(other, sha1, pinned));
    const bool there = std::ranges::any_of(std::array{path, other}, [&](const std::string& at) {
      const auto found = files.find(at);
      return found != files.end() && sha1_hex(found->second) == sha1;
    });
    if (!listed || (!there && !m.disturbed.contains(path)))
      return fmt::format("{}: the pack is marked ready with {} {} (lock {})", m.id, path,
                         listed ? "missing" : "not in its lock", describe(landed));
  }
  return std::nullopt;
}

bool EngineModel::mods_on_other_drive(InstanceModel& m) {
  other_drive_ = OtherDrive::make(home());
  if (!other_drive_) return false;
  const fs::path mods = game(m) / "mods";
  copy_tree(mods, other_drive_->path / "mods", false);
  fs::remove_all(mods);
  fs::create_directory_symlink(other_drive_->path / "mods", mods);
  m.other_fs = true;
  return true;
}

std::optional<std::string> EngineModel::copy_home(bool hard_links) {
  auto copy = std::make_unique<test::ScratchDir>();
  copy_tree(home(), copy->path(), hard_links);
  home_ = std::move(copy);
  for (InstanceModel& m : instances)
    if (auto broken = check(m, !pending(m) && !m.target && !m.incomplete)) return "after the copy: " + *broken;
  return std::nullopt;
}

std::optional<std::string> EngineModel::copy_instance_away_and_back(InstanceModel& m, bool hard_links) {
  const fs::path away = outside() / ("away-" + m.id);
  fs::remove_all(away);
  copy_tree(dir(m).path(), away, hard_links);
  fs::remove_all(dir(m).path());
  copy_tree(away, dir(m).path(), hard_links);
  fs::remove_all(away);
  return check(m, !pending(m) && !m.target && !m.incomplete);
}

std::optional<std::string> EngineModel::install_pack(bool failing, std::uint64_t kill_at, std::string& what) {
  if (failing) server->add({.path = fakes::mirror_path("pk1", 41, "pk1.jar"), .times = -1, .status = 503});
  const std::string args = fmt::format(R"({{"path":{},"options":{{"exclude_optional":[]}}}})",
                                       json::write_compact(json::Value(write_pack().string())));
  const DriverRun run = drive("pack_install", args, kill_at, true);
  server->reset();
  what += fmt::format("pack install{}{} -> {}{}", failing ? " (download of pk1.jar fails)" : "",
                      kill_at ? fmt::format(" (killed at write {})", kill_at) : "", outcome_word(run.outcome),
                      run.error.empty() ? "" : " (" + run.error + ")");
  InstanceModel m;
  m.id = "model-pack";
  m.history.push_back({});
  if (run.outcome == DriverRun::killed) {
    // The next start finishes or clears what the kill left: no pack instance, or one that can be resumed.
    const DriverRun listed = drive("instances_list", "{}", 0, false);
    if (listed.outcome != DriverRun::ok) return "after a killed pack install: " + listed.error;
    if (!fs::exists(dir(m).path())) return std::nullopt;
    if (!load_instance(dir(m))) return "a half-made pack instance lies in the instances folder";
  } else if (!fs::exists(dir(m).path())) {
    return "the pack's instance is not there: " + run.error;
  }
  m.target = pack_lock();
  m.history.push_back(shape_of(*m.target));  // a snapshot may hold the pack's lock before the instance is ready
  m.incomplete = !ready(m);
  if (mix.on("pack-first") && !m.incomplete) {
    if (pending(m)) return "the new pack is marked ready with its change pending";
    if (auto broken = pack_in_place(m)) return broken;
  }
  if (!m.incomplete)
    if (auto broken = settle(m, disk_shape(m), false)) return broken;
  instances.push_back(std::move(m));
  return check(instances.back(), !instances.back().incomplete);
}

std::optional<std::string> EngineModel::run_sequence(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  server->reset();
  log.clear();
  no_links = mix.on("copies") && chance(25);
  fresh_home();
  if (no_links) log.push_back("  the store is on another file system: no hard links");
  if (mix.on("other-fs") && chance(30) && mods_on_other_drive(instances[1]))
    log.push_back("  two's mods/ is a link to " + (other_drive_->path / "mods").string() + " on another file system");
  if (mix.on("packs") && chance(40)) {
    std::string what;
    const auto broken =
        install_pack(chance(50), mix.on("pack-install-kills") && chance(40) ? 1 + pick(kKillRange) : 0, what);
    log.push_back("   - " + what);
    if (broken) return fmt::format("pack install: {}\n{}", *broken, fmt::join(log, "\n"));
  }
  int fresh = 0;
  const auto fresh_bytes = [&] { return fmt::format("player bytes {} {} {}", seed, ++fresh, random()); };
  const auto kill_point = [&]() -> std::uint64_t { return mix.on("kills") && chance(40) ? 1 + pick(kKillRange) : 0; };

  for (int step = 0; step < kStepsPerSequence; ++step) {
    InstanceModel& m = instances[chance(60) ? 0 : 1 + pick(instances.size() - 1)];
    const bool is_pending = pending(m);
    std::string what = m.id + ": ";
    std::optional<std::string> broken;
    const auto files = files_of(m);
    // A pack instance not yet installed takes only the player's moves and the pack's Resume (and its Discard and
    // Play's verify, or a copy, where the pack's first install goes by its journal).
    const bool more = mix.on("symlinks") || mix.on("home-copy") || mix.on("folder-copy");
    int move = m.incomplete ? (chance(40) ? static_cast<int>(pick(4)) : 11) : static_cast<int>(pick(more ? 13 : 12));
    if (m.incomplete && move == 11 && mix.on("pack-first") && chance(40)) move = chance(50) ? 7 : 9;
    if (m.incomplete && move == 11 && more && chance(15)) move = 12;
    // A copy matters most while a change is pending: the records of what it placed then meet new inodes.
    if (is_pending && (mix.on("home-copy") || mix.on("folder-copy")) && chance(35)) move = 12;
    bool faulted = false;  // a download made to fail, so a change may fail for that alone
    if (move <= 3) {
      // The player's moves, on any file of the kind folders, tracked or not.
      std::vector<std::string> names;
      for (const auto& [path, bytes] : files) names.push_back(path);
      if (move == 0 || names.empty()) {
        std::string path;
        if (chance(50)) {
          const int project = static_cast<int>(pick(kProjects));
          ContentItem item = catalogue_item(project, 1 + static_cast<int>(pick(2)));
          item.enabled = chance(70);
          path = installed_path(item).string();
          // A name older builds staged at beside the item's: the player's file there stays theirs.
          if (mix.on("staging-names") && chance(15)) path += ".part";
          if (files.contains(path)) continue;
          const bool same = mix.on("same-bytes") && chance(50);
          broken = player_write(
              m, path,
              same ? catalogue_bytes(project, item.file_name.find("-v1") != std::string::npos ? 1 : 2) : fresh_bytes(),
              false);
          what += "player puts " + path + (same ? " (same bytes)" : "");
        } else {
          path = chance(70) ? fmt::format("mods/own-{}.jar", ++fresh) : fmt::format("config/own-{}.txt", ++fresh);
          broken = player_write(m, path, fresh_bytes(), false);
          what += "player adds " + path;
        }
      } else {
        const std::string path = names[pick(names.size())];
        // The launcher's staged copies beside their names, while a change is pending.
        if (!mix.on("staging-names") && (path.ends_with(".part") || path.find(".part.") != std::string::npos)) continue;
        if (!mix.on("tracked-edits") && tracked(m, path)) continue;
        // A link of the player's is saved over by a rename (in place, the bytes would go to what it points to).
        const bool link = fs::is_symlink(game(m) / path);
        if (move == 1) {
          const bool placed = tracked(m, path) || std::ranges::any_of(m.player, [&](const Owned& own) {
                                return own.path == path && own.placed;
                              });
          const bool in_place = chance(50) && (mix.on("in-place") || !placed) && !link;
          const auto refused = player_write(m, path, fresh_bytes(), in_place);
          what += fmt::format("player saves over {} {}{}", path, in_place ? "in place" : "by rename",
                              refused ? " (read-only: not written)" : "");
        } else if (move == 2) {
          player_remove(m, path);
          what += "player removes " + path;
        } else {
          const std::string folder = fs::path(path).parent_path().string();
          std::string extension = fs::path(path).extension().string();
          if (extension == ".disabled") extension = fs::path(path).stem().extension().string();
          std::string to = fmt::format("{}/own-{}{}", folder.empty() ? "config" : folder, ++fresh, extension);
          if (folder != "config" && !folder.empty() && chance(30)) {
            // To the name's other form (enabled or switched off).
            to = path.ends_with(".disabled") ? path.substr(0, path.size() - 9) : path + ".disabled";
            if (files.contains(to)) continue;
          }
          if (!mix.on("tracked-edits") && tracked(m, to)) continue;
          player_rename(m, path, to);
          what += "player renames " + path + " to " + to;
        }
      }
      if (!broken) broken = check(m, !is_pending && !m.target && !m.incomplete);
    } else if (move <= 6) {
      // A content change: add, update, remove, toggle by apply; or a toggle, a pin, an import.
      const std::uint64_t kill_at = kill_point();
      ContentLock target = m.lock;
      const int kind = static_cast<int>(pick(10));
      std::string cmd = "content_apply";
      std::string args;
      std::string fault;
      if (kind == 0 && mix.on("import")) {
        cmd = "content_import_files";
        args = fmt::format(R"({{"id":"{}","files":[]}})", m.id);
        what += "import";
        target = m.lock;
      } else if (kind <= 2 && !m.lock.items.empty()) {
        ContentItem& item = m.lock.items[pick(m.lock.items.size())];
        cmd = "content_toggle";
        const auto at = std::ranges::find_if(
            target.items, [&](const ContentItem& i) { return content_item_key(i) == content_item_key(item); });
        if (kind == 1) {
          at->enabled = !at->enabled;
          args = fmt::format(R"({{"id":"{}","key":"{}","enabled":{}}})", m.id, content_item_key(item), at->enabled);
          what += fmt::format("toggle {} {}", item.file_name, at->enabled ? "on" : "off");
        } else {
          if (!mix.on("pin")) continue;
          at->pinned = !at->pinned;
          args = fmt::format(R"({{"id":"{}","key":"{}","pinned":{}}})", m.id, content_item_key(item), at->pinned);
          what += fmt::format("pin {} {}", item.file_name, at->pinned);
        }
      } else {
        for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
          const int project = static_cast<int>(pick(kProjects));
          const std::string key = fmt::format("modrinth:p{}", project);
          const auto at =
              std::ranges::find_if(target.items, [&](const ContentItem& i) { return content_item_key(i) == key; });
          if (at == target.items.end()) {
            ContentItem item = catalogue_item(project, 1 + static_cast<int>(pick(2)));
            item.enabled = chance(80);
            // Two items at one file name are refused up front; the model leaves them out.
            if (std::ranges::any_of(target.items, [&](const ContentItem& i) { return i.file_name == item.file_name; }))
              continue;
            target.items.push_back(item);
          } else if (chance(40)) {
            const bool enabled = at->enabled;
            *at = catalogue_item(project, at->file_name.find("-v1") != std::string::npos ? 2 : 1);
            at->enabled = enabled;
          } else if (chance(50)) {
            target.items.erase(at);
          } else {
            at->enabled = !at->enabled;
          }
        }
        args = fmt::format(R"({{"id":"{}","reason":"change","target":{}}})", m.id, json::write_compact(target));
        what += fmt::format("change to {}", describe(shape_of(target)));
        // A download that fails.
        if (chance(20)) {
          std::vector<const ContentItem*> fetched;
          for (const ContentItem& item : target.items)
            if (!fs::exists(store_path(home(), item.sha1))) fetched.push_back(&item);
          if (!fetched.empty()) {
            const ContentItem& failing = *fetched[pick(fetched.size())];
            server->add({.path = fakes::mirror_path(failing.file_name.substr(0, failing.file_name.size() - 4),
                                                    failing.size, failing.file_name),
                         .times = -1,
                         .status = 503});
            what += " (download of " + failing.file_name + " fails)";
            faulted = true;
          }
        }
      }
      if (kill_at) what += fmt::format(" (killed at write {})", kill_at);
      broken =
          change(m, cmd, args, cmd == "content_import_files" ? std::nullopt : std::optional(target), kill_at, what);
      server->reset();
      if (!broken) broken = refused_for_other_drive(m, kill_at, faulted, is_pending, what);
    } else if (move == 7) {
      // Repair (Play's verify step); while a change is pending the same command is its Resume.
      const std::uint64_t kill_at = kill_point();
      what += is_pending ? "resume" : m.incomplete ? "play's verify (repair) of the unfinished pack" : "repair";
      if (kill_at) what += fmt::format(" (killed at write {})", kill_at);
      broken = change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id),
                      m.incomplete ? std::optional(pack_lock())
                      : is_pending ? m.target
                                   : std::optional(m.lock),
                      kill_at, what);
      if (!broken) broken = refused_for_other_drive(m, kill_at, false, is_pending, what);
    } else if (move == 8 && mix.on("rollback")) {
      // A rollback to a snapshot of the history, which must hold a lock the instance had.
      const std::vector<Snapshot> snapshots = list_history(dir(m));
      if (snapshots.empty()) continue;
      const Snapshot& snapshot = snapshots[pick(snapshots.size())];
      auto lock = read_history_lock(dir(m), snapshot.id);
      if (!lock) return fmt::format("step {}: the snapshot {} can't be read", step, snapshot.id);
      if (std::ranges::find(m.history, shape_of(*lock)) == m.history.end())
        broken = fmt::format("{}: the snapshot {} holds {}, a lock this instance never had", m.id, snapshot.id,
                             describe(shape_of(*lock)));
      const std::uint64_t kill_at = kill_point();
      what += fmt::format("rollback to {}", describe(shape_of(*lock)));
      if (kill_at) what += fmt::format(" (killed at write {})", kill_at);
      if (!broken)
        broken = change(m, "content_rollback", fmt::format(R"({{"id":"{}","snapshot":"{}"}})", m.id, snapshot.id),
                        *lock, kill_at, what);
    } else if (move <= 10) {
      // Discard, or Resume, of a pending change (each may be killed too).
      if (!is_pending) continue;
      const std::uint64_t kill_at = kill_point();
      if (move == 9) {
        what += "discard";
        if (kill_at) what += fmt::format(" (killed at write {})", kill_at);
        broken = discard(m, kill_at, what);
      } else {
        what += "resume";
        if (kill_at) what += fmt::format(" (killed at write {})", kill_at);
        broken = change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), m.target, kill_at, what);
      }
    } else if (m.id == "model-pack" && (m.incomplete || pending(m) || mix.on("pack-again"))) {
      // The page's Install on the pack instance, finished or not.
      const std::uint64_t kill_at = kill_point();
      what += "pack resume";
      if (kill_at) what += fmt::format(" (killed at write {})", kill_at);
      broken = change(m, "pack_resume", fmt::format(R"({{"id":"{}"}})", m.id), pack_lock(), kill_at, what);
    } else if (move == 12) {
      // The player's other moves: a symbolic link at a tracked name; the home, or an instance folder, copied.
      std::vector<int> kinds;
      for (const auto& [kind, word] :
           {std::pair(0, "symlinks"), std::pair(1, "home-copy"), std::pair(2, "folder-copy")})
        if (mix.on(word)) kinds.push_back(kind);
      if (kinds.empty()) continue;
      const int kind = kinds[pick(kinds.size())];
      const bool hard_links = chance(50);
      if (kind == 0) {
        std::vector<std::string> names;
        for (const ContentItem& item : m.lock.items) names.push_back(installed_path(item).string());
        if (m.target)
          for (const ContentItem& item : m.target->items) names.push_back(installed_path(item).string());
        if (names.empty())
          names.push_back(installed_path(catalogue_item(static_cast<int>(pick(kProjects)), 1)).string());
        const std::string path = names[pick(names.size())];
        player_link(m, path, fresh_bytes());
        what += "player puts a symbolic link at " + path;
        broken = check(m, !is_pending && !m.target && !m.incomplete);
      } else if (kind == 1) {
        what += fmt::format("the home copied elsewhere (as {}) and used there", hard_links ? "cp -a" : "rsync -a");
        broken = copy_home(hard_links);
      } else {
        what += fmt::format("{} copied away and back (as {})", m.id, hard_links ? "cp -a" : "rsync -a");
        broken = copy_instance_away_and_back(m, hard_links);
      }
    } else {
      continue;
    }
    log.push_back(fmt::format("  {:2} {}", step, what));
    if (broken) return fmt::format("step {}: {}\n{}", step, *broken, fmt::join(log, "\n"));
    for (InstanceModel& other : instances) {
      if (&other == &m) continue;
      if (auto wrong = check(other, !pending(other) && !other.target && !other.incomplete))
        return fmt::format("step {}: {}\n{}", step, *wrong, fmt::join(log, "\n"));
    }
  }
  return std::nullopt;
}

// A step of a fixed case: the rule it broke, with the log so far, fails the test.
#define EXPECT_STEP(call)                                                               \
  do {                                                                                  \
    const auto broken = (call);                                                         \
    EXPECT_FALSE(broken) << *broken << "\n" << fmt::format("{}", fmt::join(log, "\n")); \
  } while (false)

std::string apply_args(const InstanceModel& m, const ContentLock& target) {
  return fmt::format(R"({{"id":"{}","reason":"change","target":{}}})", m.id, json::write_compact(target));
}

// Adding an item switched off, whose bytes the player's own enabled jar of the same name holds, leaves the player's
// jar where it is (before, the apply renamed it to the switched-off name, with no notice).
TEST_F(EngineModel, AnItemAddedSwitchedOffLeavesThePlayersEnabledJarOfTheSameBytes) {
  if (!mix.on("same-bytes")) GTEST_SKIP() << "same-bytes is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  fresh_home();
  InstanceModel& m = instances[0];
  EXPECT_STEP(player_write(m, "mods/p0-v1.jar", catalogue_bytes(0, 1), false));
  ContentLock target = m.lock;
  target.items.push_back(catalogue_item(0, 1));
  target.items.back().enabled = false;
  std::string what = "add p0-v1 switched off";
  EXPECT_STEP(change(m, "content_apply", apply_args(m, target), target, 0, what));
  EXPECT_EQ(shape_of(m.lock), shape_of(target)) << what;
}

// An imported local row and a catalogue item switched off whose name's other form is that row's file, with the same
// bytes: an ok apply leaves the row's file where the lock names it (before, it renamed that file to the catalogue
// item's switched-off name, and the lock named a file that was not there).
TEST_F(EngineModel, AnOkApplyLeavesAnImportedRowsFileWhereTheLockNamesIt) {
  if (!mix.on("same-bytes")) GTEST_SKIP() << "same-bytes is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  fresh_home();
  InstanceModel& m = instances[0];
  EXPECT_STEP(player_write(m, "mods/p2-v1.jar", catalogue_bytes(2, 1), false));
  std::string what = "import";
  EXPECT_STEP(
      change(m, "content_import_files", fmt::format(R"({{"id":"{}","files":[]}})", m.id), std::nullopt, 0, what));
  ASSERT_EQ(m.lock.items.size(), 1u) << what;
  ContentLock target = m.lock;
  target.items.push_back(catalogue_item(2, 1));
  target.items.back().enabled = false;
  what = "add p2-v1 switched off";
  const auto broken = change(m, "content_apply", apply_args(m, target), target, 0, what);
  // Refusing two items of one file name up front is as sound as placing both.
  if (what.find("refused") == std::string::npos && what.find("invalid") == std::string::npos) {
    EXPECT_FALSE(broken) << *broken << "\n" << what;
    EXPECT_EQ(shape_of(m.lock), shape_of(target)) << what;
  }
}

// A file the player switched off by hand, which a change left as theirs, and the item placed again from the store:
// two names of one store object. A later change keeps the player's switched-off file (before, it took it for the
// launcher's moved file, by its stamp, and deleted it as a stray other form).
TEST_F(EngineModel, APlayersSwitchedOffFileStaysWhenTheItemIsPlacedAgainAsAnotherLinkOfItsStoreObject) {
  fresh_home();
  InstanceModel& m = instances[0];
  ContentLock with_item;
  with_item.items.push_back(catalogue_item(2, 1));
  std::string what = "install p2";
  EXPECT_STEP(change(m, "content_apply", apply_args(m, with_item), with_item, 0, what));
  player_rename(m, "mods/p2-v1.jar", "mods/p2-v1.jar.disabled");
  const ContentLock empty;
  what = "remove p2";
  EXPECT_STEP(change(m, "content_apply", apply_args(m, empty), empty, 0, what));
  what = "install p2 again";
  EXPECT_STEP(change(m, "content_apply", apply_args(m, with_item), with_item, 0, what));
  ContentLock more = with_item;
  more.items.push_back(catalogue_item(3, 1));
  what = "add p3";
  EXPECT_STEP(change(m, "content_apply", apply_args(m, more), more, 0, what));
}

// An unfinished pack (a download failed) whose placed jar the player saved over and then switched off by hand: the
// pack's Resume lands the pack's own jar and leaves the player's file theirs (before, it took the player's
// pk2.jar.disabled as the pack's item in place of the pack's pk2.jar).
TEST_F(EngineModel, APacksResumeLeavesThePlayersSwitchedOffJarAtAPackItemsNameTheirs) {
  fresh_home(0);
  std::string what;
  EXPECT_STEP(install_pack(true, 0, what));
  log.push_back(what);
  ASSERT_EQ(instances.size(), 1u);
  InstanceModel& m = instances[0];
  ASSERT_TRUE(m.incomplete) << what;
  EXPECT_STEP(player_write(m, "mods/pk2.jar", "the player's own build of pk2", false));
  player_rename(m, "mods/pk2.jar", "mods/pk2.jar.disabled");
  what = "pack resume";
  EXPECT_STEP(change(m, "pack_resume", fmt::format(R"({{"id":"{}"}})", m.id), pack_lock(), 0, what));
  log.push_back(what);
  EXPECT_EQ(disk_shape(m), shape_of(pack_lock())) << fmt::format("{}", fmt::join(log, "\n"));
  EXPECT_EQ(test::read_file(game(m) / "mods/pk2.jar.disabled"), "the player's own build of pk2");
}

// An unfinished pack's change discarded: what its overrides placed goes with it, and where they had replaced the
// player's own files (a config, options.txt, a jar at an override's name), those files come back at their paths
// (before, the overrides stayed beside an empty lock, and the player's files stayed only in the store).
TEST_F(EngineModel, ADiscardOfAnUnfinishedPackTakesAwayItsOverridesAndPutsBackThePlayersFilesTheyReplaced) {
  fresh_home(0);
  std::string what;
  EXPECT_STEP(install_pack(true, 0, what));
  log.push_back(what);
  ASSERT_EQ(instances.size(), 1u);
  InstanceModel& m = instances[0];
  ASSERT_TRUE(m.incomplete && pending(m)) << what;
  what = "discard";
  EXPECT_STEP(discard(m, 0, what));
  log.push_back(what);
  for (const char* path : {"mods/bundled.jar", "config/a.txt", "options.txt"})
    EXPECT_FALSE(fs::exists(game(m) / path)) << path << " stayed after the Discard\n"
                                             << fmt::format("{}", fmt::join(log, "\n"));

  const std::map<std::string, std::string> mine = {
      {"mods/bundled.jar", "my jar"}, {"config/a.txt", "my config"}, {"options.txt", "my options"}};
  for (const auto& [path, bytes] : mine) EXPECT_STEP(player_write(m, path, bytes, false));
  server->add({.path = fakes::mirror_path("pk1", 41, "pk1.jar"), .times = -1, .status = 503});
  m.target = pack_lock();
  what = "pack resume (download of pk1.jar fails)";
  EXPECT_STEP(change(m, "pack_resume", fmt::format(R"({{"id":"{}"}})", m.id), pack_lock(), 0, what));
  server->reset();
  log.push_back(what);
  ASSERT_TRUE(pending(m)) << fmt::format("{}", fmt::join(log, "\n"));
  EXPECT_EQ(test::read_file(game(m) / "config/a.txt"), "pack config\n") << "the overrides replaced the player's files";
  what = "discard";
  EXPECT_STEP(discard(m, 0, what));
  log.push_back(what);
  for (const auto& [path, bytes] : mine)
    EXPECT_EQ(test::read_file(game(m) / path), bytes) << path << "\n" << fmt::format("{}", fmt::join(log, "\n"));
}

// instances[0] with three mods and the player's own jars, and a change to three others killed at each of its first
// writes in turn until one leaves it pending with a file of its placed: answers whether one did.
std::optional<std::string> EngineModel::update_killed_at(std::uint64_t kill_at, std::string& what) {
  ContentLock before;
  for (int project : {0, 1, 2}) before.items.push_back(catalogue_item(project, 1));
  ContentLock target;
  for (int project : {0, 3, 4}) target.items.push_back(catalogue_item(project, 2));
  log.clear();
  fresh_home(1);
  what = "install";
  if (auto broken = change(instances[0], "content_apply", apply_args(instances[0], before), before, 0, what))
    return broken;
  if (auto broken = player_write(instances[0], "mods/own.jar", "the player's own jar", false)) return broken;
  if (auto broken = player_write(instances[0], "mods/p3-v2.jar", "the player's jar at a name the change takes", false))
    return broken;
  what = fmt::format("update killed at write {}", kill_at);
  if (auto broken = change(instances[0], "content_apply", apply_args(instances[0], target), target, kill_at, what))
    return broken;
  log.push_back(what);
  return std::nullopt;
}

bool EngineModel::pending_update(std::string& what) {
  // The same steps cut at the same write end the same way: later callers start where the first one found it.
  static std::uint64_t first_found = 1;
  for (std::uint64_t kill_at = first_found; kill_at < 40; ++kill_at) {
    if (update_killed_at(kill_at, what)) return false;
    const auto files = files_of(instances[0]);
    if (pending(instances[0]) && (files.contains("mods/p0-v2.jar") || files.contains("mods/p4-v2.jar"))) {
      first_found = kill_at;
      return true;
    }
  }
  return false;
}

// A rollback to the snapshot from before an import (Track and identify): the imported file was the player's own, and
// its bytes stay at its path or under a kept record (before, the rollback deleted it, and no record named it).
TEST_F(EngineModel, ARollbackToBeforeAnImportKeepsThePlayersImportedFile) {
  if (!mix.on("rollback-import"))
    GTEST_SKIP() << "rollback-import is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  fresh_home(1);
  InstanceModel& m = instances[0];
  ContentLock with_item;
  with_item.items.push_back(catalogue_item(0, 1));
  std::string what = "install p0";
  EXPECT_STEP(change(m, "content_apply", apply_args(m, with_item), with_item, 0, what));
  log.push_back(what);
  EXPECT_STEP(player_write(m, "mods/mine.jar", "the player's own mod", false));
  what = "import";
  EXPECT_STEP(
      change(m, "content_import_files", fmt::format(R"({{"id":"{}","files":[]}})", m.id), std::nullopt, 0, what));
  log.push_back(what);
  ASSERT_EQ(m.lock.items.size(), 2u) << what;
  std::optional<std::string> snapshot;
  for (const Snapshot& each : list_history(dir(m)))
    if (auto lock = read_history_lock(dir(m), each.id); lock && shape_of(*lock) == shape_of(with_item))
      snapshot = each.id;
  ASSERT_TRUE(snapshot) << "no snapshot holds the lock from before the import";
  what = "rollback to before the import";
  EXPECT_STEP(change(m, "content_rollback", fmt::format(R"({{"id":"{}","snapshot":"{}"}})", m.id, *snapshot), with_item,
                     0, what));
  log.push_back(what);
  EXPECT_EQ(shape_of(m.lock), shape_of(with_item)) << fmt::format("{}", fmt::join(log, "\n"));
}

void EngineModel::copy_and_end(InstanceModel& m, const CopyCase& c) {
  EXPECT_STEP(c.whole_home ? copy_home(c.hard_links) : copy_instance_away_and_back(m, c.hard_links));
  log.push_back(std::string(c.name));
  std::string what = c.resume ? "resume" : "discard";
  EXPECT_STEP(c.resume ? change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), m.target, 0, what)
                       : discard(m, 0, what));
  log.push_back(what);
  EXPECT_FALSE(pending(m)) << fmt::format("{}", fmt::join(log, "\n"));
}

// A change pending (killed with part of it placed) when the home or the instance folder is copied (every file a new
// inode; cp -a keeps the store's second names as one file, rsync -a does not): its Discard there takes away the
// change's files and only those, and its Resume lands it (before, Discard answered ok and left the change's jars as
// "your own files").
TEST_F(EngineModel, APendingChangeInACopiedFolderIsDiscardedOrResumedByWhatItsFilesHold) {
  int ran = 0;
  for (const CopyCase& c : {CopyCase{"home as cp -a, Discard", true, true, false},
                            CopyCase{"home as rsync -a, Discard", true, false, false},
                            CopyCase{"home as rsync -a, Resume", true, false, true},
                            CopyCase{"instance away and back as cp -a, Discard", false, true, false},
                            CopyCase{"instance away and back as rsync -a, Resume", false, false, true}}) {
    SCOPED_TRACE(c.name);
    if (!mix.on(c.whole_home ? "home-copy" : "folder-copy")) continue;
    ++ran;
    std::string what;
    ASSERT_TRUE(pending_update(what)) << "no kill left the change pending with a file placed\n" << what;
    copy_and_end(instances[0], c);
  }
  if (ran == 0) GTEST_SKIP() << "home-copy and folder-copy are left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
}

// The same at every kill point of the update that leaves it pending (every KAVRO_ENGINE_MODEL_KILL_STRIDE-th; a long
// run only: about three minutes at 1).
TEST_F(EngineModel, APendingChangeInACopiedFolderIsDiscardedOrResumedAtEveryKillPoint) {
  if (!std::getenv("KAVRO_ENGINE_MODEL_KILL_STRIDE")) GTEST_SKIP() << "a long run: set KAVRO_ENGINE_MODEL_KILL_STRIDE";
  const std::uint64_t stride = std::max<std::uint64_t>(1, env_number("KAVRO_ENGINE_MODEL_KILL_STRIDE", 1));
  int pending_cases = 0;
  for (std::uint64_t kill_at = 1; kill_at < 40; kill_at += stride) {
    for (const CopyCase& c :
         {CopyCase{"home as cp -a, Discard", true, true, false}, CopyCase{"home as cp -a, Resume", true, true, true},
          CopyCase{"home as rsync -a, Discard", true, false, false},
          CopyCase{"home as rsync -a, Resume", true, false, true},
          CopyCase{"instance away and back as cp -a, Discard", false, true, false},
          CopyCase{"instance away and back as rsync -a, Discard", false, false, false},
          CopyCase{"instance away and back as rsync -a, Resume", false, false, true}}) {
      if (!mix.on(c.whole_home ? "home-copy" : "folder-copy")) continue;
      std::string what;
      ASSERT_FALSE(update_killed_at(kill_at, what)) << what;
      if (!pending(instances[0])) break;
      ++pending_cases;
      SCOPED_TRACE(fmt::format("killed at write {}, {}", kill_at, c.name));
      copy_and_end(instances[0], c);
    }
  }
  EXPECT_GT(pending_cases, 0) << "no kill left the update pending";
}

// The player's symbolic link (to a file of theirs outside the home) at a name the lock's item takes, then a change
// over it: the link stays, or a kept record says where it pointed, and what it points to is never written through it.
TEST_F(EngineModel, APlayersSymbolicLinkAtATrackedNameStaysOrIsKeptWithWhereItPointed) {
  if (!mix.on("symlinks")) GTEST_SKIP() << "symlinks is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  struct Case {
    std::string_view name;
    int version_after;  // 0: the item removed
  };
  for (const Case& c : {Case{"the item updated", 2}, Case{"the item removed", 0}, Case{"the item repaired", 1}}) {
    SCOPED_TRACE(c.name);
    log.clear();
    fresh_home(1);
    InstanceModel& m = instances[0];
    ContentLock with_item;
    with_item.items.push_back(catalogue_item(0, 1));
    std::string what = "install p0";
    EXPECT_STEP(change(m, "content_apply", apply_args(m, with_item), with_item, 0, what));
    player_link(m, "mods/p0-v1.jar", "the player's build of p0, linked");
    log.push_back("player links mods/p0-v1.jar");
    ContentLock after;
    if (c.version_after) after.items.push_back(catalogue_item(0, c.version_after));
    what = std::string(c.name);
    EXPECT_STEP(c.version_after == 1
                    ? change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), with_item, 0, what)
                    : change(m, "content_apply", apply_args(m, after), after, 0, what));
    log.push_back(what);
  }
}

// A player's link at the other form of a tracked item's name: switching the item renames its file over that name,
// so the link is kept with where it pointed first (before, a switch off renamed over it unkept).
TEST_F(EngineModel, APlayersSymbolicLinkWhereASwitchRenamesTheItemIsKeptWithWhereItPointed) {
  if (!mix.on("symlinks")) GTEST_SKIP() << "symlinks is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  struct Case {
    std::string_view name;
    bool enabled_before;
    std::uint64_t kill_at;  // 0: the switch runs whole; else it is killed there and discarded
  };
  for (const Case& c :
       {Case{"switched off", true, 0}, Case{"switched on", false, 0}, Case{"switched off, killed, discarded", true, 3},
        Case{"switched off, killed after its rename, discarded", true, 8}}) {
    SCOPED_TRACE(c.name);
    log.clear();
    fresh_home(1);
    InstanceModel& m = instances[0];
    ContentLock before;
    before.items.push_back(catalogue_item(0, 1));
    before.items[0].enabled = c.enabled_before;
    std::string what = "install p0";
    EXPECT_STEP(change(m, "content_apply", apply_args(m, before), before, 0, what));
    const std::string other = c.enabled_before ? "mods/p0-v1.jar.disabled" : "mods/p0-v1.jar";
    player_link(m, other, "the player's build of p0, linked");
    log.push_back("player links " + other);
    ContentLock after = before;
    after.items[0].enabled = !c.enabled_before;
    what = std::string(c.name);
    EXPECT_STEP(change(m, "content_toggle",
                       fmt::format(R"({{"id":"{}","key":"modrinth:p0","enabled":{}}})", m.id, !c.enabled_before), after,
                       c.kill_at, what));
    log.push_back(what);
    if (!c.kill_at || !pending(m)) continue;
    what = "discard";
    EXPECT_STEP(discard(m, 0, what));
    log.push_back(what);
  }
}

// An instance whose mods/ is a link to a folder on another file system (a second disk): a change, a toggle and
// Play's verify answer ok and place the files there (before, each was refused: "lies on another drive").
TEST_F(EngineModel, ChangesAndPlaysVerifyOnAnInstanceWhoseModsLieOnAnotherFileSystemAreNotRefused) {
  if (!mix.on("other-fs")) GTEST_SKIP() << "other-fs is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  fresh_home(1);
  InstanceModel& m = instances[0];
  if (!mods_on_other_drive(m)) GTEST_SKIP() << "/dev/shm is no other file system here";
  EXPECT_STEP(player_write(m, "mods/own.jar", "the player's own jar", false));
  ContentLock target;
  for (int project : {0, 1}) target.items.push_back(catalogue_item(project, 1));
  std::string what = "install p0, p1";
  EXPECT_STEP(change(m, "content_apply", apply_args(m, target), target, 0, what));
  EXPECT_NE(what.find("-> ok"), std::string::npos) << what;
  target.items[1].enabled = false;
  what = "toggle p1 off";
  EXPECT_STEP(change(m, "content_toggle", fmt::format(R"({{"id":"{}","key":"modrinth:p1","enabled":false}})", m.id),
                     target, 0, what));
  EXPECT_NE(what.find("-> ok"), std::string::npos) << what;
  what = "play's verify";
  EXPECT_STEP(change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), m.lock, 0, what));
  EXPECT_NE(what.find("-> ok"), std::string::npos) << what;
}

// An import over a mods/ on another file system, killed once it has staged beside the names (the player's file at a
// tracked name makes it replace one), then its Resume or Discard: what it staged beside is named by its record and
// goes, and nothing of it stays beside the lock's files and the player's.
TEST_F(EngineModel, AnImportKilledAfterStagingBesideAModsOnAnotherFileSystemLeavesNothingAfterItsResumeOrDiscard) {
  if (!mix.on("other-fs") || !mix.on("import"))
    GTEST_SKIP() << "other-fs or import is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  struct Case {
    std::string_view name;
    bool resume;
  };
  bool staged_seen = false;
  for (const Case& c : {Case{"resumed", true}, Case{"discarded", false}}) {
    for (const std::uint64_t kill_at : {6, 8, 10, 12, 14}) {
      SCOPED_TRACE(fmt::format("{}, the import killed at write {}", c.name, kill_at));
      log.clear();
      fresh_home(1);
      InstanceModel& m = instances[0];
      if (!mods_on_other_drive(m)) GTEST_SKIP() << "/dev/shm is no other file system here";
      ContentLock target;
      for (int project : {0, 1}) target.items.push_back(catalogue_item(project, 1));
      std::string what = "install p0, p1";
      EXPECT_STEP(change(m, "content_apply", apply_args(m, target), target, 0, what));
      EXPECT_STEP(player_write(m, "mods/p0-v1.jar", "the player's own build of p0", false));
      log.push_back("player saves over mods/p0-v1.jar by rename");
      what = fmt::format("import (killed at write {})", kill_at);
      EXPECT_STEP(change(m, "content_import_files", fmt::format(R"({{"id":"{}","files":[]}})", m.id), std::nullopt,
                         kill_at, what));
      log.push_back(what);
      for (const auto& [path, bytes] : files_of(m))
        if (path.starts_with("mods/.kavro-")) staged_seen = true;
      if (!pending(m)) continue;
      what = c.resume ? "resume" : "discard";
      EXPECT_STEP(c.resume ? change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), m.target, 0, what)
                           : discard(m, 0, what));
      log.push_back(what);
    }
  }
  EXPECT_TRUE(staged_seen) << "no kill point fell after the import staged beside the names";
}

// A change over a mods/ on another file system killed once it has staged its copies beside the names, then its Resume
// killed once it has staged them again, then Discard: the Resume's copies are named by its record before they are
// made (the cut-short run's stamps name the copies it made, which are gone), so nothing of either run stays. A staged
// copy the player saved over in place before the Resume holds their bytes: it stays where it is, theirs.
TEST_F(EngineModel, AChangeAndItsResumeKilledAfterStagingBesideAModsOnAnotherFileSystemLeaveNothingAfterDiscard) {
  if (!mix.on("other-fs") || !mix.on("kills") || !mix.on("staging-names"))
    GTEST_SKIP() << "other-fs, kills or staging-names is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  bool restaged_seen = false;
  for (const bool saved_over : {false, true}) {
    // The change: its copies beside the names made from write 14, three writes each, recorded at 23-24, placed from 25.
    // Its Resume: copies from write 5. Cut while a copy is unrecorded, once all are recorded, once one is placed.
    for (const std::uint64_t change_at : {16, 25, 26}) {
      for (const std::uint64_t resume_at : {8, 11}) {
        SCOPED_TRACE(fmt::format("the change killed at write {}, its Resume at write {}{}", change_at, resume_at,
                                 saved_over ? ", a staged copy saved over by the player" : ""));
        log.clear();
        fresh_home(1);
        InstanceModel& m = instances[0];
        if (!mods_on_other_drive(m)) GTEST_SKIP() << "/dev/shm is no other file system here";
        ContentLock target;
        for (int project : {0, 1, 2}) target.items.push_back(catalogue_item(project, 1));
        std::string what = fmt::format("install p0, p1, p2 (killed at write {})", change_at);
        EXPECT_STEP(change(m, "content_apply", apply_args(m, target), target, change_at, what));
        log.push_back(what);
        if (!pending(m)) continue;
        if (saved_over)
          for (const auto& [path, bytes] : files_of(m))
            if (path.starts_with("mods/.kavro-")) {
              EXPECT_STEP(player_write(m, path, "the player's save over a staged copy", true));
              log.push_back("player saves over " + path + " in place");
              break;
            }
        what = fmt::format("resume (killed at write {})", resume_at);
        EXPECT_STEP(change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), m.target, resume_at, what));
        log.push_back(what);
        if (!pending(m)) continue;
        for (const auto& [path, bytes] : files_of(m))
          if (path.starts_with("mods/.kavro-") && bytes != "the player's save over a staged copy") restaged_seen = true;
        what = "discard";
        EXPECT_STEP(discard(m, 0, what));
        log.push_back(what);
      }
    }
  }
  EXPECT_TRUE(restaged_seen) << "no kill point fell after the Resume staged beside the names again";
}

// A new pack's install cut short, then the page's Install cut short too, then Discard: none of the pack's jars stays
// as the player's own (before, its files placed as they arrived carried no stamps, and the Resume recorded them as
// what lay there). A new pack's install killed as its instance appears, then Play: the pack is not "ready" without
// its files.
TEST_F(EngineModel, AnUnfinishedFirstPackInstallIsNeverReadyAndItsDiscardLeavesNoneOfItsJars) {
  if (!mix.on("pack-first")) GTEST_SKIP() << "pack-first is left out of the mix (KAVRO_ENGINE_MODEL_LEAVE_OUT)";
  for (const std::uint64_t resume_kill : {1, 2, 4, 8}) {
    SCOPED_TRACE(fmt::format("the Install killed at write {}", resume_kill));
    log.clear();
    fresh_home(0);
    std::string what;
    EXPECT_STEP(install_pack(true, 0, what));
    log.push_back(what);
    ASSERT_EQ(instances.size(), 1u);
    InstanceModel& m = instances[0];
    ASSERT_TRUE(m.incomplete) << what;
    what = fmt::format("pack resume (killed at write {})", resume_kill);
    EXPECT_STEP(change(m, "pack_resume", fmt::format(R"({{"id":"{}"}})", m.id), pack_lock(), resume_kill, what));
    log.push_back(what);
    if (!pending(m)) continue;
    what = "discard";
    EXPECT_STEP(discard(m, 0, what));
    log.push_back(what);
  }
  for (const std::uint64_t install_kill : {1, 2, 3, 5}) {
    SCOPED_TRACE(fmt::format("the install killed at write {}", install_kill));
    log.clear();
    fresh_home(0);
    std::string what;
    EXPECT_STEP(install_pack(false, install_kill, what));
    log.push_back(what);
    if (instances.empty()) continue;
    InstanceModel& m = instances[0];
    what = "play's verify";
    EXPECT_STEP(change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), pack_lock(), 0, what));
    log.push_back(what);
  }
}

// A new pack's install killed just before each of its writes in turn (every KAVRO_ENGINE_MODEL_KILL_STRIDE-th; 3 in
// the short run): after the next start, either nothing takes the pack's name, or the instance is there, "incomplete"
// unless it landed whole, and every file of its game folder is named by a record (the pending journal's stamp of what
// it placed or of what lay there, a second name of the store copy of the item the journal puts there, or the lock's
// placed stamp); its Resume then lands the pack whole.
TEST_F(EngineModel, APackInstallKilledBeforeEachOfItsWritesLeavesOnlyRecordedFilesAndItsResumeFinishesIt) {
  const std::uint64_t stride = std::max<std::uint64_t>(1, env_number("KAVRO_ENGINE_MODEL_KILL_STRIDE", 3));
  std::uint64_t rounds = 0;
  for (std::uint64_t kill_at = 1 + env_number("KAVRO_ENGINE_MODEL_SEED", 1) % stride;; kill_at += stride) {
    log.clear();
    fresh_home(0);
    std::string what;
    const auto broken = install_pack(false, kill_at, what);
    log.push_back(what);
    ASSERT_FALSE(broken) << *broken << "\n" << fmt::format("{}", fmt::join(log, "\n"));
    if (what.find("-> killed") == std::string::npos) break;
    ++rounds;
    if (instances.empty()) continue;
    InstanceModel& m = instances[0];
    ASSERT_FALSE(ready(m) && pending(m)) << what;
    // The start says the install was cut short, and the page offers its Resume.
    const auto status = load_instance(dir(m))->state.status;
    EXPECT_TRUE(status == InstallStatus::incomplete || status == InstallStatus::ready)
        << what << ": the state is " << static_cast<int>(status);
    // What records name: the pending journal's paths, and the lock's placed stamps.
    std::map<std::string, std::vector<FileStamp>> named;
    std::map<std::string, std::string> target_sha1;
    if (pending(m)) {
      auto journal = read_journal(dir(m));
      ASSERT_TRUE(journal) << what;
      for (const PathBefore& record : journal->before.value_or(std::vector<PathBefore>{})) {
        if (record.found) named[record.path].push_back(*record.found);
        if (record.placed) named[record.path].push_back(*record.placed);
      }
      for (const ContentItem& item : journal->target.items) target_sha1[installed_path(item).string()] = item.sha1;
    }
    for (const auto& [path, stamp] : read_placed_stamps(dir(m))) named[path].push_back(stamp);
    // Once the change has landed (its lock written, no journal left) the overrides are the game's files like any.
    const bool landed = !pending(m) && fs::exists(dir(m).content_lock());
    for (const auto& [path, bytes] : files_of(m)) {
      if (landed && (path.starts_with("config/") || path == "options.txt")) continue;
      const auto stamp = file_stamp(game(m) / path);
      ASSERT_TRUE(stamp) << path;
      if (std::ranges::find(named[path], *stamp) != named[path].end()) continue;
      const auto sha1 = target_sha1.find(path);
      const bool store_link = sha1 != target_sha1.end() && file_stamp(store_path(home(), sha1->second)) == stamp;
      EXPECT_TRUE(store_link) << what << ": " << path << " lies in the game folder and no record names it";
    }
    what = "pack resume";
    ASSERT_FALSE(change(m, "pack_resume", fmt::format(R"({{"id":"{}"}})", m.id), pack_lock(), 0, what))
        << what << "\n"
        << fmt::format("{}", fmt::join(log, "\n"));
    EXPECT_TRUE(ready(m)) << what;
    EXPECT_EQ(disk_shape(m), shape_of(pack_lock())) << what;
  }
  std::cout << rounds << " kill points of one pack install, each followed by a start and the pack's Resume\n";
  EXPECT_GT(rounds * stride, 10u) << "the install makes fewer writes than it takes to place its files";
}

// One update, with the player's bytes saved over a tracked file and an own file at a name the update takes, killed
// just before each of its writes in turn (every KAVRO_ENGINE_MODEL_KILL_STRIDE-th: 1 in a long run); then Discard or
// Resume, killed once, then run to the end. Every round keeps the player's bytes and ends with the lock's files and the
// player's only.
TEST_F(EngineModel, AnUpdateKilledBeforeEachOfItsWritesThenDiscardedOrResumedKeepsThePlayersBytes) {
  // Every write in a long run; in the short one every few, from a first one the seed moves.
  const std::uint64_t stride = std::max<std::uint64_t>(1, env_number("KAVRO_ENGINE_MODEL_KILL_STRIDE", 6));
  std::uint64_t rounds = 0;
  for (std::uint64_t kill_at = 1 + env_number("KAVRO_ENGINE_MODEL_SEED", 1) % stride;; kill_at += stride) {
    log.clear();
    fresh_home(1);
    InstanceModel& m = instances[0];
    ContentLock before;
    for (int project : {0, 1, 2}) before.items.push_back(catalogue_item(project, 1));
    std::string what = "install";
    ASSERT_FALSE(change(m, "content_apply", apply_args(m, before), before, 0, what)) << what;
    ASSERT_FALSE(player_write(m, "mods/p0-v1.jar", "the player's own build of p0", false));
    ASSERT_FALSE(player_write(m, "mods/p3-v1.jar", "the player's jar at a name the update takes", false));
    ContentLock target = before;
    target.items[0] = catalogue_item(0, 2);
    target.items.erase(target.items.begin() + 1);
    target.items[1].enabled = false;
    target.items.push_back(catalogue_item(3, 1));
    what = fmt::format("update killed at write {}", kill_at);
    const auto broken = change(m, "content_apply", apply_args(m, target), target, kill_at, what);
    log.push_back(what);
    ASSERT_FALSE(broken) << *broken << "\n" << fmt::format("{}", fmt::join(log, "\n"));
    if (shape_of(m.lock) == shape_of(target) && !pending(m) && what.find("-> ok") != std::string::npos) break;
    ++rounds;
    // Then Resume (even rounds) or Discard (odd ones), killed before its (round / 2 + 1)-th write, so that the
    // rounds together cut both at each of their writes too; then again, to its end.
    for (bool first = true; pending(m); first = false) {
      const std::uint64_t again = first ? kill_at / 2 + 1 : 0;
      const bool resume = kill_at % 2 == 0;
      what = fmt::format("{}{}", resume ? "resume" : "discard", again ? fmt::format(" killed at write {}", again) : "");
      const auto wrong = resume
                             ? change(m, "content_repair", fmt::format(R"({{"id":"{}"}})", m.id), m.target, again, what)
                             : discard(m, again, what);
      log.push_back(what);
      ASSERT_FALSE(wrong) << *wrong << "\n" << fmt::format("{}", fmt::join(log, "\n"));
      if (!first && pending(m)) break;
    }
    ASSERT_FALSE(pending(m)) << fmt::format("{}", fmt::join(log, "\n"));
  }
  std::cout << rounds << " kill points of one update, each followed by Discard or Resume\n";
  EXPECT_GT(rounds * stride, 20u) << "the update makes fewer writes than it takes to place its files";
}

TEST_F(EngineModel, SeededSequencesKeepEveryByteOfThePlayersAndOnlyTheLocksFilesBesideThem) {
  const std::uint64_t first = env_number("KAVRO_ENGINE_MODEL_SEED", 1);
  const std::uint64_t count = env_number("KAVRO_ENGINE_MODEL_SEQUENCES", kShortRunSequences);
  std::uint64_t failed = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    std::optional<std::string> broken;
    try {
      broken = run_sequence(seed);
    } catch (const fs::filesystem_error& error) {
      broken = fmt::format("a move of the player's found no file: {}\n{}", error.what(), fmt::join(log, "\n"));
    }
    if (!broken && std::getenv("KAVRO_ENGINE_MODEL_VERBOSE"))
      std::cout << "seed " << seed << ":\n" << fmt::format("{}", fmt::join(log, "\n")) << "\n";
    if (broken) {
      ++failed;
      ADD_FAILURE() << "seed " << seed << ": " << *broken << "\nrerun: KAVRO_ENGINE_MODEL_SEED=" << seed
                    << " KAVRO_ENGINE_MODEL_SEQUENCES=1 " << ::testing::internal::GetArgvs().front();
    }
  }
  std::cout << count << " sequences of " << kStepsPerSequence << " steps from seed " << first << ", " << failed
            << " broke a rule\n";
}

}  // namespace
}  // namespace kavro
