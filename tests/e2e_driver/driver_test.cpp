// kavro-driver end to end: the JSON-lines protocol, bootstrap, the account bridge's listener, and the loopback
// page server with its bridge.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include "support/driver_process.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::DriverProcess;

std::string compact(const json::Value* value) { return value ? json::write_compact(*value) : "<missing>"; }
std::string compact(const json::Value& value) { return json::write_compact(value); }

// One request line to the account bridge; the answer line without its line feed.
std::string ask_bridge(std::uint16_t port, std::string_view line) {
  const int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    close(fd);
    return "<no connection>";
  }
  EXPECT_EQ(write(fd, line.data(), line.size()), static_cast<ssize_t>(line.size()));
  shutdown(fd, SHUT_WR);
  std::string answer;
  char buffer[1024];
  for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) answer.append(buffer, static_cast<std::size_t>(n));
  close(fd);
  if (!answer.empty() && answer.back() == '\n') answer.pop_back();
  return answer;
}

TEST(Driver, AnswersBootstrapWithItsKeysInOrderThenExitsAtTheEndOfInput) {
  test::ScratchDir home;
  DriverProcess driver({home.path(), {"--page=performance"}, {}});
  const json::Value answer = driver.call(1, "bootstrap");
  EXPECT_EQ(compact(answer.find("ok")), "true");
  const json::Value* result = answer.find("result");
  ASSERT_TRUE(result && result->is_object()) << compact(answer);

  // The keys in the order written: the line itself is checked, since parsed objects sort their keys.
  driver.send(R"({"id":2,"cmd":"bootstrap","args":{}})");
  const std::string line = driver.read_line().value_or("");
  std::size_t last = 0;
  for (const char* key :
       {"settings", "system", "memory", "instances", "accounts", "targets", "companions", "default_version",
        "curseforge_configured", "refresh_rate", "running", "data_dir", "version", "start_page", "dev"}) {
    const auto at = line.find("\"" + std::string(key) + "\":");
    ASSERT_NE(at, std::string::npos) << key;
    EXPECT_GT(at, last) << key;
    last = at;
  }
  EXPECT_TRUE(line.starts_with(R"({"id":2,"ok":true,"result":{"settings":{"msa_client_id":)")) << line;
  EXPECT_EQ(compact(result->find("data_dir")), json::write_compact(json::Value(home.path().string())));
  EXPECT_EQ(compact(result->find("version")), R"("1.0.0")");
  EXPECT_EQ(compact(result->find("start_page")), R"("performance")");
  EXPECT_EQ(compact(result->find("instances")), "[]");
  EXPECT_EQ(compact(result->find("running")), "[]");
  EXPECT_EQ(compact(result->find("dev")), "false");
  EXPECT_TRUE(fs::is_directory(home / "instances"));

  EXPECT_EQ(compact(driver.call(3, "Bootstrap")), R"({"error":"Command Bootstrap not found","id":3,"ok":false})");
  EXPECT_EQ(
      compact(driver.call(4, "task_cancel")),
      R"({"error":"invalid args `id` for command `task_cancel`: command task_cancel missing required key id","id":4,"ok":false})");
  EXPECT_EQ(compact(driver.call(5, "task_cancel", R"({"id":"nothing"})")), R"({"id":5,"ok":true,"result":null})");
  // A line naming two commands (or two ids or argument sets) is no call at all; it is answered with its first id.
  for (const char* line :
       {R"({"id":6,"cmd":"bootstrap","cmd":"instance_delete","args":{"id":"x"}})",
        R"({"id":6,"id":7,"cmd":"bootstrap"})", R"({"id":6,"cmd":"bootstrap","args":{},"args":{}})"}) {
    driver.send(line);
    const std::string answer = driver.read_line().value_or("");
    EXPECT_TRUE(answer.starts_with(R"({"id":6,"ok":false,"error":"invalid request: duplicate field `)")) << answer;
  }
  EXPECT_TRUE(driver.events.empty());
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

TEST(Driver, ALineWhoseIdWasReadIsAnsweredWithThatIdWhateverElseIsWrong) {
  test::ScratchDir home;
  DriverProcess driver({home.path(), {}, {}});
  struct Case {
    const char* line;
    const char* id;  // as answered
  };
  const Case cases[] = {
      {R"({"id":1,"cmd":"task_cancel","args":{"id":"x","n":01}})", "1"},
      {R"({"id":2,"cmd":"task_cancel","args":{"id":"x"},"extra":tru})", "2"},
      {R"({"id":"three","cmd":"task_cancel","args":{"id":"a","id":"b"}})", R"("three")"},
      {R"({"cmd":"bootstrap","id":[4,{"n":4}],"args":{"x":[1,}})", R"([4,{"n":4}])"},
      {R"({"id":5,"cmd":7})", "5"},
      {R"({"id":6})", "6"},
      {R"({"id":7,"cmd":"bootstrap")", "7"},
      {R"({"cmd":"bootstrap","args":{},)", "null"},
      {R"({"id":tru,"cmd":"bootstrap"})", "null"},
      {R"([1,2])", "null"},
  };
  for (const Case& c : cases) {
    driver.send(c.line);
    const std::string answer = driver.read_line().value_or("");
    EXPECT_TRUE(answer.starts_with(std::string(R"({"id":)") + c.id + R"(,"ok":false,"error":)")) << c.line << "\n"
                                                                                                 << answer;
  }
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

TEST(Driver, ASetUpFailureEndsTheProgramWithItsText) {
  test::ScratchDir scratch;
  test::write_file(scratch / "file", "x");
  DriverProcess driver({scratch / "file" / "home", {}, {}});
  driver.close_input();
  EXPECT_EQ(driver.wait(), 1);
  EXPECT_TRUE(driver.error_output().starts_with("Failed to setup app: I/O error at "));
}

TEST(Driver, TheAccountBridgeListensOnLoopbackOnlyAndRefusesAWrongKey) {
  test::ScratchDir home;
  DriverProcess driver({home.path(), {}, {}});
  ASSERT_EQ(compact(driver.call(1, "bootstrap").find("ok")), "true");  // set-up has finished

  const auto sockets = test::listening_sockets(driver.pid());
  EXPECT_EQ(sockets.ipv6, 0u);
  ASSERT_EQ(sockets.ipv4.size(), 1u);
  EXPECT_EQ(sockets.ipv4[0].first, "127.0.0.1");
  const std::uint16_t port = sockets.ipv4[0].second;

  const std::string wrong_key(64, '0');
  EXPECT_EQ(ask_bridge(port, R"({"op":"list","key":")" + wrong_key + "\"}\n"),
            R"({"error":"Not allowed.","ok":false})");
  EXPECT_EQ(ask_bridge(port, "{\"op\":\"list\"}\r\n"), R"({"error":"Not allowed.","ok":false})");
  EXPECT_EQ(ask_bridge(port, "not json\n"), R"({"error":"Bad request.","ok":false})");
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
}

class DriverServe : public ::testing::Test {
 protected:
  void SetUp() override {
    test::write_file(page / "index.html", "<!doctype html><title>page</title>");
    test::write_file(page / "assets" / "app.js", "console.log(1)");
    test::write_file(scratch / "secret.txt", "outside");
    fs::create_symlink(scratch / "secret.txt", page / "assets" / "link.txt");
    driver.emplace(DriverProcess::Options{home.path(), {"--serve", page.string()}, {}});
    auto ready = json::parse(driver->read_line().value_or(""));
    ASSERT_TRUE(ready) << "no ready line";
    token = std::string(*ready->find("token")->as_str());
    client.emplace("127.0.0.1", static_cast<int>(*ready->find("port")->as_u64()));
    EXPECT_EQ(*ready->find("url")->as_str(),
              "http://127.0.0.1:" + std::to_string(*ready->find("port")->as_u64()) + "/index.html?token=" + token);
  }
  void TearDown() override {
    driver->close_input();
    EXPECT_EQ(driver->wait(), 0);
  }
  httplib::Result invoke(std::string_view body, std::string_view with_token) {
    httplib::Headers headers{{"X-Kavro-Token", std::string(with_token)}};
    return client->Post("/bridge/invoke", headers, std::string(body), "application/json");
  }

  test::ScratchDir scratch;
  test::ScratchDir home;
  fs::path page = scratch / "page";
  std::optional<DriverProcess> driver;
  std::optional<httplib::Client> client;
  std::string token;
};

TEST_F(DriverServe, ServesThePageFilesAndNothingOutsideTheirFolder) {
  auto index = client->Get("/index.html");
  ASSERT_TRUE(index);
  EXPECT_EQ(index->status, 200);
  EXPECT_EQ(index->get_header_value("Content-Type"), "text/html; charset=utf-8");
  EXPECT_NE(index->get_header_value("Content-Security-Policy").find("connect-src 'self'"), std::string::npos);
  EXPECT_EQ(client->Get("/")->status, 200);
  auto script = client->Get("/assets/app.js");
  EXPECT_EQ(script->status, 200);
  EXPECT_EQ(script->get_header_value("Content-Type"), "text/javascript");
  for (const char* path : {"/../secret.txt", "//etc/passwd", "/%2e%2e/secret.txt", "/assets/..%2f..%2fsecret.txt",
                           "/assets/link.txt", "/missing.html"})
    EXPECT_EQ(client->Get(path)->status, 404) << path;
}

TEST_F(DriverServe, TheBridgeNeedsTheTokenAndAnswersInEnvelopes) {
  EXPECT_EQ(invoke(R"({"cmd":"bootstrap","args":{}})", "wrong")->status, 403);
  EXPECT_EQ(invoke(R"({"cmd":"bootstrap","args":{}})", "")->status, 403);
  auto answer = invoke(R"({"cmd":"bootstrap","args":{}})", token);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->status, 200);
  EXPECT_TRUE(answer->body.starts_with(R"({"ok":true,"result":{"settings":)")) << answer->body;
  EXPECT_EQ(invoke(R"({"cmd":"nope","args":{}})", token)->body, R"({"ok":false,"error":"Command nope not found"})");
  EXPECT_EQ(
      invoke(R"({"cmd":"task_cancel","args":{"id":1}})", token)->body,
      R"({"ok":false,"error":"invalid args `id` for command `task_cancel`: invalid type: integer `1`, expected a string"})");
  EXPECT_EQ(invoke(R"({"cmd":"shell.open_url","args":{"url":"https://example.org"}})", token)->body,
            R"({"ok":true,"result":null})");
  EXPECT_EQ(driver->read_line().value_or(""), R"({"shell":"shell.open_url","args":{"url":"https://example.org"}})");

  EXPECT_EQ(client->Get("/bridge/events?token=wrong")->status, 403);
  std::string stream;
  auto events = client->Get("/bridge/events?token=" + token, [&](const char* data, std::size_t length) {
    stream.append(data, length);
    return false;  // the opening comment is enough
  });
  EXPECT_EQ(stream, ": open\n\n");
}

TEST_F(DriverServe, AssetsComeOnlyFromTheInstancesFolder) {
  test::write_file(home / "instances" / "alpha" / "icon.png", "png");
  auto asset = [&](const fs::path& file, std::string_view with_token) {
    return client->Get("/asset" + file.string() + "?token=" + std::string(with_token));
  };
  auto icon = asset(home / "instances" / "alpha" / "icon.png", token);
  EXPECT_EQ(icon->status, 200);
  EXPECT_EQ(icon->body, "png");
  EXPECT_EQ(icon->get_header_value("Content-Type"), "image/png");
  EXPECT_EQ(asset(home / "instances" / "alpha" / "icon.png", "wrong")->status, 403);
  EXPECT_EQ(asset(scratch / "secret.txt", token)->status, 404);
  EXPECT_EQ(asset(home / "instances" / ".." / "settings.json", token)->status, 404);
}

}  // namespace
}  // namespace kavro
