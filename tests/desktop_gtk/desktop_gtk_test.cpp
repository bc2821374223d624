// clipboard_text through the dispatcher with the window's GTK clipboard: text another program put on the
// clipboard, an image (no text), and an empty clipboard; and the main window as a game start uses it from a worker
// thread. Runs under xvfb-run; the same binary, started with "--own-clipboard", is the other program.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <gtk/gtk.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/platform/secrets.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/dispatcher.hpp"
#include "launcher/src/shell/gtk_desktop.hpp"

extern char** environ;

namespace kavro {
namespace {

// The other program: owns the clipboard with text (or an image) until its standard input closes.
int own_clipboard(const std::string& what) {
  GtkClipboard* clipboard = gtk_clipboard_get(GDK_SELECTION_CLIPBOARD);
  if (what == "--image") {
    GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 4, 4);
    gdk_pixbuf_fill(pixbuf, 0x336699ff);
    gtk_clipboard_set_image(clipboard, pixbuf);
    g_object_unref(pixbuf);
  } else {
    gtk_clipboard_set_text(clipboard, what.c_str(), -1);
  }
  GIOChannel* input = g_io_channel_unix_new(STDIN_FILENO);
  g_io_add_watch(
      input, static_cast<GIOCondition>(G_IO_IN | G_IO_HUP | G_IO_ERR),
      [](GIOChannel*, GIOCondition, gpointer) -> gboolean {
        gtk_main_quit();
        return FALSE;
      },
      nullptr);
  std::puts("owned");
  std::fflush(stdout);
  gtk_main();
  return 0;
}

// Runs this binary as the clipboard's owner; it gives the clipboard up when destroyed.
class Owner {
 public:
  explicit Owner(const std::string& what) {
    int in[2], out[2];
    EXPECT_EQ(pipe2(in, O_CLOEXEC), 0);
    EXPECT_EQ(pipe2(out, O_CLOEXEC), 0);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string flag = "--own-clipboard";
    std::string value = what;
    char* argv[] = {self.data(), flag.data(), value.data(), nullptr};
    EXPECT_EQ(posix_spawn(&pid_, self.c_str(), &actions, nullptr, argv, environ), 0);
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    char line[16] = {};
    EXPECT_GT(::read(out[0], line, sizeof line - 1), 0);  // "owned": the clipboard is taken
    EXPECT_STREQ(line, "owned\n");
    ::close(out[0]);
  }
  ~Owner() {
    ::close(input_);
    ::waitpid(pid_, nullptr, 0);
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1;
};

class ClipboardText : public ::testing::Test {
 protected:
  ClipboardText() : app(options()) {}
  static AppOptions options() {
    AppOptions options;
    options.desktop.credentials = std::make_shared<MemoryCredentialStore>();
    options.desktop.clipboard = shell::make_gtk_clipboard();
    return options;
  }
  std::string clipboard_text() {
    std::optional<Reply> reply;
    EXPECT_TRUE(handle_command(app, "clipboard_text", Args(), [&](Reply r) { reply = std::move(r); }));
    EXPECT_TRUE(reply && reply->ok);
    return reply ? reply->value.text : std::string();
  }
  App app;
};

TEST_F(ClipboardText, TextFromAnotherProgram) {
  Owner owner("copied in another program ✓\nsecond line");
  EXPECT_EQ(clipboard_text(), R"("copied in another program ✓\nsecond line")");
}

TEST_F(ClipboardText, AnImageIsNoText) {
  Owner owner("--image");
  EXPECT_EQ(clipboard_text(), "null");
}

TEST_F(ClipboardText, AnEmptyClipboardIsNull) { EXPECT_EQ(clipboard_text(), "null"); }

// Minimise and exit come from the game task's thread; the window is reached on the GTK thread only, and the exit
// ends the main loop with its code.
TEST(GtkMainWindowTest, WorkHappensOnTheGtkThreadAndExitEndsTheLoopWithItsCode) {
  const auto gtk_thread = std::this_thread::get_id();
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  GtkWindow* current = GTK_WINDOW(widget);
  std::vector<bool> looked_up_on_gtk_thread;
  auto window = std::make_shared<shell::GtkMainWindow>([&]() -> GtkWindow* {
    looked_up_on_gtk_thread.push_back(std::this_thread::get_id() == gtk_thread);
    return current;
  });
  EXPECT_EQ(window->exit_code(), 0);

  std::thread([window] {
    window->minimize();
    window->exit(0);
  }).join();
  gtk_main();  // returns through the exit
  EXPECT_EQ(looked_up_on_gtk_thread, std::vector<bool>{true});
  EXPECT_EQ(window->exit_code(), 0);

  // A window already gone is left alone; the exit still ends the loop, with the code asked for.
  gtk_widget_destroy(widget);
  current = nullptr;
  std::thread([window] {
    window->minimize();
    window->exit(3);
  }).join();
  gtk_main();
  EXPECT_EQ(looked_up_on_gtk_thread, (std::vector<bool>{true, true}));
  EXPECT_EQ(window->exit_code(), 3);
}

// A close from a worker thread (the close after a game start) is the window manager's close: the window's
// delete-event decides, so a page that asks the player keeps the window open; without a window the loop ends.
TEST(GtkMainWindowTest, CloseGoesThroughTheWindowsDeleteEventWhichMayKeepItOpen) {
  GtkWidget* widget = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_widget_show(widget);  // GTK closes only a window that is on screen
  GtkWindow* current = GTK_WINDOW(widget);
  int asked = 0;
  g_signal_connect(widget, "delete-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer data) {
                     ++*static_cast<int*>(data);
                     gtk_main_quit();
                     return TRUE;  // kept, as while the page asks the player
                   }),
                   &asked);
  bool destroyed = false;
  g_signal_connect(widget, "destroy", G_CALLBACK(+[](GtkWidget*, gpointer data) { *static_cast<bool*>(data) = true; }),
                   &destroyed);
  auto window = std::make_shared<shell::GtkMainWindow>([&]() -> GtkWindow* { return current; });
  std::thread([window] { window->close(); }).join();
  gtk_main();  // returns when the delete-event ran
  EXPECT_EQ(asked, 1);
  EXPECT_FALSE(destroyed);
  EXPECT_EQ(window->exit_code(), 0);

  gtk_widget_destroy(widget);
  current = nullptr;
  std::thread([window] { window->close(); }).join();
  gtk_main();  // returns through the close: no window is left to ask
  EXPECT_EQ(asked, 1);
  EXPECT_EQ(window->exit_code(), 0);
}

}  // namespace
}  // namespace kavro

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("desktop_gtk_test: no display (run it through xvfb-run)\n", stderr);
    return 1;
  }
  if (argc == 3 && std::strcmp(argv[1], "--own-clipboard") == 0) return kavro::own_clipboard(argv[2]);
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
