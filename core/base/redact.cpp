#include "core/base/redact.hpp"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>
#include <shared_mutex>
#include <vector>

#include "core/base/text.hpp"

namespace kavro {

namespace {

struct SecretEntry {
  std::string secret;
  std::string placeholder;  // "<label>"
};

struct SecretList {
  std::shared_mutex mutex;
  std::vector<SecretEntry> entries;  // longest secret first; equal lengths in order of registration
};

SecretList& secret_list() {
  static SecretList list;
  return list;
}

// Rebuilds the text once: at each occurrence of `start` (searched for from where the last rewrite
// ended), `rewrite(text, at, out)` appends what replaces text[at, end) and returns end.
template <class Rewrite>
std::string rewrite_occurrences(std::string text, std::string_view start, Rewrite rewrite) {
  std::size_t at = text.find(start);
  if (at == std::string::npos) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  while (at != std::string::npos) {
    out.append(text, copied, at - copied);
    copied = rewrite(std::string_view(text), at, out);
    at = text.find(start, copied);
  }
  out.append(text, copied);
  return out;
}

std::string replace_all(std::string text, std::string_view needle, std::string_view replacement) {
  return rewrite_occurrences(std::move(text), needle, [&](std::string_view, std::size_t at, std::string& out) {
    out.append(replacement);
    return at + needle.size();
  });
}

// A byte that cuts a path out of the text around it: white space, a control byte, a quote, a bracket, or
// a separator of lists and fields. Anything else may belong to a file name ("/home/meg", "/home/me-old").
bool ends_path_text(char c) {
  const auto byte = static_cast<unsigned char>(c);
  if (byte <= 0x20 || byte == 0x7F) return true;
  return std::string_view("\"'`()[]{}<>,;:|=?!*\\").find(c) != std::string_view::npos;
}

// Whether the home found at `at` (up to `end`) is the whole of the path's first components: nothing of a name runs
// on after it ("/home/meg"), and it is not the tail of a longer path ("/srv/home/me"). A dot ends it only where the
// text goes on with no name ("... in /home/me."), as "/home/me.old" is another folder.
bool is_whole_home(std::string_view text, std::size_t at, std::size_t end) {
  if (at > 0 && text[at - 1] != '/' && !ends_path_text(text[at - 1])) return false;
  if (end == text.size() || text[end] == '/' || ends_path_text(text[end])) return true;
  return text[end] == '.' && (end + 1 == text.size() || ends_path_text(text[end + 1]));
}

// The home folder as "~" wherever it stands as whole path components.
std::string mask_home(std::string text, std::string_view home) {
  return rewrite_occurrences(std::move(text), home, [&](std::string_view view, std::size_t at, std::string& out) {
    if (!is_whole_home(view, at, at + home.size())) {
      out.push_back(view[at]);
      return at + 1;
    }
    out.push_back('~');
    return at + home.size();
  });
}

constexpr char32_t kBrokenByte = 0xFFFD;

// One UTF-8 character at i: its code point and length; a byte that starts no valid sequence is
// U+FFFD of length 1 (never a space, so a broken byte cannot cut a secret value short).
std::pair<char32_t, std::size_t> decode_at(std::string_view text, std::size_t i) {
  const auto c = static_cast<unsigned char>(text[i]);
  std::size_t length = c < 0x80 ? 1 : (c >> 5) == 0x6 ? 2 : (c >> 4) == 0xE ? 3 : (c >> 3) == 0x1E ? 4 : 0;
  if (length == 1) return {c, 1};
  if (length == 0 || i + length > text.size()) return {kBrokenByte, 1};
  char32_t code = c & (0x7F >> length);
  for (std::size_t k = 1; k < length; ++k) {
    const auto cc = static_cast<unsigned char>(text[i + k]);
    if ((cc & 0xC0) != 0x80) return {kBrokenByte, 1};
    code = (code << 6) | (cc & 0x3F);
  }
  // An overlong form is not a character: it must not pass for a space and cut a value short.
  constexpr char32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
  if (code < kSmallest[length]) return {kBrokenByte, 1};
  return {code, length};
}

// End of the value that starts at i: no white space, no '"', no ','.
std::size_t value_end(std::string_view text, std::size_t i) {
  while (i < text.size()) {
    const auto [code, length] = decode_at(text, i);
    if (code == '"' || code == ',' || is_white_space(code)) break;
    i += length;
  }
  return i;
}

// Keeps the marker and puts the placeholder in place of a non-empty value after it.
std::string mask_after_marker(std::string text, std::string_view marker, std::string_view placeholder) {
  return rewrite_occurrences(std::move(text), marker, [&](std::string_view view, std::size_t at, std::string& out) {
    const std::size_t start = at + marker.size();
    const std::size_t end = value_end(view, start);
    out.append(marker);
    if (end > start) out.append(placeholder);
    return end;
  });
}

bool jwt_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.';
}

// A run of token characters from "eyJ", at least 41 bytes with two dots, is a JSON web token.
std::string mask_jwts(std::string text) {
  constexpr std::size_t kMinLength = 41;
  return rewrite_occurrences(std::move(text), "eyJ", [](std::string_view view, std::size_t at, std::string& out) {
    std::size_t end = at;
    std::size_t dots = 0;
    while (end < view.size() && jwt_char(view[end])) dots += view[end++] == '.';
    if (end - at >= kMinLength && dots >= 2)
      out.append("<jwt>");
    else
      out.append(view.substr(at, end - at));
    return end;
  });
}

}  // namespace

void register_secret(std::string_view secret, std::string_view label) {
  constexpr std::size_t kMinSecretLength = 6;
  if (secret.size() < kMinSecretLength) return;
  auto& list = secret_list();
  std::unique_lock lock(list.mutex);
  for (const auto& entry : list.entries)
    if (entry.secret == secret) return;
  list.entries.push_back({std::string(secret), "<" + std::string(label) + ">"});
  std::stable_sort(list.entries.begin(), list.entries.end(),
                   [](const SecretEntry& a, const SecretEntry& b) { return a.secret.size() > b.secret.size(); });
}

std::string redact(std::string_view input) {
  std::string text(input);
  {
    auto& list = secret_list();
    std::shared_lock lock(list.mutex);
    for (const auto& entry : list.entries) text = replace_all(std::move(text), entry.secret, entry.placeholder);
  }

  if (auto home = redact_home_folder()) {
    // "/home/me/" and "/home/me" name the same folder; keep the "/" that follows it in the text.
    while (home->size() > 1 && home->back() == '/') home->pop_back();
    constexpr std::size_t kMinHomeLength = 4;
    if (home->size() >= kMinHomeLength) text = mask_home(std::move(text), *home);
  }

  text = mask_after_marker(std::move(text), "--accessToken ", "<token>");
  text = mask_after_marker(std::move(text), "x-api-key: ", "<api-key>");
  return mask_jwts(std::move(text));
}

std::optional<std::string> user_home_folder() {
  if (const char* home = std::getenv("HOME"); home && *home) return std::string(home);
  long size = ::sysconf(_SC_GETPW_R_SIZE_MAX);
  std::vector<char> buffer(size > 0 ? static_cast<std::size_t>(size) : 16384);
  passwd entry{};
  passwd* found = nullptr;
  if (::getpwuid_r(::getuid(), &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_dir)
    return std::string(found->pw_dir);
  return std::nullopt;
}

}  // namespace kavro
