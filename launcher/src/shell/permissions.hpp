// The shell's own page operations (window buttons, dragging, events, the open dialog, the opener) and the grant
// table that decides which calling page may use them. The program's own commands are not governed by it.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace kavro::shell {

enum class ShellOperation {
  window_close,
  window_minimize,
  window_toggle_maximize,
  window_internal_toggle_maximize,
  window_start_dragging,
  event_listen,
  event_unlisten,
  event_emit,
  event_emit_to,
  dialog_open,
  opener_open_url,
  opener_reveal_item_in_dir,
  window_hold_logout,
};

std::string_view operation_name(ShellOperation operation);

struct PermissionGrant {
  ShellOperation operation = ShellOperation::window_close;
  std::string window_pattern = "main";
  bool remote_origin = false;  // every grant is for the program's own page
};

struct PermissionTable {
  std::vector<PermissionGrant> grants;
  // Addresses the opener may hand to the system, by glob ("*" matches any run of characters), in order.
  std::vector<std::string> address_scope;
};

// The compiled-in table: the operations the page uses, all for window "main", local origin only.
PermissionTable default_permissions();

// Who asks: the label of the calling page's window, and whether the page is the program's own.
struct Caller {
  std::string_view window_label;
  bool local_origin = false;
};

// The operation a page call names ("shell.window_minimize" …); none for any other name, which the shell refuses.
std::optional<ShellOperation> operation_for_command(std::string_view command);

// Refuses (kind invalid, the text the page receives) unless a grant allows the operation for the caller.
Result<void> check_permission(const PermissionTable& table, ShellOperation operation, const Caller& caller);
// The refusal text for a shell call that names no operation at all.
std::string refusal_text(std::string_view command);

// Refuses an address outside the opener's scope, or one the system should not be handed (control characters,
// spaces, a web address without a host). The scheme is compared in lower case.
Result<void> check_address(const PermissionTable& table, std::string_view address);

// Glob match where "*" matches any run of characters (also none) and every other character itself.
bool glob_match(std::string_view pattern, std::string_view text);

}  // namespace kavro::shell
