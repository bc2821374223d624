/*
 * Turns failure texts and error bodies into SignInError values, without state or requests. Both
 * OAuth functions read the body through read_oauth_error and word unknown errors through
 * described; they differ in that a poll's answer may also mean that polling goes on.
 */
#include "core/account/signin_errors.hpp"

#include <optional>

#include <fmt/format.h>

#include "core/json/json_record.hpp"

namespace kavro {

namespace {

constexpr std::string_view kAzureSetUp =
    "The Azure application is not configured for personal Microsoft accounts with public client flows enabled. "
    "See /usr/share/doc/kavro/AUTH_SETUP.md.";

// None covers both broken JSON and a body without a fitting error field; each caller then chooses
// its own text.
std::optional<OAuthError> read_oauth_error(std::string_view body) {
  auto parsed = json::read<OAuthError>(body);
  if (!parsed) return std::nullopt;
  return std::move(*parsed);
}

SignInError described(const OAuthError& answer) {
  return SignInError::unexpected(fmt::format("{}: {}", answer.error, first_line(answer.error_description)));
}

}  // namespace

std::string_view first_line(std::string_view text) {
  const auto feed = text.find('\n');
  if (feed == std::string_view::npos) return text;
  std::string_view line = text.substr(0, feed);
  // Only a carriage return directly before the feed goes: "bad\r\nmore" gives "bad", while "bad\r"
  // without a feed stays whole.
  if (line.ends_with('\r')) line.remove_suffix(1);
  return line;
}

SignInError sign_in_error_from_http(std::string_view failure, std::string_view address) {
  std::string text(failure);
  // An empty address has to be skipped: it would be found at every position and erase nothing, so
  // the loop would never end. The search resumes at the same index because the erased part's
  // successor has moved there.
  if (!address.empty())
    for (auto at = text.find(address); at != std::string::npos; at = text.find(address, at))
      text.erase(at, address.size());
  return SignInError::service_unavailable(std::move(text));
}

SignInError sign_in_error_from_json(const json::Error& error) { return SignInError::unexpected(error.text()); }

SignInError sign_in_error_from_oauth(std::string_view body) {
  const auto answer = read_oauth_error(body);
  if (!answer) return SignInError::unexpected("unreadable OAuth response");
  if (answer->error == "invalid_client" || answer->error == "unauthorized_client")
    return SignInError::unexpected(std::string(kAzureSetUp));
  return described(*answer);
}

PollVerdict classify_poll_error(std::string_view body) {
  const auto answer = read_oauth_error(body);
  if (!answer) return {PollStep::failed, SignInError::unexpected("unreadable token response")};
  const std::string& word = answer->error;
  // Pending and slow_down are no failures, so their error stays at its default and only the step
  // counts.
  if (word == "authorization_pending") return {PollStep::pending, {}};
  if (word == "slow_down") return {PollStep::slow_down, {}};
  if (word == "access_denied" || word == "authorization_declined")
    return {PollStep::failed, SignInError::of(SignInCode::declined)};
  if (word == "expired_token" || word == "bad_verification_code")
    return {PollStep::failed, SignInError::of(SignInCode::code_expired)};
  return {PollStep::failed, described(*answer)};
}

}  // namespace kavro
