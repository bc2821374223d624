// The one shared HTTP client, its retry policy and the request operations built on it.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"

namespace kavro {

class Clock;

// The waits of the shared retry policy. Only tests change them (to keep their runs short).
struct RetryPolicy {
  int max_sends = 4;
  // The wait after the first failed send; it doubles with every further one.
  std::chrono::nanoseconds base_wait = std::chrono::milliseconds(400);
  // How long one second of a server's wait hint ("retry-after") lasts.
  std::chrono::nanoseconds hint_second = std::chrono::seconds(1);

  // base_wait × 2^(n−1), with n capped at `cap` (downloads cap the doubling, requests never get there).
  std::chrono::nanoseconds backoff(int n, int cap = 64) const;
};

struct HttpClientOptions {
  std::shared_ptr<Clock> clock;  // every wait of the policy; the system clock when empty
  RetryPolicy retry;
  std::chrono::milliseconds connect_timeout = std::chrono::seconds(15);
  std::chrono::milliseconds total_timeout = std::chrono::seconds(300);
  // An attempt that receives no byte for this long fails (and is retried) before its total time is up.
  std::chrono::seconds idle_timeout = std::chrono::seconds(30);
  // A document (a request with a body limit) arriving slower than this many bytes a second over the window fails
  // (and is retried): a server dripping bytes would otherwise hold it until the total time is up.
  std::uint32_t document_min_rate = 1024;
  std::chrono::seconds document_rate_window = std::chrono::seconds(30);
  // Certificate authorities (PEM) trusted beside the system's on every send of http_send_once and what is built on
  // it (not by download_all). The program's own client trusts the system's alone.
  std::string extra_authorities;
};

// The most bytes of a document read whole into memory, by kind; several times the largest real one,
// so only a broken or hostile server reaches them.
inline constexpr std::size_t kMaxMetadataBytes = 32u << 20;   // game metadata: manifests, indexes, loader lists
inline constexpr std::size_t kMaxCatalogueBytes = 16u << 20;  // catalogue answers
inline constexpr std::size_t kMaxDocumentBytes = 16u << 20;   // any other document

// Shared connection cache, DNS cache and TLS sessions; safe to use from many threads at once.
struct HttpClient;

// The client of the process. A client that cannot be built is a broken invariant: the process stops.
std::shared_ptr<HttpClient> build_http_client();
std::shared_ptr<HttpClient> build_http_client(HttpClientOptions options);
Clock& client_clock(const HttpClient& client);
const RetryPolicy& client_retry_policy(const HttpClient& client);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, by case-insensitive name.
std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name);

enum class HttpMethod { get, head, post, put, patch, delete_ };
std::string_view method_word(HttpMethod method);

struct HttpRequest {
  HttpMethod method = HttpMethod::get;
  std::string url;
  HttpHeaders headers;              // after the client's own; an "Accept" here replaces the default "*/*"
  std::optional<std::string> body;  // sent as given; name its type in `headers`
  // This address and every redirect must use https (plain http to loopback is refused too).
  bool https_only = false;
  // A 2xx body longer than this ends the transfer with a failure ("the response is larger than N bytes").
  std::optional<std::size_t> max_body_bytes;
};

struct HttpResponse {
  std::uint16_t status = 0;
  HttpHeaders headers;  // of the last response (names in lowercase)
  std::string body;     // whole for 2xx; at most the first 64 KiB otherwise
};

// What one send gave: a response, a transport failure (no response), or a response whose body broke off.
struct SendOutcome {
  std::optional<HttpResponse> response;
  std::optional<std::string> failure;  // the failure's description, never holding the address
  // Why the redirect that is the response was not followed (its target without the query, and the reason).
  std::optional<std::string> redirect_refusal;
};

// One send: checks the address and headers, follows redirects (at most 10) as long as every hop is an
// allowed address and, for a request that carries a credential header, stays on the same origin; a
// redirect that is not followed is returned as the response. A body over the request's limit is a
// failure beside the response, as a body that broke off is. Never waits, never retries.
SendOutcome http_send_once(HttpClient& client, const HttpRequest& request);

// The retry policy around any send: sends again after a transport failure or a status of 408, 429 or
// 500 and above, up to max_sends, waiting on the clock between sends (the server's hint for a status
// when it gives one). Returns the outcome of the last send.
SendOutcome send_with_retry(Clock& clock, const RetryPolicy& policy, const std::function<SendOutcome()>& send);

// One send without retry, for callers that read every status themselves. A transport failure or a
// broken body is a network error with the full address; a refused header is an invalid error.
Result<HttpResponse> http_send(HttpClient& client, const HttpRequest& request);

// The body of a successful GET (with the retry policy), or a network or http error with the full address.
// A body over max_bytes is a network error ("the response is larger than N bytes"), not sent again.
Result<std::string> get_bytes(HttpClient& client, std::string_view url, std::size_t max_bytes = kMaxDocumentBytes);

// The body text of a successful JSON request (with the retry policy): "Accept: application/json", the
// caller's headers in order, the body (if any) as "application/json". A final 429 is a rate_limited error
// with `label`; http errors name the address without its query. A body over max_bytes fails as in get_bytes.
Result<std::string> request_json_body(HttpClient& client, HttpMethod method, std::string_view url,
                                      const HttpHeaders& headers, std::optional<std::string_view> json_body,
                                      std::string_view label, std::size_t max_bytes = kMaxDocumentBytes);

// The wait hint of a response in whole seconds (0 to 60): "retry-after", or "x-ratelimit-reset" when
// that is absent.
std::optional<std::uint64_t> retry_after_secs(const HttpHeaders& headers);

// A network error for the address and a failure description.
CoreError network_error(std::string_view url, std::string_view failure);

// The text unchanged when it has at most max bytes, else its longest prefix of at most max bytes that
// ends on a character boundary, followed by "…".
std::string truncate_with_ellipsis(std::string_view text, std::size_t max);

// The address up to (not including) the first "?".
std::string_view without_query(std::string_view url);

}  // namespace kavro
