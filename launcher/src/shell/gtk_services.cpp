/*
 * Provides the GTK and GIO side of opening addresses, revealing files, the file dialog, file drops
 * and the monitor's refresh rate. Launching, revealing and the dialog do not wait for their
 * outcome: a heap object holding the caller's callback travels through the C callbacks as a raw
 * pointer, until a unique_ptr or the signal's destroy notice frees it. File drops are a small
 * state machine fed by four drag signals of one widget, which share a DropState stored on that
 * widget.
 */
#include "launcher/src/shell/gtk_services.hpp"

#include <gtk/gtk.h>
#include <sys/stat.h>

#include <memory>

#include "core/json/json.hpp"

namespace kavro::shell {

namespace {

constexpr std::string_view kUriList = "text/uri-list";
// In microseconds, as g_get_monotonic_time counts: 100,000 is a tenth of a second, so about ten
// "over" events per second at most.
constexpr gint64 kOverIntervalMicros = 100'000;

std::string error_text(GError* error) {
  std::string text = error ? error->message : "unknown error";
  if (error) g_error_free(error);
  return text;
}

struct LaunchRequest {
  std::string address;
  DoneFn done;
};

// The raw pointer owns the request while the launch runs; the callback wraps it again at once, so
// it is freed on both outcomes. done gets no value on success and the error text otherwise.
void launch_address(std::unique_ptr<LaunchRequest> request) {
  auto* raw = request.release();
  g_app_info_launch_default_for_uri_async(
      raw->address.c_str(), nullptr, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<LaunchRequest> request(static_cast<LaunchRequest*>(data));
        GError* error = nullptr;
        if (g_app_info_launch_default_for_uri_finish(result, &error)) {
          request->done(std::nullopt);
        } else {
          request->done("Failed to open " + request->address + ": " + error_text(error));
        }
      },
      raw);
}

struct RevealRequest {
  std::vector<std::string> uris;
  std::string fallback_folder_uri;
  DoneFn done;
};

void reveal_fallback(std::unique_ptr<RevealRequest> request) {
  launch_address(
      std::make_unique<LaunchRequest>(LaunchRequest{request->fallback_folder_uri, std::move(request->done)}));
}

std::string to_uri(const std::string& path) {
  gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
  std::string text = uri ? uri : "";
  g_free(uri);
  return text;
}

// ---- file drops ----

struct DropState {
  DropEmit emit;
  // True from the first motion of a drag that offers a URI list until it is dropped or left.
  bool active = false;
  // Set once the paths have arrived and "enter" is sent; "over" and "leave" are sent only after
  // that.
  bool entered = false;
  // Stays set when the drop came before the paths did; the "drop" event then waits for them.
  bool dropping = false;
  std::vector<std::string> paths;
  guint leave_source = 0;
  gint64 last_over = 0;

  void reset() {
    active = entered = dropping = false;
    paths.clear();
  }
  void cancel_leave() {
    if (leave_source) g_source_remove(leave_source);
    leave_source = 0;
  }
};

std::string drop_payload(std::string_view type, const std::vector<std::string>* paths) {
  json::Value payload = json::Value::object();
  payload["type"] = json::Value(std::string(type));
  if (paths) {
    json::Value list = json::Value::array();
    for (const auto& path : *paths) list.as_array()->push_back(json::Value(path));
    payload["paths"] = std::move(list);
  }
  return json::write_compact(payload);
}

bool offers_uri_list(GdkDragContext* context) {
  const GdkAtom wanted = gdk_atom_intern_static_string(kUriList.data());
  for (GList* item = gdk_drag_context_list_targets(context); item; item = item->next)
    if (GDK_POINTER_TO_ATOM(item->data) == wanted) return true;
  return false;
}

// Local files only, as UTF-8 paths (the page and the core exchange paths as JSON text).
std::vector<std::string> paths_of(GtkSelectionData* data) {
  std::vector<std::string> paths;
  gchar** uris = gtk_selection_data_get_uris(data);
  for (gchar** uri = uris; uri && *uri; ++uri) {
    gchar* path = g_filename_from_uri(*uri, nullptr, nullptr);
    if (path && g_utf8_validate(path, -1, nullptr)) paths.emplace_back(path);
    g_free(path);
  }
  g_strfreev(uris);
  return paths;
}

// The first motion only marks the drag active; nothing here asks for the data, so "enter" waits
// until on_drag_data_received sees it arrive. A motion also cancels a waiting leave, since the
// drag is evidently still over the widget.
gboolean on_drag_motion(GtkWidget*, GdkDragContext* context, gint, gint, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!offers_uri_list(context)) return FALSE;
  state->cancel_leave();
  if (!state->active) {
    state->reset();
    state->active = true;
  } else if (state->entered && g_get_monotonic_time() - state->last_over >= kOverIntervalMicros) {
    // With the last event at 0, a motion at 60,000 is skipped and one at 100,000 is sent.
    state->last_over = g_get_monotonic_time();
    state->emit(drop_payload("over", nullptr));
  }
  return FALSE;  // the web view handles the drag as well
}

void on_drag_data_received(GtkWidget*, GdkDragContext*, gint, gint, GtkSelectionData* data, guint, guint,
                           gpointer user_data) {
  auto* state = static_cast<DropState*>(user_data);
  const GdkAtom target = gtk_selection_data_get_target(data);
  if (!state->active || target != gdk_atom_intern_static_string(kUriList.data())) return;
  state->paths = paths_of(data);
  if (!state->entered) {
    state->entered = true;
    state->last_over = g_get_monotonic_time();
    state->emit(drop_payload("enter", &state->paths));
  }
  if (state->dropping) {
    state->emit(drop_payload("drop", &state->paths));
    state->reset();
  }
}

gboolean emit_leave(gpointer data) {
  auto* state = static_cast<DropState*>(data);
  // The source ends with this return, so its id is cleared to keep cancel_leave from removing it a
  // second time.
  state->leave_source = 0;
  if (state->active && !state->dropping) {
    if (state->entered) state->emit(drop_payload("leave", nullptr));
    state->reset();
  }
  return G_SOURCE_REMOVE;
}

// GTK sends "drag-leave" right before "drag-drop" as well: the leave waits one turn so a drop can cancel it.
void on_drag_leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  if (!state->active || state->leave_source) return;
  state->leave_source = g_idle_add(emit_leave, state);
}

// Paths already known go out at once and end the drag; otherwise dropping stays set and
// on_drag_data_received finishes the job. cancel_leave comes first, as the leave queued just
// before would otherwise clear the state.
gboolean on_drag_drop(GtkWidget*, GdkDragContext*, gint, gint, guint, gpointer data) {
  auto* state = static_cast<DropState*>(data);
  state->cancel_leave();
  if (!state->active) return FALSE;
  state->dropping = true;
  if (state->entered) {
    state->emit(drop_payload("drop", &state->paths));
    state->reset();
  }
  return FALSE;
}

// ---- open dialog ----

std::string case_blind_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  // Each letter becomes a pair of cases, so "png" gives "*.[pP][nN][gG]"; glob characters are
  // bracketed to stand for themselves, so "a?" gives "*.[aA][?]".
  std::string pattern = "*.";
  for (char c : extension) {
    if (g_ascii_isalpha(c)) {
      pattern += '[';
      pattern += g_ascii_tolower(c);
      pattern += g_ascii_toupper(c);
      pattern += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']') {
      pattern += '[';
      pattern += c;
      pattern += ']';
    } else {
      pattern += c;
    }
  }
  return pattern;
}

// A missing or null option counts as false; a value that as_bool does not accept is an error.
Result<bool> read_flag(const json::Value& options, std::string_view key) {
  const json::Value* value = options.find(key);
  if (!value || value->is_null()) return false;
  if (auto flag = value->as_bool()) return *flag;
  return std::unexpected(CoreError::invalid("invalid dialog option `" + std::string(key) + "`"));
}

}  // namespace

void open_address(const std::string& address, DoneFn done) {
  launch_address(std::make_unique<LaunchRequest>(LaunchRequest{address, std::move(done)}));
}

void reveal_files(const std::vector<std::string>& paths, DoneFn done) {
  auto request = std::make_unique<RevealRequest>();
  for (const auto& path : paths) {
    struct stat info {};
    // The paths are checked before anything is shown, so one bad path refuses the whole request.
    // stat follows links, so a dangling link counts as missing.
    if (path.empty() || path.front() != '/' || ::stat(path.c_str(), &info) != 0) {
      done(path + " does not exist");
      return;
    }
    request->uris.push_back(to_uri(path));
  }
  if (request->uris.empty()) {
    done("no paths to show");
    return;
  }
  // Only the first path's folder serves as the fallback: for /a/x.png and /b/y.png it is /a.
  gchar* folder = g_path_get_dirname(paths.front().c_str());
  request->fallback_folder_uri = to_uri(folder);
  g_free(folder);
  request->done = std::move(done);

  // First the session bus, then ShowItems with a limit of 5000 ms; failure at either step ends in
  // reveal_fallback. Each step hands the request on with release(), so one callback owns it at a
  // time.
  g_bus_get(
      G_BUS_TYPE_SESSION, nullptr,
      [](GObject*, GAsyncResult* result, gpointer data) {
        std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
        GDBusConnection* bus = g_bus_get_finish(result, nullptr);
        if (!bus) return reveal_fallback(std::move(request));
        std::vector<const gchar*> uris;
        for (const auto& uri : request->uris) uris.push_back(uri.c_str());
        uris.push_back(nullptr);
        g_dbus_connection_call(
            bus, "org.freedesktop.FileManager1", "/org/freedesktop/FileManager1", "org.freedesktop.FileManager1",
            "ShowItems", g_variant_new("(^ass)", uris.data(), ""), nullptr, G_DBUS_CALL_FLAGS_NONE, 5000, nullptr,
            [](GObject* source, GAsyncResult* result, gpointer data) {
              std::unique_ptr<RevealRequest> request(static_cast<RevealRequest*>(data));
              GVariant* reply = g_dbus_connection_call_finish(G_DBUS_CONNECTION(source), result, nullptr);
              if (!reply) return reveal_fallback(std::move(request));
              g_variant_unref(reply);
              request->done(std::nullopt);
            },
            request.release());
        g_object_unref(bus);
      },
      request.release());
}

// Only multiple, directory and filters are read; other keys are ignored. One malformed value fails
// the whole call, so the caller gets complete options or an error.
Result<OpenDialogOptions> parse_open_dialog_options(std::string_view args_json) {
  auto parsed = json::parse(args_json);
  if (!parsed || !parsed->is_object()) return std::unexpected(CoreError::invalid("dialog options must be an object"));
  OpenDialogOptions options;
  options.multiple = TRY(read_flag(*parsed, "multiple"));
  options.directory = TRY(read_flag(*parsed, "directory"));
  const json::Value* filters = parsed->find("filters");
  if (!filters || filters->is_null()) return options;
  const auto bad_filters = [] { return std::unexpected(CoreError::invalid("invalid dialog option `filters`")); };
  if (!filters->is_array()) return bad_filters();
  for (const auto& item : *filters->as_array()) {
    const json::Value* name = item.find("name");
    const json::Value* extensions = item.find("extensions");
    if (!name || !name->is_string() || !extensions || !extensions->is_array()) return bad_filters();
    FileFilter filter{*name->as_string(), {}};
    for (const auto& extension : *extensions->as_array()) {
      const std::string* text = extension.as_string();
      if (!text || text->empty() || text->find('/') != std::string::npos) return bad_filters();
      filter.extensions.push_back(*text);
    }
    options.filters.push_back(std::move(filter));
  }
  return options;
}

// done gets JSON text: null when cancelled, an array of paths with multiple, otherwise a single
// path string.
void open_file_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(std::string)> done) {
  const GtkFileChooserAction action =
      options.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER : GTK_FILE_CHOOSER_ACTION_OPEN;
  GtkFileChooserNative* dialog =
      gtk_file_chooser_native_new(options.directory ? "Select Folder" : "Open", parent, action, "_Open", "_Cancel");
  GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
  gtk_file_chooser_set_select_multiple(chooser, options.multiple);
  gtk_file_chooser_set_local_only(chooser, TRUE);
  for (const auto& filter : options.filters) {
    GtkFileFilter* gtk_filter = gtk_file_filter_new();
    gtk_file_filter_set_name(gtk_filter, filter.name.c_str());
    for (const auto& extension : filter.extensions)
      gtk_file_filter_add_pattern(gtk_filter, case_blind_pattern(extension).c_str());
    gtk_file_chooser_add_filter(chooser, gtk_filter);
  }
  gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);

  struct Pending {
    bool multiple;
    std::function<void(std::string)> done;
  };
  // The connection owns Pending, and its destroy notice deletes it. The dialog itself lives on the
  // reference from its creation until the response handler drops it.
  g_signal_connect_data(
      dialog, "response", G_CALLBACK(+[](GtkNativeDialog* native, gint response, gpointer data) {
        auto* pending = static_cast<Pending*>(data);
        json::Value answer;  // null: cancelled
        if (response == GTK_RESPONSE_ACCEPT) {
          json::Value list = json::Value::array();
          GSList* names = gtk_file_chooser_get_filenames(GTK_FILE_CHOOSER(native));
          for (GSList* item = names; item; item = item->next) {
            const char* name = static_cast<const char*>(item->data);
            // Paths that are not UTF-8 are left out of the JSON answer; a single such choice
            // therefore answers null, like a cancel.
            if (g_utf8_validate(name, -1, nullptr)) list.as_array()->push_back(json::Value(std::string(name)));
          }
          g_slist_free_full(names, g_free);
          if (pending->multiple) {
            answer = std::move(list);
          } else if (!list.as_array()->empty()) {
            answer = list.as_array()->front();
          }
        }
        // Moved out first, since dropping the dialog's last reference ends the connection and with
        // it pending.
        auto done = std::move(pending->done);
        g_object_unref(native);
        done(json::write_compact(answer));
      }),
      new Pending{options.multiple, std::move(done)},
      [](gpointer data, GClosure*) { delete static_cast<Pending*>(data); }, GConnectFlags(0));
  gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
}

// The state belongs to the view and dies with it. Call this once per view: a second call would
// free the first state while the earlier handlers still point to it.
void forward_file_drops(GtkWidget* view, DropEmit emit) {
  auto* state = new DropState();
  state->emit = std::move(emit);
  g_object_set_data_full(G_OBJECT(view), "kavro-drop-state", state, [](gpointer data) {
    auto* state = static_cast<DropState*>(data);
    // A leave still queued would otherwise run on the deleted state.
    state->cancel_leave();
    delete state;
  });
  g_signal_connect(view, "drag-motion", G_CALLBACK(on_drag_motion), state);
  g_signal_connect(view, "drag-leave", G_CALLBACK(on_drag_leave), state);
  g_signal_connect(view, "drag-drop", G_CALLBACK(on_drag_drop), state);
  g_signal_connect(view, "drag-data-received", G_CALLBACK(on_drag_data_received), state);
}

std::optional<std::uint32_t> monitor_refresh_rate(GtkWidget* widget) {
  GdkDisplay* display = widget ? gtk_widget_get_display(widget) : gdk_display_get_default();
  if (!display) return std::nullopt;
  GdkMonitor* monitor = nullptr;
  // A widget has no GdkWindow until it is realized; the primary monitor is used then, and failing
  // that the first one.
  if (widget && gtk_widget_get_window(widget))
    monitor = gdk_display_get_monitor_at_window(display, gtk_widget_get_window(widget));
  if (!monitor) monitor = gdk_display_get_primary_monitor(display);
  if (!monitor && gdk_display_get_n_monitors(display) > 0) monitor = gdk_display_get_monitor(display, 0);
  if (!monitor) return std::nullopt;
  const int millihertz = gdk_monitor_get_refresh_rate(monitor);
  if (millihertz <= 0) return std::nullopt;
  // Rounds to the nearest hertz: 59,940 gives 60,440 / 1000 = 60, and 143,856 gives 144.
  return static_cast<std::uint32_t>((millihertz + 500) / 1000);
}

}  // namespace kavro::shell
