// The pieces the content end-to-end tests share: a home folder pointed at kavro-fakes, kavro-driver on it (restarted
// at will, killed with SIGKILL when dropped), one instance, commands, and content tasks followed to their end.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/hash.hpp"
#include "core/content/content.hpp"
#include "core/instance/instance_dir.hpp"
#include "core/json/json.hpp"
#include "core/json/json_record.hpp"
#include "support/driver_process.hpp"
#include "support/fakes.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro::test {

inline std::string text_at(const json::Value& value, std::string_view key) {
  const json::Value* member = value.find(key);
  const auto text = member ? member->as_str() : std::nullopt;
  return text ? std::string(*text) : std::string();
}

class ContentDriver : public ::testing::Test {
 protected:
  ContentDriver() {
    write_file(home / "endpoints.json", read_file(fakes.home() / "endpoints.json"));
    start();
    const json::Value made =
        result("instance_create", R"({"spec": {"name": "Pack", "minecraft": "1.20.1", )"
                                  R"("loader": "fabric", "performance": false, "companion": false}})");
    EXPECT_EQ(text_at(made, "id"), "pack");
  }

  // CurseForge is configured through the environment, with the fake catalogue's key.
  void start(int nonblocking_output_bytes = 0) {
    driver.emplace(DriverProcess::Options{
        home.path(), {}, {{"KAVRO_CURSEFORGE_KEY", std::string(kFakeCurseForgeKey)}}, nonblocking_output_bytes});
  }
  // SIGKILL, as a crash or a power cut would end it.
  void kill() { driver.reset(); }

  json::Value answer(std::string_view cmd, std::string_view args) { return driver->call(++id, cmd, args); }
  json::Value result(std::string_view cmd, std::string_view args) {
    const json::Value reply = answer(cmd, args);
    const json::Value* ok = reply.find("ok");
    EXPECT_TRUE(ok && ok->as_bool() == true) << cmd << ": " << json::write_compact(reply);
    const json::Value* value = reply.find("result");
    return value ? *value : json::Value();
  }
  // The message of a refusal.
  std::string refused(std::string_view cmd, std::string_view args) {
    const json::Value reply = answer(cmd, args);
    const json::Value* ok = reply.find("ok");
    EXPECT_TRUE(ok && ok->as_bool() == false) << cmd << ": " << json::write_compact(reply);
    const json::Value* error = reply.find("error");
    return error ? text_at(*error, "message") : std::string();
  }
  std::string start_task(std::string_view cmd, std::string_view args) {
    return std::string(result(cmd, args).as_str().value_or(""));
  }

  // The task's events until its last one, which is answered; its progress snapshots are kept in `progress`.
  json::Value finish(const std::string& task) {
    progress.clear();
    std::vector<json::Value> lines = std::move(driver->events);
    driver->events.clear();
    for (std::size_t next = 0;; ++next) {
      if (next == lines.size()) {
        auto line = driver->read_line(std::chrono::seconds(60));
        if (!line) break;
        auto value = json::parse(*line);
        if (!value) continue;
        lines.push_back(std::move(*value));
      }
      const json::Value* payload = lines[next].find("payload");
      if (text_at(lines[next], "event") != "task" || !payload || text_at(*payload, "id") != task) continue;
      if (text_at(*payload, "kind").ends_with(":done")) return *payload;
      if (const json::Value* snapshot = payload->find("progress"); snapshot && snapshot->is_object())
        progress.push_back(*snapshot);
    }
    ADD_FAILURE() << "the task did not end";
    return json::Value();
  }
  json::Value run(std::string_view cmd, std::string_view args) { return finish(start_task(cmd, args)); }

  InstanceDir instance() const { return instance_folder(home.path(), "pack"); }
  std::filesystem::path game() const { return instance().game(); }
  // The instance's lock as the core reads it (none yet: schema 0, no items).
  ContentLock lock() const {
    auto read = read_content_lock(instance());
    EXPECT_TRUE(read) << read.error().display();
    return read.value_or(ContentLock{});
  }

  Fakes fakes;
  ScratchDir home;
  std::optional<DriverProcess> driver;
  std::vector<json::Value> progress;
  int id = 0;
};

// A catalogue item whose file the fake server serves.
inline ContentItem served_item(std::string title, std::string project, std::string file_name, std::string_view bytes,
                               std::string url, ContentKind kind = ContentKind::mod) {
  ContentItem item;
  item.provider = Provider::modrinth;
  item.kind = kind;
  item.project_id = project;
  item.slug = std::move(project);
  item.title = std::move(title);
  item.file_name = std::move(file_name);
  item.sha1 = sha1_hex(bytes);
  item.size = bytes.size();
  item.urls = {std::move(url)};
  item.enabled = true;
  item.installed_at = 1700000000;
  return item;
}

}  // namespace kavro::test
