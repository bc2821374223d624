// Mod packs through kavro-driver against kavro-fakes: pack_inspect on a real index and on hostile archives, a
// 60-file install with an optional file left out, a cancelled install finished by a resume that fetches no stored
// content again while a second resume is refused, a CurseForge file that must be fetched by hand, and installs
// straight from both catalogues.
#include <gtest/gtest.h>
#include <httplib.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "core/app/paths.hpp"
#include "core/base/hash.hpp"
#include "core/content/content.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json_record.hpp"
#include "support/archives.hpp"
#include "support/driver_process.hpp"
#include "support/fakes.hpp"
#include "support/scratch_dir.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::DriverProcess;
using test::Fault;
using Entries = std::vector<std::pair<std::string, std::string>>;

// A missing member prints as "<missing>", so a failed comparison shows what was absent instead of
// dereferencing null. Strings keep their JSON quotes, which is why the tests compare against
// values such as R"("ghost")".
std::string compact(const json::Value* value) { return value ? json::write_compact(*value) : "<missing>"; }

// An absent member and one that is not a string both give an empty string. Where a test must tell
// null from absent it uses compact() instead.
std::string text_at(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  const auto text = member ? member->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

// One row of a test pack, served by the fake's file mirror.
struct Row {
  // Relative to the instance's minecraft folder. It is also the key that exclude_optional takes
  // for an mrpack row.
  std::string path;
  std::string url;
  std::string sha1;
  std::string sha512;
  std::uint64_t size = 0;
  // Written to env.client in the index. "optional" makes the row one that an install may leave
  // out.
  std::string client = "required";
};

// GoogleTest builds a new fixture for each test, so every test has its own home folder, fakes and
// driver process, and no store, cache or request log carries over.
class PackEndToEnd : public ::testing::Test {
 protected:
  // endpoints.json is copied from the fakes' home into the driver's home before the driver is
  // created, so the file is already there when the process starts.
  PackEndToEnd() {
    test::write_file(home / "endpoints.json", test::read_file(fakes.home() / "endpoints.json"));
    driver.emplace(
        DriverProcess::Options{home.path(), {}, {{"KAVRO_CURSEFORGE_KEY", std::string(test::kFakeCurseForgeKey)}}});
  }

  // The address and both digests come from the same seed and size, so the index agrees with the
  // bytes the mirror serves. Change one of them in a test and the others must follow.
  Row mirror_row(std::string path, std::string_view seed, std::uint64_t size) {
    // The part after the last slash: "mods/m29.jar" gives "m29.jar". Without a slash, rfind
    // returns npos, npos + 1 wraps to 0, and the whole path is the name.
    const std::string name = path.substr(path.rfind('/') + 1);
    return Row{path, fakes.url(fakes::mirror_path(seed, size, name)), fakes::mirror_digest(seed, size),
               fakes::mirror_digest(seed, size, HashAlgo::sha512), size};
  }

  // The primary file of a project's first version in the Modrinth fake, as a row under mods/.
  Row catalogue_row(std::string_view project) {
    // Asks the fake over HTTP directly, not through the driver, so the row holds what the
    // catalogue itself publishes, and an install can later match the file to its project.
    httplib::Client client(fakes.base());
    auto answer = client.Get(fmt::format("/modrinth/v2/project/{}/version", project));
    EXPECT_TRUE(answer && answer->status == 200);
    const json::Value versions = *json::parse(answer ? answer->body : "[]");
    // file and hashes are references into versions, which therefore has to stay a named local
    // until the row has been built from copies.
    const json::Value& file = (*versions.as_array()->front().find("files")->as_array()).front();
    const json::Value& hashes = *file.find("hashes");
    return Row{"mods/" + text_at(file, "filename"), text_at(file, "url"), text_at(hashes, "sha1"),
               text_at(hashes, "sha512"), *file.find("size")->as_u64()};
  }

  // Every pack written here is called "Sixty Files", whatever its file name, so each install of
  // one creates the instance "sixty-files". Tests that look an instance up by that id depend on
  // this.
  fs::path write_mrpack(std::string_view file_name, const std::vector<Row>& rows, const Entries& extra) {
    json::Array files;
    for (const Row& row : rows) {
      files.push_back(json::Object{{"path", row.path},
                                   {"hashes", json::Object{{"sha1", row.sha1}, {"sha512", row.sha512}}},
                                   {"env", json::Object{{"client", row.client}, {"server", "required"}}},
                                   {"downloads", json::Array{json::Value(row.url)}},
                                   {"fileSize", row.size}});
    }
    const json::Value index =
        json::Object{{"formatVersion", 1},
                     {"game", "minecraft"},
                     {"versionId", "2.4.0"},
                     {"name", "Sixty Files"},
                     {"summary", "A pack for the tests"},
                     {"files", std::move(files)},
                     {"dependencies", json::Object{{"minecraft", "1.20.1"}, {"fabric-loader", "0.19.3"}}}};
    // The index is the first archive entry. The extra entries follow in the order given, with
    // their names untouched, so a test can add hostile paths too.
    Entries entries{{"modrinth.index.json", json::write_pretty(index)}};
    entries.insert(entries.end(), extra.begin(), extra.end());
    const fs::path path = scratch / std::string(file_name);
    test::write_zip(path, entries);
    return path;
  }

  // Gives the whole reply, including its "ok" member, for tests that expect a command to be
  // refused. result() is for commands that should succeed and gives only their value.
  json::Value answer(std::string_view cmd, const json::Value& args) { return driver->ask(cmd, args); }
  json::Value result(std::string_view cmd, const json::Value& args) { return driver->result(cmd, args); }
  // For commands that start a task: their result is the task id, which finish() then follows. A
  // result that is not a string gives an empty id.
  std::string start(std::string_view cmd, const json::Value& args) {
    return std::string(result(cmd, args).as_str().value_or(""));
  }
  // exclude_optional is sent even when empty, because pack_install rejects options without it.
  std::string install(const fs::path& pack, json::Array exclude = {}) {
    return start("pack_install", json::Object{{"path", pack.string()},
                                              {"options", json::Object{{"exclude_optional", std::move(exclude)}}}});
  }

  // Reads events until the task's last one (answered) or, with a stage, until the task reports that stage.
  json::Value finish(const std::string& task, std::string_view stop_at_stage = {},
                     std::string_view last_kind = "pack:done") {
    // Events kept by earlier reads are taken out first and replayed in order before anything new
    // is read from the driver. Moving them to a local list lets the loop put other tasks' events
    // back into driver->events without meeting them again in this call.
    std::vector<json::Value> pending = std::move(driver->events);
    // A moved-from vector is valid but its contents are unspecified, so it is cleared before
    // events are pushed back.
    driver->events.clear();
    std::size_t next = 0;
    for (;;) {
      std::optional<json::Value> value;
      if (next < pending.size()) {
        value = pending[next++];
      } else {
        // The 60 seconds apply to each line, not to the whole task: a long install that keeps
        // reporting does not run out of time.
        auto line = driver->read_line(std::chrono::seconds(60));
        if (!line) break;
        auto parsed = json::parse(*line);
        if (!parsed) continue;
        value = std::move(*parsed);
      }
      // Events that do not belong to a task are dropped here and cannot be seen by a later
      // finish().
      if (text_at(*value, "event") != "task") continue;
      const json::Value& payload = *value->find("payload");
      if (text_at(payload, "id") != task) {
        // Another task's event is kept for the finish() call that will ask for it. With two
        // resumes running, waiting for the second would otherwise lose the end of the first.
        driver->events.push_back(*value);
        continue;
      }
      // Checked before the stage, so a task that ends early returns its last payload instead of
      // leaving the caller waiting for a stage that will not come.
      if (text_at(payload, "kind") == last_kind) return payload;
      const json::Value* progress = payload.find("progress");
      // Matches by prefix, so a stage may carry more text after the wanted words. The empty check
      // is needed because every string starts with an empty one, and the first progress event
      // would end the wait.
      if (!stop_at_stage.empty() && progress && text_at(*progress, "stage").starts_with(stop_at_stage)) {
        return payload;
      }
    }
    // This failure does not stop the test. The caller gets a null value and carries on.
    ADD_FAILURE() << "the task did not end";
    return json::Value();
  }

  // Reads the record from disk instead of asking the driver, so the tests check what was really
  // persisted. If reading fails, the failure is recorded and a default Instance is returned.
  Instance stored(std::string_view instance) {
    auto read = read_instance_file(home / "instances" / std::string(instance) / "instance.json");
    // The streamed part is evaluated only when the check fails, so error() is not touched on a
    // successful read.
    EXPECT_TRUE(read) << read.error().display();
    return read.value_or(Instance{});
  }
  ContentLock lock_of(std::string_view instance) {
    auto dir = InstanceDir::make(home.path(), instance);
    auto lock = read_content_lock(*dir);
    EXPECT_TRUE(lock) << lock.error().display();
    return lock.value_or(ContentLock{});
  }

  // The folder names come in no particular order, and the iterator throws if the instances folder
  // does not exist, so call this only after an install has made one.
  std::vector<std::string> list_instance_ids() {
    std::vector<std::string> ids;
    for (const fs::directory_entry& entry : fs::directory_iterator(home / "instances")) {
      ids.push_back(entry.path().filename().string());
    }
    return ids;
  }

  // Members are destroyed in reverse order: the driver goes first, while its home folder and the
  // fake servers it talks to still exist. Keep fakes first and driver last.
  test::Fakes fakes;
  test::ScratchDir home;
  test::ScratchDir scratch;
  // Optional so that the process starts in the constructor's body, after endpoints.json is
  // written, and not during member initialisation.
  std::optional<DriverProcess> driver;
};

TEST_F(PackEndToEnd, InspectAnswersARealIndexAndHostileArchivesWriteNothing) {
  const fs::path real = scratch / "monumenta.mrpack";
  test::write_zip(real, {{"modrinth.index.json", test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "modpack" /
                                                                 "mrpack_index_fabric_1.19.4_monumenta.json")},
                         {"overrides/config/continuity.json", "{}"}});
  const json::Value info = result("pack_inspect", json::Object{{"path", real.string()}});
  const std::string text = json::write_compact(info);
  // Only the start of the answer is compared, which fixes the member order and the first of the
  // file rows. For an mrpack row, key, name and path are the same text and cf is null.
  EXPECT_TRUE(text.starts_with(
      R"({"author":null,"dependencies":{"fabric-loader":"0.14.22","minecraft":"1.19.4"},"files":[{"cf":null,)"
      R"("client":"required","key":"mods/continuity-3.0.0-beta.3+1.19.4.jar",)"
      R"("name":"mods/continuity-3.0.0-beta.3+1.19.4.jar","path":"mods/continuity-3.0.0-beta.3+1.19.4.jar",)"
      R"("server":"required",)"
      R"("sha1":"f920bfb994691ffb75834e041dfa98d510609aee",)"))
      << text;
  EXPECT_EQ(info.find("files")->as_array()->size(), 46u);
  // Only the entry under overrides/ is counted, not the index.
  EXPECT_EQ(compact(info.find("override_count")), "1");
  EXPECT_EQ(compact(info.find("name")), R"("Provi's Monumenta Modpack")");
  EXPECT_EQ(compact(info.find("loader_version")), R"("0.14.22")");

  // A zip-slip override entry and an unsafe file row: inspect warns about the row; an install fails without
  // writing outside the new instance.
  const Row good = mirror_row("mods/good.jar", "hostile-good", 900);
  // A copy of the good row, so its address, size and hashes are valid and the path is the only
  // thing wrong with it.
  Row outside = good;
  outside.path = "../../outside.jar";
  const fs::path hostile =
      write_mrpack("hostile.mrpack", {good, outside}, {{"overrides/../../../escaped.txt", "gotcha"}});
  const json::Value warned = result("pack_inspect", json::Object{{"path", hostile.string()}});
  EXPECT_EQ(compact(warned.find("warnings")), R"(["Skipped unsafe path ../../outside.jar"])");
  // The same archive that pack_inspect accepted with a warning fails as an install, and the error
  // names the override entry, not the file row.
  const json::Value done = finish(install(hostile));
  EXPECT_EQ(text_at(*done.find("error"), "message"),
            "archive error: pack contains an unsafe path: "
            "overrides/../../../escaped.txt");
  // Where the override would land if its prefix were stripped and the rest joined to
  // instances/sixty-files/minecraft: three steps up from there is the home folder.
  EXPECT_FALSE(fs::exists(home / "escaped.txt"));
  // Where it would land with "overrides" kept as a folder: one of the three steps up is spent
  // leaving that folder, so the path ends in instances.
  EXPECT_FALSE(fs::exists(home / "instances" / "escaped.txt"));
  // Two steps up from the minecraft folder, which is where the row's path ../../outside.jar
  // points.
  EXPECT_FALSE(fs::exists(home / "instances" / "outside.jar"));
  // The failed install leaves its instance behind with a record marked incomplete.
  EXPECT_EQ(stored("sixty-files").state.status, InstallStatus::incomplete);

  const json::Value missing = answer("pack_inspect", json::Object{{"path", (scratch / "none.mrpack").string()}});
  EXPECT_EQ(compact(missing.find("ok")), "false");
}

TEST_F(PackEndToEnd, ArgumentsAreCheckedAtOnceAndEverythingElseInTheTask) {
  // The archive does not exist either, yet the reply complains about the options: arguments are
  // decoded before the path is looked at.
  const json::Value rejected =
      answer("pack_install", json::Object{{"path", "/nowhere.mrpack"}, {"options", json::Object{{"name", "x"}}}});
  EXPECT_EQ(compact(rejected.find("ok")), "false");
  EXPECT_NE(json::write_compact(rejected).find(
                "invalid args `options` for command `pack_install`: missing field `exclude_optional`"),
            std::string::npos)
      << json::write_compact(rejected);
  const json::Value not_object = answer("pack_install", json::Object{{"path", "/nowhere.mrpack"}, {"options", 3}});
  EXPECT_NE(json::write_compact(not_object).find("expected struct PackOptions"), std::string::npos)
      << json::write_compact(not_object);

  // With well-formed arguments the command does return a task id, and the missing archive only
  // shows up as the error in the task's last event.
  json::Value done = finish(install(scratch / "nowhere.mrpack"));
  EXPECT_EQ(text_at(*done.find("error"), "kind"), "io");
  EXPECT_EQ(compact(done.find("result")), "null");
  done = finish(start("pack_resume", json::Object{{"id", "ghost"}}));
  EXPECT_EQ(text_at(*done.find("error"), "message"), "instance ghost does not exist");
  // The last event of a resume names the instance it was asked for, even when there is no such
  // instance.
  EXPECT_EQ(compact(done.find("instance")), R"("ghost")");
}

TEST_F(PackEndToEnd, SixtyFilePackInstallsReadyWithItsOptionalFileLeftOut) {
  std::vector<Row> rows{catalogue_row("fabric-api"), catalogue_row("cloth-config")};
  for (int i = 0; i < 50; ++i)
    rows.push_back(mirror_row(fmt::format("mods/mod-{:02}.jar", i), fmt::format("m{}", i), 2000 + i));
  for (int i = 0; i < 4; ++i)
    rows.push_back(mirror_row(fmt::format("resourcepacks/rp-{}.zip", i), fmt::format("r{}", i), 700));
  // These rows are installed like the others but are not content items, so they do not appear in
  // the lock. Only the loop over rows further down checks them.
  for (int i = 0; i < 3; ++i)
    rows.push_back(mirror_row(fmt::format("config/pack/c{}.json", i), fmt::format("c{}", i), 64));
  Row optional = mirror_row("mods/left-out.jar", "optional", 1234);
  optional.client = "optional";
  rows.push_back(optional);
  // 2 + 50 + 4 + 3 + 1 rows. The lock count below is worked out from the same numbers, so change
  // them together.
  ASSERT_EQ(rows.size(), 60u);
  // shared.txt is in both override folders to show which one wins. bundled.jar is not a valid
  // archive and still has to be locked as a mod.
  const fs::path pack = write_mrpack("sixty.mrpack", rows,
                                     {{"overrides/config/shared.txt", "from overrides"},
                                      {"client-overrides/config/shared.txt", "from client overrides"},
                                      {"overrides/options.txt", "fov:0.25\n"},
                                      {"overrides/mods/bundled.jar", "not a real jar"}});

  const json::Value done = finish(install(pack, json::Array{json::Value("mods/left-out.jar")}));
  EXPECT_EQ(compact(done.find("error")), "null");
  // On success the new id is in result and instance is null. The failed resumes in the other tests
  // fill in instance.
  EXPECT_EQ(compact(done.find("instance")), "null");
  ASSERT_TRUE(done.find("result") && done.find("result")->is_object());
  const std::string instance = text_at(*done.find("result"), "id");
  EXPECT_EQ(instance, "sixty-files");
  const Instance record = stored(instance);
  EXPECT_EQ(record.state, InstallState::of(InstallStatus::ready));
  EXPECT_EQ(record.preset, std::nullopt);
  EXPECT_FALSE(record.companion);
  ASSERT_TRUE(record.pack);
  // An archive installed from a path on disk has the provider "local". The version name comes from
  // versionId in the index.
  EXPECT_EQ(record.pack->provider, "local");
  EXPECT_EQ(record.pack->version_name, "2.4.0");

  const fs::path game = home / "instances" / instance / "minecraft";
  const ContentLock lock = lock_of(instance);
  EXPECT_EQ(lock.items.size(), 57u);  // 2 + 50 + 4 from the pack and the bundled jar of the overrides
  // Only the items matched to a catalogue project have a project_id. Collecting their titles in a
  // set also requires the two names to differ.
  std::set<std::string> identified;
  for (const ContentItem& item : lock.items) {
    EXPECT_EQ(item.origin, Origin::modpack) << item.file_name;
    EXPECT_NE(item.file_name, "left-out.jar");
    if (item.project_id) identified.insert(item.title);
    // The path is built from the item's kind, so a resource pack locked as a mod would not be
    // found here.
    const fs::path file = game / content_kind_folder(item.kind) / item.file_name;
    auto digest = file_sha1(file);
    // Must stop the test on failure, since the next line dereferences the digest.
    ASSERT_TRUE(digest) << file;
    EXPECT_EQ(*digest, item.sha1) << file;
  }
  EXPECT_EQ(identified.size(), 2u) << "both catalogue files are named from the Modrinth fake";
  // Checks the pack's own list against the disk, which also covers the config files that the lock
  // does not hold.
  for (const Row& row : rows) {
    if (row.client == "optional") {
      EXPECT_FALSE(fs::exists(game / row.path));
      continue;
    }
    auto digest = file_sha1(game / row.path);
    ASSERT_TRUE(digest) << row.path;
    EXPECT_EQ(*digest, row.sha1) << row.path;
  }
  EXPECT_EQ(test::read_file(game / "config/shared.txt"), "from client overrides");
  EXPECT_EQ(test::read_file(game / "options.txt"), "fov:0.25\n");
  // The staging folder has to be gone once the install is ready, while the archive and the chosen
  // options stay. pack_resume is given nothing but an id, so the instance keeps what it was
  // installed from.
  EXPECT_FALSE(fs::exists(home / "instances" / instance / ".kavro" / "staging"));
  EXPECT_TRUE(fs::exists(home / "instances" / instance / ".kavro" / "pack.mrpack"));
  // The file is compared byte for byte, indentation and member order included. Options that the
  // caller did not give are written as null.
  EXPECT_EQ(test::read_file(home / "instances" / instance / ".kavro" / "pack-options.json"),
            "{\n  \"name\": null,\n  \"exclude_optional\": [\n    \"mods/left-out.jar\"\n  ],\n"
            "  \"origin_provider\": null,\n  \"project_id\": null,\n  \"version_id\": null\n}");
}

TEST_F(PackEndToEnd, CancelledInstallResumesWithoutFetchingStoredContentAndRefusesASecondResume) {
  std::vector<Row> rows;
  for (int i = 0; i < 30; ++i)
    rows.push_back(mirror_row(fmt::format("mods/m{:02}.jar", i), fmt::format("s{}", i), 4096));
  const fs::path pack = write_mrpack("stall.mrpack", rows, {});
  // Has to be built from the same seed, size and name as the row for i = 29, or the fault would
  // match no request.
  const std::string stalled_path = fakes::mirror_path("s29", 4096, "m29.jar");
  // The fault has to outlast a single request (times = -1), because the first resume must hang on
  // the same file after the install did.
  const Fault stall{.path = stalled_path, .times = -1, .stall_ms = 30000, .stall_after = 100};

  // Added before the install starts, so that m29 cannot arrive ahead of it.
  fakes.add(stall);
  std::string task = install(pack);
  finish(task, "Downloading content");
  // The apply runs: m29 hangs while the others reach the store; wait until they have.
  const auto stored_count = [&] {
    // Content is stored under its SHA-1, so the hashes in the rows are enough to see which files
    // have arrived.
    std::size_t found = 0;
    for (const Row& row : rows) found += fs::exists(store_path(home.path(), row.sha1)) ? 1 : 0;
    return found;
  };
  // Each poll waits at most 10 ms for a line, so a silent driver is given about 30 seconds in all.
  for (int polls = 0; stored_count() < 29 && polls < 3000; ++polls) {
    // Waiting on the driver's output, keeping what it says for finish().
    if (auto line = driver->read_line(std::chrono::milliseconds(10))) {
      // Lines read here are gone from the driver's output, so its events are queued for the next
      // finish() to replay.
      if (auto value = json::parse(*line)) driver->events.push_back(std::move(*value));
    }
  }
  // Exactly 29: with fewer stored, the later check that only one file is fetched again would fail
  // for the wrong reason.
  ASSERT_EQ(stored_count(), 29u);
  result("task_cancel", json::Object{{"id", task}});
  // Cancelling only asks the task to stop. The record on disk is read after the task's last event,
  // when its final state has been written.
  json::Value done = finish(task);
  EXPECT_EQ(text_at(*done.find("error"), "kind"), "cancelled");
  const std::string instance = "sixty-files";
  EXPECT_EQ(stored(instance).state, InstallState::incomplete("operation cancelled"));

  // Two resumes at once: the second is refused while the first holds the instance.
  const std::string first = start("pack_resume", json::Object{{"id", instance}});
  // Wait until the first resume is really at work, otherwise the second could get to the instance
  // before it.
  finish(first, "Downloading content");
  // The second resume still gets a task id. Its refusal comes as that task's error, not in the
  // reply to the command.
  const std::string second = start("pack_resume", json::Object{{"id", instance}});
  const json::Value refused = finish(second);
  EXPECT_EQ(text_at(*refused.find("error"), "kind"), "conflict");
  EXPECT_EQ(compact(refused.find("instance")), json::write_compact(json::Value(instance)));
  result("task_cancel", json::Object{{"id", first}});
  // The cancelled resume must have ended before the next one starts, or that one would be refused
  // as well.
  finish(first);

  // Removes the stall and starts the request log afresh. Requests from the first install would
  // otherwise be in the set checked below.
  fakes.reset();
  done = finish(start("pack_resume", json::Object{{"id", instance}}));
  EXPECT_EQ(compact(done.find("error")), "null");
  EXPECT_EQ(stored(instance).state, InstallState::of(InstallStatus::ready));
  std::set<std::string> fetched;
  for (const json::Value& request : fakes.requests("/mirror/")) fetched.insert(text_at(request, "path"));
  EXPECT_EQ(fetched, (std::set<std::string>{stalled_path})) << "only the file that never arrived is fetched";
  // The lock lists all 30 files although only one was fetched: the other 29 were taken from the
  // store.
  EXPECT_EQ(lock_of(instance).items.size(), 30u);
}

TEST_F(PackEndToEnd, CurseForgeFileWithoutAddressLeavesTheInstanceIncompleteUntilItIsInTheStore) {
  const std::string manifest = R"({"minecraft":{"version":"1.19.2","modLoaders":[{"id":"fabric-0.14.21",)"
                               R"("primary":true}]},"manifestType":"minecraftModpack","name":"Traders",)"
                               R"("version":"1.0","author":"someone","files":[{"projectID":238222,)"
                               R"("fileID":4087656,"required":true},{"projectID":667389,"fileID":4802504}],)"
                               R"("overrides":"overrides"})";
  const fs::path pack = scratch / "traders.zip";
  test::write_zip(pack, {{"manifest.json", manifest}, {"overrides/config/traders.toml", "a = 1\n"}});

  json::Value done = finish(install(pack));
  // A file that has to be fetched by hand is not an error of the task. It shows only in the
  // instance's state and its pending_manual list.
  EXPECT_EQ(compact(done.find("error")), "null");
  const std::string instance = "traders";
  Instance record = stored(instance);
  EXPECT_EQ(record.state, InstallState::incomplete("1 file(s) must be downloaded manually from CurseForge"));
  ASSERT_EQ(record.pending_manual.size(), 1u);
  const ManualFile manual = record.pending_manual.front();
  // The manifest gives only project and file numbers, so this name comes from the catalogue.
  EXPECT_EQ(manual.file_name, "goblintraders-fabric-1.20.1-1.9.3.jar");
  EXPECT_EQ(manual.file_id, "4802504");
  EXPECT_TRUE(manual.page_url.ends_with("/files/4802504")) << manual.page_url;
  EXPECT_TRUE(fs::exists(home / "instances" / instance / ".kavro" / "pack.zip"));
  // The overrides are already in place although the instance is incomplete.
  EXPECT_EQ(test::read_file(home / "instances" / instance / "minecraft" / "config" / "traders.toml"), "a = 1\n");

  // The player imports the copy fetched by hand; the install is then complete, and a resume keeps it so.
  const std::string bytes = fakes::mirror_bytes("curseforge-4802504", 312370);
  ASSERT_EQ(manual.sha1, sha1_hex(bytes));
  const fs::path download = scratch / manual.file_name;
  test::write_file(download, bytes);
  // The import ends with its own kind of event, so the default "pack:done" would never match. The
  // empty stage means waiting for the end.
  done = finish(start("content_import_manual", json::Object{{"id", instance}, {"file", download.string()}}), {},
                "content:manual:done");
  EXPECT_EQ(compact(done.find("error")), "null");
  // The import puts the bytes into the store under their SHA-1 and clears the pending entry,
  // before any resume runs.
  EXPECT_EQ(test::read_file(store_path(home.path(), sha1_hex(bytes))), bytes);
  EXPECT_TRUE(stored(instance).pending_manual.empty());
  done = finish(start("pack_resume", json::Object{{"id", instance}}));
  EXPECT_EQ(compact(done.find("error")), "null");
  record = stored(instance);
  EXPECT_EQ(record.state, InstallState::of(InstallStatus::ready));
  EXPECT_TRUE(record.pending_manual.empty());
  const ContentLock lock = lock_of(instance);
  // Two items: the file downloaded during the install and the one imported by hand. The second
  // entry in the manifest has no "required" member and is installed like a required one.
  ASSERT_EQ(lock.items.size(), 2u);
  for (const ContentItem& item : lock.items) EXPECT_EQ(item.provider, Provider::curseforge);
  EXPECT_TRUE(fs::exists(home / "instances" / instance / "minecraft" / "mods" / manual.file_name));
}

TEST_F(PackEndToEnd, CurseForgeOptionalFilesAreShownByTheirCatalogueNamesAndKeptByTheirIds) {
  const std::string manifest = R"({"minecraft":{"version":"1.19.2","modLoaders":[{"id":"fabric-0.14.21",)"
                               R"("primary":true}]},"manifestType":"minecraftModpack","name":"Optional",)"
                               R"("version":"1.0","author":"someone","files":[{"projectID":238222,)"
                               R"("fileID":4087656,"required":false},{"projectID":990999,"fileID":990998,)"
                               R"("required":false}],"overrides":"overrides"})";
  const fs::path pack = scratch / "optional.zip";
  test::write_zip(pack, {{"manifest.json", manifest}});
  // The rows' names as the dialog shows them, keyed by what exclude_optional takes.
  auto names = [&] {
    std::map<std::string, std::string> out;
    const json::Value info = result("pack_inspect", json::Object{{"path", pack.string()}});
    // The key is built from both numbers, as in "curseforge:238222:4087656", while the name is
    // only for display.
    for (const json::Value& row : *info.find("files")->as_array()) out[text_at(row, "key")] = text_at(row, "name");
    return out;
  };

  EXPECT_EQ(names(), (std::map<std::string, std::string>{
                         {"curseforge:238222:4087656", "Just Enough Items (JEI) (jei-1.19.2-fabric-11.4.0.286.jar)"},
                         {"curseforge:990999:990998", "CurseForge project 990999, file 990998"},
                     }))
      << "a file the catalogue does not know keeps its numbers";
  // Has to be checked before names() runs again, since that call inspects the pack a second time.
  EXPECT_EQ(fakes.count("/curseforge/v1/mods/files"), 1u) << "one batch for every file";

  // The catalogue out of reach: the numbers, and the inspection still answers.
  fakes.add(Fault{.path = "/curseforge/v1/mods*", .times = -1, .status = 503});
  // The keys are the same as before because they come from the manifest alone, so files can still
  // be left out while the catalogue is down.
  EXPECT_EQ(names(), (std::map<std::string, std::string>{
                         {"curseforge:238222:4087656", "CurseForge project 238222, file 4087656"},
                         {"curseforge:990999:990998", "CurseForge project 990999, file 990998"},
                     }));
}

TEST_F(PackEndToEnd, ModrinthSlugInstallsTheNewestReleaseFromACacheFileWithASafeName) {
  const json::Value done = finish(start("pack_install_remote", json::Object{{"provider", "modrinth"},
                                                                            {"project", "kavro-test-pack"},
                                                                            {"version", json::Value()},
                                                                            {"name", json::Value()}}));
  EXPECT_EQ(compact(done.find("error")), "null");
  EXPECT_EQ(compact(done.find("instance")), "null");
  const std::string instance = text_at(*done.find("result"), "id");
  const Instance record = stored(instance);
  EXPECT_EQ(record.name, "Kavro Test Pack");
  EXPECT_EQ(record.state, InstallState::of(InstallStatus::ready));
  // The slug has been resolved to the project id KvTstPck, and the null version to the release
  // with id KvPck200, version 2.0.
  EXPECT_EQ(record.pack, (PackOrigin{"modrinth", "KvTstPck", "KvPck200", "Kavro Test Pack", "2.0", std::nullopt}));
  std::vector<std::string> cached;
  for (const fs::directory_entry& entry : fs::directory_iterator(home / "cache" / "packs")) {
    cached.push_back(entry.path().filename().string());
  }
  // The name is made of the provider, the version id and the file name. Comparing the whole list
  // also shows that nothing else was left in the cache folder.
  EXPECT_EQ(cached, std::vector<std::string>{"modrinth-KvPck200-kavro_test_pack-2.0.mrpack"});
  const fs::path game = home / "instances" / instance / "minecraft";
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(fs::exists(game / "mods" / fmt::format("pack-mod-{}.jar", i)));
  EXPECT_EQ(test::read_file(game / "config" / "welcome.txt"), "hello");
  EXPECT_EQ(fakes.count("/modrinth/v2/project/kavro-test-pack/version"), 1u);
  EXPECT_EQ(fakes.requests("/modrinth/v2/search").size(), 0u) << "a Modrinth slug needs no search";
}

TEST_F(PackEndToEnd, CurseForgeSlugIsSearchedEncodedAndAPackWithoutAddressNamesItsPage) {
  // The version is always null here, so the driver picks it. name is either the player's own name
  // for the instance or null.
  const auto remote = [&](std::string_view project, json::Value name) {
    return finish(start(
        "pack_install_remote",
        json::Object{
            {"provider", "curseforge"}, {"project", project}, {"version", json::Value()}, {"name", std::move(name)}}));
  };
  json::Value done = remote("kavro-test-pack", json::Value("Mine"));
  EXPECT_EQ(compact(done.find("error")), "null");
  const Instance record = stored(text_at(*done.find("result"), "id"));
  EXPECT_EQ(record.name, "Mine");
  EXPECT_EQ(record.state, InstallState::of(InstallStatus::ready));
  // The name given by the player changes only the instance's name. The pack's origin keeps the
  // catalogue title.
  EXPECT_EQ(record.pack, (PackOrigin{"curseforge", "990001", "990011", "Kavro Test Pack", "1.0", "kavro"}));
  EXPECT_TRUE(fs::exists(home / "cache" / "packs" / "curseforge-990011-kavro-test-pack-1.0.zip"));

  // The space and the ampersand are there for the query: a raw & would end the slug and begin
  // another parameter, so it has to be sent as %26, and the space as %20.
  done = remote("kavro blocked&pack", json::Value());
  const json::Value* error = done.find("error");
  ASSERT_TRUE(error && error->is_object()) << compact(error);
  EXPECT_EQ(text_at(*error, "code"), "distribution_blocked");
  EXPECT_EQ(text_at(*error, "message"),
            "curseforge: The author disabled third-party downloads. Download it from "
            "https://www.curseforge.com/minecraft/modpacks/kavro blocked&pack/files/990012 and drop the file onto "
            "Kavro Client.");
  std::vector<std::string> queries;
  for (const json::Value& request : fakes.requests("/curseforge/v1/mods/search")) {
    queries.push_back(text_at(request, "query"));
  }
  // One search for each of the two installs. queries[1] belongs to the blocked pack.
  ASSERT_EQ(queries.size(), 2u);
  EXPECT_EQ(queries[1], "gameId=432&classId=4471&slug=kavro%20blocked%26pack");
  // The one instance is "Mine" from the first install. The blocked pack added none.
  EXPECT_EQ(list_instance_ids().size(), 1u) << "no instance is made before the archive has arrived";
}

// The Modpacks view's version box: a search for packs of one game version lists the packs made for it, from each
// catalogue, and only those.
TEST_F(PackEndToEnd, AModpackSearchByGameVersionListsThePacksMadeForThatVersion) {
  const auto hits = [&](std::string_view minecraft) {
    // A null provider searches both catalogues, and the ids are prefixed with the provider to show
    // where each hit came from.
    const json::Value found = result("search", json::Object{{"provider", json::Value()},
                                                            {"query", json::Object{{"query", "kavro"},
                                                                                   {"kind", "modpack"},
                                                                                   {"minecraft", minecraft},
                                                                                   {"loader", json::Value()},
                                                                                   {"category", json::Value()},
                                                                                   {"sort", "relevance"},
                                                                                   {"offset", 0},
                                                                                   {"limit", 20}}}});
    std::vector<std::string> ids;
    if (const json::Value* list = found.find("hits"); list && list->as_array())
      for (const json::Value& hit : *list->as_array())
        ids.push_back(text_at(hit, "provider") + ":" + text_at(hit, "project_id"));
    // The hits are sorted because this test is about which packs are found, not how the two
    // catalogues' results are ordered.
    std::ranges::sort(ids);
    return ids;
  };
  EXPECT_EQ(hits("1.19.2"), (std::vector<std::string>{"curseforge:990001", "curseforge:990002"}));
  EXPECT_EQ(hits("1.20.1"), (std::vector<std::string>{"modrinth:KvTstPck"}));
  // No pack was made for this version, and the search still succeeds with an empty list.
  EXPECT_EQ(hits("1.16.5"), std::vector<std::string>{});
  std::vector<std::string> queries;
  for (const json::Value& request : fakes.requests("/curseforge/v1/mods/search"))
    queries.push_back(text_at(request, "query"));
  // Each of the three searches reached CurseForge once, including the two that got no hits from
  // it. queries[0] is the one for 1.19.2, so the game version is sent to the catalogue with the
  // request.
  ASSERT_EQ(queries.size(), 3u);
  EXPECT_NE(queries[0].find("classId=4471"), std::string::npos) << queries[0];
  EXPECT_NE(queries[0].find("&gameVersion=1.19.2"), std::string::npos) << queries[0];
}

}  // namespace
}  // namespace kavro
