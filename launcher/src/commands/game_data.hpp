// The page's commands over an instance's own game data: worlds, the server list, screenshots and packs.
#pragma once

namespace kavro {

class CommandTable;

// worlds_list, world_delete, world_backup, world_play, screenshots_list, screenshot_delete, servers_list,
// servers_add, servers_remove, packs_view, resourcepacks_set, shader_set.
void register_game_data_commands(CommandTable& table);

}  // namespace kavro
