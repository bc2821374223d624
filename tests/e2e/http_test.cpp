// The request operations against kavro-fakes on loopback; retry waits go to a ManualClock.
#include <gtest/gtest.h>

#include "core/base/clock.hpp"
#include "core/base/url.hpp"
#include "core/net/http.hpp"
#include "core/net/http_json.hpp"
#include "support/fakes.hpp"
#include "tools/fakes/mirror_content.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using test::Fakes;
using test::Fault;

struct Echo {
  std::string method, query, content_type, body;
};
constexpr auto json_record(json::Of<Echo>) {
  return json::record("Echo", json::field("method", &Echo::method), json::field("query", &Echo::query),
                      json::field("content_type", &Echo::content_type), json::field("body", &Echo::body));
}

class HttpE2E : public ::testing::Test {
 protected:
  HttpE2E() : clock(std::make_shared<ManualClock>()) {
    HttpClientOptions options;
    options.clock = clock;
    client = build_http_client(options);
  }
  std::string header_of(const json::Value& request, std::string_view name) {
    const json::Value* value = request.find("headers")->find(name);
    return value && value->as_str() ? std::string(*value->as_str()) : std::string();
  }

  Fakes fakes;
  std::shared_ptr<ManualClock> clock;
  std::shared_ptr<HttpClient> client;
};

TEST_F(HttpE2E, GetBytesSendsTheClientHeadersAndReturnsTheBody) {
  const std::string path = fakes::mirror_path("hello", 70000, "a.bin");
  auto body = get_bytes(*client, fakes.url(path));
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(*body, fakes::mirror_bytes("hello", 70000));
  auto seen = fakes.requests(path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header_of(seen[0], "user-agent"), "ViderUzurav/1.0.0");
  EXPECT_EQ(header_of(seen[0], "accept"), "*/*");
  EXPECT_NE(header_of(seen[0], "accept-encoding"), "");
  EXPECT_EQ(clock->slept(), 0ms);
}

// The server library's brotli runs at its slowest setting (about a second for the version manifest), which would
// be counted against every request the tests and benchmarks time; the client's own offer of brotli stays as sent.
TEST_F(HttpE2E, TheFakesAnswerAClientThatAcceptsBrotliWithGzip) {
  const std::string path = "/mojang/meta/mc/game/version_manifest_v2.json";
  HttpRequest request;
  request.url = fakes.url(path);
  auto response = http_send(*client, request);
  ASSERT_TRUE(response) << response.error().display();
  EXPECT_EQ(response->status, 200);
  EXPECT_EQ(find_header(response->headers, "content-encoding").value_or(""), "gzip");
  EXPECT_TRUE(response->body.starts_with("{"));
  auto seen = fakes.requests(path);
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_NE(header_of(seen[0], "accept-encoding").find("br"), std::string::npos);
}

// As a catalogue's front does: an answer under a kilobyte is not worth compressing, so a benchmark of many small
// requests times the client rather than the fake's encoder.
TEST_F(HttpE2E, TheFakesCompressLargeAnswersOnlyAndOnlyForClientsThatOfferGzip) {
  struct Case {
    std::string path, accept_encoding, expected_encoding;
  };
  const std::string large = "/mojang/meta/mc/game/version_manifest_v2.json";
  const Case cases[] = {
      {"/echo", "", ""},
      {large, "", "gzip"},
      {large, "br", ""},
      {large, "identity", ""},
  };
  for (const Case& c : cases) {
    HttpRequest request;
    request.url = fakes.url(c.path);
    if (!c.accept_encoding.empty()) request.headers.push_back({"Accept-Encoding", c.accept_encoding});
    auto response = http_send(*client, request);
    ASSERT_TRUE(response) << c.path << ": " << response.error().display();
    EXPECT_EQ(response->status, 200) << c.path;
    EXPECT_EQ(find_header(response->headers, "content-encoding").value_or(""), c.expected_encoding)
        << c.path << " accepting " << c.accept_encoding;
    EXPECT_TRUE(response->body.starts_with("{")) << c.path;
  }
}

TEST_F(HttpE2E, RetriesServerErrorsWithGrowingWaitsOrTheServersHint) {
  const std::string path = fakes::mirror_path("retry", 10, "x");
  fakes.add(Fault{.path = path, .times = 3, .status = 503});
  auto body = get_bytes(*client, fakes.url(path));
  ASSERT_TRUE(body) << body.error().display();
  EXPECT_EQ(fakes.count(path), 4u);
  EXPECT_EQ(clock->slept(), 2800ms);

  fakes.reset();
  const std::string hinted = fakes::mirror_path("hinted", 10, "x");
  fakes.add(Fault{.path = hinted, .times = 1, .status = 429, .retry_after = "7"});
  ASSERT_TRUE(get_bytes(*client, fakes.url(hinted)));
  EXPECT_EQ(clock->slept(), 2800ms + 7s);
}

TEST_F(HttpE2E, FinalStatusesBecomeHttpOrRateLimitErrors) {
  const std::string path = fakes::mirror_path("down", 10, "x");
  fakes.add(Fault{.path = path, .times = -1, .status = 503});
  auto bytes = get_bytes(*client, fakes.url(path));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().kind, ErrorKind::http);
  EXPECT_EQ(bytes.error().http_status(), 503);
  EXPECT_EQ(fakes.count(path), 4u);
  EXPECT_EQ(clock->slept(), 2800ms);

  // A final 429: get_bytes reports the status, request_json a rate limit with the label and hint.
  fakes.reset();
  fakes.add(Fault{.path = "/echo", .times = -1, .status = 429, .retry_after = "9"});
  auto plain = get_bytes(*client, fakes.url("/echo"));
  ASSERT_FALSE(plain);
  EXPECT_EQ(plain.error().kind, ErrorKind::http);
  EXPECT_EQ(plain.error().http_status(), 429);
  auto json = request_json<Echo>(*client, HttpMethod::get, fakes.url("/echo?q=1"), {}, "modrinth");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().kind, ErrorKind::rate_limited);
  EXPECT_EQ(json.error().display(), "rate limited by modrinth; retry in 9s");
}

TEST_F(HttpE2E, HttpErrorsCarryAnExcerptAndKeepQueriesOutOfRequestJsonErrors) {
  fakes.add(Fault{.path = "/echo", .times = -1, .status = 404, .body = std::string(1000, 'z')});
  auto bytes = get_bytes(*client, fakes.url("/echo?query=secret"));
  ASSERT_FALSE(bytes);
  EXPECT_EQ(bytes.error().target, fakes.url("/echo?query=secret"));
  EXPECT_EQ(bytes.error().detail, std::string(400, 'z') + "…");
  auto json = request_json<Echo>(*client, HttpMethod::get, fakes.url("/echo?query=secret"), {}, "modrinth");
  ASSERT_FALSE(json);
  EXPECT_EQ(json.error().display(), fakes.url("/echo") + " returned HTTP 404");
  EXPECT_EQ(clock->slept(), 0ms);
}

TEST_F(HttpE2E, RequestJsonSendsJsonAndDecodesTheAnswer) {
  json::Value body = json::Object{{"hashes", json::Array{"abc"}}};
  auto echo =
      request_json<Echo>(*client, HttpMethod::post, fakes.url("/echo?a=1"), {{"x-api-key", "k"}}, body, "modrinth");
  ASSERT_TRUE(echo) << echo.error().display();
  EXPECT_EQ(echo->method, "POST");
  EXPECT_EQ(echo->query, "a=1");
  EXPECT_EQ(echo->content_type, "application/json");
  EXPECT_EQ(echo->body, R"({"hashes":["abc"]})");
  auto seen = fakes.requests("/echo");
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(header_of(seen[0], "accept"), "application/json");
  EXPECT_EQ(header_of(seen[0], "x-api-key"), "***");

  // A body that is not the record: a json error naming the address without its query.
  auto wrong = request_json<std::vector<int>>(*client, HttpMethod::get, fakes.url("/echo?a=1"), {}, "modrinth");
  ASSERT_FALSE(wrong);
  EXPECT_EQ(wrong.error().kind, ErrorKind::json);
  EXPECT_EQ(wrong.error().target, fakes.url("/echo"));
}

TEST_F(HttpE2E, ABodyThatBreaksOffIsANetworkErrorWithoutAnotherSend) {
  const std::string path = fakes::mirror_path("cut", 100000, "x");
  fakes.add(Fault{.path = path, .times = 1, .cut = 5000});
  auto body = get_bytes(*client, fakes.url(path));
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::network);
  EXPECT_EQ(body.error().target, fakes.url(path));
  EXPECT_EQ(fakes.count(path), 1u);
}

TEST_F(HttpE2E, ABodyOverTheRequestsLimitIsAFailureWithoutAnotherSend) {
  const std::string path = fakes::mirror_path("capped", 70000, "a.bin");
  HttpRequest request;
  request.url = fakes.url(path);
  request.max_body_bytes = 70000;
  const SendOutcome whole = http_send_once(*client, request);
  ASSERT_FALSE(whole.failure) << *whole.failure;
  EXPECT_EQ(whole.response->body, fakes::mirror_bytes("capped", 70000));

  request.max_body_bytes = 69999;
  const SendOutcome over =
      send_with_retry(*clock, client_retry_policy(*client), [&] { return http_send_once(*client, request); });
  EXPECT_EQ(over.failure, "the response is larger than 69999 bytes");
  EXPECT_EQ(fakes.count(path), 2u);
  EXPECT_EQ(clock->slept(), 0ms);
}

TEST_F(HttpE2E, AnHttpsOnlyRequestIsNeverSentOverPlainHttp) {
  HttpRequest request;
  request.url = fakes.url("/echo");
  request.https_only = true;
  EXPECT_EQ(http_send_once(*client, request).failure, "the address does not use https");
  EXPECT_EQ(fakes.requests("/echo").size(), 0u);
}

TEST_F(HttpE2E, RedirectsAreFollowedOnlyWhereTheRulesAllow) {
  const std::string target_path = fakes::mirror_path("moved", 100, "x");
  // 127.0.0.1 and localhost are two origins on the same server.
  const std::string other_origin = "http://localhost:" + fakes.base().substr(fakes.base().rfind(':') + 1);
  auto redirect_to = [&](const std::string& to) { return build_url(fakes.url("/redirect"), {}, {{"to", to}}); };

  auto same = get_bytes(*client, redirect_to(fakes.url(target_path)));
  ASSERT_TRUE(same) << same.error().display();
  EXPECT_EQ(*same, fakes::mirror_bytes("moved", 100));

  auto cross = get_bytes(*client, redirect_to(other_origin + target_path));
  ASSERT_TRUE(cross) << cross.error().display();

  // A request with a key never takes it to another origin: the redirect is the answer.
  auto keyed = request_json_body(*client, HttpMethod::get, redirect_to(other_origin + "/echo"),
                                 {{"x-api-key", "secret"}}, std::nullopt, "curseforge");
  ASSERT_FALSE(keyed);
  EXPECT_EQ(keyed.error().kind, ErrorKind::http);
  EXPECT_EQ(keyed.error().http_status(), 302);
  EXPECT_EQ(keyed.error().display(), fakes.url("/redirect") + " returned HTTP 302: the redirect to " + other_origin +
                                         "/echo was refused: a request carrying a key is not sent to another origin");
  auto keyed_same = request_json_body(*client, HttpMethod::get, redirect_to(fakes.url("/echo")),
                                      {{"x-api-key", "secret"}}, std::nullopt, "curseforge");
  EXPECT_TRUE(keyed_same) << keyed_same.error().display();

  // Nothing follows a redirect to another scheme or to plain http off loopback; the error says why.
  struct Case {
    std::string to, why;
  };
  for (const Case& c : {Case{"file:///etc/passwd", "the address cannot be parsed"},
                        Case{"http://example.com/?token=1", "plain http is allowed only to a loopback address"},
                        Case{"ftp://127.0.0.1/x", "the scheme ftp is not allowed"}}) {
    auto refused = get_bytes(*client, redirect_to(c.to));
    ASSERT_FALSE(refused) << c.to;
    EXPECT_EQ(refused.error().http_status(), 302) << c.to;
    EXPECT_EQ(refused.error().display(), redirect_to(c.to) + " returned HTTP 302: the redirect to " +
                                             std::string(without_query(c.to)) + " was refused: " + c.why);
  }
  EXPECT_EQ(clock->slept(), 0ms);
}

TEST_F(HttpE2E, HeaderInjectionIsRefusedBeforeAnythingIsSent) {
  auto result = request_json_body(*client, HttpMethod::get, fakes.url("/echo"), {{"x-api-key", "a\r\nX-Evil: 1"}},
                                  std::nullopt, "curseforge");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::invalid);
  EXPECT_EQ(fakes.requests("/echo").size(), 0u);
}

}  // namespace
}  // namespace kavro
