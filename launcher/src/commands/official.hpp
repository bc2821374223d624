// The commands of the official Minecraft Launcher's tuned profile: official_status, official_uninstall and
// official_install.
#pragma once

namespace kavro {

class CommandTable;

void register_official_commands(CommandTable& table);

}  // namespace kavro
