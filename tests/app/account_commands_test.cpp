// account_validate, account_select and account_remove through the dispatcher, the refresh against the fake sign-in
// services: each answers the accounts file as it is afterwards, the bootstrap shows the same, and none sends an event.
#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "app_test_support.hpp"
#include "core/account/accounts.hpp"
#include "core/net/http.hpp"
#include "launcher/src/bridge/desktop_services.hpp"
#include "support/fakes.hpp"

namespace kavro {
namespace {

// Calls the account commands by name through the dispatcher and checks the error or accounts file
// each one answers. One fake sign-in server serves the whole suite, while each test gets its own
// TestApp. SetUp resets and scripts the fake, then points the app's HTTP client and endpoints at
// it. Tests seed two accounts with saved(), call commands, and compare the answer with what
// bootstrap then shows. TearDown holds every test to two rules: the fake has no complaints and the
// sink has seen no event.
class AccountCommands : public ::testing::Test {
 protected:
  static constexpr std::string_view kUuid = "986dec87b7ec47ff89ff033fdb95c4b5";  // the fake's profile
  static constexpr std::string_view kSeeded = "M.C540_BAY.0.U.-app-refresh-token";

  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  void SetUp() override {
    server->reset();
    script();
    t.state->core.http = build_http_client();
    t.state->core.endpoints = *load_endpoints(server->home());
    // A usable client ID is the default here, because a blank one ends the refresh with
    // missing_client_id before any request.
    client_id("client-id");
  }
  void TearDown() override {
    EXPECT_EQ(server->complaints(), "[]");
    EXPECT_TRUE(t.sink->events().empty());
  }

  // `extra` is spliced in as raw JSON members without braces: `"token":["invalid_grant"]` gives
  // `{"accept_refresh_tokens":[...],"token":["invalid_grant"]}`. An empty `extra` must add no
  // comma, or the script would not be valid JSON.
  void script(std::string_view extra = "") {
    server->script_identity(R"({"accept_refresh_tokens":[")" + std::string(kSeeded) + "\"]" +
                            (extra.empty() ? "" : "," + std::string(extra)) + "}");
  }
  void client_id(std::string id) {
    t.state->settings.with([&](Settings& settings) { settings.msa_client_id = std::move(id); });
  }
  // Read from the test app's clock, so that expiry times can be compared exactly, as in now() +
  // 86400.
  std::int64_t now() const {
    return std::chrono::duration_cast<std::chrono::seconds>(t.clock->wall_now().time_since_epoch()).count();
  }
  // The fake's account, active, its access token good for `expires_in` more seconds, and a second account "b".
  void saved(std::int64_t expires_in) {
    const SecretStore secrets = app_secrets(t.app);
    const AccountContext accounts{t.state->core, secrets};
    // "b" is saved first and not made active, so it is entry 0 and the fake's account entry 1. The
    // tests index by that order.
    ASSERT_TRUE(save_signed_in_account(accounts, {"b", "Bea", "2", "token-b", "refresh-b", now() + 99999}, false));
    ASSERT_TRUE(save_signed_in_account(
        accounts, {std::string(kUuid), "Old", "1", "old-token", std::string(kSeeded), now() + expires_in}, true));
  }
  Reply call(std::string_view name, std::string args = "{}") {
    return test::call_command(t.app, name, std::move(args));
  }
  // A failed command answers JSON, either an object with `kind` and `message` or a bare string.
  // Text that does not parse becomes a default Value.
  json::Value error_of(const Reply& reply) {
    EXPECT_FALSE(reply.ok) << reply.value.text;
    return json::parse(reply.value.text).value_or(json::Value());
  }
  // Compact text makes two account lists comparable as strings, so key order and account order
  // count too.
  std::string accounts_in_bootstrap() {
    const json::Value boot = test::expect_ok(call("bootstrap"), "bootstrap");
    return json::write_compact(*boot.find("accounts"));
  }
  std::size_t requests() { return server->requests().size(); }

  static test::Fakes* server;
  test::TestApp t;
};

test::Fakes* AccountCommands::server = nullptr;

TEST_F(AccountCommands, ValidateRefreshesTheActiveAccountWhenItsTokenRunsOut) {
  // The old token still has 120 seconds left, yet the command is expected to refresh it before it
  // expires.
  saved(120);
  const json::Value answer = test::expect_ok(call("account_validate"), "account_validate");
  const json::Value file = *answer.find("accounts");
  ASSERT_EQ(file.as_array()->size(), 2u);
  // The refreshed account keeps its place behind "b", and the size of 2 shows that it was
  // replaced, not added again.
  const json::Value& refreshed = file.as_array()->at(1);
  EXPECT_EQ(*refreshed.find("uuid")->as_str(), kUuid);
  EXPECT_EQ(*refreshed.find("name")->as_str(), "HowDoesAuthWork");
  EXPECT_EQ(*refreshed.find("token_expires_at")->as_i64(), now() + 86400);
  EXPECT_EQ(*answer.find("active")->as_str(), kUuid);
  EXPECT_EQ(accounts_in_bootstrap(), json::write_compact(answer));

  // Still fresh: checked without a request.
  const std::size_t before = requests();
  EXPECT_EQ(json::write_compact(test::expect_ok(call("account_validate"), "account_validate")),
            json::write_compact(answer));
  EXPECT_EQ(requests(), before);
}

TEST_F(AccountCommands, ValidateFailsPlainlyAndARefusedRefreshIsNotTriedAgain) {
  // No account is saved yet, and validating answers the same session_expired error as a refused
  // refresh.
  EXPECT_EQ(json::write_compact(error_of(call("account_validate"))),
            R"({"auth_code":"session_expired","code":null,"kind":"auth",)"
            R"("message":"Your saved session has expired. Sign in again.","path":null})");

  saved(10);
  // An ID of nothing but spaces counts as missing. The request count of 0 below covers the whole
  // test so far, so neither failure reached the fake.
  client_id("   ");
  EXPECT_EQ(json::write_compact(error_of(call("account_validate"))),
            R"({"auth_code":"missing_client_id","code":null,"kind":"auth","message":"No Microsoft client ID is )"
            R"(configured. Add your Azure application ID in Settings → Accounts.","path":null})");
  EXPECT_EQ(requests(), 0u);

  client_id("client-id");
  script(R"("token":["invalid_grant"])");
  EXPECT_EQ(*error_of(call("account_validate")).find("auth_code")->as_str(), "session_expired");
  // Marked, and otherwise as it was.
  EXPECT_NE(accounts_in_bootstrap().find(R"("name":"Old","needs_sign_in":true,)"), std::string::npos);
  const std::size_t before = requests();
  // The account now carries needs_sign_in, so the same error comes back with the request count
  // unchanged.
  EXPECT_EQ(*error_of(call("account_validate")).find("auth_code")->as_str(), "session_expired");
  EXPECT_EQ(requests(), before);
}

TEST_F(AccountCommands, SelectAndRemoveAnswerTheFileAndRemoveDeletesTheTokens) {
  saved(99999);
  const std::string uuid(kUuid);
  const json::Value selected = test::expect_ok(call("account_select", R"({"uuid":"b"})"), "account_select");
  EXPECT_EQ(*selected.find("active")->as_str(), "b");
  EXPECT_EQ(accounts_in_bootstrap(), json::write_compact(selected));

  // Taken after "b" became active, so the failed select must leave "b" active.
  const std::string before = accounts_in_bootstrap();
  EXPECT_EQ(json::write_compact(error_of(call("account_select", R"({"uuid":"zz"})"))),
            R"({"auth_code":null,"code":null,"kind":"invalid","message":"unknown account zz","path":null})");
  EXPECT_EQ(accounts_in_bootstrap(), before);
  // Missing arguments are answered with a bare JSON string, not an error object, so as_str() is
  // called on the value itself.
  EXPECT_EQ(error_of(call("account_select", "{}")).as_str(),
            "invalid args `uuid` for command `account_select`: command account_select missing required key uuid");

  const auto store = t.app.desktop().credentials;
  EXPECT_TRUE(**store->read_entry("msa-refresh:b") == "refresh-b");
  // "b" is the active account at this point, so removing it must also make the remaining account
  // active.
  const Reply reply = call("account_remove", R"({"uuid":"b"})");
  const json::Value removed = test::expect_ok(reply, "account_remove");
  // Compared as raw text, which fixes the key order and shows that the answer holds no token.
  EXPECT_EQ(reply.value.text, R"({"active":")" + uuid + R"(","accounts":[{"uuid":")" + uuid +
                                  R"(","name":"Old","xuid":"1","added_at":)" + std::to_string(now()) +
                                  R"(,"token_expires_at":)" + std::to_string(now() + 99999) +
                                  R"(,"needs_sign_in":false}]})");
  // The read itself succeeds and finds nothing, which is different from a store that fails to
  // answer.
  EXPECT_EQ(*store->read_entry("msa-refresh:b"), std::nullopt);
  EXPECT_EQ(*store->read_entry("mc-access:b"), std::nullopt);
  EXPECT_EQ(accounts_in_bootstrap(), json::write_compact(removed));

  // An account that is not saved: removed all the same, the same accounts answered.
  EXPECT_EQ(json::write_compact(test::expect_ok(call("account_remove", R"({"uuid":"zz"})"), "account_remove")),
            json::write_compact(removed));
}

}  // namespace
}  // namespace kavro
