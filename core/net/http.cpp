#include "core/net/http.hpp"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>

#include <fmt/format.h>

#include "core/base/clock.hpp"
#include "core/base/text.hpp"
#include "core/base/url.hpp"
#include "core/base/version.hpp"
#include "core/net/http_curl.hpp"

namespace kavro {

namespace {

constexpr std::size_t kErrorBodyCap = 64 * 1024;
constexpr int kMaxRedirects = 10;
constexpr std::size_t kExcerptBytes = 400;

bool is_retried_status(std::uint16_t status) { return status == 408 || status == 429 || status >= 500; }
bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

void lock_share(CURL*, curl_lock_data data, curl_lock_access, void* client) {
  static_cast<HttpClient*>(client)->locks[data].lock();
}
void unlock_share(CURL*, curl_lock_data data, void* client) { static_cast<HttpClient*>(client)->locks[data].unlock(); }

[[noreturn]] void no_client() {
  std::fputs("TLS backend available\n", stderr);
  std::abort();
}

// The body of one response: whole for 2xx (up to the request's limit), bounded for other statuses,
// dropped for redirects.
struct BodyReceiver {
  CURL* easy = nullptr;
  std::optional<std::size_t> limit;
  std::string body;
  bool capped = false;
  bool too_large = false;
};

size_t receive_body(char* data, size_t size, size_t count, void* context) {
  auto* receiver = static_cast<BodyReceiver*>(context);
  const size_t length = size * count;
  long status = 0;
  curl_easy_getinfo(receiver->easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 200 && status <= 299) {
    if (receiver->limit && receiver->body.size() + length > *receiver->limit) {
      receiver->too_large = true;
      return 0;
    }
    receiver->body.append(data, length);
    return length;
  }
  if (is_redirect_status(status)) return length;
  const size_t room = kErrorBodyCap - receiver->body.size();
  if (length > room) {
    receiver->body.append(data, room);
    receiver->capped = true;
    return 0;  // enough for any excerpt: stop reading
  }
  receiver->body.append(data, length);
  return length;
}

// The system's authorities followed by the client's own, as one PEM bundle: curl reads a bundle given in
// memory instead of its default file, not beside it.
std::string authority_bundle(std::string_view extra) {
  std::string bundle;
  if (const char* system = curl_version_info(CURLVERSION_NOW)->cainfo) {
    std::ifstream in(system, std::ios::binary);
    bundle.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    bundle += '\n';
  }
  bundle += extra;
  return bundle;
}

struct Hop {
  SendOutcome outcome;
  std::string location;  // absolute redirect target, when the response is a redirect
};

Hop perform_hop(HttpClient& client, const HttpRequest& request, std::chrono::steady_clock::time_point started) {
  Hop hop;
  EasyHandle easy = borrow_easy(client);
  if (!easy) {
    hop.outcome.failure = "the transfer could not be set up";
    return hop;
  }
  CURL* handle = easy.get();
  // The handle goes back to the pool with its connection when this send is over.
  struct GiveBack {
    HttpClient& client;
    EasyHandle& easy;
    ~GiveBack() { return_easy(client, std::move(easy)); }
  } give_back{client, easy};
  set_easy_url(handle, request.url);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, remaining_timeout_ms(client, started));
  // Set on every send: a pooled handle keeps the options of its last use.
  const bool document = request.max_body_bytes.has_value();
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT,
                   document ? static_cast<long>(client.options.document_min_rate) : 1L);
  curl_easy_setopt(
      handle, CURLOPT_LOW_SPEED_TIME,
      static_cast<long>((document ? client.options.document_rate_window : client.options.idle_timeout).count()));
  if (!client.options.extra_authorities.empty()) {
    std::string bundle = authority_bundle(client.options.extra_authorities);
    curl_blob blob{bundle.data(), bundle.size(), CURL_BLOB_COPY};
    curl_easy_setopt(handle, CURLOPT_CAINFO_BLOB, &blob);
  }

  HeaderList list;
  auto append = [&](const std::string& line) {
    curl_slist* next = curl_slist_append(list.get(), line.c_str());
    if (next) {
      list.release();
      list.reset(next);
    }
  };
  append("Expect:");
  for (const auto& [name, value] : request.headers)
    append(value.empty() ? fmt::format("{};", name) : fmt::format("{}: {}", name, value));
  curl_easy_setopt(handle, CURLOPT_HTTPHEADER, list.get());

  switch (request.method) {
    case HttpMethod::get: curl_easy_setopt(handle, CURLOPT_HTTPGET, 1L); break;
    case HttpMethod::head: curl_easy_setopt(handle, CURLOPT_NOBODY, 1L); break;
    case HttpMethod::post: curl_easy_setopt(handle, CURLOPT_POST, 1L); break;
    case HttpMethod::put:
    case HttpMethod::patch:
    case HttpMethod::delete_:
      curl_easy_setopt(handle, CURLOPT_CUSTOMREQUEST, std::string(method_word(request.method)).c_str());
      break;
  }
  if (request.body || request.method == HttpMethod::post) {
    const std::string& body = request.body ? *request.body : std::string();
    curl_easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(body.size()));
    curl_easy_setopt(handle, CURLOPT_COPYPOSTFIELDS, body.c_str());
  }

  HttpHeaders headers;
  BodyReceiver receiver{handle, request.max_body_bytes, {}, false, false};
  curl_easy_setopt(handle, CURLOPT_HEADERFUNCTION, collect_header_line);
  curl_easy_setopt(handle, CURLOPT_HEADERDATA, &headers);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, receive_body);
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &receiver);

  const CURLcode code = curl_easy_perform(handle);
  long status = 0;
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &status);
  if (status <= 0 || status > 999) {
    hop.outcome.failure = transport_failure_text(handle, code);
    return hop;
  }
  HttpResponse response;
  response.status = static_cast<std::uint16_t>(status);
  response.headers = std::move(headers);
  response.body = std::move(receiver.body);
  if (receiver.too_large) {
    hop.outcome.failure = fmt::format("the response is larger than {} bytes", *receiver.limit);
  } else if (code != CURLE_OK && !receiver.capped) {
    if (is_success(response.status)) {
      hop.outcome.failure = transport_failure_text(handle, code);
    } else {
      response.body.clear();  // an unreadable error body counts as empty
    }
  }
  if (code == CURLE_OK && is_redirect_status(status)) {
    char* location = nullptr;
    if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &location) == CURLE_OK && location) hop.location = location;
  }
  hop.outcome.response = std::move(response);
  return hop;
}

bool carries_credential(const HttpHeaders& headers) {
  return std::any_of(headers.begin(), headers.end(), [](const auto& h) { return is_credential_header(h.first); });
}

std::string body_excerpt(std::string_view body) {
  // path_display replaces bytes that are not UTF-8 with U+FFFD, which is what an excerpt needs.
  return truncate_with_ellipsis(path_display(std::filesystem::path(std::string(body))), kExcerptBytes);
}

std::optional<CoreError> refused_header(const HttpHeaders& headers) {
  for (const auto& [name, value] : headers)
    if (auto why = header_refusal(name, value)) return CoreError::invalid(fmt::format("Refused request: {}.", *why));
  return std::nullopt;
}

}  // namespace

HttpClient::~HttpClient() {
  for (CURL* easy : idle_easy) curl_easy_cleanup(easy);
  for (CURLM* multi : idle_multi) curl_multi_cleanup(multi);
  if (share) curl_share_cleanup(share);
}

std::chrono::nanoseconds RetryPolicy::backoff(int n, int cap) const {
  const int exponent = std::clamp(n - 1, 0, std::min(cap, 62));
  return base_wait * (std::int64_t{1} << exponent);
}

std::shared_ptr<HttpClient> build_http_client() { return build_http_client(HttpClientOptions{}); }

std::shared_ptr<HttpClient> build_http_client(HttpClientOptions options) {
  static const bool initialised = curl_global_init(CURL_GLOBAL_DEFAULT) == CURLE_OK;
  if (!initialised) no_client();
  auto client = std::make_shared<HttpClient>();
  client->clock = options.clock ? options.clock : system_clock();
  client->options = std::move(options);
  client->share = curl_share_init();
  if (!client->share) no_client();
  curl_share_setopt(client->share, CURLSHOPT_LOCKFUNC, lock_share);
  curl_share_setopt(client->share, CURLSHOPT_UNLOCKFUNC, unlock_share);
  curl_share_setopt(client->share, CURLSHOPT_USERDATA, client.get());
  for (auto data : {CURL_LOCK_DATA_DNS, CURL_LOCK_DATA_SSL_SESSION})
    if (curl_share_setopt(client->share, CURLSHOPT_SHARE, data) != CURLSHE_OK) no_client();
  return client;
}

Clock& client_clock(const HttpClient& client) { return *client.clock; }
const RetryPolicy& client_retry_policy(const HttpClient& client) { return client.options.retry; }

namespace {

void configure_easy(HttpClient& client, CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_SHARE, client.share);
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, fmt::format("ViderUzurav/{}", APP_VERSION).c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(client.options.connect_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_TIMEOUT_MS, static_cast<long>(client.options.total_timeout.count()));
  // Less than one byte a second over the idle time: the connection has stalled.
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(handle, CURLOPT_LOW_SPEED_TIME, static_cast<long>(client.options.idle_timeout.count()));
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "");
  curl_easy_setopt(handle, CURLOPT_TCP_KEEPALIVE, 1L);
  curl_easy_setopt(handle, CURLOPT_MAXCONNECTS, 1L);  // a pooled handle keeps one idle connection
}

}  // namespace

EasyHandle new_easy(HttpClient& client) {
  EasyHandle easy(curl_easy_init());
  if (easy) configure_easy(client, easy.get());
  return easy;
}

EasyHandle borrow_easy(HttpClient& client) {
  CURL* idle = nullptr;
  {
    std::lock_guard lock(client.pool_mutex);
    if (!client.idle_easy.empty()) {
      idle = client.idle_easy.back();
      client.idle_easy.pop_back();
    }
  }
  if (!idle) return new_easy(client);
  curl_easy_reset(idle);  // keeps the handle's open connections
  configure_easy(client, idle);
  return EasyHandle(idle);
}

void return_easy(HttpClient& client, EasyHandle easy) {
  std::lock_guard lock(client.pool_mutex);
  if (client.idle_easy.size() < kIdleEasyHandles) client.idle_easy.push_back(easy.release());
}

MultiHandle borrow_multi(HttpClient& client, long connections) {
  MultiHandle multi;
  {
    std::lock_guard lock(client.pool_mutex);
    if (!client.idle_multi.empty()) {
      multi.reset(client.idle_multi.back());
      client.idle_multi.pop_back();
    }
  }
  if (!multi) multi.reset(curl_multi_init());
  if (multi) curl_multi_setopt(multi.get(), CURLMOPT_MAXCONNECTS, std::max(connections, kMinBatchConnections));
  return multi;
}

long remaining_timeout_ms(const HttpClient& client, std::chrono::steady_clock::time_point started) {
  const auto spent = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
  return std::max<long>(1, static_cast<long>((client.options.total_timeout - spent).count()));
}

void return_multi(HttpClient& client, MultiHandle multi) {
  std::lock_guard lock(client.pool_mutex);
  if (client.idle_multi.size() < kIdleMultiHandles) client.idle_multi.push_back(multi.release());
}

void set_easy_url(CURL* easy, const std::string& url) {
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  // An empty proxy switches the environment's proxy off; null restores the default.
  const auto parts = parse_url(url);
  const bool loopback = parts && is_loopback_host(parts->host);
  curl_easy_setopt(easy, CURLOPT_PROXY, loopback ? "" : nullptr);
}

std::string transport_failure_text(CURL* easy, CURLcode code) {
  std::string text = curl_easy_strerror(code);
  long os_error = 0;
  if (easy && curl_easy_getinfo(easy, CURLINFO_OS_ERRNO, &os_error) == CURLE_OK && os_error != 0)
    text += fmt::format(" ({})", std::strerror(static_cast<int>(os_error)));
  return text;
}

bool is_redirect_status(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

size_t collect_header_line(char* data, size_t size, size_t count, void* context) {
  auto* headers = static_cast<HttpHeaders*>(context);
  const size_t length = size * count;
  std::string_view line(data, length);
  if (line.starts_with("HTTP/")) {
    headers->clear();  // a new response (after a 1xx or inside a redirect chain)
    return length;
  }
  const auto colon = line.find(':');
  if (colon == std::string_view::npos || colon == 0) return length;
  std::string name = ascii_lowercase(line.substr(0, colon));
  std::string_view value = line.substr(colon + 1);
  while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) value.remove_prefix(1);
  while (!value.empty() &&
         (value.back() == '\r' || value.back() == '\n' || value.back() == ' ' || value.back() == '\t'))
    value.remove_suffix(1);
  headers->emplace_back(std::move(name), std::string(value));
  return length;
}

std::optional<std::string_view> find_header(const HttpHeaders& headers, std::string_view name) {
  for (const auto& [key, value] : headers)
    if (ascii_iequal(key, name)) return std::string_view(value);
  return std::nullopt;
}

std::string_view method_word(HttpMethod method) {
  switch (method) {
    case HttpMethod::get: return "GET";
    case HttpMethod::head: return "HEAD";
    case HttpMethod::post: return "POST";
    case HttpMethod::put: return "PUT";
    case HttpMethod::patch: return "PATCH";
    case HttpMethod::delete_: return "DELETE";
  }
  return "GET";
}

SendOutcome http_send_once(HttpClient& client, const HttpRequest& request) {
  if (refused_header(request.headers)) return SendOutcome{std::nullopt, "a request header was refused", std::nullopt};
  const bool keyed = carries_credential(request.headers);
  auto refusal = [&](std::string_view url) { return request.https_only ? https_url_refusal(url) : url_refusal(url); };
  HttpRequest current = request;
  const auto started = std::chrono::steady_clock::now();
  for (int hop = 0;; ++hop) {
    if (auto why = refusal(current.url)) return SendOutcome{std::nullopt, *why, std::nullopt};
    Hop result = perform_hop(client, current, started);
    if (result.location.empty()) return std::move(result.outcome);
    // Redirects that would leave the allowed addresses, or take a credential to another origin,
    // are not followed: the redirect itself is the answer.
    std::optional<std::string> why = refusal(result.location);
    if (!why && keyed && url_origin(result.location) != url_origin(current.url))
      why = "a request carrying a key is not sent to another origin";
    if (why) {
      result.outcome.redirect_refusal =
          fmt::format("the redirect to {} was refused: {}", without_query(result.location), *why);
      return std::move(result.outcome);
    }
    if (hop + 1 > kMaxRedirects) return SendOutcome{std::nullopt, "too many redirects", std::nullopt};
    const auto status = result.outcome.response->status;
    const bool to_get = (status == 303 && current.method != HttpMethod::head) ||
                        ((status == 301 || status == 302) && current.method == HttpMethod::post);
    if (to_get) {
      current.method = HttpMethod::get;
      current.body.reset();
      std::erase_if(current.headers, [](const auto& h) {
        return ascii_iequal(h.first, "content-type") || ascii_iequal(h.first, "content-length");
      });
    }
    current.url = std::move(result.location);
  }
}

SendOutcome send_with_retry(Clock& clock, const RetryPolicy& policy, const std::function<SendOutcome()>& send) {
  for (int n = 1;; ++n) {
    SendOutcome outcome = send();
    std::chrono::nanoseconds wait = policy.backoff(n);
    if (outcome.response) {
      if (!is_retried_status(outcome.response->status)) return outcome;
      if (auto hint = retry_after_secs(outcome.response->headers))
        wait = policy.hint_second * static_cast<std::int64_t>(*hint);
    }
    if (n >= policy.max_sends) return outcome;
    clock.sleep_for(wait);
  }
}

Result<HttpResponse> http_send(HttpClient& client, const HttpRequest& request) {
  if (auto refused = refused_header(request.headers)) return fail(std::move(*refused));
  SendOutcome outcome = http_send_once(client, request);
  if (outcome.failure) return fail(network_error(request.url, *outcome.failure));
  return std::move(*outcome.response);
}

Result<std::string> get_bytes(HttpClient& client, std::string_view url, std::size_t max_bytes) {
  HttpRequest request;
  request.url = std::string(url);
  request.max_body_bytes = max_bytes;
  SendOutcome outcome =
      send_with_retry(*client.clock, client.options.retry, [&] { return http_send_once(client, request); });
  if (outcome.failure) return fail(network_error(url, *outcome.failure));
  HttpResponse& response = *outcome.response;
  if (is_success(response.status)) return std::move(response.body);
  if (outcome.redirect_refusal)
    return fail(CoreError::http(std::string(url), *outcome.redirect_refusal, response.status));
  return fail(CoreError::http(std::string(url), body_excerpt(response.body), response.status));
}

Result<std::string> request_json_body(HttpClient& client, HttpMethod method, std::string_view url,
                                      const HttpHeaders& headers, std::optional<std::string_view> json_body,
                                      std::string_view label, std::size_t max_bytes) {
  HttpRequest request;
  request.method = method;
  request.url = std::string(url);
  request.max_body_bytes = max_bytes;
  if (!find_header(headers, "accept")) request.headers.emplace_back("Accept", "application/json");
  request.headers.insert(request.headers.end(), headers.begin(), headers.end());
  if (json_body) {
    request.body = std::string(*json_body);
    if (!find_header(headers, "content-type")) request.headers.emplace_back("Content-Type", "application/json");
  }
  if (auto refused = refused_header(request.headers)) return fail(std::move(*refused));
  SendOutcome outcome =
      send_with_retry(*client.clock, client.options.retry, [&] { return http_send_once(client, request); });
  if (outcome.failure) return fail(network_error(url, *outcome.failure));
  HttpResponse& response = *outcome.response;
  if (is_success(response.status)) return std::move(response.body);
  if (response.status == 429)
    return fail(CoreError::rate_limited(std::string(label), retry_after_secs(response.headers).value_or(60)));
  if (outcome.redirect_refusal)
    return fail(CoreError::http(std::string(without_query(url)), *outcome.redirect_refusal, response.status));
  return fail(CoreError::http(std::string(without_query(url)), body_excerpt(response.body), response.status));
}

std::optional<std::uint64_t> retry_after_secs(const HttpHeaders& headers) {
  auto value = find_header(headers, "retry-after");
  if (!value) value = find_header(headers, "x-ratelimit-reset");
  if (!value) return std::nullopt;
  std::string_view text = *value;
  for (unsigned char c : text)
    if (!(c == '\t' || (c >= 0x20 && c <= 0x7E))) return std::nullopt;
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  std::uint64_t seconds = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    const std::uint64_t digit = static_cast<std::uint64_t>(c - '0');
    if (seconds > (UINT64_MAX - digit) / 10) return std::nullopt;
    seconds = seconds * 10 + digit;
  }
  return std::min<std::uint64_t>(seconds, 60);
}

CoreError network_error(std::string_view url, std::string_view failure) {
  return CoreError::network(std::string(url), std::string(failure));
}

std::string truncate_with_ellipsis(std::string_view text, std::size_t max) {
  if (text.size() <= max) return std::string(text);
  std::size_t cut = max;
  // Step back over continuation bytes so the cut lands on a character boundary.
  while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80) --cut;
  return fmt::format("{}…", text.substr(0, cut));
}

std::string_view without_query(std::string_view url) { return url.substr(0, url.find('?')); }

}  // namespace kavro
