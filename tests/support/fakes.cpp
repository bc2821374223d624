#include "support/fakes.hpp"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "core/base/url.hpp"
#include "core/net/http.hpp"
#include "tools/fakes/fakes_process.hpp"

namespace kavro::test {

namespace {

[[noreturn]] void die(const std::string& why) {
  std::fprintf(stderr, "kavro-fakes: %s\n", why.c_str());
  std::abort();
}

}  // namespace

Fakes::Fakes() {
  auto started = fakes::FakesProcess::start(std::filesystem::path(KAVRO_BUILD_DIR) / "kavro-fakes", dir_.path());
  if (!started) die(started.error().display());
  process_ = std::move(*started);
  control_ = build_http_client();
}

Fakes::~Fakes() = default;

const std::string& Fakes::base() const { return process_->base_url(); }

void Fakes::add(const Fault& fault) {
  const std::string times = std::to_string(fault.times);
  const std::string status = std::to_string(fault.status);
  const std::string stall_ms = std::to_string(fault.stall_ms);
  const std::string stall_after = std::to_string(fault.stall_after);
  const std::string cut = std::to_string(fault.cut);
  const std::string skip = std::to_string(fault.skip);
  std::vector<QueryParam> query{{"path", fault.path},
                                {"times", times},
                                {"status", status},
                                {"stall_ms", stall_ms},
                                {"stall_after", stall_after},
                                {"cut", cut},
                                {"corrupt", fault.corrupt ? "1" : "0"},
                                {"skip", skip}};
  if (!fault.body.empty()) query.push_back({"body", fault.body});
  if (!fault.retry_after.empty()) query.push_back({"retry_after", fault.retry_after});
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = fmt::format("{}/__control/fault?{}", base(), encode_query(query));
  auto response = http_send(*control_, request);
  if (!response || response->status != 200) die("cannot add a fault");
}

void Fakes::reset() {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = base() + "/__control/reset";
  auto response = http_send(*control_, request);
  if (!response || response->status != 200) die("cannot reset");
}

json::Array Fakes::requests(std::string_view prefix) {
  auto body = get_bytes(*control_, fmt::format("{}/__control/requests?prefix={}", base(), percent_encode(prefix)));
  if (!body) die(body.error().display());
  auto parsed = json::parse(*body);
  if (!parsed || !parsed->is_array()) die("unreadable request record");
  return std::move(*parsed->as_array());
}

json::Value Fakes::get_json(std::string_view path) const {
  auto body = get_bytes(*control_, url(path));
  if (!body) die(body.error().display());
  auto parsed = json::parse(*body);
  if (!parsed) die(fmt::format("{} is not JSON", path));
  return std::move(*parsed);
}

std::size_t Fakes::count(std::string_view path) {
  std::size_t n = 0;
  for (const auto& request : requests(path))
    if (auto p = request.find("path"); p && p->as_str() == path) ++n;
  return n;
}

std::string Fakes::put_file(std::string_view name, std::string_view bytes) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = fmt::format("{}/__control/files/{}", base(), name);
  request.headers = {{"Content-Type", "application/octet-stream"}};
  request.body = std::string(bytes);
  auto response = http_send(*control_, request);
  if (!response || response->status != 200) die("cannot hand a file to the fake server");
  return fmt::format("{}/files/{}", base(), name);
}

void Fakes::script_identity(std::string_view script) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = base() + "/__control/identity";
  request.headers = {{"Content-Type", "application/json"}};
  request.body = std::string(script);
  auto response = http_send(*control_, request);
  if (!response || response->status != 200) die("cannot script the sign-in services");
}

json::Value Fakes::identity() {
  auto body = get_bytes(*control_, base() + "/__control/identity");
  if (!body) die(body.error().display());
  auto parsed = json::parse(*body);
  if (!parsed) die("unreadable sign-in record");
  return std::move(*parsed);
}

std::vector<std::string> Fakes::issued(std::string_view kind) {
  const json::Value seen = identity();
  std::vector<std::string> tokens;
  if (const json::Value* list = seen.find("issued")->find(kind))
    for (const auto& token : *list->as_array()) tokens.emplace_back(token.as_str().value_or(""));
  return tokens;
}

std::string Fakes::complaints() { return json::write_compact(*identity().find("complaints")); }

}  // namespace kavro::test
