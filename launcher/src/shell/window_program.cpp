#include "launcher/src/shell/window_program.hpp"

#include <glib-unix.h>
#include <gtk/gtk.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/app/home_lock.hpp"
#include "core/app/paths.hpp"
#include "core/app/update.hpp"
#include "core/base/hash.hpp"
#include "core/base/version.hpp"
#include "core/platform/system.hpp"
#include "launcher/src/app_setup.hpp"
#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/desktop_services.hpp"
#include "launcher/src/shell/app_config.hpp"
#include "launcher/src/shell/asset_protocol.hpp"
#include "launcher/src/shell/gtk_desktop.hpp"
#include "launcher/src/shell/gtk_event_sink.hpp"
#include "launcher/src/shell/gtk_shell.hpp"
#include "launcher/src/shell/gtk_sign_in.hpp"
#include "launcher/src/shell/session_inhibit.hpp"

namespace kavro::shell {

namespace {

constexpr std::size_t kConfigStackBytes = 8u << 20;

struct ConfigJob {
  std::optional<kavro::Result<AppConfig>> result;
};

// The configuration is built on its own thread with an 8 MiB stack, joined at once.
std::optional<kavro::Result<AppConfig>> build_config_on_large_stack() {
  ConfigJob job;
  pthread_attr_t attributes;
  if (pthread_attr_init(&attributes) != 0) return std::nullopt;
  pthread_attr_setstacksize(&attributes, kConfigStackBytes);
  pthread_t thread;
  const int started = pthread_create(
      &thread, &attributes,
      [](void* data) -> void* {
        static_cast<ConfigJob*>(data)->result = kavro::shell::build_app_context();
        return nullptr;
      },
      &job);
  pthread_attr_destroy(&attributes);
  if (started != 0) return std::nullopt;
  pthread_join(thread, nullptr);
  return std::move(job.result);
}

// One window per data folder. The start that holds the home's lock owns a bus name made from the folder's path; a
// start that finds the home held asks the name's owner to bring its window to the front and ends. Without a session
// bus (or when no window owns the name yet) such a start says that the launcher is already running.
struct WindowName {
  GApplication* application = nullptr;  // registered on the bus; none without a bus
  bool primary = false;                 // this process owns the name; "activate" brings its window up
};

// Registers the home's bus name. With `own` the name is taken when free; without it, only a window that owns the
// name already is looked for, and none is there when registering fails.
WindowName register_window_name(const std::filesystem::path& home, bool own) {
  if (!session_bus_present()) return {};
  const std::string id = "org.kavro.Client.h" + kavro::sha1_hex(home.string()).substr(0, 20);
  GApplication* application =
      g_application_new(id.c_str(), own ? static_cast<GApplicationFlags>(0) : G_APPLICATION_IS_LAUNCHER);
  GError* error = nullptr;
  if (!g_application_register(application, nullptr, &error)) {
    g_clear_error(&error);
    g_object_unref(application);
    return {};
  }
  return {application, !g_application_get_is_remote(application)};
}

// Asks the window owning the name to come to the front, and lets the name go.
void bring_to_front(GApplication* application) {
  g_application_activate(application);
  // The request is sent without waiting for a reply: flush it before the process ends.
  if (GDBusConnection* bus = g_application_get_dbus_connection(application))
    (void)g_dbus_connection_flush_sync(bus, nullptr, nullptr);
  g_object_unref(application);
}

// An update the player accepted was unpacked into the home: the newest one that still verifies and is newer than
// this program runs in its place, with the same arguments and the home's lock when this start holds it. Returns
// only when there is none or it cannot start, with the notices of the releases set aside on the way.
std::vector<std::string> run_staged_release(const std::vector<std::string>& process_args,
                                            const kavro::HomeLock* home_lock) {
  const auto self = kavro::current_executable();
  if (!self) return {};
  const auto updates = kavro::updates_dir(kavro::home_dir_from(kavro::process_env()));
  auto choice = kavro::choose_staged_release(updates, kavro::APP_VERSION, *self);
  if (!choice.program) return std::move(choice.notices);
  const std::vector<std::string> args(process_args.begin() + (process_args.empty() ? 0 : 1), process_args.end());
  const std::string failure = kavro::hand_over_to_release(*choice.program, args, home_lock);
  std::fprintf(stderr, "%s: %s\n", kavro::path_display(*choice.program).c_str(), failure.c_str());
  choice.notices.push_back(
      kavro::set_aside_release(choice.program->parent_path(), kavro::APP_VERSION, "could not be started"));
  return std::move(choice.notices);
}

std::optional<std::filesystem::path> resource_dir() {
  std::error_code error;
  const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error) return std::nullopt;
  return self.parent_path();
}

// Set-up failed: the page goes (its web process ends, so no call reaches a state that was never made) and a plain
// dialog says why, for a player who started the launcher from a menu and sees no standard error.
void show_setup_failure(const AppConfig& config, Shell& shell, const kavro::SetupFailureMessage& message,
                        const WindowHooks& hooks) {
  if (WebKitWebView* view = shell.main_view()) webkit_web_view_terminate_web_process(view);
  if (GtkWindow* window = shell.main_window()) gtk_widget_hide(GTK_WIDGET(window));
  const std::string title = config.product_name + " could not start";
  const std::string text = message.reason + "\n\n" + message.advice;
  GtkWidget* dialog =
      gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_ERROR, GTK_BUTTONS_CLOSE, "%s", title.c_str());
  gtk_message_dialog_format_secondary_text(GTK_MESSAGE_DIALOG(dialog), "%s", text.c_str());
  gtk_window_set_title(GTK_WINDOW(dialog), config.product_name.c_str());
  gtk_window_set_position(GTK_WINDOW(dialog), GTK_WIN_POS_CENTER);
  struct Shown {
    const WindowHooks& hooks;
    std::string title;
    std::string text;
  } shown{hooks, title, text};
  if (hooks.failure_shown)
    g_signal_connect(dialog, "map-event", G_CALLBACK(+[](GtkWidget* widget, GdkEvent*, gpointer data) -> gboolean {
                       const auto* seen = static_cast<const Shown*>(data);
                       seen->hooks.failure_shown(seen->title, seen->text, [widget] {
                         gtk_dialog_response(GTK_DIALOG(widget), GTK_RESPONSE_CLOSE);
                       });
                       return FALSE;
                     }),
                     &shown);
  gtk_dialog_run(GTK_DIALOG(dialog));
  gtk_widget_destroy(dialog);
}

}  // namespace

int run_window_program(int argc, char** argv, const WindowHooks& hooks) {
  const auto started = std::chrono::steady_clock::now();
  std::vector<std::string> process_args(argv, argv + argc);
  // Before anything starts a thread or opens a display, which the next program would do again. A program handed
  // over to does not hand over again, so a release that starts this program once more ends the chain.
  const auto handed_over_to = kavro::take_hand_over_marker();
  const std::filesystem::path home = kavro::home_dir_from(kavro::process_env());
  // The home is taken before anything is handed over: a start that finds it held, by a window or by a start still
  // on its way to one, hands nothing over and reads no hand-over mark, so two starts never both hand over.
  auto inherited_lock = kavro::take_inherited_home_lock(home);
  auto home_lock = inherited_lock ? kavro::Result<kavro::HomeLock>(std::move(*inherited_lock)) : kavro::lock_home(home);
  const bool home_held = !home_lock && home_lock.error().kind == kavro::ErrorKind::conflict;
  std::vector<std::string> start_notices;
  if (!handed_over_to && !home_held)
    start_notices = run_staged_release(process_args, home_lock ? &*home_lock : nullptr);
  // A program handed over to has reached a normal outcome when its window is up, or when its start went to a window
  // or a start already holding the home: either way the release worked and its mark goes.
  const auto take_mark_back = [&handed_over_to] {
    if (const auto self = kavro::current_executable(); handed_over_to && self)
      kavro::finish_hand_over(*handed_over_to, *self);
  };
  // WebKit's web process inherits this. Painting the page's layers on the CPU looks the same and holds ~80 MB less
  // than painting them through GL: the page is small and mostly still, and on a software GL every GPU cache is an
  // extra copy in memory. Set before any thread starts; a value the player set wins.
  g_setenv("WEBKIT_SKIA_ENABLE_CPU_RENDERING", "1", FALSE);

  auto config = build_config_on_large_stack();
  if (!config) {
    std::fputs("unable to create thread with 8MiB stack\n", stderr);
    return 1;
  }
  if (!*config) {
    std::fprintf(stderr, "internal error: %s\n", (*config).error().display().c_str());
    return 1;
  }
  (*config)->updater.public_key = std::string(kavro::builtin_update_public_key());
  if (hooks.configure) hooks.configure(**config);

  g_set_prgname("kavro");
  g_set_application_name((*config)->product_name.c_str());
  if (!gtk_init_check(&argc, &argv)) {
    std::fputs("error while running Kavro Client: cannot open the display\n", stderr);
    return 1;
  }
  // A second start on the same home brings the running window to the front, or where it cannot, says that the
  // launcher is already running; either way it leaves the running launcher alone.
  if (home_held) {
    take_mark_back();
    if (const WindowName running = register_window_name(home, false); running.application) {
      bring_to_front(running.application);
      return 0;
    }
    std::fprintf(stderr, "%s\n", home_lock.error().display().c_str());
    GtkWidget* dialog = gtk_message_dialog_new(nullptr, GTK_DIALOG_MODAL, GTK_MESSAGE_INFO, GTK_BUTTONS_OK, "%s",
                                               std::string(kavro::kHomeInUse).c_str());
    gtk_window_set_title(GTK_WINDOW(dialog), (*config)->product_name.c_str());
    gtk_dialog_run(GTK_DIALOG(dialog));
    gtk_widget_destroy(dialog);
    return 0;
  }
  WindowName name = register_window_name(home, true);
  if (name.application && !name.primary) {
    if (!home_lock) {
      // No lock to go by: the window that owns the name is the launcher's.
      take_mark_back();
      bring_to_front(name.application);
      return 0;
    }
    // This start holds the home: the name's owner is a start that will find the home taken and end.
    g_object_unref(name.application);
    name = {};
  }
  auto events = std::make_shared<kavro::shell::GtkEventSink>();
  kavro::shell::Shell* shell_ref = nullptr;
  kavro::AppOptions options;
  options.events = events;
  options.process_args = process_args;
  options.display_refresh_rate = [&shell_ref]() -> std::optional<std::uint32_t> {
    return shell_ref ? shell_ref->refresh_rate() : std::nullopt;
  };
  options.desktop.clipboard = kavro::shell::make_gtk_clipboard();
  options.desktop.opener = kavro::shell::make_gtk_opener();
  auto main_window = std::make_shared<kavro::shell::GtkMainWindow>(
      [&shell_ref]() -> GtkWindow* { return shell_ref ? shell_ref->main_window() : nullptr; });
  options.desktop.main_window = main_window;
  options.desktop.sign_in_windows = kavro::shell::make_gtk_sign_in_windows();
  kavro::App app(std::move(options));
  kavro::shell::Shell shell(**config, app, events);
  shell_ref = &shell;
  if (name.primary)
    g_signal_connect(name.application, "activate", G_CALLBACK(+[](GApplication*, gpointer data) {
                       if (GtkWindow* window = static_cast<kavro::shell::Shell*>(data)->main_window())
                         gtk_window_present_with_time(window, GDK_CURRENT_TIME);
                     }),
                     &shell);

  if (auto created = shell.create_windows(); !created) {
    std::fprintf(stderr, "error while running Kavro Client: %s\n", created.error().display().c_str());
    return 1;
  }
  // A request to end (a session's logout, a service manager) closes as the window manager's close does: typed
  // input the page holds is asked about, and nothing is claimed saved.
  g_unix_signal_add(
      SIGTERM,
      +[](gpointer data) -> gboolean {
        static_cast<kavro::shell::Shell*>(data)->close_main_window();
        return G_SOURCE_CONTINUE;
      },
      &shell);
  // Set-up runs before the loop turns, so no page call can arrive before the state is managed.
  kavro::SetupOptions setup;
  if (home_lock) setup.home_lock = std::make_shared<kavro::HomeLock>(std::move(*home_lock));
  setup.resource_dir = resource_dir();
  setup.allow_asset_folder = [&shell](const std::filesystem::path& folder) { shell.assets().allow_folder(folder); };
  setup.notices = std::move(start_notices);
  setup.service_addresses = hooks.service_addresses;
  if (auto prepared = kavro::setup_app(app, setup); !prepared) {
    std::fprintf(stderr, "%s\n", kavro::setup_failure_text(prepared.error()).c_str());
    std::fflush(stderr);
    show_setup_failure(**config, shell, kavro::describe_setup_failure(prepared.error(), home), hooks);
    return 1;
  }
  // The window is up: the release this program was handed over to has started.
  take_mark_back();
  if (hooks.before_loop) hooks.before_loop(shell, *events, started);

  gtk_main();
  // Closing the main window (or a close after a game start) ends the program; background work ends with the
  // process, not before it.
  std::fflush(stdout);
  std::fflush(stderr);
  std::_Exit(main_window->exit_code());
}

}  // namespace kavro::shell
