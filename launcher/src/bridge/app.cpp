/*
 * Keeps the services given at construction and hands out the one shared state, which a mutex
 * guards between manage and state.
 */
#include "launcher/src/bridge/app.hpp"

#include "launcher/src/bridge/app_state.hpp"

namespace kavro {

App::App(AppOptions options, CommandTable commands)
    : events_(std::move(options.events)),
      clock_(std::move(options.clock)),
      process_args_(std::move(options.process_args)),
      display_refresh_rate_(std::move(options.display_refresh_rate)),
      desktop_(std::move(options.desktop)),
      commands_(std::move(commands)),
      runtime_(std::make_unique<Runtime>(options.io_threads)) {
  // Options can carry an explicit null despite their defaults, and events() dereferences without
  // checking.
  if (!events_) events_ = std::make_shared<NullEventSink>();
  if (!clock_) clock_ = system_clock();
}

App::~App() { runtime_.reset(); }

std::optional<std::uint32_t> App::display_refresh_rate() const {
  // Calling an empty std::function would throw std::bad_function_call.
  if (!display_refresh_rate_) return std::nullopt;
  return display_refresh_rate_();
}

// The returned copy shares ownership, so the state stays alive after the lock is released.
std::shared_ptr<AppState> App::state() const {
  std::lock_guard lock(state_mutex_);
  return state_;
}

bool App::manage(std::shared_ptr<AppState> state) {
  std::lock_guard lock(state_mutex_);
  if (state_) return false;
  state_ = std::move(state);
  return true;
}

}  // namespace kavro
