// The compiled-in configuration of the desktop shell: package information, the main window, the page's
// content-security policy, the self-update settings and the permission table. Built once at start, read-only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"
#include "launcher/src/shell/permissions.hpp"

namespace kavro::shell {

// The page's own origin and the asset protocol's scheme (images from the instances folder).
inline constexpr std::string_view kPageScheme = "kavro";
inline constexpr std::string_view kPageOrigin = "kavro://localhost";
inline constexpr std::string_view kAssetScheme = "asset";

struct SemanticVersion {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::string pre_release, build;
  bool operator==(const SemanticVersion&) const = default;
};

// "MAJOR.MINOR.PATCH[-pre][+build]" with no leading zeros in the numbers.
Result<SemanticVersion> parse_semantic_version(std::string_view text);

struct Rgba {
  std::uint8_t red = 0, green = 0, blue = 0, alpha = 0xFF;
  bool operator==(const Rgba&) const = default;
};

struct WindowConfig {
  std::string label;
  std::string page;  // the embedded document the window opens
  std::string title;
  int width = 0, height = 0;
  int min_width = 0, min_height = 0;
  bool centered = true;
  bool decorations = true;  // the system frame
  bool shadow = true;
  Rgba background;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool visible = true, focus = true;
  bool drag_drop = true;  // dropped files reach the page as events instead of being opened
  bool zoom_hotkeys = false;
};

struct UpdaterConfig {
  std::vector<std::string> endpoints;  // none compiled in: the commands use the setting `update_url`
  std::string
      public_key;  // minisign public key (base64 of the key file); the program fills in the one it was built with
  std::string install_mode = "passive";
};

struct AppConfig {
  std::string product_name;
  SemanticVersion version;
  std::string identifier;
  std::string authors, description;
  std::vector<WindowConfig> windows;
  // img-src sources after 'self', data: and the asset protocol: the avatar service and the catalogue hosts.
  std::vector<std::string> image_sources;
  UpdaterConfig updater;
  PermissionTable permissions;
};

// The fixed configuration. Fails only when a compiled-in value does not parse (an internal fault).
Result<AppConfig> build_app_context();

const WindowConfig* find_window(const AppConfig& config, std::string_view label);

// The policy sent with every served HTML document: default-src, img-src, style-src and connect-src, then
// script-src 'self' extended with the given hash sources.
std::string content_security_policy(const AppConfig& config, std::span<const std::string_view> script_hashes);

}  // namespace kavro::shell
