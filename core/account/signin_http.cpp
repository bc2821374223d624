/*
 * Caps the answer's size, sends once and turns a failed send into an auth error; an HTTP error
 * status still counts as an answer, left to the caller.
 */
#include "core/account/signin_http.hpp"

#include "core/account/signin_errors.hpp"
#include "core/base/text.hpp"

namespace kavro {

Result<SignInAnswer> send_sign_in_request(HttpClient& http, HttpRequest request) {
  request.max_body_bytes = kSignInBodyLimit;
  SendOutcome outcome = http_send_once(http, request);
  if (outcome.failure || !outcome.response)
    return fail(sign_in_failure(sign_in_error_from_http(outcome.failure.value_or("no response"), request.url)));
  return SignInAnswer{outcome.response->status, lossy_utf8_text(outcome.response->body)};
}

}  // namespace kavro
