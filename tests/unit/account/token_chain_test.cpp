// The Xbox and Minecraft token chain: its small readers, the whole chain against the fake services, and every
// refusal the sign-in services can answer mapped to its sign-in error.
#include "core/account/token_chain.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/base/redact.hpp"
#include "core/json/json_record.hpp"
#include "support/sign_in_services.hpp"

namespace kavro {
namespace {

using namespace std::chrono_literals;

// Dereferences without a check, so it is only for literals known to be valid JSON.
json::Value parsed(std::string_view text) { return *json::parse(text); }

// The text must be a list of objects; any other element would be dereferenced as an object it is
// not.
std::vector<json::Object> claims(std::string_view text) {
  std::vector<json::Object> out;
  // Held in a variable so that the array the loop walks lives as long as the loop.
  const json::Value list = parsed(text);
  for (const auto& value : *list.as_array()) out.push_back(*value.as_object());
  return out;
}

TEST(TokenChainReaders, IdentityTokenClaimsAndOwnership) {
  EXPECT_EQ(xbox_identity_token("1234", "xsts.token"), "XBL3.0 x=1234;xsts.token");

  // A claim counts only when it is text: the number 5 and the object without "uhs" are passed
  // over, and "second" is the first that fits.
  EXPECT_EQ(first_claim(claims(R"([{"uhs":5},{"xid":"x"},{"uhs":"second"},{"uhs":"third"}])"), "uhs"), "second");
  // With no text value under the key, or no claims at all, the answer is empty and not an error,
  // which leaves the caller to look elsewhere.
  EXPECT_EQ(first_claim(claims(R"([{"uhs":null},{"uhs":["a"]}])"), "uhs"), std::nullopt);
  EXPECT_EQ(first_claim({}, "uhs"), std::nullopt);

  struct Case {
    const char* entitlements;
    bool owned;
  };
  // One item with exactly one of the two product names is enough. Items that are no objects or
  // have no text name are skipped, letter case counts, and a longer name such as
  // "game_minecraft_bedrock" is no match. An "items" that is no list, or a top level that is no
  // object, counts as not owned.
  const Case cases[] = {
      {R"({"items":[{"name":"product_minecraft","signature":"s"}]})", true},
      {R"({"items":[{"name":"game_minecraft"}]})", true},
      {R"({"items":[1,"game_minecraft",{"name":7},{"name":"Game_Minecraft"},{"name":"game_minecraft"}]})", true},
      {R"({"items":[{"name":"Game_Minecraft"},{"name":"game_minecraft_bedrock"}]})", false},
      {R"({"items":[]})", false},
      {R"({"items":{"name":"game_minecraft"}})", false},
      {R"([{"name":"game_minecraft"}])", false},
      {R"({})", false},
  };
  for (const auto& c : cases) EXPECT_EQ(owns_minecraft(parsed(c.entitlements)), c.owned) << c.entitlements;
}

TEST(TokenChainReaders, XboxRefusalsByTheirNumber) {
  struct Case {
    const char* body;
    SignInError error;
    std::string message;
  };
  // Eight numbers have a meaning of their own. Any other keeps its number in the error so that the
  // player can quote it. XErr must be a whole number that is not negative: as a text, as -1 or as
  // 2148916233.0 it reads as 0, the same as a body without one.
  const Case cases[] = {
      {R"({"XErr":2148916227})", SignInError::of(SignInCode::banned), "The Xbox account is banned or suspended."},
      {R"({"XErr":2148916229})", SignInError::of(SignInCode::child_account),
       "This is a child account. An adult must add it to a Microsoft Family group first."},
      {R"({"Identity":"0","XErr":2148916233,"Message":"","Redirect":"https://start.ui.xboxlive.com/CreateAccount"})",
       SignInError::of(SignInCode::no_xbox_account), ""},
      {R"({"XErr":2148916234})", SignInError::of(SignInCode::terms), ""},
      {R"({"XErr":2148916235})", SignInError::of(SignInCode::region_unavailable),
       "Xbox Live is not available in your account's country or region."},
      {R"({"XErr":2148916236})", SignInError::of(SignInCode::adult_verification), ""},
      {R"({"XErr":2148916237})", SignInError::of(SignInCode::adult_verification), ""},
      {R"({"XErr":2148916238})", SignInError::of(SignInCode::child_account), ""},
      {R"({"XErr":2148916228})", SignInError::xsts(2148916228), "Xbox Live rejected the sign-in (XErr 2148916228)."},
      {R"({"XErr":2148916232})", SignInError::xsts(2148916232), ""},
      {R"({"XErr":"2148916233"})", SignInError::xsts(0), "Xbox Live rejected the sign-in (XErr 0)."},
      {R"({"XErr":-1})", SignInError::xsts(0), ""},
      {R"({"XErr":2148916233.0})", SignInError::xsts(0), ""},
      {R"([2148916233])", SignInError::xsts(0), ""},
      {"Unauthorized", SignInError::xsts(0), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.body);
    // Two steps are tested together: xerr_of takes the number from the body, and xsts_refusal
    // turns it into the error.
    EXPECT_EQ(xsts_refusal(xerr_of(c.body)), c.error);
    if (!c.message.empty()) {
      EXPECT_EQ(CoreError::auth(c.error).display(), c.message);
    }
  }
}

// Adds to the shared services fixture what the chain needs: a script that lets a fixed refresh
// token in, and a sign-in that starts from that token, so no test has to go through the browser or
// device steps first.
class TokenChain : public test::SignInServicesTest {
 protected:
  // The fake accepts it only because script() lists it, so each test calls script() before
  // sign_in().
  static constexpr std::string_view kSeeded = "M.C540_BAY.0.U.-seeded-refresh-token";

  // A script, with the seeded refresh token accepted, so that a refresh can start the chain.
  void script(std::string_view extra = "") {
    // The extra part is bare members without outer braces or a leading comma. For example,
    // "xuid":null gives {"accept_refresh_tokens":["M.C540_BAY..."],"xuid":null}.
    std::string text = R"({"accept_refresh_tokens":[")" + std::string(kSeeded) + "\"]";
    if (!extra.empty()) text += "," + std::string(extra);
    server->script_identity(text + "}");
  }
  MsaClient client() { return *client_id_from_settings(core, "client-id"); }
  // A refresh of the seeded token, then the chain.
  Result<MinecraftSession> sign_in() {
    const MsaClient msa = client();
    // TRY returns the error of a failed refresh at once, so the result of sign_in() may come from
    // the refresh as well as from the chain.
    const MsaTokens tokens = TRY(msa_token_request(msa, refresh_token_form(msa, kSeeded)));
    return xbox_minecraft_login(msa, tokens);
  }
  std::string issued(std::string_view kind) {
    const auto tokens = server->issued(kind);
    // With nothing issued the answer is empty text, so a comparison fails with a readable message
    // and front() is not called on an empty list.
    return tokens.empty() ? std::string() : tokens.front();
  }
  std::int64_t now() const { return unix_seconds(*clock); }
};

// The good path from start to end: the session, the requests in their order, and the masking of
// the tokens it picked up.
TEST_F(TokenChain, FiveRequestsMakeTheSessionAndItsTokensAreMasked) {
  script();
  auto session = sign_in();
  ASSERT_TRUE(session) << session.error().display();
  EXPECT_EQ(server->complaints(), "[]");
  // The refresh token in the session is the one issued by the refresh, not the seeded one. The
  // expiry is a moment, not a length: the fake's lifetime of 86400 seconds added to the current
  // time.
  EXPECT_EQ(*session, (MinecraftSession{"986dec87b7ec47ff89ff033fdb95c4b5", "HowDoesAuthWork", "2535428506343465",
                                        issued("mc_token"), issued("refresh_token"), now() + 86400}));

  std::vector<std::string> order;
  for (const auto& request : server->requests())
    order.push_back(std::string(*request.find("method")->as_str()) + " " +
                    std::string(*request.find("path")->as_str()));
  // Six entries: the refresh that starts things off and then the five requests of the chain. Each
  // answer feeds a later step, so the order is part of the check, and the entitlements are asked
  // for before the profile.
  EXPECT_EQ(order, (std::vector<std::string>{
                       "POST /microsoft/consumers/oauth2/v2.0/token", "POST /xbox-user/user/authenticate",
                       "POST /xsts/xsts/authorize", "POST /minecraft-services/authentication/login_with_xbox",
                       "GET /minecraft-services/entitlements/mcstore", "GET /minecraft-services/minecraft/profile"}));
  // at(0) throws if the request was never made, where operator[] would read past the end.
  const auto user = server->requests("/xbox-user/user/authenticate").at(0);
  EXPECT_EQ(*user.find("headers")->find("accept")->as_str(), "application/json");
  // redact puts the kind of each token in its place, so text that goes through it does not show
  // the value.
  EXPECT_EQ(redact(issued("xbl_token") + " " + issued("xsts_token") + " " + issued("mc_token")),
            "<xbl_token> <xsts_token> <mc_token>");
}

// The user hash may come from either answer, but the Xbox id comes from the XSTS answer alone. A
// missing hash stops the chain, while a missing id only leaves the field empty.
TEST_F(TokenChain, TheUserHashAndXboxIdComeFromTheClaimsAsFound) {
  struct Case {
    const char* name;
    std::string script;
    // Empty text and no value differ here: the first is a session without an Xbox id, the second a
    // failed sign-in.
    std::optional<std::string> xuid;  // none: the chain fails with "missing uhs claim"
  };
  // In the second row the XSTS hash is the number 5 and is skipped, so the hash comes from the
  // user token, while the id "1" is still taken from that same XSTS claim.
  const Case cases[] = {
      {"the documented XSTS answer has no xid", R"("xuid":null)", ""},
      {"the user hash from the user token when XSTS lacks it", R"("xsts_claims":[{"uhs":5,"xid":"1"},{"xid":"2"}])",
       "1"},
      {"an xid only in the user token is not used", R"("user_claims":[{"uhs":"userhash","xid":"9"}],"xuid":null)", ""},
      {"no user hash anywhere", R"("user_claims":[{"xid":"9"}],"xsts_claims":[{"uhs":7}])", std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset comes before script(), since the other order would throw away the script just set.
    server->reset();
    script(c.script);
    auto session = sign_in();
    if (!c.xuid) {
      ASSERT_FALSE(session);
      EXPECT_EQ(session.error().sign_in, SignInError::unexpected("missing uhs claim"));
      // A failed row has no session to look into, so the checks below are left out for it.
      continue;
    }
    ASSERT_TRUE(session) << session.error().display();
    EXPECT_EQ(session->xuid, *c.xuid);
    EXPECT_EQ(server->complaints(), "[]");
  }
}

TEST_F(TokenChain, ExpiryTimesFromTheServicesSaturate) {
  // The largest 64-bit signed number. Adding the current time to it would overflow, which is
  // undefined for signed integers.
  script(R"("minecraft_expires_in":9223372036854775807)");
  auto session = sign_in();
  ASSERT_TRUE(session) << session.error().display();
  // The sum stops at the maximum. A wrapped sum would be negative and make a fresh session look
  // long expired.
  EXPECT_EQ(session->expires_at, std::numeric_limits<std::int64_t>::max());
}

// Every refusal the fake can be scripted to answer, and the faults no script makes, through the operation that
// meets it: the sign-in error, its message as the player reads it, and which requests were made.
TEST_F(TokenChain, EveryRefusalMapsToItsSignInErrorAndMessage) {
  // Names the operation a row runs. The same words from the token endpoint are read differently by
  // the poll and by the refresh, so the row has to say which one meets them.
  enum class Through { device_code, poll, refresh_and_chain };
  const std::string profile = "/minecraft-services/minecraft/profile";
  // The error of this step names the address it asked, and that depends on where the fake listens,
  // so the expected text is built from the endpoints in use.
  const std::string user_address = core.endpoints.xbox_user_auth + "/user/authenticate";
  const std::string azure =
      "The Azure application is not configured for personal Microsoft accounts with public client flows enabled. "
      "See /usr/share/doc/kavro/AUTH_SETUP.md.";
  // A row sets the answer by a script, by a fault, or by both left to their defaults; error is
  // always compared, message only when given.
  struct Case {
    const char* name;
    Through through;
    std::string script;
    std::optional<test::Fault> fault;
    SignInError error;
    std::string message;  // empty: the code's fixed message, checked by code only
  };
  const auto unexpected = [](std::string text) { return SignInError::unexpected(std::move(text)); };
  const auto unavailable = [](std::string text) { return SignInError::service_unavailable(std::move(text)); };
  const auto code = [](SignInCode c) { return SignInError::of(c); };
  // Equal statuses differ by step. A 401 means an expired session at the user token and the
  // profile, but at the Minecraft login it is an outage, unless the body speaks of an invalid app
  // registration, which counts like the 403. A 404 for the profile is settled by the entitlements:
  // owning the game gives no_profile, and no entitlement or a failed entitlements request gives
  // not_owned. The first poll row answers pending once, so it also shows that the poll goes on
  // after it.
  const Case cases[] = {
      {"device code: invalid_client",
       Through::device_code,
       R"("devicecode":["invalid_client"])",
       {},
       unexpected(azure),
       "Unexpected authentication response: " + azure},
      {"device code: an HTML 500 page",
       Through::device_code,
       R"("html_500":["devicecode"])",
       {},
       unexpected("unreadable OAuth response"),
       "Unexpected authentication response: unreadable OAuth response"},
      {"poll: expired code",
       Through::poll,
       R"("poll":["authorization_pending","expired_token"])",
       {},
       code(SignInCode::code_expired),
       "The sign-in code expired before it was used. Start sign-in again."},
      {"poll: declined",
       Through::poll,
       R"("poll":["authorization_declined"])",
       {},
       code(SignInCode::declined),
       "Sign-in was declined in the browser."},
      {"poll: access denied", Through::poll, R"("poll":["access_denied"])", {}, code(SignInCode::declined), ""},
      {"poll: bad verification code",
       Through::poll,
       R"("poll":["bad_verification_code"])",
       {},
       code(SignInCode::code_expired),
       ""},
      {"poll: invalid_client has no set-up text",
       Through::poll,
       R"("poll":["invalid_client"])",
       {},
       unexpected("invalid_client: AADSTS7000218: The request body must contain the following parameter: "
                  "'client_assertion' or 'client_secret'."),
       ""},
      {"poll: an HTML 500 page",
       Through::poll,
       R"("html_500":["token"])",
       {},
       unexpected("unreadable token response"),
       "Unexpected authentication response: unreadable token response"},
      {"refresh: invalid_grant",
       Through::refresh_and_chain,
       R"("token":["invalid_grant"])",
       {},
       code(SignInCode::session_expired),
       "Your saved session has expired. Sign in again."},
      {"refresh: interaction_required",
       Through::refresh_and_chain,
       R"("token":["interaction_required"])",
       {},
       code(SignInCode::session_expired),
       ""},
      {"refresh: unauthorized_client",
       Through::refresh_and_chain,
       R"("token":["unauthorized_client"])",
       {},
       unexpected(azure),
       ""},
      {"refresh: an HTML 500 page",
       Through::refresh_and_chain,
       R"("html_500":["token"])",
       {},
       unexpected("unreadable OAuth response"),
       ""},
      {"user token: an HTML 500 page",
       Through::refresh_and_chain,
       R"("html_500":["user"])",
       {},
       unavailable(user_address + " HTTP 500"),
       "Microsoft or Minecraft services are unreachable: " + user_address + " HTTP 500"},
      {"user token: 401", Through::refresh_and_chain, "",
       test::Fault{.path = "/xbox-user/user/authenticate", .status = 401}, code(SignInCode::session_expired), ""},
      {"XSTS: no Xbox account",
       Through::refresh_and_chain,
       R"("xsts":[2148916233])",
       {},
       code(SignInCode::no_xbox_account),
       ""},
      {"XSTS: banned", Through::refresh_and_chain, R"("xsts":[2148916227])", {}, code(SignInCode::banned), ""},
      {"XSTS: child account",
       Through::refresh_and_chain,
       R"("xsts":[2148916229])",
       {},
       code(SignInCode::child_account),
       ""},
      {"XSTS: child account not in a family",
       Through::refresh_and_chain,
       R"("xsts":[2148916238])",
       {},
       code(SignInCode::child_account),
       ""},
      {"XSTS: terms", Through::refresh_and_chain, R"("xsts":[2148916234])", {}, code(SignInCode::terms), ""},
      {"XSTS: region",
       Through::refresh_and_chain,
       R"("xsts":[2148916235])",
       {},
       code(SignInCode::region_unavailable),
       ""},
      {"XSTS: adult verification",
       Through::refresh_and_chain,
       R"("xsts":[2148916236])",
       {},
       code(SignInCode::adult_verification),
       ""},
      {"XSTS: adult verification (other)",
       Through::refresh_and_chain,
       R"("xsts":[2148916237])",
       {},
       code(SignInCode::adult_verification),
       ""},
      {"XSTS: a number without a code",
       Through::refresh_and_chain,
       R"("xsts":[2148916228])",
       {},
       SignInError::xsts(2148916228),
       "Xbox Live rejected the sign-in (XErr 2148916228)."},
      {"XSTS: XErr as a text", Through::refresh_and_chain, "",
       test::Fault{.path = "/xsts/xsts/authorize", .status = 401, .body = R"({"XErr":"2148916233"})"},
       SignInError::xsts(0), "Xbox Live rejected the sign-in (XErr 0)."},
      {"XSTS: 503", Through::refresh_and_chain, "", test::Fault{.path = "/xsts/xsts/authorize", .status = 503},
       unavailable("XSTS HTTP 503"), "Microsoft or Minecraft services are unreachable: XSTS HTTP 503"},
      {"XSTS: an HTML 500 page",
       Through::refresh_and_chain,
       R"("html_500":["xsts"])",
       {},
       unavailable("XSTS HTTP 500"),
       ""},
      {"login: 403",
       Through::refresh_and_chain,
       R"("login":["forbidden"])",
       {},
       code(SignInCode::app_not_approved),
       ""},
      {"login: Invalid app registration",
       Through::refresh_and_chain,
       R"("login":["invalid_app_registration"])",
       {},
       code(SignInCode::app_not_approved),
       ""},
      {"login: another 401",
       Through::refresh_and_chain,
       R"("login":["unauthorized"])",
       {},
       unavailable("Minecraft login HTTP 401"),
       ""},
      {"login: an HTML 500 page",
       Through::refresh_and_chain,
       R"("html_500":["login"])",
       {},
       unavailable("Minecraft login HTTP 500"),
       ""},
      {"profile 404, owning the game",
       Through::refresh_and_chain,
       R"("profile":["missing"])",
       {},
       code(SignInCode::no_profile),
       ""},
      {"profile 404, no entitlement",
       Through::refresh_and_chain,
       R"("profile":["missing"],"entitlements":["none"])",
       {},
       code(SignInCode::not_owned),
       "This account does not own Minecraft: Java Edition."},
      {"profile 404 after an entitlements 500",
       Through::refresh_and_chain,
       R"("profile":["missing"],"entitlements":["error"])",
       {},
       code(SignInCode::not_owned),
       ""},
      {"profile: an HTML 500 page",
       Through::refresh_and_chain,
       R"("html_500":["profile"])",
       {},
       unavailable("profile HTTP 500"),
       ""},
      {"profile: 204", Through::refresh_and_chain, "", test::Fault{.path = profile, .status = 204},
       unavailable("profile HTTP 204"), ""},
      {"profile: 401", Through::refresh_and_chain, "", test::Fault{.path = profile, .status = 401},
       code(SignInCode::session_expired), ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    script(c.script);
    // Added last, after the reset and the script, so that it is in place when the operation
    // starts.
    if (c.fault) server->add(*c.fault);
    const MsaClient msa = client();
    // The three operations return different types, so only their error is kept and the checks
    // below are the same for all.
    std::optional<CoreError> error;
    switch (c.through) {
      case Through::device_code:
        if (auto made = device_code_request(msa); !made) error = made.error();
        break;
      case Through::poll: {
        // Polling needs a device code, so that request must succeed first. If it does not, the
        // assertion ends the whole test, not just this row.
        auto made = device_code_request(msa);
        ASSERT_TRUE(made) << made.error().display();
        if (auto tokens = poll_device_code(msa, *made, CancelToken()); !tokens) error = tokens.error();
        break;
      }
      case Through::refresh_and_chain:
        if (auto session = sign_in(); !session) error = session.error();
        break;
    }
    // An operation that succeeded leaves this empty, and the lines below would dereference
    // nothing.
    ASSERT_TRUE(error);
    EXPECT_EQ(error->kind, ErrorKind::auth);
    EXPECT_EQ(error->sign_in, c.error) << sign_in_code_word(error->sign_in.code) << ": " << error->display();
    // Wrapping the sign-in error must add nothing to its text. This compares two ways to the same
    // message, so the literal in the row is what fixes the wording.
    EXPECT_EQ(error->display(), c.error.message());
    if (!c.message.empty()) {
      EXPECT_EQ(error->display(), c.message);
    }
    // The refusal must come from the script or the fault, not from a request the fake found badly
    // formed.
    EXPECT_EQ(server->complaints(), "[]");
  }
}

// Answers with status 200 whose body does not fit. The status gives no hint, so the reader of each
// step has to notice, and the step decides which error code it becomes.
TEST_F(TokenChain, AnswersThatDoNotFitTheirRecords) {
  const std::string login = "/minecraft-services/authentication/login_with_xbox";
  struct Case {
    const char* name;
    test::Fault fault;
    SignInCode code;
    // Only the start is compared, because the reader adds the place in the text after it.
    std::string text_start;
  };
  // A misfit in the user token, XSTS or login answer is unexpected, while one in the entitlements
  // or the profile counts as the service being unavailable. A lifetime of 1.5 is refused and not
  // rounded, since the field takes whole numbers.
  const Case cases[] = {
      {"a fractional lifetime",
       {.path = login, .status = 200, .body = R"({"access_token":"t","expires_in":1.5})"},
       SignInCode::unexpected,
       "invalid type: floating point `1.5`"},
      {"no lifetime",
       {.path = login, .status = 200, .body = R"({"access_token":"t"})"},
       SignInCode::unexpected,
       "missing field `expires_in`"},
      {"a user token answer of the wrong type",
       {.path = "/xbox-user/user/authenticate", .status = 200, .body = R"({"Token":"t","DisplayClaims":"x"})"},
       SignInCode::unexpected,
       "invalid type: string \"x\", expected struct XboxClaims"},
      {"a claim that is no object",
       {.path = "/xsts/xsts/authorize", .status = 200, .body = R"({"Token":"t","DisplayClaims":{"xui":["uhs"]}})"},
       SignInCode::unexpected,
       "invalid type: string \"uhs\""},
      {"entitlements that are no JSON",
       {.path = "/minecraft-services/entitlements/mcstore", .status = 200, .body = "<html>ok</html>"},
       SignInCode::service_unavailable,
       ""},
      {"a profile that is no Profile",
       {.path = "/minecraft-services/minecraft/profile", .status = 200, .body = R"({"id":"x"})"},
       SignInCode::service_unavailable,
       "missing field `name`"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    server->reset();
    script();
    // The fault replaces the answer of one path; the steps before it get the fake's normal
    // answers, so the chain reaches the step under test.
    server->add(c.fault);
    auto session = sign_in();
    ASSERT_FALSE(session);
    EXPECT_EQ(session.error().sign_in.code, c.code) << session.error().display();
    // Needed for the row with an empty text_start, because any text starts with the empty one.
    EXPECT_FALSE(session.error().sign_in.text.empty());
    EXPECT_TRUE(session.error().sign_in.text.starts_with(c.text_start)) << session.error().sign_in.text;
  }
}

}  // namespace
}  // namespace kavro
