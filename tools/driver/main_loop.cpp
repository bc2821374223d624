#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <iostream>

#include "core/json/reader.hpp"
#include "tools/driver/driver.hpp"

namespace kavro::driver {

void MainLoop::post(std::function<void()> job) {
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back(std::move(job));
  }
  wake_.notify_one();
}

void MainLoop::run(const std::function<bool()>& done) {
  owner_ = std::this_thread::get_id();
  std::unique_lock lock(mutex_);
  for (;;) {
    while (jobs_.empty()) {
      if (done()) return;
      wake_.wait(lock);
    }
    auto job = std::move(jobs_.front());
    jobs_.pop_front();
    lock.unlock();
    job();
    job = nullptr;
    lock.lock();
  }
}

void write_line(std::string_view line) {
  static std::mutex mutex;
  std::lock_guard lock(mutex);
  std::string bytes;
  bytes.reserve(line.size() + 1);
  bytes.append(line);
  bytes += '\n';
  // Straight to the descriptor, never through stdio: when the output takes only part of a line (a non-blocking
  // pipe or socket handed over by the parent), stdio keeps the rest until its next write, so a task's last event
  // would wait for the answer to the next request. Here the rest goes out as soon as the reader makes room.
  std::string_view rest = bytes;
  while (!rest.empty()) {
    const ssize_t written = ::write(STDOUT_FILENO, rest.data(), rest.size());
    if (written > 0) {
      rest.remove_prefix(static_cast<std::size_t>(written));
      continue;
    }
    if (written < 0 && errno == EINTR) continue;
    if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      pollfd ready{STDOUT_FILENO, POLLOUT, 0};
      if (::poll(&ready, 1, -1) >= 0 || errno == EINTR) continue;
    }
    return;  // the reader is gone: nothing more can be shown
  }
}

std::thread read_stdin_lines(std::function<void(std::string)> on_line, std::function<void()> on_end) {
  return std::thread([on_line = std::move(on_line), on_end = std::move(on_end)] {
    std::string line;
    while (std::getline(std::cin, line)) on_line(std::move(line));
    on_end();
  });
}

}  // namespace kavro::driver

#include "core/json/json_record.hpp"
#include "launcher/src/bridge/app.hpp"

namespace kavro::driver {

namespace {

// The JSON text of the first "id" member of an object text, read member by member until the text goes wrong; null
// when no id was read whole.
std::string first_id(std::string_view text) {
  json::Reader reader(text);
  if (reader.peek_ws() != '{' || !reader.enter()) return "null";
  bool first = true;
  for (;;) {
    bool has = false;
    std::string_view key;
    if (!reader.next_key(first, has, key) || !has) return "null";
    const bool is_id = key == "id";
    if (!reader.colon()) return "null";
    reader.peek_ws();
    const std::size_t begin = reader.offset();
    if (!reader.skip()) return "null";
    if (is_id) return std::string(text.substr(begin, reader.offset() - begin));
  }
}

}  // namespace

Result<CommandRequest, RequestError> parse_request(std::string text) {
  const std::string id = first_id(text);
  auto refuse = [&id](std::string message) { return std::unexpected(RequestError{id, std::move(message)}); };
  auto outer = Args::parse(std::move(text));
  if (!outer) return refuse(outer.error().text());
  // Two values for one key would leave which call is meant to the reader: refused as inside the arguments.
  for (std::string_view key : {"id", "cmd", "args"})
    if (outer->duplicated(key)) return refuse("invalid request: " + json::message::duplicate_field(key));
  CommandRequest request;
  request.id = id;
  auto cmd = outer->raw("cmd");
  auto name = cmd ? json::read<std::string>(*cmd) : std::unexpected(json::Error{"missing field `cmd`"});
  if (!name) return refuse("invalid request: " + name.error().message);
  request.cmd = std::move(*name);
  if (auto args = outer->raw("args")) {
    auto parsed = Args::parse(std::string(*args));
    if (!parsed) return refuse(parsed.error().text());
    request.args = std::move(*parsed);
  }
  return request;
}

void dispatch(App& app, CommandRequest request, ReplyFn reply,
              const std::function<void(const CommandRequest&)>& on_shell) {
  if (request.cmd.starts_with("shell.")) {
    if (on_shell) on_shell(request);
    reply(Reply{true, RawJson::null()});
    return;
  }
  const std::string name = request.cmd;
  auto answer = reply;  // handle_command keeps `reply` only when it takes the call
  if (!handle_command(app, name, std::move(request.args), std::move(reply)))
    answer(Reply{false, RawJson::string(command_not_found_text(name))});
}

}  // namespace kavro::driver
