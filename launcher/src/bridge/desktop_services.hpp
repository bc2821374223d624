// The services of the user's desktop that commands reach through the App: the clipboard, the opener of folders,
// the main window, the credential store and the self-update settings. The window's shell hands in its GTK
// clipboard, opener and main window; tests and kavro-driver keep the in-memory ones and have no main window.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/update.hpp"
#include "core/platform/secrets.hpp"

namespace kavro {

class App;

// Called on the main thread.
class Clipboard {
 public:
  virtual ~Clipboard() = default;
  // The clipboard's text; none when it is empty, holds no text or cannot be read.
  virtual std::optional<std::string> read_text() = 0;
};

// Shows the program's own folders and files in the file manager. Nothing is ever executed: a folder is opened as a
// folder, a file is shown in its folder. Called on the main thread with absolute, existing paths; answers the
// system's reason when it fails.
class Opener {
 public:
  virtual ~Opener() = default;
  virtual std::optional<std::string> open_folder(const std::filesystem::path& folder) = 0;
  virtual std::optional<std::string> show_file(const std::filesystem::path& file) = 0;
};

// The program's main window, as a game start uses it. Callable from any thread: the shell does the work on its own.
class MainWindow {
 public:
  virtual ~MainWindow() = default;
  // Iconifies the window; a window that cannot be minimised stays as it is.
  virtual void minimize() = 0;
  // Ends the program with the exit code.
  virtual void exit(int code) = 0;
  // Closes the window as the window manager's close does: the page asks the player first while it holds unsaved
  // input, and the program ends once the window is closed.
  virtual void close() = 0;
};

// What the sign-in window is built with. The window is a trust zone of its own: a private web context that keeps
// nothing on disk, no bridge to the program, no custom schemes; the hooks are its only links to the sign-in.
struct SignInWindowSpec {
  std::string label;
  std::string title;
  int width = 0, height = 0;          // inner size, logical pixels
  int min_width = 0, min_height = 0;  // minimum inner size
  std::string first_address;
  // Asked for every navigation and for the address of every pop-up (which never opens): true lets a navigation
  // proceed. Called on the window's thread; never blocks.
  std::function<bool(const std::string& address)> on_navigation;
  // Asked when a page has finished loading: a script to run in it, or none. Called on the window's thread.
  std::function<std::optional<std::string>(const std::string& address)> on_page_loaded;
  // Called once when the window is gone, however it went; the shell drops the hooks right after.
  std::function<void()> on_destroyed;
};

// The shell's sign-in windows, by label. Callable from any thread; each call returns once the shell has done it.
class SignInWindows {
 public:
  virtual ~SignInWindows() = default;
  // Builds and shows the window; the shell's reason when it cannot.
  virtual std::optional<std::string> open(SignInWindowSpec spec) = 0;
  // Closes the window with the label, when there is one (its on_destroyed runs before this returns).
  virtual void close(std::string_view label) = 0;
};

class MemoryClipboard final : public Clipboard {
 public:
  std::optional<std::string> read_text() override;
  void set_text(std::optional<std::string> text);

 private:
  std::mutex mutex_;
  std::optional<std::string> text_;
};

// Records what would have been opened.
class RecordingOpener final : public Opener {
 public:
  struct Opened {
    bool folder = false;
    std::filesystem::path path;
    bool operator==(const Opened&) const = default;
  };
  std::optional<std::string> open_folder(const std::filesystem::path& folder) override;
  std::optional<std::string> show_file(const std::filesystem::path& file) override;
  std::vector<Opened> opened() const;
  // Every later call fails with this reason (none: succeeds again).
  void fail_with(std::optional<std::string> reason);

 private:
  std::optional<std::string> record(bool folder, const std::filesystem::path& path);
  mutable std::mutex mutex_;
  std::vector<Opened> opened_;
  std::optional<std::string> failure_;
};

// Replaces the running program with the verified update's program, handing it the home's lock when one is given so
// that no start in between takes the home; answers the reason when that fails (a real hand-over never returns).
using HandOver = std::function<std::optional<std::string>(
    const std::filesystem::path& program, const std::vector<std::string>& args, const HomeLock* home_lock)>;

// The public key of updates this program was built with (the CMake setting KAVRO_UPDATE_PUBLIC_KEY).
std::string_view builtin_update_public_key();

struct DesktopServices {
  std::shared_ptr<Clipboard> clipboard = std::make_shared<MemoryClipboard>();
  std::shared_ptr<Opener> opener = std::make_shared<RecordingOpener>();
  std::shared_ptr<MainWindow> main_window = nullptr;         // none without a window
  std::shared_ptr<SignInWindows> sign_in_windows = nullptr;  // none without a window
  std::shared_ptr<CredentialStore> credentials = system_credential_store();
  UpdaterOptions updater{std::string(builtin_update_public_key())};
  HandOver hand_over = [](const std::filesystem::path& program, const std::vector<std::string>& args,
                          const HomeLock* home_lock) {
    return std::optional<std::string>(hand_over_to_release(program, args, home_lock));
  };
};

// The credential store of the App as whole secrets.
SecretStore app_secrets(const App& app);

// Whether a CurseForge key is found (environment first, then the credential store); a failing lookup is false.
bool curseforge_configured(const App& app);

}  // namespace kavro
