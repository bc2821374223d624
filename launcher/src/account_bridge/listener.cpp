#include "launcher/src/account_bridge/listener.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <asio.hpp>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <fstream>
#include <memory>
#include <sstream>

#include "core/base/random.hpp"
#include "core/base/redact.hpp"
#include "core/base/text.hpp"
#include "core/json/json_record.hpp"
#include "launcher/src/bridge/runtime.hpp"

namespace kavro {

namespace {

constexpr std::string_view kBadRequest = "Bad request.";
constexpr std::string_view kNotAllowed = "Not allowed.";

json::Value failure(std::string_view text) {
  json::Object answer;
  answer["error"] = json::Value(text);
  answer["ok"] = json::Value(false);
  return json::Value(std::move(answer));
}

int milliseconds_left(std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now()).count();
  return left <= 0 ? 0 : static_cast<int>(std::min<long long>(left, 1 << 30));
}

// Waits until the descriptor is ready for the events; false when the deadline passed or polling failed.
bool wait_ready(int fd, short events, std::chrono::steady_clock::time_point deadline) {
  for (;;) {
    const int left = milliseconds_left(deadline);
    if (left == 0) return false;
    pollfd entry{fd, events, 0};
    const int ready = ::poll(&entry, 1, left);
    if (ready > 0) return true;
    if (ready == 0) return false;
    if (errno != EINTR) return false;
  }
}

// Up to and including the first line feed, or up to the end of the input, at most the line limit.
std::optional<std::string> read_line(int fd, std::chrono::steady_clock::time_point deadline) {
  std::string line;
  char buffer[kAccountBridgeLineLimit];
  while (line.size() < kAccountBridgeLineLimit) {
    if (!wait_ready(fd, POLLIN, deadline)) return std::nullopt;
    const ssize_t n = ::read(fd, buffer, kAccountBridgeLineLimit - line.size());
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return std::nullopt;
    }
    if (n == 0) break;
    const std::string_view chunk(buffer, static_cast<std::size_t>(n));
    if (const auto feed = chunk.find('\n'); feed != std::string_view::npos) {
      line.append(chunk.substr(0, feed + 1));
      break;
    }
    line.append(chunk);
  }
  return line;
}

bool write_all(int fd, std::string_view bytes, std::chrono::steady_clock::time_point deadline) {
  while (!bytes.empty()) {
    if (!wait_ready(fd, POLLOUT, deadline)) return false;
    const ssize_t n = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return false;
    }
    if (n == 0) return false;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return true;
}

struct AcceptLoop : std::enable_shared_from_this<AcceptLoop> {
  AcceptLoop(Runtime& runtime, std::string key, AccountBridgeHandler handler, std::chrono::milliseconds deadline)
      : runtime(runtime),
        deadline(deadline),
        acceptor(runtime.io()),
        key(std::make_shared<const std::string>(std::move(key))),
        handler(std::make_shared<const AccountBridgeHandler>(std::move(handler))) {}

  void next() {
    acceptor.async_accept([self = shared_from_this()](const asio::error_code& error, asio::ip::tcp::socket socket) {
      if (error == asio::error::operation_aborted) return;
      if (!error) self->admit(std::move(socket));
      self->next();
    });
  }

  void admit(asio::ip::tcp::socket socket) {
    asio::error_code error;
    const auto peer = socket.remote_endpoint(error);
    if (error || !peer.address().is_loopback()) return;  // closed with the socket
    UniqueFd connection(socket.release(error));
    if (error || !connection) return;
    if (serving->fetch_add(1) >= kAccountBridgeMaxConnections) {
      serving->fetch_sub(1);
      return;
    }
    runtime.spawn_blocking([connection = std::make_shared<UniqueFd>(std::move(connection)), key = key,
                            handler = handler, deadline = std::chrono::steady_clock::now() + deadline,
                            serving = serving] {
      struct Leave {
        std::atomic<std::size_t>& count;
        ~Leave() { count.fetch_sub(1); }
      } leave{*serving};
      // Another user's process on this machine may reach the loopback port too; only our own user's get served.
      if (!peer_is_same_user(connection->get())) return;
      serve_account_bridge_connection(std::move(*connection), *key, *handler, deadline);
    });
  }

  Runtime& runtime;
  std::chrono::milliseconds deadline;
  asio::ip::tcp::acceptor acceptor;
  std::shared_ptr<const std::string> key;
  std::shared_ptr<const AccountBridgeHandler> handler;
  std::shared_ptr<std::atomic<std::size_t>> serving = std::make_shared<std::atomic<std::size_t>>(0);
};

}  // namespace

Result<AccountBridgeListener> open_account_bridge_listener() {
  auto os_error = [](int code) {
    return CoreError::io(std::filesystem::path("127.0.0.1"), std::error_code(code, std::system_category()));
  };
  UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (!socket) return fail(os_error(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = 0;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0)
    return fail(os_error(errno));
  if (::listen(socket.get(), SOMAXCONN) != 0) return fail(os_error(errno));
  int non_blocking = 1;
  if (::ioctl(socket.get(), FIONBIO, &non_blocking) != 0) return fail(os_error(errno));
  std::string key = uuid_v4_hex() + uuid_v4_hex();
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length) != 0) return fail(os_error(errno));
  return AccountBridgeListener{std::move(socket), std::move(key), ntohs(bound.sin_port)};
}

void account_bridge_accept_loop(Runtime& runtime, UniqueFd listener, std::string key, AccountBridgeHandler handler,
                                std::chrono::milliseconds deadline) {
  auto loop = std::make_shared<AcceptLoop>(runtime, std::move(key), std::move(handler), deadline);
  asio::error_code error;
  loop->acceptor.assign(asio::ip::tcp::v4(), listener.get(), error);
  if (error) return;  // the listener closes with `listener`
  listener.release();
  loop->next();
}

std::optional<std::string> account_bridge_answer(std::string_view line, std::string_view key,
                                                 const AccountBridgeHandler& handler) {
  if (!json::valid_utf8(line)) return std::nullopt;
  json::Value answer;
  auto request = json::read<AccountBridgeRequest>(trim_white_space(line));
  if (!request) {
    answer = failure(kBadRequest);
  } else if (!constant_time_equal(request->key, key)) {
    answer = failure(kNotAllowed);
  } else if (auto result = handler(*request); !result) {
    answer = failure(redact(error_text(result.error())));
  } else if (json::Object* object = result->as_object()) {
    (*object)["ok"] = json::Value(true);
    answer = std::move(*result);
  } else {
    json::Object wrapped;
    wrapped["ok"] = json::Value(true);
    wrapped["value"] = std::move(*result);
    answer = json::Value(std::move(wrapped));
  }
  return json::write_compact(answer);
}

void serve_account_bridge_connection(UniqueFd connection, std::string_view key, const AccountBridgeHandler& handler,
                                     std::chrono::steady_clock::time_point deadline) {
  const int fd = connection.get();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
  auto line = read_line(fd, deadline);
  if (!line) return;
  auto answer = account_bridge_answer(*line, key, handler);
  if (!answer || milliseconds_left(deadline) == 0) return;
  *answer += '\n';
  if (!write_all(fd, *answer, deadline)) return;
  ::shutdown(fd, SHUT_WR);
}

std::optional<uid_t> tcp_socket_owner(std::string_view table, const sockaddr_in& local, const sockaddr_in& remote) {
  // "sl local_address rem_address st tx:rx tr:when retrnsmt uid ...", addresses as HEXIP:HEXPORT with the IPv4
  // address printed from its in-memory (network order) value read as a host integer.
  auto parse_endpoint = [](std::string_view text, std::uint32_t& ip, std::uint16_t& port) {
    const auto colon = text.find(':');
    if (colon == std::string_view::npos) return false;
    auto ip_text = text.substr(0, colon);
    // /proc/net/tcp6 lists an IPv6 socket connected to an IPv4 address (Java's default) by its mapped address
    // ::ffff:a.b.c.d, printed as four 32-bit words.
    constexpr std::string_view kMapped = "0000000000000000FFFF0000";
    if (ip_text.size() == 32 && ip_text.starts_with(kMapped)) ip_text.remove_prefix(kMapped.size());
    if (ip_text.size() != 8) return false;
    const auto port_text = text.substr(colon + 1);
    return std::from_chars(ip_text.data(), ip_text.data() + ip_text.size(), ip, 16).ec == std::errc{} &&
           std::from_chars(port_text.data(), port_text.data() + port_text.size(), port, 16).ec == std::errc{};
  };
  std::size_t position = 0;
  bool header = true;
  while (position < table.size()) {
    auto end = table.find('\n', position);
    if (end == std::string_view::npos) end = table.size();
    const std::string_view row = table.substr(position, end - position);
    position = end + 1;
    if (std::exchange(header, false)) continue;
    std::string_view fields[8];
    std::size_t count = 0;
    std::size_t i = 0;
    while (count < 8 && i < row.size()) {
      while (i < row.size() && row[i] == ' ') ++i;
      const std::size_t start = i;
      while (i < row.size() && row[i] != ' ') ++i;
      if (i > start) fields[count++] = row.substr(start, i - start);
    }
    if (count < 8) continue;
    std::uint32_t local_ip = 0, remote_ip = 0;
    std::uint16_t local_port = 0, remote_port = 0;
    if (!parse_endpoint(fields[1], local_ip, local_port) || !parse_endpoint(fields[2], remote_ip, remote_port))
      continue;
    if (local_ip != local.sin_addr.s_addr || local_port != ntohs(local.sin_port) ||
        remote_ip != remote.sin_addr.s_addr || remote_port != ntohs(remote.sin_port))
      continue;
    uid_t uid = 0;
    if (std::from_chars(fields[7].data(), fields[7].data() + fields[7].size(), uid).ec != std::errc{}) continue;
    return uid;
  }
  return std::nullopt;
}

bool peer_is_same_user(int connection) {
  sockaddr_in ours{}, peer{};
  socklen_t ours_length = sizeof ours, peer_length = sizeof peer;
  if (::getsockname(connection, reinterpret_cast<sockaddr*>(&ours), &ours_length) != 0 || ours.sin_family != AF_INET)
    return false;
  if (::getpeername(connection, reinterpret_cast<sockaddr*>(&peer), &peer_length) != 0 || peer.sin_family != AF_INET)
    return false;
  // The peer's socket is listed with its own address as the local end and ours as the remote end; an IPv6 socket
  // (as Java opens by default) in the IPv6 table.
  for (const char* table : {"/proc/net/tcp", "/proc/net/tcp6"}) {
    std::ifstream file(table);
    if (!file) continue;
    std::stringstream text;
    text << file.rdbuf();
    if (const auto owner = tcp_socket_owner(text.str(), peer, ours)) return *owner == ::geteuid();
  }
  return false;
}

}  // namespace kavro
