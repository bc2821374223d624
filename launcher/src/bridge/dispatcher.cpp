/*
 * Finds a command by name, runs its body and turns the outcome into exactly one reply. Plain
 * commands run on the caller's thread, async ones on the runtime, and both go through the same
 * function, so state checks and error conversion are identical. An unknown name returns false
 * without touching the reply callback.
 */
#include "launcher/src/bridge/dispatcher.hpp"

#include <fmt/format.h>

#include <cstdio>
#include <cstdlib>

#include "launcher/src/bridge/app.hpp"
#include "launcher/src/bridge/app_state.hpp"
#include "launcher/src/bridge/tasks.hpp"

namespace kavro {

namespace {

// The JSON writer's refusal of text that is not UTF-8 (a path with bytes of another encoding, for example).
constexpr std::string_view kNotUtf8 = "the answer holds text that is not valid UTF-8";

Reply run_command(App& app, const Command& command, std::string_view name, const Args& args) {
  std::shared_ptr<AppState> state;
  if (command.needs_state) {
    // The local shared pointer keeps the state alive until the body returns, as the body receives
    // only a raw pointer.
    state = app.state();
    if (!state) return Reply{false, RawJson::string(state_not_managed_text(name))};
  }
  auto outcome = command.body(app, state.get(), args, name);
  if (outcome) {
    // A success whose text is not valid UTF-8 becomes a rejection, even though the command has
    // already done its work.
    if (!json::valid_utf8(outcome->text)) return Reply{false, RawJson::string(kNotUtf8)};
    return Reply{true, std::move(*outcome)};
  }
  if (auto* text = std::get_if<std::string>(&outcome.error())) return Reply{false, RawJson::string(*text)};
  RawJson payload = serialize_error_payload(std::get<CoreError>(outcome.error()));
  if (!json::valid_utf8(payload.text)) return Reply{false, RawJson::string(kNotUtf8)};
  return Reply{false, std::move(payload)};
}

}  // namespace

void CommandTable::add(std::string name, Command command) {
  // Checked first because emplace would silently keep the earlier command and discard the new one.
  if (commands_.contains(name)) {
    std::fprintf(stderr, "internal error: command %s added twice\n", name.c_str());
    std::abort();
  }
  commands_.emplace(std::move(name), std::move(command));
}

const Command* CommandTable::find(std::string_view name) const {
  auto found = commands_.find(name);
  return found == commands_.end() ? nullptr : &found->second;
}

std::vector<std::string> CommandTable::names() const {
  std::vector<std::string> names;
  names.reserve(commands_.size());
  for (const auto& [name, command] : commands_) names.push_back(name);
  return names;
}

bool handle_command(App& app, std::string_view name, Args args, ReplyFn reply) {
  const Command* command = app.commands().find(name);
  if (!command) return false;
  if (command->mode == CommandMode::plain) {
    reply(run_command(app, *command, name, args));
    return true;
  }
  // Counted before the task is queued, so the call is already registered as activity while it
  // waits to start; the matching end comes after the reply.
  app.activity().begin();
  app.runtime().spawn_blocking(
      [&app, command, name = std::string(name), args = std::move(args), reply = std::move(reply)] {
        reply(run_command(app, *command, name, args));
        app.activity().end();
      });
  return true;
}

std::string command_not_found_text(std::string_view name) { return fmt::format("Command {} not found", name); }

std::string state_not_managed_text(std::string_view command) {
  return fmt::format(
      "state not managed for field `state` on command `{}`. You must call `.manage()` before using this command",
      command);
}

std::string invalid_args_text(std::string_view key, std::string_view command, std::string_view detail) {
  return fmt::format("invalid args `{}` for command `{}`: {}", key, command, detail);
}

}  // namespace kavro
