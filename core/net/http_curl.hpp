// Inside the HTTP module: the client's curl state and the settings every transfer shares.
// Only http.cpp and download.cpp include this (it pulls in curl).
#pragma once

#include <curl/curl.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/base/clock.hpp"
#include "core/net/http.hpp"

namespace kavro {

// curl shares its DNS cache and TLS sessions across threads (under the locks below), but a connection
// cache only within one thread at a time. So connections live in the handles themselves: idle easy
// handles (each with its cache) and idle multi handles (for download batches) wait in pools here, and a
// request or batch borrows one, uses it on its own thread and gives it back with its open connections.
struct HttpClient {
  HttpClientOptions options;
  std::shared_ptr<Clock> clock;
  CURLSH* share = nullptr;
  std::mutex locks[CURL_LOCK_DATA_LAST];
  std::mutex pool_mutex;
  std::vector<CURL*> idle_easy;
  std::vector<CURLM*> idle_multi;

  HttpClient() = default;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();
};

struct EasyDeleter {
  void operator()(CURL* easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* multi) const { curl_multi_cleanup(multi); }
};
using MultiHandle = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};
using HeaderList = std::unique_ptr<curl_slist, SlistDeleter>;

// curl can bound only the whole cache of a handle, not the idle connections per host. Single requests
// keep at most 8 idle handles of one connection each; download batches keep at most 2 idle multi
// handles of at most 4 connections each.
inline constexpr std::size_t kIdleEasyHandles = 8;
inline constexpr std::size_t kIdleMultiHandles = 2;
inline constexpr long kMinBatchConnections = 4;

// A new easy handle with the client's shared caches, timeouts, User-Agent, allowed protocols,
// compressed bodies and no redirect following (redirects are checked and followed by hand).
EasyHandle new_easy(HttpClient& client);
// The time a transfer may still take: the total limit from its first send, across its redirects.
long remaining_timeout_ms(const HttpClient& client, std::chrono::steady_clock::time_point started);
// An idle easy handle of the pool (reset to the client's settings), or a new one.
EasyHandle borrow_easy(HttpClient& client);
void return_easy(HttpClient& client, EasyHandle easy);
// An idle multi handle of the pool, or a new one, keeping at most `connections` (at least 4) open:
// enough for its transfers, so that a finished one hands its connection to the next.
MultiHandle borrow_multi(HttpClient& client, long connections);
void return_multi(HttpClient& client, MultiHandle multi);

// Sets the address; loopback addresses never go through a proxy, others use the system's.
void set_easy_url(CURL* easy, const std::string& url);

// A transport failure's description without the address (curl's messages name hosts).
std::string transport_failure_text(CURL* easy, CURLcode code);

bool is_redirect_status(long status);

// Collects the headers of the last response of a transfer, names in lowercase.
size_t collect_header_line(char* data, size_t size, size_t count, void* headers);

}  // namespace kavro
