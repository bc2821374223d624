// The mod-pack commands: pack_inspect answers at once; pack_install, pack_install_remote and pack_resume start a
// task of kind "pack" and answer its id.
#pragma once

namespace kavro {

class CommandTable;

void register_pack_commands(CommandTable& table);

}  // namespace kavro
