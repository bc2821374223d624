// The Microsoft token requests against the fake identity platform, with the poll's waits on a recording clock.
#include "core/account/microsoft.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/redact.hpp"
#include "support/sign_in_services.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;
using Waits = std::vector<std::chrono::nanoseconds>;

// The fixture's core sends requests to the fake and takes its waits from a recording clock, so
// long polls finish at once and the waits can be compared as a list.
class MicrosoftRequests : public test::SignInServicesTest {
 protected:
  // Dereferences the result unchecked, so it suits only ids that are not blank. The blank ones are
  // tested by calling client_id_from_settings directly.
  MsaClient client(std::string_view id = "client-id") { return *client_id_from_settings(core, id); }
  std::size_t token_requests() { return server->count("/microsoft/consumers/oauth2/v2.0/token"); }
  // The fields of every form the fake received at the path, as [[key, value], ...] texts.
  std::vector<std::string> forms(std::string_view path) {
    std::vector<std::string> out;
    const json::Value seen = server->identity();
    // The fake keeps the forms of all paths in one list in order of arrival. Filtering by path
    // keeps that order, so the results can be compared with the sequence of requests.
    for (const auto& form : *seen.find("forms")->as_array())
      if (form.find("path")->as_str() == path) out.push_back(json::write_compact(*form.find("fields")));
    return out;
  }
};

// Walks a sign-in from the device code to the tokens. The fake uses up one scripted poll answer
// for each token request and hands out tokens when the script runs out, so three entries mean four
// requests.
TEST_F(MicrosoftRequests, ADeviceCodeSignInPollsAtThePaceItIsToldUntilTheTokens) {
  server->script_identity(R"({"poll":["authorization_pending","authorization_pending","slow_down"]})");
  const MsaClient msa = client(" \tclient-id  ");
  auto code = device_code_request(msa);
  ASSERT_TRUE(code) << code.error().display();
  EXPECT_EQ(code->user_code, "FJJ8KYQZ2");
  EXPECT_EQ(code->verification_uri, "https://www.microsoft.com/link");
  EXPECT_EQ(code->interval, 5u);
  EXPECT_EQ(code->expires_in, 900u);
  EXPECT_TRUE(code->message.starts_with("To sign in, use a web browser")) << code->message;

  auto tokens = poll_device_code(msa, *code, CancelToken());
  ASSERT_TRUE(tokens) << tokens.error().display();
  // One full interval before the first request; the slow-down adds 5 seconds for the waits after it.
  EXPECT_EQ(clock->waits(), (Waits{5s, 5s, 5s, 10s}));
  // Four waits and four requests: each wait comes before its request, and there is none after the
  // tokens arrive.
  EXPECT_EQ(token_requests(), 4u);
  EXPECT_EQ(forms("/microsoft/consumers/oauth2/v2.0/devicecode"),
            std::vector<std::string>{R"([["client_id","client-id"],["scope","XboxLive.signin offline_access"]])"});
  const std::string poll_form = R"([["grant_type","urn:ietf:params:oauth:grant-type:device_code"],)"
                                R"(["client_id","client-id"],["device_code",")" +
                                code->device_code + R"("]])";
  // Each poll must send the identical form. The device code is taken from the first answer,
  // because the fake makes it up.
  EXPECT_EQ(forms("/microsoft/consumers/oauth2/v2.0/token"), std::vector<std::string>(4, poll_form));

  EXPECT_EQ(tokens->access_token, server->issued("msa_token").at(0));
  EXPECT_EQ(tokens->refresh_token, server->issued("refresh_token").at(0));
  EXPECT_EQ(tokens->expires_in, 3600u);
  // Both tokens are registered for masking as soon as they are received, before a caller has had
  // the chance to log them.
  EXPECT_EQ(redact("a " + tokens->access_token + " r " + tokens->refresh_token), "a <msa_token> r <refresh_token>");
  EXPECT_NE(redact(code->device_code), "<device_code>");  // the codes are not secrets of the player
}

TEST_F(MicrosoftRequests, ThePollEndsOnTimeOnCancelAndOnRefusals) {
  // The largest wait the clock's type can hold, about 292 years in nanoseconds. Intervals in
  // seconds that do not fit must end at this value instead of wrapping to a short or negative
  // wait.
  constexpr auto kForever = std::chrono::nanoseconds::max();
  struct Case {
    const char* name;
    std::string script;
    std::size_t cancel_at_wait;
    std::optional<SignInCode> fails_with;  // none: tokens
    Waits waits;
    std::size_t requests;
  };
  // Each case lists the waits and the number of requests, because the order of steps matters:
  // wait, check for cancel and deadline, then ask. With a lifetime of 0 the poll still waits 5 s
  // and sends nothing. With a lifetime of 5 it wakes exactly at the deadline and may still ask
  // once. A cancel in the second wait leaves one request, and it is reported as declined.
  const Case cases[] = {
      {"an interval of 0 polls every second",
       R"({"interval":0,"poll":["authorization_pending"]})",
       0,
       std::nullopt,
       {1s, 1s},
       2},
      {"two slow-downs add ten seconds", R"({"poll":["slow_down","slow_down"]})", 0, std::nullopt, {5s, 10s, 15s}, 3},
      {"a lifetime of 0 ends after the first wait", R"({"expires_in":0})", 0, SignInCode::code_expired, {5s}, 0},
      {"a lifetime just long enough", R"({"expires_in":5})", 0, std::nullopt, {5s}, 1},
      {"a cancel during a wait", R"({"poll":["authorization_pending"]})", 2, SignInCode::declined, {5s, 5s}, 1},
      {"expired_token",
       R"({"poll":["authorization_pending","expired_token"]})",
       0,
       SignInCode::code_expired,
       {5s, 5s},
       2},
      {"authorization_declined", R"({"poll":["authorization_declined"]})", 0, SignInCode::declined, {5s}, 1},
      {"access_denied", R"({"poll":["access_denied"]})", 0, SignInCode::declined, {5s}, 1},
      {"bad_verification_code", R"({"poll":["bad_verification_code"]})", 0, SignInCode::code_expired, {5s}, 1},
      // Numbers from the network at the top of their range: the waits and the deadline saturate.
      {"an interval and lifetime without end",
       R"({"interval":18446744073709551615,"expires_in":18446744073709551615})",
       0,
       std::nullopt,
       {kForever},
       1},
      {"a slow-down on the largest interval",
       R"({"interval":18446744073709551614,"expires_in":18446744073709551615,"poll":["slow_down","expired_token"]})",
       0,
       SignInCode::code_expired,
       {kForever, kForever},
       2},
      {"a wait past a short lifetime",
       R"({"interval":18446744073709551615})",
       0,
       SignInCode::code_expired,
       {kForever},
       0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    server->script_identity(c.script);
    // A new clock for each case starts with an empty list of waits and its own cancel setting.
    // Waits are counted from 1, so the 0 in most cases cancels nothing.
    auto fresh = std::make_shared<test::RecordingClock>();
    fresh->cancel_at_wait = c.cancel_at_wait;
    CoreContext timed = core;
    timed.clock = fresh;
    // The client has to be made from the context that holds the new clock; one made from core
    // would record its waits elsewhere and leave this list empty.
    const MsaClient msa = *client_id_from_settings(timed, "client-id");
    auto code = device_code_request(msa);
    ASSERT_TRUE(code) << code.error().display();
    auto tokens = poll_device_code(msa, *code, CancelToken());
    if (c.fails_with) {
      ASSERT_FALSE(tokens);
      EXPECT_EQ(tokens.error().kind, ErrorKind::auth);
      // Compares the whole error and not only its code, so these endings must carry no extra text
      // from the service.
      EXPECT_EQ(tokens.error().sign_in, SignInError::of(*c.fails_with));
    } else {
      EXPECT_TRUE(tokens) << tokens.error().display();
    }
    // In the slow-down case on the largest interval, adding 5 to 18446744073709551614 would wrap
    // to 3 in 64 bits. A second wait of kForever shows that the sum stays at the top instead.
    EXPECT_EQ(fresh->waits(), c.waits);
    EXPECT_EQ(token_requests(), c.requests);
  }
}

// An id made of white space counts as absent, and the refusal comes before anything is sent.
// Otherwise the id is only trimmed: its form is not checked, so "not-a-guid" passes and is left
// for the service to judge.
TEST_F(MicrosoftRequests, ABlankClientIdSendsNothing) {
  for (const std::string_view id : {"", "   ", "\t\n"}) {
    auto made = client_id_from_settings(core, id);
    ASSERT_FALSE(made);
    EXPECT_EQ(made.error().kind, ErrorKind::auth);
    EXPECT_EQ(made.error().sign_in.code, SignInCode::missing_client_id);
  }
  EXPECT_EQ(client("  not-a-guid ").client_id, "not-a-guid");
  EXPECT_EQ(server->requests("/microsoft").size(), 0u);
}

// The token holds a space and a plus sign because form encoding writes a space as "+". An
// unescaped plus would arrive as a space, and the fake would then not recognise the token.
TEST_F(MicrosoftRequests, TheRefreshFormGoesOutAsTheCallerBuiltIt) {
  server->script_identity(R"({"accept_refresh_tokens":["M.C540_BAY.seeded refresh+token"]})");
  const MsaClient msa = client();
  auto tokens = msa_token_request(msa, refresh_token_form(msa, "M.C540_BAY.seeded refresh+token"));
  ASSERT_TRUE(tokens) << tokens.error().display();
  EXPECT_EQ(forms("/microsoft/consumers/oauth2/v2.0/token"),
            std::vector<std::string>{R"([["grant_type","refresh_token"],["client_id","client-id"],)"
                                     R"(["refresh_token","M.C540_BAY.seeded refresh+token"],)"
                                     R"(["scope","XboxLive.signin offline_access"]])"});
  const auto recorded = server->requests("/microsoft/consumers/oauth2/v2.0/token");
  ASSERT_EQ(recorded.size(), 1u);
  // The body is form-encoded, so the header must say so for the service to read the fields at all.
  EXPECT_EQ(*recorded[0].find("headers")->find("content-type")->as_str(), "application/x-www-form-urlencoded");
}

// The challenge is sent with the authorize request and the verifier only with the exchange, where
// the service hashes it and compares. The constants were computed by other means, so the fake's
// check is not measured against itself.
TEST_F(MicrosoftRequests, AnAuthorizationCodeIsExchangedOnlyWithTheVerifierOfItsChallenge) {
  // A verifier and its S256 challenge, computed apart (Python's hashlib and base64).
  const std::string verifier = "0f1e2d3c4b5a49687766554433221100aabbccddeeff40118899aabbccddeeff";
  const std::string challenge = "gzT3oh292E45iP5WJZcZGikMBSd33k2rNA6fokNqtsM";
  // The same address has to go into the authorize request and into the exchange, so both lambdas
  // take it from here.
  const std::string redirect = core.endpoints.microsoft_identity + "/common/oauth2/nativeclient";
  const MsaClient msa = client();
  // The fake signs the player in at once and redirects with a code bound to the challenge.
  const auto authorize = [&] {
    const Form query{{"client_id", msa.client_id},      {"response_type", "code"},        {"redirect_uri", redirect},
                     {"scope", std::string(kMsaScope)}, {"prompt", "select_account"},     {"state", "s1"},
                     {"code_challenge", challenge},     {"code_challenge_method", "S256"}};
    HttpRequest request;
    request.url = core.endpoints.microsoft_identity + "/consumers/oauth2/v2.0/authorize?" + encode_form(query);
    return http_send(*core.http, request);
  };
  const auto exchange = [&](std::string_view code, std::string_view with) {
    return msa_token_request(msa, Form{{"grant_type", "authorization_code"},
                                       {"client_id", msa.client_id},
                                       {"code", std::string(code)},
                                       {"redirect_uri", redirect},
                                       {"code_verifier", std::string(with)},
                                       {"scope", std::string(kMsaScope)}});
  };
  ASSERT_TRUE(authorize());
  auto tokens = exchange(server->issued("code").at(0), verifier);
  ASSERT_TRUE(tokens) << tokens.error().display();
  EXPECT_EQ(tokens->refresh_token, server->issued("refresh_token").at(0));

  ASSERT_TRUE(authorize());
  // Only the first character differs, "1" for "0", so length and alphabet still fit and the hash
  // alone is wrong. A second authorize supplies a fresh code, so the refusal cannot come from
  // using a code twice.
  auto refused = exchange(server->issued("code").at(1), std::string(verifier).replace(0, 1, "1"));
  ASSERT_FALSE(refused);
  // A refused code gives the same outcome as a refused refresh token: the player has to sign in
  // again.
  EXPECT_EQ(refused.error().sign_in.code, SignInCode::session_expired);

  // An application without the native-client redirect: the page says so in the words the sign-in looks for.
  server->script_identity(R"({"authorize":"invalid_redirect"})");
  auto page = authorize();
  // The refusal arrives as an ordinary page and not as a failed request, so a caller can recognise
  // it only by the words in the body.
  ASSERT_TRUE(page);
  EXPECT_NE(page->body.find("redirect_uri"), std::string::npos);
  EXPECT_NE(page->body.find("is not valid"), std::string::npos);
}

// Answers are checked strictly against their record, and the start of the error text names the
// field at fault. The exception is a device code without a message, which is accepted because that
// field is optional.
TEST_F(MicrosoftRequests, AnswersThatDoNotFitTheirRecordAreUnexpected) {
  const std::string devicecode = "/microsoft/consumers/oauth2/v2.0/devicecode";
  const std::string token = "/microsoft/consumers/oauth2/v2.0/token";
  struct Case {
    const char* name;
    std::string path;
    int status;
    std::string body;
    std::string text_start;  // of the unexpected error; empty: the answer fits
  };
  // The status decides how a body is read: the OAuth error sent with 200 is taken for a device
  // code and reported by its first missing field, while the one sent with 400 is read as an error
  // and shown as "odd: " and its description. There the lone byte E9 becomes EF BF BD, the UTF-8
  // form of the replacement character.
  const Case cases[] = {
      {"a device code without interval", devicecode, 200,
       R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":900,"message":"m"})",
       "missing field `interval`"},
      {"an OAuth error with status 200", devicecode, 200, R"({"error":"invalid_request"})",
       "missing field `device_code`"},
      {"a device code without message", devicecode, 200,
       R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":900,"interval":5})", ""},
      {"a negative interval", devicecode, 200,
       R"({"device_code":"d","user_code":"u","verification_uri":"v","expires_in":900,"interval":-5})",
       "invalid value: integer `-5`"},
      {"a key given twice", devicecode, 200,
       R"({"device_code":"d","device_code":"e","user_code":"u","verification_uri":"v","expires_in":9,"interval":5})",
       "duplicate field `device_code`"},
      {"tokens without a refresh token", token, 200, R"({"access_token":"a","expires_in":3600})",
       "missing field `refresh_token`"},
      {"a fractional lifetime", token, 200, R"({"access_token":"a","refresh_token":"r","expires_in":36.5})",
       "invalid type: floating point `36.5`"},
      // Bytes that are not UTF-8 are read with replacement characters, not refused.
      {"an error description that is not UTF-8", token, 400, "{\"error\":\"odd\",\"error_description\":\"caf\xE9\"}",
       "odd: caf\xEF\xBF\xBD"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    // A fixed answer replaces the fake's own for that path. The reset before it keeps one case's
    // answer from serving the next.
    server->add({.path = c.path, .status = c.status, .body = c.body});
    const MsaClient msa = client();
    std::optional<CoreError> error;
    // The path also selects the call to make, since each of the two requests reads its answer into
    // a different record.
    if (c.path == devicecode) {
      if (auto code = device_code_request(msa); !code) error = code.error();
    } else {
      if (auto tokens = msa_token_request(msa, refresh_token_form(msa, "r")); !tokens) error = tokens.error();
    }
    if (c.text_start.empty()) {
      EXPECT_FALSE(error) << error->display();
      continue;
    }
    ASSERT_TRUE(error);
    EXPECT_EQ(error->sign_in.code, SignInCode::unexpected);
    EXPECT_TRUE(error->sign_in.text.starts_with(c.text_start)) << error->sign_in.text;
  }
}

TEST_F(MicrosoftRequests, AServiceThatCannotBeReachedIsUnavailableWithoutItsAddress) {
  CoreContext nowhere = core;
  // Port 1 on the loopback address normally has no listener, so the connection fails at once
  // without leaving the machine. The path holds a distinctive word, so a leaked address would show
  // in the checks below.
  nowhere.endpoints.microsoft_identity = "http://127.0.0.1:1/nowhere";
  const MsaClient msa = *client_id_from_settings(nowhere, "client-id");
  auto code = device_code_request(msa);
  ASSERT_FALSE(code);
  EXPECT_EQ(code.error().sign_in.code, SignInCode::service_unavailable);
  // The error must still say something about the cause; dropping the whole text would pass the
  // address checks but leave nothing to diagnose with.
  EXPECT_FALSE(code.error().sign_in.text.empty());
  EXPECT_EQ(code.error().display().find("127.0.0.1"), std::string::npos) << code.error().display();
  EXPECT_EQ(code.error().display().find("nowhere"), std::string::npos) << code.error().display();
}

}  // namespace
}  // namespace kavro
