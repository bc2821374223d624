// The content commands: the content page's view of an instance, its changes (toggle, apply, rollback, repair) as
// background content tasks, dropping a pending journal, and the two import jobs.
#pragma once

#include <string>

namespace kavro {

class CommandTable;
struct ContentLock;

// The digest a plan carries as "base" and content_apply compares with the instance's lock before applying: a
// toggle, import or rollback made after the plan changes it.
std::string content_lock_digest(const ContentLock& lock);

// content_view, content_toggle, content_apply, content_rollback, content_repair, content_discard_journal,
// content_import_files, content_import_manual.
void register_content_commands(CommandTable& table);

}  // namespace kavro
