// The desktop shell on GTK 3 + WebKitGTK: the windows of the configuration, the embedded page served from the
// shell's own origin, the asset protocol, the command bridge and the shell's own page operations. Main thread only.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

typedef struct _GtkWindow GtkWindow;
typedef struct _WebKitWebView WebKitWebView;

namespace kavro {
class App;
}

namespace kavro::shell {

struct AppConfig;
class AssetScope;
class GtkEventSink;

// Watchers for test builds: each page call by name, each refused navigation by address, and each close request of
// the main window by whether it lets the window close.
struct ShellObservers {
  std::function<void(std::string_view command)> call;
  std::function<void(std::string_view address)> navigation_refused;
  std::function<void(bool closes)> close_requested;
};

class Shell {
 public:
  // The configuration is copied. Commands that are not the shell's own go to the app's dispatcher; events reach
  // the main view through the sink.
  Shell(const AppConfig& config, App& app, std::shared_ptr<GtkEventSink> events);
  ~Shell();
  Shell(const Shell&) = delete;
  Shell& operator=(const Shell&) = delete;

  // Creates the main window of the configuration, shows it and starts loading its page.
  Result<void> create_windows();

  // The asset protocol's readable folders (empty until set-up allows the instances folder).
  AssetScope& assets();

  GtkWindow* main_window() const;
  WebKitWebView* main_view() const;
  void minimize_main_window();
  // Closes the main window as the window manager's close does: the page asks the player first while it holds
  // unsaved input. Without a window the event loop ends.
  void close_main_window();
  // The refresh rate of the main window's monitor as last seen on the main thread; none when unknown.
  std::optional<std::uint32_t> refresh_rate() const;

  void set_observers(ShellObservers observers);

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace kavro::shell
