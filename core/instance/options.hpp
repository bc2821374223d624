// The game's options.txt: an ordered list of key and value pairs, one line each, kept as the file has them.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/error.hpp"
#include "core/instance/instance_dir.hpp"

namespace kavro {

struct GameOptions {
  // In file order; keys may repeat, nothing is trimmed.
  std::vector<std::pair<std::string, std::string>> pairs;
  // The text the pairs were parsed from (empty for options made in memory), so a rewrite can keep every line whose
  // pair did not change.
  std::string read_from;

  // Replaces the value of the first pair with exactly this key, else appends the pair.
  void set(std::string_view key, std::string_view value);
  // The value of the first pair with exactly this key.
  const std::string* find(std::string_view key) const;

  // The same pairs are the same options, whatever text they came from.
  bool operator==(const GameOptions& other) const { return pairs == other.pairs; }
};

// Lines end at LF (a CR right before it goes too); blank lines are skipped; each other line splits at its first
// ':' (no ':' gives the whole line as the key and an empty value). Keeps the text in `read_from`.
GameOptions parse_game_options(std::string_view text);

// "key:value\n" for every pair; the empty list gives the empty text.
std::string render_game_options(const GameOptions& options);

// The text to write back over the file the options were read from; every rewrite of options.txt goes through it.
// A line whose pair is unchanged stays byte for byte (comments, blank lines, CR LF, unknown keys, order); a changed
// value rewrites only its own line, keeping its line ending; a pair no longer there drops its line; new pairs are
// appended in order in the text's own line ending (CRLF when its first line ends so), after a line break when the
// text lacks a final one. Pairs match lines by key and by their rank among the pairs of that key. Pure.
std::string rewrite_game_options(const GameOptions& options);

// rewrite_game_options of the text's options with `key` set (GameOptions::set). Pure.
std::string set_option_in_text(std::string_view text, std::string_view key, std::string_view value);

// minecraft/options.txt of the instance folder.
std::filesystem::path options_file_path(const InstanceDir& dir);

// An option file of the game or a mod (kOptionsFileMaxBytes at most), for reading only: nothing at the path is the
// empty text; one that is no regular file, can't be read or is larger is an io error saying so.
Result<std::string> read_option_text_if_present(const std::filesystem::path& path);

// The options of the instance, for reading only: a missing file or one that is not UTF-8 gives no pairs (the game's
// defaults); read_option_text_if_present's errors otherwise, so what can't be read is said, never shown as defaults.
Result<GameOptions> read_game_options(const InstanceDir& dir);

// Whole-file read of a settings file that is about to be rewritten (kOptionsFileMaxBytes at most): a missing file is
// the empty text; a file that exists but cannot be read, is larger, or is not UTF-8, is an io error, so the caller
// never overwrites what it could not read.
Result<std::string> read_settings_text_for_rewrite(const std::filesystem::path& path);

// The options of the instance for a rewrite, with the errors of read_settings_text_for_rewrite.
Result<GameOptions> read_game_options_for_rewrite(const InstanceDir& dir);

// A regular file (links followed) of at most `limit` bytes; none when it cannot be read, is no regular file (a FIFO
// or a device is never read) or is longer.
std::optional<std::string> read_file_up_to(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace kavro
