/*
 * Lets a test program drive the launcher's window over stdin and stdout. start_test_control
 * allocates one Control, hooks up signals and observers that print events, and watches stdin;
 * on_stdin reads a JSON line and handle picks the operation by its "op". Many operations finish
 * later, in a timer or async callback that owns a heap record with the request's id, so replies
 * may come in another order than the requests. Replies carry "id", unasked lines carry "event".
 * Pointer input has two routes: click hands events straight to GTK, while drop_files and
 * pointer_drag move the X server's own pointer.
 */
#include "launcher/src/shell/test_control.hpp"

#include <X11/extensions/XTest.h>
#include <fmt/format.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <tuple>
#include <vector>

#include "core/json/json.hpp"
#include "launcher/src/shell/gtk_event_sink.hpp"
#include "launcher/src/shell/gtk_shell.hpp"
#include "launcher/src/shell/gtk_sign_in.hpp"

namespace kavro::shell {

namespace {

// What the signal handlers, timers and request handlers share. They keep plain pointers to it, so
// it must outlive them all; the shell and event sink it refers to must live as long.
struct Control {
  Shell& shell;
  GtkEventSink& events;
  std::chrono::steady_clock::time_point started;
  // One reference per resource the main view has started loading, added by the
  // resource-load-started handler and read by dump_resources. Nothing clears it on navigation, so
  // resources of earlier pages stay listed.
  std::vector<WebKitWebResource*> resources;
};

// Keeps each output line whole when print is called from more than one thread.
std::mutex output_mutex;

// The prefix lets the reader pick these lines out of whatever else reaches stdout. The flush
// matters because stdout is block buffered when it is a pipe, and the test would wait for a reply
// still sitting in the buffer.
void print(const json::Value& line) {
  const std::string text = "kavro-test " + json::write_compact(line) + "\n";
  std::lock_guard lock(output_mutex);
  std::fputs(text.c_str(), stdout);
  std::fflush(stdout);
}

// Uses the steady clock, so a change of the wall clock cannot bend the timings; fractions of a
// millisecond are cut off.
std::int64_t millis_since(std::chrono::steady_clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started).count();
}

// Starts a reply by echoing the request's id, which is how the test pairs it with its request.
// Printed as it is, without "value" or "error", it means plain success.
json::Value answer(const json::Value& id) {
  json::Value line = json::Value::object();
  line["id"] = id;
  return line;
}

void reply_error(const json::Value& id, std::string message) {
  json::Value line = answer(id);
  line["error"] = json::Value(std::move(message));
  print(line);
}

// A missing key and a value that is not a string both give an empty string, so callers cannot tell
// the two apart.
std::string text_of(const json::Value& request, std::string_view key) {
  const json::Value* value = request.find(key);
  return value && value->is_string() ? *value->as_string() : std::string();
}

// A missing key or a value as_i64 cannot give counts as 0; an "emit" without a "count" therefore
// sends no events and still answers.
std::int64_t number_of(const json::Value& request, std::string_view key) {
  const json::Value* value = request.find(key);
  return value ? value->as_i64().value_or(0) : 0;
}

// Keeps the order of the list and passes over items that are not strings; a missing key gives an
// empty list, which answer_dialog takes as a cancel.
std::vector<std::string> strings_of(const json::Value& request, std::string_view key) {
  std::vector<std::string> texts;
  if (const json::Value* list = request.find(key); list && list->is_array())
    for (const auto& item : *list->as_array())
      if (item.is_string()) texts.push_back(*item.as_string());
  return texts;
}

// Handed to the async call as a raw pointer and taken back by its callback, which frees it on
// every path.
struct Pending {
  Control* control;
  json::Value id;
};

// Runs the text as the body of an async function, so the script has to use "return" to give a
// value ("return 1 + 1" answers 2), and a returned promise is awaited before the reply. Without a
// view it runs in the main one.
void run_js(Control& control, const json::Value& id, const std::string& body, WebKitWebView* view = nullptr) {
  webkit_web_view_call_async_javascript_function(
      view ? view : control.shell.main_view(), body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Pending> pending(static_cast<Pending*>(data));
        GError* error = nullptr;
        JSCValue* value =
            webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, &error);
        // No value means the script threw or could not run. The error belongs to the callback and
        // is freed once its message has been copied into the reply.
        if (!value) {
          reply_error(pending->id, error ? error->message : "script failed");
          if (error) g_error_free(error);
          return;
        }
        // Undefined has no JSON form, and jsc_value_to_json also gives null for values it cannot
        // write. Both are parsed as the text "null", so a script that returns nothing still gets a
        // reply with a "value".
        gchar* json_text = jsc_value_is_undefined(value) ? nullptr : jsc_value_to_json(value, 0);
        auto parsed = json::parse(json_text ? json_text : "null");
        g_free(json_text);
        g_object_unref(value);
        json::Value line = answer(pending->id);
        line["value"] = parsed ? std::move(*parsed) : json::Value();
        print(line);
      },
      new Pending{&control, id});
}

json::Value window_state(Control& control) {
  json::Value state = json::Value::object();
  GtkWindow* window = control.shell.main_window();
  gint width = 0, height = 0, x = 0, y = 0;
  gtk_window_get_size(window, &width, &height);
  gtk_window_get_position(window, &x, &y);
  GtkAllocation view{};
  gtk_widget_get_allocation(GTK_WIDGET(control.shell.main_view()), &view);
  // Null until the window is realized; the frame fields, and the iconified flag, then read as zero
  // and false instead of failing.
  GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(window));
  state["width"] = json::Value(width);
  state["height"] = json::Value(height);
  state["x"] = json::Value(x);
  state["y"] = json::Value(y);
  state["view_width"] = json::Value(view.width);
  state["view_height"] = json::Value(view.height);
  // The size of the window's GDK surface, which with client-side decorations is larger than the
  // width and height above, since gtk_window_get_size leaves those decorations out.
  state["frame_width"] = json::Value(gdk ? gdk_window_get_width(gdk) : 0);
  state["frame_height"] = json::Value(gdk ? gdk_window_get_height(gdk) : 0);
  gint frame_x = 0, frame_y = 0, view_x = 0, view_y = 0;
  if (gdk) gdk_window_get_origin(gdk, &frame_x, &frame_y);
  // The view's top left corner on the screen. Adding a point of the page to it gives the kind of
  // screen coordinates pointer_drag expects.
  if (GdkWindow* inner = gtk_widget_get_window(GTK_WIDGET(control.shell.main_view())))
    gdk_window_get_root_coords(inner, 0, 0, &view_x, &view_y);
  state["frame_x"] = json::Value(frame_x);
  state["frame_y"] = json::Value(frame_y);
  state["view_x"] = json::Value(view_x);
  state["view_y"] = json::Value(view_y);
  state["maximized"] = json::Value(static_cast<bool>(gtk_window_is_maximized(window)));
  state["iconified"] = json::Value(gdk && (gdk_window_get_state(gdk) & GDK_WINDOW_STATE_ICONIFIED) != 0);
  state["title"] = json::Value(std::string(gtk_window_get_title(window)));
  GdkScreen* screen = gtk_window_get_screen(window);
  state["screen_width"] = json::Value(screen ? gdk_screen_get_width(screen) : 0);
  state["screen_height"] = json::Value(screen ? gdk_screen_get_height(screen) : 0);
  return state;
}

// Answers half a second later, once the window system has applied (or clamped) the new size.
void resize(Control& control, const json::Value& id, int width, int height) {
  // Carries its own copy of the id, because the request is gone by the time the timer fires.
  struct Later {
    Control* control;
    json::Value id;
  };
  // This only asks for the size. Reading the state straight away could still report the old one,
  // hence the timer below.
  gtk_window_resize(control.shell.main_window(), width, height);
  g_timeout_add(
      500,
      [](gpointer data) {
        std::unique_ptr<Later> later(static_cast<Later*>(data));
        json::Value line = answer(later->id);
        line["value"] = window_state(*later->control);
        print(line);
        return G_SOURCE_REMOVE;
      },
      new Later{&control, id});
}

// Size, distinct colours, bright pixels and a few sampled colours (#rrggbb) of a snapshot: enough to tell a drawn
// page from an empty or unstyled one.
json::Value pixel_summary(cairo_surface_t* surface) {
  // Mapping gives readable pixels whatever kind of surface came in. It has to be undone by
  // cairo_surface_unmap_image before the caller destroys the surface.
  cairo_surface_t* image = cairo_surface_map_to_image(surface, nullptr);
  const int width = cairo_image_surface_get_width(image);
  const int height = cairo_image_surface_get_height(image);
  const int stride = cairo_image_surface_get_stride(image);
  const unsigned char* data = cairo_image_surface_get_data(image);
  // Reads one 32-bit pixel in native byte order and drops the top byte, so 0xFF1A2B3C gives
  // 0x1A2B3C. Rows are found by the stride, which may be wider than width * 4, and memcpy avoids
  // an unaligned or wrongly typed read.
  const auto colour_at = [&](int x, int y) {
    std::uint32_t pixel = 0;
    std::memcpy(&pixel, data + static_cast<std::size_t>(y) * stride + static_cast<std::size_t>(x) * 4, 4);
    return pixel & 0xFFFFFF;
  };
  std::set<std::uint32_t> colours;
  std::uint64_t bright = 0;
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      const std::uint32_t rgb = colour_at(x, y);
      colours.insert(rgb);
      // Bright means red, green and blue are each above 200: #c9c9c9 (201 each) counts, #c8c8c8
      // (200 each) does not, and neither does pure yellow, whose blue is 0.
      if (((rgb >> 16) & 0xFF) > 200 && ((rgb >> 8) & 0xFF) > 200 && (rgb & 0xFF) > 200) ++bright;
    }
  json::Value summary = json::Value::object();
  summary["width"] = json::Value(width);
  summary["height"] = json::Value(height);
  summary["colours"] = json::Value(static_cast<std::uint64_t>(colours.size()));
  summary["bright"] = json::Value(bright);
  json::Value samples = json::Value::object();
  // For an 800 by 600 picture the samples are taken at (2, 300), (400, 300) and (797, 597), a
  // little inside the edges.
  for (const auto& [name, x, y] :
       {std::tuple{"left_middle", 2, height / 2}, std::tuple{"centre", width / 2, height / 2},
        std::tuple{"bottom_right", width - 3, height - 3}}) {
    if (width > x && height > y) samples[name] = json::Value(fmt::format("#{:06x}", colour_at(x, y)));
  }
  summary["samples"] = std::move(samples);
  cairo_surface_unmap_image(surface, image);
  return summary;
}

// "window": the toplevel as its own X window holds it; "screen": the same area as the screen shows it, which is the
// only capture that holds what the compositor drew (backdrop blur, composited layers).
void snapshot(Control& control, const json::Value& id, const std::string& path, bool whole_window, bool from_screen,
              WebKitWebView* view = nullptr) {
  // Both window captures are taken at once and answered before returning; the view's own picture
  // below comes later through a callback. If both flags are set, the screen capture wins.
  if (whole_window || from_screen) {
    GdkWindow* gdk = gtk_widget_get_window(GTK_WIDGET(control.shell.main_window()));
    gint x = 0, y = 0;
    // The screen capture reads from the root window, so it needs the window's place on the screen;
    // reading the window itself starts at its own 0, 0.
    if (from_screen) gdk_window_get_origin(gdk, &x, &y);
    GdkPixbuf* pixels = gdk_pixbuf_get_from_window(from_screen ? gdk_get_default_root_window() : gdk, x, y,
                                                   gdk_window_get_width(gdk), gdk_window_get_height(gdk));
    if (!pixels || !gdk_pixbuf_save(pixels, path.c_str(), "png", nullptr, nullptr))
      return reply_error(id, "snapshot failed");
    // Turned into a cairo surface only so that pixel_summary can serve both kinds of snapshot.
    cairo_surface_t* surface = gdk_cairo_surface_create_from_pixbuf(pixels, 1, nullptr);
    g_object_unref(pixels);
    json::Value line = answer(id);
    line["value"] = pixel_summary(surface);
    cairo_surface_destroy(surface);
    print(line);
    return;
  }
  struct Shot {
    json::Value id;
    std::string path;
  };
  // Captures the visible part of the page only, not what lies beyond the scroll position.
  webkit_web_view_get_snapshot(
      view ? view : control.shell.main_view(), WEBKIT_SNAPSHOT_REGION_VISIBLE, WEBKIT_SNAPSHOT_OPTIONS_NONE, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        std::unique_ptr<Shot> shot(static_cast<Shot*>(data));
        cairo_surface_t* surface = webkit_web_view_get_snapshot_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (!surface) return reply_error(shot->id, "snapshot failed");
        const bool written = cairo_surface_write_to_png(surface, shot->path.c_str()) == CAIRO_STATUS_SUCCESS;
        json::Value line = answer(shot->id);
        line["value"] = pixel_summary(surface);
        cairo_surface_destroy(surface);
        // The summary built above is dropped when the PNG could not be written, so a request gets
        // either a value or an error, not both.
        if (!written) return reply_error(shot->id, "snapshot not written");
        print(line);
      },
      new Shot{id, path});
}

void emit_events(Control& control, const json::Value& id, std::string name, std::int64_t count) {
  // From another thread, as the core's workers do.
  std::thread([&control, id, name = std::move(name), count] {
    // Sends {"seq":0} up to {"seq":count-1}, so the receiver can spot a lost or reordered event.
    for (std::int64_t i = 0; i < count; ++i) control.events.emit(name, "{\"seq\":" + std::to_string(i) + "}");
    // Moves the reply to the main loop. It is queued only after the last emit call has returned,
    // and returning G_SOURCE_REMOVE makes it run once.
    g_main_context_invoke(
        nullptr,
        [](gpointer data) {
          std::unique_ptr<json::Value> id(static_cast<json::Value*>(data));
          print(answer(*id));
          return G_SOURCE_REMOVE;
        },
        new json::Value(id));
  }).detach();
}

// Writes every resource the view loaded into the folder (by path) and answers their addresses and headers.
void dump_resources(Control& control, const json::Value& id, const std::filesystem::path& folder) {
  // Shared by the callbacks of one request: each holds a reference, and the last one to finish
  // prints the list. They run on the main loop, so the counter needs no lock.
  struct Dump {
    json::Value id;
    std::filesystem::path folder;
    json::Value list = json::Value::array();
    std::size_t waiting = 0;
  };
  auto dump = std::make_shared<Dump>(Dump{id, folder});
  // Set to the full number before the first read starts, so the count cannot reach zero while
  // reads are still to be issued.
  dump->waiting = control.resources.size();
  if (dump->waiting == 0) return reply_error(id, "no resources recorded");
  for (WebKitWebResource* resource : control.resources) {
    struct One {
      std::shared_ptr<Dump> dump;
    };
    webkit_web_resource_get_data(
        resource, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          std::unique_ptr<One> one(static_cast<One*>(data));
          auto* resource = WEBKIT_WEB_RESOURCE(source);
          gsize size = 0;
          guchar* bytes = webkit_web_resource_get_data_finish(resource, result, &size, nullptr);
          json::Value entry = json::Value::object();
          // Entries are added as the reads finish, so the list need not follow the order of
          // loading; the test should look them up by "uri".
          const std::string uri = webkit_web_resource_get_uri(resource);
          entry["uri"] = json::Value(uri);
          entry["size"] = json::Value(static_cast<std::uint64_t>(size));
          if (WebKitURIResponse* response = webkit_web_resource_get_response(resource)) {
            const char* mime = webkit_uri_response_get_mime_type(response);
            entry["mime"] = json::Value(std::string(mime ? mime : ""));
            // Responses that did not come over HTTP may have no headers; "csp" is then left out,
            // as it is when the header is not set.
            if (SoupMessageHeaders* headers = webkit_uri_response_get_http_headers(response)) {
              const char* csp = soup_message_headers_get_one(headers, "Content-Security-Policy");
              if (csp) entry["csp"] = json::Value(std::string(csp));
            }
          }
          const auto slash = uri.find('/', uri.find("://") + 3);
          // An entry without "file" had no data or no path in its address; it is still listed, so
          // failed reads show up and the count comes out right.
          if (bytes && slash != std::string::npos) {
            std::filesystem::path target = one->dump->folder / uri.substr(slash + 1);
            std::filesystem::create_directories(target.parent_path());
            std::ofstream(target, std::ios::binary)
                .write(reinterpret_cast<const char*>(bytes), static_cast<std::streamsize>(size));
            entry["file"] = json::Value(target.string());
          }
          g_free(bytes);
          one->dump->list.as_array()->push_back(std::move(entry));
          // Runs for failed reads too. Skipping it in any case would leave the request without an
          // answer.
          if (--one->dump->waiting == 0) {
            json::Value line = answer(one->dump->id);
            line["value"] = std::move(one->dump->list);
            print(line);
          }
        },
        new One{dump});
  }
}

// A pointer click as the window system would deliver it: the web process sees a user's click, not a script's.
void click(Control& control, gint x, gint y, GdkModifierType modifiers) {
  GtkWidget* view = GTK_WIDGET(control.shell.main_view());
  GdkWindow* window = gtk_widget_get_window(view);
  // An event made by hand has no device of its own, so the seat's pointer is attached to each one
  // below.
  GdkDevice* pointer = gdk_seat_get_pointer(gdk_display_get_default_seat(gtk_widget_get_display(view)));
  gint root_x = 0, root_y = 0;
  gdk_window_get_root_coords(window, x, y, &root_x, &root_y);
  // GDK event times are 32-bit milliseconds, while the monotonic clock counts microseconds.
  const guint32 time = static_cast<guint32>(g_get_monotonic_time() / 1000);
  const auto send = [&](GdkEventType type, guint state) {
    GdkEvent* event = gdk_event_new(type);
    if (type == GDK_MOTION_NOTIFY) {
      // gdk_event_free drops a reference to the event's window, so the event has to own one;
      // without it the view's window would lose a reference with each click.
      event->motion.window = GDK_WINDOW(g_object_ref(window));
      event->motion.time = time;
      event->motion.x = x;
      event->motion.y = y;
      event->motion.x_root = root_x;
      event->motion.y_root = root_y;
      event->motion.state = state;
    } else {
      event->button.window = GDK_WINDOW(g_object_ref(window));
      event->button.time = time;
      event->button.x = x;
      event->button.y = y;
      event->button.x_root = root_x;
      event->button.y_root = root_y;
      event->button.state = state;
      event->button.button = GDK_BUTTON_PRIMARY;
    }
    gdk_event_set_device(event, pointer);
    // Dispatches within this call. The page runs in another process, so the "click" reply says GTK
    // has passed the events on, not that the page has handled them.
    gtk_main_do_event(event);
    gdk_event_free(event);
  };
  // The pointer moves there first, so that the page sees it over the element before the press.
  send(GDK_MOTION_NOTIFY, modifiers);
  send(GDK_BUTTON_PRESS, modifiers);
  // An event's state tells what was held just before it: the press comes with the modifiers alone,
  // the release with the primary button as well.
  send(GDK_BUTTON_RELEASE, modifiers | GDK_BUTTON1_MASK);
}

// Drags files from a small window of its own onto the page with the X server's test pointer, as a file manager
// would: press on the source, move over the page in steps, release there (or, when leaving, back on the source).
// Answers once the pointer is released.
void drop_files(Control& control, const json::Value& id, std::vector<std::string> paths, gint to_x, gint to_y,
                bool leave) {
  struct Drag {
    Control* control;
    json::Value id;
    std::vector<std::string> uris;
    GtkWidget* source = nullptr;
    int step = 0;
    // The start point is the middle of the 60 by 60 source window placed at the screen's corner.
    gint from_x = 30, from_y = 30, to_x = 0, to_y = 0;
    bool leave = false;
  };
  auto* drag = new Drag{&control, id, {}};
  drag->leave = leave;
  for (const auto& path : paths) {
    // Needs an absolute path. One that cannot be turned into an address gives null and is left out
    // of the drag.
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (uri) drag->uris.emplace_back(uri);
    g_free(uri);
  }
  gint view_x = 0, view_y = 0;
  // Turns the point from the view's coordinates into the screen's, once and up front; the main
  // window must not move while the drag runs.
  gdk_window_get_root_coords(gtk_widget_get_window(GTK_WIDGET(control.shell.main_view())), to_x, to_y, &view_x,
                             &view_y);
  drag->to_x = view_x;
  drag->to_y = view_y;

  drag->source = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_move(GTK_WINDOW(drag->source), 0, 0);
  gtk_window_set_default_size(GTK_WINDOW(drag->source), 60, 60);
  GtkWidget* box = gtk_event_box_new();
  gtk_container_add(GTK_CONTAINER(drag->source), box);
  // A file drag is offered under this one type, with copy as the only action.
  GtkTargetEntry target{const_cast<gchar*>("text/uri-list"), 0, 0};
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, &target, 1, GDK_ACTION_COPY);
  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* data, guint, guint, gpointer user) {
                     auto* drag = static_cast<Drag*>(user);
                     // GTK expects a null-terminated array and copies the strings, so pointers
                     // into drag->uris are enough here.
                     std::vector<gchar*> uris;
                     for (auto& uri : drag->uris) uris.push_back(uri.data());
                     uris.push_back(nullptr);
                     gtk_selection_data_set_uris(data, uris.data());
                   }),
                   drag);
  gtk_widget_show_all(drag->source);

  // One pointer step every 40 ms once the source window is on screen.
  g_timeout_add(
      40,
      [](gpointer data) -> gboolean {
        auto* drag = static_cast<Drag*>(data);
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        // With 30 moves the ticks run like this: 0 to 9 wait, 10 go to the source, 11 press, 12 to
        // 41 travel, 42 to 46 hover, 47 release, 48 to 61 wait, 62 clean up. At 40 ms each that
        // takes about two and a half seconds.
        constexpr int kMoves = 30;
        const int step = drag->step++;
        if (step < 10) return G_SOURCE_CONTINUE;  // let the source window map
        if (step == 10) {
          XTestFakeMotionEvent(display, -1, drag->from_x, drag->from_y, CurrentTime);
        } else if (step == 11) {
          XTestFakeButtonEvent(display, 1, True, CurrentTime);
        } else if (step < 12 + kMoves) {
          // Goes from 1 to 30, so the last move lands exactly on the target. Multiplying before
          // dividing keeps short ways smooth: over 300 pixels the first move covers 300 * 1 / 30 =
          // 10.
          const int i = step - 11;
          XTestFakeMotionEvent(display, -1, drag->from_x + (drag->to_x - drag->from_x) * i / kMoves,
                               drag->from_y + (drag->to_y - drag->from_y) * i / kMoves, CurrentTime);
        } else if (step < 12 + kMoves + 5) {
          // Shifts by one pixel on odd ticks, so the page keeps getting real movement over the
          // target before the release.
          XTestFakeMotionEvent(display, -1, drag->to_x + (step % 2), drag->to_y, CurrentTime);
        } else if (step == 12 + kMoves + 5) {
          // Going back in the same tick as the release, but ahead of it, makes the drag end over
          // the source, so the page sees it enter and leave without a drop.
          if (drag->leave) XTestFakeMotionEvent(display, -1, drag->from_x, drag->from_y, CurrentTime);
          XTestFakeButtonEvent(display, 1, False, CurrentTime);
        } else if (step < 12 + kMoves + 20) {
          XFlush(display);
          return G_SOURCE_CONTINUE;  // give the drop time to arrive
        } else {
          // The source goes first, since its drag-data-get handler still points at the drag record
          // freed two lines below.
          gtk_widget_destroy(drag->source);
          print(answer(drag->id));
          delete drag;
          return G_SOURCE_REMOVE;
        }
        // Xlib buffers requests; without the flush a step could sit in the client until something
        // else sends it.
        XFlush(display);
        return G_SOURCE_CONTINUE;
      },
      drag);
}

// Presses the primary button at one point of the screen, moves in steps to another and releases there, with the
// X server's test pointer. Answers a moment after the release, with the window's state.
void pointer_drag(Control& control, const json::Value& id, gint from_x, gint from_y, gint to_x, gint to_y) {
  struct Drag {
    Control* control;
    json::Value id;
    gint from_x, from_y, to_x, to_y;
    int step = 0;
  };
  g_timeout_add(
      30,
      [](gpointer data) -> gboolean {
        auto* drag = static_cast<Drag*>(data);
        Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
        // The ticks run: 0 go to the start, 1 press, 2 and 3 wait, 4 to 23 travel, 24 release, 25
        // to 33 settle, 34 answer; about one second at 30 ms each.
        constexpr int kMoves = 20;
        const int step = drag->step++;
        if (step == 0) {
          XTestFakeMotionEvent(display, -1, drag->from_x, drag->from_y, CurrentTime);
        } else if (step == 1) {
          XTestFakeButtonEvent(display, 1, True, CurrentTime);
        } else if (step < 4) {
          // The page asks for the move only after its own press handler ran.
        } else if (step < 4 + kMoves) {
          // Goes from 1 to 20, so the last move ends exactly on the target point.
          const int i = step - 3;
          XTestFakeMotionEvent(display, -1, drag->from_x + (drag->to_x - drag->from_x) * i / kMoves,
                               drag->from_y + (drag->to_y - drag->from_y) * i / kMoves, CurrentTime);
        } else if (step == 4 + kMoves) {
          XTestFakeButtonEvent(display, 1, False, CurrentTime);
        } else if (step < 4 + kMoves + 10) {
          // settle
        } else {
          // Read only after the settling ticks, so that the state reflects a move or resize the
          // drag has caused.
          json::Value line = answer(drag->id);
          line["value"] = window_state(*drag->control);
          print(line);
          delete drag;
          return G_SOURCE_REMOVE;
        }
        XFlush(display);
        return G_SOURCE_CONTINUE;
      },
      new Drag{&control, id, from_x, from_y, to_x, to_y});
}

// The column of a list's model that holds each row's file, or -1.
gint file_column(GtkTreeModel* model) {
  // A tree view may have no model yet; the loop then does not run and the answer is -1.
  for (gint column = 0; model && column < gtk_tree_model_get_n_columns(model); ++column)
    if (gtk_tree_model_get_column_type(model, column) == G_TYPE_FILE) return column;
  return -1;
}

// The dialog's file list: the tree view whose model holds a file for each row.
void find_file_list(GtkWidget* widget, gpointer data) {
  // The caller must start with a null pointer. The first match is kept, and the check below ends
  // the rest of the walk early.
  auto** found = static_cast<GtkTreeView**>(data);
  if (*found) return;
  if (GTK_IS_TREE_VIEW(widget)) {
    if (file_column(gtk_tree_view_get_model(GTK_TREE_VIEW(widget))) >= 0) *found = GTK_TREE_VIEW(widget);
    return;
  }
  // Uses forall rather than foreach because it also visits a container's internal children, which
  // is where composite widgets such as the file chooser keep their parts.
  if (GTK_IS_CONTAINER(widget)) gtk_container_forall(GTK_CONTAINER(widget), find_file_list, data);
}

// Selects the rows of these files once the list shows every one of them, as a click on the first and Ctrl+click
// on the others would (the dialog may have selected a row of its own by then); false while any is not listed.
bool select_listed(GtkTreeView* list, const std::vector<std::string>& paths) {
  GtkTreeModel* model = gtk_tree_view_get_model(list);
  const gint column = file_column(model);
  // Paths are crossed off as their rows turn up. Being a set, it folds duplicates, and each file
  // adds one row at most.
  std::set<std::string> missing(paths.begin(), paths.end());
  std::vector<GtkTreeIter> rows;
  GtkTreeIter row;
  for (gboolean more = gtk_tree_model_get_iter_first(model, &row); more; more = gtk_tree_model_iter_next(model, &row)) {
    GFile* file = nullptr;
    // The model hands out a new reference to the file, released as soon as its path has been read.
    // Rows without a file are passed over.
    gtk_tree_model_get(model, &row, column, &file, -1);
    if (!file) continue;
    gchar* path = g_file_get_path(file);
    g_object_unref(file);
    if (path && missing.erase(path) > 0) rows.push_back(row);
    g_free(path);
  }
  // Returns before the selection is touched, so a list that is still filling stays as it was and
  // the caller can try again.
  if (!missing.empty()) return false;
  GtkTreeSelection* selection = gtk_tree_view_get_selection(list);
  gtk_tree_selection_unselect_all(selection);
  for (GtkTreeIter& chosen : rows) gtk_tree_selection_select_iter(selection, &chosen);
  return true;
}

// Answers the open dialog the page asked for, as a person would: cancel, or choose the given files (all in one
// folder) once the dialog lists them. Answers when the dialog has been answered.
void answer_dialog(const json::Value& id, std::vector<std::string> paths) {
  GtkFileChooser* chooser = nullptr;
  // The list is the caller's to free, the windows in it are not. If several file dialogs are
  // visible, the last one in the list is taken.
  GList* windows = gtk_window_list_toplevels();
  for (GList* item = windows; item; item = item->next)
    if (GTK_IS_FILE_CHOOSER_DIALOG(item->data) && gtk_widget_get_visible(GTK_WIDGET(item->data)))
      chooser = GTK_FILE_CHOOSER(item->data);
  g_list_free(windows);
  if (!chooser) return reply_error(id, "no open dialog");
  if (paths.empty()) {
    gtk_dialog_response(GTK_DIALOG(chooser), GTK_RESPONSE_CANCEL);
    return print(answer(id));
  }
  // Opens the files' folder, which the dialog lists in the background. (Selecting a file through the chooser
  // would drop a filter that hides it, which a person cannot do.)
  const std::string folder = std::filesystem::path(paths.front()).parent_path().string();
  gtk_file_chooser_set_current_folder(chooser, folder.c_str());
  // Holds a plain pointer to the dialog, which therefore has to stay open until this timer has
  // answered it.
  struct Wait {
    json::Value id;
    GtkFileChooser* chooser;
    std::vector<std::string> paths;
    int rounds = 0;
  };
  // The files are selected in the list itself: selecting through the chooser keeps only the last one.
  g_timeout_add(
      50,
      [](gpointer data) -> gboolean {
        auto* wait = static_cast<Wait*>(data);
        GtkTreeView* list = nullptr;
        find_file_list(GTK_WIDGET(wait->chooser), &list);
        bool listed = list && select_listed(list, wait->paths);
        if (listed) {
          // The chooser's own answer decides, since that is what the page will be given. Until it
          // reports at least as many names as were asked for, the next round selects again; the
          // paths must therefore be distinct.
          GSList* names = gtk_file_chooser_get_filenames(wait->chooser);
          listed = g_slist_length(names) >= wait->paths.size();
          g_slist_free_full(names, g_free);
        }
        // Gives up at the 200th failed round, which at 50 ms each is about ten seconds.
        if (!listed && ++wait->rounds < 200) return G_SOURCE_CONTINUE;
        if (!listed) {
          reply_error(wait->id, "the dialog never listed every file");
          // The dialog is closed on failure as well, so the page's request ends and the next test
          // does not meet a leftover dialog.
          gtk_dialog_response(GTK_DIALOG(wait->chooser), GTK_RESPONSE_CANCEL);
        } else {
          gtk_dialog_response(GTK_DIALOG(wait->chooser), GTK_RESPONSE_ACCEPT);
          print(answer(wait->id));
        }
        delete wait;
        return G_SOURCE_REMOVE;
      },
      new Wait{id, chooser, std::move(paths)});
}

// What a window manager does when it minimises or restores a window: it unmaps or maps the client window, and GDK
// turns that into the iconified state. The virtual display has no window manager, so the page's own minimise call
// changes nothing there; tests do the manager's part with this.
void window_manager_iconify(Control& control, const json::Value& id, bool iconify) {
  GtkWindow* window = control.shell.main_window();
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdk) return reply_error(id, "no window");
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  if (iconify)
    XUnmapWindow(display, GDK_WINDOW_XID(gdk));
  else
    XMapWindow(display, GDK_WINDOW_XID(gdk));
  // The reply that follows says the request was sent. GDK learns of the change from an event
  // handled later on the main loop, so a test should poll "window" for "iconified".
  XFlush(display);
  print(answer(id));
}

// What a window manager sends for Alt+F4 or a taskbar's close: a WM_PROTOCOLS client message naming
// WM_DELETE_WINDOW, to the client window. The virtual display has no window manager; tests send it with this.
void window_manager_close(Control& control, const json::Value& id) {
  GtkWindow* window = control.shell.main_window();
  GdkWindow* gdk = window ? gtk_widget_get_window(GTK_WIDGET(window)) : nullptr;
  if (!gdk) return reply_error(id, "no window");
  Display* display = GDK_DISPLAY_XDISPLAY(gdk_display_get_default());
  XEvent event{};
  event.xclient.type = ClientMessage;
  event.xclient.window = GDK_WINDOW_XID(gdk);
  event.xclient.message_type = XInternAtom(display, "WM_PROTOCOLS", False);
  // Format 32 makes Xlib read the data as the "l" array of longs, where window managers put the
  // protocol atom first and a timestamp second.
  event.xclient.format = 32;
  event.xclient.data.l[0] = static_cast<long>(XInternAtom(display, "WM_DELETE_WINDOW", False));
  event.xclient.data.l[1] = CurrentTime;
  // With an empty event mask the server delivers the message to the client that created the
  // window, which is this process. GTK handles it in a later turn of the main loop, after the
  // reply below.
  XSendEvent(display, GDK_WINDOW_XID(gdk), False, NoEventMask, &event);
  XFlush(display);
  print(answer(id));
}

// Runs one request. Each branch answers once, now or from a later callback: a "window" sent right
// after a "resize" is answered first, half a second ahead. Adding an operation means keeping to
// one reply on every path, or the test waits for ever.
void handle(Control& control, const std::string& line_text) {
  auto request = json::parse(line_text);
  // No id can be read from such a line, so the error goes out with a default one and quotes the
  // text instead.
  if (!request || !request->is_object()) return reply_error(json::Value(), "bad request: " + line_text);
  const json::Value id = request->find("id") ? *request->find("id") : json::Value();
  const std::string op = text_of(*request, "op");
  if (op == "js") return run_js(control, id, text_of(*request, "body"));
  // The sign-in window's view: its script and picture, or {"open": false} when there is none.
  if (op == "sign_in_js" || op == "sign_in_snapshot") {
    WebKitWebView* view = find_sign_in_view("microsoft");
    if (!view) {
      json::Value line = answer(id);
      line["value"] = json::Value(json::Object{{"open", json::Value(false)}});
      return print(line);
    }
    if (op == "sign_in_js") return run_js(control, id, text_of(*request, "body"), view);
    return snapshot(control, id, text_of(*request, "path"), false, false, view);
  }
  if (op == "window") {
    json::Value line = answer(id);
    line["value"] = window_state(control);
    return print(line);
  }
  if (op == "resize")
    return resize(control, id, static_cast<int>(number_of(*request, "width")),
                  static_cast<int>(number_of(*request, "height")));
  if (op == "snapshot") {
    // Missing flags count as false, which leaves the snapshot of the page alone.
    const json::Value* whole = request->find("window");
    const json::Value* screen = request->find("screen");
    return snapshot(control, id, text_of(*request, "path"), whole && whole->as_bool().value_or(false),
                    screen && screen->as_bool().value_or(false));
  }
  if (op == "emit") return emit_events(control, id, text_of(*request, "name"), number_of(*request, "count"));
  if (op == "resources") return dump_resources(control, id, text_of(*request, "dir"));
  if (op == "click") {
    // "ctrl" is the one modifier known here; other texts give a plain click. The point is relative
    // to the view, not the screen.
    click(control, static_cast<gint>(number_of(*request, "x")), static_cast<gint>(number_of(*request, "y")),
          text_of(*request, "modifiers") == "ctrl" ? GDK_CONTROL_MASK : GdkModifierType(0));
    return print(answer(id));
  }
  if (op == "drop") {
    std::vector<std::string> paths = strings_of(*request, "paths");
    const json::Value* leave = request->find("leave");
    return drop_files(control, id, std::move(paths), static_cast<gint>(number_of(*request, "x")),
                      static_cast<gint>(number_of(*request, "y")), leave && leave->as_bool().value_or(false));
  }
  if (op == "pointer_drag") {
    return pointer_drag(control, id, static_cast<gint>(number_of(*request, "from_x")),
                        static_cast<gint>(number_of(*request, "from_y")),
                        static_cast<gint>(number_of(*request, "to_x")), static_cast<gint>(number_of(*request, "to_y")));
  }
  if (op == "dialog") {
    std::vector<std::string> paths = strings_of(*request, "paths");
    return answer_dialog(id, std::move(paths));
  }
  if (op == "wm_iconify" || op == "wm_restore") return window_manager_iconify(control, id, op == "wm_iconify");
  if (op == "wm_close") return window_manager_close(control, id);
  if (op == "quit") {
    // Answered before the loop is told to stop, so the test gets its reply before the process
    // winds down.
    print(answer(id));
    gtk_main_quit();
    return;
  }
  reply_error(id, "unknown op " + op);
}

// Handles one line per call. Further lines that arrived in the same read stay in the channel's
// buffer, which keeps the watch firing until they are used up.
gboolean on_stdin(GIOChannel* channel, GIOCondition, gpointer data) {
  auto* control = static_cast<Control*>(data);
  gchar* text = nullptr;
  gsize length = 0;
  const GIOStatus status = g_io_channel_read_line(channel, &text, &length, nullptr, nullptr);
  // The channel expects UTF-8 by default, so input in another encoding ends up here as an error
  // and closes the launcher too.
  if (status == G_IO_STATUS_EOF || status == G_IO_STATUS_ERROR) {
    // The test went away: so does the window.
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }
  if (text) {
    std::string line(text, length);
    g_free(text);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.pop_back();
    // The line end, "\n" or "\r\n", is stripped above; blank lines are ignored without a reply.
    if (!line.empty()) handle(*control, line);
  }
  return G_SOURCE_CONTINUE;
}

}  // namespace

void start_test_control(Shell& shell, GtkEventSink& events, std::chrono::steady_clock::time_point started) {
  auto* control = new Control{shell, events, started, {}};  // lives as long as the process
  // Records from now on only, so this has to be connected before the page loads for dump_resources
  // to see everything. The reference keeps a resource readable after the page has finished with
  // it.
  g_signal_connect(shell.main_view(), "resource-load-started",
                   G_CALLBACK(+[](WebKitWebView*, WebKitWebResource* resource, WebKitURIRequest*, gpointer data) {
                     static_cast<Control*>(data)->resources.push_back(WEBKIT_WEB_RESOURCE(g_object_ref(resource)));
                   }),
                   control);
  g_signal_connect(shell.main_view(), "load-changed",
                   G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent event, gpointer data) {
                     // WebKit reports the finished state after a failed load as well, so this
                     // event alone does not prove that the page is there.
                     if (event != WEBKIT_LOAD_FINISHED) return;
                     json::Value line = json::Value::object();
                     line["event"] = json::Value("load_finished");
                     line["ms"] = json::Value(millis_since(static_cast<Control*>(data)->started));
                     print(line);
                   }),
                   control);
  // The observers are given by position: a command called by the page, a navigation that was
  // refused, and a request to close with whether it closes. Each one only prints an event.
  shell.set_observers(ShellObservers{[control](std::string_view command) {
                                       json::Value line = json::Value::object();
                                       line["event"] = json::Value("call");
                                       line["command"] = json::Value(std::string(command));
                                       line["ms"] = json::Value(millis_since(control->started));
                                       print(line);
                                     },
                                     [](std::string_view address) {
                                       json::Value line = json::Value::object();
                                       line["event"] = json::Value("navigation_refused");
                                       line["uri"] = json::Value(std::string(address));
                                       print(line);
                                     },
                                     [](bool closes) {
                                       json::Value line = json::Value::object();
                                       line["event"] = json::Value("close_requested");
                                       line["closes"] = json::Value(closes);
                                       print(line);
                                     }});
  // Captures nothing, so it does not depend on Control.
  set_sign_in_load_observer([](const std::string& address) {
    json::Value line = json::Value::object();
    line["event"] = json::Value("sign_in_loaded");
    line["uri"] = json::Value(address);
    print(line);
  });
  GIOChannel* channel = g_io_channel_unix_new(0);
  // Hang-up and error are watched as well as input, so that on_stdin notices when the test's end
  // of the pipe closes and can end the main loop.
  g_io_add_watch(channel, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), on_stdin, control);
  // The watch holds its own reference, which keeps the channel alive.
  g_io_channel_unref(channel);
  // Printed last, when the handlers and the stdin watch are in place, so a test that waits for it
  // misses no event from then on.
  json::Value ready = json::Value::object();
  ready["event"] = json::Value("ready");
  print(ready);
}

// Reports the dialog's title and text as an event and dismisses it at once, so no one has to
// click. It uses no Control and can run before start_test_control; the dismiss function must not
// be empty, as it is called without a check.
void report_setup_failure_dialog(const std::string& title, const std::string& text,
                                 const std::function<void()>& dismiss) {
  print(json::Value(json::Object{
      {"event", json::Value("setup_failure_dialog")}, {"title", json::Value(title)}, {"text", json::Value(text)}}));
  dismiss();
}

}  // namespace kavro::shell
