// Self-update against kavro-fakes over TLS. The certificate authority, the server certificate and the minisign
// key pairs are made here with openssl and minisign; the program under test trusts the authority and the key only
// because the test hands them in. In-process commands check the answers and that nothing unverified is handed
// over; kavro-driver checks the real hand-over, where the package's program replaces the driver's process.
#include <gtest/gtest.h>
#include <httplib.h>

#include <cstdlib>
#include <filesystem>
#include <future>

#include "app/app_test_support.hpp"
#include "core/base/clock.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/url.hpp"
#include "core/net/http.hpp"
#include "launcher/src/bridge/desktop_services.hpp"
#include "launcher/src/bridge/dispatcher.hpp"
#include "launcher/src/commands/game_task.hpp"
#include "support/driver_process.hpp"
#include "support/scratch_dir.hpp"
#include "support/test_authority.hpp"
#include "tools/fakes/fakes_process.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

// What the whole suite shares: the authority, the keys, the packages and the running server.
struct Service {
  // Declared before `fakes`, so it is destroyed after it: the server is given its fixtures,
  // certificate and key from this folder.
  test::ScratchDir dir;
  std::unique_ptr<fakes::FakesProcess> fakes;
  std::string public_key;  // Base64 of the key file, as builds carry it
  // When this is set, SetUp has returned before starting the server and `fakes` is null. Both
  // fixtures check it first and skip.
  std::string skip_reason;

  fs::path ca() const { return dir / "ca.pem"; }
  // `served` and `url` name the same file, on disk and over the network, so both must keep the
  // `update` folder in step.
  fs::path served(std::string_view name) const { return dir / "fixtures" / "update" / name; }
  // Dereferences `fakes`, so it can be called only once the server runs. The port is part of
  // `base_url()`, which is why the manifests cannot be written earlier.
  std::string url(std::string_view name) const { return fakes->base_url() + "/update/" + std::string(name); }
};

// Set by UpdateEnvironment before the first test and null again after the last one.
Service* service = nullptr;

bool run(const std::string& command) { return test::run_quietly(command); }

std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// The Base64 of a signature file, as release manifests carry it.
std::string signature_of(const fs::path& file, const fs::path& key) {
  // The key's stem is part of the name, so two signatures of one package can lie side by side:
  // update.key gives kavro-1.2.0.zip.update.minisig and other.key gives
  // kavro-1.2.0.zip.other.minisig.
  const fs::path signature = file.string() + "." + key.stem().string() + ".minisig";
  // A failed signing is recorded with ADD_FAILURE because gtest's ASSERT macros only work in
  // functions that return void.
  if (!run("minisign -S -s " + quoted(key) + " -m " + quoted(file) + " -x " + quoted(signature) +
           " -t 'kavro release'"))
    ADD_FAILURE() << "minisign could not sign " << file;
  return base64_encode(test::read_file(signature));
}

// Without `notes` the key is left out altogether, and update_check must then answer
// `"notes":null`.
std::string manifest(std::string_view version, std::optional<std::string_view> notes, std::string_view url,
                     std::string_view signature) {
  json::Value document = json::Object{{"version", std::string(version)}, {"pub_date", "2026-01-01T00:00:00Z"}};
  if (notes) document["notes"] = json::Value(std::string(*notes));
  // The Windows entry is a decoy: names under .invalid never resolve and `x` is no signature, so
  // an updater that picked the wrong platform could not pass the install test.
  document["platforms"] = json::Object{
      {"linux-x86_64", json::Object{{"url", std::string(url)}, {"signature", std::string(signature)}}},
      {"windows-x86_64", json::Object{{"url", "https://elsewhere.invalid/setup.exe"}, {"signature", "x"}}},
  };
  return json::write_compact(document);
}

class UpdateEnvironment : public ::testing::Environment {
 public:
  // The order matters: the keys and certificate come first, then the server that uses them, then
  // the signatures and manifests, which need the server's address.
  void SetUp() override {
    service = new Service();
    Service& s = *service;
    if (!run("command -v openssl") || !run("command -v minisign")) {
      s.skip_reason = "needs openssl and minisign";
      return;
    }
    test::TestAuthority authority;
    ASSERT_TRUE(test::make_test_authority(s.dir.path(), authority));
    const std::string in = "cd " + quoted(s.dir.path()) + " && ";
    // -W makes keys without a password, so signing later does not stop at a prompt. Only
    // update.pub is handed to the programs under test; other.key exists to make signatures they
    // must refuse.
    ASSERT_TRUE(run(in + "minisign -G -W -p update.pub -s update.key && minisign -G -W -p other.pub -s other.key"));
    // The whole key file is encoded, its comment line included, and not just the key line.
    s.public_key = base64_encode(test::read_file(s.dir / "update.pub"));

    fs::create_directories(s.dir / "fixtures" / "update");
    auto started = fakes::FakesProcess::start(fs::path(KAVRO_BUILD_DIR) / "kavro-fakes", s.dir / "fakes-home",
                                              {"--fixtures", (s.dir / "fixtures").string(), "--tls-cert",
                                               authority.certificate.string(), "--tls-key", authority.key.string()});
    ASSERT_TRUE(started) << started.error().display();
    s.fakes = std::move(*started);

    const std::string package = test::read_file(fs::path(KAVRO_TEST_FIXTURES) / "update" / "package-ok.zip");
    test::write_file(s.served("kavro-1.2.0.zip"), package);
    std::string tampered = package;
    // Flips the lowest bit of the middle byte. The size stays the same, so only the content
    // differs from what was signed.
    tampered[tampered.size() / 2] ^= 0x01;
    test::write_file(s.served("kavro-1.2.0-tampered.zip"), tampered);
    const std::string good = signature_of(s.served("kavro-1.2.0.zip"), s.dir / "update.key");
    // A valid signature of the very same bytes, so the only thing wrong with foreign.json is who
    // signed it.
    const std::string foreign = signature_of(s.served("kavro-1.2.0.zip"), s.dir / "other.key");
    const std::string zip = s.url("kavro-1.2.0.zip");
    std::string plain_http = zip;
    // Swaps the first five characters, `https`, for `http`; host, port and path stay. This relies
    // on the address starting with https.
    plain_http.replace(0, 5, "http");
    test::write_file(s.served("latest.json"), manifest("1.2.0", "Faster installs.", zip, good));
    // Offers the same zip as 1.1.0: the version reported by a check comes from the manifest, not
    // from the package's file name.
    test::write_file(s.served("no-notes.json"), manifest("1.1.0", std::nullopt, zip, good));
    // 1.0.0 is the version the program under test reports as its own, so this manifest offers
    // nothing newer.
    test::write_file(s.served("current.json"), manifest("1.0.0", "Nothing new.", zip, good));
    // Pairs the changed package with the signature of the untouched one.
    test::write_file(s.served("tampered.json"),
                     manifest("1.2.0", std::nullopt, s.url("kavro-1.2.0-tampered.zip"), good));
    test::write_file(s.served("foreign.json"), manifest("1.2.0", std::nullopt, zip, foreign));
    test::write_file(s.served("plain-http.json"), manifest("1.2.0", std::nullopt, plain_http, good));
  }
  void TearDown() override {
    delete service;
    service = nullptr;
  }
};

// gtest takes ownership of the environment and deletes it. The variable is there so that the
// registration runs during static initialisation, before the tests start.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new UpdateEnvironment);

class Updates : public ::testing::Test {
 protected:
  // GTEST_SKIP returns from here and gtest then leaves out the test body, so no test reaches a
  // null `fakes`.
  void SetUp() override {
    if (!service->skip_reason.empty()) GTEST_SKIP() << service->skip_reason;
    ASSERT_TRUE(service->fakes);
    state->core.http = client(test::read_file(service->ca()));
    app = make_app();
  }

  // The shared client's retries wait on a clock that does not sleep.
  static std::shared_ptr<HttpClient> client(std::string authorities) {
    HttpClientOptions options;
    options.clock = std::make_shared<ManualClock>();
    options.extra_authorities = std::move(authorities);
    return build_http_client(options);
  }

  // Builds an App on the fixture's `state`, so a test can change settings, games or the HTTP
  // client after the App exists and the next command sees it.
  std::unique_ptr<App> make_app() {
    AppOptions options;
    // The first entry is the program's own path. Only what follows it is passed on at a hand-over,
    // as the install test checks.
    options.process_args = {"/usr/bin/kavro", "--page=performance"};
    options.desktop.credentials = std::make_shared<MemoryCredentialStore>();
    options.desktop.updater = UpdaterOptions{service->public_key};
    // Stands in for the real hand-over, which would replace the test's process. It records the
    // call and returns an empty optional, on which update_install answers `null` as a success.
    options.desktop.hand_over = [this](const fs::path& program, const std::vector<std::string>& args, const HomeLock*) {
      handed_over.emplace_back(program, args);
      return std::optional<std::string>();
    };
    auto made = std::make_unique<App>(std::move(options));
    made->manage(state);
    return made;
  }

  // Starts from the default settings each time, so nothing but the address carries over from an
  // earlier call in the same test.
  void use(std::string address) {
    Settings settings = default_settings();
    settings.update_url = std::move(address);
    state->settings.set(settings);
  }

  // Turns the callback into a plain return value. The callback refers to the promise in this
  // frame, so the function must not return before the reply has come; `get()` waits for it without
  // a time limit.
  Reply call(App& target, std::string_view name) {
    std::promise<Reply> promise;
    EXPECT_TRUE(handle_command(target, name, Args(), [&](Reply r) { promise.set_value(std::move(r)); }));
    return promise.get_future().get();
  }
  // Returns the reply's JSON as text. Tests compare it whole, so the order of the keys counts too.
  std::string answer(std::string_view name) {
    const Reply reply = call(*app, name);
    EXPECT_TRUE(reply.ok) << name << ": " << reply.value.text;
    return reply.value.text;
  }
  // Error text that does not parse becomes a default Value, so the test goes on to its own
  // comparisons.
  json::Value refusal(std::string_view name) {
    const Reply reply = call(*app, name);
    EXPECT_FALSE(reply.ok) << name << ": " << reply.value.text;
    return json::parse(reply.value.text).value_or(json::Value());
  }
  // A missing key or a value that is not a string gives an empty string, so a comparison fails
  // with a readable message and no null pointer is followed.
  static std::string text(const json::Value& payload, std::string_view key) {
    const json::Value* value = payload.find(key);
    return value && value->as_str() ? std::string(*value->as_str()) : std::string();
  }

  // The package requests the server saw.
  std::size_t package_requests() {
    httplib::SSLClient client("127.0.0.1",
                              std::stoi(service->fakes->base_url().substr(service->fakes->base_url().rfind(':') + 1)));
    client.set_ca_cert_path(service->ca().c_str());
    client.enable_server_certificate_verification(true);
    // The prefix matches the zips, named kavro-…, and leaves out manifests such as latest.json.
    // The server is shared by the whole suite, so the list may hold requests of earlier tests:
    // compare two counts, never one with zero.
    auto response = client.Get("/__control/requests?prefix=/update/kavro-");
    EXPECT_TRUE(response && response->status == 200);
    auto list = json::parse(response ? response->body : "[]");
    return list && list->as_array() ? list->as_array()->size() : 0;
  }

  // Must come before `state`, whose initialiser uses its path.
  test::ScratchDir home;
  std::shared_ptr<AppState> state = test::make_state(home.path(), std::make_shared<ManualClock>());
  std::vector<std::pair<fs::path, std::vector<std::string>>> handed_over;
  // Declared last and so destroyed first, while `handed_over`, which its hand-over callback writes
  // to through `this`, still exists.
  std::unique_ptr<App> app;
};

TEST_F(Updates, CheckReportsTheNewerReleaseWithItsNotes) {
  // The spaces and line break around the address must be trimmed before it is used.
  use("  " + service->url("latest.json") + " \n");
  EXPECT_EQ(answer("update_check"),
            R"({"configured":true,"current":"1.0.0","available":"1.2.0","notes":"Faster installs."})");
  use(service->url("no-notes.json"));
  EXPECT_EQ(answer("update_check"), R"({"configured":true,"current":"1.0.0","available":"1.1.0","notes":null})");
  use(service->url("current.json"));
  EXPECT_EQ(answer("update_check"), R"({"configured":true,"current":"1.0.0","available":null,"notes":null})");
  // Having nothing to install is refused as `invalid`, unlike failures of the service or the
  // package, which are `network`.
  const json::Value payload = refusal("update_install");
  EXPECT_EQ(text(payload, "kind"), "invalid");
  EXPECT_EQ(text(payload, "message"), "Kavro Client is already up to date.");
  EXPECT_TRUE(handed_over.empty());
}

TEST_F(Updates, InstallHandsTheVerifiedPackageOver) {
  use(service->url("latest.json"));
  EXPECT_EQ(answer("update_install"), "null");
  ASSERT_EQ(handed_over.size(), 1u);
  const fs::path program = home / "updates" / "1.2.0" / "kavro";
  EXPECT_EQ(handed_over[0].first, program);
  EXPECT_EQ(handed_over[0].second, std::vector<std::string>{"--page=performance"});
  EXPECT_TRUE(fs::is_regular_file(program));
  // The staged file has to be executable by its owner, or the hand-over could not start it.
  EXPECT_EQ(fs::status(program).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
}

TEST_F(Updates, PackagesThatAreNotVerifiedAreNeverHandedOver) {
  struct Case {
    std::string manifest;
    std::string reason;
  };
  // Each case breaks one thing and expects its own reason, so a refusal for another cause fails
  // the test. The foreign reason stops before the key's id, which is new in each run.
  const std::vector<Case> cases = {
      {"tampered.json", "the signature does not match the package"},
      {"foreign.json", "the signature was made with key "},
      {"plain-http.json", "the address does not use https"},
  };
  for (const auto& c : cases) {
    const std::string address = service->url(c.manifest);
    use(address);
    const json::Value payload = refusal("update_install");
    EXPECT_EQ(text(payload, "kind"), "network") << c.manifest;
    // The message names the manifest's address from the settings, even where the package or its
    // signature is at fault.
    const std::string expected = "network request to " + address + " failed: " + c.reason;
    EXPECT_TRUE(text(payload, "message").starts_with(expected)) << text(payload, "message");
  }
  EXPECT_TRUE(handed_over.empty());
  // Looks at the disk as well: a refused package must not leave a staged folder for its version.
  EXPECT_FALSE(fs::exists(home / "updates" / "1.2.0"));
}

TEST_F(Updates, RedirectsAreFollowedOverHttpsOnly) {
  auto redirect_to = [](const std::string& to) {
    return build_url(service->fakes->base_url() + "/redirect", {}, {{"to", to}});
  };
  use(redirect_to(service->url("latest.json")));
  EXPECT_EQ(answer("update_check"),
            R"({"configured":true,"current":"1.0.0","available":"1.2.0","notes":"Faster installs."})");
  std::string plain_http = service->url("latest.json");
  plain_http.replace(0, 5, "http");
  // The outer address is still https; only the redirect's target is plain http.
  const std::string address = redirect_to(plain_http);
  use(address);
  const json::Value payload = refusal("update_check");
  EXPECT_EQ(text(payload, "kind"), "network");
  // The redirect is not followed, so the 302 itself becomes the answer that is reported, under the
  // address first asked for.
  EXPECT_EQ(text(payload, "message"),
            "network request to " + address + " failed: the update service answered HTTP 302");
}

TEST_F(Updates, InstallWhileAGameRunsDownloadsNothing) {
  use(service->url("latest.json"));
  // An entry in the map is enough to count as a running game; no process is started.
  state->games->with([](GameMap& games) { games["pack"] = std::make_shared<RunningGame>(); });
  // Taken before the command, since earlier tests may already have fetched packages from the same
  // server.
  const std::size_t before = package_requests();
  const json::Value payload = refusal("update_install");
  EXPECT_EQ(text(payload, "kind"), "invalid");
  EXPECT_EQ(text(payload, "message"), "Close Minecraft before updating.");
  EXPECT_EQ(package_requests(), before);
  EXPECT_TRUE(handed_over.empty());
}

TEST_F(Updates, FailuresOfTheServiceAreNetworkErrorsNamingTheAddress) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {service->url("missing.json"), "the update service answered HTTP 404"},
      {"https://127.0.0.1:1/latest.json", ""},  // nothing listens there
  };
  for (const auto& [address, reason] : cases) {
    use(address);
    // Both commands fetch the manifest first, so both must report the same failure in the same
    // form.
    for (const char* command : {"update_check", "update_install"}) {
      const json::Value payload = refusal(command);
      EXPECT_EQ(text(payload, "kind"), "network");
      EXPECT_TRUE(text(payload, "message").starts_with("network request to " + address + " failed: " + reason))
          << text(payload, "message");
    }
  }
}

TEST_F(Updates, WithoutTheTestAuthorityTheServerIsNotTrusted) {
  use(service->url("latest.json"));
  // Replaces the client that SetUp gave the state. The App already exists, so this works only
  // because commands take the client from the shared state when they run.
  state->core.http = client("");
  const json::Value payload = refusal("update_check");
  EXPECT_EQ(text(payload, "kind"), "network");
  EXPECT_TRUE(text(payload, "message").starts_with("network request to " + service->url("latest.json") + " failed: "));
}

// ---- through kavro-driver ----

class DriverUpdates : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!service->skip_reason.empty()) GTEST_SKIP() << service->skip_reason;
#ifndef KAVRO_DRIVER_TRUSTS_TEST_UPDATES
    GTEST_SKIP() << "kavro-driver was built without KAVRO_TEST_UPDATE_TRUST";
#endif
  }
  // Writes the settings into the home folder, so it has to run before the driver starts there. The
  // authority goes in as a path, the key as its Base64 text.
  test::DriverProcess::Options options(std::string_view manifest) {
    Settings settings = default_settings();
    settings.update_url = service->url(manifest);
    EXPECT_TRUE(save_settings(home.path(), settings));
    return test::DriverProcess::Options{
        home.path(),
        {"--page=instances"},
        {{"KAVRO_TEST_UPDATE_CA", service->ca().string()}, {"KAVRO_TEST_UPDATE_PUBLIC_KEY", service->public_key}}};
  }
  test::ScratchDir home;
};

TEST_F(DriverUpdates, TheVerifiedPackagesProgramTakesOverTheProcess) {
  test::DriverProcess driver(options("latest.json"));
  const json::Value checked = driver.call(1, "update_check");
  EXPECT_EQ(json::write_compact(*checked.find("result")->find("available")), R"("1.2.0")");
  // Sent without waiting for an answer, as `call` would do: a successful install never gives one.
  driver.send(R"({"id":2,"cmd":"update_install","args":{}})");
  // The driver is replaced before it can answer; the new program records its arguments and ends.
  while (auto line = driver.read_line()) ADD_FAILURE() << "unexpected output: " << *line;
  // The new program runs in the driver's own process, so the exit status read here is that of the
  // package's program.
  EXPECT_EQ(driver.wait(), 0) << driver.error_output();
  ASSERT_TRUE(fs::exists(home / "handed-over.txt"));
  EXPECT_EQ(test::read_file(home / "handed-over.txt"), "--page=instances\n");
  // The home's lock went with it, so no start in between could open the home.
  ASSERT_TRUE(fs::exists(home / "handed-lock.txt"));
  EXPECT_EQ(test::read_file(home / "handed-lock.txt"), (home / "launcher.lock").string() + "\n");
}

TEST_F(DriverUpdates, ATamperedPackageIsRefusedAndNothingRuns) {
  test::DriverProcess driver(options("tampered.json"));
  const json::Value answer = driver.call(1, "update_install");
  EXPECT_EQ(json::write_compact(*answer.find("ok")), "false");
  EXPECT_EQ(*answer.find("error")->find("kind")->as_str(), "network");
  // The driver goes on after a refusal. It ends, with status 0, only once its input is closed.
  driver.close_input();
  EXPECT_EQ(driver.wait(), 0);
  // The package's program writes this file when it runs, so its absence shows that it was never
  // started.
  EXPECT_FALSE(fs::exists(home / "handed-over.txt"));
  EXPECT_FALSE(fs::exists(home / "updates" / "1.2.0"));
}

}  // namespace
}  // namespace kavro
