// The content commands and the import jobs through kavro-driver against kavro-fakes: a three-mod apply with its
// progress, lock, history and mod ids from the jars; toggle, the content view, rollback byte for byte, repair of a
// deleted jar; import of every kind of file with identification by SHA-1 (Modrinth) and by fingerprint
// (CurseForge); a manual download.
#include <filesystem>
#include <map>
#include <string>

#include <fmt/format.h>

#include "content_driver.hpp"
#include "core/app/paths.hpp"
#include "core/base/text.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "support/archives.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::text_at;

// Tells an absent key from a JSON null: the first gives "<missing>", the second "null". The tests
// rely on this where "error" has to be present and null.
std::string compact(const json::Value* value) { return value ? json::write_compact(*value) : "<missing>"; }

// The bytes of a jar holding these entries.
std::string jar_bytes(const fs::path& scratch, const std::vector<std::pair<std::string, std::string>>& entries) {
  // Here scratch is the path of the archive itself, not a folder. The zip is written there and
  // read back, so the same bytes can be served by the fakes and hashed for the lock.
  test::write_zip(scratch, entries);
  return test::read_file(scratch);
}

std::string fixture(std::string_view name) { return test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "mods" / name); }

// Tests talk to the instance "pack" and compare three views of it: the driver's answers, the lock
// on disk and the files in the game folder. run() is for a task followed to its end, result() for
// a request answered directly.
class ContentEndToEnd : public test::ContentDriver {
 protected:
  // Sodium (its real descriptor), the real bcc jar, and a mod that declares it breaks Sodium.
  ContentLock three_mods() {
    // The descriptor as a release build fills it in.
    std::string descriptor = fixture("sodium_fabric.mod.json");
    // "${version}" is 10 characters long, which is the count given. The placeholder has to be in
    // the fixture: without it find() returns npos and replace() throws.
    descriptor.replace(descriptor.find("${version}"), 10, "0.6.0");
    const std::string sodium = jar_bytes(scratch / "sodium.jar", {{"fabric.mod.json", descriptor}});
    const std::string bcc = fixture("bcc-fabric-1.0.0_metadata-only.jar");
    const std::string breaker =
        jar_bytes(scratch / "breaker.jar",
                  {{"fabric.mod.json",
                    R"({"schemaVersion": 1, "id": "breaker", "version": "1.0.0", "breaks": {"sodium": "*"}})"}});
    // The order counts: the tests address Sodium, BCC and Breaker as items 0, 1 and 2, and the
    // report lists the titles in the same order. put_file makes the bytes available from the fakes
    // and hands served_item what it needs to refer to them.
    return ContentLock{
        1,
        {test::served_item("Sodium", "sodium", "sodium.jar", sodium, fakes.put_file("sodium.jar", sodium)),
         test::served_item("BCC", "bcc", "bcc.jar", bcc, fakes.put_file("bcc.jar", bcc)),
         test::served_item("Breaker", "breaker", "breaker.jar", breaker, fakes.put_file("breaker.jar", breaker))}};
  }
  std::string apply_args(const ContentLock& target, std::string_view reason) {
    // Doubled braces are literal ones for fmt. The reason is inserted as it stands, so it must
    // need no JSON escaping; it also becomes part of the task's kind, as in "content:install
    // mods:done".
    return fmt::format(R"({{"id":"pack","reason":"{}","target":{}}})", reason, json::write_compact(target));
  }
  json::Value view() { return result("content_view", R"({"id":"pack"})"); }

  test::ScratchDir scratch;
};

TEST_F(ContentEndToEnd, ApplyToggleViewRollbackAndRepair) {
  const ContentLock target = three_mods();
  const std::string task = start_task("content_apply", apply_args(target, "install mods"));
  const json::Value done = finish(task);
  EXPECT_EQ(text_at(done, "kind"), "content:install mods:done");
  EXPECT_EQ(text_at(done, "instance"), "pack");
  EXPECT_EQ(compact(done.find("result")),
            R"({"added":["Sodium","BCC","Breaker"],"manual_required":[],"removed":[],"repaired":[],"replaced":[]})");
  // An ASSERT, because back() on an empty list is undefined.
  ASSERT_FALSE(progress.empty()) << "the task reports its progress";
  EXPECT_EQ(text_at(progress.back(), "message"), "Content up to date");
  // Compares the files on disk with the hashes in the lock that was sent, so the check does not
  // depend on what the driver reports.
  for (const ContentItem& item : target.items)
    EXPECT_EQ(sha1_hex(test::read_file(game() / "mods" / item.file_name)), item.sha1) << item.title;
  const ContentLock installed = lock();
  ASSERT_EQ(installed.items.size(), 3u);
  // One jar can provide several mod ids: Sodium's descriptor yields "indium" as well. Breaker's
  // "breaks" entry is kept in the same way, and the view below turns it into an issue.
  EXPECT_EQ(installed.items[0].mod_ids, (std::vector<std::string>{"sodium", "indium"}));
  EXPECT_EQ(installed.items[1].mod_ids, std::vector<std::string>{"bcc"});
  EXPECT_EQ(installed.items[2].breaks, (std::map<std::string, std::string>{{"sodium", "*"}}));
  // The raw text is kept, not the parsed lock, so that the rollback can be checked down to
  // formatting.
  const std::string installed_text = test::read_file(instance().content_lock());

  // The key consists of provider and project id. Switching a mod off keeps its item in the lock
  // and renames the jar to end in ".disabled".
  const json::Value toggled = run("content_toggle", R"({"id":"pack","key":"modrinth:bcc","enabled":false})");
  EXPECT_EQ(text_at(toggled, "kind"), "content:toggle:done") << compact(&toggled);
  EXPECT_TRUE(fs::exists(game() / "mods/bcc.jar.disabled"));
  EXPECT_FALSE(fs::exists(game() / "mods/bcc.jar"));
  // Belongs to no item in the lock. It has to show up as untracked and survive the rollback and
  // the repair unchanged.
  test::write_file(game() / "mods/stray.jar", "a jar the player put there");

  const json::Value seen = view();
  // The driver's parsed answers sort their keys.
  EXPECT_EQ(compact(seen.find("lock")), json::write_compact(json::to_value(lock())));
  EXPECT_EQ(compact(seen.find("untracked")),
            fmt::format(R"([{{"enabled":true,"file_name":"stray.jar","kind":"mod","path":"{}"}}])",
                        (game() / "mods/stray.jar").string()));
  const std::string issues = compact(seen.find("issues"));
  EXPECT_NE(issues.find(R"({"item":"Breaker","other":"Sodium","type":"breaks"})"), std::string::npos) << issues;
  // The newest entry comes first. An entry holds the lock as it was before the operation it is
  // named after, which is why rolling back to the "toggle" entry brings BCC back enabled.
  const json::Array& history = *seen.find("history")->as_array();
  ASSERT_EQ(history.size(), 2u);
  EXPECT_EQ(text_at(history[0], "reason"), "toggle");
  EXPECT_EQ(compact(history[0].find("item_count")), "3");
  EXPECT_EQ(text_at(history[1], "reason"), "install mods");
  EXPECT_EQ(compact(seen.find("pending_journal")), "false");
  EXPECT_EQ(text_at(*seen.find("instance"), "id"), "pack");

  // Back to the lock before the toggle: the same content.json and the same bytes in place.
  const json::Value rolled =
      run("content_rollback", fmt::format(R"({{"id":"pack","snapshot":"{}"}})", text_at(history[0], "id")));
  EXPECT_EQ(text_at(rolled, "kind"), "content:rollback:done") << compact(&rolled);
  // The lock and the jar are both compared byte for byte, and the disabled name must be gone, or
  // the mod would lie there twice.
  EXPECT_EQ(test::read_file(instance().content_lock()), installed_text);
  EXPECT_EQ(test::read_file(game() / "mods/bcc.jar"), fixture("bcc-fabric-1.0.0_metadata-only.jar"));
  EXPECT_FALSE(fs::exists(game() / "mods/bcc.jar.disabled"));
  // The two entries from before plus one for the rollback itself.
  EXPECT_EQ(view().find("history")->as_array()->size(), 3u) << "a rollback can itself be undone";

  // A jar lost from the game folder and the store comes back from its address.
  fs::remove(game() / "mods/sodium.jar");
  // Both copies have to go: with the one in the store left, a repair could restore the jar without
  // a download, and the request count below would not rise.
  fs::remove(store_path(home.path(), target.items[0].sha1));
  // The first apply has fetched this file already, so the check is on the difference, not on an
  // absolute count.
  const std::size_t fetched = fakes.count("/files/sodium.jar");
  const json::Value repaired = run("content_repair", R"({"id":"pack"})");
  EXPECT_EQ(compact(repaired.find("result")),
            R"({"added":[],"manual_required":[],"removed":[],"repaired":["Sodium"],"replaced":[]})");
  EXPECT_EQ(fakes.count("/files/sodium.jar"), fetched + 1);
  EXPECT_EQ(sha1_hex(test::read_file(game() / "mods/sodium.jar")), target.items[0].sha1);
  EXPECT_EQ(test::read_file(game() / "mods/stray.jar"), "a jar the player put there") << "never ours to touch";
}

TEST_F(ContentEndToEnd, AnUpdateWhoseNewModFailsLeavesTheModsAsTheyWereAndDiscardKeepsThemSo) {
  // Both versions carry the mod id "alpha" but have different file names, so a half-finished
  // update could leave the two jars side by side rather than overwrite one with the other.
  const std::string alpha1 = jar_bytes(scratch / "a1.jar", {{"fabric.mod.json", R"({"id": "alpha", "version": "1"})"}});
  const std::string alpha2 = jar_bytes(scratch / "a2.jar", {{"fabric.mod.json", R"({"id": "alpha", "version": "2"})"}});
  const std::string beta = jar_bytes(scratch / "b.jar", {{"fabric.mod.json", R"({"id": "beta", "version": "1"})"}});
  const ContentLock before{
      1, {test::served_item("Alpha", "alpha", "alpha-1.jar", alpha1, fakes.put_file("alpha-1.jar", alpha1))}};
  const ContentLock update{
      1,
      {test::served_item("Alpha", "alpha", "alpha-2.jar", alpha2, fakes.put_file("alpha-2.jar", alpha2)),
       test::served_item("Beta", "beta", "beta.jar", beta, fakes.put_file("beta.jar", beta))}};
  EXPECT_TRUE(run("content_apply", apply_args(before, "install")).find("error")->is_null());
  // Reads the folder afresh on each call and maps file names to contents. Comparing the whole map
  // reveals extra files, such as a jar that arrived too early, as well as changed ones.
  const auto mods = [&] {
    std::map<std::string, std::string> files;
    for (const auto& entry : fs::directory_iterator(game() / "mods"))
      files[entry.path().filename().string()] = test::read_file(entry.path());
    return files;
  };
  const std::map<std::string, std::string> as_locked{{"alpha-1.jar", alpha1}};
  ASSERT_EQ(mods(), as_locked);
  const ContentLock locked = lock();

  // Answered late, so that Alpha 2.0 has arrived when Beta's download fails.
  fakes.add({.path = "/files/beta.jar", .times = -1, .status = 404, .stall_ms = 300});
  // Alpha's new jar can be fetched, Beta's answers 404. The update fails as a whole with an error
  // of kind "http", and the folder still has to hold exactly alpha-1.jar.
  const json::Value failed = run("content_apply", apply_args(update, "update"));
  EXPECT_EQ(text_at(*failed.find("error"), "kind"), "http") << compact(&failed);
  EXPECT_EQ(mods(), as_locked) << "one mod id twice would stop the game";
  // The unfinished update stays on record after the failure. It is cleared by the discard below,
  // which must change neither the files nor the lock.
  EXPECT_EQ(compact(view().find("pending_journal")), "true");

  EXPECT_TRUE(result("content_discard_journal", R"({"id":"pack"})").is_null());
  EXPECT_EQ(mods(), as_locked);
  EXPECT_EQ(lock(), locked);
  EXPECT_EQ(compact(view().find("pending_journal")), "false");
  // Nothing from the abandoned update is left in the game folder as a file without an owner.
  EXPECT_EQ(compact(view().find("untracked")), "[]");
}

TEST_F(ContentEndToEnd, ImportEveryKindOfFileAndIdentifyOnBothCatalogues) {
  // The catalogues' served files are made bytes, not zip archives: a picked file must be one, so these lie in the
  // game folder already and are adopted. A jar Modrinth knows by its SHA-1: the served file of a Fabric API version.
  fs::create_directories(game() / "mods");
  test::write_file(game() / "mods/fabric-api.jar", fakes::mirror_bytes("modrinth-fO05PwUR-0", 1882037));
  // An empty list of picked files still does work: the import takes up untracked files that
  // already lie in the game folder.
  const json::Value first = run("content_import_files", R"({"id": "pack", "files": []})");
  ASSERT_EQ(text_at(first, "kind"), "content:import:done") << compact(&first);
  // Being recognised and being suitable are separate matters. The file is matched by its hash, yet
  // gets a review note because its listed versions do not include the instance's 1.20.1.
  EXPECT_EQ(compact(first.find("result")->find("identified")),
            fmt::format(R"([{{"matched":"{}/mod/fabric-api 0.76.1+1.19.2",)"
                        R"("needs_review":"Identified upstream, but that file does not list Minecraft 1.20.1",)"
                        R"("provider":"modrinth","title":"Fabric API"}}])",
                        fakes.url("/modrinth-site")));
  // A jar CurseForge knows by its fingerprint: the served file of a JEI release.
  test::write_file(game() / "mods/jei.jar", fakes::mirror_bytes("curseforge-4593548", 1085640));
  // The kind follows from the archive's content, not from its extension: a shaders folder makes a
  // shader pack, pack.mcmeta a resource pack, META-INF/mods.toml a Forge mod. The plain text file
  // has none of these and does not appear among the added titles.
  const fs::path shader = scratch / "shader.zip";
  test::write_zip(shader, {{"shaders/composite.fsh", "void main() {}"}});
  const fs::path pack = scratch / "pack.zip";
  test::write_zip(pack, {{"pack.mcmeta", R"({"pack": {"pack_format": 15}})"}});
  const fs::path forge = scratch / "attributefix.jar";
  test::write_zip(forge, {{"META-INF/mods.toml", fixture("attributefix-forge-1.18.2_mods.toml")}});
  const fs::path text = scratch / "readme.txt";
  test::write_file(text, "notes");

  const json::Value done = run("content_import_files",
                               json::write_compact(json::Value(json::Object{
                                   {"id", "pack"},
                                   {"files", json::Array{json::Value(shader.string()), json::Value(pack.string()),
                                                         json::Value(forge.string()), json::Value(text.string())}}})));
  EXPECT_EQ(text_at(done, "kind"), "content:import:done") << compact(&done);
  const json::Value* imported = done.find("result");
  ASSERT_NE(imported, nullptr);
  // The two packs take their titles from the file names, the mod takes its title from its
  // descriptor. The adopted jei.jar is not listed here; it appears under "identified".
  EXPECT_EQ(compact(imported->find("added")), R"(["shader","pack","AttributeFix"])");
  // The delimiter x is needed because the expected text contains a closing parenthesis followed by
  // a quote, in "(forge)", which would end a plain raw string.
  EXPECT_EQ(compact(imported->find("identified")),
            R"([{"matched":"https://www.curseforge.com/minecraft/mc-mods/jei/files/4593548",)"
            R"x("needs_review":"Identified upstream, but that file targets other versions (1.18.2) and )x"
            R"x(loaders (forge)","provider":"curseforge","title":"Just Enough Items (JEI)"}])x");
  EXPECT_EQ(compact(imported->find("report")), R"x({"added":["shader","pack","AttributeFix"],"manual_required":[],)x"
                                               R"("removed":[],"repaired":[],"replaced":[]})");

  const ContentLock after = lock();
  // Fabric API from the first import, the adopted JEI jar and the three usable picks make five.
  ASSERT_EQ(after.items.size(), 5u);
  // Returns a default item when the name is not in the lock, so a missing file shows up as a
  // failed comparison and the end iterator is never dereferenced.
  const auto item = [&](std::string_view file_name) {
    const auto found = std::ranges::find(after.items, file_name, &ContentItem::file_name);
    return found == after.items.end() ? ContentItem{} : *found;
  };
  EXPECT_EQ(item("fabric-api.jar").provider, Provider::modrinth);
  EXPECT_EQ(item("fabric-api.jar").project_id, "P7dR8mSH");
  EXPECT_EQ(item("jei.jar").provider, Provider::curseforge);
  EXPECT_EQ(item("jei.jar").project_id, "238222");
  EXPECT_EQ(item("jei.jar").version_id, "4593548");
  EXPECT_EQ(item("jei.jar").manual_url, "https://www.curseforge.com/minecraft/mc-mods/jei/files/4593548");
  EXPECT_EQ(item("shader.zip").kind, ContentKind::shaderpack);
  EXPECT_EQ(item("pack.zip").kind, ContentKind::resourcepack);
  EXPECT_EQ(item("attributefix.jar").provider, Provider::local) << "a jar neither catalogue knows stays local";
  // A jar for another loader is imported but switched off, with the reason in its review text; on
  // disk it therefore ends in ".disabled". The JEI jar also got a review note for its loader, yet
  // it was already in the folder and keeps its name.
  EXPECT_FALSE(item("attributefix.jar").enabled);
  EXPECT_EQ(item("attributefix.jar").review, "Built for forge, not Fabric");
  EXPECT_TRUE(fs::exists(game() / "mods/jei.jar"));
  EXPECT_TRUE(fs::exists(game() / "mods/fabric-api.jar"));
  EXPECT_TRUE(fs::exists(game() / "shaderpacks/shader.zip"));
  EXPECT_TRUE(fs::exists(game() / "resourcepacks/pack.zip"));
  EXPECT_TRUE(fs::exists(game() / "mods/attributefix.jar.disabled"));
}

TEST_F(ContentEndToEnd, TwoImportedFilesOfOneProjectAreTwoItemsAndAToggleOrRemovalReachesOnlyTheFileItNames) {
  // Two Fabric API releases as the catalogue serves them: both are known by their SHA-1 as one project.
  const std::string newer = fakes::mirror_bytes("modrinth-fO05PwUR-0", 1882037);
  const std::string older = fakes::mirror_bytes("modrinth-hfsU4hXq-0", 1882121);
  // Made bytes, not zip archives, as the catalogues' files here are: they lie in the game folder and are adopted,
  // one import each so the first keeps the project's key.
  fs::create_directories(game() / "mods");
  test::write_file(game() / "mods/fabric-api-0.76.1.jar", newer);
  ASSERT_EQ(text_at(run("content_import_files", R"({"id": "pack", "files": []})"), "kind"), "content:import:done");
  test::write_file(game() / "mods/fabric-api-0.76.0.jar", older);
  const json::Value done = run("content_import_files", R"({"id": "pack", "files": []})");
  ASSERT_EQ(text_at(done, "kind"), "content:import:done") << compact(&done);

  std::map<std::string, std::string> keys;  // by file name
  for (const ContentItem& item : lock().items) keys[item.file_name] = content_item_key(item);
  // The first import gets the plain project key. For the second that key is taken, so its key is
  // built from its hash and its path in the game folder.
  EXPECT_EQ(keys, (std::map<std::string, std::string>{
                      {"fabric-api-0.76.1.jar", "modrinth:P7dR8mSH"},
                      {"fabric-api-0.76.0.jar", "file:" + sha1_hex(older) + ":mods/fabric-api-0.76.0.jar"}}));

  struct Case {
    std::string what;
    std::string cmd;
    std::string args;
    bool older_there;  // at either of its names
    std::string older_name;
  };
  // Read once, while the file is still enabled, and used in both cases. It must go on naming the
  // item after the file has been renamed, although it contains the path without ".disabled".
  const std::string key = keys["fabric-api-0.76.0.jar"];
  // The cases build on each other: the removal runs on the file that the first case has switched
  // off, so both look for the older release under its disabled name.
  const Case cases[] = {
      {"switching the older off", "content_toggle", fmt::format(R"({{"id":"pack","key":"{}","enabled":false}})", key),
       true, "fabric-api-0.76.0.jar.disabled"},
      {"removing the older", "plan_remove", fmt::format(R"({{"id":"pack","key":"{}","prune":false}})", key), false,
       "fabric-api-0.76.0.jar.disabled"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    json::Value finished;
    // Removing takes two steps: plan_remove answers with a target lock and changes nothing by
    // itself here, then content_apply carries that target out. The toggle is a task of its own.
    if (c.cmd == "plan_remove") {
      const json::Value plan = result(c.cmd, c.args);
      finished = run("content_apply",
                     fmt::format(R"({{"id":"pack","reason":"remove","target":{}}})", compact(plan.find("target"))));
    } else {
      finished = run(c.cmd, c.args);
    }
    EXPECT_TRUE(text_at(finished, "kind").ends_with(":done")) << compact(&finished);
    EXPECT_EQ(fs::exists(game() / "mods" / c.older_name), c.older_there);
    // The enabled name must be free in both cases: after the toggle the file has moved, after the
    // removal it is gone.
    EXPECT_FALSE(fs::exists(game() / "mods/fabric-api-0.76.0.jar"));
    ASSERT_TRUE(fs::exists(game() / "mods/fabric-api-0.76.1.jar")) << "the other release is untouched";
    EXPECT_EQ(test::read_file(game() / "mods/fabric-api-0.76.1.jar"), newer);
    EXPECT_FALSE(fs::exists(game() / "mods/fabric-api-0.76.1.jar.disabled"));
  }
  const ContentLock after = lock();
  ASSERT_EQ(after.items.size(), 1u);
  EXPECT_EQ(after.items[0].file_name, "fabric-api-0.76.1.jar");
  EXPECT_TRUE(after.items[0].enabled);
}

TEST_F(ContentEndToEnd, AnImportsLastEventArrivesWithoutAnotherRequestEvenThroughASmallNonBlockingPipe) {
  // A parent may hand the driver an output that takes only part of a long line at once; the rest must follow as
  // the reader drains it, not wait in a buffer for the next request's answer.
  kill();
  // Restarts the driver with an output pipe of 4096 bytes, the size the last check compares with.
  start(4096);
  json::Array files;
  // Each number is padded with zeros to 200 characters, so the 40 titles alone take about 8000
  // characters and the done event cannot fit into the pipe at once. The differing content gives
  // each jar its own hash.
  for (int i = 0; i < 40; ++i) {
    const fs::path jar = scratch / fmt::format("{:0>200}.jar", i);
    test::write_zip(jar, {{"readme.txt", std::to_string(i)}});
    files.push_back(json::Value(jar.string()));
  }
  const std::string task = start_task(
      "content_import_files",
      json::write_compact(json::Value(json::Object{{"id", "pack"}, {"files", json::Value(std::move(files))}})));
  // finish() only reads: no request follows the import.
  const json::Value done = finish(task);
  EXPECT_EQ(text_at(done, "kind"), "content:import:done") << compact(&done);
  EXPECT_EQ(done.find("result")->find("added")->as_array()->size(), 40u);
  EXPECT_GT(compact(&done).size(), 4096u) << "the last line is longer than the pipe holds";
}

TEST_F(ContentEndToEnd, AnUntrackedFileWhoseNameCannotBeTakenIsSkippedAndReportedWhileTheRestIsImported) {
  // Unpacked from an archive made on Windows: a backslash in the name.
  test::write_zip(game() / "mods" / "a\\b.jar", {{"readme.txt", "from elsewhere"}});
  const fs::path picked = scratch / "good.jar";
  test::write_zip(picked, {{"readme.txt", "picked"}});
  // Two ways for an unusable name to come in: this one is picked by the user, the one with the
  // backslash is found lying in the game folder.
  const fs::path colon = scratch / "c:d.jar";
  test::write_zip(colon, {{"readme.txt", "picked too"}});

  const json::Value done =
      run("content_import_files",
          json::write_compact(json::Value(json::Object{
              {"id", "pack"}, {"files", json::Array{json::Value(picked.string()), json::Value(colon.string())}}})));
  EXPECT_EQ(text_at(done, "kind"), "content:import:done") << compact(&done);
  // Skipped files do not make the import fail: it ends without an error, and the reasons are found
  // in "skipped".
  EXPECT_EQ(compact(done.find("error")), "null") << compact(&done);
  const json::Value* imported = done.find("result");
  ASSERT_NE(imported, nullptr) << compact(&done);
  EXPECT_EQ(compact(imported->find("added")), R"(["good"])");
  // The picked file is reported before the one found in the folder. Building the expectation as
  // JSON values leaves the escaping of quotes and the backslash to the writer.
  EXPECT_EQ(compact(imported->find("skipped")),
            json::write_compact(json::Value(json::Array{
                json::Value(json::Object{{"path", colon.string()}, {"reason", R"(unusable file name "c:d.jar")"}}),
                json::Value(json::Object{{"path", (game() / "mods" / "a\\b.jar").string()},
                                         {"reason", R"(unusable file name "a\b.jar")"}})})));
  // Neither refused name may reach the lock.
  const ContentLock after = lock();
  ASSERT_EQ(after.items.size(), 1u);
  EXPECT_EQ(after.items[0].file_name, "good.jar");
  EXPECT_TRUE(fs::exists(game() / "mods/good.jar"));
  EXPECT_TRUE(fs::exists(game() / "mods" / "a\\b.jar")) << "the skipped file stays where it lies";
}

TEST_F(ContentEndToEnd, AnUntrackedFileWhoseNameIsNotUtf8IsListedByteExactAndImportedByItsListedPath) {
  // The byte E9 is an e with acute accent in Latin-1, but on its own it is not valid UTF-8. The
  // dot after it also ends the hex escape, which would otherwise take in further hex digits.
  const std::string name = "caf\xE9.jar";
  const fs::path file = game() / "mods" / name;
  test::write_zip(file, {{"readme.txt", "latin-1 name"}});

  const json::Value seen = view();
  const json::Array* untracked = seen.find("untracked")->as_array();
  ASSERT_EQ(untracked->size(), 1u) << compact(seen.find("untracked"));
  const json::Value& row = (*untracked)[0];
  // The readable name has the replacement character U+FFFD in place of the bad byte, so it cannot
  // be turned back into the real name. The hex fields carry the exact bytes and are what
  // identifies the file.
  EXPECT_EQ(text_at(row, "file_name"), "caf\uFFFD.jar");
  const auto listed = name_bytes_of_hex(text_at(row, "path_bytes"));
  ASSERT_TRUE(listed) << compact(&row);
  EXPECT_EQ(*listed, file.native());
  EXPECT_EQ(name_bytes_of_hex(text_at(row, "file_name_bytes")), name);

  // The path goes back just as it was listed, in hex. "files" stays empty because a JSON string
  // could not hold this name.
  const json::Value done =
      run("content_import_files",
          json::write_compact(json::Value(json::Object{
              {"id", "pack"}, {"files", json::Array{}}, {"files_bytes", json::Array{*row.find("path_bytes")}}})));
  EXPECT_EQ(text_at(done, "kind"), "content:import:done") << compact(&done);
  ASSERT_NE(done.find("result"), nullptr) << compact(&done);
  // Adopted files are not counted under "added", as the import of jei.jar shows, so one entry here
  // means that the listed path itself was taken.
  EXPECT_EQ(done.find("result")->find("added")->as_array()->size(), 1u) << compact(&done);
  const ContentLock after = lock();
  ASSERT_EQ(after.items.size(), 1u);
  EXPECT_EQ(after.items[0].file_name, name) << "the name in the lock is the file's, byte for byte";
  // The file is read under its original name, which shows that the import did not rename it.
  EXPECT_EQ(sha1_hex(test::read_file(file)), after.items[0].sha1);
  EXPECT_EQ(view().find("untracked")->as_array()->size(), 0u);
}

TEST_F(ContentEndToEnd, AManualDownloadResolvesItsPendingFileAndAWrongOneIsRefused) {
  const std::string bytes = jar_bytes(scratch / "x.jar", {{"fabric.mod.json", fixture("sodium_fabric.mod.json")}});
  // The state after an install that could not fetch one file is written straight into the record.
  // The driver is already running and has to pick it up from disk.
  Instance record = load_instance(instance()).value();
  // The hash and size describe the bytes made above, so the entry accepts exactly this content;
  // the file's own name plays no part.
  record.pending_manual = {ManualFile{"Sodium by hand", "sodium-manual.jar", "https://www.curseforge.com/m/files/7",
                                      sha1_hex(bytes), bytes.size(), "394468", "7"}};
  record.state = InstallState::of(InstallStatus::incomplete);
  ASSERT_TRUE(save_instance(instance(), record));

  const fs::path wrong = scratch / "wrong.jar";
  test::write_file(wrong, "not it");
  const json::Value refused =
      run("content_import_manual",
          json::write_compact(json::Value(json::Object{{"id", "pack"}, {"file", wrong.string()}})));
  // The error names both hashes, the expected one and the one found. The delimiter x is needed
  // again, since the message ends in a parenthesis followed by a quote.
  EXPECT_EQ(compact(refused.find("error")),
            fmt::format(R"({{"auth_code":null,"code":null,"kind":"integrity","message":"file {} failed verification )"
                        R"x((expected {}, got {})","path":"{}"}})x",
                        wrong.string(), sha1_hex(bytes), sha1_hex("not it"), wrong.string()));

  const fs::path file = scratch / "downloaded.jar";
  test::write_file(file, bytes);
  const json::Value done = run("content_import_manual",
                               json::write_compact(json::Value(json::Object{{"id", "pack"}, {"file", file.string()}})));
  EXPECT_EQ(compact(done.find("result")), R"({"title":"Sodium by hand"})") << compact(&done);
  // The jar is stored under the name from the pending entry, not under the name it was downloaded
  // with.
  EXPECT_EQ(test::read_file(game() / "mods/sodium-manual.jar"), bytes);
  const Instance after = load_instance(instance()).value();
  // This was the last pending file, so the list is empty and the instance goes from incomplete to
  // ready.
  EXPECT_TRUE(after.pending_manual.empty());
  EXPECT_EQ(after.state.status, InstallStatus::ready);
  // The file has also become a regular item of the lock, with its mod ids read from the jar.
  EXPECT_EQ(lock().items.at(0).mod_ids, (std::vector<std::string>{"sodium", "indium"}));
}

}  // namespace
}  // namespace kavro
