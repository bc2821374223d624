/*
 * Opens, tracks and tears down sign-in windows, each with a web view and a browsing context of its
 * own. build() fills an Open on the heap, hands its raw pointer to the view's signal handlers and
 * stores it in the map under its label. From then on navigations, pop-ups and finished loads reach
 * the caller's hooks through that pointer. Teardown runs through the window's destroy handler,
 * which alone removes the map entry, whether close() or the user ended the window.
 */
#include "launcher/src/shell/gtk_sign_in.hpp"

#include <gtk/gtk.h>
#include <webkit2/webkit2.h>

#include <future>
#include <map>
#include <string>

namespace kavro::shell {

namespace {

// Owned by the map while signal handlers hold its raw address; being on the heap, it keeps that
// address when the owning pointer moves. `window` and `view` are borrowed from GTK and end with
// the window.
struct Open {
  SignInWindowSpec spec;
  GtkWindow* window = nullptr;
  WebKitWebView* view = nullptr;
};

// The open sign-in windows by label; GTK main thread only.
std::map<std::string, std::unique_ptr<Open>, std::less<>>& open_windows() {
  static std::map<std::string, std::unique_ptr<Open>, std::less<>> windows;
  return windows;
}

// Runs the work on the GTK main thread and waits for it (directly when already there).
template <class T>
T on_main_thread(std::function<T()> work) {
  if (g_main_context_is_owner(g_main_context_default())) return work();
  struct Job {
    std::function<T()> work;
    std::promise<T> done;
  };
  auto* job = new Job{std::move(work), {}};
  // The callback owns and deletes the job, so the future has to be taken before the hand-over;
  // afterwards `job` may already dangle.
  auto result = job->done.get_future();
  g_main_context_invoke(
      nullptr,
      +[](gpointer data) -> gboolean {
        std::unique_ptr<Job> job(static_cast<Job*>(data));
        if constexpr (std::is_void_v<T>) {
          job->work();
          job->done.set_value();
        } else {
          job->done.set_value(job->work());
        }
        return G_SOURCE_REMOVE;
      },
      job);
  // Blocks until the main loop has run the job, so the main thread must not itself be waiting for
  // this caller.
  return result.get();
}

std::string request_uri(WebKitNavigationAction* action) {
  const char* uri = webkit_uri_request_get_uri(webkit_navigation_action_get_request(action));
  return uri ? uri : "";
}

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type,
                          gpointer data) {
  auto* open = static_cast<Open*>(data);
  // A response decision is not a navigation decision, so it has to leave before the cast below;
  // FALSE gives it to WebKit's default handling.
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  WebKitNavigationAction* action =
      webkit_navigation_policy_decision_get_navigation_action(WEBKIT_NAVIGATION_POLICY_DECISION(decision));
  const bool allowed = open->spec.on_navigation(request_uri(action));
  // A page's new window is never opened; its address was only checked for the redirect.
  if (allowed && type == WEBKIT_POLICY_DECISION_TYPE_NAVIGATION_ACTION)
    webkit_policy_decision_use(decision);
  else
    webkit_policy_decision_ignore(decision);
  return TRUE;
}

// The hook still sees the address, but its verdict is dropped because returning null refuses the
// pop-up either way.
GtkWidget* on_create(WebKitWebView*, WebKitNavigationAction* action, gpointer data) {
  (void)static_cast<Open*>(data)->spec.on_navigation(request_uri(action));
  return nullptr;
}

std::function<void(const std::string&)>& load_observer() {
  static std::function<void(const std::string&)> observer;
  return observer;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer data) {
  auto* open = static_cast<Open*>(data);
  if (event != WEBKIT_LOAD_FINISHED) return;
  const char* uri_text = webkit_web_view_get_uri(view);
  const std::string uri = uri_text ? uri_text : "";
  if (open->spec.on_page_loaded) {
    // The hook may answer with a script for the loaded page; it is started without a callback, so
    // neither its result nor an error comes back here.
    if (auto script = open->spec.on_page_loaded(uri))
      webkit_web_view_evaluate_javascript(view, script->c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
  }
  if (load_observer()) load_observer()(uri);
}

// Returns nothing on success and an error text when the label is taken. `spec` is moved from
// early, so later steps read raw->spec.
std::optional<std::string> build(SignInWindowSpec spec) {
  auto& windows = open_windows();
  if (windows.contains(spec.label)) return "a sign-in window with this label is open";
  auto open = std::make_unique<Open>();
  open->spec = std::move(spec);

  // A fresh data manager and context per window keep two sign-ins from sharing cookies. The unrefs
  // below give up only this function's references, since the context and then the view hold their
  // own.
  WebKitWebsiteDataManager* data = webkit_website_data_manager_new_ephemeral();
  WebKitWebContext* context = webkit_web_context_new_with_website_data_manager(data);
  g_object_unref(data);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_DOCUMENT_VIEWER);
  WebKitSettings* settings = webkit_settings_new();
  g_object_set(settings, "enable-javascript", TRUE, "enable-developer-extras", FALSE,
               "javascript-can-open-windows-automatically", FALSE, "javascript-can-access-clipboard", FALSE,
               "enable-back-forward-navigation-gestures", FALSE, "enable-fullscreen", FALSE, "enable-webrtc", FALSE,
               "enable-media-stream", FALSE, "enable-encrypted-media", FALSE, "allow-modal-dialogs", FALSE,
               "allow-file-access-from-file-urls", FALSE, "allow-universal-access-from-file-urls", FALSE, nullptr);
  auto* view =
      WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", context, "settings", settings, nullptr));
  g_object_unref(settings);
  g_object_unref(context);
  open->view = view;
  Open* raw = open.get();
  g_signal_connect(view, "decide-policy", G_CALLBACK(on_decide_policy), raw);
  g_signal_connect(view, "create", G_CALLBACK(on_create), raw);
  g_signal_connect(view, "load-changed", G_CALLBACK(on_load_changed), raw);
  g_signal_connect(view, "permission-request",
                   G_CALLBACK(+[](WebKitWebView*, WebKitPermissionRequest* request, gpointer) {
                     webkit_permission_request_deny(request);
                     return TRUE;
                   }),
                   nullptr);
  g_signal_connect(view, "run-file-chooser",
                   G_CALLBACK(+[](WebKitWebView*, WebKitFileChooserRequest* request, gpointer) {
                     webkit_file_chooser_request_cancel(request);
                     return TRUE;
                   }),
                   nullptr);

  auto* window = GTK_WINDOW(gtk_window_new(GTK_WINDOW_TOPLEVEL));
  open->window = window;
  gtk_window_set_title(window, raw->spec.title.c_str());
  gtk_window_set_default_size(window, raw->spec.width, raw->spec.height);
  gtk_widget_set_size_request(GTK_WIDGET(view), raw->spec.min_width, raw->spec.min_height);
  gtk_window_set_position(window, GTK_WIN_POS_CENTER);
  gtk_container_add(GTK_CONTAINER(window), GTK_WIDGET(view));
  // The window carries its own copy of the label, freed with it, because the destroy handler is
  // given no Open pointer and must search the map.
  g_object_set_data_full(G_OBJECT(window), "kavro-sign-in-label", g_strdup(raw->spec.label.c_str()), g_free);
  g_signal_connect(window, "destroy", G_CALLBACK(+[](GtkWidget* widget, gpointer) {
                     const char* label =
                         static_cast<const char*>(g_object_get_data(G_OBJECT(widget), "kavro-sign-in-label"));
                     auto& all = open_windows();
                     auto found = all.find(std::string_view(label ? label : ""));
                     // The entry must belong to this very widget, so a window cannot remove
                     // another one's entry under the same label.
                     if (found == all.end() || GTK_WIDGET(found->second->window) != widget) return;
                     // Taken out of the map before the hook runs, so on_destroyed may open a
                     // window with the same label again; `gone` keeps the hooks alive until the
                     // handler returns.
                     std::unique_ptr<Open> gone = std::move(found->second);
                     all.erase(found);
                     // The view's signals go with it; the hooks are dropped here, after the listener ran.
                     g_signal_handlers_disconnect_by_data(gone->view, gone.get());
                     if (gone->spec.on_destroyed) gone->spec.on_destroyed();
                   }),
                   nullptr);
  // Registered before the load is requested, so the label is already taken and can be found;
  // `open` is empty afterwards and `raw` still reaches the entry.
  windows.emplace(raw->spec.label, std::move(open));
  webkit_web_view_load_uri(view, raw->spec.first_address.c_str());
  gtk_widget_show_all(GTK_WIDGET(window));
  gtk_window_present(window);
  return std::nullopt;
}

class GtkSignInWindows final : public SignInWindows {
 public:
  std::optional<std::string> open(SignInWindowSpec spec) override {
    return on_main_thread<std::optional<std::string>>(
        [spec = std::move(spec)]() mutable { return build(std::move(spec)); });
  }
  void close(std::string_view label) override {
    on_main_thread<void>([label = std::string(label)] {
      auto& all = open_windows();
      auto found = all.find(label);
      // Destroying the window triggers the handler that erases the entry, so nothing is erased
      // here; an unknown label does nothing.
      if (found != all.end()) gtk_widget_destroy(GTK_WIDGET(found->second->window));
    });
  }
};

}  // namespace

void set_sign_in_load_observer(std::function<void(const std::string&)> observer) {
  load_observer() = std::move(observer);
}

std::shared_ptr<SignInWindows> make_gtk_sign_in_windows() { return std::make_shared<GtkSignInWindows>(); }

WebKitWebView* find_sign_in_view(std::string_view label) {
  auto& all = open_windows();
  auto found = all.find(label);
  return found == all.end() ? nullptr : found->second->view;
}

}  // namespace kavro::shell
