// The tuned profile in the official launcher through kavro-driver against kavro-fakes: the install into a temporary
// launcher folder seeded with real profile files (the managed instance, the launcher's copy of the Fabric version,
// the entry in each file with a backup), its status and removal back to the original documents, and the installs
// that must write nothing: a running launcher, a missing folder, a damaged profile file, a versions folder that
// links outside the launcher folder.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/base/hash.hpp"
#include "core/content/content.hpp"
#include "core/game/versions_file.hpp"
#include "core/json/json_record.hpp"
#include "install_check.hpp"
#include "support/driver_process.hpp"
#include "support/fakes.hpp"
#include "support/launcher_stand_in.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::DriverProcess;
using test::read_file;
using test::write_file;

constexpr char kVersionId[] = "fabric-loader-0.19.3-1.21.11";

std::string text_at(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  const auto text = member ? member->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

std::string compact(const json::Value* value) { return value ? json::write_compact(*value) : "<missing>"; }

fs::perms mode_of(const fs::path& path) { return fs::status(path).permissions() & fs::perms::mask; }

std::string fixture(std::string_view name) { return read_file(fs::path(KAVRO_TEST_FIXTURES) / "launcher" / name); }

// Everything in a folder tree with its bytes (links as their targets' text), to tell that nothing was written.
std::vector<std::pair<std::string, std::string>> tree(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  std::error_code error;
  for (auto it = fs::recursive_directory_iterator(root, error); !error && it != fs::recursive_directory_iterator();
       it.increment(error)) {
    const fs::path path = it->path();
    if (fs::is_symlink(fs::symlink_status(path)))
      out.emplace_back(path.string(), "-> " + fs::read_symlink(path).string());
    else
      out.emplace_back(path.string(), fs::is_regular_file(path) ? read_file(path) : std::string("/"));
  }
  std::sort(out.begin(), out.end());
  return out;
}

class OfficialEndToEnd : public ::testing::Test {
 protected:
  OfficialEndToEnd() {
    write_file(home / "endpoints.json", read_file(fakes.home() / "endpoints.json"));
    write_file(home / "bundled" / "perf-1.21.11-fabric.json", json::write_pretty(manifest));
    // The fake loader service knows loaders up to 0.19.3: the shipped list with that loader.
    VersionsFile versions = builtin_versions_file();
    versions.targets[0].fabric_loader = "0.19.3";
    write_file(home / "bundled" / "versions.json", json::write_pretty(json::to_value(versions)));

    write_file(launcher / "launcher_profiles.json", original_main);
    fs::permissions(launcher / "launcher_profiles.json", fs::perms::owner_read | fs::perms::owner_write);
    write_file(launcher / "launcher_profiles_microsoft_store.json", original_store);
    start_driver(launcher.path());
  }

  void start_driver(const fs::path& launcher_dir) {
    driver.emplace(DriverProcess::Options{
        home.path(),
        {},
        {{"KAVRO_MINECRAFT_DIR", launcher_dir.string()}, {"KAVRO_COMPANION_DIR", (scratch / "companion").string()}}});
  }

  json::Value result(std::string_view cmd, const json::Value& args = json::Object{}) {
    const json::Value reply = driver->call(++id, cmd, json::write_compact(args));
    EXPECT_EQ(compact(reply.find("ok")), "true") << cmd << ": " << json::write_compact(reply);
    const json::Value* value = reply.find("result");
    return value ? *value : json::Value();
  }

  // Runs an install to its done event; the progress messages are kept.
  json::Value install(const json::Value& options) {
    const std::string task(result("official_install", json::Object{{"options", options}}).as_str().value_or(""));
    const json::Value done = test::await_task(*driver, task, "official:done", messages);
    EXPECT_EQ(text_at(done, "instance"), "minecraft-launcher");
    return done;
  }

  std::string error_of(const json::Value& done) {
    const json::Value* error = done.find("error");
    EXPECT_TRUE(error && error->is_object()) << json::write_compact(done);
    return error && error->is_object() ? text_at(*error, "message") : std::string();
  }

  fs::path instance() const { return home / "instances" / "minecraft-launcher"; }
  fs::path game() const { return instance() / "minecraft"; }

  // The profile file parsed, without the entry.
  static json::Value without_entry(const fs::path& file) {
    auto document = json::parse(read_file(file));
    EXPECT_TRUE(document) << file;
    if (!document) return json::Value();
    document->find("profiles")->as_object()->erase("kavro-client");
    return *document;
  }

  // The original document as a rewrite keeps it: the Microsoft Store file of the fixture has no version, so it
  // gains version 3.
  json::Value original_document(const std::string& bytes, bool gains_version) const {
    json::Value document = *json::parse(bytes);
    if (gains_version) (*document.as_object())["version"] = json::Value(3);
    return document;
  }

  test::Fakes fakes;
  test::ScratchDir home;
  test::ScratchDir launcher;
  test::ScratchDir scratch;
  PerfManifest manifest = test::mirrored_perf_manifest(fakes);
  const std::string original_main = fixture("launcher_profiles_official_v3_fabric.json");
  const std::string original_store = fixture("launcher_profiles_legacy_forge-installer.json");
  std::optional<DriverProcess> driver;
  std::vector<std::string> messages;
  int id = 0;
};

TEST_F(OfficialEndToEnd, InstallWritesTheProfileInEachFileAndRemovalGivesTheDocumentsBack) {
  const fs::path main_file = launcher / "launcher_profiles.json";
  const fs::path store_file = launcher / "launcher_profiles_microsoft_store.json";
  const json::Value done =
      install(json::Object{{"preset", "competitive"}, {"memory_mb", 4096}, {"shaders", true}, {"vulkan", false}});
  ASSERT_EQ(compact(done.find("error")), "null") << json::write_compact(done);
  const json::Value& answer = *done.find("result");
  EXPECT_EQ(text_at(answer, "version_id"), kVersionId);
  EXPECT_EQ(text_at(answer, "game_dir"), game().string());
  const std::string java_args = text_at(answer, "java_args");
  EXPECT_TRUE(java_args.starts_with("-Xmx4096M -Xms2048M -XX:+UnlockExperimentalVMOptions -XX:+UseG1GC ")) << java_args;
  EXPECT_EQ(compact(answer.find("memory_mb")), "4096");
  EXPECT_EQ(compact(answer.find("profile_files")),
            json::write_compact(json::Array{json::Value(main_file.string()), json::Value(store_file.string())}));
  EXPECT_EQ(compact(answer.find("preset")), "\"competitive\"");
  EXPECT_GT(answer.find("preset_changes")->as_u64().value_or(0), 0u);
  // Sodium and Iris, whose files the manifest does not fully know, come through the catalogue.
  const std::string base_stack =
      R"(["Fabric API","Sodium","Lithium","FerriteCore","ImmediatelyFast","Entity Culling","More Culling",)"
      R"("Cloth Config API","Sodium Extra","Reese's Sodium Options","Mod Menu")";
  EXPECT_EQ(compact(answer.find("mods_added")), base_stack + R"(,"Iris Shaders"])");
  EXPECT_EQ(compact(answer.find("mods_skipped")), "[]");
  EXPECT_NE(std::find(messages.begin(), messages.end(), "Kavro companion mod not bundled with this build; skipping"),
            messages.end());
  // Without the jar the install goes on, and neither its answer nor the record claims the companion.
  EXPECT_EQ(compact(answer.find("companion")), "false");
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.front(), "Installing Fabric profile");
  EXPECT_EQ(messages.back(), "Kavro Client profile installed");

  // Each file was backed up byte for byte, keeping its mode, and now holds the entry beside everything it held.
  const json::Array& backups = *answer.find("backups")->as_array();
  ASSERT_EQ(backups.size(), 2u);
  EXPECT_EQ(read_file(*backups[0].as_str()), original_main);
  EXPECT_EQ(read_file(*backups[1].as_str()), original_store);
  EXPECT_EQ(mode_of(*backups[0].as_str()), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(mode_of(main_file), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_EQ(without_entry(main_file), original_document(original_main, false));
  EXPECT_EQ(without_entry(store_file), original_document(original_store, true));
  for (const fs::path& file : {main_file, store_file}) {
    const json::Value entry = *json::parse(read_file(file))->find("profiles")->find("kavro-client");
    EXPECT_EQ(text_at(entry, "name"), "Kavro Client");
    EXPECT_EQ(text_at(entry, "type"), "custom");
    EXPECT_EQ(text_at(entry, "lastVersionId"), kVersionId);
    EXPECT_EQ(text_at(entry, "gameDir"), game().string());
    EXPECT_EQ(text_at(entry, "javaArgs"), java_args);
    EXPECT_TRUE(text_at(entry, "icon").starts_with("data:image/png;base64,iVBORw0KGgo"));
  }

  // The launcher's copy of the Fabric version, with an empty jar.
  const fs::path version = launcher / "versions" / kVersionId;
  EXPECT_EQ(read_file(version / (std::string(kVersionId) + ".json")),
            read_file(home / "versions" / kVersionId / (std::string(kVersionId) + ".json")));
  EXPECT_EQ(fs::file_size(version / (std::string(kVersionId) + ".jar")), 0u);

  // The managed instance: ready, tuned, its stack verified into mods/, the preset written for the target's data.
  const json::Value record = *json::parse(read_file(instance() / "instance.json"));
  EXPECT_EQ(compact(record.find("perf_profiles")), R"(["base","quality-shaders"])");
  EXPECT_EQ(compact(record.find("gc")), "\"g1\"");
  EXPECT_EQ(compact(record.find("memory_mb")), "4096");
  EXPECT_EQ(compact(record.find("preset")), "\"competitive\"");
  EXPECT_EQ(text_at(*record.find("state"), "status"), "ready");
  EXPECT_EQ(compact(record.find("companion")), "false");
  EXPECT_TRUE(read_file(game() / "options.txt").starts_with("version:4671\n"));
  for (const PerfMod& mod : manifest.mods) {
    if (mod.sha1.empty() || mod.profile != "base") continue;
    EXPECT_EQ(digest_hex(HashAlgo::sha1, read_file(game() / "mods" / mod.file_name)), mod.sha1) << mod.slug;
  }
  EXPECT_NE(read_file(home / "settings.json").find("\"selected_instance\": \"minecraft-launcher\""), std::string::npos);

  const json::Value status = result("official_status");
  EXPECT_EQ(compact(status.find("installed")), "true");
  EXPECT_EQ(text_at(status, "version_id"), kVersionId);
  EXPECT_EQ(text_at(status, "java_args"), java_args);
  EXPECT_EQ(compact(status.find("mods")), "12");
  EXPECT_EQ(text_at(status, "preset"), "competitive");
  EXPECT_EQ(compact(status.find("other_profiles")), "3");

  // A second install with the companion jar found: the entry keeps its creation time, the stack is listed again,
  // the companion joins the lock.
  const std::string created =
      text_at(*json::parse(read_file(main_file))->find("profiles")->find("kavro-client"), "created");
  write_file(scratch / "companion" / "videruzurav-1.21.11.jar", "companion jar bytes");
  const json::Value again = install(json::Object{{"preset", nullptr}, {"shaders", false}});
  ASSERT_EQ(compact(again.find("error")), "null") << json::write_compact(again);
  EXPECT_EQ(compact(again.find("result")->find("mods_added")), base_stack + "]");
  EXPECT_EQ(compact(again.find("result")->find("preset")), "null");
  EXPECT_EQ(compact(again.find("result")->find("preset_changes")), "0");
  EXPECT_EQ(text_at(*json::parse(read_file(main_file))->find("profiles")->find("kavro-client"), "created"), created);
  EXPECT_EQ(read_file(game() / "mods" / "videruzurav-1.21.11.jar"), "companion jar bytes");
  EXPECT_EQ(compact(again.find("result")->find("companion")), "true");
  EXPECT_EQ(compact(json::parse(read_file(instance() / "instance.json"))->find("companion")), "true");
  auto lock = json::read<ContentLock>(read_file(instance() / ".kavro" / "content.json"));
  ASSERT_TRUE(lock) << lock.error().text();
  EXPECT_EQ(std::count_if(lock->items.begin(), lock->items.end(),
                          [](const ContentItem& item) { return item.origin == Origin::companion; }),
            1);
  // The same item an instance install makes of the jar.
  const auto companion = std::find_if(lock->items.begin(), lock->items.end(),
                                      [](const ContentItem& item) { return item.origin == Origin::companion; });
  ASSERT_NE(companion, lock->items.end());
  EXPECT_EQ(companion->provider, Provider::kavro);
  EXPECT_EQ(companion->project_id, "videruzurav");
  EXPECT_EQ(companion->title, "Kavro Client");

  // Removal takes the entry out of both files: the documents are the originals again; what the install made in
  // the home folder and the versions folder stays.
  const json::Value removed = result("official_uninstall");
  ASSERT_EQ(removed.as_array() ? removed.as_array()->size() : 0u, 2u) << json::write_compact(removed);
  EXPECT_EQ(*json::parse(read_file(main_file)), original_document(original_main, false));
  EXPECT_EQ(*json::parse(read_file(store_file)), original_document(original_store, true));
  EXPECT_EQ(mode_of(main_file), fs::perms::owner_read | fs::perms::owner_write);
  EXPECT_TRUE(fs::exists(version / (std::string(kVersionId) + ".json")));
  EXPECT_TRUE(fs::exists(instance() / "instance.json"));
  // Its backups hold the installed documents; the status lists them (backups of one second share a name).
  const json::Value after = result("official_status");
  EXPECT_EQ(compact(after.find("installed")), "false");
  const json::Array& listed = *after.find("backups")->as_array();
  for (const json::Value& backup : *removed.as_array()) {
    EXPECT_NE(read_file(*backup.as_str()).find("\"kavro-client\""), std::string::npos);
    EXPECT_NE(std::find(listed.begin(), listed.end(), backup), listed.end());
  }
}

TEST_F(OfficialEndToEnd, ARenameAndAHeapChangedWhileTheInstallRunsSurviveItsEnd) {
  // One content download hangs a while, so the edit lands between the record's preparation and its final save.
  fakes.add(test::Fault{.path = "/mirror/*", .times = 1, .stall_ms = 3000});
  const std::string task(
      result("official_install", json::Object{{"options", json::Object{{"preset", "competitive"}, {"shaders", false}}}})
          .as_str()
          .value_or(""));
  bool prepared = false;
  while (!prepared) {
    const auto line = driver->read_line(std::chrono::seconds(60));
    ASSERT_TRUE(line) << "the install never reported progress";
    const auto value = json::parse(*line);
    if (!value || text_at(*value, "event") != "task") continue;
    const json::Value& payload = *value->find("payload");
    ASSERT_NE(text_at(payload, "kind"), "official:done") << "the install ended before the edit";
    const json::Value* progress = payload.find("progress");
    prepared = progress && progress->is_object() && text_at(*progress, "message") == "Installing Fabric profile";
  }
  auto record = json::parse(read_file(instance() / "instance.json"));
  ASSERT_TRUE(record);
  (*record->as_object())["name"] = json::Value("My launcher client");
  (*record->as_object())["memory_mb"] = json::Value(3072);
  (void)result("instance_update", json::Object{{"instance", *record}});

  json::Value done;
  for (const json::Value& event : driver->events)
    if (const json::Value* payload = event.find("payload");
        payload && text_at(*payload, "id") == task && text_at(*payload, "kind") == "official:done")
      done = *payload;
  if (done.is_null()) done = test::await_task(*driver, task, "official:done", messages);
  ASSERT_EQ(compact(done.find("error")), "null") << json::write_compact(done);
  const auto stored = json::parse(read_file(instance() / "instance.json"));
  ASSERT_TRUE(stored);
  EXPECT_EQ(text_at(*stored, "name"), "My launcher client");
  EXPECT_EQ(compact(stored->find("memory_mb")), "3072");
  EXPECT_EQ(text_at(*stored, "preset"), "competitive");
  EXPECT_EQ(compact(stored->find("state")), R"({"status":"ready"})");
}

TEST_F(OfficialEndToEnd, AFailedInstallClaimsNeitherTheCompanionNorThePreset) {
  // The first stack download fails: the companion is never placed and the preset never applied.
  write_file(scratch / "companion" / "videruzurav-1.21.11.jar", "companion jar bytes");
  fakes.add(test::Fault{.path = "/mirror/*", .times = -1, .status = 404});
  const json::Value options = json::Object{{"preset", "competitive"}, {"shaders", false}};
  EXPECT_NE(error_of(install(options)), "");
  const auto fresh = json::parse(read_file(instance() / "instance.json"));
  ASSERT_TRUE(fresh);
  EXPECT_EQ(compact(fresh->find("companion")), "false");
  EXPECT_EQ(compact(fresh->find("preset")), "null");
  EXPECT_EQ(compact(fresh->find("state")), R"({"status":"new"})");

  // An existing record keeps what it said.
  auto record = *fresh;
  (*record.as_object())["preset"] = json::Value("balanced");
  (void)result("instance_update", json::Object{{"instance", record}});
  const std::string before = read_file(instance() / "instance.json");
  EXPECT_NE(error_of(install(options)), "");
  EXPECT_EQ(read_file(instance() / "instance.json"), before);
  EXPECT_FALSE(fs::exists(game() / "options.txt"));
}

TEST_F(OfficialEndToEnd, AnInstallThatCannotStartWritesNothing) {
  struct Case {
    const char* name;
    std::string expected;
  };
  const fs::path missing = scratch / "no-launcher";
  const Case cases[] = {
      {"running",
       "Close the Minecraft Launcher first. It rewrites launcher_profiles.json while open and would undo "
       "the new profile."},
      {"missing", "The official Minecraft Launcher folder was not found at " + missing.string() +
                      ". Install and open the Minecraft Launcher once, then retry."},
  };
  const auto before = tree(launcher.path());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::optional<test::LauncherStandIn> stand_in;
    if (std::string_view(c.name) == "running") stand_in.emplace(scratch.path());
    if (std::string_view(c.name) == "missing") start_driver(missing);
    const json::Value done = install(json::Object{{"shaders", false}});
    EXPECT_EQ(error_of(done), c.expected);
    EXPECT_EQ(tree(launcher.path()), before);
    EXPECT_FALSE(fs::exists(instance()));
    EXPECT_FALSE(fs::exists(missing));
  }
}

TEST_F(OfficialEndToEnd, ADamagedProfileFileIsReportedAndNeverOverwritten) {
  const fs::path store_file = launcher / "launcher_profiles_microsoft_store.json";
  write_file(store_file, "{\"profiles\": {");
  const json::Value done = install(json::Object{{"shaders", false}});
  EXPECT_EQ(error_of(done).rfind(store_file.string() + " is not valid JSON (", 0), 0u) << error_of(done);
  EXPECT_TRUE(error_of(done).ends_with("); fix or remove it, then retry"));
  EXPECT_EQ(read_file(store_file), "{\"profiles\": {");
  // The first file was already rewritten and backed up; the settings did not change.
  EXPECT_NE(read_file(launcher / "launcher_profiles.json").find("kavro-client"), std::string::npos);
  std::size_t backups = 0;
  for (const auto& entry : fs::directory_iterator(launcher.path()))
    backups += entry.path().filename().string().find(".kavro-") != std::string::npos;
  EXPECT_EQ(backups, 1u);
  EXPECT_TRUE(!fs::exists(home / "settings.json") ||
              read_file(home / "settings.json").find("minecraft-launcher") == std::string::npos);
}

TEST_F(OfficialEndToEnd, LinksInTheVersionsFolderAreNotFollowedOutOfTheLauncherFolder) {
  // A versions folder that links elsewhere: refused before anything is written there or in the profile files.
  const fs::path outside = scratch / "elsewhere";
  fs::create_directories(outside);
  fs::create_directory_symlink(outside, launcher / "versions");
  const auto before = tree(launcher.path());
  const json::Value refused = install(json::Object{{"shaders", false}});
  EXPECT_EQ(error_of(refused), (launcher / "versions" / kVersionId).string() +
                                   " leads outside the Minecraft Launcher folder; remove the link, then retry");
  EXPECT_TRUE(fs::is_empty(outside));
  EXPECT_EQ(tree(launcher.path()), before);

  // A version file that links elsewhere is replaced by the copy; the file it pointed at stays as it was.
  fs::remove(launcher / "versions");
  const fs::path folder = launcher / "versions" / kVersionId;
  fs::create_directories(folder);
  write_file(outside / "precious.json", "keep me");
  fs::create_symlink(outside / "precious.json", folder / (std::string(kVersionId) + ".json"));
  const json::Value done = install(json::Object{{"shaders", false}});
  ASSERT_EQ(compact(done.find("error")), "null") << json::write_compact(done);
  EXPECT_EQ(read_file(outside / "precious.json"), "keep me");
  EXPECT_FALSE(fs::is_symlink(folder / (std::string(kVersionId) + ".json")));
  EXPECT_EQ(read_file(folder / (std::string(kVersionId) + ".json")),
            read_file(home / "versions" / kVersionId / (std::string(kVersionId) + ".json")));
}

}  // namespace
}  // namespace kavro
