// The install commands: instance_install starts the install task; minecraft_versions and fabric_loaders read the
// version manifest and the Fabric loader lists.
#pragma once

namespace kavro {

class CommandTable;

// instance_install, minecraft_versions, fabric_loaders.
void register_install_commands(CommandTable& table);

}  // namespace kavro
