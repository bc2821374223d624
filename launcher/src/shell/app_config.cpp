#include "launcher/src/shell/app_config.hpp"

#include <fmt/format.h>

#include <charconv>

#include "core/base/version.hpp"

namespace kavro::shell {

namespace {

bool parse_number(std::string_view text, std::uint64_t& out) {
  if (text.empty() || (text.size() > 1 && text[0] == '0')) return false;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), out);
  return error == std::errc() && end == text.data() + text.size();
}

bool valid_identifiers(std::string_view text) {
  if (text.empty()) return false;
  std::size_t start = 0;
  while (true) {
    const std::size_t dot = text.find('.', start);
    const std::string_view part = text.substr(start, dot == std::string_view::npos ? dot : dot - start);
    if (part.empty()) return false;
    for (char c : part)
      if (!(c == '-' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'))) return false;
    if (dot == std::string_view::npos) return true;
    start = dot + 1;
  }
}

}  // namespace

Result<SemanticVersion> parse_semantic_version(std::string_view text) {
  const auto bad = [&] { return std::unexpected(CoreError::invalid(fmt::format("invalid version \"{}\"", text))); };
  SemanticVersion version;
  std::string_view core = text;
  if (const auto plus = core.find('+'); plus != std::string_view::npos) {
    version.build = std::string(core.substr(plus + 1));
    if (!valid_identifiers(version.build)) return bad();
    core = core.substr(0, plus);
  }
  if (const auto dash = core.find('-'); dash != std::string_view::npos) {
    version.pre_release = std::string(core.substr(dash + 1));
    if (!valid_identifiers(version.pre_release)) return bad();
    core = core.substr(0, dash);
  }
  const auto first = core.find('.');
  const auto second = first == std::string_view::npos ? first : core.find('.', first + 1);
  if (second == std::string_view::npos) return bad();
  if (!parse_number(core.substr(0, first), version.major) ||
      !parse_number(core.substr(first + 1, second - first - 1), version.minor) ||
      !parse_number(core.substr(second + 1), version.patch))
    return bad();
  return version;
}

Result<AppConfig> build_app_context() {
  AppConfig config;
  config.product_name = "Kavro Client";
  config.version = TRY(parse_semantic_version(APP_VERSION));
  config.identifier = "net.kavro.client";

  WindowConfig main;
  main.label = "main";
  main.page = "index.html";
  main.title = "Kavro Client";
  main.width = 1180;
  main.height = 740;
  main.min_width = 960;
  main.min_height = 620;
  main.centered = true;
  main.decorations = false;
  main.shadow = true;
  main.background = Rgba{0x0F, 0x10, 0x13, 0xFF};
  config.windows.push_back(std::move(main));

  config.image_sources = {"https://mc-heads.net", "https://cdn.modrinth.com", "https://media.forgecdn.net",
                          "https://*.forgecdn.net", "https://*.modrinth.com"};
  config.permissions = default_permissions();
  return config;
}

const WindowConfig* find_window(const AppConfig& config, std::string_view label) {
  for (const auto& window : config.windows)
    if (window.label == label) return &window;
  return nullptr;
}

std::string content_security_policy(const AppConfig& config, std::span<const std::string_view> script_hashes) {
  // The asset protocol and the command channel each have one address form here (a custom scheme); the page's
  // commands travel over the script-message channel, which no connect-src governs, so connect-src admits nothing
  // the page could reach.
  std::string images = fmt::format("'self' data: {}:", kAssetScheme);
  for (const auto& source : config.image_sources) images += " " + source;
  std::string scripts = "'self'";
  for (const auto hash : script_hashes) scripts += fmt::format(" {}", hash);
  return fmt::format(
      "default-src 'self'; img-src {}; style-src 'self' 'unsafe-inline'; connect-src ipc:; script-src {}", images,
      scripts);
}

}  // namespace kavro::shell
