#include "support/driver_process.hpp"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <fstream>
#include <map>
#include <set>
#include <sstream>

extern char** environ;

namespace kavro::test {

namespace fs = std::filesystem;

namespace {

std::vector<std::string> child_environment(const DriverProcess::Options& options) {
  std::map<std::string, std::string> variables;
  for (char** entry = environ; *entry; ++entry) {
    std::string_view text(*entry);
    const auto equals = text.find('=');
    if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
  }
  variables["KAVRO_HOME"] = options.home.string();
  for (const auto& [name, value] : options.env) variables[name] = value;
  std::vector<std::string> out;
  for (const auto& [name, value] : variables) out.push_back(name + "=" + value);
  return out;
}

}  // namespace

DriverProcess::DriverProcess(const Options& options) {
  int in[2], out[2], err[2];
  const int output_flags = options.nonblocking_output_bytes > 0 ? O_CLOEXEC | O_NONBLOCK : O_CLOEXEC;
  if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, output_flags) != 0 || pipe2(err, O_CLOEXEC) != 0) {
    ADD_FAILURE() << "pipe failed";
    std::abort();
  }
  if (options.nonblocking_output_bytes > 0 && fcntl(out[1], F_SETPIPE_SZ, options.nonblocking_output_bytes) < 0) {
    ADD_FAILURE() << "cannot size the output pipe";
    std::abort();
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
  const std::string exe = std::string(KAVRO_BUILD_DIR) + "/kavro-driver";
  std::vector<std::string> args{exe};
  args.insert(args.end(), options.args.begin(), options.args.end());
  std::vector<char*> argv;
  for (auto& arg : args) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<std::string> env = child_environment(options);
  std::vector<char*> envp;
  for (auto& entry : env) envp.push_back(entry.data());
  envp.push_back(nullptr);
  const int spawned = posix_spawn(&pid_, exe.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  ::close(in[0]);
  ::close(out[1]);
  ::close(err[1]);
  input_ = in[1];
  output_ = out[0];
  errors_ = err[0];
  if (spawned != 0) {
    ADD_FAILURE() << "cannot start " << exe;
    std::abort();
  }
}

DriverProcess::~DriverProcess() {
  if (!status_ && pid_ > 0) {
    ::kill(pid_, SIGKILL);
    int status = 0;
    ::waitpid(pid_, &status, 0);
  }
  for (int fd : {input_, output_, errors_})
    if (fd >= 0) ::close(fd);
}

void DriverProcess::send(std::string_view line) {
  if (!try_send(line)) ADD_FAILURE() << "writing to the driver failed: it has ended";
}

bool DriverProcess::try_send(std::string_view line) {
  std::string bytes(line);
  bytes += '\n';
  std::string_view rest = bytes;
  // SIGPIPE blocked on this thread for the write: a driver that died answers EPIPE here, and the signal the write
  // raised is taken off again so that it never reaches the test process.
  sigset_t pipe_signal, before;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, &before);
  bool delivered = true;
  while (!rest.empty()) {
    const ssize_t n = ::write(input_, rest.data(), rest.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      delivered = false;
      break;
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
  if (!delivered && errno == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec none{0, 0};
    (void)sigtimedwait(&pipe_signal, nullptr, &none);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  return delivered;
}

std::optional<std::string> DriverProcess::read_line(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  for (;;) {
    if (const auto feed = buffer_.find('\n'); feed != std::string::npos) {
      std::string line = buffer_.substr(0, feed);
      buffer_.erase(0, feed + 1);
      return line;
    }
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
    if (left <= 0) return std::nullopt;
    pollfd ready{output_, POLLIN, 0};
    if (::poll(&ready, 1, static_cast<int>(left)) <= 0) return std::nullopt;
    char chunk[4096];
    const ssize_t n = ::read(output_, chunk, sizeof chunk);
    if (n <= 0) return std::nullopt;
    buffer_.append(chunk, static_cast<std::size_t>(n));
  }
}

json::Value DriverProcess::call(int id, std::string_view cmd, std::string_view args_json) {
  send("{\"id\":" + std::to_string(id) + ",\"cmd\":\"" + std::string(cmd) + "\",\"args\":" + std::string(args_json) +
       "}");
  while (auto line = read_line()) {
    auto value = json::parse(*line);
    if (!value) {
      ADD_FAILURE() << "not JSON: " << *line;
      break;
    }
    if (value->find("event")) {
      events.push_back(std::move(*value));
      continue;
    }
    const json::Value* answered = value->find("id");
    if (answered && answered->as_u64() == static_cast<std::uint64_t>(id)) return std::move(*value);
  }
  ADD_FAILURE() << "no answer to " << cmd;
  return json::Value();
}

json::Value DriverProcess::ask(std::string_view cmd, const json::Value& args) {
  return call(++asked_, cmd, json::write_compact(args));
}

json::Value DriverProcess::result(std::string_view cmd, const json::Value& args) {
  const json::Value reply = ask(cmd, args);
  const json::Value* ok = reply.find("ok");
  EXPECT_EQ(ok ? json::write_compact(*ok) : "<missing>", "true") << cmd << ": " << json::write_compact(reply);
  const json::Value* value = reply.find("result");
  return value ? *value : json::Value();
}

void DriverProcess::close_input() {
  if (input_ >= 0) ::close(std::exchange(input_, -1));
}

int DriverProcess::wait(std::chrono::milliseconds timeout) {
  if (!status_) {
    // The end of the process closes its output; read up to there, then collect its status.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
      pollfd ready{output_, POLLIN, 0};
      if (left <= 0 || ::poll(&ready, 1, static_cast<int>(left)) <= 0) return -1;
      char chunk[4096];
      const ssize_t n = ::read(output_, chunk, sizeof chunk);
      if (n <= 0) break;
      buffer_.append(chunk, static_cast<std::size_t>(n));
    }
    int status = 0;
    if (::waitpid(pid_, &status, 0) != pid_) return -1;
    status_ = status;
  }
  return WIFEXITED(*status_) ? WEXITSTATUS(*status_) : -1;
}

std::string DriverProcess::error_output() {
  std::string text;
  char chunk[4096];
  for (;;) {
    pollfd ready{errors_, POLLIN, 0};
    if (::poll(&ready, 1, 0) <= 0) break;
    const ssize_t n = ::read(errors_, chunk, sizeof chunk);
    if (n <= 0) break;
    text.append(chunk, static_cast<std::size_t>(n));
  }
  return text;
}

ListeningSockets listening_sockets(pid_t pid) {
  std::set<std::string> inodes;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(fs::path("/proc") / std::to_string(pid) / "fd", error)) {
    const std::string target = fs::read_symlink(entry.path(), error).string();
    if (!error && target.starts_with("socket:[")) inodes.insert(target.substr(8, target.size() - 9));
  }
  ListeningSockets found;
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    std::string line;
    std::getline(file, line);  // header
    while (std::getline(file, line)) {
      std::istringstream row(line);
      std::string slot, local, remote, state, queues, timer, retransmits, uid, timeout, inode;
      row >> slot >> local >> remote >> state >> queues >> timer >> retransmits >> uid >> timeout >> inode;
      if (state != "0A" || !inodes.contains(inode)) continue;
      if (std::string_view(table).ends_with("6")) {
        ++found.ipv6;
        continue;
      }
      std::uint32_t address = 0;
      std::uint16_t port = 0;
      const auto colon = local.find(':');
      std::from_chars(local.data(), local.data() + colon, address, 16);
      std::from_chars(local.data() + colon + 1, local.data() + local.size(), port, 16);
      // The kernel prints the address's in-memory (network order) bytes as a host integer.
      const auto* bytes = reinterpret_cast<const unsigned char*>(&address);
      found.ipv4.emplace_back(std::to_string(bytes[0]) + "." + std::to_string(bytes[1]) + "." +
                                  std::to_string(bytes[2]) + "." + std::to_string(bytes[3]),
                              port);
    }
  }
  return found;
}

std::pair<std::string, std::string> asan_options_for_preload() {
  const char* own = std::getenv("ASAN_OPTIONS");
  std::string options = own ? own : "";
  if (!options.empty()) options += ':';
  return {"ASAN_OPTIONS", options + "verify_asan_link_order=0"};
}

}  // namespace kavro::test
