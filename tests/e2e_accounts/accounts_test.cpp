// Microsoft accounts end to end against the fake sign-in services and a real gnome-keyring-daemon on a private
// session bus: a device-code sign-in through the core saves the account with its tokens only in the keyring (a long
// one in pieces); through kavro-driver, a launch refreshes a token close to its end and hands the new one to the
// game, a refused refresh marks the account and the next launch asks nothing, and the account commands change what
// the bootstrap shows and what the keyring holds. After each test no token shows in anything written.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/account/accounts.hpp"
#include "core/account/microsoft.hpp"
#include "core/account/token_chain.hpp"
#include "core/base/hash.hpp"
#include "core/base/redact.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "core/platform/secrets.hpp"
#include "support/driver_process.hpp"
#include "support/fake_game.hpp"
#include "support/fakes.hpp"
#include "support/keyring_daemon.hpp"
#include "support/recording_clock.hpp"
#include "support/scratch_dir.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// The variable exists for its initializer, which registers the environment before main() runs.
// GoogleTest then owns the object, sets it up once before the first test and deletes it at the
// end.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new test::PrivateKeyring);

// script() tells the fake to accept this refresh token and saved_account() stores it, so a refresh
// from a hand-made account can succeed. The final check searches for it as well.
constexpr std::string_view kSeeded = "M.C540_BAY.0.U.-e2e-stored-refresh-token";

// Takes a pointer so that the result of find() can be passed straight in; null and values that are
// not strings both give an empty string.
std::string text_of(const json::Value* value) {
  return value && value->as_string() ? std::string(*value->as_string()) : std::string();
}

// Expiry times are made from the real clock because the driver is a separate process and cannot
// share a clock object with the test.
std::int64_t wall_seconds() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// A test scripts the fake services, puts accounts into the home folder and the keyring, and only
// then starts the driver on them. Commands go through result() or error(), which keep the answers
// in `written` for the token search in TearDown. The keyring is set up once for the whole program,
// so each test uses uuids of its own.
class Accounts : public ::testing::Test {
 protected:
  // One server serves the whole suite; SetUp() resets it, so request counts start at zero in each
  // test.
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  void SetUp() override {
    // GoogleTest runs TearDown() even after a skip here, which is why TearDown() repeats the
    // condition.
    if (!test::PrivateKeyring::skip_reason().empty()) GTEST_SKIP() << test::PrivateKeyring::skip_reason();
    server->reset();
    server->script_identity();
    // The endpoints file leads to the fake services. Both the core and the driver start from this
    // home folder, so it must be in place before either loads it.
    fs::copy_file(endpoints_path(server->home()), endpoints_path(home.path()));
  }
  void TearDown() override {
    if (!test::PrivateKeyring::skip_reason().empty()) return;
    EXPECT_EQ(server->complaints(), "[]");
    expect_no_token_written();
  }

  // The script of the fake services, the seeded refresh token accepted, the profile given.
  void script(std::string_view uuid, std::string_view extra = "") {
    // `extra` is pasted in as raw JSON members, without braces or a leading comma:
    // "token":["invalid_grant"] becomes a third member after the accepted tokens and the profile
    // id.
    server->script_identity(R"({"accept_refresh_tokens":[")" + std::string(kSeeded) + R"("],"profile_id":")" +
                            std::string(uuid) + "\"" + (extra.empty() ? "" : "," + std::string(extra)) + "}");
  }
  std::size_t token_requests() { return server->count("/microsoft/consumers/oauth2/v2.0/token"); }

  // An account saved by hand: its record in accounts.json and its tokens in the keyring.
  void saved_account(std::string_view uuid, std::int64_t expires_in, std::string_view access_token) {
    // A failed ASSERT_ leaves only this helper, and the calling test goes on. The file written
    // below replaces any earlier accounts.json, so there is one account and it is active.
    ASSERT_TRUE(secrets.store_secret(access_token_entry(uuid), access_token));
    ASSERT_TRUE(secrets.store_secret(refresh_token_entry(uuid), kSeeded));
    test::write_file(home / "accounts.json",
                     R"({"active":")" + std::string(uuid) + R"(","accounts":[{"uuid":")" + std::string(uuid) +
                         R"(","name":"Old","xuid":"1","added_at":1700000000,"token_expires_at":)" +
                         std::to_string(wall_seconds() + expires_in) + R"(,"needs_sign_in":false}]})");
    seen_tokens.emplace_back(access_token);
  }

  void start_driver() {
    // The optional lets a test prepare the home folder before the process starts, and lets
    // stop_driver() end it before the files are searched.
    driver.emplace(test::DriverProcess::Options{home.path(), {}, {{"KAVRO_MSA_CLIENT_ID", "client-id"}}});
  }
  // The answer of a command, kept for the final check.
  json::Value call(std::string_view cmd, std::string_view args = "{}") {
    // Each command gets the next number, starting at 1, as its request id.
    const json::Value answer = driver->call(++request, cmd, args);
    written.push_back(json::write_compact(answer));
    return answer;
  }
  json::Value result(std::string_view cmd, std::string_view args = "{}") {
    const json::Value answer = call(cmd, args);
    // A refused command is recorded as a failure but does not stop the test, and an answer without
    // a result gives a null value. error() is the counterpart for commands that must be refused.
    EXPECT_EQ(json::write_compact(*answer.find("ok")), "true") << written.back();
    return answer.find("result") ? *answer.find("result") : json::Value();
  }
  json::Value error(std::string_view cmd, std::string_view args = "{}") {
    const json::Value answer = call(cmd, args);
    EXPECT_EQ(json::write_compact(*answer.find("ok")), "false") << written.back();
    return answer.find("error") ? *answer.find("error") : json::Value();
  }
  // Reads events until one satisfies the predicate; its payload (null when the output ended first).
  template <class Pred>
  json::Value event_until(Pred pred) {
    // The scan starts at the first event kept, not at the newest, so an event that came in before
    // this call is still found. It also means that a second wait for the same kind of event
    // returns the first match again.
    for (std::size_t i = 0;; ++i) {
      while (i >= driver->events.size()) {
        // The 120 seconds apply to each line, not to the whole wait. Lines that are not events are
        // dropped.
        const auto line = driver->read_line(std::chrono::seconds(120));
        if (!line) return json::Value();
        auto value = json::parse(*line);
        if (value && value->find("event")) driver->events.push_back(std::move(*value));
      }
      const json::Value* payload = driver->events[i].find("payload");
      if (payload && pred(text_of(driver->events[i].find("event")), *payload)) return *payload;
    }
  }
  json::Value launch_end() {
    // The payload is returned rather than a bool because a failed launch also ends with this event
    // and carries its error there.
    return event_until([](std::string_view name, const json::Value& payload) {
      return name == "task" && text_of(payload.find("kind")) == "launch:done";
    });
  }
  bool game_exited() {
    // A "game" payload holds an object named "event" with a member of the same name inside. The
    // outer name is tested first, so other events, which may lack that object, are never
    // dereferenced. False means that the output ended before the game did.
    return !event_until([](std::string_view name, const json::Value& payload) {
              return name == "game" && text_of(payload.find("event")->find("event")) == "exited";
            }).is_null();
  }
  void stop_driver() {
    // Tests that never start a driver come through here in TearDown as well.
    if (!driver) return;
    // Closing the input tells the driver to finish. Its events and standard error are collected
    // after it has exited and before reset() destroys the object that holds them.
    driver->close_input();
    EXPECT_EQ(driver->wait(), 0);
    for (const auto& event : driver->events) written.push_back(json::write_compact(event));
    written.push_back(driver->error_output());
    driver.reset();
  }
  std::optional<std::string> raw_entry(const std::string& name) {
    // Reads one keyring entry as stored, past SecretStore, which would join the pieces of a long
    // secret. An absent entry is nullopt; a failed read also fails the test, so it cannot pass for
    // a deleted entry.
    auto entry = system_credential_store()->read_entry(name);
    EXPECT_TRUE(entry) << entry.error().display();
    return entry ? *entry : std::nullopt;
  }

  // No token the fake issued or the test stored shows in any answer, event, line of standard error or file under
  // the home folder.
  void expect_no_token_written() {
    // The driver has to end first, so that its last output is in `written` and it no longer writes
    // files while the home folder is read.
    stop_driver();
    std::vector<std::string> tokens = seen_tokens;
    tokens.emplace_back(kSeeded);
    // Tokens from the intermediate sign-in steps are included, even though most tests never handle
    // them.
    for (const auto kind : {"msa_token", "refresh_token", "xbl_token", "xsts_token", "mc_token"})
      for (auto& token : server->issued(kind)) tokens.push_back(std::move(token));
    std::vector<std::pair<std::string, std::string>> texts;  // where, text
    for (const auto& text : written) texts.emplace_back("driver output", text);
    for (const auto& entry : fs::recursive_directory_iterator(home.path()))
      if (entry.is_regular_file()) texts.emplace_back(entry.path().string(), test::read_file(entry.path()));
    // Each token is looked for in each text. A failure names the place and not the token, so the
    // test's own output does not show it either.
    for (const auto& token : tokens)
      for (const auto& [where, text] : texts) EXPECT_EQ(text.find(token), std::string::npos) << "a token in " << where;
  }

  static test::Fakes* server;
  test::ScratchDir home;
  test::ScratchDir scratch;
  SecretStore secrets{system_credential_store()};
  std::optional<test::DriverProcess> driver;
  int request = 0;
  std::vector<std::string> written;
  // Tokens that a test made up itself. The fake's issued() lists do not hold them, so they must be
  // added here to be searched for.
  std::vector<std::string> seen_tokens;
};

test::Fakes* Accounts::server = nullptr;

TEST_F(Accounts, ADeviceCodeSignInSavesTheAccountWithItsTokensOnlyInTheKeyring) {
  const std::string uuid = "5b1f0c3a9e8d4c7b8a6f5e4d3c2b1a09";
  // The token endpoint answers twice that sign-in is pending and once that polling is too fast,
  // and then gives the tokens. The refresh token is made 3000 characters long so that it must be
  // stored in pieces.
  script(uuid, R"("profile_name":"DeviceCoder","refresh_token_bytes":3000,)"
               R"("poll":["authorization_pending","authorization_pending","slow_down"])");
  CoreContext core;
  core.home = home.path();
  core.http = build_http_client();
  core.endpoints = *load_endpoints(home.path());
  const auto clock = std::make_shared<test::RecordingClock>();
  core.clock = clock;

  const MsaClient client = *client_id_from_settings(core, "client-id");
  auto code = device_code_request(client);
  ASSERT_TRUE(code) << code.error().display();
  auto tokens = poll_device_code(client, *code, CancelToken());
  ASSERT_TRUE(tokens) << tokens.error().display();
  // There is one wait before each poll: 5 s for each of the two pending answers and for slow_down,
  // which adds 5 s to the interval, so the fourth poll comes after 10 s.
  EXPECT_EQ(clock->waits(), (std::vector<std::chrono::nanoseconds>{5s, 5s, 5s, 10s}));
  auto login = xbox_minecraft_login(client, *tokens);
  ASSERT_TRUE(login) << login.error().display();
  // Taken from the core's own clock, which lets the expiry be compared exactly: 86400 seconds, one
  // day, from now.
  const std::int64_t now = unix_seconds(*clock);
  EXPECT_EQ(login->uuid, uuid);
  EXPECT_EQ(login->name, "DeviceCoder");
  EXPECT_EQ(login->xuid, "2535428506343465");
  EXPECT_EQ(login->expires_at, now + 86400);

  auto saved = save_signed_in_account(AccountContext{core, secrets}, *login, true);
  ASSERT_TRUE(saved) << saved.error().display();
  // The record holds names, ids and times but no token. The flag passed to the save made this
  // account the active one.
  EXPECT_EQ(*load_accounts(core),
            (AccountsFile{uuid, {Account{uuid, "DeviceCoder", "2535428506343465", now, now + 86400, false}}}));

  // The tokens are in the keyring, the long refresh token as three pieces behind a header.
  const std::string refresh = server->issued("refresh_token").at(0);
  ASSERT_EQ(refresh.size(), 3000u);
  EXPECT_EQ(*secrets.load_secret(refresh_token_entry(uuid)), refresh);
  EXPECT_EQ(raw_entry(refresh_token_entry(uuid)), "chunks:3");
  // Pieces are numbered from #0. The first two hold 2400 characters together, which leaves 600 for
  // this one; load_secret() above has to join all three to give the 3000 back.
  EXPECT_EQ(raw_entry(refresh_token_entry(uuid) + "#2"), refresh.substr(2400));
  EXPECT_EQ(*secrets.load_secret(access_token_entry(uuid)), server->issued("mc_token").at(0));
  EXPECT_EQ(raw_entry(refresh_token_copy_entry(uuid)), std::nullopt);

  // Each kind of token is masked by its label.
  EXPECT_EQ(redact(server->issued("msa_token").at(0)), "<msa_token>");
  EXPECT_EQ(redact(refresh), "<refresh_token>");
  EXPECT_EQ(redact(server->issued("xbl_token").at(0)), "<xbl_token>");
  EXPECT_EQ(redact(server->issued("xsts_token").at(0)), "<xsts_token>");
  EXPECT_EQ(redact(server->issued("mc_token").at(0)), "<mc_token>");

  // The pieces are entries of their own, so deleting only the header would leave parts of the
  // refresh token in the keyring.
  ASSERT_TRUE(remove_account(AccountContext{core, secrets}, uuid));
  for (const std::string& name : {refresh_token_entry(uuid), refresh_token_entry(uuid) + "#0",
                                  refresh_token_entry(uuid) + "#2", access_token_entry(uuid)})
    EXPECT_EQ(raw_entry(name), std::nullopt) << name;
}

TEST_F(Accounts, ALaunchRefreshesATokenCloseToItsEndAndTheGameGetsTheNewOne) {
  if (!test::jdk_available()) GTEST_SKIP() << "needs a JDK (javac, jar)";
  const std::string uuid = "7d2e4f6a8b0c4d1e9f3a5b7c9d1e3f5a";
  script(uuid, R"("profile_name":"Refreshed")");
  ASSERT_TRUE(test::install_fake_game(KAVRO_FAKEGAME_SOURCE, scratch / "classes", home.path()));
  const std::string id = test::ready_fake_game_instance(home.path(), uuid, "mode=exit\n");
  // With 100 seconds left the token is still valid, but near enough to its end for a launch to
  // refresh it. The saved name "Old" must give way to the one in the scripted profile.
  saved_account(uuid, 100, "old-minecraft-access-token-1a2b3c");

  start_driver();
  // The driver works out the new expiry from the real clock at a moment the test cannot know.
  // Times taken before and after the launch give the bounds checked below, each plus 86400
  // seconds.
  const std::int64_t before = wall_seconds();
  result("launch_game", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(game_exited()) << driver->error_output();
  const std::int64_t after = wall_seconds();
  EXPECT_EQ(token_requests(), 1u);

  // The game was started with the new token: its digest, and its masked echo.
  const std::string token = server->issued("mc_token").at(0);
  const json::Value lines = result("game_log", R"({"id":")" + id + R"("})");
  std::string log;
  for (const auto& line : *lines.as_array()) log += text_of(&line) + "\n";
  // The fake game prints the SHA-256 of the token it received. That proves which token it got
  // without putting the token into a log that the final check searches.
  EXPECT_NE(log.find("FAKEGAME token sha256=" + sha256_hex(token)), std::string::npos) << log;
  EXPECT_NE(log.find("Setting user: Player --accessToken <"), std::string::npos) << log;

  EXPECT_EQ(*secrets.load_secret(access_token_entry(uuid)), token);
  // A refresh gives a new refresh token too, and it must replace the seeded one in the keyring.
  EXPECT_EQ(*secrets.load_secret(refresh_token_entry(uuid)), server->issued("refresh_token").at(0));
  const json::Value accounts = *result("bootstrap").find("accounts");
  const json::Value& record = accounts.find("accounts")->as_array()->at(0);
  EXPECT_EQ(text_of(record.find("name")), "Refreshed");
  EXPECT_EQ(text_of(accounts.find("active")), uuid);
  const std::int64_t expires = *record.find("token_expires_at")->as_i64();
  EXPECT_GE(expires, before + 86400);
  EXPECT_LE(expires, after + 86400);
  // The file is parsed and written again in compact form, so its layout does not matter, only its
  // content.
  EXPECT_EQ(json::write_compact(accounts), json::write_compact(*json::parse(test::read_file(home / "accounts.json"))));

  // Removing the account through the driver deletes its keyring entries.
  EXPECT_EQ(json::write_compact(result("account_remove", R"({"uuid":")" + uuid + R"("})")),
            R"({"accounts":[],"active":null})");
  EXPECT_EQ(raw_entry(access_token_entry(uuid)), std::nullopt);
  EXPECT_EQ(raw_entry(refresh_token_entry(uuid)), std::nullopt);
}

TEST_F(Accounts, ARefusedRefreshMarksTheAccountAndTheNextLaunchAsksNothing) {
  const std::string uuid = "0f1e2d3c4b5a49687766554433221100";
  script(uuid, R"("token":["invalid_grant"])");
  // Neither the fake game nor a JDK is needed here, because the launch ends at the account check
  // before a game would start.
  const std::string id = test::ready_fake_game_instance(home.path(), uuid, "mode=exit\n");
  saved_account(uuid, 10, "stale-minecraft-access-token-9z8y7x");

  start_driver();
  // With 10 seconds left, validation tries a refresh and is told invalid_grant. That sets
  // needs_sign_in, and the single token request shows that the refusal is not retried.
  const json::Value refused = error("account_validate");
  EXPECT_EQ(text_of(refused.find("kind")), "auth");
  EXPECT_EQ(text_of(refused.find("auth_code")), "session_expired");
  EXPECT_EQ(text_of(refused.find("message")), "Your saved session has expired. Sign in again.");
  const json::Value accounts = *result("bootstrap").find("accounts");
  EXPECT_EQ(json::write_compact(*accounts.find("accounts")->as_array()->at(0).find("needs_sign_in")), "true");
  EXPECT_EQ(token_requests(), 1u);

  const std::size_t requests = server->requests().size();
  // The command itself succeeds, because the launch goes on in the background; the session error
  // arrives with the launch:done event.
  result("launch_game", R"({"id":")" + id + R"("})");
  const json::Value end = launch_end();
  EXPECT_EQ(text_of(end.find("error")->find("auth_code")), "session_expired") << json::write_compact(end);
  EXPECT_EQ(json::write_compact(*error("account_validate").find("auth_code")), R"("session_expired")");
  // Neither the launch nor the second validation sent a request: a marked account is refused from
  // its saved record.
  EXPECT_EQ(server->requests().size(), requests);

  // The old tokens stay until the player signs in again or removes the account.
  EXPECT_EQ(*secrets.load_secret(refresh_token_entry(uuid)), kSeeded);
  result("account_remove", R"({"uuid":")" + uuid + R"("})");
  EXPECT_EQ(raw_entry(refresh_token_entry(uuid)), std::nullopt);
}

TEST_F(Accounts, SelectAndRemoveChangeWhatTheBootstrapShowsAndTheKeyringHolds) {
  const std::string first = "1a1a1a1a1a1a4a1a8a1a1a1a1a1a1a1a";
  const std::string second = "2b2b2b2b2b2b4b2b8b2b2b2b2b2b2b2b";
  CoreContext core;
  core.home = home.path();
  core.clock = std::make_shared<ManualClock>();
  const AccountContext accounts{core, secrets};
  // More than a day ahead by the real clock, so the driver finds both tokens fresh. The core's
  // ManualClock plays no part in that decision.
  const std::int64_t later = wall_seconds() + 99999;
  ASSERT_TRUE(save_signed_in_account(
      accounts, {first, "First", "1", "first-access-token-aa11", "first-refresh-aa11", later}, true));
  ASSERT_TRUE(save_signed_in_account(
      accounts, {second, "Second", "2", "second-access-token-bb22", "second-refresh-bb22", later}, false));
  // These tokens were not issued by the fake, so the final check knows of them only through this
  // list.
  seen_tokens = {"first-access-token-aa11", "first-refresh-aa11", "second-access-token-bb22", "second-refresh-bb22"};

  start_driver();
  const json::Value selected = result("account_select", R"({"uuid":")" + second + R"("})");
  EXPECT_EQ(text_of(selected.find("active")), second);
  EXPECT_EQ(json::write_compact(*result("bootstrap").find("accounts")), json::write_compact(selected));
  // The refused selection changes nothing: the validation below still returns the same accounts as
  // the successful one.
  EXPECT_EQ(text_of(error("account_select", R"({"uuid":"zz"})").find("message")), "unknown account zz");

  // The active account is checked without a request while its token is fresh.
  EXPECT_EQ(json::write_compact(result("account_validate")), json::write_compact(selected));
  EXPECT_EQ(server->requests().size(), 0u);

  // Removing the active account passes the role to the one that is left, and only the removed
  // account's keyring entries go.
  const json::Value removed = result("account_remove", R"({"uuid":")" + second + R"("})");
  EXPECT_EQ(text_of(removed.find("active")), first);
  EXPECT_EQ(removed.find("accounts")->as_array()->size(), 1u);
  EXPECT_EQ(json::write_compact(*result("bootstrap").find("accounts")), json::write_compact(removed));
  EXPECT_EQ(raw_entry(access_token_entry(second)), std::nullopt);
  EXPECT_EQ(raw_entry(refresh_token_entry(second)), std::nullopt);
  EXPECT_EQ(*secrets.load_secret(access_token_entry(first)), "first-access-token-aa11");

  result("account_remove", R"({"uuid":")" + first + R"("})");
  EXPECT_EQ(raw_entry(refresh_token_entry(first)), std::nullopt);
}

TEST_F(Accounts, TheGamesAccountSwitcherUsesTheBridgeAndTheKeyStaysMasked) {
  if (!test::jdk_available()) GTEST_SKIP() << "needs a JDK (javac, jar)";
  const std::string first = "3c3c3c3c3c3c4c3c8c3c3c3c3c3c3c3c";
  const std::string second = "4d4d4d4d4d4d4d4d8d4d4d4d4d4d4d4d";
  script(first);
  ASSERT_TRUE(test::install_fake_game(KAVRO_FAKEGAME_SOURCE, scratch / "classes", home.path()));
  // The game talks to the bridge as the companion mod does, then crashes.
  const std::string id = test::ready_fake_game_instance(
      home.path(), first, "mode=crash\nbridge=list,session:" + second + ",add,wrong_key,crlf,long,session:nobody\n");
  CoreContext core;
  core.home = home.path();
  core.clock = std::make_shared<ManualClock>();
  const std::int64_t later = wall_seconds() + 99999;
  ASSERT_TRUE(save_signed_in_account(AccountContext{core, secrets},
                                     {first, "First", "1", "first-access-token-cc33", "first-refresh-cc33", later},
                                     true));
  ASSERT_TRUE(save_signed_in_account(AccountContext{core, secrets},
                                     {second, "Second", "2", "second-access-token-dd44", "second-refresh-dd44", later},
                                     false));
  seen_tokens = {"first-access-token-cc33", "first-refresh-cc33", "second-access-token-dd44", "second-refresh-dd44"};

  start_driver();
  result("launch_game", R"({"id":")" + id + R"("})");
  ASSERT_TRUE(game_exited()) << driver->error_output();
  const json::Value lines = result("game_log", R"({"id":")" + id + R"("})");
  std::string log;
  for (const auto& line : *lines.as_array()) log += text_of(&line) + "\n";
  // "session" made the second account the active one and told the page.
  EXPECT_TRUE(std::any_of(driver->events.begin(), driver->events.end(), [](const json::Value& e) {
    // The event only says that the accounts changed: its payload is present but null, so the new
    // state is read through bootstrap.
    return text_of(e.find("event")) == "accounts" && e.find("payload") && e.find("payload")->is_null();
  })) << log;
  EXPECT_EQ(text_of(result("bootstrap").find("accounts")->find("active")), second);

  // Each answer is one line of compact JSON, keys in byte order, then the connection closes.
  const std::string list = R"({"accounts":[{"name":"First","needs_sign_in":false,"uuid":")" + first +
                           R"("},{"name":"Second","needs_sign_in":false,"uuid":")" + second + R"("}],"active":")";
  const std::vector<std::pair<std::string, std::string>> answers = {
      {"list", list + first + R"(","ok":true,"sign_in_error":null})"},
      {"session", R"({"client_id":"client-id","name":"Second","ok":true,"token":"second-access-token-dd44","uuid":")" +
                      second + R"(","xuid":"2"})"},
      {"add", R"({"error":"Could not open the sign-in window: there is no window to show it in","ok":false})"},
      {"wrong_key", R"({"error":"Not allowed.","ok":false})"},
      {"crlf", list + second + R"(","ok":true,"sign_in_error":null})"},
      {"long", R"({"error":"Bad request.","ok":false})"},
      {"session", R"({"error":"unknown account nobody","ok":false})"},
  };
  std::size_t at = 0;
  for (const auto& [name, answer] : answers) {
    // The game logs a digest of each answer, since the "session" answer contains a real access
    // token. The digest covers the line break at the end too, so the hash has to be made with it.
    const std::string expected = "FAKEGAME bridge " + name + " sha256=" + sha256_hex(answer + "\n") + " lines=1";
    // Each search starts at the previous match, which also checks the order of the answers. The
    // two "session" lines differ in their digests and cannot be confused.
    at = log.find(expected, at);
    EXPECT_NE(at, std::string::npos) << name << ": " << answer << "\n" << log;
    // After a miss `at` is npos, and every later search would fail too and bury the real cause.
    if (at == std::string::npos) break;
  }

  // The key the game was given, and every token, are masked in the answers, events, logs, launch logs and the
  // diagnostics report (see TearDown).
  const fs::path key_file = home / "instances" / id / "minecraft" / "bridge-key.txt";
  // The game left its key in this file inside the home folder. It has to be read and deleted
  // before the key joins the search, or the final check would find it here.
  const std::string key = test::read_file(key_file);
  // The length check must stop the test, because an empty key would be found in every text.
  ASSERT_EQ(key.size(), 64u);
  fs::remove(key_file);
  seen_tokens.push_back(key);
  const json::Value report = result("diagnostics", R"({"id":")" + id + R"("})");
  EXPECT_FALSE(json::write_compact(report).empty());
  // The answers are not looked at here; call() keeps them, and TearDown searches them for the key
  // and the tokens.
  result("last_crash", R"({"id":")" + id + R"("})");
  result("log_files", R"({"id":")" + id + R"("})");
}

}  // namespace
}  // namespace kavro
