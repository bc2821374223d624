// The account bridge's connection layer: the loopback listener with its key, the accept loop and the one-line
// request/answer exchange. What the requests do is the handler's business (the accounts subsystem's).
#pragma once

#include <netinet/in.h>
#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "core/base/error.hpp"
#include "core/base/fd.hpp"
#include "core/json/json.hpp"

namespace kavro {

class Runtime;

struct AccountBridgeListener {
  UniqueFd socket;  // bound to 127.0.0.1, listening, non-blocking
  std::string key;  // 64 lowercase hexadecimal characters: two random version-4 UUIDs without hyphens
  std::uint16_t port = 0;
};

// Opens the listener on 127.0.0.1 with a port the system chooses, and makes the key.
Result<AccountBridgeListener> open_account_bridge_listener();

struct AccountBridgeRequest {
  std::string op;
  std::optional<std::string> uuid;
  std::string key;
};
constexpr auto json_record(json::Of<AccountBridgeRequest>) {
  return json::record("Request", json::field("op", &AccountBridgeRequest::op),
                      json::field("uuid", &AccountBridgeRequest::uuid, json::defaulted),
                      json::field("key", &AccountBridgeRequest::key, json::defaulted));
}

// Carries out one request whose key was accepted; may block.
using AccountBridgeHandler = std::function<Result<json::Value>(const AccountBridgeRequest&)>;

inline constexpr std::size_t kAccountBridgeLineLimit = 8192;
inline constexpr std::chrono::seconds kAccountBridgeDeadline{90};
// Connections served at once; each may hold a thread for the whole deadline, so a flood of silent clients must
// not grow the pool without end. Connections beyond it are closed without an answer.
inline constexpr std::size_t kAccountBridgeMaxConnections = 16;

// The service: accepts connections until the process ends. Peers that are not loopback addresses, or whose socket
// belongs to another user, and connections beyond kAccountBridgeMaxConnections are closed without a word; every
// other connection is served on the blocking pool and closed without an answer once `deadline` has passed since
// its accept.
void account_bridge_accept_loop(Runtime& runtime, UniqueFd listener, std::string key, AccountBridgeHandler handler,
                                std::chrono::milliseconds deadline = kAccountBridgeDeadline);

// The answer line (without its line feed) for one request line as read (at most 8192 bytes, up to and including
// the first line feed); none when the line is not UTF-8, which gets no answer.
std::optional<std::string> account_bridge_answer(std::string_view line, std::string_view key,
                                                 const AccountBridgeHandler& handler);

// Serves one accepted connection: reads the line, answers it, shuts the connection down. Gives up without an
// answer when the deadline passes.
void serve_account_bridge_connection(UniqueFd connection, std::string_view key, const AccountBridgeHandler& handler,
                                     std::chrono::steady_clock::time_point deadline);

// The owner of the TCP socket whose local end is `local` and whose remote end is `remote`, from the text of
// /proc/net/tcp, or of /proc/net/tcp6 for an IPv6 socket connected through IPv4-mapped addresses; none when no
// such socket is listed.
std::optional<uid_t> tcp_socket_owner(std::string_view proc_net_tcp, const sockaddr_in& local,
                                      const sockaddr_in& remote);

// Whether the peer of an accepted loopback connection is a socket of this process's user.
bool peer_is_same_user(int connection);

}  // namespace kavro
