#include "window_process.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>

#include "support/scratch_dir.hpp"

extern char** environ;

namespace kavro::test {

WindowProcess::WindowProcess(const Options& options) : error_log_(options.error_log) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    const std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  for (const auto& [name, value] : options.env) variables[name] = value;
  std::vector<std::string> env;
  for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);

  int in[2], out[2];
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    return;
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, options.error_log.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                   0644);
  std::string program = KAVRO_PROGRAM;
  std::vector<char*> argv{program.data(), nullptr};
  const int spawned = posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  input_ = in[1];
  output_ = out[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << program;
    pid_ = -1;
  }
}

WindowProcess::~WindowProcess() {
  if (pid_ > 0 && !ended_) {
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
  }
  if (input_ >= 0) ::close(input_);
  if (output_ >= 0) ::close(output_);
}

std::optional<json::Value> WindowProcess::read_message(std::chrono::steady_clock::time_point deadline) {
  while (true) {
    const auto newline = buffer_.find('\n');
    if (newline != std::string::npos) {
      const std::string line = buffer_.substr(0, newline);
      buffer_.erase(0, newline + 1);
      constexpr std::string_view kPrefix = "kavro-test ";
      if (!line.starts_with(kPrefix)) continue;  // the web view's own output
      auto parsed = json::parse(std::string_view(line).substr(kPrefix.size()));
      if (parsed && parsed->is_object()) return std::move(*parsed);
      ADD_FAILURE() << "bad control line: " << line;
      continue;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0 || output_ < 0) return std::nullopt;
    pollfd fd{output_, POLLIN, 0};
    if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
    char chunk[65536];
    const ssize_t got = ::read(output_, chunk, sizeof chunk);
    if (got <= 0) {
      output_closed_ = true;
      return std::nullopt;
    }
    buffer_.append(chunk, static_cast<std::size_t>(got));
  }
}

std::string WindowProcess::gone_note() {
  if (told_gone_) return {};
  told_gone_ = true;
  std::error_code error;
  if (!std::filesystem::is_regular_file(error_log_, error)) return "\n(the program left no error output)";
  std::string said = read_file(error_log_);
  constexpr std::size_t kTail = 8192;
  if (said.size() > kTail) said.erase(0, said.size() - kTail);
  return "\nthe program's error output (" + error_log_.string() + "):\n" + said;
}

std::optional<json::Value> WindowProcess::request(std::string_view op, json::Value fields,
                                                  std::chrono::milliseconds timeout) {
  const int id = next_id_++;
  fields["id"] = json::Value(id);
  fields["op"] = json::Value(std::string(op));
  const std::string line = json::write_compact(fields) + "\n";
  if (input_ < 0 || ::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
    ADD_FAILURE() << "cannot write to the program" << gone_note();
    return std::nullopt;
  }
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto message = read_message(deadline)) {
    if (message->find("event")) {
      events_.push_back(std::move(*message));
      continue;
    }
    const json::Value* answer_id = message->find("id");
    if (!answer_id || answer_id->as_i64() != id) continue;
    if (const json::Value* error = message->find("error")) {
      ADD_FAILURE() << op << " failed: " << json::write_compact(*error);
      return std::nullopt;
    }
    const json::Value* value = message->find("value");
    return value ? *value : json::Value();
  }
  // With its output closed the program has ended: say what it said.
  ADD_FAILURE() << "no answer to " << op << (output_closed_ ? gone_note() : std::string());
  return std::nullopt;
}

std::optional<json::Value> WindowProcess::wait_event(const std::function<bool(const json::Value&)>& accept,
                                                     std::chrono::milliseconds timeout) {
  for (const auto& event : events_)
    if (accept(event)) return event;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (auto message = read_message(deadline)) {
    if (!message->find("event")) continue;
    events_.push_back(*message);
    if (accept(*message)) return std::move(*message);
  }
  // Every caller waits for an event the running program sends: one that ended first is a failure to explain.
  if (output_closed_) ADD_FAILURE() << "the program ended before the awaited event" << gone_note();
  return std::nullopt;
}

void WindowProcess::send(std::string_view op, json::Value fields) {
  fields["id"] = json::Value(next_id_++);
  fields["op"] = json::Value(std::string(op));
  const std::string line = json::write_compact(fields) + "\n";
  if (input_ < 0 || ::write(input_, line.data(), line.size()) != static_cast<ssize_t>(line.size()))
    ADD_FAILURE() << "cannot write to the program" << gone_note();
}

int WindowProcess::wait_exit(std::chrono::milliseconds timeout) {
  if (pid_ <= 0 || ended_) return -1;
  int status = 0;
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (std::chrono::steady_clock::now() < deadline) {
    // Drain the output while waiting, so the program never blocks on a full pipe as it ends.
    read_message(std::chrono::steady_clock::now() + std::chrono::milliseconds(200));
    if (::waitpid(pid_, &status, WNOHANG) == pid_) {
      ended_ = true;
      return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
  }
  return -1;
}

int WindowProcess::quit() {
  if (pid_ <= 0 || ended_) return -1;
  send("quit");
  ::close(input_);
  input_ = -1;
  return wait_exit();
}

}  // namespace kavro::test
