// The page-to-native command dispatcher: a table of named commands, each reading its arguments by key from the
// call's JSON object and answering one JSON value or one rejection.
//
// Subsystems add their commands from their own files in commands/: a `register_<subsystem>_commands(CommandTable&)`
// function (declared in the file's own header, called by build_command_table) that uses the typed forms of
// command_registration.hpp.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/base/error.hpp"
#include "launcher/src/bridge/args.hpp"
#include "launcher/src/bridge/raw_json.hpp"

namespace kavro {

class App;
struct AppState;

// One answer to the page: the result (ok) or the rejection value, which is an ErrorPayload object or a plain
// JSON text.
struct Reply {
  bool ok = true;
  RawJson value;
  bool operator==(const Reply&) const = default;
};
using ReplyFn = std::function<void(Reply)>;

enum class CommandMode { plain, async };

// Why a command did not answer a value: a CoreError of the command, or the text of a rejected argument.
using Rejected = std::variant<CoreError, std::string>;
using CommandBody =
    std::function<std::expected<RawJson, Rejected>(App& app, AppState* state, const Args& args, std::string_view name)>;

struct Command {
  CommandMode mode = CommandMode::plain;
  bool needs_state = true;
  CommandBody body;
};

class CommandTable {
 public:
  // Adds a command; a name added twice is a programming error and aborts.
  void add(std::string name, Command command);
  const Command* find(std::string_view name) const;
  std::vector<std::string> names() const;
  std::size_t size() const { return commands_.size(); }

 private:
  std::map<std::string, Command, std::less<>> commands_;
};

// Every command of every subsystem (commands/command_table.cpp).
CommandTable build_command_table();

// Runs one call. False when the name is not a command (the call is then left to the transport, which answers
// command_not_found). A plain command is answered before this returns; an async one runs on the runtime and is
// answered from there.
bool handle_command(App& app, std::string_view name, Args args, ReplyFn reply);

// The rejection texts of the dispatcher and its transports.
std::string command_not_found_text(std::string_view name);
std::string state_not_managed_text(std::string_view command);
// "invalid args `{key}` for command `{command}`: {detail}".
std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail);

}  // namespace kavro
