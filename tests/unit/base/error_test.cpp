/*
 * Pins the exact wording that errors give and the way they travel through Result. Tables pair each
 * built error with its expected text, first for the core kinds and then for sign-in, whose
 * messages must come out unchanged when wrapped in a core error. error_text() is checked apart,
 * because it replaces some of those messages. The last part uses small functions that fail on odd
 * numbers to follow TRY through nested calls.
 */
#include "core/base/error.hpp"

#include <gtest/gtest.h>

using namespace kavro;

TEST(CoreError, DisplayTextsByKind) {
  struct Case {
    CoreError error;
    std::string text;
  };
  // The HTTP row carries a response body that must not reach the text: only the address and the
  // status are shown. The integrity and JSON rows include the path they were given.
  const Case cases[] = {
      {CoreError::network("https://x/y", "timed out"), "network request to https://x/y failed: timed out"},
      {CoreError::http("https://x/y", "<html>secret body</html>", 404), "https://x/y returned HTTP 404"},
      {CoreError::rate_limited("modrinth", 30), "rate limited by modrinth; retry in 30s"},
      {CoreError::integrity(std::string("/h/a.jar"), "12 bytes", "11 bytes"),
       "file /h/a.jar failed verification (expected 12 bytes, got 11 bytes)"},
      {CoreError::cancelled(), "operation cancelled"},
      {CoreError::invalid("Bad name."), "Bad name."},
      {CoreError::unsupported("Only the developer build can build installers."),
       "Only the developer build can build installers."},
      {CoreError::conflict("Close the Minecraft Launcher first, then uninstall."),
       "Close the Minecraft Launcher first, then uninstall."},
      {CoreError::json(std::string("/h/settings.json"), "expected value at line 3 column 7"),
       "invalid JSON in /h/settings.json: expected value at line 3 column 7"},
      {CoreError::archive("bad zip"), "archive error: bad zip"},
      {CoreError::secret("no keyring"), "credential store error: no keyring"},
      {CoreError::provider("curseforge",
                           "CurseForge is not configured. Add your CurseForge API key in Settings → Providers.",
                           ProviderErrorCode::not_configured),
       "curseforge: CurseForge is not configured. Add your CurseForge API key in Settings → Providers."},
  };
  for (const auto& c : cases) EXPECT_EQ(c.error.display(), c.text) << kind_word(c.error.kind);
}

TEST(CoreError, IoErrorShowsPathTextAndSystemError) {
  // The expected text contains ENOENT's number on Linux, 2, next to the system's message for it.
  auto e = io_error("some/rel path.txt", std::error_code(ENOENT, std::system_category()));
  EXPECT_EQ(e.kind, ErrorKind::io);
  EXPECT_EQ(e.path(), "some/rel path.txt");
  EXPECT_EQ(e.display(), "I/O error at some/rel path.txt: No such file or directory (os error 2)");
}

TEST(CoreError, TextThatIsNotUtf8SaysSo) {
  // The two codes mean the same but belong to different categories, generic and system, and both
  // have to give the UTF-8 wording in place of the system's message.
  for (const std::error_code code :
       {std::make_error_code(std::errc::illegal_byte_sequence), std::error_code(EILSEQ, std::system_category())})
    EXPECT_EQ(CoreError::io("instances/pack/instance.json", code).display(),
              "I/O error at instances/pack/instance.json: the file is not valid UTF-8 text");
}

TEST(CoreError, InvalidUtf8PathIsShownReplaced) {
  // The literal is split because a hex escape takes in every hex digit after it, and b is one.
  auto e = CoreError::io(std::filesystem::path("/tmp/a\xff"
                                               "b"),
                         std::error_code(EACCES, std::system_category()));
  // These three bytes are U+FFFD, the replacement character, standing in for the single byte 0xff.
  EXPECT_EQ(e.path(),
            "/tmp/a\xEF\xBF\xBD"
            "b");
}

TEST(CoreError, KindWordsInOrder) {
  const char* words[] = {"network", "http",        "rate_limited", "integrity", "auth", "provider", "cancelled",
                         "invalid", "unsupported", "conflict",     "io",        "json", "archive",  "secret"};
  // Words are looked up by the enumerators' numeric values, 0 to 13, so moving an enumerator or
  // inserting one among them fails here.
  for (int i = 0; i < 14; ++i) EXPECT_EQ(kind_word(static_cast<ErrorKind>(i)), words[i]);
}

TEST(SignInError, MessagesAndWords) {
  struct Case {
    SignInError error;
    const char* word;
    std::string message;
  };
  // Errors built with a detail append it as it is: "foo: " keeps its colon and its trailing space.
  // The xsts row prints its code in full, a value too large for 32 bits if signed.
  const Case cases[] = {
      {SignInError::of(SignInCode::missing_client_id), "missing_client_id",
       "No Microsoft client ID is configured. Add your Azure application ID in Settings → Accounts."},
      {SignInError::of(SignInCode::declined), "declined", "Sign-in was declined in the browser."},
      {SignInError::of(SignInCode::no_xbox_account), "no_xbox_account",
       "This Microsoft account has no Xbox profile. Create one at https://www.xbox.com/live and try again."},
      {SignInError::of(SignInCode::terms), "terms",
       "Accept the Xbox Live terms at https://www.xbox.com/live and try again."},
      {SignInError::xsts(2148916233ULL), "xsts", "Xbox Live rejected the sign-in (XErr 2148916233)."},
      {SignInError::of(SignInCode::app_not_approved), "app_not_approved",
       "Minecraft Services rejected this application ID. New Azure apps must be approved by Mojang: "
       "https://aka.ms/mce-reviewappid"},
      {SignInError::service_unavailable("error sending request"), "service_unavailable",
       "Microsoft or Minecraft services are unreachable: error sending request"},
      {SignInError::unexpected("foo: "), "unexpected", "Unexpected authentication response: foo: "},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sign_in_code_word(c.error.code), c.word);
    EXPECT_EQ(c.error.message(), c.message);
    // Through the core error the message stands alone.
    EXPECT_EQ(CoreError::auth(c.error).display(), c.message);
  }
}

TEST(ErrorText, SignInAgainOnlyForTheThreeRefreshCodes) {
  const std::string again = "This account needs to sign in again in Kavro Client.";
  EXPECT_EQ(error_text(CoreError::auth(SignInError::of(SignInCode::session_expired))), again);
  // The same code has a message of its own about the browser in the table above; error_text()
  // gives the request to sign in again instead.
  EXPECT_EQ(error_text(CoreError::auth(SignInError::of(SignInCode::declined))), again);
  EXPECT_EQ(error_text(CoreError::auth(SignInError::of(SignInCode::code_expired))), again);
  // A ban is not cured by signing in again, so this code keeps its own message.
  EXPECT_EQ(error_text(CoreError::auth(SignInError::of(SignInCode::banned))),
            "The Xbox account is banned or suspended.");
  EXPECT_EQ(error_text(CoreError::cancelled()), "operation cancelled");
}

namespace {
Result<int> half(int x) {
  if (x % 2) return fail(CoreError::invalid("odd"));
  return x / 2;
}
// TRY either yields the value or returns the error from the enclosing function. quarter(8) goes 8,
// 4, 2; quarter(6) gets 3 from the first call and fails in the second, so the tests reach both
// places.
Result<int> quarter(int x) {
  int h = TRY(half(x));
  return TRY(half(h));
}
Result<void> check_even(int x) {
  // The value is dropped, but an error still leaves the function, passing from a Result<int> into
  // a Result<void>.
  TRY(half(x));
  return {};
}
}  // namespace

TEST(Result, TryPropagatesFirstError) {
  EXPECT_EQ(quarter(8).value(), 2);
  EXPECT_EQ(quarter(6).error().display(), "odd");
  EXPECT_TRUE(check_even(4).has_value());
  EXPECT_FALSE(check_even(3).has_value());
}
