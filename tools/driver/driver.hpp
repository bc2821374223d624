// Shared parts of the driver's two modes.
#pragma once

#include <condition_variable>
#include <deque>
#include <expected>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "launcher/src/bridge/args.hpp"
#include "launcher/src/bridge/dispatcher.hpp"

namespace kavro {
class App;
struct AppOptions;
}  // namespace kavro

namespace kavro::driver {

// One command call as the driver receives it: {"id": any JSON, "cmd": text, "args": object}; the id is kept as
// JSON text (null when absent), a missing args object counts as empty.
struct CommandRequest {
  std::string id = "null";
  std::string cmd;
  Args args;
};
// A request that cannot be run: the id it is answered with (the first "id" member read before the line went
// wrong, else null) and the rejection text.
struct RequestError {
  std::string id = "null";
  std::string text;
};
Result<CommandRequest, RequestError> parse_request(std::string text);

// Runs a call as the page's bridge would: "shell." operations are answered with null (and reported to
// `on_shell`), names that are no command with the not-found text.
void dispatch(App& app, CommandRequest request, ReplyFn reply,
              const std::function<void(const CommandRequest&)>& on_shell = {});

// The driver's stand-in for the window's event loop: plain commands, and everything the page would see in order,
// run on the thread that runs the loop.
class MainLoop {
 public:
  void post(std::function<void()> job);
  // Runs jobs on the calling thread until `done` holds while no job is queued.
  void run(const std::function<bool()>& done);
  bool on_loop_thread() const { return std::this_thread::get_id() == owner_; }

 private:
  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  std::thread::id owner_ = std::this_thread::get_id();
};

// One line to standard output, whole, from any thread.
void write_line(std::string_view line);

// Reads standard input to its end on a thread of its own, handing each line to `on_line`, then calls `on_end`.
std::thread read_stdin_lines(std::function<void(std::string)> on_line, std::function<void()> on_end);

// The self-update tests' update key (KAVRO_TEST_UPDATE_PUBLIC_KEY), in builds with tests only.
void apply_test_update_trust(AppOptions& options);
// The self-update tests' certificate authority (KAVRO_TEST_UPDATE_CA), trusted by the core's client that set-up
// made; builds with tests only. Called after set-up, before the first command.
void apply_test_authority(App& app);
// Credential-store entries from KAVRO_TEST_SECRETS (a JSON object of texts by entry name), kept in memory in place
// of the session keyring; builds with tests only.
void apply_test_secrets(AppOptions& options);

int run_stdio(std::vector<std::string> process_args);
int run_serve(std::vector<std::string> process_args, const std::filesystem::path& page_dir);

}  // namespace kavro::driver
