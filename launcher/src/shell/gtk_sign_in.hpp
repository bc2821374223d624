// The sign-in window on GTK + WebKitGTK: a small window of its own for the Microsoft pages, a trust zone apart
// from the program's page. Its web view has an ephemeral web context (nothing kept on disk), no script-message
// handler, no custom schemes and no bridge script; every navigation and every pop-up's address goes through the
// sign-in's hook, and pop-ups never open.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "launcher/src/bridge/desktop_services.hpp"

typedef struct _WebKitWebView WebKitWebView;

namespace kavro::shell {

// Callable from any thread: the work is done on the GTK main thread (at once when called there), and each call
// returns when it is done.
std::shared_ptr<SignInWindows> make_gtk_sign_in_windows();

// The web view of the open sign-in window with the label, or null; GTK main thread only (for the test control).
WebKitWebView* find_sign_in_view(std::string_view label);

// Called on the GTK main thread with the address of every page a sign-in window has finished loading, after the
// page's own hook ran (for the test control). Set it before any window opens.
void set_sign_in_load_observer(std::function<void(const std::string&)> observer);

}  // namespace kavro::shell
