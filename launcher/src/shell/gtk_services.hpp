// The shell's services to the page beside the window itself: the opener (addresses and "show in folder"), the
// native open dialog, and file drops on the web view. GTK main thread only.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

typedef struct _GtkWidget GtkWidget;
typedef struct _GtkWindow GtkWindow;

namespace kavro::shell {

// Called once with null (JSON "null") on success or the failure's text.
using DoneFn = std::function<void(std::optional<std::string> failure)>;

// Hands an address to the system's default program for it. The caller has checked it against the opener scope.
void open_address(const std::string& address, DoneFn done);

// Shows the files selected in the file manager (FileManager1 over D-Bus); without one, opens the folder of the
// first file. Paths must be absolute and exist. Nothing is ever executed.
void reveal_files(const std::vector<std::string>& paths, DoneFn done);

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for any
};

struct OpenDialogOptions {
  bool multiple = false;
  bool directory = false;
  std::vector<FileFilter> filters;
};

// Reads the page's dialog options ({multiple?, directory?, filters?: [{name, extensions}]}).
Result<OpenDialogOptions> parse_open_dialog_options(std::string_view args_json);

// The native open dialog, modal on the window. Answers the JSON text of a path, a list of paths (multiple) or null.
void open_file_dialog(GtkWindow* parent, const OpenDialogOptions& options, std::function<void(std::string)> done);

// Forwards file drags over the web view to the page as "drag_drop" events: enter (with paths), over, leave and
// drop (with paths). The view's own drag handling stays as it is.
using DropEmit = std::function<void(std::string payload_json)>;
void forward_file_drops(GtkWidget* view, DropEmit emit);

// The refresh rate of the monitor under the widget (or the primary one) in whole Hz; none when unknown.
std::optional<std::uint32_t> monitor_refresh_rate(GtkWidget* widget);

}  // namespace kavro::shell
