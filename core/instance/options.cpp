#include "core/instance/options.hpp"

#include <map>
#include <system_error>

#include "core/app/paths.hpp"
#include "core/app/state_files.hpp"
#include "core/base/text.hpp"
#include "core/json/json.hpp"
#include "core/json/json_file.hpp"

namespace kavro {

namespace fs = std::filesystem;

void GameOptions::set(std::string_view key, std::string_view value) {
  for (auto& [k, v] : pairs) {
    if (k == key) {
      v = value;
      return;
    }
  }
  pairs.emplace_back(std::string(key), std::string(value));
}

const std::string* GameOptions::find(std::string_view key) const {
  for (const auto& [k, v] : pairs)
    if (k == key) return &v;
  return nullptr;
}

GameOptions parse_game_options(std::string_view text) {
  GameOptions options;
  options.read_from = text;
  for (const auto line : split_text_lines(text)) {
    if (is_blank(line)) continue;
    const auto colon = line.find(':');
    if (colon == std::string_view::npos)
      options.pairs.emplace_back(std::string(line), std::string());
    else
      options.pairs.emplace_back(std::string(line.substr(0, colon)), std::string(line.substr(colon + 1)));
  }
  return options;
}

std::string render_game_options(const GameOptions& options) {
  std::string out;
  for (const auto& [key, value] : options.pairs) {
    out += key;
    out += ':';
    out += value;
    out += '\n';
  }
  return out;
}

std::string rewrite_game_options(const GameOptions& options) {
  const std::string_view text = options.read_from;
  // The ranks each key's pairs have, so the n-th line of a key meets the n-th pair of that key.
  std::map<std::string_view, std::vector<std::size_t>> pairs_by_key;
  for (std::size_t index = 0; index < options.pairs.size(); ++index)
    pairs_by_key[options.pairs[index].first].push_back(index);
  std::map<std::string_view, std::size_t> lines_seen;
  std::vector<bool> written(options.pairs.size(), false);

  std::string out;
  out.reserve(text.size() + 64);
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t lf = text.find('\n', start);
    const std::size_t next = lf == std::string_view::npos ? text.size() : lf + 1;
    std::string_view line = text.substr(start, (lf == std::string_view::npos ? text.size() : lf) - start);
    std::string_view ending = lf == std::string_view::npos ? std::string_view() : std::string_view("\n");
    if (line.ends_with('\r') && !ending.empty()) {
      line.remove_suffix(1);
      ending = "\r\n";
    }
    const std::string_view whole = text.substr(start, next - start);
    start = next;
    if (is_blank(line)) {
      out.append(whole);
      continue;
    }
    const std::size_t colon = line.find(':');
    const std::string_view key = line.substr(0, colon);
    const std::string_view value = colon == std::string_view::npos ? std::string_view() : line.substr(colon + 1);
    const std::size_t rank = lines_seen[key]++;
    const auto found = pairs_by_key.find(key);
    if (found == pairs_by_key.end() || rank >= found->second.size()) continue;  // the pair was taken out
    const std::size_t index = found->second[rank];
    written[index] = true;
    if (options.pairs[index].second == value) {
      out.append(whole);
      continue;
    }
    out.append(key);
    out += ':';
    out.append(options.pairs[index].second);
    out.append(ending);
  }

  const std::size_t first_lf = text.find('\n');
  const bool crlf = first_lf != std::string_view::npos && first_lf > 0 && text[first_lf - 1] == '\r';
  const std::string_view ending = crlf ? "\r\n" : "\n";
  bool broke = out.empty() || out.ends_with('\n');
  for (std::size_t index = 0; index < options.pairs.size(); ++index) {
    if (written[index]) continue;
    if (!broke) out.append(ending);
    broke = true;
    out.append(options.pairs[index].first);
    out += ':';
    out.append(options.pairs[index].second);
    out.append(ending);
  }
  return out;
}

std::string set_option_in_text(std::string_view text, std::string_view key, std::string_view value) {
  GameOptions options = parse_game_options(text);
  options.set(key, value);
  return rewrite_game_options(options);
}

fs::path options_file_path(const InstanceDir& dir) { return dir.game() / "options.txt"; }

std::optional<std::string> read_file_up_to(const fs::path& path, std::uint64_t limit) {
  auto bytes = read_whole_file(path, limit);
  if (!bytes) return std::nullopt;
  return std::move(*bytes);
}

Result<std::string> read_option_text_if_present(const fs::path& path) {
  std::error_code error;
  if (fs::status(path, error).type() == fs::file_type::not_found) return std::string();
  return read_state_file(path, kOptionsFileMaxBytes);
}

Result<GameOptions> read_game_options(const InstanceDir& dir) {
  const std::string text = TRY(read_option_text_if_present(options_file_path(dir)));
  if (!json::valid_utf8(text)) return GameOptions{};
  return parse_game_options(text);
}

Result<std::string> read_settings_text_for_rewrite(const fs::path& path) {
  auto text = TRY(read_option_text_if_present(path));
  if (!json::valid_utf8(text)) return fail(CoreError::io(path, std::make_error_code(std::errc::illegal_byte_sequence)));
  return text;
}

Result<GameOptions> read_game_options_for_rewrite(const InstanceDir& dir) {
  const auto text = TRY(read_settings_text_for_rewrite(options_file_path(dir)));
  return parse_game_options(text);
}

}  // namespace kavro
