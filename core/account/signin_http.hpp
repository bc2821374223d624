// How every request of the sign-in and of the token chain is sent: once, never retried, its answer taken as text.
#pragma once

#include <cstdint>
#include <string>

#include "core/base/error.hpp"
#include "core/net/http.hpp"

namespace kavro {

struct SignInAnswer {
  std::uint16_t status = 0;
  std::string text;  // the body as UTF-8, invalid sequences replaced by U+FFFD
};

// The largest answer body a sign-in request reads; a longer one is a failure of the request.
inline constexpr std::size_t kSignInBodyLimit = 1 << 20;

// One send of the request. A request that cannot be sent, or whose body breaks off or runs past the limit, is the
// auth error service_unavailable with the client's failure text (without the address).
Result<SignInAnswer> send_sign_in_request(HttpClient& http, HttpRequest request);

// The auth error made of a SignInError.
inline CoreError sign_in_failure(SignInError error) { return CoreError::auth(std::move(error)); }

}  // namespace kavro
