// The one managed state of the running application, and the small operations other parts use on it.
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/app/context.hpp"
#include "core/app/settings.hpp"
#include "core/base/cancel.hpp"
#include "core/base/error.hpp"

namespace kavro {

class App;

// Defined by the game launch and the crash analysis.
struct RunningGame;
struct CrashReport;

// A value behind its own mutex. The lock is held only for the function given, which must not take another.
template <class T>
class Guarded {
 public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}

  template <class F>
  decltype(auto) with(F&& fn) {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  template <class F>
  decltype(auto) with(F&& fn) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(fn)(value_);
  }
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Key and port of the account bridge's listener on 127.0.0.1.
// The token of one sign-in; copies share its state. `cancel` stops the sign-in's waits. `replaced` is set by
// begin_sign_in before it cancels the token, so a replaced sign-in knows to end without a word whatever becomes of
// the sign-in that took its place (the player may cancel that one before the replaced one has finished).
struct SignInToken {
  CancelToken cancel;
  std::shared_ptr<std::atomic<bool>> replaced = std::make_shared<std::atomic<bool>>(false);
  bool cancelled() const { return cancel.cancelled(); }
  bool was_replaced() const { return replaced->load(); }
  bool same_sign_in(const SignInToken& other) const { return replaced == other.replaced; }
};

struct AccountBridge {
  std::string key;  // 64 lowercase hexadecimal characters, new at every start, never written to disk
  std::uint16_t port = 0;
  bool operator==(const AccountBridge&) const = default;
};

using GameMap = std::map<std::string, std::shared_ptr<RunningGame>, std::less<>>;
using CrashMap = std::map<std::string, std::shared_ptr<const CrashReport>, std::less<>>;
using GameLogMap = std::map<std::string, std::deque<std::string>, std::less<>>;  // oldest line first

class HomeLock;

// What start-up could not do, told once: a title that says what it is, and what happened.
struct StartNotice {
  std::string title;
  std::string detail;
  bool operator==(const StartNotice&) const = default;
};

struct AppState {
  CoreContext core;                             // never changed after start
  std::shared_ptr<const HomeLock> home_lock;    // held for as long as the state lives
  std::optional<AccountBridge> account_bridge;  // never changed; none when the listener failed to open
  std::vector<StartNotice> notices;             // what start-up could not do, for the player; never changed
  // Shared with the threads of running games, which outlive the command that started them.
  std::shared_ptr<Guarded<GameMap>> games = std::make_shared<Guarded<GameMap>>();
  std::shared_ptr<Guarded<CrashMap>> crashes = std::make_shared<Guarded<CrashMap>>();
  std::shared_ptr<std::atomic<bool>> live_logs = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Guarded<GameLogMap>> game_logs = std::make_shared<Guarded<GameLogMap>>();
  Guarded<Settings> settings;
  Guarded<std::map<std::string, CancelToken, std::less<>>> tasks;  // running background tasks by id
  Guarded<std::optional<SignInToken>> sign_in_cancel;  // the newest sign-in's; empty after the player cancels
  Guarded<std::optional<std::string>> sign_in_error;   // text of the last failed sign-in
};

// A full copy of the settings, taken under their lock.
Settings settings_snapshot(const AppState& state);

// Fails (kind invalid) while the instance's game runs.
Result<void> ensure_game_stopped(const Guarded<GameMap>& games, std::string_view instance_id);

// Clears the last sign-in error, marks the sign-in still running as replaced and cancels it, and answers the token
// of the new one.
SignInToken begin_sign_in(AppState& state);

// The clock's local time as "%Y%m%d-%H%M%S".
std::string local_timestamp(const Clock& clock);

}  // namespace kavro
