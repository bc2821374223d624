// The desktop commands of the page: settings and the CurseForge key, the clipboard, folders, Java, updates, the store.
#pragma once

namespace kavro {

class CommandTable;

// settings_save, curseforge_key_set, dev_build_installer, clipboard_text, open_path, detect_java, update_check,
// update_install, store_get, store_checkout.
void register_desktop_commands(CommandTable& table);

}  // namespace kavro
