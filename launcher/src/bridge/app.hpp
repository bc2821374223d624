// The application handle: what every command and job reaches besides the state, the way the shell's own handle
// does in a desktop web-view program. One exists per process; it outlives every job it runs.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "launcher/src/bridge/desktop_services.hpp"
#include "launcher/src/bridge/dispatcher.hpp"
#include "launcher/src/bridge/events.hpp"
#include "launcher/src/bridge/runtime.hpp"

namespace kavro {

struct AppState;

struct AppOptions {
  std::shared_ptr<EventSink> events = std::make_shared<NullEventSink>();
  std::shared_ptr<Clock> clock = system_clock();
  // The process arguments, the program's own path first (bootstrap reads "--page=" from them).
  std::vector<std::string> process_args;
  // The display's refresh rate in Hz as the window system reports it; unset (headless) means none.
  std::function<std::optional<std::uint32_t>()> display_refresh_rate;
  std::size_t io_threads = 0;
  DesktopServices desktop;
};

class App {
 public:
  explicit App(AppOptions options, CommandTable commands = build_command_table());
  ~App();
  App(const App&) = delete;
  App& operator=(const App&) = delete;

  EventSink& events() const { return *events_; }
  const std::shared_ptr<Clock>& clock() const { return clock_; }
  const std::vector<std::string>& process_args() const { return process_args_; }
  const DesktopServices& desktop() const { return desktop_; }
  std::optional<std::uint32_t> display_refresh_rate() const;
  const CommandTable& commands() const { return commands_; }
  Activity& activity() { return activity_; }
  Runtime& runtime() { return *runtime_; }

  // The managed state; null until manage() (set-up step 10) has run.
  std::shared_ptr<AppState> state() const;
  // Stores the state once; a second state is dropped and false answered.
  bool manage(std::shared_ptr<AppState> state);

 private:
  std::shared_ptr<EventSink> events_;
  std::shared_ptr<Clock> clock_;
  std::vector<std::string> process_args_;
  std::function<std::optional<std::uint32_t>()> display_refresh_rate_;
  DesktopServices desktop_;
  CommandTable commands_;
  Activity activity_;
  mutable std::mutex state_mutex_;
  std::shared_ptr<AppState> state_;
  // Last, so it is stopped first: its jobs use the members above.
  std::unique_ptr<Runtime> runtime_;
};

}  // namespace kavro
