// The bootstrap answer: its keys in order, and the values this build computes itself.
#include "launcher/src/commands/bootstrap.hpp"

#include <gtest/gtest.h>

#include <future>
#include <map>

#include "app/app_test_support.hpp"
#include "launcher/src/commands/game_task.hpp"

namespace kavro {

namespace {

json::Value run_bootstrap(App& app) {
  std::promise<Reply> promise;
  EXPECT_TRUE(handle_command(app, "bootstrap", Args(), [&](Reply r) { promise.set_value(r); }));
  Reply reply = promise.get_future().get();
  EXPECT_TRUE(reply.ok) << reply.value.text;
  return *json::parse(reply.value.text);
}

// The keys of the first level of an object text, in their written order.
std::vector<std::string> top_level_keys(std::string_view text) {
  auto args = Args::parse(std::string(text));
  std::vector<std::string> keys;
  json::Value value = *json::parse(text);
  // Recover the written order from the positions of the keys in the text.
  std::vector<std::pair<std::size_t, std::string>> positions;
  for (const auto& [key, member] : *value.as_object()) {
    const auto raw = args->raw(key);
    positions.emplace_back(static_cast<std::size_t>(raw->data() - text.data()), key);
  }
  std::sort(positions.begin(), positions.end());
  for (auto& [position, key] : positions) keys.push_back(key);
  return keys;
}

TEST(Bootstrap, AnswersEveryKeyInOrder) {
  test::TestApp t;
  t.state->games->with([](GameMap& games) { games["alpha"] = std::make_shared<RunningGame>(); });
  t.state->notices = {{"An interrupted change could not be undone",
                       "An auto-tune on instance a was cut short and could not be undone: x."}};
  std::promise<Reply> promise;
  ASSERT_TRUE(handle_command(t.app, "bootstrap", Args(), [&](Reply r) { promise.set_value(r); }));
  const Reply reply = promise.get_future().get();
  ASSERT_TRUE(reply.ok);
  const std::string text = reply.value.text;
  EXPECT_EQ(
      top_level_keys(text),
      (std::vector<std::string>{"settings", "system", "memory", "instances", "accounts", "accounts_error", "targets",
                                "companions", "default_version", "curseforge_configured", "refresh_rate", "running",
                                "data_dir", "version", "start_page", "dev", "notices"}));
  const json::Value answer = *json::parse(text);
  EXPECT_EQ(top_level_keys(json::write_compact(*answer.find("system"))).size(), 4u);
  EXPECT_NE(text.find(R"("system":{"total_memory_mb":)"), std::string::npos);
  EXPECT_NE(text.find(R"(,"cpu_threads":)"), std::string::npos);
  EXPECT_NE(text.find(R"("settings":{"msa_client_id":)"), std::string::npos);
  EXPECT_EQ(json::write_compact(*answer.find("running")), R"(["alpha"])");
  EXPECT_EQ(*answer.find("data_dir")->as_str(), t.home.path().string());
  EXPECT_EQ(*answer.find("version")->as_str(), "1.0.0");
  EXPECT_EQ(*answer.find("dev")->as_bool(), false);
  EXPECT_NE(text.find(R"(,"notices":[{"title":"An interrupted change could not be undone",)"
                      R"("detail":"An auto-tune on instance a was cut short and could not be undone: x."}]})"),
            std::string::npos);
  EXPECT_TRUE(answer.find("start_page")->is_null());
  EXPECT_TRUE(answer.find("refresh_rate")->is_null());
  EXPECT_GE(*answer.find("system")->find("cpu_threads")->as_u64(), 1u);
}

TEST(Bootstrap, GivesTheSupportedVersionsOfTheVersionsFile) {
  test::TestApp t;
  // The members as written, keys in the order of the answer.
  const auto members = [&] {
    std::promise<Reply> promise;
    EXPECT_TRUE(handle_command(t.app, "bootstrap", Args(), [&](Reply r) { promise.set_value(r); }));
    const std::string text = promise.get_future().get().value.text;
    const auto args = Args::parse(text);
    std::map<std::string, std::string> out;
    for (const char* key : {"targets", "companions", "default_version"}) out[key] = std::string(*args->raw(key));
    return out;
  };
  auto answer = members();
  EXPECT_EQ(answer["targets"],
            R"([{"minecraft":"1.21.11","label":"Minecraft 1.21.11","loaders":["fabric","vanilla"],)"
            R"("fabric_loader":"0.20.1","perf_manifest":"perf-1.21.11-fabric.json",)"
            R"("companion_jar":"videruzurav-1.21.11.jar","java_major":21,"data_version":4671},)"
            R"x({"minecraft":"1.8.9","label":"Minecraft 1.8.9 (Legacy Fabric)","loaders":["fabric","vanilla"],)x"
            R"("fabric_loader":"0.20.1","perf_manifest":"perf-1.8.9-fabric.json",)"
            R"("companion_jar":"videruzurav-1.8.9.jar","java_major":8,"data_version":null}])");
  // No companion jar is in this build's folders: no version offers the companion.
  EXPECT_EQ(answer["companions"], "[]");
  EXPECT_EQ(answer["default_version"], R"("1.21.11")");

  // Only the versions whose jar lies in a companion folder.
  t.state->core.companion_dirs = {t.home.path() / "bundled"};
  test::write_file(t.home / "bundled/videruzurav-1.21.11.jar", "jar");
  test::write_file(t.home / "bundled/videruzurav-1.21.1.jar", "jar");
  EXPECT_EQ(members()["companions"], R"(["1.21.11","1.21","1.21.1"])");

  // A replacement file is taken whole; versions listed twice stay twice.
  test::write_file(t.home / "bundled/versions.json",
                   R"({"default": "0.1", "targets": [{"minecraft": "2.0", "label": "Two", "loaders": [],
                       "fabric_loader": "1", "perf_manifest": "p", "companion_jar": "c", "java_major": 25}],
                       "companions": [{"jar": "a.jar", "minecraft": ["2.0", "1.9"]}, {"jar": "b.jar", "minecraft": []},
                                      {"jar": "c.jar", "minecraft": ["1.9"]}]})");
  answer = members();
  EXPECT_EQ(answer["targets"],
            R"([{"minecraft":"2.0","label":"Two","loaders":[],"fabric_loader":"1","perf_manifest":"p",)"
            R"("companion_jar":"c","java_major":25,"data_version":null}])");
  EXPECT_EQ(answer["companions"], "[]");
  test::write_file(t.home / "bundled/c", "jar");
  test::write_file(t.home / "bundled/a.jar", "jar");
  answer = members();
  EXPECT_EQ(answer["companions"], R"(["2.0","2.0","1.9"])");
  EXPECT_EQ(answer["default_version"], R"("0.1")");
}

TEST(Bootstrap, RefreshRateTakesTheOverrideElseAUsableDisplayRate) {
  EXPECT_EQ(refresh_rate(144, 60), 144u);
  EXPECT_EQ(refresh_rate(144, std::nullopt), 144u);
  EXPECT_EQ(refresh_rate(std::nullopt, 75), 75u);
  EXPECT_EQ(refresh_rate(std::nullopt, 2), 2u);
  EXPECT_EQ(refresh_rate(std::nullopt, 1), std::nullopt);  // 0 and 1 mean the hardware default
  EXPECT_EQ(refresh_rate(std::nullopt, 0), std::nullopt);
  EXPECT_EQ(refresh_rate(std::nullopt, std::nullopt), std::nullopt);

  test::TestApp t(build_command_table(), {}, [] { return std::optional<std::uint32_t>(165); });
  EXPECT_EQ(*run_bootstrap(t.app).find("refresh_rate")->as_u64(), 165u);
  Settings settings = default_settings();
  settings.refresh_rate_override = 144;
  t.state->settings.set(settings);
  EXPECT_EQ(*run_bootstrap(t.app).find("refresh_rate")->as_u64(), 144u);
}

TEST(Bootstrap, StartPageIsTheTextAfterTheFirstPageArgument) {
  using Args = std::vector<std::string>;
  EXPECT_EQ(start_page(Args{"/usr/bin/kavro", "--page=performance"}), "performance");
  EXPECT_EQ(start_page(Args{"/usr/bin/kavro", "--page="}), "");
  EXPECT_EQ(start_page(Args{"/usr/bin/kavro", "--page=a", "--page=b"}), "a");
  EXPECT_EQ(start_page(Args{"/usr/bin/kavro", "--Page=a", "-page=b", "--page"}), std::nullopt);
  EXPECT_EQ(start_page(Args{"/usr/bin/kavro", "--page=\xff", "--page=Logs"}), "Logs");
  EXPECT_EQ(start_page(Args{"/usr/bin/kavro"}), std::nullopt);

  test::TestApp t(build_command_table(), {"/usr/bin/kavro", "--page=performance"});
  EXPECT_EQ(*run_bootstrap(t.app).find("start_page")->as_str(), "performance");
}

}  // namespace
}  // namespace kavro
