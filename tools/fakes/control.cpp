// Faults on demand and a record of the requests seen, for every route of the fake server.
//
//   POST /__control/fault?path=P&...   add a fault for the path P (exact, or a prefix when P ends in "*"):
//        times=N        requests it applies to (default 1; -1 for every request)
//        skip=N         matching requests let through before it applies (default 0)
//        status=S       answer S instead of the route (with body=TEXT, retry_after=V, ratelimit_reset=V)
//        stall_ms=MS    wait before answering, or, with stall_after=B, after B bytes of the body
//        cut=B          close the connection after B bytes of the body (the length header stays whole)
//        corrupt=1      change one byte of the body (same length, another digest)
//   POST /__control/reset              drop every fault and the record
//   GET  /__control/requests?prefix=P  the requests seen (method, path, query, headers with secrets masked, and the
//                                      first 64 KiB of the body)
//   GET  /__control/stats              {"requests": count}
#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/base/text.hpp"
#include "core/base/url.hpp"
#include "core/json/json.hpp"
#include "tools/fakes/fake_server.hpp"
#include "tools/gzip_only.hpp"

namespace kavro::fakes {

namespace {

constexpr std::string_view kControl = "/__control/";
constexpr std::size_t kMaxRecorded = 500000;
constexpr std::size_t kMaxRecordedBody = 64 * 1024;

struct Fault {
  std::string path;
  int remaining = 1;
  int skip = 0;
  int status = 0;
  std::string body;
  std::string retry_after;
  std::string ratelimit_reset;
  int stall_ms = 0;
  std::int64_t stall_after = -1;
  std::int64_t cut = -1;
  bool corrupt = false;

  bool matches(std::string_view request_path) const {
    if (!path.empty() && path.back() == '*')
      return request_path.starts_with(std::string_view(path).substr(0, path.size() - 1));
    return request_path == path;
  }
  bool touches_body() const { return cut >= 0 || corrupt || (stall_ms > 0 && stall_after >= 0); }
};

struct Recorded {
  std::string method, path, query, body;
  std::vector<std::pair<std::string, std::string>> headers;
};

struct ControlState {
  std::mutex mutex;
  std::vector<Fault> faults;
  std::vector<Recorded> requests;
  std::uint64_t request_count = 0;
  std::uint64_t generation = 0;  // bumped by every reset
};

ControlState& state() {
  static ControlState s;
  return s;
}

std::mutex sleep_mutex;
std::condition_variable sleep_wakeup;
bool stopping = false;

// The fault taken by the request this thread is serving (set before routing, used after it).
thread_local std::optional<Fault> current_fault;

// Where the request this thread is serving was recorded: its body is read only after the pre-routing hook.
struct RecordedAt {
  std::uint64_t generation = 0;
  std::size_t index = 0;
};
thread_local std::optional<RecordedAt> current_record;
// Whether the request being answered offered gzip (its Accept-Encoding is taken off before routing).
thread_local bool accepts_gzip = false;

std::optional<Fault> take_fault(std::string_view path) {
  auto& s = state();
  std::lock_guard lock(s.mutex);
  for (auto& fault : s.faults) {
    if (fault.remaining == 0 || !fault.matches(path)) continue;
    if (fault.skip > 0) {
      --fault.skip;
      continue;
    }
    if (fault.remaining > 0) --fault.remaining;
    return fault;
  }
  return std::nullopt;
}

void record(const httplib::Request& request) {
  Recorded entry;
  entry.method = request.method;
  entry.path = request.path;
  const auto question = request.target.find('?');
  if (question != std::string::npos) entry.query = request.target.substr(question + 1);
  for (const auto& [name, value] : request.headers) {
    std::string lower = ascii_lowercase(name);
    // httplib adds these itself; they are not what the client sent.
    if (lower == "remote_addr" || lower == "remote_port" || lower == "local_addr" || lower == "local_port") continue;
    entry.headers.emplace_back(lower, is_credential_header(lower) ? "***" : value);
  }
  auto& s = state();
  std::lock_guard lock(s.mutex);
  ++s.request_count;
  if (s.requests.size() < kMaxRecorded) {
    current_record = RecordedAt{s.generation, s.requests.size()};
    s.requests.push_back(std::move(entry));
  }
}

void record_body(const httplib::Request& request) {
  const std::optional<RecordedAt> at = std::exchange(current_record, std::nullopt);
  if (!at || request.body.empty()) return;
  auto& s = state();
  std::lock_guard lock(s.mutex);
  if (at->generation == s.generation && at->index < s.requests.size())
    s.requests[at->index].body = request.body.substr(0, kMaxRecordedBody);
}

void set_json(httplib::Response& response, const json::Value& value) {
  response.set_content(json::write_compact(value), "application/json");
}

std::optional<std::int64_t> int_param(const httplib::Request& request, const char* name) {
  if (!request.has_param(name)) return std::nullopt;
  try {
    return std::stoll(request.get_param_value(name));
  } catch (...) {
    return std::nullopt;
  }
}

void add_fault(const httplib::Request& request, httplib::Response& response) {
  Fault fault;
  fault.path = request.get_param_value("path");
  if (fault.path.empty()) {
    response.status = 400;
    response.set_content("path is required", "text/plain");
    return;
  }
  fault.remaining = static_cast<int>(int_param(request, "times").value_or(1));
  fault.skip = static_cast<int>(int_param(request, "skip").value_or(0));
  fault.status = static_cast<int>(int_param(request, "status").value_or(0));
  fault.body = request.get_param_value("body");
  fault.retry_after = request.get_param_value("retry_after");
  fault.ratelimit_reset = request.get_param_value("ratelimit_reset");
  fault.stall_ms = static_cast<int>(int_param(request, "stall_ms").value_or(0));
  fault.stall_after = int_param(request, "stall_after").value_or(-1);
  fault.cut = int_param(request, "cut").value_or(-1);
  fault.corrupt = request.get_param_value("corrupt") == "1";
  auto& s = state();
  std::lock_guard lock(s.mutex);
  s.faults.push_back(std::move(fault));
  set_json(response, json::Object{{"ok", true}});
}

// Replaces the body with a provider that applies the fault's cut, corruption and mid-body stall.
void wrap_body(httplib::Response& response, const Fault& fault) {
  if (!response.content_provider_) {
    if (response.body.empty()) return;
    auto body = std::make_shared<std::string>(std::move(response.body));
    response.body.clear();
    response.content_length_ = body->size();
    response.is_chunked_content_provider_ = false;
    response.content_provider_ = [body](size_t offset, size_t length, httplib::DataSink& sink) {
      return sink.write(body->data() + offset, std::min(length, body->size() - offset));
    };
  }
  auto inner = std::move(response.content_provider_);
  auto stalled = std::make_shared<std::atomic<bool>>(false);
  response.content_provider_ = [inner, fault, stalled](size_t offset, size_t length, httplib::DataSink& sink) {
    std::uint64_t at = offset;
    bool cut_now = false;
    httplib::DataSink relay;
    relay.is_writable = sink.is_writable;
    relay.done = sink.done;
    relay.write = [&](const char* data, size_t size) -> bool {
      std::string chunk(data, size);
      if (fault.corrupt && at == 0 && !chunk.empty()) chunk[0] = static_cast<char>(chunk[0] ^ 0x5A);
      std::size_t keep = chunk.size();
      if (fault.cut >= 0 && at + keep > static_cast<std::uint64_t>(fault.cut)) {
        keep = at >= static_cast<std::uint64_t>(fault.cut) ? 0 : static_cast<std::size_t>(fault.cut - at);
        cut_now = true;
      }
      std::size_t sent = 0;
      if (fault.stall_ms > 0 && fault.stall_after >= 0 && !stalled->load()) {
        const auto stall_at = static_cast<std::uint64_t>(fault.stall_after);
        if (stall_at >= at && stall_at < at + keep) {
          sent = static_cast<std::size_t>(stall_at - at);
          if (sent > 0 && !sink.write(chunk.data(), sent)) return false;
          stalled->store(true);
          interruptible_sleep(std::chrono::milliseconds(fault.stall_ms));
        }
      }
      if (keep > sent && !sink.write(chunk.data() + sent, keep - sent)) return false;
      at += keep;
      return !cut_now;
    };
    const bool ok = inner(offset, length, relay);
    return ok && !cut_now;
  };
}

}  // namespace

std::vector<std::pair<std::string, ServiceSetup>>& registered_services() {
  static std::vector<std::pair<std::string, ServiceSetup>> services;
  return services;
}

ServiceRegistration::ServiceRegistration(const char* name, ServiceSetup setup) {
  registered_services().emplace_back(name, setup);
}

std::string route_prefix(std::string_view endpoint) {
  const auto scheme = endpoint.find("://");
  const auto path_start = endpoint.find('/', scheme == std::string_view::npos ? 0 : scheme + 3);
  std::string path(path_start == std::string_view::npos ? std::string_view() : endpoint.substr(path_start));
  while (!path.empty() && path.back() == '/') path.pop_back();
  return path;
}

void interruptible_sleep(std::chrono::milliseconds duration) {
  std::unique_lock lock(sleep_mutex);
  sleep_wakeup.wait_for(lock, duration, [] { return stopping; });
}

void stop_sleepers() {
  {
    std::lock_guard lock(sleep_mutex);
    stopping = true;
  }
  sleep_wakeup.notify_all();
}

void install_control(httplib::Server& server) {
  server.set_pre_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    current_fault.reset();
    current_record.reset();
    accepts_gzip = false;
    if (request.path.starts_with(kControl)) return httplib::Server::HandlerResponse::Unhandled;
    record(request);  // as the client sent it
    accepts_gzip = tools::take_accepted_encoding(request);
    auto fault = take_fault(request.path);
    if (!fault) return httplib::Server::HandlerResponse::Unhandled;
    if (fault->stall_ms > 0 && fault->stall_after < 0) interruptible_sleep(std::chrono::milliseconds(fault->stall_ms));
    if (fault->status > 0) {
      response.status = fault->status;
      if (!fault->retry_after.empty()) response.set_header("Retry-After", fault->retry_after);
      if (!fault->ratelimit_reset.empty()) response.set_header("X-Ratelimit-Reset", fault->ratelimit_reset);
      // A 204 or 304 carries no body: bytes sent after one would be read as the next answer on the connection.
      if (fault->status != 204 && fault->status != 304)
        response.set_content(fault->body.empty() ? std::string("injected fault") : fault->body, "text/plain");
      if (fault->touches_body()) current_fault = std::move(fault);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (fault->touches_body()) current_fault = std::move(fault);
    return httplib::Server::HandlerResponse::Unhandled;
  });
  server.set_post_routing_handler([](const httplib::Request& request, httplib::Response& response) {
    record_body(request);
    // Before a fault cuts or spoils the body, so the fault applies to the bytes on the wire.
    tools::gzip_large_answer(std::exchange(accepts_gzip, false), response);
    if (!current_fault) return;
    wrap_body(response, *current_fault);
    current_fault.reset();
  });

  server.Post("/__control/fault", add_fault);
  server.Post("/__control/reset", [](const httplib::Request&, httplib::Response& response) {
    auto& s = state();
    {
      std::lock_guard lock(s.mutex);
      s.faults.clear();
      s.requests.clear();
      s.request_count = 0;
      ++s.generation;
    }
    set_json(response, json::Object{{"ok", true}});
  });
  server.Get("/__control/requests", [](const httplib::Request& request, httplib::Response& response) {
    const std::string prefix = request.get_param_value("prefix");
    json::Array list;
    auto& s = state();
    std::lock_guard lock(s.mutex);
    for (const auto& entry : s.requests) {
      if (!entry.path.starts_with(prefix)) continue;
      json::Object headers;
      for (const auto& [name, value] : entry.headers) {
        json::Value& slot = headers[name];
        if (auto* text = slot.as_string())
          *text += ", " + value;
        else
          slot = value;
      }
      list.emplace_back(json::Object{{"method", entry.method},
                                     {"path", entry.path},
                                     {"query", entry.query},
                                     {"headers", std::move(headers)},
                                     {"body", entry.body}});
    }
    set_json(response, json::Value(std::move(list)));
  });
  server.Get("/__control/stats", [](const httplib::Request&, httplib::Response& response) {
    auto& s = state();
    std::lock_guard lock(s.mutex);
    set_json(response, json::Object{{"requests", s.request_count}});
  });
}

}  // namespace kavro::fakes
