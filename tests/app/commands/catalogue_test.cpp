// The catalogue commands through the dispatcher against the fake catalogues: where the CurseForge key comes from,
// the answers' shapes (golden answers), argument and catalogue errors, pasted addresses, and that the key never
// shows up in what the page receives.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "app/app_test_support.hpp"
#include "core/base/redact.hpp"
#include "core/net/endpoints.hpp"
#include "core/net/http.hpp"
#include "core/platform/secrets.hpp"
#include "launcher/src/commands/catalogue.hpp"
#include "support/fakes.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;
using test::kFakeCurseForgeKey;
using test::ScopedEnv;

class CatalogueCommands : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { server = new test::Fakes(); }
  static void TearDownTestSuite() { delete server; }

  CatalogueCommands() {
    t.state->core.endpoints = endpoints_under(server->base());
    HttpClientOptions options;
    options.clock = t.clock;
    t.state->core.http = build_http_client(options);
    server->reset();
  }

  Reply call(std::string_view name, std::string args) {
    Reply reply = test::call_command(t.app, name, std::move(args));
    answers += reply.value.text + "\n";
    return reply;
  }
  json::Value ok(std::string_view name, std::string args) { return test::expect_ok(call(name, std::move(args)), name); }
  // The answer of a command expected to succeed, with the fake server's address made neutral.
  std::string ok_text(std::string_view name, std::string args) {
    const Reply reply = call(name, std::move(args));
    EXPECT_TRUE(reply.ok) << name << ": " << reply.value.text;
    std::string text = reply.value.text;
    for (auto at = text.find(server->base()); at != std::string::npos; at = text.find(server->base(), at))
      text.replace(at, server->base().size(), "http://fakes");
    return text;
  }
  json::Value refused(std::string_view name, std::string args) {
    const Reply reply = call(name, std::move(args));
    EXPECT_FALSE(reply.ok) << name << ": " << reply.value.text;
    return json::parse(reply.value.text).value_or(json::Value(reply.value.text));
  }
  void store_key(std::string_view key) {
    ASSERT_TRUE(SecretStore(t.app.desktop().credentials).store_secret("curseforge-api-key", key));
  }
  static std::vector<std::string> providers_of(const json::Value& results) {
    std::vector<std::string> out;
    for (const json::Value& hit : *results.find("hits")->as_array()) out.emplace_back(*hit.find("provider")->as_str());
    return out;
  }

  static test::Fakes* server;
  ScopedEnv no_variable{"KAVRO_CURSEFORGE_KEY", std::nullopt};
  test::TestApp t;
  std::string answers;
};

test::Fakes* CatalogueCommands::server = nullptr;

constexpr std::string_view kBoth = R"({"query": {"query": "", "kind": "mod", "limit": 3}})";

TEST_F(CatalogueCommands, SearchFindsTheKeyInTheEnvironmentOrTheKeyring) {
  const json::Value modrinth_only = ok("search", R"({"provider": "modrinth", "query": {"kind": "mod", "limit": 3}})");
  const std::uint64_t modrinth_total = *modrinth_only.find("total")->as_u64();

  // No key: Modrinth alone, silently.
  const json::Value keyless = ok("search", std::string(kBoth));
  EXPECT_EQ(keyless, modrinth_only);

  const auto expect_both = [&](const json::Value& results) {
    EXPECT_EQ(providers_of(results),
              (std::vector<std::string>{"modrinth", "curseforge", "modrinth", "curseforge", "modrinth"}));
    EXPECT_EQ(*results.find("total")->as_u64(), modrinth_total + 2);  // JEI and Goblin Traders
    EXPECT_TRUE(results.find("errors")->as_array()->empty());
  };
  {
    ScopedEnv variable("KAVRO_CURSEFORGE_KEY", " " + std::string(kFakeCurseForgeKey) + "\t");
    expect_both(ok("search", std::string(kBoth)));
  }
  store_key(kFakeCurseForgeKey);
  expect_both(ok("search", std::string(kBoth)));

  // The setting off: the key stays unused.
  Settings off = settings_snapshot(*t.state);
  off.curseforge_enabled = false;
  t.state->settings.set(off);
  EXPECT_EQ(ok("search", std::string(kBoth)), modrinth_only);
  EXPECT_EQ(ok_text("search", R"({"provider": "curseforge", "query": {"kind": "mod"}})"),
            R"({"hits":[],"total":0,"offset":0,"limit":20,"errors":[{"provider":"curseforge","kind":"provider",)"
            R"("message":"CurseForge is not configured. Add your CurseForge API key in Settings → Providers."}]})");
}

TEST_F(CatalogueCommands, ARejectedKeyIsTheSearchsErrorBesideModrinthsRows) {
  store_key("a-key-the-catalogue-refuses");
  const std::string results = ok_text("search", std::string(kBoth));
  EXPECT_EQ(providers_of(*json::parse(results)), (std::vector<std::string>{"modrinth", "modrinth", "modrinth"}));
  EXPECT_TRUE(results.ends_with(
      R"("errors":[{"provider":"curseforge","kind":"provider","message":"This CurseForge API key is not allowed to )"
      R"(search. Installs, updates and modpack imports still work; request search access in the CurseForge )"
      R"(console."}]})"))
      << results;
  const Reply project = call("project", R"({"provider": "curseforge", "id": "238222"})");
  EXPECT_FALSE(project.ok);
  EXPECT_EQ(project.value.text,
            R"({"auth_code":null,"code":"unauthorized","kind":"provider","message":"curseforge: CurseForge rejected )"
            R"(the API key. Check it in Settings → Providers.","path":null})");
}

// The answers of the browse commands, kept whole: any change to a shape or a conversion shows here.
TEST_F(CatalogueCommands, BrowseAnswersMatchTheGoldenFiles) {
  store_key(kFakeCurseForgeKey);
  struct Case {
    std::string golden;
    std::string command;
    std::string args;
  } cases[] = {
      {"project_curseforge_jei.json", "project", R"({"provider": "curseforge", "id": "238222"})"},
      {"project_modrinth_fabric-api.json", "project", R"({"provider": "modrinth", "id": "fabric-api"})"},
      {"versions_curseforge_goblin-traders.json", "project_versions",
       R"({"provider": "curseforge", "id": "667389", "minecraft": null})"},
      {"versions_curseforge_jei_forge_1.20.1.json", "project_versions",
       R"({"provider": "curseforge", "id": "238222", "minecraft": "1.20.1", "loader": "forge"})"},
      {"versions_modrinth_cloth-config.json", "project_versions",
       R"({"provider": "modrinth", "id": "cloth-config", "loader": "fabric", "minecraft": "1.19.2"})"},
      {"categories_curseforge_mod.json", "categories", R"({"provider": "curseforge", "kind": "mod"})"},
      {"categories_modrinth_mod.json", "categories", R"({"provider": "modrinth", "kind": {"mod": null}})"},
      {"search_both.json", "search",
       R"({"provider": null, "query": {"query": "", "kind": "mod", "sort": "downloads", "limit": 2}})"},
  };
  const fs::path folder = fs::path(KAVRO_TEST_FIXTURES) / "catalogue" / "golden";
  for (const Case& c : cases) {
    SCOPED_TRACE(c.golden);
    const std::string answer = ok_text(c.command, c.args);
    if (std::getenv("KAVRO_WRITE_GOLDEN")) std::ofstream(folder / c.golden, std::ios::binary) << answer << "\n";
    std::ifstream in(folder / c.golden, std::ios::binary);
    const std::string golden((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_EQ(answer + "\n", golden);
  }
}

TEST_F(CatalogueCommands, ArgumentsErrorsAndLocalItems) {
  store_key(kFakeCurseForgeKey);
  // Pasted addresses are read against the real sites' hosts (under the fakes both sites share one host).
  t.state->core.endpoints.modrinth_site = "https://modrinth.com";
  struct Case {
    std::string command;
    std::string args;
    bool ok;
    std::string answer;
  } cases[] = {
      {"project", R"({"provider": "curseforge"})", false,
       "invalid args `id` for command `project`: command project missing required key id"},
      {"search", R"({"provider": "modrinth"})", false,
       "invalid args `query` for command `search`: command search missing required key query"},
      {"categories", R"({"provider": "elsewhere", "kind": "mod"})", false, ""},
      {"project_versions", R"({"provider": "modrinth", "id": "x", "loader": 4})", false, ""},
      {"project", R"({"provider": "local", "id": "x"})", false,
       R"({"auth_code":null,"code":null,"kind":"invalid","message":"local items have no provider page","path":null})"},
      {"project_versions", R"({"provider": "kavro", "id": "x"})", true, "[]"},
      {"categories", R"({"provider": "local", "kind": "shaderpack"})", true, "[]"},
      {"search", R"({"provider": "local", "query": {"kind": "mod", "offset": 7}})", true,
       R"({"hits":[],"total":0,"offset":7,"limit":20,"errors":[]})"},
      {"project", R"({"provider": "curseforge", "id": "1"})", false,
       R"({"auth_code":null,"code":"not_found","kind":"provider","message":"curseforge: The project or file is no )"
       R"(longer available on CurseForge.","path":null})"},
      {"parse_url", R"({"url": " https://www.modrinth.com/mod/sodium/version/mc1.20.1-0.5.3 "})", true,
       R"({"provider":"modrinth","kind":"mod","slug_or_id":"sodium","version":"mc1.20.1-0.5.3"})"},
      {"parse_url", R"({"url": "modrinth.com/mod/sodium"})", true, "null"},
      {"parse_url", R"({"url": 5})", false, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.command + " " + c.args);
    const Reply reply = call(c.command, c.args);
    EXPECT_EQ(reply.ok, c.ok) << reply.value.text;
    if (c.answer.empty()) {
      EXPECT_NE(reply.value.text.find("invalid args"), std::string::npos) << reply.value.text;
    } else if (c.ok || c.answer.front() == '{') {
      EXPECT_EQ(reply.value.text, c.answer);
    } else {
      EXPECT_EQ(reply.value.text, json::write_compact(json::Value(c.answer)));
    }
  }
  // Nothing went out for the local items.
  EXPECT_EQ(server->requests("/modrinth/").size(), 0u);
}

TEST_F(CatalogueCommands, AKeyringThatFailsFailsEveryBrowseCommandButOneThatCannotBeReachedDoesNot) {
  class Refusing final : public MemoryCredentialStore {
   public:
    Result<std::optional<std::string>> read_entry(std::string_view) override {
      if (unreachable) return fail(unreachable_store_error("no session bus"));
      return fail(CoreError::secret("The keyring is locked"));
    }
    bool unreachable = false;
  };
  auto store = std::make_shared<Refusing>();
  AppOptions options;
  options.clock = t.clock;
  options.desktop.credentials = store;
  App app(std::move(options));
  app.manage(t.state);
  const Reply locked = test::call_command(app, "search", R"({"provider": "modrinth", "query": {"kind": "mod"}})");
  EXPECT_FALSE(locked.ok);
  EXPECT_NE(locked.value.text.find(R"("kind":"secret")"), std::string::npos) << locked.value.text;
  EXPECT_TRUE(server->requests("/modrinth/").empty());

  store->unreachable = true;
  const Reply browsing = test::call_command(app, "search", std::string(kBoth));
  EXPECT_TRUE(browsing.ok) << browsing.value.text;
  EXPECT_EQ(providers_of(*json::parse(browsing.value.text)),
            (std::vector<std::string>{"modrinth", "modrinth", "modrinth"}));
}

TEST_F(CatalogueCommands, TheKeyIsInNoAnswerEventOrErrorText) {
  const std::string key = "secret-cf-key-" + std::string(kFakeCurseForgeKey);
  store_key(key);
  // The catalogue refuses this key everywhere and echoes it back in its error bodies.
  server->add(test::Fault{.path = "/curseforge/*", .times = -1, .status = 403, .body = "forbidden: " + key});
  (void)call("search", std::string(kBoth));
  (void)call("project", R"({"provider": "curseforge", "id": "238222"})");
  (void)call("project_versions", R"({"provider": "curseforge", "id": "238222"})");
  (void)call("categories", R"({"provider": "curseforge", "kind": "modpack"})");
  server->reset();
  server->add(test::Fault{.path = "/curseforge/*", .times = -1, .status = 500, .body = key});
  (void)call("search", R"({"provider": "curseforge", "query": {"kind": "mod"}})");
  EXPECT_NE(answers.find("curseforge"), std::string::npos);
  EXPECT_EQ(answers.find(key), std::string::npos) << answers;
  for (const auto& event : t.sink->events()) EXPECT_EQ(event.text.find(key), std::string::npos) << event.name;
  EXPECT_EQ(redact("x " + key), "x <curseforge_key>");
}

}  // namespace
}  // namespace kavro
