// kavro-bare-window: the yardstick for the window weight benchmark. A plain GTK window of the given size holding a
// WebKitGTK view with default settings that shows one line of HTML; the line's script posts one message, and the
// program prints "bare-window message" when it arrives. Reads its standard input: "minimize" iconifies the window
// and unmaps it as a window manager would (the virtual display has none), the end of input ends the program.
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace {

constexpr const char* kPage =
    "<!DOCTYPE html><html><body><p>One line of text.</p>"
    "<script>window.webkit.messageHandlers.bare.postMessage('ready');</script></body></html>";

void say(const char* line) {
  std::printf("bare-window %s\n", line);
  std::fflush(stdout);
}

gboolean on_input(GIOChannel* channel, GIOCondition, gpointer window) {
  gchar* text = nullptr;
  const GIOStatus status = g_io_channel_read_line(channel, &text, nullptr, nullptr, nullptr);
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (text && std::strncmp(text, "minimize", 8) == 0) {
    gtk_window_iconify(GTK_WINDOW(window));
    Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
    XUnmapWindow(display, GDK_WINDOW_XID(gtk_widget_get_window(GTK_WIDGET(window))));
    XFlush(display);
    say("minimized");
  }
  g_free(text);
  return G_SOURCE_CONTINUE;
}

}  // namespace

int main(int argc, char** argv) {
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("kavro-bare-window: cannot open the display\n", stderr);
    return 1;
  }
  const int width = argc > 1 ? std::atoi(argv[1]) : 1180;
  const int height = argc > 2 ? std::atoi(argv[2]) : 740;

  WebKitUserContentManager* content = webkit_user_content_manager_new();
  webkit_user_content_manager_register_script_message_handler(content, "bare");
  g_signal_connect(content, "script-message-received::bare",
                   G_CALLBACK(+[](WebKitUserContentManager*, JSCValue*, gpointer) { say("message"); }), nullptr);
  auto* view = WEBKIT_WEB_VIEW(webkit_web_view_new_with_user_content_manager(content));
  g_object_unref(content);
  webkit_web_view_load_html(view, kPage, "about:blank");

  GtkWidget* window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_default_size(GTK_WINDOW(window), width, height);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  g_signal_connect(window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  gtk_widget_show_all(window);

  GIOChannel* input = g_io_channel_unix_new(0);
  g_io_add_watch(input, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_input, window);
  g_io_channel_unref(input);
  gtk_main();
  return 0;
}
