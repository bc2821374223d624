/*
 * Checks how a pasted address becomes a provider, kind, slug or id and version, or nothing when it
 * names no known page. One test compares parse_project_url with a fixture table that brings its
 * own two host names; the other uses the Endpoints overload, which takes the hosts from the
 * configured site addresses.
 */
#include "core/catalogue/project_url.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/json/json_record.hpp"
#include "core/net/endpoints.hpp"

namespace kavro {
namespace {

namespace fs = std::filesystem;

// Answers written once by tests/fixtures/catalogue/make_project_urls.mjs with Node's WHATWG URL parser.
TEST(ProjectUrl, PastedAddressesMatchTheUrlStandardAnswers) {
  std::ifstream in(fs::path(KAVRO_TEST_FIXTURES) / "catalogue" / "project_urls.json", std::ios::binary);
  const std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const auto fixture = json::parse(text);
  ASSERT_TRUE(fixture) << fixture.error().text();
  const std::string modrinth(*fixture->find("modrinth_host")->as_str());
  const std::string curseforge(*fixture->find("curseforge_host")->as_str());
  const json::Array& cases = *fixture->find("cases")->as_array();
  // A floor on the table's size: a fixture cut down to a few cases, or none, would otherwise pass
  // the loop below.
  ASSERT_GT(cases.size(), 70u);
  for (const json::Value& c : cases) {
    const std::string input(*c.find("input")->as_str());
    const json::Value& answer = *c.find("answer");
    // Stays empty for a null answer, so the one comparison below also demands that such an address
    // is refused.
    std::optional<ProjectUrl> expected;
    if (!answer.is_null()) {
      auto read = json::from_value<ProjectUrl>(answer);
      ASSERT_TRUE(read) << input;
      expected = std::move(*read);
    }
    EXPECT_EQ(parse_project_url(input, modrinth, curseforge), expected) << input;
  }
}

TEST(ProjectUrl, HostsComeFromTheConfiguredSites) {
  Endpoints endpoints;
  EXPECT_EQ(site_host(endpoints.modrinth_site), "modrinth.com");
  EXPECT_EQ(site_host(endpoints.curseforge_site), "curseforge.com");
  const auto found = parse_project_url("https://www.curseforge.com/minecraft/modpacks/pack/files/42", endpoints);
  ASSERT_TRUE(found);
  EXPECT_EQ(json::write_compact(*found),
            R"({"provider":"curseforge","kind":"modpack","slug_or_id":"pack","version":"42"})");

  // Sites on other hosts: only their own pages count.
  endpoints.modrinth_site = "http://127.0.0.2:8080";
  endpoints.curseforge_site = "https://www.cf.test";
  EXPECT_TRUE(parse_project_url("http://127.0.0.2:9/mod/alpha", endpoints));
  EXPECT_TRUE(parse_project_url("https://cf.test/minecraft/mc-mods/alpha", endpoints));
  EXPECT_FALSE(parse_project_url("https://modrinth.com/mod/alpha", endpoints));
  // The host must match to its end; this one merely begins with cf.test.
  EXPECT_FALSE(parse_project_url("https://cf.test.evil.example/minecraft/mc-mods/alpha", endpoints));
}

}  // namespace
}  // namespace kavro
