// Instance ids are checked once, by the command layer, before any handler runs: an id that names no instance, or
// is no single folder name, is refused with the same error by every command and leaves the home folder untouched.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "app/app_test_support.hpp"
#include "core/app/paths.hpp"
#include "core/instance/instance_store.hpp"
#include "core/instance/instances.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace {

namespace fs = std::filesystem;

// Every file and folder below the home folder, as relative paths.
std::vector<std::string> tree(const fs::path& root) {
  std::vector<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(root)) out.push_back(entry.path().lexically_relative(root));
  std::sort(out.begin(), out.end());
  return out;
}

std::string message_of(const Reply& reply) {
  const json::Value value = json::parse(reply.value.text).value_or(json::Value());
  const json::Value* message = value.find("message");
  return message && message->as_str() ? std::string(*message->as_str()) : reply.value.text;
}

TEST(InstanceIds, AnIdThatNamesNoInstanceIsRefusedBeforeTheCommandRunsAndCreatesNothing) {
  test::TestApp t;
  const struct {
    const char* command;
    const char* more;  // the other arguments
  } commands[] = {
      {"content_repair", ""},
      {"content_discard_journal", ""},
      {"set_option", R"(,"key":"fov","value":"1.0")"},
      {"performance_view", ""},
      {"crash_dismiss", ""},
      {"shader_set", R"(,"file":"x.zip")"},
      {"servers_add", R"(,"name":"x","address":"x.example")"},
      {"content_view", ""},
      // Those that start a task: refused before it starts, not by the task's last event.
      {"launch_game", ""},
      {"world_play", R"(,"folder":"w")"},
      {"benchmark_run", R"(,"seconds":10)"},
      {"autotune_run", R"(,"seconds":10)"},
  };
  const struct {
    std::string id;
    std::string message;
  } ids[] = {
      {"ghost", "instance ghost does not exist"},
      {"%2e%2e", "instance %2e%2e does not exist"},
      {" ", "instance   does not exist"},
      {"a\nb", "instance a\nb does not exist"},
      {"x:y", "instance x:y does not exist"},  // ':' and '\\' are bytes of a folder name like any other
      {"a\\b", "instance a\\b does not exist"},
      {"..", ".. is not a valid name"},
      {"a/b", "a/b is not a valid name"},
      {std::string(1 << 20, 'i'), std::string(64, 'i') + "… is not a valid name"},
  };
  const auto before = tree(t.home.path());
  for (const auto& c : commands) {
    for (const auto& id : ids) {
      const std::string args = "{\"id\":" + json::write_compact(json::Value(id.id)) + c.more + "}";
      const Reply reply = test::call_command(t.app, c.command, args);
      EXPECT_FALSE(reply.ok) << c.command << " " << id.message;
      EXPECT_EQ(message_of(reply), id.message) << c.command;
      EXPECT_LT(reply.value.text.size(), 1024u) << c.command << ": the answer never echoes a huge id whole";
    }
  }
  EXPECT_EQ(tree(t.home.path()), before);
  EXPECT_TRUE(t.sink->events().empty()) << "no task started";
}

TEST(InstanceIds, CommandsWithAnAnswerForAnUnknownInstanceStillRefuseANameThatIsNoFolder) {
  test::TestApp t;
  const Reply ghost = test::call_command(t.app, "instance_delete", R"({"id":"ghost"})");
  EXPECT_TRUE(ghost.ok) << ghost.value.text;
  EXPECT_EQ(test::call_command(t.app, "worlds_list", R"({"id":"ghost"})").value.text, "[]");
  // Neither writes anything: the paths of an instance yet to be made, and an empty plan for one that is not there.
  EXPECT_TRUE(test::call_command(t.app, "instance_paths", R"({"id":"ghost"})").ok);
  const Reply fix = test::call_command(t.app, "plan_fix", R"({"id":"ghost"})");
  ASSERT_TRUE(fix.ok) << fix.value.text;
  EXPECT_NE(fix.value.text.find(R"("changes":[])"), std::string::npos) << fix.value.text;
  for (const char* command : {"instance_delete", "instance_paths", "plan_fix"}) {
    const Reply long_id = test::call_command(t.app, command, "{\"id\":\"" + std::string(300, 'x') + "\"}");
    EXPECT_FALSE(long_id.ok) << command;
    EXPECT_EQ(message_of(long_id), std::string(64, 'x') + "… is not a valid name") << command;
  }
  EXPECT_TRUE(t.sink->events().empty()) << "no task started";
}

// These answer a task for an instance that is not there and let its last event say so; a name that is no folder
// is still refused before any task starts.
TEST(InstanceIds, TaskCommandsThatReportAMissingInstanceInTheTaskStillRefuseANameThatIsNoFolder) {
  const struct {
    const char* command;
    const char* more;
    const char* done;
  } commands[] = {
      {"instance_install", "", "install:done"},
      {"pack_resume", "", "pack:done"},
      {"content_import_manual", R"(,"file":"/nowhere/x.jar")", "content:manual:done"},
  };
  for (const auto& c : commands) {
    test::TestApp t;
    const auto before = tree(t.home.path());
    for (const std::string& id : {std::string(".."), std::string("a/b"), std::string(300, 'x')}) {
      const Reply odd =
          test::call_command(t.app, c.command, "{\"id\":" + json::write_compact(json::Value(id)) + c.more + "}");
      EXPECT_FALSE(odd.ok) << c.command << " " << id.substr(0, 8);
    }
    EXPECT_TRUE(t.sink->events().empty()) << c.command << ": no task started for a name that is no folder";

    const Reply ghost = test::call_command(t.app, c.command, std::string(R"({"id":"ghost")") + c.more + "}");
    ASSERT_TRUE(ghost.ok) << c.command << ": " << ghost.value.text;
    const json::Value* done = nullptr;
    std::vector<test::SentEvent> events;
    for (std::size_t count = 1; !done && count < 64; count = events.size() + 1) {
      events = t.sink->wait_for(count);
      if (events.size() < count) break;  // nothing more came within the wait
      for (const auto& event : events)
        if (const json::Value* kind = event.payload.find("kind"); kind && kind->as_str() == c.done)
          done = &event.payload;
    }
    ASSERT_TRUE(done) << c.command << ": the task ends";
    EXPECT_EQ(done->find("error")->find("message")->as_str().value_or(""), "instance ghost does not exist")
        << c.command;
    EXPECT_EQ(tree(t.home.path()), before) << c.command << ": nothing made for an instance that is not there";
  }
}

TEST(InstanceIds, AnExistingInstanceReachesTheCommand) {
  test::TestApp t;
  Instance instance = default_instance();
  instance.id = instance.name = "real";
  ASSERT_TRUE(save_instance(t.dir("real"), instance));
  const Reply paths = test::call_command(t.app, "instance_paths", R"({"id":"real"})");
  ASSERT_TRUE(paths.ok) << paths.value.text;
  EXPECT_NE(paths.value.text.find("real"), std::string::npos);
}

}  // namespace

}  // namespace kavro
