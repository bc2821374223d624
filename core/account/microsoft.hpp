// The requests to the Microsoft identity platform for consumer accounts, made as a public client without a secret:
// the device code, its poll, and the token request of a caller-built form (refresh token or authorization code).
// Nothing here is retried; every failure is a CoreError of kind auth carrying the SignInError.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/app/context.hpp"
#include "core/base/cancel.hpp"
#include "core/base/error.hpp"
#include "core/base/url.hpp"
#include "core/json/json.hpp"

namespace kavro {

// The permissions every sign-in asks for.
inline constexpr std::string_view kMsaScope = "XboxLive.signin offline_access";

// The application id of a sign-in with what sends its requests. Lives as long as the sign-in step using it.
struct MsaClient {
  std::string client_id;    // trimmed, never empty
  const CoreContext& core;  // the shared HTTP client, the services' addresses, the clock of the poll's waits
};

// The answer of the device-code endpoint, handed to the page unchanged.
struct DeviceCode {
  std::string device_code;
  std::string user_code;
  std::string verification_uri;
  std::uint64_t expires_in = 0;  // seconds
  std::uint64_t interval = 0;    // seconds
  std::string message;
  bool operator==(const DeviceCode&) const = default;
};

constexpr auto json_record(json::Of<DeviceCode>) {
  using json::field;
  return json::record(
      "DeviceCode", field("device_code", &DeviceCode::device_code), field("user_code", &DeviceCode::user_code),
      field("verification_uri", &DeviceCode::verification_uri), field("expires_in", &DeviceCode::expires_in),
      field("interval", &DeviceCode::interval), field("message", &DeviceCode::message, json::defaulted));
}

// The answer of the token endpoint.
struct MsaTokens {
  std::string access_token;
  std::string refresh_token;
  std::uint64_t expires_in = 0;  // seconds
  bool operator==(const MsaTokens&) const = default;
};

constexpr auto json_record(json::Of<MsaTokens>) {
  using json::field;
  return json::record("MsaTokens", field("access_token", &MsaTokens::access_token),
                      field("refresh_token", &MsaTokens::refresh_token), field("expires_in", &MsaTokens::expires_in));
}

// "{microsoft_identity}/consumers/oauth2/v2.0/devicecode" and ".../token".
std::string device_code_endpoint(const Endpoints& endpoints);
std::string token_endpoint(const Endpoints& endpoints);

// The client for the id as the settings hold it, trimmed of white space. A blank id is missing_client_id (no
// request is sent); the id is not checked otherwise.
Result<MsaClient> client_id_from_settings(const CoreContext& core, std::string_view client_id);

// Asks for a device code (form: client_id, scope). A non-2xx answer is sign_in_error_from_oauth of its body; a
// request that cannot be sent or read is service_unavailable; a 2xx body that is no DeviceCode is unexpected.
Result<DeviceCode> device_code_request(const MsaClient& client);

// Polls the token endpoint until the player has finished: waits the interval (1 s when 0; +5 s for each slow_down,
// kept for the later waits) before every request, watching `cancel` (a cancel during a wait is declined, a request
// under way is finished first); past the code's lifetime (taken once, before the first wait) ends with code_expired
// without a request. Answers are classified by classify_poll_error. The tokens of a success are registered for
// masking ("msa_token", "refresh_token") before they are returned. Arithmetic on the interval and the lifetime
// saturates.
Result<MsaTokens> poll_device_code(const MsaClient& client, const DeviceCode& code, const CancelToken& cancel);

// Posts the caller's whole form (grant type, client_id and the grant's keys, in the caller's order) to the token
// endpoint. A non-2xx answer whose OAuth error is exactly invalid_grant or interaction_required is session_expired,
// any other is sign_in_error_from_oauth; the tokens of a success are registered for masking as above.
Result<MsaTokens> msa_token_request(const MsaClient& client, const Form& form);

// The form of a refresh: grant_type=refresh_token, client_id, refresh_token, scope (in this order).
Form refresh_token_form(const MsaClient& client, std::string_view refresh_token);

}  // namespace kavro
