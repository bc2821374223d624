/*
 * Checks how failures met during sign-in become one SignInError: an OAuth error body, the same
 * kind of body while polling for a device code, a JSON reading error and a transport error. The
 * tests call plain functions with fixed text, so they need no server and share no state. Expected
 * values are compared whole where possible, and CoreError::auth shows how the error reads once it
 * is wrapped for display.
 */
#include "core/account/signin_errors.hpp"

#include <gtest/gtest.h>

#include <string>

#include "core/json/json_record.hpp"

namespace kavro {
namespace {

// Only a line feed ends the line. A carriage return is dropped when it stands right before that
// line feed and kept elsewhere, and a leading line feed gives an empty line.
TEST(FirstLine, StopsAtTheFirstLineFeedAndDropsTheCarriageReturnBeforeIt) {
  EXPECT_EQ(first_line("one\r\ntwo"), "one");
  EXPECT_EQ(first_line("one\ntwo\n"), "one");
  EXPECT_EQ(first_line("one\rtwo"), "one\rtwo");
  EXPECT_EQ(first_line("\nrest"), "");
  EXPECT_EQ(first_line(""), "");
}

// The two words about the client's registration give the set-up text in place of the service's own
// description. The match is exact, so "Invalid_Client" is reported like an ordinary word.
TEST(SignInErrorFromOAuth, EveryAnswerOfTheIdentityPlatformIsUnexpected) {
  constexpr std::string_view kAzure =
      "The Azure application is not configured for personal Microsoft accounts with public client flows enabled. "
      "See /usr/share/doc/kavro/AUTH_SETUP.md.";
  struct Case {
    const char* body;
    std::string text;
  };
  // An ordinary word gives "word: first line", and the colon and space remain when there is no
  // description. A missing, repeated or non-text "error" makes the whole body unreadable.
  const Case cases[] = {
      {R"({"error":"invalid_scope","error_description":"AADSTS70011: bad scope.\r\nTrace ID: 1"})",
       "invalid_scope: AADSTS70011: bad scope."},
      {R"({"error":"invalid_scope"})", "invalid_scope: "},
      {R"({"error":"invalid_client","error_description":"AADSTS7000218: needs a secret"})", std::string(kAzure)},
      {R"({"error":"unauthorized_client"})", std::string(kAzure)},
      {R"({"error":"Invalid_Client","error_description":"x"})", "Invalid_Client: x"},
      {"<html><body>500 Internal Server Error</body></html>", "unreadable OAuth response"},
      {R"({"error_description":"no error key"})", "unreadable OAuth response"},
      {R"({"error":42})", "unreadable OAuth response"},
      {R"({"error":"a","error":"b"})", "unreadable OAuth response"},
      {"", "unreadable OAuth response"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    const SignInError error = sign_in_error_from_oauth(c.body);
    EXPECT_EQ(error, SignInError::unexpected(c.text));
    EXPECT_EQ(CoreError::auth(error).display(), "Unexpected authentication response: " + c.text);
  }
}

// Two words keep the poll going, and slow_down has a step of its own so that the caller can tell
// it from plain waiting. Anything else ends the poll with an error.
TEST(ClassifyPollError, TheWordDecidesExactlyAndLetterCaseCounts) {
  const auto failed = [](SignInError e) { return PollVerdict{PollStep::failed, std::move(e)}; };
  struct Case {
    const char* body;
    PollVerdict verdict;
  };
  // The waiting verdicts carry an empty error. Both words for a refusal map to declined and both
  // words for a stale code to code_expired. An unreadable body is named a token response here, not
  // an OAuth response.
  const Case cases[] = {
      {R"({"error":"authorization_pending","error_description":"AADSTS70016: pending"})", {PollStep::pending, {}}},
      {R"({"error":"slow_down"})", {PollStep::slow_down, {}}},
      {R"({"error":"Slow_Down"})", failed(SignInError::unexpected("Slow_Down: "))},
      {R"({"error":"access_denied"})", failed(SignInError::of(SignInCode::declined))},
      {R"({"error":"authorization_declined"})", failed(SignInError::of(SignInCode::declined))},
      {R"({"error":"expired_token"})", failed(SignInError::of(SignInCode::code_expired))},
      {R"({"error":"bad_verification_code"})", failed(SignInError::of(SignInCode::code_expired))},
      // No Azure set-up text in the poll: the word and the first line, as for any other word.
      {R"({"error":"invalid_client","error_description":"AADSTS7000218: secret\nline two"})",
       failed(SignInError::unexpected("invalid_client: AADSTS7000218: secret"))},
      {"<!DOCTYPE html><html>500</html>", failed(SignInError::unexpected("unreadable token response"))},
      {R"({"description":"no error"})", failed(SignInError::unexpected("unreadable token response"))},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    EXPECT_EQ(classify_poll_error(c.body), c.verdict);
  }
}

TEST(SignInErrorFromJson, CarriesTheReadersTextWithItsPlace) {
  auto read = json::read<OAuthError>("{\n  \"error_description\": \"x\"\n}");
  ASSERT_FALSE(read);
  const SignInError error = sign_in_error_from_json(read.error());
  EXPECT_EQ(error.code, SignInCode::unexpected);
  EXPECT_TRUE(error.text.starts_with("missing field `error` at line 3 column")) << error.text;
  // A place of 0, 0 means there is none, and the text stays without an "at line" ending.
  EXPECT_EQ(sign_in_error_from_json(json::Error{"invalid type", 0, 0}), SignInError::unexpected("invalid type"));
}

// The address is cut out of the transport's message wherever it came from, which leaves the empty
// brackets. A message without it passes unchanged.
TEST(SignInErrorFromHttp, NeverCarriesTheRequestsAddress) {
  const std::string address = "https://login.example/consumers/oauth2/v2.0/token";
  const SignInError error =
      sign_in_error_from_http("error sending request for url (" + address + "): timed out", address);
  EXPECT_EQ(error, SignInError::service_unavailable("error sending request for url (): timed out"));
  EXPECT_EQ(CoreError::auth(error).display(),
            "Microsoft or Minecraft services are unreachable: error sending request for url (): timed out");
  EXPECT_EQ(sign_in_error_from_http("Couldn't connect to server", address).text, "Couldn't connect to server");
}

}  // namespace
}  // namespace kavro
