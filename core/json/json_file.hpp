// JSON files: whole-file reads into a value or a record, and pretty-printed atomic writes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.hpp"
#include "core/base/files.hpp"
#include "core/json/json.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

// The largest file read whole unless a caller names another cap (a mod jar or a pack fits).
inline constexpr std::uint64_t kWholeFileMax = std::uint64_t{1} << 30;
// The largest JSON file read whole.
inline constexpr std::uint64_t kJsonFileMax = std::uint64_t{64} << 20;

// The whole content of a regular file of at most `max_bytes`, a link at the path followed unless `links` refuses
// it; an io error carrying the path when it cannot be read, is no regular file (a folder, a FIFO, a device, a
// refused link: nothing is read from those) or holds more. The errors are open_regular_file's, and "larger than".
Result<std::string> read_whole_file(const std::filesystem::path& path, std::uint64_t max_bytes = kWholeFileMax,
                                    Links links = Links::follow);

// The file (at most kJsonFileMax bytes) parsed as one JSON value: io error when it cannot be read, json error (with
// the path) when it does not parse.
Result<json::Value> read_json_file(const std::filesystem::path& path);

// The file read as one record (or any type with a JSON form), with the same errors.
template <class T>
Result<T> read_json_file_as(const std::filesystem::path& path) {
  std::string bytes = TRY(read_whole_file(path, kJsonFileMax));
  auto parsed = json::read<T>(bytes);
  if (!parsed) return fail(json::core_error(path, parsed.error()));
  return std::move(*parsed);
}

// Writes pretty-printed JSON text through write_atomic.
Result<void> write_json_text_atomic(const std::filesystem::path& path, std::string_view text);

template <class T>
Result<void> write_json_atomic(const std::filesystem::path& path, const T& value) {
  return write_json_text_atomic(path, json::write_pretty(value));
}

}  // namespace kavro
