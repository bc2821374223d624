// Sign-ins through the commands against the fake identity platform, with the shell's sign-in window played by a
// scripted double: the window road (caught redirect, device-code page when the redirect is refused, the player's
// refusal or closing), the device-code road with its cancel and its replacement, auth_check, and the bridge's
// operations with their exact answer lines.
#include "launcher/src/account_bridge/sign_in.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <mutex>

#include "app/app_test_support.hpp"
#include "core/account/approval.hpp"
#include "core/account/sign_in_window.hpp"
#include "core/account/signin_http.hpp"
#include "core/base/redact.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "launcher/src/account_bridge/operations.hpp"
#include "support/fakes.hpp"

namespace kavro {
namespace {

constexpr std::string_view kProfile = "986dec87b7ec47ff89ff033fdb95c4b5";  // the fake's profile id

// The shell's sign-in window as the player would drive it.
class ScriptedWindows final : public SignInWindows {
 public:
  std::optional<std::string> open(SignInWindowSpec spec) override {
    std::lock_guard lock(mutex_);
    opened_.push_back(spec.first_address);
    current_ = std::move(spec);
    return std::nullopt;
  }
  void close(std::string_view label) override {
    std::optional<SignInWindowSpec> gone;
    {
      std::lock_guard lock(mutex_);
      if (!current_ || current_->label != label) return;
      gone = std::move(current_);
      current_.reset();
    }
    gone->on_destroyed();
  }
  template <class F>
  auto with(F fn) {
    std::lock_guard lock(mutex_);
    EXPECT_TRUE(current_) << "no sign-in window is open";
    return fn(current_ ? *current_ : SignInWindowSpec{});
  }
  bool navigate(const std::string& address) {
    auto hook = with([](const SignInWindowSpec& spec) { return spec.on_navigation; });
    return hook(address);
  }
  std::optional<std::string> page_loaded(const std::string& address) {
    auto hook = with([](const SignInWindowSpec& spec) { return spec.on_page_loaded; });
    return hook ? hook(address) : std::nullopt;
  }
  bool is_open() {
    std::lock_guard lock(mutex_);
    return current_.has_value();
  }

 private:
  std::mutex mutex_;
  std::optional<SignInWindowSpec> current_;
  std::vector<std::string> opened_;
};

// A manual clock whose cancellable waits hold until the test releases them or the token is cancelled (the test
// pokes the clock after a cancel).
class HeldClock final : public Clock {
 public:
  Instant now() const override { return inner_.now(); }
  std::chrono::system_clock::time_point wall_now() const override { return inner_.wall_now(); }
  void sleep_for(std::chrono::nanoseconds duration) override { inner_.sleep_for(duration); }
  bool sleep_unless_cancelled(std::chrono::nanoseconds duration, const CancelToken& cancel) override {
    std::unique_lock lock(mutex_);
    ++waiting_;
    changed_.notify_all();
    changed_.wait(lock, [&] { return released_ || cancel.cancelled(); });
    --waiting_;
    ++woken_;
    changed_.notify_all();
    if (cancel.cancelled()) return false;
    inner_.advance(duration);
    return true;
  }
  void release() {
    std::lock_guard lock(mutex_);
    released_ = true;
    changed_.notify_all();
  }
  void poke() {
    std::lock_guard lock(mutex_);
    changed_.notify_all();
  }
  // Waits until `count` waits are held, or `woken` have ended.
  void until_waiting(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return waiting_ >= count; });
  }
  void until_woken(int count) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return woken_ >= count; });
  }

 private:
  ManualClock inner_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  int waiting_ = 0, woken_ = 0;
  bool released_ = false;
};

class SignIn : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  void SetUp() override {
    server->reset();
    server->script_identity();
    state->core.http = build_http_client();
    state->core.endpoints = *load_endpoints(server->home());
    client_id(" client-id ");
    app.manage(state);
  }
  void TearDown() override { EXPECT_EQ(server->complaints(), "[]"); }

  void client_id(std::string id) {
    state->settings.with([&](Settings& settings) { settings.msa_client_id = std::move(id); });
  }
  Reply call(std::string_view name, std::string args = "{}") { return test::call_command(app, name, std::move(args)); }

  // What the authorize page does when the player signs in: the fake issues a code bound to the challenge, and the
  // window is sent to the redirect address with it and the request's state.
  std::string redirect_with_code() {
    const std::string first = windows->with([](const SignInWindowSpec& spec) { return spec.first_address; });
    HttpRequest page;
    page.url = first;
    EXPECT_TRUE(http_send(*state->core.http, page));
    const json::Value seen = server->identity();
    const std::string code(*seen.find("issued")->find("code")->as_array()->back().as_str());
    return redirect_query("code=" + form_encode(code));
  }
  std::string redirect_query(std::string query) {
    const std::string first = windows->with([](const SignInWindowSpec& spec) { return spec.first_address; });
    std::string state_value;
    for (const auto& field : decode_form(first.substr(first.find('?') + 1)))
      if (field.name == "state") state_value = field.value;
    return native_client_address(state->core.endpoints) + "?" + query + "&state=" + state_value;
  }
  std::vector<test::SentEvent> events(std::size_t count) { return sink->wait_for(count); }

  DesktopServices desktop() {
    DesktopServices services;
    services.credentials = std::make_shared<MemoryCredentialStore>();
    services.sign_in_windows = windows;
    return services;
  }

  inline static test::Fakes* server = nullptr;
  test::ScratchDir home;
  std::shared_ptr<test::RecordingSink> sink = std::make_shared<test::RecordingSink>();
  std::shared_ptr<ManualClock> clock = std::make_shared<ManualClock>();
  std::shared_ptr<ScriptedWindows> windows = std::make_shared<ScriptedWindows>();
  App app{AppOptions{sink, clock, {}, {}, 2, desktop()}};
  std::shared_ptr<AppState> state = test::make_state(home.path(), clock);
};

TEST_F(SignIn, WindowCatchesTheRedirectAndSignsIn) {
  EXPECT_EQ(test::expect_ok(call("auth_start"), "auth_start"), *json::parse(R"({"code":null,"window":true})"));
  windows->with([](const SignInWindowSpec& spec) {
    EXPECT_EQ(spec.label, "microsoft");
    EXPECT_EQ(spec.title, "Sign in with Microsoft");
    EXPECT_EQ(std::tuple(spec.width, spec.height, spec.min_width, spec.min_height), std::tuple(480, 660, 400, 520));
    EXPECT_FALSE(spec.on_page_loaded);
    return 0;
  });
  // Only https pages (and plain http to loopback) may load; the redirect itself never loads.
  EXPECT_TRUE(windows->navigate("https://login.live.com/ppsecure/post.srf"));
  EXPECT_TRUE(windows->navigate("about:blank"));
  EXPECT_FALSE(windows->navigate("http://login.live.com/"));
  EXPECT_FALSE(windows->navigate("file:///etc/passwd"));
  EXPECT_FALSE(windows->navigate("javascript:alert(1)"));
  EXPECT_FALSE(windows->navigate(redirect_with_code()));

  const auto sent = events(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].name, "auth");
  EXPECT_EQ(*sent[0].payload.find("status")->as_str(), "signed_in");
  EXPECT_EQ(*sent[0].payload.find("account")->find("uuid")->as_str(), kProfile);
  EXPECT_EQ(sent[1].name, "accounts");
  EXPECT_EQ(sent[1].text, "null");
  EXPECT_FALSE(windows->is_open());
  // The id as stored, blanks and all; the requests used it trimmed (the fake refuses any other form).
  const auto approval = read_approval(home.path(), " client-id ");
  ASSERT_TRUE(approval);
  EXPECT_TRUE(approval->approved);
  EXPECT_EQ(state->sign_in_error.copy(), std::nullopt);
}

TEST_F(SignIn, RefusedRedirectShowsTheDevicePageAndFillsTheCode) {
  server->script_identity(R"({"authorize":"invalid_redirect","device_page":true})");
  const json::Value reply = test::expect_ok(call("auth_start", R"({"browser":false})"), "auth_start");
  EXPECT_EQ(reply.find("window")->as_bool(), true);
  const std::string user_code(*reply.find("code")->find("user_code")->as_str());
  const std::string page(*reply.find("code")->find("verification_uri")->as_str());
  EXPECT_EQ(page, state->core.endpoints.microsoft_identity + "/link");

  // The poll succeeds at once, so the window may already be gone; the hooks were checked while it was there.
  const auto sent = events(2);
  EXPECT_EQ(*sent.at(0).payload.find("status")->as_str(), "signed_in");
  EXPECT_TRUE(read_approval(home.path(), " client-id "));
}

TEST_F(SignIn, DevicePageHookRunsTheFillerOnlyOnTheCodePage) {
  // The poll waits until the test releases it, so the window stays open to be looked at.
  auto held = std::make_shared<HeldClock>();
  state->core.clock = held;
  server->script_identity(R"({"authorize":"invalid_redirect","device_page":true})");
  const json::Value reply = test::expect_ok(call("auth_start"), "auth_start");
  const std::string user_code(*reply.find("code")->find("user_code")->as_str());
  const std::string page(*reply.find("code")->find("verification_uri")->as_str());
  EXPECT_EQ(windows->with([](const SignInWindowSpec& spec) { return spec.first_address; }), page);
  const auto script =
      windows->page_loaded(state->core.endpoints.microsoft_identity + "/ppsecure/oauth20_remoteconnect.srf?lc=1033");
  ASSERT_TRUE(script);
  EXPECT_NE(script->find("\"" + user_code + "\""), std::string::npos);
  EXPECT_FALSE(windows->page_loaded(page));

  // Closing the window cancels the sign-in; the page hears "cancelled".
  held->until_waiting(1);
  test::call_command(app, "auth_cancel", "{}");
  held->poke();
  const auto sent = events(2);
  EXPECT_EQ(sent.at(0).text, R"({"status":"cancelled"})");
  EXPECT_EQ(state->sign_in_error.copy(), "Sign-in was cancelled.");
}

struct OutcomeCase {
  std::string name;
  std::string script;     // of the fake services
  std::string redirect;   // "code", "close", or a query for the redirect
  std::string status;     // of the "auth" event
  std::string auth_code;  // of its error
  std::optional<bool> approval;
};

class WindowOutcome : public SignIn, public ::testing::WithParamInterface<OutcomeCase> {};

TEST_P(WindowOutcome, IsReportedOnce) {
  const OutcomeCase& c = GetParam();
  server->script_identity(c.script);
  ASSERT_TRUE(call("auth_start").ok);
  if (c.redirect == "close") {
    windows->close("microsoft");
  } else {
    EXPECT_FALSE(windows->navigate(c.redirect == "code" ? redirect_with_code() : redirect_query(c.redirect)));
  }
  const auto sent = events(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(*sent[0].payload.find("status")->as_str(), c.status);
  if (!c.auth_code.empty()) {
    EXPECT_EQ(*sent[0].payload.find("error")->find("auth_code")->as_str(), c.auth_code);
    EXPECT_EQ(state->sign_in_error.copy(), *sent[0].payload.find("error")->find("message")->as_str());
  }
  if (c.status == "cancelled") {
    EXPECT_EQ(state->sign_in_error.copy(), "Sign-in was cancelled.");
  }
  EXPECT_EQ(sent[1].name, "accounts");
  const auto approval = read_approval(home.path(), " client-id ");
  EXPECT_EQ(approval ? std::optional<bool>(approval->approved) : std::nullopt, c.approval);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WindowOutcome,
    ::testing::Values(OutcomeCase{"player_refuses", "{}", "error=access_denied", "error", "declined", {}},
                      OutcomeCase{"player_closes_the_window", "{}", "close", "cancelled", "", {}},
                      OutcomeCase{
                          "other_error", "{}", "error=server_error&error_description=Busy", "error", "unexpected", {}},
                      OutcomeCase{"app_not_approved", R"({"login":["invalid_app_registration"]})", "code", "error",
                                  "app_not_approved", false}),
    [](const auto& info) { return info.param.name; });

TEST_F(SignIn, ForeignStateIsRefused) {
  ASSERT_TRUE(call("auth_start").ok);
  const std::string redirect = native_client_address(state->core.endpoints) + "?code=c&state=" + new_pkce().state;
  EXPECT_FALSE(windows->navigate(redirect));
  const auto sent = events(2);
  EXPECT_EQ(*sent.at(0).payload.find("error")->find("message")->as_str(),
            "Unexpected authentication response: Sign-in answer did not match this request.");
}

TEST_F(SignIn, DeviceCodeCancelAndReplacement) {
  auto held = std::make_shared<HeldClock>();
  state->core.clock = held;
  const json::Value first = test::expect_ok(call("auth_start", R"({"browser":true})"), "auth_start");
  EXPECT_EQ(first.find("window")->as_bool(), false);
  EXPECT_TRUE(first.find("code")->find("device_code"));
  held->until_waiting(1);

  // A second sign-in replaces the first, which ends without a word.
  ASSERT_TRUE(call("auth_start", R"({"browser":true})").ok);
  held->poke();
  held->until_woken(1);
  held->until_waiting(1);
  EXPECT_TRUE(sink->events().empty());

  // The player cancels the second: "cancelled", then "accounts".
  EXPECT_EQ(call("auth_cancel").value.text, "null");
  held->poke();
  const auto sent = events(2);
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_EQ(sent[0].text, R"({"status":"cancelled"})");
  EXPECT_EQ(sent[1].name, "accounts");
  EXPECT_EQ(state->sign_in_error.copy(), "Sign-in was cancelled.");
  // A cancel with nothing running answers null and sends nothing.
  EXPECT_EQ(call("auth_cancel").value.text, "null");
  EXPECT_EQ(sink->events().size(), 2u);
}

// The order in which sign-ins begin, are cancelled and end, and what the page hears of each: a sign-in that a newer
// one has followed ends without a word, however late it ends.
struct EndingCase {
  std::string name;
  std::vector<std::string> steps;  // "begin A", "cancel" (auth_cancel), "declined A", "signed_in A"
  std::vector<std::string> heard;  // the "auth" events, in order
};

class SignInEnding : public SignIn, public ::testing::WithParamInterface<EndingCase> {};

TEST_P(SignInEnding, OnlyTheNewestIsHeard) {
  std::map<std::string, SignInToken> tokens;
  for (const std::string& step : GetParam().steps) {
    const std::string verb = step.substr(0, step.find(' ')), who = step.substr(step.find(' ') + 1);
    if (verb == "begin") {
      tokens[who] = begin_sign_in(*state);
    } else if (verb == "cancel") {
      ASSERT_EQ(call("auth_cancel").value.text, "null");
    } else if (verb == "declined") {
      finish_sign_in(app, "id", tokens.at(who), fail(sign_in_failure(SignInError::of(SignInCode::declined))));
    } else {
      finish_sign_in(app, "id", tokens.at(who), Account{who, who, "x", 0, 0, false});
    }
  }
  std::vector<std::string> heard;
  for (const auto& event : sink->events())
    if (event.name == "auth") heard.push_back(std::string(*event.payload.find("status")->as_str()));
  EXPECT_EQ(heard, GetParam().heard);
  EXPECT_EQ(sink->events().size(), 2 * heard.size());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, SignInEnding,
    ::testing::Values(
        EndingCase{"cancelled", {"begin A", "cancel", "declined A"}, {"cancelled"}},
        EndingCase{"refused_by_the_player", {"begin A", "declined A"}, {"error"}},
        EndingCase{"replaced", {"begin A", "begin B", "declined A", "cancel", "declined B"}, {"cancelled"}},
        // The replaced one ends only after the player has cancelled its successor.
        EndingCase{"replaced_ends_late", {"begin A", "begin B", "cancel", "declined A", "declined B"}, {"cancelled"}},
        EndingCase{"cancelled_then_followed", {"begin A", "cancel", "begin B", "declined A"}, {}},
        // Tokens in hand: a replaced sign-in runs to its end and is reported.
        EndingCase{"replaced_after_the_tokens", {"begin A", "begin B", "signed_in A"}, {"signed_in"}}),
    [](const auto& info) { return info.param.name; });

TEST_F(SignIn, StartArgumentsAndWindowlessMode) {
  EXPECT_FALSE(call("auth_start", R"({"browser":"yes"})").ok);
  client_id("   ");
  EXPECT_EQ(*json::parse(call("auth_start").value.text)->find("auth_code")->as_str(), "missing_client_id");

  // Without a window the sign-in cannot be shown: the command says so, and the running sign-in was replaced.
  client_id("client-id");
  test::TestApp bare;
  bare.state->core.http = state->core.http;
  bare.state->core.endpoints = state->core.endpoints;
  bare.state->settings.with([](Settings& settings) { settings.msa_client_id = "client-id"; });
  const SignInToken running = begin_sign_in(*bare.state);
  const Reply reply = test::call_command(bare.app, "auth_start", "{}");
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(*json::parse(reply.value.text)->find("message")->as_str(),
            "Could not open the sign-in window: there is no window to show it in");
  EXPECT_TRUE(running.cancelled());
}

TEST_F(SignIn, CheckProbesTheIdAndReadsTheApprovalAsStored) {
  ASSERT_TRUE(write_approval(home.path(), " client-id ", false, *clock));
  const std::int64_t at = unix_seconds(*clock);
  EXPECT_EQ(call("auth_check").value.text,
            R"({"azure_ok":true,"azure_message":null,"approval":{"client_id":" client-id ","approved":false,"at":)" +
                std::to_string(at) + "}}");
  server->script_identity(R"({"devicecode":["unauthorized_client"]})");
  const json::Value refused = test::expect_ok(call("auth_check"), "auth_check");
  EXPECT_EQ(refused.find("azure_ok")->as_bool(), false);
  EXPECT_NE(refused.find("azure_message")->as_str()->find("See /usr/share/doc/kavro/AUTH_SETUP.md."),
            std::string::npos);
  client_id("client-id");
  EXPECT_EQ(call("auth_check").value.text, R"({"azure_ok":true,"azure_message":null,"approval":null})");
  // An identity platform that cannot be reached is an error, not a refusal.
  state->core.endpoints.microsoft_identity = "http://127.0.0.1:1";
  EXPECT_EQ(*json::parse(call("auth_check").value.text)->find("auth_code")->as_str(), "service_unavailable");
}

TEST_F(SignIn, BridgeOperationsAnswerTheirLines) {
  const std::string key(64, 'k');
  AccountBridgeHandler handler = [this](const AccountBridgeRequest& request) {
    return run_account_bridge_op(app, request);
  };
  auto ask = [&](std::string_view op, std::string_view extra = "") {
    return account_bridge_answer(
               "{\"op\":\"" + std::string(op) + "\",\"key\":\"" + key + "\"" + std::string(extra) + "}\n", key, handler)
        .value_or("<none>");
  };
  EXPECT_EQ(ask("list"), R"({"accounts":[],"active":null,"ok":true,"sign_in_error":null})");
  EXPECT_EQ(ask("session"), R"({"error":"No account given.","ok":false})");
  EXPECT_EQ(ask("session", R"(,"uuid":null)"), R"({"error":"No account given.","ok":false})");
  EXPECT_EQ(ask("session", R"(,"uuid":"nobody")"), R"({"error":"unknown account nobody","ok":false})");
  EXPECT_EQ(ask("List"), R"({"error":"Unknown request.","ok":false})");
  EXPECT_TRUE(sink->events().empty());

  const SecretStore secrets = app_secrets(app);
  const std::int64_t later = unix_seconds(*clock) + 99999;
  ASSERT_TRUE(save_signed_in_account(AccountContext{state->core, secrets},
                                     {"a1", "Ann", "x1", "token-of-ann-123", "refresh-a", later}, true));
  ASSERT_TRUE(save_signed_in_account(AccountContext{state->core, secrets},
                                     {"b2", "Bob", "x2", "token-of-bob-456", "refresh-b", later}, false));
  state->sign_in_error.set("Sign-in was cancelled.");
  EXPECT_EQ(ask("list"), R"({"accounts":[{"name":"Ann","needs_sign_in":false,"uuid":"a1"},)"
                         R"({"name":"Bob","needs_sign_in":false,"uuid":"b2"}],"active":"a1","ok":true,)"
                         R"("sign_in_error":"Sign-in was cancelled."})");
  EXPECT_EQ(ask("session", R"(,"uuid":"b2")"),
            R"({"client_id":" client-id ","name":"Bob","ok":true,"token":"token-of-bob-456","uuid":"b2","xuid":"x2"})");
  EXPECT_EQ(*load_accounts(state->core)->active, "b2");
  const auto sent = events(1);
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_EQ(sent[0].name, "accounts");

  EXPECT_EQ(ask("add"), R"({"code":null,"ok":true,"url":null,"window":true})");
  EXPECT_TRUE(windows->is_open());
  EXPECT_EQ(ask("list"), R"({"accounts":[{"name":"Ann","needs_sign_in":false,"uuid":"a1"},)"
                         R"({"name":"Bob","needs_sign_in":false,"uuid":"b2"}],"active":"b2","ok":true,)"
                         R"("sign_in_error":null})");
  windows->close("microsoft");
  events(3);
}

}  // namespace
}  // namespace kavro
