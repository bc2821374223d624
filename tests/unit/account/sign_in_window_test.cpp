// The window sign-in's pure parts: PKCE values (and the RFC 7636 example), the authorize address, the redirect
// reading, the probe's rule, the exchange form and the code filler's literal; then the authorize page of the fake
// identity platform, whose code exchange checks the challenge against the verifier.
#include "core/account/sign_in_window.hpp"

#include <gtest/gtest.h>

#include <set>

#include "core/account/approval.hpp"
#include "core/account/microsoft.hpp"
#include "core/account/signin_http.hpp"
#include "core/base/url.hpp"
#include "support/scratch_dir.hpp"
#include "support/sign_in_services.hpp"

namespace kavro {
namespace {

// Empty text passes too, since there is no character to object to, so the callers check the length
// separately.
bool is_lower_hex(std::string_view text) {
  return text.find_first_not_of("0123456789abcdef") == std::string_view::npos;
}

// One round could pass by luck, so twenty are drawn, and the fixed positions, alphabets and
// lengths must hold in each of them.
TEST(Pkce, ValuesHaveTheirShapesAndAreFreshEachTime) {
  std::set<std::string> seen;
  for (int i = 0; i < 20; ++i) {
    const Pkce pkce = new_pkce();
    // The verifier is two 32-digit halves joined, which is why its second version digit is looked
    // for at 32 + 12 = 44 below.
    EXPECT_EQ(pkce.verifier.size(), 64u);
    EXPECT_TRUE(is_lower_hex(pkce.verifier));
    EXPECT_EQ(pkce.state.size(), 32u);
    EXPECT_TRUE(is_lower_hex(pkce.state));
    // Version 4, variant 10 in both halves of the verifier and in the state.
    EXPECT_EQ(pkce.verifier[12], '4');
    EXPECT_EQ(pkce.verifier[44], '4');
    EXPECT_EQ(pkce.state[12], '4');
    // The variant digit sits at index 16. Its top two bits are 10, which leaves 8, 9, a or b as
    // its value.
    EXPECT_NE(std::string("89ab").find(pkce.state[16]), std::string::npos);
    // A SHA-256 digest is 32 bytes, or 256 bits. At 6 bits a character, base64url needs 43
    // characters, and the '=' padding is left off.
    EXPECT_EQ(pkce.challenge.size(), 43u);
    EXPECT_EQ(pkce.challenge.find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_"),
              std::string::npos);
    // The challenge must be derived from the verifier of the same object; a pair that did not
    // belong together would have the right shapes and still fail at the exchange.
    EXPECT_EQ(pkce.challenge, pkce_challenge(pkce.verifier));
    // insert reports false for a value already present, so a repeat in any round fails. Verifiers
    // and states can share the set because their lengths differ.
    EXPECT_TRUE(seen.insert(pkce.verifier).second);
    EXPECT_TRUE(seen.insert(pkce.state).second);
  }
}

TEST(Pkce, ChallengeMatchesTheRfcExample) {
  // RFC 7636, appendix B.
  EXPECT_EQ(pkce_challenge("dBjftJeZ4CVP-mB92K27uhbUJU1p1r_wW1gFWFOEjXk"),
            "E9Melhoa2OwvFrEMTJguCHaoeK1t8URWbuGJSstw-cM");
}

// One address with what reading it must give. A row expects exactly one of three outcomes: a code,
// an error, or none.
struct RedirectCase {
  std::string name;
  std::string address;
  std::optional<std::string> code;  // expected code
  std::optional<SignInCode> error;  // expected error code
  std::string text;                 // expected error text (unexpected only)
  // Checked before the others, so a row that sets it leaves code and error empty.
  bool none = false;                // not the redirect
};

class Redirect : public ::testing::TestWithParam<RedirectCase> {};

constexpr std::string_view kRedirect = "https://login.example/common/oauth2/nativeclient";
// The members are given in the order state, verifier, challenge. Only the state has to agree with
// the addresses below; the other two are filler of the right length.
const Pkce kPkce{"0123456789abcdef0123456789abcdef", std::string(64, 'a'), std::string(43, 'b')};

TEST_P(Redirect, IsReadAsThePartSays) {
  const RedirectCase& c = GetParam();
  // The result has two layers. The outer one is empty when the address is some other page, and the
  // inner one holds either the code or the error, hence the double dereference further down.
  auto result = parse_sign_in_redirect(kPkce, kRedirect, c.address);
  if (c.none) {
    EXPECT_FALSE(result.has_value());
    return;
  }
  ASSERT_TRUE(result.has_value());
  if (c.code) {
    ASSERT_TRUE(*result) << result->error().display();
    EXPECT_EQ(**result, *c.code);
    return;
  }
  ASSERT_FALSE(*result);
  EXPECT_EQ(result->error().sign_in.code, *c.error);
  // An empty text in the row means the wording is not checked, as for a declined sign-in, where
  // the code says it all.
  if (!c.text.empty()) {
    EXPECT_EQ(result->error().sign_in.text, c.text);
  }
}

// Must stay equal to the state in kPkce, or the rows meant to match would be turned away as
// answers to another request.
const std::string kState = "state=0123456789abcdef0123456789abcdef";
// Values are form-decoded: "M.C5%2Bx" becomes "M.C5+x", and "Down+now%0Amore" becomes "Down now",
// a line feed and "more", of which the first line is kept. A code beats an error, the last of two
// codes counts, and a fragment is cut off. The state is compared with letter case, and a code
// without it is refused. The redirect address must stand at the start, not inside a query. The row
// names become test names, so they hold only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, Redirect,
    ::testing::Values(
        RedirectCase{"code", std::string(kRedirect) + "?code=M.C5%2Bx&" + kState, "M.C5+x", {}, ""},
        RedirectCase{
            "code_wins_over_error", std::string(kRedirect) + "?error=server_error&code=c1&" + kState, "c1", {}, ""},
        RedirectCase{"last_repeat_wins", std::string(kRedirect) + "?code=c1&code=c2&" + kState + "#frag", "c2", {}, ""},
        RedirectCase{"other_page", "https://login.example/consumers/oauth2/v2.0/authorize?x=1", {}, {}, "", true},
        RedirectCase{"redirect_further_on",
                     "https://evil.example/?next=" + std::string(kRedirect) + "?code=c&" + kState,
                     {},
                     {},
                     "",
                     true},
        RedirectCase{"state_missing",
                     std::string(kRedirect) + "?code=c",
                     {},
                     SignInCode::unexpected,
                     "Sign-in answer did not match this request."},
        RedirectCase{"state_in_other_case",
                     std::string(kRedirect) + "?code=c&state=0123456789ABCDEF0123456789abcdef",
                     {},
                     SignInCode::unexpected,
                     "Sign-in answer did not match this request."},
        RedirectCase{
            "refused", std::string(kRedirect) + "?error=access_denied&" + kState, {}, SignInCode::declined, ""},
        RedirectCase{"other_error",
                     std::string(kRedirect) + "?error=server_error&error_description=Down+now%0Amore&" + kState,
                     {},
                     SignInCode::unexpected,
                     "server_error: Down now"},
        RedirectCase{"error_without_description",
                     std::string(kRedirect) + "?error=server_error&" + kState,
                     {},
                     SignInCode::unexpected,
                     "unreadable OAuth response"},
        RedirectCase{
            "neither", std::string(kRedirect) + "?" + kState, {}, SignInCode::unexpected, "unreadable OAuth response"}),
    [](const auto& info) { return info.param.name; });

// Either text alone can appear on a page that accepts the address, so both must be there, and in
// this letter case.
TEST(AuthorizeProbe, NeedsBothTexts) {
  EXPECT_TRUE(authorize_refuses_redirect("AADSTS50011: 'redirect_uri' is not valid."));
  EXPECT_FALSE(authorize_refuses_redirect("the redirect_uri was fine"));
  EXPECT_FALSE(authorize_refuses_redirect("this value is not valid"));
  EXPECT_FALSE(authorize_refuses_redirect("REDIRECT_URI Is Not Valid"));
}

// The quote and the backslash are escaped, so the code cannot end the string literal early;
// "</script>" goes in unchanged.
TEST(CodeFiller, CarriesTheCodeAsAJsonStringAndRunsOnlyOnTheDevicePage) {
  const std::string script = fill_code_script("AB\"C\\D</script>");
  EXPECT_NE(script.find(R"(var code = "AB\"C\\D</script>";)"), std::string::npos) << script;
  EXPECT_NE(script.find("getElementById(\"otc\")"), std::string::npos);
  EXPECT_NE(script.find("HTMLInputElement.prototype"), std::string::npos);
  // The query does not matter for the match. The short link page is a different address and gets
  // no script.
  EXPECT_TRUE(wants_code_filled("https://login.live.com/oauth20_remoteconnect.srf?lc=1033"));
  EXPECT_FALSE(wants_code_filled("https://www.microsoft.com/link"));
}

class AuthorizePage : public test::SignInServicesTest {};

TEST_F(AuthorizePage, AddressIsOrderedAndTheFakeRedirectsWithACodeTheExchangeAccepts) {
  // The spaces around the id are dropped: the address below carries plain "client-id".
  const MsaClient client = *client_id_from_settings(core, "  client-id ");
  const Pkce pkce = new_pkce();
  const std::string address = authorize_url(client, pkce);
  const std::string redirect = native_client_address(core.endpoints);
  // The whole address is compared, so a change in the order of the parameters fails here as well
  // as a change in a value.
  EXPECT_EQ(address, authorize_endpoint(core.endpoints) +
                         "?client_id=client-id&response_type=code&redirect_uri=" + form_encode(redirect) +
                         "&scope=XboxLive.signin+offline_access&prompt=select_account&state=" + pkce.state +
                         "&code_challenge=" + pkce.challenge + "&code_challenge_method=S256");

  // The fake answers the authorize page with the redirect; the client follows it, so the address at the end of
  // the hops is not seen here: the code is read from the fake's record of what it issued.
  HttpRequest probe;
  probe.url = address;
  auto page = send_sign_in_request(*core.http, probe);
  ASSERT_TRUE(page) << page.error().display();
  EXPECT_FALSE(authorize_refuses_redirect(page->text));
  // Kept in a variable because codes points into it.
  const json::Value seen = server->identity();
  const json::Value* codes = seen.find("issued")->find("code");
  // Exactly one code proves that the page was asked once, and it makes front() below valid.
  ASSERT_TRUE(codes && codes->as_array() && codes->as_array()->size() == 1);
  const std::string code(*codes->as_array()->front().as_str());

  // A wrong verifier is refused by the challenge check; the code is spent then, so a second one is drawn.
  Pkce other = pkce;
  // Only the verifier changes. The challenge the fake stored with the code came from the first
  // pair, so the two no longer belong together.
  other.verifier = new_pkce().verifier;
  auto refused = msa_token_request(client, authorization_code_form(client, other, code, redirect));
  ASSERT_FALSE(refused);
  // The identity platform answers invalid_grant, which the token request reads as an expired session.
  EXPECT_EQ(refused.error().sign_in.code, SignInCode::session_expired);

  // The same address is sent again, so the second code is bound to the same challenge and the
  // untouched verifier redeems it.
  ASSERT_TRUE(send_sign_in_request(*core.http, probe));
  const json::Value later = server->identity();
  // The record still holds the spent code in front, so the new one is taken from the back.
  const std::string second(*later.find("issued")->find("code")->as_array()->back().as_str());
  auto tokens = msa_token_request(client, authorization_code_form(client, pkce, second, redirect));
  ASSERT_TRUE(tokens) << tokens.error().display();
  EXPECT_FALSE(tokens->access_token.empty());
}

// The refusal arrives as an ordinary page and not as a failed request, so only its text can tell
// the probe about it.
TEST_F(AuthorizePage, ScriptedRefusalIsSeenByTheProbe) {
  server->script_identity(R"({"authorize":"invalid_redirect"})");
  const MsaClient client = *client_id_from_settings(core, "client-id");
  HttpRequest probe;
  probe.url = authorize_url(client, new_pkce());
  auto page = send_sign_in_request(*core.http, probe);
  ASSERT_TRUE(page);
  EXPECT_TRUE(authorize_refuses_redirect(page->text));
}

// The file holds one record. Reading gives it back only for exactly the id it was written with,
// and gives nothing when the file is absent or does not fit.
TEST(ApprovalFile, KeepsOneRecordReadOnlyForTheSameId) {
  test::ScratchDir home;
  ManualClock clock;
  EXPECT_FALSE(read_approval(home.path(), "id"));
  ASSERT_TRUE(write_approval(home.path(), " id ", true, clock));
  // The id is stored with its spaces, and the file is compared byte for byte, including the
  // two-space indent and the lack of a final line feed.
  EXPECT_EQ(
      test::read_file(approval_file_path(home.path())),
      "{\n  \"client_id\": \" id \",\n  \"approved\": true,\n  \"at\": " + std::to_string(unix_seconds(clock)) + "\n}");
  EXPECT_EQ(read_approval(home.path(), " id "), (Approval{" id ", true, unix_seconds(clock)}));
  EXPECT_FALSE(read_approval(home.path(), "id"));
  EXPECT_FALSE(read_approval(home.path(), " ID "));
  // Writing for another id replaces the record, so the first id is unknown afterwards.
  ASSERT_TRUE(write_approval(home.path(), "other", false, clock));
  EXPECT_FALSE(read_approval(home.path(), " id "));
  EXPECT_EQ(read_approval(home.path(), "other"), (Approval{"other", false, unix_seconds(clock)}));

  // In turn: an empty file, no JSON, a missing "at", a repeated "at", and text after the object.
  // The last three carry the id asked for, so it is their form that gets them refused.
  for (std::string_view broken : {"", "not json", R"({"client_id":"other","approved":true})",
                                  R"({"client_id":"other","approved":true,"at":1,"at":2})",
                                  R"({"client_id":"other","approved":true,"at":1} x)"}) {
    test::write_file(approval_file_path(home.path()), broken);
    EXPECT_FALSE(read_approval(home.path(), "other")) << broken;
  }
}

}  // namespace
}  // namespace kavro
