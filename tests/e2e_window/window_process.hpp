// The program's test variant (build/kavro-window-test) as a child process under test control: requests as JSON
// lines on its standard input, "kavro-test {…}" lines back on its standard output; its standard error goes to a file.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/json/json.hpp"

namespace kavro::test {

class WindowProcess {
 public:
  struct Options {
    std::vector<std::pair<std::string, std::string>> env;  // added to (or replacing in) the test's own
    std::filesystem::path error_log;                       // standard error of the program
  };

  explicit WindowProcess(const Options& options);
  ~WindowProcess();
  WindowProcess(const WindowProcess&) = delete;
  WindowProcess& operator=(const WindowProcess&) = delete;

  // Sends {"id": N, "op": op, …fields} and waits for the answer: its "value", or none (with a test failure) on an
  // error answer or when none arrives in time (with the program's standard error when it has ended).
  std::optional<json::Value> request(std::string_view op, json::Value fields = json::Value::object(),
                                     std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for an event line ({"event": …}) the predicate accepts, looking at the ones already seen first. A program
  // that ends first fails the test, with what it wrote to its standard error.
  std::optional<json::Value> wait_event(const std::function<bool(const json::Value&)>& accept,
                                        std::chrono::milliseconds timeout = std::chrono::seconds(60));
  const std::vector<json::Value>& events() const { return events_; }

  // Sends a request without waiting for its answer (one that ends the program has none).
  void send(std::string_view op, json::Value fields = json::Value::object());
  // Waits for the program to end; its exit status, or -1 (not ended in time, or killed by a signal).
  int wait_exit(std::chrono::milliseconds timeout = std::chrono::seconds(30));
  // Asks the program to quit and waits for it.
  int quit();
  pid_t pid() const { return pid_; }

 private:
  std::optional<json::Value> read_message(std::chrono::steady_clock::time_point deadline);
  // The first time the program is found gone: its standard error so far, for the failure that found it (a log the
  // next start of the suite would overwrite). Empty after that.
  std::string gone_note();

  std::filesystem::path error_log_;
  bool told_gone_ = false;
  bool output_closed_ = false;

  pid_t pid_ = -1;
  int input_ = -1;
  int output_ = -1;
  std::string buffer_;
  int next_id_ = 1;
  std::vector<json::Value> events_;
  std::vector<json::Value> answers_;
  bool ended_ = false;
};

}  // namespace kavro::test
