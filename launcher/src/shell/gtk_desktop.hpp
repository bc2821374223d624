// The window's clipboard, opener and main window for the desktop commands and the game task
// (launcher/src/bridge/desktop_services.hpp). The clipboard and the opener are called on the GTK main thread only.
#pragma once

#include <atomic>
#include <functional>
#include <memory>

#include "launcher/src/bridge/desktop_services.hpp"

typedef struct _GtkWindow GtkWindow;

namespace kavro::shell {

// The CLIPBOARD selection as UTF-8 text.
std::shared_ptr<Clipboard> make_gtk_clipboard();

// Folders open in the default file manager; files are shown in theirs (FileManager1 over D-Bus, else their folder
// is opened). Nothing is ever launched as a program.
std::shared_ptr<Opener> make_gtk_opener();

// The main window as a game start uses it, callable from any thread: the work is handed to the GTK main thread.
// Exiting quits the GTK main loop; the program then ends with exit_code(), as when the window is closed.
class GtkMainWindow final : public MainWindow, public std::enable_shared_from_this<GtkMainWindow> {
 public:
  // `window` answers the main window on the GTK main thread, null once it is gone.
  explicit GtkMainWindow(std::function<GtkWindow*()> window);
  void minimize() override;
  void exit(int code) override;
  // Without a window (gone already) the loop ends as for exit(0).
  void close() override;
  // 0 unless exit() asked for another code.
  int exit_code() const { return exit_code_.load(); }

 private:
  void on_main_thread(std::function<void(GtkMainWindow&)> work);

  std::function<GtkWindow*()> window_;
  std::atomic<int> exit_code_{0};
};

}  // namespace kavro::shell
