/*
 * Plays scripted replies to HTTP clients from one background thread. The constructor opens the
 * listener and a stop pipe, then starts serve, which accepts a connection, passes it to answer and
 * closes it. wait_readable watches the stop pipe beside the socket; the destructor's byte is never
 * read from it, so every later wait sees the stop too.
 */
#include "support/raw_server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>

namespace kavro::test {

RawServer::RawServer(std::vector<RawReply> script) : script_(std::move(script)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  // The port is left at 0, so the kernel picks a free one and getsockname writes it back into
  // address.
  if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listener_, 8) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(stop_pipe_, O_CLOEXEC) != 0) {
    std::perror("raw server");
    std::abort();
  }
  port_ = ntohs(address.sin_port);
  // Started last, because serve uses the listener and the stop pipe at once.
  thread_ = std::thread([this] { serve(); });
}

RawServer::~RawServer() {
  // The byte must go out before the join, or a waiting thread would never wake; the descriptors
  // close only after it, as the thread still uses them.
  [[maybe_unused]] auto written = ::write(stop_pipe_[1], "x", 1);
  thread_.join();
  ::close(listener_);
  ::close(stop_pipe_[0]);
  ::close(stop_pipe_[1]);
}

std::string RawServer::url(std::string_view path) const {
  return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

bool RawServer::wait_readable(int fd) const {
  pollfd fds[2] = {{fd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
  while (::poll(fds, 2, -1) < 0) {
  }
  // A stop wins even when fd is readable too. A hang-up on fd also gives true, and the caller's
  // next read then reports it.
  return (fds[1].revents & POLLIN) == 0;
}

void RawServer::serve() {
  while (wait_readable(listener_)) {
    const int connection = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
    if (connection < 0) continue;
    const std::size_t index = connections_++;
    // With two replies, connections 0, 1 and 2 get replies 0, 1 and 1. The script must hold at
    // least one reply, or size() - 1 wraps round.
    answer(connection, script_[std::min(index, script_.size() - 1)]);
    ::close(connection);
  }
}

void RawServer::answer(int connection, const RawReply& reply) {
  // The request: read up to the blank line that ends its head (the tests send no bodies).
  std::string request;
  char buffer[4096];
  // The whole text is searched each time, since the blank line may arrive split over two reads.
  while (request.find("\r\n\r\n") == std::string::npos) {
    if (!wait_readable(connection)) return;
    const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
    if (n <= 0) return;
    request.append(buffer, static_cast<std::size_t>(n));
  }
  // MSG_NOSIGNAL turns a write to a closed connection into an error; SIGPIPE would end the test
  // process.
  if (::send(connection, reply.head.data(), reply.head.size(), MSG_NOSIGNAL) < 0) return;
  switch (reply.then) {
    case RawReply::Then::close: break;
    case RawReply::Then::endless: {
      const std::string chunk(64 * 1024, 'x');
      for (std::size_t sent = 0; sent < reply.endless_cap;) {
        // The last chunk is cut to what the cap leaves; the default 16 MiB is 256 full chunks. A
        // send may take less than offered, so its result is what counts.
        const ssize_t n =
            ::send(connection, chunk.data(), std::min(chunk.size(), reply.endless_cap - sent), MSG_NOSIGNAL);
        if (n <= 0) break;  // the client hung up
        sent += static_cast<std::size_t>(n);
        body_bytes_ += static_cast<std::size_t>(n);
      }
      break;
    }
    case RawReply::Then::drip:
      for (std::size_t sent = 0; sent < reply.endless_cap; ++sent) {
        // Readable means the client hung up (it sends nothing more) or the server is stopping.
        pollfd fds[2] = {{connection, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
        // The timeout sets the pace: 0 means drip_every passed with no event, and the next byte is
        // due.
        const int ready = ::poll(fds, 2, static_cast<int>(reply.drip_every.count()));
        if (ready != 0) break;
        if (::send(connection, "x", 1, MSG_NOSIGNAL) <= 0) break;
        ++body_bytes_;
      }
      break;
    case RawReply::Then::silence:
      // Nothing more until the client gives up (or the server stops).
      while (wait_readable(connection))
        if (::recv(connection, buffer, sizeof buffer, 0) <= 0) break;
      break;
  }
  ::shutdown(connection, SHUT_RDWR);
}

}  // namespace kavro::test
