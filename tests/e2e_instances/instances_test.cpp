// The instance commands through kavro-driver on a temporary home folder: ids and folder skeletons, the exact
// instance.json, list order, what an update keeps, duplicate, delete, icons and paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "core/instance/instance_claims.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "support/driver_process.hpp"
#include "support/instance_texts.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::DriverProcess;

class InstancesEndToEnd : public ::testing::Test {
 protected:
  // This home's build has the companion for 1.21.11, so records asking for it keep it.
  void SetUp() override { test::write_file(home / "bundled" / "videruzurav-1.21.11.jar", "companion jar"); }

  // The answer's result; fails the test when the command was rejected.
  json::Value result(std::string_view cmd, std::string_view args = "{}") {
    const json::Value answer = driver.call(++id, cmd, args);
    const json::Value* ok = answer.find("ok");
    EXPECT_TRUE(ok && ok->as_bool() == true) << cmd << ": " << json::write_compact(answer);
    const json::Value* value = answer.find("result");
    return value ? *value : json::Value();
  }
  // The rejection's ErrorPayload.
  json::Value error(std::string_view cmd, std::string_view args) {
    const json::Value answer = driver.call(++id, cmd, args);
    const json::Value* ok = answer.find("ok");
    EXPECT_TRUE(ok && ok->as_bool() == false) << cmd << ": " << json::write_compact(answer);
    const json::Value* value = answer.find("error");
    return value ? *value : json::Value();
  }
  Instance instance(std::string_view cmd, std::string_view args) {
    auto read = instance_from_value(result(cmd, args));
    EXPECT_TRUE(read) << read.error().text();
    return read.value_or(Instance{});
  }
  fs::path folder(std::string_view instance_id) const { return home / "instances" / instance_id; }
  std::string record_file(std::string_view instance_id) const {
    return test::read_file(folder(instance_id) / "instance.json");
  }

  test::ScratchDir home;
  DriverProcess driver{{home.path(), {}, {}}};
  int id = 0;
};

// One request per line: the arguments hold no line feed.
constexpr char kMyPack[] = R"({"spec": {"name": "My Pack", "minecraft": "1.21.11", "loader": "fabric", )"
                           R"("performance": true, "companion": true, "preset": "competitive"}})";

// The record in the result of one answer line.
std::optional<Instance> instance_of_line(const std::string& line) {
  auto answer = json::parse(line);
  const json::Value* value = answer ? answer->find("result") : nullptr;
  if (!value) return std::nullopt;
  auto read = instance_from_value(*value);
  return read ? std::optional<Instance>(*read) : std::nullopt;
}

TEST_F(InstancesEndToEnd, CreateListUpdateDuplicateDelete) {
  std::vector<Instance> made;
  for (int k = 0; k < 3; ++k) made.push_back(instance("instance_create", kMyPack));
  ASSERT_EQ(made.size(), 3u);
  EXPECT_EQ(made[0].id, "my-pack");
  EXPECT_EQ(made[1].id, "my-pack-2");
  EXPECT_EQ(made[2].id, "my-pack-3");
  for (const Instance& i : made) {
    SCOPED_TRACE(i.id);
    EXPECT_EQ(record_file(i.id), test::fresh_instance_file(i.id, "My Pack", "1.21.11", i.created_at));
    for (const char* sub : {"mods", "config", "resourcepacks", "shaderpacks", "screenshots", "logs", "saves"})
      EXPECT_TRUE(fs::is_directory(folder(i.id) / "minecraft" / sub)) << sub;
    EXPECT_TRUE(fs::is_directory(folder(i.id) / ".kavro"));
  }
  EXPECT_NE(test::read_file(home / "settings.json").find("\"selected_instance\": \"my-pack\","), std::string::npos);

  // The answer's own text is the compact form in declaration order.
  driver.send(R"({"id":100,"cmd":"instance_create","args":)" + std::string(kMyPack) + "}");
  const std::string line = driver.read_line().value_or("");
  auto fourth = instance_of_line(line);
  ASSERT_TRUE(fourth);
  EXPECT_EQ(line, R"({"id":100,"ok":true,"result":)" + serialize_instance(*fourth) + "}");
  EXPECT_EQ(fourth->id, "my-pack-4");
  EXPECT_EQ(result("instance_delete", R"({"id": "my-pack-4"})"), json::Value());

  // Recency orders the list: the last start when there is one, else the creation. Starts are recorded by the
  // launcher's own run, never by the page, so they are written here as a run would write them.
  Instance old_one = made[0];
  old_one.last_played = 1;
  Instance recent = made[1];
  recent.last_played = 4'000'000'000;
  recent.play_time_secs = 3600;
  for (const Instance& played : {old_one, recent}) {
    auto dir = InstanceDir::make(home.path(), played.id);
    ASSERT_TRUE(dir);
    ASSERT_TRUE(save_instance(*dir, played));
  }
  const json::Value listed = result("instances_list");
  ASSERT_TRUE(listed.is_array());
  std::vector<std::string> order;
  for (const json::Value& entry : *listed.as_array()) order.emplace_back(*entry.find("id")->as_str());
  EXPECT_EQ(order, (std::vector<std::string>{"my-pack-2", "my-pack-3", "my-pack"}));
  const json::Value boot = result("bootstrap");
  EXPECT_EQ(*boot.find("instances"), listed);

  // An update stores the page's record but keeps the install state, creation time and manual downloads.
  Instance page = made[2];
  page.name = "Renamed";
  page.loader = Loader::forge;
  page.companion = true;
  page.state = InstallState::of(InstallStatus::ready);
  page.created_at = 5;
  page.pending_manual = {ManualFile{"T", "f.jar", "u", std::nullopt, std::nullopt, "1", "2"}};
  page.extra_jvm_args = {"-Xss2m"};
  const Instance updated = instance("instance_update", "{\"instance\": " + serialize_instance(page) + "}");
  Instance expected = page;
  expected.state = made[2].state;
  expected.created_at = made[2].created_at;
  expected.pending_manual.clear();
  EXPECT_EQ(updated, expected);
  EXPECT_EQ(record_file("my-pack-3"), instance_file_text(expected));
  EXPECT_FALSE(fs::exists(folder("renamed")));
  EXPECT_EQ(*error("instance_update", R"({"instance": {"id": "ghost"}})").find("message"),
            json::Value("instance ghost does not exist"));

  // Duplicate: the tree is copied, the record is its own.
  test::write_file(folder("my-pack-2") / "minecraft" / "saves" / "World" / "level.dat", "level");
  test::write_file(folder("my-pack-2") / ".kavro" / "content.json", "{}");
  test::write_file(folder("my-pack-2") / "minecraft" / "options.txt", "fov:1\n");
  const Instance copy = instance("instance_duplicate", R"({"id": "my-pack-2", "name": "Copy"})");
  EXPECT_EQ(copy.id, "copy");
  EXPECT_EQ(copy.name, "Copy");
  EXPECT_EQ(copy.last_played, std::nullopt);
  EXPECT_EQ(copy.play_time_secs, 0u);
  EXPECT_EQ(test::read_file(folder("copy") / "minecraft" / "saves" / "World" / "level.dat"), "level");
  EXPECT_EQ(test::read_file(folder("copy") / ".kavro" / "content.json"), "{}");
  EXPECT_EQ(test::read_file(folder("copy") / "minecraft" / "options.txt"), "fov:1\n");
  EXPECT_EQ(record_file("copy"), instance_file_text(copy));
  EXPECT_EQ(*error("instance_duplicate", R"({"id": "my-pack", "name": " "})").find("message"),
            json::Value("instance name cannot be empty"));

  // Delete: nothing running here, so it goes; a second call and an unknown id answer null; ".." is refused.
  EXPECT_EQ(result("instance_delete", R"({"id": "my-pack-3"})"), json::Value());
  EXPECT_FALSE(fs::exists(folder("my-pack-3")));
  EXPECT_EQ(result("instance_delete", R"({"id": "my-pack-3"})"), json::Value());
  const json::Value refused = error("instance_delete", R"({"id": ".."})");
  EXPECT_EQ(*refused.find("kind"), json::Value("invalid"));
  EXPECT_TRUE(fs::exists(home / "settings.json"));
  EXPECT_EQ(result("instances_list").as_array()->size(), 3u);
}

// Folders made by hand: a copy of another instance (its record still says "alpha") and a damaged record in a folder
// whose name is not UTF-8. Each card has its own id, and deleting it removes its own folder and nothing else.
TEST_F(InstancesEndToEnd, FoldersMadeByHandAreListedAndDeletedUnderTheirOwnIds) {
  instance("instance_create", R"({"spec": {"name": "Alpha", "minecraft": "1.21.11", "loader": "vanilla", )"
                              R"("performance": false, "companion": false, "preset": null}})");
  const std::string original = record_file("alpha");
  fs::copy(folder("alpha"), folder("alpha-by-hand"), fs::copy_options::recursive);
  test::write_file(folder("caf\xE9") / "instance.json", "{");

  const auto ids = [&] {
    std::vector<std::string> listed;
    const json::Value answer = result("instances_list");
    for (const json::Value& entry : *answer.as_array()) listed.emplace_back(*entry.find("id")->as_str());
    std::ranges::sort(listed);
    return listed;
  };
  const std::string byte_named = "\uFFFD636166e9";
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "alpha-by-hand", byte_named}));
  EXPECT_EQ(instance("instance_duplicate", R"({"id": "alpha-by-hand", "name": "Beta"})").id, "beta");

  EXPECT_EQ(result("instance_delete", R"({"id": "alpha-by-hand"})"), json::Value());
  EXPECT_FALSE(fs::exists(folder("alpha-by-hand")));
  EXPECT_EQ(record_file("alpha"), original);
  EXPECT_EQ(result("instance_delete", "{\"id\": \"" + byte_named + "\"}"), json::Value());
  EXPECT_FALSE(fs::exists(folder("caf\xE9")));
  EXPECT_EQ(ids(), (std::vector<std::string>{"alpha", "beta"}));
  EXPECT_EQ(record_file("alpha"), original);
}

// Folders made by hand whose names hold ':' or '\': bytes of a name like any other here. Each is used and deleted
// by the id it is listed under, and no command takes a backslash for a separator: "a\b" is not the "b" inside "a".
TEST_F(InstancesEndToEnd, FoldersMadeByHandWithColonsOrBackslashesAreUsedAndDeletedByTheirListedIds) {
  instance("instance_create", R"({"spec": {"name": "Alpha", "minecraft": "1.21.11", "loader": "vanilla", )"
                              R"("performance": false, "companion": false, "preset": null}})");
  for (const char* sibling : {"My", "a", "x"}) fs::copy(folder("alpha"), folder(sibling), fs::copy_options::recursive);
  fs::copy(folder("alpha"), folder("a") / "b", fs::copy_options::recursive);
  const auto tree = [&] {
    std::vector<std::string> files;
    for (const auto& entry : fs::recursive_directory_iterator(home / "instances"))
      files.push_back(entry.path().lexically_relative(home / "instances").native());
    std::ranges::sort(files);
    return files;
  };
  const auto untouched = tree();
  const auto id_args = [](std::string_view id) {
    return "{\"id\": " + json::write_compact(json::Value(std::string(id))) + "}";
  };

  for (const std::string name : {"My:Pack", "a\\b", "x\\", "a\\b:c"}) {
    SCOPED_TRACE(name);
    fs::copy(folder("alpha"), folder(name), fs::copy_options::recursive);
    test::write_file(folder(name) / "minecraft" / "screenshots" / "shot.png", "png");

    const json::Value listed = result("instances_list");
    const auto card = std::ranges::find_if(
        *listed.as_array(), [&](const json::Value& entry) { return entry.find("id")->as_str() == name; });
    ASSERT_NE(card, listed.as_array()->end());

    // Loaded and saved under its own id: a rename reaches this folder's record.
    Instance renamed = instance_from_value(*card).value_or(Instance{});
    renamed.name = "Renamed";
    const Instance saved = instance("instance_update", "{\"instance\": " + serialize_instance(renamed) + "}");
    EXPECT_EQ(saved.id, name);
    EXPECT_EQ(saved.name, "Renamed");
    EXPECT_EQ(record_file(name), instance_file_text(saved));

    EXPECT_EQ(result("instance_paths", id_args(name)), test::instance_paths_of(home.path(), name));
    const json::Value shots = result("screenshots_list", id_args(name));
    ASSERT_TRUE(shots.as_array());
    ASSERT_EQ(shots.as_array()->size(), 1u);
    EXPECT_EQ(*shots.as_array()->front().find("name")->as_str(), "shot.png");

    EXPECT_EQ(result("instance_delete", id_args(name)), json::Value());
    EXPECT_FALSE(fs::exists(folder(name)));
    EXPECT_EQ(tree(), untouched);
  }

  // What is no single folder name of its own stays refused, and removes nothing.
  const std::string refused_ids[] = {"",
                                     ".",
                                     "..",
                                     "../alpha",
                                     "a/b",
                                     "a\\b/..",
                                     "\\../../x",
                                     "alpha/",
                                     "x\\/",
                                     std::string("a\0b", 3),
                                     std::string(256, 'n'),
                                     "\uFFFD4d793a5061636b"};  // "My:Pack" written as bytes: its id is itself
  for (const std::string& bad : refused_ids) {
    SCOPED_TRACE(bad.substr(0, 16));
    const json::Value refused = error("instance_delete", id_args(bad));
    EXPECT_EQ(*refused.find("kind"), json::Value("invalid"));
    EXPECT_TRUE(refused.find("message")->as_str()->ends_with(" is not a valid name")) << json::write_compact(refused);
  }
  EXPECT_EQ(tree(), untouched);
}

TEST_F(InstancesEndToEnd, IconsAndPaths) {
  instance("instance_create", kMyPack);
  const auto picture = [&](const std::string& name, std::size_t size) {
    const fs::path path = home / "pictures" / name;
    test::write_file(path, std::string(size, 'x'));
    return path.string();
  };
  const auto set = [&](const std::string& file) {
    return "{\"id\": \"my-pack\", \"file\": " + json::write_compact(json::Value(file)) + "}";
  };

  const Instance with_png = instance("instance_icon_set", set(picture("a.png", 10)));
  ASSERT_TRUE(with_png.icon);
  EXPECT_TRUE(with_png.icon->starts_with("file:icon.png:"));
  EXPECT_EQ(fs::file_size(folder("my-pack") / "icon.png"), 10u);

  const Instance with_jpg = instance("instance_icon_set", set(picture("B.JPG", 5 * 1024 * 1024)));
  ASSERT_TRUE(with_jpg.icon);
  EXPECT_TRUE(with_jpg.icon->starts_with("file:icon.jpg:"));
  EXPECT_FALSE(fs::exists(folder("my-pack") / "icon.png"));
  EXPECT_EQ(record_file("my-pack"), instance_file_text(with_jpg));

  const json::Value too_big = error("instance_icon_set", set(picture("c.gif", 5 * 1024 * 1024 + 1)));
  EXPECT_EQ(*too_big.find("message"), json::Value("Icons must be 5 MB or smaller."));
  const json::Value wrong = error("instance_icon_set", set(picture("d.bmp", 1)));
  EXPECT_EQ(*wrong.find("message"), json::Value("Use a PNG, JPG, WebP or GIF image."));
  EXPECT_EQ(record_file("my-pack"), instance_file_text(with_jpg));
  EXPECT_TRUE(fs::exists(folder("my-pack") / "icon.jpg"));

  const Instance cleared = instance("instance_icon_set", R"({"id": "my-pack", "file": null})");
  EXPECT_EQ(cleared.icon, std::nullopt);
  EXPECT_FALSE(fs::exists(folder("my-pack") / "icon.jpg"));

  const json::Value paths = result("instance_paths", R"({"id": "my-pack"})");
  EXPECT_EQ(paths, test::instance_paths_of(home.path(), "my-pack"));
  EXPECT_EQ(*error("instance_paths", R"({"id": "a/b"})").find("message"), json::Value("a/b is not a valid name"));
}

// One writer per folder across processes: while another process (here the test itself) writes the instance, every
// way a launcher reaches the folder is refused, and the files stay; once it has finished, the same call works.
TEST_F(InstancesEndToEnd, AnInstanceAnotherProcessWritesIsRefusedThroughEveryPathToItsFolder) {
  ASSERT_EQ(instance("instance_create", kMyPack).id, "my-pack");
  test::ScratchDir second_home;
  fs::create_directories(second_home / "instances");
  fs::create_directory_symlink(folder("my-pack"), second_home / "instances" / "shared");
  fs::create_directory_symlink("my-pack", folder("alias"));
  DriverProcess second{{second_home.path(), {}, {}}};
  const std::string record = record_file("my-pack");
  std::optional<InstanceClaim> writing(claim_instance(InstanceDir::make(home.path(), "my-pack").value()).value());

  struct Case {
    const char* name;
    DriverProcess* driver;
    std::string cmd;
    std::string args;
  };
  const Case cases[] = {
      {"delete in its own home", &driver, "instance_delete", R"({"id": "my-pack"})"},
      {"delete through a link inside the home", &driver, "instance_delete", R"({"id": "alias"})"},
      {"duplicate through a link inside the home", &driver, "instance_duplicate", R"({"id": "alias", "name": "C"})"},
      {"delete from a second home sharing the folder", &second, "instance_delete", R"({"id": "shared"})"},
      {"duplicate from a second home", &second, "instance_duplicate", R"({"id": "shared", "name": "C"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const json::Value answer = c.driver->call(++id, c.cmd, c.args);
    const json::Value* refused = answer.find("error");
    ASSERT_TRUE(refused) << json::write_compact(answer);
    EXPECT_EQ(*refused->find("kind"), json::Value("conflict")) << json::write_compact(answer);
    EXPECT_NE(json::write_compact(*refused).find("This instance is busy"), std::string::npos)
        << json::write_compact(answer);
    EXPECT_EQ(record_file("my-pack"), record);
  }
  writing.reset();
  EXPECT_EQ(second.result("instance_delete", json::parse(R"({"id": "shared"})").value()), json::Value());
  EXPECT_TRUE(fs::exists(folder("my-pack") / "instance.json")) << "a link is removed, never what it leads to";
  EXPECT_EQ(result("instance_delete", R"({"id": "my-pack"})"), json::Value());
  EXPECT_FALSE(fs::exists(folder("my-pack")));
  second.close_input();
  EXPECT_EQ(second.wait(), 0);
}

// The game-data writers, a crash report's dismiss, a benchmark result's delete and a page's save of the record hold the
// folder too: while another process writes the
// instance, a second home sharing the folder is refused and changes nothing; once it has finished, the same calls
// work, and a world goes whole.
TEST_F(InstancesEndToEnd, GameDataWritersOfASharedFolderAreRefusedWhileAnotherProcessWritesIt) {
  ASSERT_EQ(instance("instance_create", kMyPack).id, "my-pack");
  const InstanceDir dir = InstanceDir::make(home.path(), "my-pack").value();
  test::write_file(dir.game() / "saves" / "w" / "level.dat", "level");
  test::write_file(dir.game() / "screenshots" / "a.png", "shot");
  test::write_file(dir.game() / "kavro-bench" / "result-a.json", R"({"id": "a", "created": 1})");
  test::write_file(dir.meta() / "last-crash.json", R"({"exit_code": 1, "summary": "crashed"})");
  test::ScratchDir second_home;
  fs::create_directories(second_home / "instances");
  fs::create_directory_symlink(folder("my-pack"), second_home / "instances" / "shared");
  DriverProcess second{{second_home.path(), {}, {}}};
  Instance page = instance_from_value(result("instances_list").as_array()->front()).value();
  page.id = "shared";
  page.minecraft = "1.20.1";
  const std::string record = record_file("my-pack");
  std::optional<InstanceClaim> writing(claim_instance(dir).value());

  struct Case {
    const char* cmd;
    std::string args;
  };
  const Case cases[] = {
      {"world_delete", R"({"id": "shared", "folder": "w"})"},
      {"world_backup", R"({"id": "shared", "folder": "w"})"},
      {"screenshot_delete", R"({"id": "shared", "name": "a.png"})"},
      {"servers_add", R"({"id": "shared", "name": "S", "address": "example.org"})"},
      {"servers_remove", R"({"id": "shared", "address": "example.org"})"},
      {"resourcepacks_set", R"({"id": "shared", "active": []})"},
      {"shader_set", R"({"id": "shared", "file": null})"},
      {"set_option", R"({"id": "shared", "key": "fov", "value": "0.5"})"},
      {"instance_update", "{\"instance\": " + serialize_instance(page) + "}"},
      {"crash_dismiss", R"({"id": "shared"})"},
      {"benchmark_delete", R"({"id": "shared", "result": "a"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const json::Value answer = second.call(++id, c.cmd, c.args);
    const json::Value* refused = answer.find("error");
    ASSERT_TRUE(refused) << json::write_compact(answer);
    EXPECT_NE(json::write_compact(*refused).find("This instance is busy"), std::string::npos)
        << json::write_compact(answer);
  }
  EXPECT_EQ(record_file("my-pack"), record);
  EXPECT_TRUE(fs::exists(dir.game() / "saves" / "w" / "level.dat"));
  EXPECT_TRUE(fs::exists(dir.game() / "screenshots" / "a.png"));
  EXPECT_TRUE(fs::exists(dir.game() / "kavro-bench" / "result-a.json"));
  EXPECT_TRUE(fs::exists(dir.meta() / "last-crash.json"));
  EXPECT_FALSE(fs::exists(dir.game() / "servers.dat"));
  EXPECT_FALSE(fs::exists(dir.game() / "options.txt"));

  writing.reset();
  EXPECT_EQ(second.result("world_delete", json::parse(R"({"id": "shared", "folder": "w"})").value()), json::Value());
  EXPECT_EQ(second.result("screenshot_delete", json::parse(R"({"id": "shared", "name": "a.png"})").value()),
            json::Value());
  std::vector<std::string> saves;
  for (const auto& entry : fs::directory_iterator(dir.game() / "saves")) saves.push_back(entry.path().filename());
  EXPECT_EQ(saves, std::vector<std::string>{}) << "a whole delete leaves no hidden remains";
  EXPECT_FALSE(fs::exists(dir.game() / "screenshots" / "a.png"));
  EXPECT_EQ(second.result("crash_dismiss", json::parse(R"({"id": "shared"})").value()), json::Value());
  EXPECT_EQ(second.result("benchmark_delete", json::parse(R"({"id": "shared", "result": "a"})").value()),
            json::Value());
  EXPECT_FALSE(fs::exists(dir.meta() / "last-crash.json"));
  EXPECT_FALSE(fs::exists(dir.game() / "kavro-bench" / "result-a.json"));
  second.close_input();
  EXPECT_EQ(second.wait(), 0);
}

// A game run from the folder is seen by every launcher process that reaches it: while its lock is held (as the
// launcher that runs it holds it), a second home's writers answer "Close Minecraft first." and change nothing;
// with the holder gone (ended or killed) the folder is free again.
TEST_F(InstancesEndToEnd, WritersOfASharedFolderAreRefusedWhileAGameRunsFromItInAnotherProcess) {
  ASSERT_EQ(instance("instance_create", kMyPack).id, "my-pack");
  const InstanceDir dir = InstanceDir::make(home.path(), "my-pack").value();
  test::write_file(dir.game() / "saves" / "w" / "level.dat", "level");
  test::ScratchDir second_home;
  fs::create_directories(second_home / "instances");
  fs::create_directory_symlink(folder("my-pack"), second_home / "instances" / "shared");
  DriverProcess second{{second_home.path(), {}, {}}};
  std::optional<UniqueFd> game(hold_game_lock(dir).value());

  struct Case {
    const char* cmd;
    const char* args;
  };
  const Case cases[] = {
      {"world_delete", R"({"id": "shared", "folder": "w"})"},
      {"resourcepacks_set", R"({"id": "shared", "active": []})"},
      {"set_option", R"({"id": "shared", "key": "fov", "value": "0.5"})"},
      {"instance_duplicate", R"({"id": "shared", "name": "C"})"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.cmd);
    const json::Value answer = second.call(++id, c.cmd, c.args);
    const json::Value* refused = answer.find("error");
    ASSERT_TRUE(refused) << json::write_compact(answer);
    EXPECT_NE(json::write_compact(*refused).find("Close Minecraft first."), std::string::npos)
        << json::write_compact(answer);
  }
  EXPECT_TRUE(fs::exists(dir.game() / "saves" / "w" / "level.dat"));
  EXPECT_FALSE(fs::exists(dir.game() / "options.txt"));

  game.reset();
  EXPECT_EQ(second.result("world_delete", json::parse(R"({"id": "shared", "folder": "w"})").value()), json::Value());
  EXPECT_FALSE(fs::exists(dir.game() / "saves" / "w"));
  second.close_input();
  EXPECT_EQ(second.wait(), 0);
}

}  // namespace
}  // namespace kavro
