// The window's clipboard and opener for the desktop commands (launcher/src/desktop.hpp). GTK main thread only.
#pragma once

#include <memory>

#include "launcher/src/desktop.hpp"

namespace kavro::shell {

// The CLIPBOARD selection as UTF-8 text.
std::shared_ptr<Clipboard> make_gtk_clipboard();

// Folders open in the default file manager; files are shown in theirs (FileManager1 over D-Bus, else their folder
// is opened). Nothing is ever launched as a program.
std::shared_ptr<Opener> make_gtk_opener();

}  // namespace kavro::shell
