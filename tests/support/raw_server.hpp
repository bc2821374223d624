// A loopback HTTP server of a test's own for answers no well-behaved server gives: bodies that never
// end, connections that go silent. Each connection gets the next reply of the script (the last one
// repeats); connections are served one after another on one thread.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace kavro::test {

struct RawReply {
  // endless: body bytes as fast as the client reads them; silence: nothing more; drip: one body byte every
  // `drip_every` until the client hangs up.
  enum class Then { close, endless, silence, drip };
  std::string head;  // sent as given once the request has arrived: status line, headers, maybe a body
  Then then = Then::close;
  // An endless body stops after this many bytes, so that a client that never stops reading fails its
  // test instead of hanging it.
  std::size_t endless_cap = 16u << 20;
  std::chrono::milliseconds drip_every{100};
};

class RawServer {
 public:
  explicit RawServer(std::vector<RawReply> script);  // aborts the test process when it cannot listen
  ~RawServer();
  RawServer(const RawServer&) = delete;
  RawServer& operator=(const RawServer&) = delete;

  std::string url(std::string_view path) const;
  std::size_t connections() const { return connections_; }
  // Body bytes sent after the heads, over all connections.
  std::size_t body_bytes_sent() const { return body_bytes_; }

 private:
  void serve();
  void answer(int connection, const RawReply& reply);
  bool wait_readable(int fd) const;  // false once the server is stopping

  std::vector<RawReply> script_;
  int listener_ = -1;
  int stop_pipe_[2] = {-1, -1};
  int port_ = 0;
  std::atomic<std::size_t> connections_{0};
  std::atomic<std::size_t> body_bytes_{0};
  std::thread thread_;
};

}  // namespace kavro::test
