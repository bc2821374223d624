/*
 * Pins the values of the built-in application context and the policy text derived from it. The
 * first three tests each build a fresh context with build_app_context and check that it exists
 * before dereferencing it; one of them then changes it to show that the policy follows the
 * configuration. The last test runs the version parser alone on a table of accepted and refused
 * texts.
 */
#include "launcher/src/shell/app_config.hpp"

#include <gtest/gtest.h>

namespace kavro::shell {
namespace {

TEST(ShellConfig, MainWindow) {
  const auto config = build_app_context();
  ASSERT_TRUE(config);
  EXPECT_EQ(config->product_name, "Kavro Client");
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ(config->version, (SemanticVersion{1, 0, 0, "", ""}));
  ASSERT_EQ(config->windows.size(), 1u);
  const WindowConfig* main = find_window(*config, "main");
  ASSERT_NE(main, nullptr);
  EXPECT_EQ(main->page, "index.html");
  EXPECT_EQ(main->title, "Kavro Client");
  EXPECT_EQ(main->width, 1180);
  EXPECT_EQ(main->height, 740);
  EXPECT_EQ(main->min_width, 960);
  EXPECT_EQ(main->min_height, 620);
  EXPECT_TRUE(main->centered);
  EXPECT_FALSE(main->decorations);
  EXPECT_TRUE(main->shadow);
  EXPECT_EQ(main->background, (Rgba{0x0F, 0x10, 0x13, 0xFF}));
  EXPECT_TRUE(main->resizable && main->maximizable && main->minimizable && main->closable && main->visible);
  EXPECT_TRUE(main->drag_drop);
  EXPECT_EQ(find_window(*config, "signin"), nullptr);
  EXPECT_TRUE(config->updater.endpoints.empty());
  EXPECT_EQ(config->updater.install_mode, "passive");
}

TEST(ShellConfig, ContentSecurityPolicy) {
  const auto config = build_app_context();
  ASSERT_TRUE(config);
  // The quotes belong to the source expression: the policy puts the text as given after 'self' in
  // script-src.
  const std::string_view hash = "'sha256-mBSF5InIVgo0NlNRt5NLBp2cnvl9VgnRus018SYEuLs='";
  EXPECT_EQ(content_security_policy(*config, std::span(&hash, 1)),
            "default-src 'self'; "
            "img-src 'self' data: asset: https://mc-heads.net https://cdn.modrinth.com https://media.forgecdn.net "
            "https://*.forgecdn.net https://*.modrinth.com; "
            "style-src 'self' 'unsafe-inline'; connect-src ipc:; "
            "script-src 'self' 'sha256-mBSF5InIVgo0NlNRt5NLBp2cnvl9VgnRus018SYEuLs='");
}

TEST(ShellConfig, ImageSourcesComeFromTheConfiguration) {
  auto config = build_app_context();
  ASSERT_TRUE(config);
  // Replaces the remote hosts only: 'self', data: and asset: stay in img-src, and an empty hash
  // span leaves script-src with 'self' alone.
  config->image_sources = {"http://127.0.0.1:4321"};
  EXPECT_EQ(content_security_policy(*config, {}),
            "default-src 'self'; img-src 'self' data: asset: http://127.0.0.1:4321; style-src 'self' 'unsafe-inline'; "
            "connect-src ipc:; script-src 'self'");
}

TEST(ShellConfig, SemanticVersions) {
  struct Case {
    std::string_view text;
    bool valid;
    SemanticVersion version;
  };
  const Case cases[] = {
      {"1.0.0", true, {1, 0, 0, "", ""}},
      {"10.20.30", true, {10, 20, 30, "", ""}},
      {"1.0.0-beta.2+build.7", true, {1, 0, 0, "beta.2", "build.7"}},
      {"1.0", false, {}},
      {"01.0.0", false, {}},
      {"1.0.0-", false, {}},
      {"1.0.0+", false, {}},
      {"1.0.0-a..b", false, {}},
      {"1.0.x", false, {}},
      {"", false, {}},
      {"1.0.0.0", false, {}},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_semantic_version(c.text);
    EXPECT_EQ(parsed.has_value(), c.valid) << c.text;
    // A refused row has only a blank version, so the comparison is skipped there and a wrong
    // acceptance is reported once.
    if (parsed && c.valid) {
      EXPECT_EQ(*parsed, c.version) << c.text;
    }
  }
}

}  // namespace
}  // namespace kavro::shell
