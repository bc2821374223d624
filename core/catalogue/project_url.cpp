#include "core/catalogue/project_url.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "core/base/text.hpp"
#include "core/base/url.hpp"
#include "core/net/endpoints.hpp"

namespace kavro {

namespace {

char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

std::string lowered(std::string_view text) {
  std::string out(text);
  std::ranges::transform(out, out.begin(), ascii_lower);
  return out;
}

// The result views the caller's characters, so the host must outlive it; site_host copies it for
// that reason.
std::string_view without_www(std::string_view host) {
  while (host.starts_with("www.")) host.remove_prefix(4);
  return host;
}

// Expects a lowercase scheme. In locate the answer decides whether a backslash separates, whether
// "//" is required and whether the host is percent-decoded.
bool is_special(std::string_view scheme) {
  static constexpr std::array<std::string_view, 6> kSpecial = {"http", "https", "ws", "wss", "ftp", "file"};
  return std::ranges::find(kSpecial, scheme) != kSpecial.end();
}

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  c = ascii_lower(c);
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

// Turns "%6D" into "m" (6 * 16 + 13 = 109). A "%" without two hex digits after it, as in "%4" at
// the end, is copied unchanged.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 && hex_value(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

// A path segment as the URL Standard writes it: controls, space, quotes, angle brackets, backtick, braces and
// every byte above 0x7E percent-encoded; escapes already written stay as they are.
std::string encoded_segment(std::string_view segment) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  // The byte must be unsigned: 0xE9 then tests above 0x7E and its halves index kHex as 14 and 9,
  // giving "%E9". "%" itself is not escaped, which is what keeps existing escapes from being
  // encoded twice.
  for (unsigned char c : segment) {
    const bool escape = c < 0x20 || c > 0x7E || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || c == '?' ||
                        c == '`' || c == '{' || c == '}';
    if (!escape) {
      out.push_back(static_cast<char>(c));
      continue;
    }
    out.push_back('%');
    out.push_back(kHex[c >> 4]);
    out.push_back(kHex[c & 0xF]);
  }
  return out;
}

bool is_single_dot(std::string_view segment) { return segment == "." || lowered(segment) == "%2e"; }

bool is_double_dot(std::string_view segment) {
  const std::string low = lowered(segment);
  return low == ".." || low == ".%2e" || low == "%2e." || low == "%2e%2e";
}

struct Located {
  std::string host;
  std::vector<std::string> segments;  // non-empty ones, as serialised
};

// The host and path segments of an absolute URL, read as the URL Standard reads them; none when it would not
// parse or has no host.
std::optional<Located> locate(std::string_view text) {
  // The standard drops tabs and line breaks anywhere, and controls and spaces at either end.
  std::string input;
  for (char c : trim_white_space(text))
    if (c != '\t' && c != '\n' && c != '\r') input.push_back(c);
  while (!input.empty() && static_cast<unsigned char>(input.front()) <= 0x20) input.erase(input.begin());
  while (!input.empty() && static_cast<unsigned char>(input.back()) <= 0x20) input.pop_back();

  const std::size_t colon = input.find(':');
  // The colon == 0 test also guarantees that scheme.front() below has a character to read.
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  const std::string scheme = lowered(std::string_view(input).substr(0, colon));
  const bool scheme_ok =
      std::isalpha(static_cast<unsigned char>(scheme.front())) && std::ranges::all_of(scheme, [](char c) {
        return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
      });
  // A port can pose as a scheme: "example.com:443/mod/x" passes here with the scheme
  // "example.com", and is refused later because no "//" follows the colon.
  if (!scheme_ok || scheme == "file") return std::nullopt;
  const bool special = is_special(scheme);
  auto is_slash = [special](char c) { return c == '/' || (special && c == '\\'); };

  std::string_view rest = std::string_view(input).substr(colon + 1);
  // Special schemes accept any number of slashes, even none, so "https:example.com/mod/x" still
  // yields the host.
  if (special) {
    while (!rest.empty() && is_slash(rest.front())) rest.remove_prefix(1);
  } else {
    if (!rest.starts_with("//")) return std::nullopt;
    rest.remove_prefix(2);
  }
  std::size_t authority_end = 0;
  while (authority_end < rest.size() && !is_slash(rest[authority_end]) && rest[authority_end] != '?' &&
         rest[authority_end] != '#')
    ++authority_end;
  std::string_view authority = rest.substr(0, authority_end);
  std::string_view path = rest.substr(authority_end);
  // npos is the largest value, so min picks whichever mark comes first and keeps the whole path
  // when there is neither.
  path = path.substr(0, std::min(path.find('?'), path.find('#')));

  // Userinfo ends at the last "@"; a port follows the host's last ":" outside brackets.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) authority.remove_prefix(at + 1);
  std::string host(authority);
  std::string port;
  // For "[::1]" the last colon has a "]" after it and is part of the address; for "[::1]:80" it
  // does not, so "80" is split off. An empty port, as in "host:", is dropped when the address is
  // rebuilt.
  if (const auto port_colon = host.rfind(':');
      port_colon != std::string::npos && host.find(']', port_colon) == std::string::npos) {
    port = host.substr(port_colon + 1);
    host.resize(port_colon);
  }
  if (special) host = percent_decoded(host);
  if (host.empty()) return std::nullopt;
  // The generic parser checks the host and port; special schemes come out lowercase, others stay as written.
  auto parts = parse_url(fmt::format("{}://{}{}{}/", scheme, host, port.empty() ? "" : ":", port));
  if (!parts) return std::nullopt;
  // Hosts are compared as plain text with no conversion of international names, so non-ASCII ones
  // are refused.
  if (std::ranges::any_of(host, [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) return std::nullopt;

  Located out{special ? parts->host : host, {}};
  // Empty segments count while ".." is resolved ("/mod//../x" is "/mod/x"); only the result leaves them out.
  if (!path.empty() && is_slash(path.front())) path.remove_prefix(1);
  std::vector<std::string> resolved;
  // For "/mod/a/../b" the list grows to mod, a, drops a, and ends as mod, b. A ".." with nothing
  // left to drop is ignored. A trailing slash adds one empty segment, removed below.
  for (std::size_t start = 0; !path.empty();) {
    std::size_t end = start;
    while (end < path.size() && !is_slash(path[end])) ++end;
    const std::string_view segment = path.substr(start, end - start);
    if (is_double_dot(segment)) {
      if (!resolved.empty()) resolved.pop_back();
    } else if (!is_single_dot(segment)) {
      resolved.push_back(encoded_segment(segment));
    }
    if (end == path.size()) break;
    start = end + 1;
  }
  for (std::string& segment : resolved)
    if (!segment.empty()) out.segments.push_back(std::move(segment));
  return out;
}

// Matches exactly, case included, against segments whose escapes were left alone, so "Mod" and
// "%6Dod" are both refused. Plugins and data packs count as mods.
std::optional<ContentKind> modrinth_kind_word(std::string_view word) {
  if (word == "mod" || word == "plugin" || word == "datapack") return ContentKind::mod;
  if (word == "shader") return ContentKind::shaderpack;
  if (word == "resourcepack") return ContentKind::resourcepack;
  if (word == "modpack") return ContentKind::modpack;
  return std::nullopt;
}

std::optional<ContentKind> curseforge_kind_word(std::string_view word) {
  if (word == "mc-mods") return ContentKind::mod;
  if (word == "shaders") return ContentKind::shaderpack;
  if (word == "texture-packs") return ContentKind::resourcepack;
  if (word == "modpacks") return ContentKind::modpack;
  return std::nullopt;
}

// The segment after `after` when the one between them is one of the version words.
std::optional<std::string> version_after(const std::vector<std::string>& segments, std::size_t after,
                                         std::initializer_list<std::string_view> words) {
  // The version sits at after + 2, so at least after + 3 segments are needed; further ones are
  // ignored.
  if (segments.size() < after + 3) return std::nullopt;
  if (std::ranges::find(words, segments[after + 1]) == words.end()) return std::nullopt;
  return segments[after + 2];
}

}  // namespace

// An address that does not parse gives an empty host, which parse_project_url treats as a
// catalogue that matches nothing.
std::string site_host(std::string_view site) {
  auto parts = parse_url(site);
  return parts ? std::string(without_www(parts->host)) : std::string();
}

std::optional<ProjectUrl> parse_project_url(std::string_view text, std::string_view modrinth_host,
                                            std::string_view curseforge_host) {
  const auto located = locate(text);
  if (!located) return std::nullopt;
  const std::string_view host = without_www(located->host);
  const auto& segments = located->segments;
  if (!modrinth_host.empty() && host == modrinth_host) {
    if (segments.size() < 2) return std::nullopt;
    const auto kind = modrinth_kind_word(segments[0]);
    if (!kind) return std::nullopt;
    return ProjectUrl{Provider::modrinth, *kind, segments[1], version_after(segments, 1, {"version"})};
  }
  if (!curseforge_host.empty() && host == curseforge_host) {
    if (segments.size() < 3 || segments[0] != "minecraft") return std::nullopt;
    const auto kind = curseforge_kind_word(segments[1]);
    if (!kind) return std::nullopt;
    // In "/minecraft/mc-mods/x/files/12" the slug is segment 2 and the version "12" is segment 4.
    // Without the last segment the project is still returned, only with no version.
    return ProjectUrl{Provider::curseforge, *kind, segments[2], version_after(segments, 2, {"files", "download"})};
  }
  return std::nullopt;
}

std::optional<ProjectUrl> parse_project_url(std::string_view text, const Endpoints& endpoints) {
  return parse_project_url(text, site_host(endpoints.modrinth_site), site_host(endpoints.curseforge_site));
}

}  // namespace kavro
