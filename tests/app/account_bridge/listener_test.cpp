// The account bridge's connection layer: listener and key, request lines and answers, the peer-owner lookup.
#include "launcher/src/account_bridge/listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <regex>

#include "launcher/src/bridge/runtime.hpp"

namespace kavro {
namespace {

const std::string kKey(64, 'a');

// Answers "list" with a small object, "echo" with a non-object, and fails everything else.
Result<json::Value> handler(const AccountBridgeRequest& request) {
  if (request.op == "list") return json::Value(json::Object{{"accounts", json::Value::array()}});
  if (request.op == "echo") return json::Value(request.uuid ? *request.uuid : "none");
  return fail(CoreError::invalid("Unknown request."));
}

std::string answer(std::string_view line) { return account_bridge_answer(line, kKey, handler).value_or("<none>"); }

std::string request(std::string_view op, std::string_view key, std::string_view extra = "") {
  return "{\"op\":\"" + std::string(op) + "\"" + std::string(extra) + ",\"key\":\"" + std::string(key) + "\"}\n";
}

TEST(AccountBridgeAnswer, ChecksTheRequestAndTheKeyBeforeTheHandler) {
  std::string wrong_last = kKey;
  wrong_last.back() = 'b';
  struct Case {
    std::string line;
    std::string answer;
  };
  const std::vector<Case> cases = {
      {request("list", kKey), R"({"accounts":[],"ok":true})"},
      {request("list", kKey).insert(request("list", kKey).size() - 1, "\r"), R"({"accounts":[],"ok":true})"},
      {" \t" + request("list", kKey), R"({"accounts":[],"ok":true})"},
      {"\u3000" + request("list", kKey) + "\u00a0", R"({"accounts":[],"ok":true})"},  // Unicode white space
      {request("echo", kKey, R"(,"uuid":"u1","extra":[1])"), R"({"ok":true,"value":"u1"})"},
      {"[\"echo\",null,\"" + kKey + "\"]", R"({"ok":true,"value":"none"})"},
      {request("LIST", kKey), R"({"error":"Unknown request.","ok":false})"},
      {request("list", wrong_last), R"({"error":"Not allowed.","ok":false})"},
      {request("list", kKey.substr(1)), R"({"error":"Not allowed.","ok":false})"},
      {R"({"op":"list"})", R"({"error":"Not allowed.","ok":false})"},
      {"", R"({"error":"Bad request.","ok":false})"},
      {"\n", R"({"error":"Bad request.","ok":false})"},
      {R"({"op":"list","op":"list","key":")" + kKey + "\"}", R"({"error":"Bad request.","ok":false})"},
      {R"({"op":"list","key":null})", R"({"error":"Bad request.","ok":false})"},
      {R"({"op":7,"key":")" + kKey + "\"}", R"({"error":"Bad request.","ok":false})"},
      {request("list", kKey) + "x", R"({"error":"Bad request.","ok":false})"},
      {"{\"op\":\"list\",\"key\":\"\xff\"}", "<none>"},  // not UTF-8: no answer at all
  };
  for (const Case& c : cases) EXPECT_EQ(answer(c.line), c.answer) << c.line;
}

TEST(AccountBridgeListener, ListensOnLoopbackWithAFreshKey) {
  auto first = open_account_bridge_listener();
  ASSERT_TRUE(first) << first.error().display();
  auto second = open_account_bridge_listener();
  ASSERT_TRUE(second);
  const std::regex hex64("[0-9a-f]{64}");
  EXPECT_TRUE(std::regex_match(first->key, hex64)) << first->key;
  EXPECT_NE(first->key, second->key);
  EXPECT_EQ(first->key[12], '4');  // two version-4 UUIDs without hyphens
  EXPECT_EQ(first->key[44], '4');
  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  ASSERT_EQ(getsockname(first->socket.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
  EXPECT_EQ(bound.sin_addr.s_addr, htonl(INADDR_LOOPBACK));
  EXPECT_EQ(ntohs(bound.sin_port), first->port);
  EXPECT_NE(first->port, 0);
}

// One exchange over a connected socket pair; the client half is what the test holds.
std::string serve_once(std::string_view sent, bool close_sending) {
  int pair[2];
  EXPECT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, pair), 0);
  UniqueFd client(pair[0]);
  EXPECT_EQ(write(client.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
  if (close_sending) shutdown(client.get(), SHUT_WR);
  serve_account_bridge_connection(UniqueFd(pair[1]), kKey, handler,
                                  std::chrono::steady_clock::now() + std::chrono::seconds(5));
  std::string received;
  char buffer[512];
  for (ssize_t n; (n = read(client.get(), buffer, sizeof buffer)) > 0;)
    received.append(buffer, static_cast<std::size_t>(n));
  return received;
}

TEST(AccountBridgeConnection, AnswersTheFirstLineOnlyAndCloses) {
  EXPECT_EQ(serve_once(request("list", kKey) + request("echo", kKey), false), "{\"accounts\":[],\"ok\":true}\n");
  // Without a line feed, the end of the client's sending direction ends the line.
  std::string unterminated = request("list", kKey);
  unterminated.pop_back();
  EXPECT_EQ(serve_once(unterminated, true), "{\"accounts\":[],\"ok\":true}\n");
  EXPECT_EQ(serve_once("", true), "{\"error\":\"Bad request.\",\"ok\":false}\n");
}

TEST(AccountBridgeConnection, ReadsAtMost8192Bytes) {
  // A long unknown key pushes the end of the object past the limit: the object is cut short.
  std::string big = "{\"op\":\"list\",\"pad\":\"" + std::string(9000, 'x') + "\",\"key\":\"" + kKey + "\"}\n";
  EXPECT_EQ(serve_once(big, true), "{\"error\":\"Bad request.\",\"ok\":false}\n");
}

TEST(AccountBridgePeer, FindsTheOwnerOfAConnectionInTheTcpTable) {
  // Two rows for the same pair of ports in both directions; the owner is read from the row whose local end is the
  // peer's. Addresses as the kernel prints them: 127.0.0.1 is 0100007F, ports in hexadecimal.
  const std::string table =
      "  sl  local_address rem_address   st tx_queue rx_queue tr tm->when retrnsmt   uid  timeout inode\n"
      "   0: 0100007F:9C40 00000000:0000 0A 00000000:00000000 00:00000000 00000000  1000        0 1 1 0\n"
      "   1: 0100007F:9C40 0100007F:D431 01 00000000:00000000 00:00000000 00000000  1000        0 2 1 0\n"
      "   2: 0100007F:D431 0100007F:9C40 01 00000000:00000000 00:00000000 00000000  1001        0 3 1 0\n";
  sockaddr_in listener{}, peer{}, other{};
  listener.sin_family = peer.sin_family = other.sin_family = AF_INET;
  listener.sin_addr.s_addr = peer.sin_addr.s_addr = other.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  listener.sin_port = htons(0x9C40);
  peer.sin_port = htons(0xD431);
  other.sin_port = htons(0xD432);
  EXPECT_EQ(tcp_socket_owner(table, peer, listener), 1001u);
  EXPECT_EQ(tcp_socket_owner(table, listener, peer), 1000u);
  EXPECT_EQ(tcp_socket_owner(table, other, listener), std::nullopt);
  EXPECT_EQ(tcp_socket_owner("header only\n", peer, listener), std::nullopt);

  // A Java client's socket is an IPv6 one: listed in tcp6 with the IPv4-mapped addresses. Other IPv6 rows for the
  // same ports are not ours.
  const std::string table6 =
      "  sl  local_address                         remote_address                        st tx_queue rx_queue tr "
      "tm->when retrnsmt   uid  timeout inode\n"
      "   0: 00000000000000000000000001000000:D431 00000000000000000000000001000000:9C40 01 00000000:00000000 "
      "00:00000000 00000000  1002        0 4 1 0\n"
      "   1: 0000000000000000FFFF00000100007F:D431 0000000000000000FFFF00000100007F:9C40 01 00000000:00000000 "
      "00:00000000 00000000  1003        0 5 1 0\n";
  EXPECT_EQ(tcp_socket_owner(table6, peer, listener), 1003u);
  EXPECT_EQ(tcp_socket_owner(table6, other, listener), std::nullopt);
}

TEST(AccountBridgePeer, AConnectionOfThisUserPassesTheOwnerCheck) {
  auto listener = open_account_bridge_listener();
  ASSERT_TRUE(listener);
  UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(listener->port);
  ASSERT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  UniqueFd accepted;
  for (int attempt = 0; attempt < 1000 && !accepted; ++attempt) {
    pollfd ready{listener->socket.get(), POLLIN, 0};
    poll(&ready, 1, 1000);
    accepted = UniqueFd(accept(listener->socket.get(), nullptr, nullptr));
  }
  ASSERT_TRUE(accepted);
  EXPECT_TRUE(peer_is_same_user(accepted.get()));

  // The same through an IPv6 socket, as a Java client connects.
  UniqueFd client6(socket(AF_INET6, SOCK_STREAM, 0));
  sockaddr_in6 mapped{};
  mapped.sin6_family = AF_INET6;
  ASSERT_EQ(inet_pton(AF_INET6, "::ffff:127.0.0.1", &mapped.sin6_addr), 1);
  mapped.sin6_port = htons(listener->port);
  ASSERT_EQ(connect(client6.get(), reinterpret_cast<sockaddr*>(&mapped), sizeof mapped), 0);
  UniqueFd accepted6;
  for (int attempt = 0; attempt < 1000 && !accepted6; ++attempt) {
    pollfd ready{listener->socket.get(), POLLIN, 0};
    poll(&ready, 1, 1000);
    accepted6 = UniqueFd(accept(listener->socket.get(), nullptr, nullptr));
  }
  ASSERT_TRUE(accepted6);
  EXPECT_TRUE(peer_is_same_user(accepted6.get()));
}

// A running service on a fresh listener, and clients that connect to it as the game would.
class AcceptLoop : public ::testing::Test {
 protected:
  void start(std::chrono::milliseconds deadline) {
    auto listener = open_account_bridge_listener();
    ASSERT_TRUE(listener) << listener.error().display();
    port = listener->port;
    account_bridge_accept_loop(runtime, std::move(listener->socket), kKey, handler, deadline);
  }
  UniqueFd connect_client() {
    UniqueFd client(socket(AF_INET, SOCK_STREAM, 0));
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    EXPECT_EQ(connect(client.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    return client;
  }
  // Sends the bytes (and ends the sending direction when asked), then reads until the service closes.
  static std::string exchange(const UniqueFd& client, std::string_view sent, bool close_sending) {
    EXPECT_EQ(write(client.get(), sent.data(), sent.size()), static_cast<ssize_t>(sent.size()));
    if (close_sending) shutdown(client.get(), SHUT_WR);
    std::string received;
    char buffer[512];
    for (ssize_t n; (n = read(client.get(), buffer, sizeof buffer)) > 0;)
      received.append(buffer, static_cast<std::size_t>(n));
    return received;
  }

  Runtime runtime{2};
  std::uint16_t port = 0;
};

TEST_F(AcceptLoop, ASilentClientIsClosedWithoutAnAnswerAtTheDeadline) {
  // A deadline that has passed as soon as the connection is accepted: the client that has said nothing yet (and
  // never ends its line) only sees the connection close.
  start(std::chrono::milliseconds(0));
  const UniqueFd silent = connect_client();
  EXPECT_EQ(exchange(silent, "", false), "");
}

TEST_F(AcceptLoop, ServesAtMostTheCapAtOnceAndTheNextAfterOneEnds) {
  start(kAccountBridgeDeadline);
  // Clients that hold their connections open without a line take every place.
  std::vector<UniqueFd> holding;
  for (std::size_t i = 0; i < kAccountBridgeMaxConnections; ++i) holding.push_back(connect_client());
  const UniqueFd turned_away = connect_client();
  EXPECT_EQ(exchange(turned_away, request("list", kKey), false), "");
  // The held connections are being served: one ends its line and gets its answer.
  EXPECT_EQ(exchange(holding.back(), request("list", kKey), false), "{\"accounts\":[],\"ok\":true}\n");
  holding.pop_back();
  // Its place frees once its task has ended; until then a newcomer may still be turned away.
  std::string answer;
  for (int attempt = 0; attempt < 10000 && answer.empty(); ++attempt)
    answer = exchange(connect_client(), request("list", kKey), false);
  EXPECT_EQ(answer, "{\"accounts\":[],\"ok\":true}\n");
}

}  // namespace
}  // namespace kavro
