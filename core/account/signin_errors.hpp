// The conversions that turn what the Microsoft, Xbox and Minecraft services answer (or fail to answer) into one
// SignInError: the HTTP client's failures, answers that do not fit their record, and the OAuth error body of the
// Microsoft identity platform, including the classification of a device-code poll's answer.
#pragma once

#include <string>
#include <string_view>

#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace kavro {

// The JSON body of an error answer of the Microsoft identity platform.
struct OAuthError {
  std::string error;
  std::string error_description;
  bool operator==(const OAuthError&) const = default;
};

constexpr auto json_record(json::Of<OAuthError>) {
  return json::record("OAuthError", json::field("error", &OAuthError::error),
                      json::field("error_description", &OAuthError::error_description, json::defaulted));
}

// The text up to the first line feed (a carriage return right before it dropped too); the whole text when it has
// none.
std::string_view first_line(std::string_view text);

// service_unavailable with the HTTP client's one-line failure text, every occurrence of the request's address
// taken out of it first (the client's own texts never hold it; this keeps it so for any text).
SignInError sign_in_error_from_http(std::string_view failure, std::string_view address);

// unexpected with the JSON reader's text, "{} at line {} column {}" when it knows the place.
SignInError sign_in_error_from_json(const json::Error& error);

// The error of a non-2xx answer of the device-code or token endpoint: always unexpected, with "unreadable OAuth
// response" for a body that is no OAuthError, the Azure set-up text for invalid_client and unauthorized_client,
// else "{error}: {first line of error_description}".
SignInError sign_in_error_from_oauth(std::string_view body);

enum class PollStep { pending, slow_down, failed };

// What a non-2xx answer to a device-code poll means. `error` is set only for `failed`.
struct PollVerdict {
  PollStep step = PollStep::failed;
  SignInError error;
  bool operator==(const PollVerdict&) const = default;
};

// Exact (case-sensitive) match of the OAuth error word: authorization_pending → pending, slow_down → slow down,
// access_denied and authorization_declined → declined, expired_token and bad_verification_code → code_expired,
// anything else → unexpected "{error}: {first line}"; an unreadable body → unexpected "unreadable token response".
PollVerdict classify_poll_error(std::string_view body);

}  // namespace kavro
