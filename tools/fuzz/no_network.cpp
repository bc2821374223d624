// The readers under fuzz sit beside request code that the targets never call; these stand in for the HTTP layer
// so the targets link without curl. Reaching one of them is a fault of the target.
#include <cstdlib>

#include "core/account/signin_http.hpp"
#include "core/net/http.hpp"

namespace kavro {

Result<std::string> request_json_body(HttpClient&, HttpMethod, std::string_view, const HttpHeaders&,
                                      std::optional<std::string_view>, std::string_view, std::size_t) {
  std::abort();
}

Result<std::string> get_bytes(HttpClient&, std::string_view, std::size_t) { std::abort(); }

Result<HttpResponse> http_send(HttpClient&, const HttpRequest&) { std::abort(); }

CoreError network_error(std::string_view, std::string_view) { std::abort(); }

Result<SignInAnswer> send_sign_in_request(HttpClient&, HttpRequest) { std::abort(); }

std::string_view without_query(std::string_view url) { return url.substr(0, url.find('?')); }

}  // namespace kavro
