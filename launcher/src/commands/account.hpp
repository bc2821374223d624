// The account commands: account_validate, account_select, account_remove.
#pragma once

namespace kavro {

class CommandTable;

void register_account_commands(CommandTable& table);

}  // namespace kavro
