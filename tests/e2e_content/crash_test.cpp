// Crash safety of content changes: kavro-driver killed with SIGKILL at chosen moments of an apply (before its
// answer, after some of its events, during a stalled download), then started again and the instance repaired: the
// journal is finished (or discarded, itself killed part-way in some rounds and run again: then the lock is the one
// from before), the lock is one of the two and matches the files exactly, and no ".part" is left anywhere.
// Also: a second change of an instance while one runs is refused.
#include <chrono>
#include <filesystem>
#include <random>
#include <set>
#include <thread>

#include <fmt/format.h>

#include "content_driver.hpp"
#include "core/app/paths.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::text_at;

constexpr int kRuns = 24;
constexpr std::string_view kBusy =
    "This instance is busy with another install or change. Try again when it has finished.";

class ContentCrash : public test::ContentDriver {
 protected:
  ContentItem mod(int i, bool enabled = true) const {
    const std::string seed = fmt::format("crash-{}", i);
    const std::uint64_t size = 120000 + 1000 * static_cast<std::uint64_t>(i);
    const std::string name = fmt::format("m{}.jar", i);
    ContentItem item;
    item.provider = Provider::modrinth;
    item.project_id = fmt::format("m{}", i);
    item.title = fmt::format("Mod {}", i);
    item.file_name = name;
    item.sha1 = fakes::mirror_digest(seed, size);
    item.size = size;
    item.urls = {fakes.url(fakes::mirror_path(seed, size, name))};
    item.enabled = enabled;
    item.installed_at = 1700000000;
    return item;
  }
  // Two locks that differ in every way an apply can: added, removed, kept, disabled.
  ContentLock lock_a() const {
    ContentLock lock;
    for (int i = 0; i < 8; ++i) lock.items.push_back(mod(i));
    return lock;
  }
  ContentLock lock_b() const {
    ContentLock lock;
    for (int i = 4; i < 12; ++i) lock.items.push_back(mod(i, i != 4 && i != 5));
    return lock;
  }
  std::string apply_line(const ContentLock& target) {
    return fmt::format(R"({{"id":{},"cmd":"content_apply","args":{{"id":"pack","reason":"switch","target":{}}}}})",
                       ++id, json::write_compact(target));
  }
  // Lines read until `stop` says so (or the output ends).
  template <class Stop>
  void read_until(Stop stop) {
    while (auto line = driver->read_line(std::chrono::seconds(30))) {
      auto value = json::parse(*line);
      if (value && stop(*value)) return;
    }
  }

  // Every file of the kind folders is a lock item's, in its state, with its bytes; nothing else lies there.
  void expect_lock_matches_files(const ContentLock& lock) {
    std::set<std::string> expected;
    for (const ContentItem& item : lock.items) {
      expected.insert(installed_path(item).string());
      EXPECT_EQ(sha1_hex(test::read_file(game() / installed_path(item))), item.sha1) << item.title;
    }
    std::set<std::string> found;
    for (const char* folder : {"mods", "resourcepacks", "shaderpacks"}) {
      std::error_code error;
      for (const auto& entry : fs::directory_iterator(game() / folder, error))
        found.insert((fs::path(folder) / entry.path().filename()).string());
    }
    EXPECT_EQ(found, expected);
  }
  int campaign(int runs, bool discard);
  void expect_no_part_files() {
    for (const fs::path& root : {home.path() / "store", instance().path()}) {
      std::error_code error;
      for (const auto& entry : fs::recursive_directory_iterator(root, error))
        EXPECT_FALSE(entry.path().string().ends_with(".part")) << entry.path();
    }
  }
};

// Applies that switch between the two locks, each killed at a moment of its own; after each restart a change left
// pending is resumed, or with `discard` thrown away. Answers how many were left pending.
int ContentCrash::campaign(int runs, bool discard) {
  const ContentLock a = lock_a();
  const ContentLock b = lock_b();
  std::mt19937 random(20261214);
  int replays = 0, stalled_kills = 0;
  for (int round = 0; round < runs; ++round) {
    SCOPED_TRACE(fmt::format("round {}", round));
    const ContentLock before = lock();
    const ContentLock& target = before == a ? b : a;
    // Downloads happen only for what the store lacks: an empty store makes every run download.
    fs::remove_all(home / "store");

    const int moment = round % 4;
    if (moment == 2) {
      // One file stalls half-way, so its ".part" lies in the store when the driver dies.
      const ContentItem& slow = target.items[random() % target.items.size()];
      fakes.add({.path = slow.urls[0].substr(fakes.base().size()), .stall_ms = 10000, .stall_after = 5000});
    }
    driver->send(apply_line(target));
    if (moment == 1 || moment == 3) {
      const int events = static_cast<int>(random() % (moment == 1 ? 3 : 8));
      int seen = 0;
      read_until([&](const json::Value& line) {
        if (text_at(line, "event") != "task") return false;
        const json::Value* payload = line.find("payload");
        return seen++ >= events || (payload && text_at(*payload, "kind").ends_with(":done"));
      });
    } else if (moment == 2) {
      read_until([](const json::Value& line) {
        const json::Value* payload = line.find("payload");
        const json::Value* progress = payload ? payload->find("progress") : nullptr;
        return progress && progress->is_object() && text_at(*progress, "stage") == "Downloading content";
      });
      // The downloads start alongside the journal's write; the kill is meant for an apply under way.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(10);
      while (!fs::exists(instance().pending_journal()) && std::chrono::steady_clock::now() < give_up)
        std::this_thread::yield();
      if (round == 2) {
        EXPECT_EQ(refused("content_apply", R"({"id":"pack","reason":"again","target":{"items":[]}})"), kBusy)
            << "a second change waits for the first";
      }
      ++stalled_kills;
    }
    kill();
    fakes.reset();

    start();
    // The lock as the kill left it: the one before, or the target when the kill came after it was written and
    // before the journal went. That is the last completed state a Discard keeps.
    const ContentLock found = lock();
    const json::Value view = result("content_view", R"({"id":"pack"})");
    const bool pending = view.find("pending_journal")->as_bool() == true;
    if (pending && discard) {
      ++replays;
      if (round % 2) {
        // A Discard killed wherever it has got to: run again, it still comes back right.
        driver->send(fmt::format(R"({{"id":{},"cmd":"content_discard_journal","args":{{"id":"pack"}}}})", ++id));
        for (auto spins = random() % 20000; spins > 0; --spins) std::this_thread::yield();
        kill();
        start();
      }
      EXPECT_TRUE(result("content_discard_journal", R"({"id":"pack"})").is_null());
    } else if (pending) {
      ++replays;
      const json::Value done = run("content_repair", R"({"id":"pack"})");
      EXPECT_EQ(text_at(done, "kind"), "content:recover:done");
      EXPECT_TRUE(done.find("error")->is_null()) << json::write_compact(done);
    }
    EXPECT_FALSE(fs::exists(instance().pending_journal()));
    const ContentLock after = lock();
    EXPECT_TRUE(after == before || after == target) << "the lock is the one before or the target";
    if (pending && discard) {
      EXPECT_EQ(after, found) << "a discarded change leaves the lock it found";
    }
    expect_lock_matches_files(after);
    expect_no_part_files();
  }
  EXPECT_EQ(stalled_kills, runs / 4);
  return replays;
}

TEST_F(ContentCrash, KilledAtAnyMomentTheChangeIsFinishedAndTheLockMatchesTheFiles) {
  EXPECT_GE(campaign(kRuns, false), kRuns / 4) << "enough kills landed inside an apply";
}

TEST_F(ContentCrash, KilledAtAnyMomentAndDiscardedTheFilesMatchTheLockFromBefore) {
  EXPECT_GE(campaign(kRuns / 2, true), kRuns / 8) << "enough kills landed inside an apply";
}

}  // namespace
}  // namespace kavro
