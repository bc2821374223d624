// Shared pieces of the application tests: a sink that records events and lets a test wait for them, and an App
// with a managed state over a scratch home folder.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "core/json/json.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "launcher/src/bridge/dispatcher.hpp"
#include "launcher/src/bridge/events.hpp"
#include "support/instance_folder.hpp"
#include "support/scratch_dir.hpp"

namespace kavro::test {

struct SentEvent {
  std::string name;
  json::Value payload;
  std::string text;
};

class RecordingSink final : public EventSink {
 public:
  void emit(std::string_view name, std::string payload) override {
    auto parsed = json::parse(payload);
    {
      std::lock_guard lock(mutex_);
      events_.push_back({std::string(name), parsed ? *parsed : json::Value(), std::move(payload)});
    }
    changed_.notify_all();
  }
  // Waits (bounded, for a hung task not to hang the suite) until at least `count` events arrived.
  std::vector<SentEvent> wait_for(std::size_t count) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] { return events_.size() >= count; });
    return events_;
  }
  std::vector<SentEvent> events() {
    std::lock_guard lock(mutex_);
    return events_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<SentEvent> events_;
};

// A waiting point a test opens once (no sleeping: the work blocks until the test says so).
class Gate {
 public:
  void open() {
    {
      std::lock_guard lock(mutex_);
      open_ = true;
    }
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return open_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool open_ = false;
};

// The state's core runs on the App's clock, as the program's set-up makes it.
inline std::shared_ptr<AppState> make_state(const std::filesystem::path& home, std::shared_ptr<Clock> clock) {
  auto state = std::make_shared<AppState>();
  state->core.home = home;
  state->core.clock = std::move(clock);
  state->settings.set(default_settings());
  return state;
}

struct TestApp {
  explicit TestApp(CommandTable table = build_command_table(), std::vector<std::string> process_args = {},
                   std::function<std::optional<std::uint32_t>()> display = {})
      : sink(std::make_shared<RecordingSink>()),
        clock(std::make_shared<ManualClock>()),
        app(AppOptions{sink, clock, std::move(process_args), std::move(display), 2,
                       DesktopServices{.credentials = std::make_shared<MemoryCredentialStore>()}},
            std::move(table)),
        state(make_state(home.path(), clock)) {
    app.manage(state);
  }

  // The folder of an instance in the test's home.
  InstanceDir dir(std::string_view id) const { return instance_folder(home.path(), id); }

  ScratchDir home;
  std::shared_ptr<RecordingSink> sink;
  std::shared_ptr<ManualClock> clock;
  App app;
  std::shared_ptr<AppState> state;
};

// Sets an environment variable for one test and restores it afterwards.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    value ? ::setenv(name, value->c_str(), 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Runs one call and waits for its answer, so plain and async commands read alike; none when the name is not a
// command.
inline std::optional<Reply> try_command(App& app, std::string_view name, std::string args) {
  auto parsed = Args::parse(std::move(args));
  EXPECT_TRUE(parsed) << parsed.error().text();
  std::promise<Reply> promise;
  auto answer = promise.get_future();
  if (!handle_command(app, name, std::move(*parsed), [&promise](Reply r) { promise.set_value(std::move(r)); }))
    return std::nullopt;
  return answer.get();
}

// Runs one command and waits for its answer.
inline Reply call_command(App& app, std::string_view name, std::string args) {
  std::optional<Reply> reply = try_command(app, name, std::move(args));
  EXPECT_TRUE(reply) << "'" << name << "' is not a command";
  return reply ? std::move(*reply) : Reply{false, {}};
}

// The answer of a command expected to succeed, parsed.
inline json::Value expect_ok(const Reply& reply, std::string_view name) {
  EXPECT_TRUE(reply.ok) << name << ": " << reply.value.text;
  return json::parse(reply.value.text).value_or(json::Value());
}

}  // namespace kavro::test
