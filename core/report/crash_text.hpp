// Text helpers shared by the exit analysis and the culprit finder, which both read game logs and crash-report files.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace kavro::crash_text {

// Unicode white space trimmed from the start, with a fast path for the usual ASCII edges.
std::string_view trim_start(std::string_view text);
// The same at both ends.
std::string_view trim(std::string_view text);

bool contains(std::string_view text, std::string_view needle);

// The lines joined with '\n', none after the last.
std::string join_lines(std::span<const std::string> lines);

// The whole file as UTF-8 text; none when it cannot be read or is not UTF-8.
std::optional<std::string> read_utf8_file(const std::filesystem::path& path);

// At most the first `max_bytes` bytes of a file, as they are; empty when it cannot be opened or read.
std::string read_head(const std::filesystem::path& path, std::size_t max_bytes);

}  // namespace kavro::crash_text
