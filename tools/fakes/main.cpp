// kavro-fakes --home DIR [--port N] [--fixtures DIR] [--tls-cert FILE --tls-key FILE]
//
// Serves every outside service on 127.0.0.1 (a free port unless --port), writes DIR/endpoints.json
// pointing the launcher at itself, prints "ready http://127.0.0.1:PORT" and serves until its standard
// input closes or it gets SIGINT / SIGTERM. With a certificate and key it serves https instead.
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>

#include <fmt/format.h>

#include "core/base/files.hpp"
#include "core/net/endpoints.hpp"
#include "tools/fakes/fake_server.hpp"
#include "tools/fakes/tls_server.hpp"

namespace {

// Connections are served one thread each (keep-alive included), so the pool must outnumber the
// connections clients keep open at once.
constexpr std::size_t kServerThreads = 128;

int usage() {
  std::fputs("usage: kavro-fakes --home DIR [--port N] [--fixtures DIR] [--tls-cert FILE --tls-key FILE]\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace kavro;
  std::filesystem::path home;
  std::filesystem::path fixtures = KAVRO_FAKES_DEFAULT_FIXTURES;
  int port = 0;
  std::string tls_cert, tls_key;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (i + 1 >= argc) return usage();
    if (arg == "--home") {
      home = argv[++i];
    } else if (arg == "--port") {
      port = std::atoi(argv[++i]);
    } else if (arg == "--fixtures") {
      fixtures = argv[++i];
    } else if (arg == "--tls-cert") {
      tls_cert = argv[++i];
    } else if (arg == "--tls-key") {
      tls_key = argv[++i];
    } else {
      return usage();
    }
  }
  if (home.empty() || tls_cert.empty() != tls_key.empty()) return usage();

  // Signals are taken by one waiting thread; every other thread has them blocked.
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGINT);
  sigaddset(&stop_signals, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  signal(SIGPIPE, SIG_IGN);

  const bool tls = !tls_cert.empty();
  std::unique_ptr<httplib::Server> owned_server =
      tls ? fakes::make_tls_server(tls_cert, tls_key) : std::make_unique<httplib::Server>();
  if (!owned_server) {
    std::fputs("kavro-fakes: cannot load the TLS certificate and key\n", stderr);
    return 1;
  }
  httplib::Server& server = *owned_server;
  server.new_task_queue = [] { return new httplib::ThreadPool(kServerThreads); };
  server.set_keep_alive_max_count(1000000);
  server.set_keep_alive_timeout(10);
  server.set_tcp_nodelay(true);

  // The packaged cpp-httplib listens with a backlog of 5: a burst of new connections (an import opening its
  // downloads at once) would be dropped and retried by the kernel a second later, timing the fake instead of the
  // launcher. Listening again on the bound socket raises the backlog.
  int listening = -1;
  server.set_socket_options([&listening](socket_t socket) {
    httplib::default_socket_options(socket);
    listening = socket;
  });
  const int bound =
      port > 0 ? (server.bind_to_port("127.0.0.1", port) ? port : -1) : server.bind_to_any_port("127.0.0.1");
  if (bound <= 0 || ::listen(listening, SOMAXCONN) != 0) {
    std::fputs("kavro-fakes: cannot listen on 127.0.0.1\n", stderr);
    return 1;
  }
  const std::string base = fmt::format("{}://127.0.0.1:{}", tls ? "https" : "http", bound);
  const Endpoints endpoints = endpoints_under(base);

  fakes::install_control(server);
  fakes::FakeContext context{server, base, endpoints, fixtures};
  for (const auto& [name, setup] : fakes::registered_services()) setup(context);

  if (auto written = write_atomic(endpoints_path(home), endpoints_json(endpoints)); !written) {
    std::fprintf(stderr, "kavro-fakes: %s\n", written.error().display().c_str());
    return 1;
  }

  // Exits at once: waiting for the server's threads would wait out every idle keep-alive connection.
  auto stop = [&server] {
    fakes::stop_sleepers();
    server.stop();
    std::fflush(stdout);
    std::_Exit(0);
  };
  std::thread([stop] {
    char buffer[256];
    while (read(STDIN_FILENO, buffer, sizeof buffer) > 0) {
    }
    stop();
  }).detach();
  std::thread([stop, stop_signals] {
    int signal_number = 0;
    sigwait(&stop_signals, &signal_number);
    stop();
  }).detach();

  std::printf("ready %s\n", base.c_str());
  std::fflush(stdout);
  server.listen_after_bind();
  std::fflush(stdout);
  std::_Exit(0);
}
