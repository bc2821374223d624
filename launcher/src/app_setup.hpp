// The one-time preparation of the running application, up to the point where the window takes over.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/error.hpp"
#include "core/net/endpoints.hpp"
#include "core/platform/env.hpp"

namespace kavro {

class App;

class HomeLock;

struct SetupOptions {
  EnvLookup env = process_env();
  // The shell's folder of files installed with the program; its companion jars are searched first.
  std::optional<std::filesystem::path> resource_dir;
  // Lets the page's asset protocol read a folder and everything below it (the instances folder).
  std::function<void(const std::filesystem::path&)> allow_asset_folder;
  // The home's lock when the caller took it already (the window takes it before it opens); else set-up takes it.
  std::shared_ptr<HomeLock> home_lock;
  // The staged releases the caller set aside before set-up, told to the player at this start.
  std::vector<std::string> notices;
  // The real services unless a test program (the driver, the window's test build) points them at its fakes.
  ServiceAddresses service_addresses = ServiceAddresses::real;
};

// The home's lock (kind conflict when another process holds it), home folder and layout (a failure stops),
// leftovers of interrupted work recovered and staged updates no newer than this program removed (never stops),
// upgrade backup (failure ignored), account bridge (failure leaves it absent), settings (a settings.json that can't
// be read gives the defaults and a notice, the file left as it is), core context (the home's endpoints.json read only
// when the options ask for it: one that can't be read stops), asset access, and finally the managed AppState. Its
// notices, each with a title saying what it is: releases set aside, settings or accounts that can't be read, undos that
// could not be done, what the start-up backup left out.
Result<void> setup_app(App& app, const SetupOptions& options = {});

// The text the shell prints when set-up fails: "Failed to setup app: {}".
std::string setup_failure_text(const CoreError& error);

// What the window says when set-up fails, before any page: what is wrong, naming the path, and what to do.
struct SetupFailureMessage {
  std::string reason;
  std::string advice;
};

// Says a failure of setup_app on `home` to the player: a file where a folder of the layout belongs (or where the
// home itself belongs), a folder where the lock file belongs, a path that can't be read or written, and any other
// failure as its own text with the home named. Looks at the file system only to find which part of a path is in
// the way; never changes anything. Paths are shown whole, so the player can find them.
SetupFailureMessage describe_setup_failure(const CoreError& error, const std::filesystem::path& home);

}  // namespace kavro
