// Downloads and requests against a loopback server that misbehaves: bodies without end, silences.
#include <gtest/gtest.h>

#include "core/base/cancel.hpp"
#include "core/base/clock.hpp"
#include "core/base/progress.hpp"
#include "core/net/download.hpp"
#include "core/net/http.hpp"
#include "support/raw_server.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using test::RawReply;
using test::RawServer;
using test::ScratchDir;
using Then = RawReply::Then;

// Under HTTP/1.1 a reply with no Content-Length has a body that lasts until the connection closes.
// A client that gets this header therefore can't learn the size in advance and has to count the
// bytes as they arrive.
const std::string kOpenEnded = "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n";

// Holds one client, built in the constructor. A test that needs another idle limit must pass it
// through a derived fixture, as StalledServer does, because the options are read when the client
// is built.
class HostileServer : public ::testing::Test {
 protected:
  explicit HostileServer(std::chrono::seconds idle = 30s) {
    HttpClientOptions options;
    // The default initializer of `clock` runs before the constructor body, so the pointer is
    // already set here even though the member is declared further down.
    options.clock = clock;
    options.idle_timeout = idle;
    client = build_http_client(options);
  }
  // Every byte written for a download, over all its attempts.
  std::int64_t download(const DownloadItem& item, Result<void>& result) {
    // Negative progress reports are counted as zero, so bytes that an attempt takes back stay in
    // the sum. Reports of +2048, -2048 and +2048 add up to 4096, which lets a test bound what was
    // written over several attempts. The outcome goes through `result` because the return value is
    // taken.
    std::int64_t written = 0;
    result = download_file(
        *client, item, [&](std::int64_t n) { written += std::max<std::int64_t>(n, 0); }, CancelToken());
    return written;
  }
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<HttpClient> client;
  ScratchDir dir;
};

TEST_F(HostileServer, ADownloadStopsReadingABodyThatRunsPastItsSize) {
  // Without a length (read to the close) and with a length the size check never sees.
  for (const std::string& head : {kOpenEnded, std::string("HTTP/1.1 200 OK\r\nContent-Length: 99999999\r\n\r\n")}) {
    RawServer server({{head, Then::endless}});
    // The size is 2048 and no hash is given, so only the byte count can expose the bad body. The
    // second header promises 99999999 bytes, which must not raise that limit.
    const DownloadItem item{{server.url("/asset")}, dir / "asset", 2048, std::nullopt};
    Result<void> result;
    const std::int64_t written = download(item, result);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().kind, ErrorKind::integrity);
    EXPECT_EQ(result.error().found, "more than 2048 bytes");
    // With a known size, an overlong body counts as a damaged transfer worth trying again: the
    // single address is asked four times before the error is returned.
    EXPECT_EQ(server.connections(), 4u);
    // No attempt wrote more than its limit, and nothing is left behind.
    EXPECT_LE(written, 4 * 2048);
    EXPECT_FALSE(std::filesystem::exists(part_path(item.target)));
    EXPECT_FALSE(std::filesystem::exists(item.target));
  }
}

TEST_F(HostileServer, ADownloadOfUnknownSizeStopsAtItsKindsCapAndLeavesTheAddress) {
  RawServer server({{kOpenEnded, Then::endless}});
  // Neither size nor hash is known, so `max_bytes`, set on the next line to 64 * 1024 = 65536, is
  // the only bound on the body.
  DownloadItem item{{server.url("/mod.jar")}, dir / "mod.jar", std::nullopt, std::nullopt};
  item.max_bytes = 64 * 1024;
  Result<void> result;
  const std::int64_t written = download(item, result);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::integrity);
  EXPECT_EQ(result.error().found, "more than 65536 bytes");
  // In contrast to the item with a known size, there is no second attempt: the cap isn't a sign of
  // a damaged transfer, and a repeat would only cost the same bytes again.
  EXPECT_EQ(server.connections(), 1u) << "the same address would send as much again";
  EXPECT_LE(written, 64 * 1024);
  EXPECT_FALSE(std::filesystem::exists(part_path(item.target)));
  EXPECT_FALSE(std::filesystem::exists(item.target));
}

TEST_F(HostileServer, AnItemOfUnknownSizeOverItsCapIsTriedAtNoOtherAddress) {
  RawServer server({{kOpenEnded, Then::endless}});
  // The three addresses lead to the same server, so its connection count covers them together. A
  // count of 1 proves that neither /b nor /c was tried after /a went over the cap.
  DownloadItem item{{server.url("/a/mod.jar"), server.url("/b/mod.jar"), server.url("/c/mod.jar")},
                    dir / "mod.jar",
                    std::nullopt,
                    ExpectedHash{HashAlgo::sha1, std::string(40, '0')}};
  item.max_bytes = 64 * 1024;
  // Through a batch, as an apply brings content items.
  auto reporter = ProgressReporter::create(
      "content", [](const ProgressSnapshot&) {}, clock);
  const Result<void> result = download_all(*client, {item}, CancelToken(), *reporter, "Downloading content", 4);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().kind, ErrorKind::integrity);
  EXPECT_EQ(result.error().found, "more than 65536 bytes");
  EXPECT_EQ(server.connections(), 1u) << "another address would send as much again";
  EXPECT_FALSE(std::filesystem::exists(part_path(item.target)));
  EXPECT_FALSE(std::filesystem::exists(item.target));
}

TEST_F(HostileServer, ADocumentOverItsLimitFailsWithoutBeingReadWholeOrSentAgain) {
  RawServer server({{kOpenEnded, Then::endless}});
  // The limit is 1 << 20 = 1048576 bytes, the number that appears in the expected message. Unlike
  // an overlong download, this failure is a network error, yet it isn't retried.
  auto body = get_bytes(*client, server.url("/version_manifest_v2.json"), 1u << 20);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::network);
  EXPECT_EQ(body.error().display(), "network request to " + server.url("/version_manifest_v2.json") +
                                        " failed: the response is larger than 1048576 bytes");
  EXPECT_EQ(server.connections(), 1u);
  // The server may send more than the client reads, because socket buffers on both sides fill up
  // first. The bound is therefore 8 MiB and not the 1 MiB limit itself.
  EXPECT_LT(server.body_bytes_sent(), 8u << 20);

  auto answer =
      request_json_body(*client, HttpMethod::get, server.url("/search"), {}, std::nullopt, "modrinth", 64 * 1024);
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().kind, ErrorKind::network);
  // The same server is still in use, so the count goes on from 1: a total of 2 means that this
  // request was also sent once.
  EXPECT_EQ(server.connections(), 2u);
}

class StalledServer : public HostileServer {
 protected:
  StalledServer() : HostileServer(1s) {}
};

TEST_F(StalledServer, AnAttemptThatReceivesNothingForTheIdleTimeFailsAndTheNextOneRuns) {
  const std::string body = "0123456789";
  // The replies are used in order, one per connection. The first promises 10 bytes, sends 5 and
  // goes quiet; the second sends the whole body. The finished file must equal `body`, so the
  // "01234" of the failed attempt must not remain in front of it.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n01234", Then::silence},
                    {"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n" + body, Then::close}});
  // Real time is measured here, since the client's manual clock can't show how long the transfer
  // really hung.
  const auto started = std::chrono::steady_clock::now();
  Result<void> result;
  download(DownloadItem{{server.url("/a.bin")}, dir / "a.bin", 10, std::nullopt}, result);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(test::read_file(dir / "a.bin"), body);
  EXPECT_EQ(server.connections(), 2u);
  // The total time limit (300 s) was never what ended the stalled attempt.
  EXPECT_LT(std::chrono::steady_clock::now() - started, 60s);

  // Here the silence begins right after the headers, before any body byte. `http_send_once` makes
  // a single attempt without the retry loop, so the failure can be seen directly and the
  // connection count is 1.
  RawServer silent({{"HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\n", Then::silence}});
  HttpRequest request;
  request.url = silent.url("/index.json");
  const SendOutcome outcome = http_send_once(*client, request);
  ASSERT_TRUE(outcome.failure);
  EXPECT_EQ(silent.connections(), 1u);
}

// The body would need 100000 / 10 = 10000 seconds, and it never falls silent long enough for the
// idle rule. Only the minimum rate can end it early: about 10 bytes arrive in the one-second
// window where 1024 are required.
TEST(DrippingServer, ADocumentArrivingSlowerThanTheMinimumRateFailsLongBeforeTheTotalTime) {
  // Ten bytes a second: above the idle rule (a byte a second), far below the rate of any real answer.
  RawServer server({{"HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n", Then::drip}});
  HttpClientOptions options;
  options.clock = std::make_shared<ManualClock>();
  // One send keeps the measured time to a single slow transfer and makes the connection count
  // below exact.
  options.retry.max_sends = 1;
  options.document_min_rate = 1024;
  options.document_rate_window = 1s;
  const auto client = build_http_client(options);
  const auto started = std::chrono::steady_clock::now();
  auto body = get_bytes(*client, server.url("/v2/search"), kMaxCatalogueBytes);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().kind, ErrorKind::network);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 20s) << "the idle rule alone would wait 300 s";
  EXPECT_EQ(server.connections(), 1u);
}

}  // namespace
}  // namespace kavro
