/*
 * Sends OAuth forms to the Microsoft identity service to obtain a device code, wait for the user's
 * approval, or trade a refresh token for new tokens. A device sign-in passes the result of
 * device_code_request to poll_device_code; a refresh passes refresh_token_form to
 * msa_token_request. Both need the client that client_id_from_settings builds, and both end in
 * read_tokens. Nothing is saved here: the tokens go back to the caller.
 */
#include "core/account/microsoft.hpp"

#include <utility>

#include "core/account/signin_errors.hpp"
#include "core/account/signin_http.hpp"
#include "core/base/clock.hpp"
#include "core/base/redact.hpp"
#include "core/base/saturate.hpp"
#include "core/base/text.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace {

constexpr std::uint64_t kSlowDownSecs = 5;

std::string identity_address(const Endpoints& endpoints, std::string_view path) {
  // Trailing slashes are dropped because path brings its own; a base ending in two still gives a
  // single slash at the join.
  std::string base = endpoints.microsoft_identity;
  while (base.ends_with('/')) base.pop_back();
  return base + std::string(path);
}

// An answer can still carry an error status, so callers test it with is_success before choosing
// how to parse the text.
Result<SignInAnswer> post_form(const MsaClient& client, const std::string& url, const Form& form) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = url;
  request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  request.body = encode_form(form);
  return send_sign_in_request(*client.core.http, std::move(request));
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

template <class T>
Result<T> read_answer(std::string_view text) {
  auto value = json::read<T>(text);
  if (!value) return fail(sign_in_failure(sign_in_error_from_json(value.error())));
  return std::move(*value);
}

// Registers both tokens for redaction before any caller sees them.
Result<MsaTokens> read_tokens(std::string_view text) {
  MsaTokens tokens = TRY(read_answer<MsaTokens>(text));
  register_secret(tokens.access_token, "msa_token");
  register_secret(tokens.refresh_token, "refresh_token");
  return tokens;
}

}  // namespace

std::string device_code_endpoint(const Endpoints& endpoints) {
  return identity_address(endpoints, "/consumers/oauth2/v2.0/devicecode");
}

std::string token_endpoint(const Endpoints& endpoints) {
  return identity_address(endpoints, "/consumers/oauth2/v2.0/token");
}

Result<MsaClient> client_id_from_settings(const CoreContext& core, std::string_view client_id) {
  const std::string_view trimmed = trim_white_space(client_id);
  if (trimmed.empty()) return fail(sign_in_failure(SignInError::of(SignInCode::missing_client_id)));
  return MsaClient{std::string(trimmed), core};
}

Result<DeviceCode> device_code_request(const MsaClient& client) {
  const Form form{{"client_id", client.client_id}, {"scope", std::string(kMsaScope)}};
  const SignInAnswer answer = TRY(post_form(client, device_code_endpoint(client.core.endpoints), form));
  if (!is_success(answer.status)) return fail(sign_in_failure(sign_in_error_from_oauth(answer.text)));
  return read_answer<DeviceCode>(answer.text);
}

Result<MsaTokens> poll_device_code(const MsaClient& client, const DeviceCode& code, const CancelToken& cancel) {
  Clock& clock = *client.core.clock;
  // A zero interval becomes one second, so the loop cannot poll without a pause.
  std::uint64_t interval = code.interval == 0 ? 1 : code.interval;
  // Both steps saturate, so a huge expires_in gives a far deadline instead of wrapping into the
  // past.
  const Clock::Instant deadline = saturating_later(
      clock.now(), std::chrono::duration_cast<Clock::Instant::duration>(saturating_seconds(code.expires_in)));
  const Form form{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"client_id", client.client_id},
                  {"device_code", code.device_code}};
  const std::string url = token_endpoint(client.core.endpoints);
  for (;;) {
    // The wait comes before each request, the first included. Cancelling ends it and is reported
    // as declined, like a refusal by the user.
    if (!clock.sleep_unless_cancelled(saturating_seconds(interval), cancel))
      return fail(sign_in_failure(SignInError::of(SignInCode::declined)));
    // Checked after the sleep, so no request follows the deadline. With 900 seconds of validity,
    // waking at exactly 900 still polls, while waking at 905 gives code_expired.
    if (clock.now() > deadline) return fail(sign_in_failure(SignInError::of(SignInCode::code_expired)));
    const SignInAnswer answer = TRY(post_form(client, url, form));
    if (is_success(answer.status)) return read_tokens(answer.text);
    PollVerdict verdict = classify_poll_error(answer.text);
    switch (verdict.step) {
      // Leaves the switch only; the loop then waits again with the same interval.
      case PollStep::pending: break;
      // The longer wait lasts for the rest of the loop: 5 seconds becomes 10, and a second
      // slow_down makes it 15.
      case PollStep::slow_down: interval = saturating_add(interval, kSlowDownSecs); break;
      case PollStep::failed: return fail(sign_in_failure(std::move(verdict.error)));
    }
  }
}

Result<MsaTokens> msa_token_request(const MsaClient& client, const Form& form) {
  const SignInAnswer answer = TRY(post_form(client, token_endpoint(client.core.endpoints), form));
  if (is_success(answer.status)) return read_tokens(answer.text);
  // These two answers mean the refresh token no longer works without the user, so they become
  // session_expired, which makes account_session flag the account. Other refusals, and text that
  // is not an OAuth error, go to the general mapping below.
  if (auto refused = json::read<OAuthError>(answer.text);
      refused && (refused->error == "invalid_grant" || refused->error == "interaction_required"))
    return fail(sign_in_failure(SignInError::of(SignInCode::session_expired)));
  return fail(sign_in_failure(sign_in_error_from_oauth(answer.text)));
}

// Asks for the same scope as device_code_request, so a refresh requests the access the sign-in
// did.
Form refresh_token_form(const MsaClient& client, std::string_view refresh_token) {
  return Form{{"grant_type", "refresh_token"},
              {"client_id", client.client_id},
              {"refresh_token", std::string(refresh_token)},
              {"scope", std::string(kMsaScope)}};
}

}  // namespace kavro
