#include "core/content/import.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/app/context.hpp"
#include "core/app/paths.hpp"
#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/hash.hpp"
#include "core/base/progress.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json.hpp"
#include "support/archives.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

TEST(PickedFileKind, ByNameAndForZipsByATopLevelShaderFolder) {
  test::ScratchDir dir;
  test::write_zip(dir / "b.zip", {{"shaders/x.fsh", "void main() {}"}});
  test::write_zip(dir / "c.zip", {{"pack.mcmeta", "{}"}, {"assets/x.png", "png"}});
  test::write_zip(dir / "nested.zip", {{"pack/shaders/x.fsh", "void main() {}"}});
  test::write_file(dir / "broken.zip", "not a zip");
  test::write_file(dir / "a.jar", "anything");
  const struct {
    std::string name;
    std::optional<ContentKind> kind;
  } cases[] = {
      {"a.jar", ContentKind::mod},
      {"b.zip", ContentKind::shaderpack},
      {"c.zip", ContentKind::resourcepack},
      {"nested.zip", ContentKind::resourcepack},
      {"broken.zip", ContentKind::resourcepack},
      {"d.txt", std::nullopt},
      {"Mod.JAR", std::nullopt},
      {"jar", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(picked_file_kind(dir / c.name), c.kind) << c.name;
}

class Import : public ::testing::Test {
 protected:
  Import() {
    context.home = home.path();
    context.clock = std::make_shared<ManualClock>();
    Instance instance = default_instance();
    instance.id = instance.name = "pack";
    instance.minecraft = "1.20.1";
    EXPECT_TRUE(save_instance(dir, instance));
  }
  fs::path picked(const std::string& name, std::string_view bytes) {
    const fs::path path = home / "picked" / name;
    test::write_file(path, bytes);
    return path;
  }
  Result<json::Value> import(const std::vector<std::string>& files) {
    return import_files(context, dir, files, "1.20.1", Loader::fabric, false, nullptr, CancelToken::never(), *progress);
  }
  std::vector<std::string> lock_files() const {
    std::vector<std::string> out;
    const ContentLock lock = read_content_lock(dir).value();
    for (const ContentItem& item : lock.items) out.push_back(installed_path(item).string());
    return out;
  }

  test::ScratchDir home;
  CoreContext context;
  const InstanceDir dir = test::instance_folder(home.path());
  std::shared_ptr<ProgressReporter> progress = ProgressReporter::create("content:import", [](auto&) {});
};

TEST_F(Import, PickedFilesAndUntrackedOnesBecomeLocalItems) {
  const fs::path a = picked("a.jar", "mod a");
  test::write_zip(home / "picked/b.zip", {{"shaders/x.fsh", "void main() {}"}});
  test::write_zip(home / "picked/c.zip", {{"pack.mcmeta", "{}"}});
  const fs::path d = picked("d.txt", "notes");
  test::write_file(dir.game() / "mods/stray.jar", "a stray mod");

  const json::Value result =
      import({a.string(), (home / "picked/b.zip").string(), (home / "picked/c.zip").string(), d.string(), a.string()})
          .value();
  EXPECT_EQ(json::write_compact(result),
            R"({"added":["a","b","c","a"],"identified":[],)"
            R"("report":{"added":["b","c","a"],"manual_required":[],"removed":[],"repaired":[],"replaced":[]}})");
  EXPECT_EQ(lock_files(),
            (std::vector<std::string>{"shaderpacks/b.zip", "resourcepacks/c.zip", "mods/a.jar", "mods/stray.jar"}));
  EXPECT_EQ(test::read_file(dir.game() / "mods/a.jar"), "mod a");
  EXPECT_EQ(test::read_file(dir.game() / "mods/stray.jar"), "a stray mod");
}

TEST_F(Import, AStaleOtherFormBesideATrackedFileIsNotAdopted) {
  ASSERT_TRUE(import({picked("x.jar", "the tracked x").string()}));
  test::write_file(dir.game() / "mods/x.jar.disabled", "an old copy");
  const json::Value result = import({}).value();
  EXPECT_EQ(json::write_compact(*result.find("added")), "[]");
  EXPECT_EQ(lock_files(), std::vector<std::string>{"mods/x.jar"});
  EXPECT_EQ(test::read_file(dir.game() / "mods/x.jar"), "the tracked x");
  EXPECT_EQ(test::read_file(dir.game() / "mods/x.jar.disabled"), "an old copy") << "not ours to delete";
}

TEST_F(Import, AnUnreadablePickedFileEndsTheImportBeforeTheLockIsWritten) {
  auto failed = import({picked("a.jar", "a").string(), (home / "picked/gone.jar").string()});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, ErrorKind::io);
  EXPECT_FALSE(fs::exists(dir.content_lock()));
  EXPECT_TRUE(fs::exists(store_path(home.path(), sha1_hex("a")))) << "store copies made stay";
}

TEST_F(Import, AManualDownloadFulfilsItsPendingEntryByItsSha1) {
  Instance instance = load_instance(dir).value();
  const std::string jar_sha = sha1_hex("hand downloaded");
  std::string upper = jar_sha;
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  instance.pending_manual = {
      ManualFile{"Other", "other.jar", "https://www.curseforge.com/x/files/1", std::string(40, 'b'), 10, "1", "1"},
      ManualFile{"Packed", "packed.zip", "https://www.curseforge.com/y/files/2", upper, 15, "22", "333"},
  };
  instance.state = InstallState::of(InstallStatus::incomplete);
  ASSERT_TRUE(save_instance(dir, instance));

  const fs::path wrong = picked("wrong.jar", "something else");
  auto refused = import_manual_file(context, dir, wrong, CancelToken::never(), *progress);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().kind, ErrorKind::integrity);
  EXPECT_EQ(refused.error().display(),
            fmt::format("file {} failed verification (expected {} or {}, got {})", wrong.string(), std::string(40, 'b'),
                        upper, sha1_hex("something else")));
  EXPECT_EQ(load_instance(dir).value().pending_manual.size(), 2u);
  EXPECT_FALSE(fs::exists(dir.content_lock()));

  const fs::path file = picked("download.zip", "hand downloaded");
  const json::Value result = import_manual_file(context, dir, file, CancelToken::never(), *progress).value();
  EXPECT_EQ(json::write_compact(result), R"({"title":"Packed"})");
  const ContentItem item = read_content_lock(dir).value().items.at(0);
  EXPECT_EQ(item.provider, Provider::curseforge);
  EXPECT_EQ(item.kind, ContentKind::resourcepack) << "no jar metadata and a .zip name";
  EXPECT_EQ(item.project_id, "22");
  EXPECT_EQ(item.version_id, "333");
  EXPECT_EQ(item.sha1, jar_sha);
  EXPECT_EQ(item.sha512, std::nullopt);
  EXPECT_EQ(item.manual_url, "https://www.curseforge.com/y/files/2");
  EXPECT_EQ(test::read_file(dir.game() / "resourcepacks/packed.zip"), "hand downloaded");
  const Instance after = load_instance(dir).value();
  EXPECT_EQ(after.pending_manual.size(), 1u);
  EXPECT_EQ(after.state.status, InstallStatus::incomplete) << "one entry is still pending";
}

}  // namespace
}  // namespace kavro
