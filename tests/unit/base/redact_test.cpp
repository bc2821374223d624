#include "core/base/redact.hpp"
#include "support/redact_home.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <thread>
#include <vector>

using namespace kavro;

namespace {

// The secrets list lives as long as the process, so every test registers secrets of its own.
class Redact : public ::testing::Test {
 protected:
  void SetUp() override { set_redact_home_for_testing(std::nullopt); }
  void TearDown() override { reset_redact_home_for_testing(); }
};

}  // namespace

TEST_F(Redact, SecretsOfSixBytesOrMore) {
  register_secret("abcde", "mc_token");
  register_secret("qwerty", "mc_token");
  EXPECT_EQ(redact("abcde qwerty qwertyqwerty"), "abcde <mc_token> <mc_token><mc_token>");
}

TEST_F(Redact, FirstLabelOfARepeatedSecretStays) {
  register_secret("repeat-me-123", "xbl_token");
  register_secret("repeat-me-123", "xsts_token");
  EXPECT_EQ(redact("token=repeat-me-123;"), "token=<xbl_token>;");
}

TEST_F(Redact, LongerSecretIsMaskedWhole) {
  const std::string inner = "INNER-SECRET-0123456";  // 20 bytes
  const std::string outer = "prefix-part-of-it-" + inner + "-and-more-after";
  ASSERT_EQ(outer.size(), 53u);
  register_secret(inner, "xsts_token");  // the shorter one first: order of registration must not matter
  register_secret(outer, "refresh_token");
  EXPECT_EQ(redact("a " + outer + " b " + inner), "a <refresh_token> b <xsts_token>");
}

TEST_F(Redact, Markers) {
  const struct {
    std::string in, out;
  } cases[] = {
      {"java --accessToken abc.def --version 1.20", "java --accessToken <token> --version 1.20"},
      {"--accessToken abc", "--accessToken <token>"},
      {"--accessToken ", "--accessToken "},
      {"--accessToken  abc", "--accessToken  abc"},
      {"--accessToken ,abc", "--accessToken ,abc"},
      {"--accessToken \"abc\"", "--accessToken \"abc\""},
      {"--accesstoken abc", "--accesstoken abc"},
      {"--AccessToken abc", "--AccessToken abc"},
      {"--accessToken a --accessToken b", "--accessToken <token> --accessToken <token>"},
      {"[\"--accessToken\", \"--accessToken abc\"]", "[\"--accessToken\", \"--accessToken <token>\"]"},
      {"--accessToken t\xC3\xA9st\xC2\xA0rest", "--accessToken <token>\xC2\xA0rest"},  // U+00A0 ends it
      {"--accessToken tok\xE3\x80\x80rest", "--accessToken <token>\xE3\x80\x80rest"},  // U+3000
      {"--accessToken tok\xE2\x80\xAFrest", "--accessToken <token>\xE2\x80\xAFrest"},  // U+202F
      {"--accessToken tok\xC2\x85rest", "--accessToken <token>\xC2\x85rest"},          // U+0085
      {"--accessToken tok\xE2\x80\x8Brest", "--accessToken <token>"},                  // U+200B is not space
      {"--accessToken tok\xC0\xA0rest", "--accessToken <token>"},                      // overlong, not a space
      {"--accessToken tok\x85rest", "--accessToken <token>"},                          // a lone byte 0x85 neither
      {"--accessToken tok\trest", "--accessToken <token>\trest"},
      {"x-api-key: $2a$10$abc, next", "x-api-key: <api-key>, next"},
      {"X-Api-Key: $2a$10$abc", "X-Api-Key: $2a$10$abc"},
      {"x-api-key: ", "x-api-key: "},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST_F(Redact, SecretsAreMaskedBeforeMarkers) {
  register_secret("marker-secret-value", "mc_token");
  EXPECT_EQ(redact("--accessToken marker-secret-value"), "--accessToken <token>");
  EXPECT_EQ(redact("token marker-secret-value"), "token <mc_token>");
}

TEST_F(Redact, JsonWebTokens) {
  const std::string jwt41 = "eyJhbGciOi.eyJzdWIiOiIxMjM0NTY3ODkw.abcde";
  ASSERT_EQ(jwt41.size(), 41u);
  const struct {
    std::string in, out;
  } cases[] = {
      {jwt41, "<jwt>"},
      {"Bearer " + jwt41 + "\n", "Bearer <jwt>\n"},
      {jwt41.substr(0, 40), jwt41.substr(0, 40)},
      {"eyJhbGciOiJIUzI1NiJ9eyJzdWIiOiIxMjM0NTY3.abcdefg", "eyJhbGciOiJIUzI1NiJ9eyJzdWIiOiIxMjM0NTY3.abcdefg"},
      {"x" + jwt41 + "\"", "x<jwt>\""},
      {jwt41 + "/" + jwt41, "<jwt>/<jwt>"},
      {"EYJhbGciOi.eyJzdWIiOiIxMjM0NTY3ODkw.abcdefgh", "EYJhbGciOi.eyJzdWIiOiIxMjM0NTY3ODkw.abcdefgh"},
      {"EYJhbGciOi.eyJzdWIiOiIxMjM0NTY3ODkw.abcdefgh.ijklmnop", "EYJhbGciOi.<jwt>"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST_F(Redact, HomeFolder) {
  set_redact_home_for_testing("/home/alice");
  EXPECT_EQ(redact("crash at /home/alice/.local/share/ViderUzurav/instances/a"),
            "crash at ~/.local/share/ViderUzurav/instances/a");
  EXPECT_EQ(redact("/home/alice and /home/alice/x"), "~ and ~/x");
  EXPECT_EQ(redact("/HOME/ALICE/x"), "/HOME/ALICE/x");
  set_redact_home_for_testing("/home/alice/");
  EXPECT_EQ(redact("/home/alice/x"), "~/x");
  set_redact_home_for_testing("/abc");  // still 4 bytes
  EXPECT_EQ(redact("/abc/x"), "~/x");
  set_redact_home_for_testing("/ab");  // too short to mask safely
  EXPECT_EQ(redact("/ab/x"), "/ab/x");
  set_redact_home_for_testing("/");
  EXPECT_EQ(redact("/usr/bin"), "/usr/bin");
  set_redact_home_for_testing(std::nullopt);
  EXPECT_EQ(redact("/home/alice/x"), "/home/alice/x");
}

TEST_F(Redact, HomeFolderIsMaskedOnlyAsWholePathComponents) {
  set_redact_home_for_testing("/home/me");
  const struct {
    std::string in, out;
  } cases[] = {
      {"/home/meg/x", "/home/meg/x"},
      {"/home/me/x and /home/meg/y", "~/x and /home/meg/y"},
      {"/home/me-old/x", "/home/me-old/x"},
      {"/home/me.bak/x", "/home/me.bak/x"},
      {"/home/m\xC3\xA9/x", "/home/m\xC3\xA9/x"},
      {"/srv/home/me/x", "/srv/home/me/x"},
      {"./home/me/x", "./home/me/x"},
      {"/home/meg/home/me/x", "/home/meg/home/me/x"},
      {"saved in /home/me.", "saved in ~."},
      {"\"/home/me\", '/home/me'", "\"~\", '~'"},
      {"-Dpath=/home/me/lib:/home/me/lib2", "-Dpath=~/lib:~/lib2"},
      {"file:///home/me/x", "file://~/x"},
      {"(/home/me)", "(~)"},
      {"/home/me\n/home/me\t", "~\n~\t"},
  };
  for (const auto& c : cases) EXPECT_EQ(redact(c.in), c.out) << c.in;
}

TEST_F(Redact, HomeFolderFromEnvironmentIsReadOnEveryCall) {
  reset_redact_home_for_testing();
  const char* saved = std::getenv("HOME");
  const std::string saved_home = saved ? saved : "";
  ::setenv("HOME", "/srv/players/bob", 1);
  EXPECT_EQ(redact("/srv/players/bob/.minecraft"), "~/.minecraft");
  ::setenv("HOME", "/srv/players/eve", 1);
  EXPECT_EQ(redact("/srv/players/bob/.minecraft"), "/srv/players/bob/.minecraft");
  if (saved)
    ::setenv("HOME", saved_home.c_str(), 1);
  else
    ::unsetenv("HOME");
}

TEST_F(Redact, RegisteringWhileRedactingFromManyThreads) {
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([t] {
      for (int i = 0; i < 200; ++i)
        register_secret("thread-" + std::to_string(t) + "-secret-" + std::to_string(i), "msa_token");
    });
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([] {
      for (int i = 0; i < 200; ++i) (void)redact("some log line thread-0-secret-5 end");
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(redact("thread-3-secret-199 thread-0-secret-5"), "<msa_token> <msa_token>");
}
