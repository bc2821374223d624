/*
 * Exercises the HTTP layer without a server: reading retry hints, shortening text, computing
 * waits, the retry loop and the wording of errors. The loop is fed scripted outcomes, and its
 * waits go to a ManualClock, whose `slept()` total shows how often and how long it waited. Tests
 * with a real client use addresses or headers that fail before any reply. The total of 2800 ms
 * that recurs is the three default waits, 400 + 800 + 1600, between four sends.
 */
#include "core/net/http.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <string>
#include <vector>

#include "core/base/clock.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;

// A hint is a whole decimal number with optional blanks around it and at most one leading plus;
// results above 60 are cut to 60. Header names match in any letter case, and the first of two
// equal headers wins.
TEST(RetryAfterSecs, ReadsTheHintByTheRule) {
  struct Case {
    HttpHeaders headers;
    std::optional<std::uint64_t> expected;
  };
  // A `retry-after` that can't be read still hides `x-ratelimit-reset`: the date case gives
  // nothing, not 5. The two longest numbers sit on the edge of 64 bits: 18446744073709551615 still
  // fits and is cut to 60, while one more overflows and counts as unreadable.
  const std::vector<Case> cases = {
      {{{"retry-after", "7"}}, 7},
      {{{"Retry-After", "120"}}, 60},
      {{{"retry-after", "0"}}, 0},
      {{{"retry-after", "60"}}, 60},
      {{{"retry-after", " \t+5 \t"}}, 5},
      {{{"retry-after", "Wed, 21 Oct 2015 07:28:00 GMT"}, {"x-ratelimit-reset", "5"}}, std::nullopt},
      {{{"x-ratelimit-reset", "5"}}, 5},
      {{{"retry-after", "-1"}}, std::nullopt},
      {{{"retry-after", "+"}}, std::nullopt},
      {{{"retry-after", "1.5"}}, std::nullopt},
      {{{"retry-after", ""}}, std::nullopt},
      {{{"retry-after", "++5"}}, std::nullopt},
      {{{"retry-after", "18446744073709551615"}}, 60},
      {{{"retry-after", "18446744073709551616"}}, std::nullopt},
      {{{"retry-after", "5\x01"}}, std::nullopt},
      {{{"retry-after", "3"}, {"retry-after", "9"}}, 3},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    // `front()` on an empty vector is undefined, so the case without headers needs its own label.
    const std::string shown = c.headers.empty() ? "(none)" : c.headers.front().second;
    EXPECT_EQ(retry_after_secs(c.headers), c.expected) << shown;
  }
}

// The limit counts bytes of the original text and leaves out the ellipsis, so a cut text can be
// longer than the limit. A text of exactly 400 bytes is returned whole.
TEST(TruncateWithEllipsis, CutsOnCharacterBoundaries) {
  EXPECT_EQ(truncate_with_ellipsis(std::string(1000, 'a'), 400), std::string(400, 'a') + "…");
  EXPECT_EQ(truncate_with_ellipsis(std::string(400, 'a'), 400), std::string(400, 'a'));
  // "é" is two bytes: a cut at byte 400 would split the one at bytes 399..400.
  const std::string text = std::string(399, 'a') + "é" + "tail";
  // The cut moves back to 399, dropping the whole "é" instead of leaving half of it, which would
  // be invalid UTF-8.
  EXPECT_EQ(truncate_with_ellipsis(text, 400), std::string(399, 'a') + "…");
  EXPECT_EQ(truncate_with_ellipsis("", 0), "");
}

// The wait before retry n is 400 ms doubled n - 1 times.
TEST(RetryPolicy, DoublesFromTheBaseWait) {
  const RetryPolicy policy;
  EXPECT_EQ(policy.backoff(1), 400ms);
  EXPECT_EQ(policy.backoff(2), 800ms);
  EXPECT_EQ(policy.backoff(3), 1600ms);
  EXPECT_EQ(policy.backoff(4), 3200ms);
  // The second argument bounds the doublings. Retry 9 would double 8 times, to 102400 ms; with at
  // most 5 it stays at 400 * 32 = 12800 ms.
  EXPECT_EQ(policy.backoff(9, 5), 12800ms);
}

// An answered send: a response is present and no failure text, whatever the status code.
// `transport_failure()` is the reverse, and the retry loop has to tell the two apart.
SendOutcome status(std::uint16_t code, HttpHeaders headers = {}) {
  return SendOutcome{HttpResponse{code, std::move(headers), "body"}, std::nullopt, std::nullopt};
}
SendOutcome transport_failure() { return SendOutcome{std::nullopt, "Couldn't connect to server", std::nullopt}; }

TEST(SendWithRetry, WaitsOnTheClockBetweenSends) {
  struct Case {
    std::string name;
    std::vector<SendOutcome> outcomes;
    int expected_sends;
    // The sum of the waits in a case, not the last one. With hints of 7 s and 0 s it is 7 s,
    // because a hint replaces the computed wait, even when it is zero.
    std::chrono::nanoseconds expected_slept;
    std::optional<std::uint16_t> final_status;  // none: a transport failure
  };
  // Several cases end with an outcome that must stay unused, such as the 200 after four 503s: a
  // loop that sent once too often would pick it up and change both count and status. The broken
  // 2xx case carries a response and a failure together; having a 2xx status, it is final and keeps
  // its 200.
  const std::vector<Case> cases = {
      {"503 three times, then 200", {status(503), status(503), status(503), status(200)}, 4, 2800ms, 200},
      {"503 four times", {status(503), status(503), status(503), status(503), status(200)}, 4, 2800ms, 503},
      {"hints replace the doubling",
       {status(429, {{"retry-after", "7"}}), status(503, {{"retry-after", "0"}}), status(200)},
       3,
       7s,
       200},
      {"a hint of 120 s waits 60 s", {status(503, {{"retry-after", "120"}}), status(200)}, 2, 60s, 200},
      {"408 is retried", {status(408), status(204)}, 2, 400ms, 204},
      {"404 is not retried", {status(404), status(200)}, 1, 0ms, 404},
      {"four transport failures",
       {transport_failure(), transport_failure(), transport_failure(), transport_failure()},
       4,
       2800ms,
       std::nullopt},
      {"a broken 2xx body is not retried",
       {SendOutcome{HttpResponse{200, {}, "par"}, "Transferred a partial file", std::nullopt}, status(200)},
       1,
       0ms,
       200},
  };
  for (const auto& c : cases) {
    ManualClock clock;
    std::deque<SendOutcome> queue(c.outcomes.begin(), c.outcomes.end());
    int sends = 0;
    SendOutcome last = send_with_retry(clock, RetryPolicy{}, [&] {
      ++sends;
      // A case must list at least as many outcomes as the loop sends, since `front()` on an empty
      // deque is undefined.
      SendOutcome next = queue.front();
      queue.pop_front();
      return next;
    });
    EXPECT_EQ(sends, c.expected_sends) << c.name;
    EXPECT_EQ(clock.slept(), c.expected_slept) << c.name;
    if (c.final_status) {
      ASSERT_TRUE(last.response) << c.name;
      EXPECT_EQ(last.response->status, *c.final_status) << c.name;
    } else {
      EXPECT_FALSE(last.response) << c.name;
      EXPECT_TRUE(last.failure) << c.name;
    }
  }
}

// The caller keeps its own pointer to the clock, so it can read the waits that the client caused.
std::shared_ptr<HttpClient> manual_client(std::shared_ptr<ManualClock> clock) {
  HttpClientOptions options;
  options.clock = std::move(clock);
  return build_http_client(options);
}

// Addresses that can never work are still handled like transport failures: four sends, three waits
// and a network error that carries the address as given.
TEST(GetBytes, AnAddressThatCannotBeUsedFailsAfterTheThreeWaits) {
  for (const char* url : {"not a url", "file:///etc/passwd", "http://example.invalid/plain-http", "ftp://x/y"}) {
    auto clock = std::make_shared<ManualClock>();
    auto client = manual_client(clock);
    auto result = get_bytes(*client, url);
    ASSERT_FALSE(result) << url;
    EXPECT_EQ(result.error().kind, ErrorKind::network) << url;
    EXPECT_EQ(result.error().target, url);
    EXPECT_EQ(clock->slept(), 2800ms) << url;
  }
}

// A line break inside a header value would end that header and begin another one in the request.
// The value is refused as `invalid` and not as a network error, and a slept time of zero shows
// that the retry loop never waited.
TEST(RequestJsonBody, RefusesHeaderValuesWithLineBreaksBeforeSending) {
  auto clock = std::make_shared<ManualClock>();
  auto client = manual_client(clock);
  auto result = request_json_body(*client, HttpMethod::get, "https://127.0.0.1:1/x",
                                  {{"x-api-key", "key\r\nX-Evil: 1"}}, std::nullopt, "curseforge");
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::invalid);
  EXPECT_EQ(clock->slept(), 0ms);
}

TEST(HttpErrors, NameTheAddressAsEachOperationSays) {
  // Everything from the question mark on is dropped, which keeps search words and other query
  // values out of messages. An address without a query comes back unchanged.
  EXPECT_EQ(without_query("https://a.example/v2/search?query=secret+words"), "https://a.example/v2/search");
  EXPECT_EQ(without_query("https://a.example/v2/project"), "https://a.example/v2/project");
  EXPECT_EQ(network_error("https://a.example/x", "Timeout was reached").display(),
            "network request to https://a.example/x failed: Timeout was reached");
}

}  // namespace
}  // namespace kavro
