// The JSON request operations: get_bytes / request_json_body with the body decoded into a record.
// Include this only where bodies are decoded (it pulls in the record reader).
#pragma once

#include <string>
#include <string_view>

#include "core/json/json_record.hpp"
#include "core/net/http.hpp"

namespace kavro {

// get_bytes, then the body read as T; a json error names the full address.
template <class T>
Result<T> get_json(HttpClient& client, std::string_view url) {
  auto body = TRY(get_bytes(client, url));
  auto value = json::read<T>(body);
  if (!value) return fail(json::core_error(std::string(url), value.error()));
  return std::move(*value);
}

// request_json_body without a request body, then the answer read as T; a json error names the
// address without its query.
template <class T>
Result<T> request_json(HttpClient& client, HttpMethod method, std::string_view url, const HttpHeaders& headers,
                       std::string_view label, std::size_t max_bytes = kMaxDocumentBytes) {
  auto body = TRY(request_json_body(client, method, url, headers, std::nullopt, label, max_bytes));
  auto value = json::read<T>(body);
  if (!value) return fail(json::core_error(std::string(without_query(url)), value.error()));
  return std::move(*value);
}

// The same with a request body: a record (or json::Value) sent as compact JSON.
template <class T, class Body>
Result<T> request_json(HttpClient& client, HttpMethod method, std::string_view url, const HttpHeaders& headers,
                       const Body& body, std::string_view label, std::size_t max_bytes = kMaxDocumentBytes) {
  const std::string text = json::write_compact(body);
  auto answer = TRY(request_json_body(client, method, url, headers, std::string_view(text), label, max_bytes));
  auto value = json::read<T>(answer);
  if (!value) return fail(json::core_error(std::string(without_query(url)), value.error()));
  return std::move(*value);
}

}  // namespace kavro
