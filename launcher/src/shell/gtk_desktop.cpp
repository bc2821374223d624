/*
 * Implements the desktop services over GTK and GIO: reading the clipboard, opening folders,
 * showing files and steering the main window. Clipboard and opener calls finish before they
 * return, while the window calls only queue a job for the GTK main loop and come back at once. An
 * empty result from the opener means success and a text is the error; an empty result from the
 * clipboard means there was no text.
 */
#include "launcher/src/shell/gtk_desktop.hpp"

#include <gtk/gtk.h>

namespace kavro::shell {

namespace {

// Takes ownership of the error, so the caller must not use or free it afterwards.
std::string take_error(GError* error) {
  std::string text = error && error->message ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

std::optional<std::string> launch_folder(const std::filesystem::path& folder) {
  GError* error = nullptr;
  gchar* uri = g_filename_to_uri(folder.c_str(), nullptr, &error);
  if (!uri) return take_error(error);
  const gboolean launched = g_app_info_launch_default_for_uri(uri, nullptr, &error);
  g_free(uri);
  if (!launched) return take_error(error);
  return std::nullopt;
}

class GtkClipboardReader final : public Clipboard {
 public:
  // Waits for the owner's answer while the main loop keeps running (GTK's own wait).
  std::optional<std::string> read_text() override {
    gchar* text = gtk_clipboard_wait_for_text(gtk_clipboard_get(GDK_SELECTION_CLIPBOARD));
    if (!text) return std::nullopt;
    std::string copy(text);
    g_free(text);
    return copy;
  }
};

class GtkOpener final : public Opener {
 public:
  std::optional<std::string> open_folder(const std::filesystem::path& folder) override { return launch_folder(folder); }

  std::optional<std::string> show_file(const std::filesystem::path& file) override {
    // The file manager is tried first; a failure there is dropped and the parent folder opened
    // instead, whose error is then the one returned.
    if (show_in_file_manager(file)) return std::nullopt;
    return launch_folder(file.parent_path());
  }

 private:
  static bool show_in_file_manager(const std::filesystem::path& file) {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    if (!bus) return false;
    gchar* uri = g_filename_to_uri(file.c_str(), nullptr, nullptr);
    bool shown = false;
    if (uri) {
      // The ^as format reads up to the null entry. The call below blocks for at most 5000 ms and
      // consumes the floating variant.
      const gchar* uris[] = {uri, nullptr};
      GVariant* reply = g_dbus_connection_call_sync(
          bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
          "ShowItems", g_variant_new("(^ass)", uris, ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, nullptr);
      shown = reply != nullptr;
      if (reply) g_variant_unref(reply);
      g_free(uri);
    }
    g_object_unref(bus);
    return shown;
  }
};

}  // namespace

std::shared_ptr<Clipboard> make_gtk_clipboard() { return std::make_shared<GtkClipboardReader>(); }

std::shared_ptr<Opener> make_gtk_opener() { return std::make_shared<GtkOpener>(); }

GtkMainWindow::GtkMainWindow(std::function<GtkWindow*()> window) : window_(std::move(window)) {}

void GtkMainWindow::on_main_thread(std::function<void(GtkMainWindow&)> work) {
  struct Job {
    // Keeps the window object alive until the job has run; the object must therefore already be
    // owned by a shared_ptr when work is queued.
    std::shared_ptr<GtkMainWindow> self;
    std::function<void(GtkMainWindow&)> work;
  };
  // Always queued (never run in place, as an invoke may when the loop is not turning), so it runs on the GTK thread.
  g_idle_add_full(
      G_PRIORITY_DEFAULT,
      [](gpointer data) -> gboolean {
        auto* job = static_cast<Job*>(data);
        job->work(*job->self);
        return G_SOURCE_REMOVE;
      },
      new Job{shared_from_this(), std::move(work)}, [](gpointer data) { delete static_cast<Job*>(data); });
}

void GtkMainWindow::minimize() {
  on_main_thread([](GtkMainWindow& self) {
    if (GtkWindow* window = self.window_ ? self.window_() : nullptr) gtk_window_iconify(window);
  });
}

void GtkMainWindow::exit(int code) {
  // Stored before the quit is queued, so the code is in place when the loop ends.
  exit_code_.store(code);
  on_main_thread([](GtkMainWindow&) {
    if (gtk_main_level() > 0) gtk_main_quit();
  });
}

void GtkMainWindow::close() {
  on_main_thread([](GtkMainWindow& self) {
    if (GtkWindow* window = self.window_ ? self.window_() : nullptr)
      gtk_window_close(window);
    else if (gtk_main_level() > 0)
      gtk_main_quit();
  });
}

}  // namespace kavro::shell
