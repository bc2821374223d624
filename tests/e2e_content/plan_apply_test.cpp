// A plan's target applied as it stands: the install plan of a mod with a required dependency, handed to
// content_apply, installs both files; planning it again finds nothing to change; the remove plan then takes both.
#include <filesystem>

#include <fmt/format.h>

#include "content_driver.hpp"
#include "core/instance/instance_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::text_at;

std::string compact(const json::Value* value) { return value ? json::write_compact(*value) : "<missing>"; }

class PlanApply : public test::ContentDriver {};

TEST_F(PlanApply, AnInstallPlansTargetInstallsTheModAndItsDependency) {
  const std::string id = text_at(result("instance_create", R"({"spec": {"name": "Plans", "minecraft": "1.19.2", )"
                                                           R"("loader": "fabric", "performance": false, )"
                                                           R"("companion": false}})"),
                                 "id");
  const std::string install =
      fmt::format(R"({{"id":"{}","requests":[{{"provider":"modrinth","project_id":"PlnDemo1"}}],"optional":[]}})", id);
  const json::Value plan = result("plan_install", install);
  const json::Value done = run("content_apply", fmt::format(R"({{"id":"{}","reason":"install","target":{}}})", id,
                                                            compact(plan.find("target"))));
  EXPECT_EQ(text_at(done, "kind"), "content:install:done") << compact(&done);
  EXPECT_EQ(compact(done.find("result")),
            R"({"added":["Plan Demo","Fabric API"],"manual_required":[],"removed":[],"repaired":[],"replaced":[]})");
  const fs::path mods = test::instance_folder(home.path(), id).game() / "mods";
  for (const json::Value& item : *plan.find("target")->find("items")->as_array()) {
    const std::string file = text_at(item, "file_name");
    EXPECT_EQ(sha1_hex(test::read_file(mods / file)), text_at(item, "sha1")) << file;
  }

  const json::Value again = result("plan_install", install);
  EXPECT_EQ(compact(again.find("changes")), "[]");
  EXPECT_EQ(compact(again.find("download_bytes")), "0");

  const json::Value remove =
      result("plan_remove", fmt::format(R"({{"id":"{}","key":"modrinth:PlnDemo1","prune":true}})", id));
  const json::Value removed = run("content_apply", fmt::format(R"({{"id":"{}","reason":"remove","target":{}}})", id,
                                                               compact(remove.find("target"))));
  EXPECT_EQ(compact(removed.find("result")),
            R"({"added":[],"manual_required":[],"removed":["Plan Demo","Fabric API"],"repaired":[],"replaced":[]})");
  EXPECT_TRUE(fs::is_empty(mods));
}

}  // namespace
}  // namespace kavro
