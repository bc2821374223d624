// The content engine against a model of what the player owns, driven by seeded random sequences: the player's own
// moves in mods/ interleaved with content changes, failed downloads, Cancel, a kill part-way (the apply torn out of
// its placing pass), then Resume, Discard or another change. After every step: each file the player made is there
// with its bytes (or its bytes are kept, where a change took its name), and with no change pending mods/ holds the
// lock's files and the player's, nothing else.
//
// A short run is part of the tests. A long one:
//   KAVRO_ENGINE_MODEL_SEQUENCES=2000 build/tests/engine_model_test
// and one failing sequence again: KAVRO_ENGINE_MODEL_SEED=<seed> KAVRO_ENGINE_MODEL_SEQUENCES=1.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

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
#include "core/content/unfinished_change.hpp"
#include "core/instance/instance_claims.hpp"
#include "core/net/http.hpp"
#include "support/fakes.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

constexpr int kProjects = 6;
constexpr int kStepsPerSequence = 30;
constexpr std::uint64_t kShortRunSequences = 10;

// Thrown from the progress sink: the apply stops where it is, as a killed process would.
struct Killed {};

std::uint64_t env_number(const char* name, std::uint64_t fallback) {
  const char* text = std::getenv(name);
  if (!text || !*text) return fallback;
  return std::strtoull(text, nullptr, 10);
}

class EngineModel : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  EngineModel() {
    context.home = home.path();
    context.http = build_http_client();
    context.clock = clock;
  }

  static std::string seed_of(int project, int version) { return fmt::format("p{}-v{}", project, version); }
  static std::uint64_t size_of(int project, int version) { return 30 + project * 3 + version; }
  static ContentItem catalogue_item(int project, int version) {
    const std::string seed = seed_of(project, version);
    ContentItem item;
    item.provider = Provider::modrinth;
    item.project_id = fmt::format("p{}", project);
    item.kind = ContentKind::mod;
    item.title = fmt::format("Project {}", project);
    item.file_name = seed + ".jar";
    item.sha1 = fakes::mirror_digest(seed, size_of(project, version));
    item.size = size_of(project, version);
    item.enabled = true;
    item.urls = {server->url(fakes::mirror_path(seed, item.size, item.file_name))};
    return item;
  }
  static std::string catalogue_bytes(int project, int version) {
    return fakes::mirror_bytes(seed_of(project, version), size_of(project, version));
  }

  InstanceDir instance() const { return test::instance_folder(home.path(), "inst"); }
  fs::path mods() const { return instance().game() / "mods"; }

  std::map<std::string, std::string> mod_files() const {
    std::map<std::string, std::string> files;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(mods(), error))
      files[entry.path().filename().string()] = test::read_file(entry.path());
    return files;
  }
  ContentLock disk_lock() const { return read_content_lock(instance()).value_or(ContentLock{}); }
  bool in_store(const std::string& bytes) const {
    const fs::path stored = store_path(home.path(), sha1_hex(bytes));
    return fs::is_regular_file(stored) && test::read_file(stored) == bytes;
  }

  // One random sequence; answers the first broken rule (with the step log), or nothing.
  std::optional<std::string> run_sequence(std::uint64_t seed);

  static test::Fakes* server;
  test::ScratchDir home;
  CoreContext context;
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ManualClock> progress_clock = std::make_shared<ManualClock>();
  std::function<void(const ProgressSnapshot&)> on_progress;
  std::shared_ptr<ProgressReporter> reporter = ProgressReporter::create(
      "content:apply",
      [this](const ProgressSnapshot& s) {
        progress_clock->advance(1s);  // every tick reaches the sink
        if (on_progress) on_progress(s);
      },
      progress_clock);
};

test::Fakes* EngineModel::server = nullptr;

// What the player owns, and the change under way.
struct Model {
  std::map<std::string, std::string> player;  // name in mods/ -> bytes
  // The unfinished change's target while its journal is pending.
  std::optional<ContentLock> pending;
};

std::optional<std::string> EngineModel::run_sequence(std::uint64_t seed) {
  std::mt19937_64 random(seed);
  const auto pick = [&](std::size_t count) { return static_cast<std::size_t>(random() % count); };
  const auto chance = [&](int percent) { return static_cast<int>(random() % 100) < percent; };
  // Each sequence alone, so that its seed runs it again: nothing in the store from the ones before.
  fs::remove_all(instance().path());
  fs::remove_all(home.path() / "store");
  fs::create_directories(mods());
  server->reset();
  Model model;
  std::vector<std::string> log;
  int fresh = 0;
  const auto fresh_bytes = [&] { return fmt::format("player bytes {} {} {}", seed, ++fresh, random()); };
  const auto fresh_name = [&] { return fmt::format("own-{}.jar", ++fresh); };

  // The lock's paths in mods/, as installed.
  const auto lock_paths = [](const ContentLock& lock) {
    std::set<std::string> names;
    for (const ContentItem& item : lock.items) names.insert(installed_path(item).filename().string());
    return names;
  };
  const auto taken = [&](const std::string& name) { return fs::exists(fs::symlink_status(mods() / name)); };

  // The rules, after every step.
  const auto check = [&](bool strict) -> std::optional<std::string> {
    const auto files = mod_files();
    for (const auto& [name, bytes] : model.player) {
      const auto found = files.find(name);
      if (found != files.end() && found->second == bytes) continue;
      if (!strict && in_store(bytes)) continue;  // taken by the unfinished change, its bytes kept
      return fmt::format("the player's {} is {}", name, found == files.end() ? "gone" : "changed");
    }
    if (model.pending) {
      if (!journal_pending(instance())) return std::string("the change's journal is gone");
      return std::nullopt;
    }
    if (journal_pending(instance())) return std::string("a journal is pending after the change ended");
    const ContentLock lock = disk_lock();
    std::set<std::string> expected = lock_paths(lock);
    for (const auto& [name, bytes] : model.player) expected.insert(name);
    std::set<std::string> present;
    for (const auto& [name, bytes] : files) present.insert(name);
    if (present != expected) {
      std::string extra, missing;
      for (const std::string& name : present)
        if (!expected.contains(name)) extra += " " + name;
      for (const std::string& name : expected)
        if (!present.contains(name)) missing += " " + name;
      return fmt::format("mods/ is not the lock's files plus the player's: extra [{}], missing [{}]", extra, missing);
    }
    for (const ContentItem& item : lock.items)
      if (sha1_hex(files.at(installed_path(item).filename().string())) != item.sha1)
        return fmt::format("{} does not hold its item's bytes", item.file_name);
    return std::nullopt;
  };

  // A change that landed took over the player's files at its target's names: the same bytes became the lock's file,
  // other bytes had to be kept. Either way the name is the lock's from now on.
  // A file under an item's other form holding the item's bytes is that item's file, renamed into place.
  const auto landed = [&](const ContentLock& target) -> std::optional<std::string> {
    const std::set<std::string> installed = lock_paths(target);
    std::set<std::string> names = installed;
    for (ContentItem item : target.items) {
      item.enabled = !item.enabled;
      names.insert(installed_path(item).filename().string());
    }
    const auto files = mod_files();
    for (const std::string& name : names) {
      const auto own = model.player.find(name);
      if (own == model.player.end()) continue;
      const auto found = files.find(name);
      if (!installed.contains(name) && found != files.end() && found->second == own->second) continue;
      if (!in_store(own->second)) return fmt::format("the player's {} was replaced and its bytes are lost", name);
      model.player.erase(own);
    }
    model.pending.reset();
    return std::nullopt;
  };

  for (int step = 0; step < kStepsPerSequence; ++step) {
    clock->advance(1s);
    const ContentLock lock = disk_lock();
    const int move = static_cast<int>(pick(model.pending ? 10 : 9));
    std::string what;
    bool strict = !model.pending;
    if (move <= 3) {
      // The player's own moves.
      if (move == 0 || model.player.empty()) {
        const std::string name = fresh_name();
        model.player[name] = fresh_bytes();
        test::write_file(mods() / name, model.player[name]);
        what = "player adds " + name;
      } else {
        auto own = std::next(model.player.begin(), static_cast<long>(pick(model.player.size())));
        const std::string name = own->first;
        if (move == 1) {
          own->second = fresh_bytes();
          test::write_file(mods() / name, own->second);
          what = "player edits " + name;
        } else if (move == 2) {
          fs::remove(mods() / name);
          model.player.erase(own);
          what = "player removes " + name;
        } else {
          const std::string to = fresh_name();
          fs::rename(mods() / name, mods() / to);
          // What lay under the name is what the player renamed: while a change is pending that may be the file the
          // change placed over theirs (theirs is kept, and a Discard brings it back under its own name).
          model.player[to] = test::read_file(mods() / to);
          model.player.erase(name);
          what = "player renames " + name + " to " + to;
        }
      }
    } else if (move == 4) {
      // A file at the name of a catalogue file (a change's target, or one to come): the same bytes or others.
      const int project = static_cast<int>(pick(kProjects));
      const int version = 1 + static_cast<int>(pick(2));
      const std::string name = catalogue_item(project, version).file_name;
      if (taken(name)) continue;
      model.player[name] = chance(50) ? catalogue_bytes(project, version) : fresh_bytes();
      test::write_file(mods() / name, model.player[name]);
      what = "player puts " + name + (model.player[name] == catalogue_bytes(project, version) ? " (same bytes)" : "");
    } else if (move <= 7) {
      // A content change: add, replace, remove, toggle; or an import of what lies untracked.
      const bool import = move == 7 && chance(30);
      ContentLock target = lock;
      if (!import) {
        for (int edits = 1 + static_cast<int>(pick(3)); edits > 0; --edits) {
          const int project = static_cast<int>(pick(kProjects));
          const std::string key = fmt::format("modrinth:p{}", project);
          const auto at =
              std::ranges::find_if(target.items, [&](const ContentItem& i) { return content_item_key(i) == key; });
          if (at == target.items.end()) {
            target.items.push_back(catalogue_item(project, 1 + static_cast<int>(pick(2))));
          } else if (chance(40)) {
            const bool enabled = at->enabled;
            *at = catalogue_item(project, at->file_name == seed_of(project, 1) + ".jar" ? 2 : 1);
            at->enabled = enabled;
          } else if (chance(50)) {
            target.items.erase(at);
          } else {
            at->enabled = !at->enabled;
          }
        }
      }
      // How it ends: a download that fails, Cancel or a kill part-way, or not at all.
      const int ending = static_cast<int>(pick(5));
      std::string fault;
      std::uint64_t stop_at = 0;
      if (ending == 1) {
        std::vector<const ContentItem*> fetched;
        for (const ContentItem& item : target.items)
          if (!fs::exists(store_path(home.path(), item.sha1))) fetched.push_back(&item);
        if (!fetched.empty()) {
          const ContentItem& failing = *fetched[pick(fetched.size())];
          server->add({.path = fakes::mirror_path(failing.file_name.substr(0, failing.file_name.size() - 4),
                                                  failing.size, failing.file_name),
                       .times = -1,
                       .status = 503});
          fault = " (download of " + failing.file_name + " fails)";
        }
      } else if (ending >= 2) {
        stop_at = pick(target.items.size() + 1);
      }
      CancelToken cancel;
      on_progress = [&](const ProgressSnapshot& s) {
        if (ending < 2 || s.stage != "Installing files" || s.done_items != stop_at) return;
        if (ending == 2)
          cancel.cancel();
        else
          throw Killed{};
      };
      if (ending == 2) fault = fmt::format(" (Cancel after {} placed)", stop_at);
      if (ending >= 3) fault = fmt::format(" (killed after {} placed)", stop_at);
      what = (import ? std::string("import") : fmt::format("change to {} items", target.items.size())) + fault;
      const auto before = mod_files();
      bool killed = false;
      bool ok = false;
      std::optional<CoreError> error;
      try {
        auto claim = claim_instance("inst").value();
        if (import) {
          auto done =
              import_files(context, claim, instance(), {}, "1.20.1", Loader::fabric, false, nullptr, cancel, *reporter);
          ok = done.has_value();
          if (!done) error = done.error();
        } else {
          auto done = apply_content(context, claim, instance(), target, "change", cancel, *reporter, 8);
          ok = done.has_value();
          if (!done) error = done.error();
        }
      } catch (const Killed&) {
        killed = true;
      }
      on_progress = nullptr;
      server->reset();
      if (model.pending) {
        // Over an unfinished change nothing runs: refused, nothing touched.
        if (ok || killed)
          return fmt::format("step {}: {} ran over an unfinished change\n{}", step, what, fmt::join(log, "\n"));
        if (mod_files() != before)
          return fmt::format("step {}: a refused {} changed mods/\n{}", step, what, fmt::join(log, "\n"));
        what += " refused";
      } else if (ok) {
        if (import) {
          target = disk_lock();
          // The untracked files were adopted: the player agreed, they are the lock's now.
          for (const std::string& name : lock_paths(target)) model.player.erase(name);
        }
        if (auto broken = landed(target))
          return fmt::format("step {}: {}: {}\n{}", step, what, *broken, fmt::join(log, "\n"));
      } else if (journal_pending(instance())) {
        model.pending = import ? std::optional<ContentLock>(read_journal(instance()).value().target) : target;
        strict = false;
        what += killed ? " (pending)" : " failed: " + error->display();
      } else if (mod_files() != before) {
        return fmt::format("step {}: {} failed with nothing pending and changed mods/\n{}", step, what,
                           fmt::join(log, "\n"));
      } else {
        what += " refused: " + (error ? error->display() : std::string("killed"));
      }
    } else if (move == 8) {
      // The next start's Resume (as Play does), or Discard; without a change pending, another add.
      if (!model.pending) continue;
      if (chance(50)) {
        auto resumed =
            replay_journal(context, claim_instance("inst").value(), instance(), CancelToken::never(), *reporter);
        what = "resume";
        if (!resumed)
          return fmt::format("step {}: resume failed: {}\n{}", step, resumed.error().display(), fmt::join(log, "\n"));
        if (auto broken = landed(*model.pending))
          return fmt::format("step {}: {}: {}\n{}", step, what, *broken, fmt::join(log, "\n"));
      } else {
        // Discard puts back what the change replaced: a player's file it kept comes back where its name lies empty
        // (the player moved or removed the file the change placed there, or their own before it was replaced).
        std::map<std::string, std::string> comes_back;
        if (auto journal = read_journal(instance()); journal && journal->before)
          for (const PathBefore& record : *journal->before)
            if (const auto path = recorded_path(record); path && record.kept && !taken(path->filename().string()) &&
                                                         fs::is_regular_file(store_path(home.path(), *record.kept)))
              comes_back[path->filename().string()] = test::read_file(store_path(home.path(), *record.kept));
        const auto before = mod_files();
        auto discarded = discard_unfinished_change(context, claim_instance("inst").value(), instance());
        what = "discard";
        // A Discard that can't undo the change without taking a player's file refuses, touching nothing.
        if (!discarded && discarded.error().kind == ErrorKind::conflict && mod_files() == before &&
            journal_pending(instance())) {
          log.push_back(fmt::format("  {:2} discard refused: {}", step, discarded.error().display()));
          continue;
        }
        if (!discarded)
          return fmt::format("step {}: discard failed: {}\n{}", step, discarded.error().display(),
                             fmt::join(log, "\n"));
        for (auto& [name, bytes] : comes_back) model.player[name] = std::move(bytes);
        model.pending.reset();
      }
      strict = true;
    } else {
      // While a change is pending: a file at one of its target's names.
      const ContentLock& target = *model.pending;
      const ContentItem& item = target.items.empty() ? catalogue_item(0, 1) : target.items[pick(target.items.size())];
      const std::string name = item.file_name;
      if (taken(name)) continue;
      const fs::path stored = store_path(home.path(), item.sha1);
      const std::string bytes = !chance(60)                   ? fresh_bytes()
                                : fs::is_regular_file(stored) ? test::read_file(stored)
                                                              : std::string();
      if (bytes.empty()) continue;  // the store never got it: the player has no copy either
      model.player[name] = bytes;
      test::write_file(mods() / name, bytes);
      what = "player puts " + name + " while the change is pending" +
             (sha1_hex(bytes) == item.sha1 ? " (same bytes)" : "");
    }
    log.push_back(fmt::format("  {:2} {}", step, what));
    if (auto broken = check(strict))
      return fmt::format("step {}: after {}: {}\n{}", step, what, *broken, fmt::join(log, "\n"));
  }
  return std::nullopt;
}

TEST_F(EngineModel, SeededSequencesKeepThePlayersFilesAndLeaveOnlyTheLocksBesideThem) {
  const std::uint64_t first = env_number("KAVRO_ENGINE_MODEL_SEED", 1);
  const std::uint64_t count = env_number("KAVRO_ENGINE_MODEL_SEQUENCES", kShortRunSequences);
  std::uint64_t failed = 0;
  for (std::uint64_t seed = first; seed < first + count; ++seed) {
    std::optional<std::string> broken;
    try {
      broken = run_sequence(seed);
    } catch (const fs::filesystem_error& error) {
      // A move of the player's on a file the model holds theirs that is no longer there.
      broken = fmt::format("the player's file is gone: {}", error.what());
    }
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
