// Gzip and zip helpers for tests that build game files or check archives byte by byte.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace kavro::test {

// One gzip member of the bytes.
std::string gzip_bytes(std::string_view data);

// Writes a zip archive holding the entries (name, bytes), deflated, in the order given. Aborts on failure.
void write_zip(const std::filesystem::path& path, const std::vector<std::pair<std::string, std::string>>& entries);

// Rewrites the end of the zip at `path` (one without a comment) in the zip64 form a writer uses past 65,535 entries:
// a zip64 end record and its locator, and an end record whose count and offsets say "see zip64". Aborts on failure.
void end_as_zip64(const std::filesystem::path& path);

// The contents of one entry read back through the zip reader; none when missing or unreadable.
std::optional<std::string> zip_entry(const std::filesystem::path& archive, std::string_view name);

// One record of a zip's central directory, read from the raw bytes.
struct CentralEntry {
  std::string name;
  std::uint16_t made_by = 0;
  std::uint16_t flags = 0;
  std::uint16_t method = 0;
  std::uint16_t dos_time = 0;
  std::uint16_t dos_date = 0;
  std::uint32_t external = 0;
};
std::vector<CentralEntry> central_directory(std::string_view archive_bytes);

}  // namespace kavro::test
