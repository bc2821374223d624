// The performance commands: the verified stack of a game version and its preview for an instance, the graphics
// presets and their application, single option edits, backup restores and the frame-rate advice.
#pragma once

namespace kavro {

class CommandTable;

// performance_manifest, performance_stack_preview, presets_list, preset_apply, performance_view, preset_restore,
// set_option.
void register_performance_commands(CommandTable& table);

}  // namespace kavro
