// Background tasks: ids, throttled "task" events, the last event, cancellation, and ErrorPayload.
#include "launcher/src/bridge/tasks.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>
#include <set>

#include "app/app_test_support.hpp"
#include "core/base/redact.hpp"
#include "launcher/src/bridge/command_registration.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;

// Starts background work through start_task and checks the events that reach the recording sink.
// start_task returns an id without waiting for the work, which reports through its TaskContext
// while it runs; its result or error then goes out in one last event whose kind ends in ":done".
// Tests wait for an exact number of events and use gates to hold the work at a chosen point. The
// helper text_of gives "?" for a missing or non-string value, so a wrong payload shows up as a
// failed comparison.
std::string text_of(const json::Value* value) { return value && value->as_str() ? std::string(*value->as_str()) : "?"; }

// Turns the callback answer into a return value by blocking on the future. The arguments must be
// valid JSON, as the parse result is dereferenced directly.
Reply call(App& app, std::string_view name, std::string args_json) {
  std::promise<Reply> promise;
  EXPECT_TRUE(handle_command(app, name, *Args::parse(std::move(args_json)), [&](Reply r) { promise.set_value(r); }));
  return promise.get_future().get();
}

// The length is checked first, which makes the fixed indexes below valid. Index 14 holds the
// version digit and index 19 the variant, one of 8, 9, a or b.
bool is_uuid_v4(std::string_view id) {
  if (id.size() != 36 || id[14] != '4' || std::string_view("89ab").find(id[19]) == std::string_view::npos) return false;
  for (std::size_t i = 0; i < id.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    // Comparing the two conditions catches both mistakes: a dash missing at index 8, 13, 18 or 23,
    // and a dash anywhere else.
    if (dash != (id[i] == '-')) return false;
    if (!dash && std::string_view("0123456789abcdef").find(id[i]) == std::string_view::npos) return false;
  }
  return true;
}

class Tasks : public ::testing::Test {
 protected:
  std::string start(std::string kind, std::optional<std::string> instance, TaskWork work) {
    return start_task(t.app, *t.state, std::move(kind), std::move(instance), std::move(work));
  }
  test::TestApp t;
};

// The work moves a manual clock itself, so the gaps are exact. Gaps of 50 and 119 ms are held back
// and one of 120 ms is sent. The gap runs from the last event sent, not from the last attempt: if
// the tick at 50 ms restarted it, add_items would come after just 70 ms and be dropped. That
// leaves four events: first tick, item, message and end.
TEST_F(Tasks, ProgressIsThrottledAndTheLastEventCarriesTheResult) {
  auto clock = t.clock;
  const std::string id = start("install", "alpha", [clock](TaskContext& task) -> Result<RawJson> {
    task.progress->tick();  // the first update goes out at once
    clock->advance(50ms);
    task.progress->tick();  // 50 ms: held back
    clock->advance(70ms);
    task.progress->add_items(1);  // 120 ms: sent
    clock->advance(119ms);
    task.progress->tick();           // held back
    task.progress->emit("halfway");  // messages always go out
    // The result is passed on as written. Sorting its keys would put b before files and break the
    // exact comparison of the last event.
    return RawJson{R"({"files":3,"b":1})"};
  });
  EXPECT_TRUE(is_uuid_v4(id)) << id;

  const auto events = t.sink->wait_for(4);
  ASSERT_EQ(events.size(), 4u);
  for (std::size_t i = 0; i < 3; ++i) {
    SCOPED_TRACE(events[i].text);
    EXPECT_EQ(events[i].name, "task");
    EXPECT_EQ(text_of(events[i].payload.find("id")), id);
    EXPECT_EQ(text_of(events[i].payload.find("kind")), "install");
    EXPECT_EQ(text_of(events[i].payload.find("instance")), "alpha");
    EXPECT_EQ(text_of(events[i].payload.find("progress")->find("task")), "install");
    EXPECT_TRUE(events[i].payload.find("error")->is_null());
    EXPECT_TRUE(events[i].payload.find("result")->is_null());
  }
  EXPECT_EQ(*events[1].payload.find("progress")->find("done_items")->as_u64(), 1u);
  EXPECT_EQ(text_of(events[2].payload.find("progress")->find("message")), "halfway");
  EXPECT_EQ(
      events[0].text,
      R"({"id":")" + id +
          R"(","kind":"install","instance":"alpha","progress":{"task":"install","stage":"","message":"",)"
          R"("done_bytes":0,"total_bytes":0,"done_items":0,"total_items":0,"finished":false},"error":null,"result":null})");
  EXPECT_EQ(events[3].text, R"({"id":")" + id +
                                R"(","kind":"install:done","instance":"alpha","progress":null,"error":null,)"
                                R"("result":{"files":3,"b":1}})");
  // The id left the registry before the last event was sent.
  EXPECT_TRUE(t.state->tasks.copy().empty());
  t.app.activity().wait_idle();
  // Counted again once the app is idle, so that a held-back update sent late would be noticed.
  EXPECT_EQ(t.sink->events().size(), 4u);
}

TEST_F(Tasks, AFailedTaskEndsWithItsMaskedErrorPayload) {
  // Registered before the task starts, because masking replaces known values: the message must
  // show <mc_token> where the value stood.
  register_secret("s3cr3t-token-value", "mc_token");
  start("pack", std::nullopt, [](TaskContext&) -> Result<RawJson> {
    return fail(CoreError::invalid("the service refused s3cr3t-token-value"));
  });
  const auto events = t.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(text_of(events[0].payload.find("kind")), "pack:done");
  EXPECT_TRUE(events[0].payload.find("instance")->is_null());
  EXPECT_TRUE(events[0].payload.find("result")->is_null());
  EXPECT_EQ(
      json::write_compact(*events[0].payload.find("error")),
      R"({"auth_code":null,"code":null,"kind":"invalid","message":"the service refused <mc_token>","path":null})");
}

TEST_F(Tasks, TaskCancelEndsARunningTaskCancelled) {
  // The first gate proves that the work is running before the cancel is sent. The second keeps it
  // from ending until the repeated and unknown cancels have been answered.
  test::Gate started, checked;
  const std::string id = start("content:toggle", "alpha", [&](TaskContext& task) -> Result<RawJson> {
    started.open();
    checked.wait();
    // Cancelling just sets a flag, and the work has to look at it and return the cancelled error
    // itself.
    if (task.cancel.cancelled()) return fail(CoreError::cancelled());
    return RawJson::null();
  });
  started.wait();
  const std::string args = R"({"id":")" + id + R"("})";
  EXPECT_EQ(call(t.app, "task_cancel", args), (Reply{true, RawJson::null()}));
  EXPECT_EQ(call(t.app, "task_cancel", args), (Reply{true, RawJson::null()}));  // twice counts once
  EXPECT_EQ(call(t.app, "task_cancel", R"({"id":"no-such-task"})"), (Reply{true, RawJson::null()}));
  EXPECT_EQ(t.state->tasks.copy().size(), 1u);  // cancelling does not remove the entry
  checked.open();

  const auto events = t.sink->wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(text_of(events[0].payload.find("kind")), "content:toggle:done");
  EXPECT_EQ(text_of(events[0].payload.find("error")->find("kind")), "cancelled");
  EXPECT_EQ(text_of(events[0].payload.find("error")->find("message")), "operation cancelled");
  t.app.activity().wait_idle();
  EXPECT_EQ(call(t.app, "task_cancel", args), (Reply{true, RawJson::null()}));  // after the end: nothing happens
  // Still one event: a cancel sent after the end must not produce a second ":done".
  EXPECT_EQ(t.sink->events().size(), 1u);
}

// The order between tasks is left open and the order within one is not. Four tasks with 40
// messages and one end event each give 164 events, which are grouped by id and then compared step
// by step.
TEST_F(Tasks, ConcurrentTasksKeepTheirOwnEventOrder) {
  constexpr int kTasks = 4, kSteps = 40;
  test::Gate go;
  std::vector<std::string> ids;
  for (int n = 0; n < kTasks; ++n) {
    ids.push_back(start("autotune", "i" + std::to_string(n), [&go](TaskContext& task) -> Result<RawJson> {
      go.wait();  // all tasks run at once
      for (int step = 0; step < kSteps; ++step) task.progress->emit(std::to_string(step));
      return RawJson::string(task.id);
    }));
  }
  go.open();
  const auto events = t.sink->wait_for(kTasks * (kSteps + 1));
  ASSERT_EQ(events.size(), static_cast<std::size_t>(kTasks * (kSteps + 1)));
  // The pointers refer into events, so that vector must stay unchanged while the groups are in
  // use.
  std::map<std::string, std::vector<const test::SentEvent*>> by_task;
  for (const auto& event : events) by_task[text_of(event.payload.find("id"))].push_back(&event);
  ASSERT_EQ(by_task.size(), static_cast<std::size_t>(kTasks));
  for (const auto& id : ids) {
    const auto& own = by_task[id];
    ASSERT_EQ(own.size(), static_cast<std::size_t>(kSteps + 1));
    for (int step = 0; step < kSteps; ++step)
      EXPECT_EQ(text_of(own[step]->payload.find("progress")->find("message")), std::to_string(step));
    EXPECT_EQ(text_of(own.back()->payload.find("kind")), "autotune:done");
    EXPECT_EQ(text_of(own.back()->payload.find("result")), id);
  }
}

TEST_F(Tasks, EveryTaskGetsAFreshId) {
  // A set drops duplicates, so a repeated id would leave fewer than 20 entries.
  std::set<std::string> ids;
  for (int n = 0; n < 20; ++n)
    ids.insert(start("install", std::nullopt, [](TaskContext&) -> Result<RawJson> { return RawJson::null(); }));
  EXPECT_EQ(ids.size(), 20u);
  t.app.activity().wait_idle();
}

TEST(ErrorPayload, CarriesTheKindsOwnFields) {
  struct Case {
    CoreError error;
    std::string json;
  };
  // Each kind fills its own field: provider sets code, auth sets auth_code, integrity sets path,
  // and cancelled leaves the three null. The integrity text has a parenthesis followed by a quote,
  // which would end a plain raw string, hence the delimiter j.
  const std::vector<Case> cases = {
      {CoreError::provider("CurseForge", "No API key is configured.", ProviderErrorCode::not_configured),
       R"({"auth_code":null,"code":"not_configured","kind":"provider","message":"CurseForge: No API key is configured.","path":null})"},
      {CoreError::auth(SignInError::xsts(2148916233)),
       R"j({"auth_code":"xsts","code":null,"kind":"auth","message":"Xbox Live rejected the sign-in (XErr 2148916233).","path":null})j"},
      {CoreError::integrity(std::filesystem::path("/data/a.jar"), "abc", "def"),
       R"j({"auth_code":null,"code":null,"kind":"integrity","message":"file /data/a.jar failed verification (expected abc, got def)","path":"/data/a.jar"})j"},
      {CoreError::cancelled(),
       R"({"auth_code":null,"code":null,"kind":"cancelled","message":"operation cancelled","path":null})"},
  };
  for (const Case& c : cases) EXPECT_EQ(serialize_error_payload(c.error).text, c.json);
  // The system's wording for an error code differs between platforms, so just the kind and the
  // path are compared here.
  const auto io = json::parse(serialize_error_payload(CoreError::io(std::filesystem::path("/data/x"),
                                                                    std::make_error_code(std::errc::io_error)))
                                  .text);
  EXPECT_EQ(text_of(io->find("kind")), "io");
  EXPECT_EQ(text_of(io->find("path")), "/data/x");
}

}  // namespace
}  // namespace kavro
