/*
 * Checks who may run which shell operation and which addresses may be opened.
 * operation_for_command turns a page's command name into an operation, check_permission judges an
 * operation by the caller's window and whether its page is local, and check_address judges an
 * address; each is tested separately. The grants come from default_permissions, apart from one
 * test that passes an empty table. The pattern matcher, glob_match, is tested directly.
 */
#include "launcher/src/shell/permissions.hpp"

#include <gtest/gtest.h>

namespace kavro::shell {
namespace {

TEST(ShellPermissions, GrantsFollowWindowAndOrigin) {
  const PermissionTable table = default_permissions();
  struct Case {
    ShellOperation operation;
    std::string_view window;
    bool local;
    bool allowed;
  };
  // Window and origin both have to fit: the allowed rows have main and local, and each refused row
  // changes just one of the two.
  const Case cases[] = {
      {ShellOperation::window_close, "main", true, true},
      {ShellOperation::window_minimize, "main", true, true},
      {ShellOperation::window_toggle_maximize, "main", true, true},
      {ShellOperation::window_start_dragging, "main", true, true},
      {ShellOperation::dialog_open, "main", true, true},
      {ShellOperation::opener_open_url, "main", true, true},
      {ShellOperation::opener_reveal_item_in_dir, "main", true, true},
      {ShellOperation::event_listen, "main", true, true},
      {ShellOperation::window_hold_logout, "main", true, true},
      {ShellOperation::window_hold_logout, "main", false, false},
      // Another window (the sign-in window) and a remote page get nothing.
      {ShellOperation::window_close, "signin", true, false},
      {ShellOperation::opener_open_url, "main2", true, false},
      {ShellOperation::window_close, "main", false, false},
      {ShellOperation::dialog_open, "main", false, false},
  };
  for (const auto& c : cases) {
    const auto result = check_permission(table, c.operation, Caller{c.window, c.local});
    EXPECT_EQ(result.has_value(), c.allowed) << operation_name(c.operation) << " " << c.window << " " << c.local;
    if (!result) {
      EXPECT_EQ(result.error().detail, std::string(operation_name(c.operation)) + " not allowed");
    }
  }
}

TEST(ShellPermissions, EmptyTableRefusesEverything) {
  // No rule means refusal, so a grant has to be written down; being local and main isn't enough.
  const PermissionTable empty;
  EXPECT_FALSE(check_permission(empty, ShellOperation::window_close, Caller{"main", true}));
}

TEST(ShellPermissions, PageCallsNameOperationsOrNothing) {
  // The prefix is part of the name: window_close without "shell." maps to nothing, as the refused
  // list below shows.
  EXPECT_EQ(operation_for_command("shell.window_minimize"), ShellOperation::window_minimize);
  EXPECT_EQ(operation_for_command("shell.window_toggle_maximize"), ShellOperation::window_toggle_maximize);
  EXPECT_EQ(operation_for_command("shell.window_close"), ShellOperation::window_close);
  EXPECT_EQ(operation_for_command("shell.window_start_drag"), ShellOperation::window_start_dragging);
  EXPECT_EQ(operation_for_command("shell.open_url"), ShellOperation::opener_open_url);
  EXPECT_EQ(operation_for_command("shell.reveal"), ShellOperation::opener_reveal_item_in_dir);
  EXPECT_EQ(operation_for_command("shell.file_dialog"), ShellOperation::dialog_open);
  EXPECT_EQ(operation_for_command("shell.window_unsaved"), ShellOperation::window_hold_logout);
  // Save, message and question dialogs, window restyling and everything unknown are not offered at all.
  for (const auto* name : {"shell.file_save", "shell.message", "shell.ask", "shell.window_set_title",
                           "shell.window_set_size", "shell.open_path", "", "window_close"})
    EXPECT_FALSE(operation_for_command(name).has_value()) << name;
  EXPECT_EQ(refusal_text("shell.file_save"), "shell.file_save not allowed");
}

TEST(ShellPermissions, OpenerAddressScope) {
  const PermissionTable table = default_permissions();
  struct Case {
    std::string_view address;
    bool allowed;
  };
  const Case cases[] = {
      {"https://modrinth.com/mod/sodium", true},
      {"HTTPS://Modrinth.com/mod/sodium", true},
      {"http://example.com", true},
      {"mailto:someone@example.com", true},
      {"tel:+4912345", true},
      {"https://aka.ms/mce-reviewappid", true},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"javascript:alert(1)", false},
      {"kavro://localhost/index.html", false},
      {"asset://localhost/tmp/x.png", false},
      {"smb://server/share", false},
      {"https://", false},
      {"https:///etc/passwd", false},
      {"https:example.com", false},
      {"https://exa mple.com", false},
      {"https://example.com/\nfile:///x", false},
      {std::string_view("https://example.com/\0x", 22), false},
      {"", false},
      {":", false},
      {"/etc/passwd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(check_address(table, c.address).has_value(), c.allowed) << c.address;
}

// The whole text must match, not only its start, and a star may stand for nothing. For a*b*c and
// aXXbYYc the stars take XX and YY; without the last c nothing fits.
TEST(ShellPermissions, GlobMatch) {
  EXPECT_TRUE(glob_match("main", "main"));
  EXPECT_FALSE(glob_match("main", "mainx"));
  EXPECT_TRUE(glob_match("https://*", "https://"));
  EXPECT_TRUE(glob_match("*", ""));
  EXPECT_TRUE(glob_match("a*b*c", "aXXbYYc"));
  EXPECT_FALSE(glob_match("a*b*c", "aXXbYY"));
  EXPECT_TRUE(glob_match("**", "anything"));
  // No exponential blow-up on a long non-match.
  EXPECT_FALSE(glob_match("*a*a*a*a*a*a*a*a*b", std::string(5000, 'a')));
}

}  // namespace
}  // namespace kavro::shell
