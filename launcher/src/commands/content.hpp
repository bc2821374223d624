// The content commands: the content page's view of an instance, its changes (toggle, apply, rollback, repair) as
// background content tasks, dropping a pending journal, and the two import jobs.
#pragma once

namespace kavro {

class CommandTable;

// content_view, content_toggle, content_apply, content_rollback, content_repair, content_discard_journal,
// content_import_files, content_import_manual.
void register_content_commands(CommandTable& table);

}  // namespace kavro
