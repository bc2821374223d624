// window_weight: the desktop window's cost beside a bare WebKitGTK window, measured in one run. Starts
// build/kavro-window-test and build/bench/kavro-bare-window in turn (the order alternates each round), each alone, in
// the same environment and at the same window size, and reports medians and the ratios ours / bare of:
//   - start: spawning the program to its page's first message (our page's `bootstrap` call; the bare page's one
//     script message);
//   - idle memory: proportional set size of the program and each of its descendant processes (WebKit's web and
//     network processes) from /proc/<pid>/smaps_rollup, a fixed time after the start, our window on its home page
//     (terms accepted) as a player sees it every day;
//   - minimised memory: the same after the window is minimised, as `minimize_on_launch` does once a game runs
//     (our page also gets its game-running state; the window manager's part is done by hand, the virtual display
//     has none), after a further settling time.
// PSS splits shared pages among every process that maps them: other WebKit programs running on the machine at the
// same time lower both figures. Read the ratios from a quiet machine.
// Needs a display: run it through bench/window_weight/run.sh (xvfb-run). Sleeps are the point here: it waits for
// the processes to settle before it reads their memory.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "bench/process_tree.hpp"
#include "launcher/src/shell/app_config.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

struct Options {
  int runs = 10;
  std::chrono::seconds settle{12};            // start to the idle reading
  std::chrono::seconds minimised_settle{12};  // minimising to the minimised reading; 0 skips it
  fs::path screenshot;                        // our window's page at idle, once (first round)
};

// Memory of one process tree in KiB, by role.
struct Memory {
  long program = 0, web = 0, network = 0, other = 0;
  long total() const { return program + web + network + other; }
};

struct Sample {
  double start_ms = 0;
  Memory idle, minimised;
};

long pss_kib(pid_t pid) {
  std::ifstream rollup("/proc/" + std::to_string(pid) + "/smaps_rollup");
  std::string line;
  while (std::getline(rollup, line))
    if (line.rfind("Pss:", 0) == 0) return std::stol(line.substr(4));
  return 0;
}

Memory measure(pid_t root) {
  Memory memory;
  memory.program = pss_kib(root);
  for (const auto& [pid, name] : kavro::bench::descendants(root)) {
    const long pss = pss_kib(pid);
    if (name.find("WebKitWebProc") != std::string::npos)
      memory.web += pss;
    else if (name.find("WebKitNetwork") != std::string::npos)
      memory.network += pss;
    else
      memory.other += pss;
  }
  return memory;
}

class Child {
 public:
  Child(const fs::path& program, std::vector<std::string> args, const std::map<std::string, std::string>& extra) {
    std::map<std::string, std::string> variables;
    for (char** entry = environ; *entry; ++entry) {
      const std::string_view text(*entry);
      const auto equals = text.find('=');
      if (equals != std::string_view::npos) variables[std::string(text.substr(0, equals))] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : extra) variables[name] = value;
    std::vector<std::string> env;
    for (const auto& [name, value] : variables) env.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    std::string path = program.string();
    std::vector<char*> argv{path.data()};
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);

    int in[2], out[2];
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0) return;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    started_ = Clock::now();
    if (posix_spawn(&pid_, path.c_str(), &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ::close(in[0]);
    ::close(out[1]);
    input_ = in[1];
    output_ = out[0];
  }

  // Ends the program by closing its input (both programs quit then) and waits until its whole tree is gone, so
  // the next start measures alone.
  ~Child() {
    if (pid_ <= 0) return;
    const auto tree = kavro::bench::descendants(pid_);
    ::close(input_);
    const auto deadline = Clock::now() + std::chrono::seconds(10);
    while (::waitpid(pid_, nullptr, WNOHANG) != pid_) {
      if (Clock::now() > deadline) {
        ::kill(pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
        break;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    for (const auto& [pid, name] : tree)
      for (int i = 0; i < 250 && ::kill(pid, 0) == 0; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    ::close(output_);
  }
  Child(const Child&) = delete;
  Child& operator=(const Child&) = delete;

  bool running() const { return pid_ > 0; }
  pid_t pid() const { return pid_; }
  Clock::time_point started() const { return started_; }

  void send(std::string_view line) {
    const std::string text = std::string(line) + "\n";
    if (::write(input_, text.data(), text.size()) != static_cast<ssize_t>(text.size()))
      std::fputs("window_weight: a write to the program failed\n", stderr);
  }

  // Reads output until a line holds the marker; the time it was seen, or none on timeout or end of output.
  std::optional<Clock::time_point> wait_for(std::string_view marker, std::chrono::seconds timeout) {
    const auto deadline = Clock::now() + timeout;
    while (true) {
      if (const auto at = buffer_.find(marker); at != std::string::npos) {
        buffer_.erase(0, at + marker.size());
        return Clock::now();
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      if (left.count() <= 0) return std::nullopt;
      pollfd fd{output_, POLLIN, 0};
      if (::poll(&fd, 1, static_cast<int>(left.count())) <= 0) return std::nullopt;
      char chunk[4096];
      const ssize_t got = ::read(output_, chunk, sizeof chunk);
      if (got <= 0) return std::nullopt;
      buffer_.append(chunk, static_cast<std::size_t>(got));
    }
  }

 private:
  pid_t pid_ = -1;
  int input_ = -1, output_ = -1;
  std::string buffer_;
  Clock::time_point started_;
};

struct Subject {
  std::string name;
  fs::path program;
  std::vector<std::string> args;
  std::string ready_marker;                    // the page's first message
  std::vector<std::string> minimise_requests;  // lines for the program's input
  std::string minimised_marker;
};

// The page's current terms version, read from its source so the benchmark follows it.
std::string terms_version() {
  std::ifstream model(KAVRO_UI_MODEL);
  const std::string text((std::istreambuf_iterator<char>(model)), std::istreambuf_iterator<char>());
  constexpr std::string_view kKey = "TERMS_VERSION = \"";
  const auto at = text.find(kKey);
  if (at == std::string::npos) return {};
  const auto begin = at + kKey.size();
  return text.substr(begin, text.find('"', begin) - begin);
}

std::optional<Sample> run_once(const Subject& subject, const Options& options, const fs::path& scratch,
                               bool screenshot) {
  fs::remove_all(scratch);
  fs::create_directories(scratch);
  // Both programs get fresh, identical data folders; nothing of the player's is read or written.
  const std::map<std::string, std::string> env{
      {"KAVRO_HOME", (scratch / "home").string()},
      {"KAVRO_TEST_CONTROL", "1"},
      {"HOME", (scratch / "user").string()},
      {"XDG_DATA_HOME", (scratch / "user/data").string()},
      {"XDG_CACHE_HOME", (scratch / "user/cache").string()},
      {"XDG_CONFIG_HOME", (scratch / "user/config").string()},
      {"NO_AT_BRIDGE", "1"},
      // Without a session bus GLib would try to autolaunch one at every start, which no desktop does.
      {"DBUS_SESSION_BUS_ADDRESS", std::getenv("DBUS_SESSION_BUS_ADDRESS") ?: "disabled:"},
  };
  // The terms are accepted, so our window shows its home page as a player sees it every day.
  fs::create_directories(scratch / "home");
  std::ofstream(scratch / "home/settings.json") << R"({"accepted_terms": ")" << terms_version() << R"("})";
  Child child(subject.program, subject.args, env);
  if (!child.running()) return std::nullopt;
  const auto ready = child.wait_for(subject.ready_marker, std::chrono::seconds(60));
  if (!ready) return std::nullopt;
  Sample sample;
  sample.start_ms = std::chrono::duration<double, std::milli>(*ready - child.started()).count();
  std::this_thread::sleep_until(child.started() + options.settle);
  sample.idle = measure(child.pid());
  if (screenshot) {
    child.send(R"({"id":"shot","op":"snapshot","screen":true,"path":")" + options.screenshot.string() + "\"}");
    child.wait_for(R"("id":"shot")", std::chrono::seconds(30));
  }
  if (options.minimised_settle.count() > 0) {
    for (const auto& request : subject.minimise_requests) child.send(request);
    if (!child.wait_for(subject.minimised_marker, std::chrono::seconds(30))) return std::nullopt;
    std::this_thread::sleep_for(options.minimised_settle);
    sample.minimised = measure(child.pid());
  }
  return sample;
}

double median(std::vector<double> values) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

struct Summary {
  double start_ms = 0;
  double idle[5] = {};  // program, web, network, other, total (MiB)
  double minimised[5] = {};
};

Summary summarise(const std::vector<Sample>& samples) {
  Summary summary;
  std::vector<double> starts;
  for (const auto& sample : samples) starts.push_back(sample.start_ms);
  summary.start_ms = median(starts);
  const auto fill = [&](double(&out)[5], Memory Sample::*which) {
    const auto part = [&](auto get) {
      std::vector<double> values;
      for (const auto& sample : samples) values.push_back(static_cast<double>(get(sample.*which)) / 1024.0);
      return median(values);
    };
    out[0] = part([](const Memory& m) { return m.program; });
    out[1] = part([](const Memory& m) { return m.web; });
    out[2] = part([](const Memory& m) { return m.network; });
    out[3] = part([](const Memory& m) { return m.other; });
    out[4] = part([](const Memory& m) { return m.total(); });
  };
  fill(summary.idle, &Sample::idle);
  fill(summary.minimised, &Sample::minimised);
  return summary;
}

void print_memory(const char* label, const double (&ours)[5], const double (&bare)[5]) {
  std::printf("%-16s %8s %8s %8s %8s %8s\n", label, "program", "web", "network", "other", "total");
  std::printf("%-16s %8.1f %8.1f %8.1f %8.1f %8.1f  MiB PSS\n", "  window", ours[0], ours[1], ours[2], ours[3],
              ours[4]);
  std::printf("%-16s %8.1f %8.1f %8.1f %8.1f %8.1f  MiB PSS\n", "  bare", bare[0], bare[1], bare[2], bare[3], bare[4]);
  std::printf("%-16s %8.2f %8.2f %8.2f %8s %8.2f\n", "  ratio", ours[0] / bare[0], ours[1] / bare[1], ours[2] / bare[2],
              "", ours[4] / bare[4]);
}

Options parse_options(int argc, char** argv) {
  Options options;
  for (int i = 1; i + 1 < argc; i += 2) {
    const std::string_view flag = argv[i];
    const char* value = argv[i + 1];
    if (flag == "--runs") options.runs = std::max(1, std::atoi(value));
    if (flag == "--settle") options.settle = std::chrono::seconds(std::atoi(value));
    if (flag == "--minimised-settle") options.minimised_settle = std::chrono::seconds(std::atoi(value));
    if (flag == "--screenshot") options.screenshot = fs::absolute(value);
  }
  return options;
}

}  // namespace

int main(int argc, char** argv) {
  const Options options = parse_options(argc, argv);
  if (!std::getenv("DISPLAY")) {
    std::fputs("window_weight: no display; run bench/window_weight/run.sh\n", stderr);
    return 2;
  }
  std::error_code error;
  const fs::path bench_dir = fs::read_symlink("/proc/self/exe", error).parent_path();
  const auto config = kavro::shell::build_app_context();
  const kavro::shell::WindowConfig* main_window = config ? kavro::shell::find_window(*config, "main") : nullptr;
  if (!main_window) {
    std::fputs("window_weight: no main window in the configuration\n", stderr);
    return 1;
  }
  const Subject ours{
      "window",
      bench_dir.parent_path() / "kavro-window-test",
      {},
      R"("command":"bootstrap")",
      {
          // The page's own minimise call, after the game-running state a started game puts on the page; then the
          // window manager's part.
          R"({"id":"page","op":"js","body":"document.body.classList.add('game-running'); )"
          R"(return window.webkit.messageHandlers.kavro.postMessage({cmd: 'shell.window_minimize', args: {}}).then(() => 1);"})",
          R"({"id":"min","op":"wm_iconify"})",
      },
      R"("id":"min")",
  };
  const Subject bare{
      "bare",
      bench_dir / "kavro-bare-window",
      {std::to_string(main_window->width), std::to_string(main_window->height)},
      "bare-window message",
      {"minimize"},
      "bare-window minimized",
  };
  const fs::path scratch = fs::temp_directory_path() / ("kavro-window-weight-" + std::to_string(::getpid()));

  // One untimed start of each first: GDK probes the display once, which only the first start on it pays.
  for (const Subject* subject : {&ours, &bare}) {
    Options warm = options;
    warm.settle = std::chrono::seconds(0);
    warm.minimised_settle = std::chrono::seconds(0);
    run_once(*subject, warm, scratch, false);
  }

  std::vector<Sample> our_samples, bare_samples;
  for (int round = 0; round < options.runs; ++round) {
    const bool ours_first = round % 2 == 0;
    for (const Subject* subject : ours_first ? std::vector{&ours, &bare} : std::vector{&bare, &ours}) {
      const bool shot = subject == &ours && round == 0 && !options.screenshot.empty();
      auto sample = run_once(*subject, options, scratch, shot);
      if (!sample) {
        std::fprintf(stderr, "window_weight: %s did not reach its page's first message\n", subject->name.c_str());
        fs::remove_all(scratch);
        return 1;
      }
      std::printf("round %d %-6s start %6.0f ms  idle %6.1f MiB  minimised %6.1f MiB\n", round + 1,
                  subject->name.c_str(), sample->start_ms, sample->idle.total() / 1024.0,
                  sample->minimised.total() / 1024.0);
      std::fflush(stdout);
      (subject == &ours ? our_samples : bare_samples).push_back(*sample);
    }
  }
  fs::remove_all(scratch);

  const Summary our_summary = summarise(our_samples);
  const Summary bare_summary = summarise(bare_samples);
  std::printf("\nmedians of %d alternating runs, window %dx%d, idle read %llds after start\n", options.runs,
              main_window->width, main_window->height, static_cast<long long>(options.settle.count()));
  std::printf("start to first message: window %.0f ms, bare %.0f ms, ratio %.2f\n", our_summary.start_ms,
              bare_summary.start_ms, our_summary.start_ms / bare_summary.start_ms);
  print_memory("idle", our_summary.idle, bare_summary.idle);
  if (options.minimised_settle.count() > 0) print_memory("minimised", our_summary.minimised, bare_summary.minimised);
  return 0;
}
