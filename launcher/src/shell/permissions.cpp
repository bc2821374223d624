/*
 * Decides whether a page may use one of the shell's operations and which addresses may be opened.
 * One constant table ties each operation to its grant name and page command; lookups by command,
 * error texts and the default grants are all read from it. A page call is first turned into an
 * operation, then checked against the grants, and an address has its own check against the scope
 * globs. glob_match serves both checks.
 */
#include "launcher/src/shell/permissions.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <utility>

#include "core/base/text.hpp"

namespace kavro::shell {

namespace {

struct OperationInfo {
  ShellOperation operation;
  std::string_view name;     // the grant's name
  std::string_view command;  // the page's call; empty when the page has none
};

// The array's size must grow with a new row, or it does not compile. Each row also becomes a
// default grant for the main window, so adding an operation here permits it there.
constexpr std::array<OperationInfo, 13> kOperations{{
    {ShellOperation::window_close, "window:close", "shell.window_close"},
    {ShellOperation::window_minimize, "window:minimize", "shell.window_minimize"},
    {ShellOperation::window_toggle_maximize, "window:toggle-maximize", "shell.window_toggle_maximize"},
    {ShellOperation::window_internal_toggle_maximize, "window:internal-toggle-maximize", ""},
    {ShellOperation::window_start_dragging, "window:start-dragging", "shell.window_start_drag"},
    {ShellOperation::event_listen, "event:listen", ""},
    {ShellOperation::event_unlisten, "event:unlisten", ""},
    {ShellOperation::event_emit, "event:emit", ""},
    {ShellOperation::event_emit_to, "event:emit-to", ""},
    {ShellOperation::dialog_open, "dialog:open", "shell.file_dialog"},
    {ShellOperation::opener_open_url, "opener:open-url", "shell.open_url"},
    {ShellOperation::opener_reveal_item_in_dir, "opener:reveal-item-in-dir", "shell.reveal"},
    // Whether the page holds unsaved input: a session logout waits for the player while it does.
    {ShellOperation::window_hold_logout, "window:hold-logout", "shell.window_unsaved"},
}};

bool has_unsafe_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    // Without the cast, bytes of non-ASCII UTF-8 text would be negative where char is signed and
    // would count as control characters.
    const auto byte = static_cast<unsigned char>(c);
    return byte <= 0x20 || byte == 0x7F;
  });
}

}  // namespace

std::string_view operation_name(ShellOperation operation) {
  for (const auto& info : kOperations)
    if (info.operation == operation) return info.name;
  return "unknown";
}

PermissionTable default_permissions() {
  PermissionTable table;
  for (const auto& info : kOperations) table.grants.push_back(PermissionGrant{info.operation, "main", false});
  table.address_scope = {"mailto:*", "tel:*", "http://*", "https://*"};
  return table;
}

std::optional<ShellOperation> operation_for_command(std::string_view command) {
  // Rows without a page command hold an empty name, so an empty request would otherwise match the
  // first of them, window_internal_toggle_maximize.
  if (command.empty()) return std::nullopt;
  for (const auto& info : kOperations)
    if (info.command == command) return info.operation;
  return std::nullopt;
}

Result<void> check_permission(const PermissionTable& table, ShellOperation operation, const Caller& caller) {
  // A single grant has to meet all three conditions; a matching window in one grant and a matching
  // origin in another do not add up.
  const bool allowed = std::any_of(table.grants.begin(), table.grants.end(), [&](const PermissionGrant& grant) {
    return grant.operation == operation && glob_match(grant.window_pattern, caller.window_label) &&
           (caller.local_origin || grant.remote_origin);
  });
  if (allowed) return {};
  return std::unexpected(CoreError::invalid(fmt::format("{} not allowed", operation_name(operation))));
}

std::string refusal_text(std::string_view command) { return fmt::format("{} not allowed", command); }

Result<void> check_address(const PermissionTable& table, std::string_view address) {
  const auto refuse = [&] {
    return std::unexpected(CoreError::invalid(fmt::format("opening {} is not allowed", address)));
  };
  const auto colon = address.find(':');
  if (colon == std::string_view::npos || colon == 0 || has_unsafe_character(address)) return refuse();
  std::string normal(address);
  std::transform(normal.begin(), normal.begin() + static_cast<std::ptrdiff_t>(colon), normal.begin(), ascii_lower);
  const std::string_view scheme = std::string_view(normal).substr(0, colon);
  if (scheme == "http" || scheme == "https") {
    // A web address needs a host: "https://" alone or "https:///x" would hand the system an empty one.
    const std::string_view rest = std::string_view(normal).substr(colon + 1);
    if (!rest.starts_with("//") || rest.size() == 2 || rest[2] == '/' || rest[2] == '?' || rest[2] == '#')
      return refuse();
  }
  const bool in_scope = std::any_of(table.address_scope.begin(), table.address_scope.end(),
                                    [&](const std::string& pattern) { return glob_match(pattern, normal); });
  if (!in_scope) return refuse();
  return {};
}

// The latest star first matches nothing and takes one more character at each mismatch. With "a*b"
// and "axbb", the star first takes "x"; the pattern then ends at the first "b" with text left
// over, so the star takes "xb" and the last "b" matches.
bool glob_match(std::string_view pattern, std::string_view text) {
  // Iterative match with one backtrack point: linear in practice, never exponential.
  std::size_t p = 0, t = 0, star = std::string_view::npos, resume = 0;
  while (t < text.size()) {
    // Tested before the literal comparison, so that a "*" in the text cannot use up the pattern's
    // star as an ordinary character.
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && pattern[p] == text[t]) {
      ++p;
      ++t;
    } else if (star != std::string_view::npos) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace kavro::shell
