#include "core/content/journal.hpp"

#include <algorithm>
#include <array>

#include "core/app/paths.hpp"
#include "core/base/files.hpp"
#include "core/base/random.hpp"
#include "core/base/text.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kStagedPrefix = ".kavro-";
constexpr std::string_view kStagedSuffix = ".part";
constexpr std::size_t kStagedDigits = 16;

}  // namespace

std::string new_staged_beside_name() {
  std::array<unsigned char, kStagedDigits / 2> bytes{};
  random_bytes(bytes);
  constexpr std::string_view digits = "0123456789abcdef";
  std::string name(kStagedPrefix);
  for (const unsigned char byte : bytes) {
    name += digits[byte >> 4];
    name += digits[byte & 0xf];
  }
  name += kStagedSuffix;
  return name;
}

bool is_staged_beside_name(std::string_view name) {
  if (name.size() != kStagedPrefix.size() + kStagedDigits + kStagedSuffix.size() || !name.starts_with(kStagedPrefix) ||
      !name.ends_with(kStagedSuffix))
    return false;
  return std::ranges::all_of(name.substr(kStagedPrefix.size(), kStagedDigits),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

PathBefore path_before(const fs::path& relative, std::optional<FileStamp> found) {
  const std::string& bytes = relative.native();
  if (json::valid_utf8(bytes)) return PathBefore{bytes, std::nullopt, found, std::nullopt, std::nullopt, std::nullopt};
  return PathBefore{lossy_utf8_text(bytes), name_bytes_hex(bytes), found, std::nullopt, std::nullopt, std::nullopt};
}

std::optional<fs::path> recorded_path(const PathBefore& record) {
  if (!record.path_bytes) return fs::path(record.path);
  auto bytes = name_bytes_of_hex(*record.path_bytes);
  if (!bytes) return std::nullopt;
  return fs::path(std::move(*bytes));
}

std::optional<fs::path> recorded_path(const KeptFile& record) {
  return recorded_path(
      PathBefore{record.path, record.path_bytes, std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

bool journal_pending(const InstanceDir& dir) {
  std::error_code error;
  const fs::file_status status = fs::status(dir.pending_journal(), error);
  return !error && fs::exists(status);
}

Result<void> write_journal(const InstanceDir& dir, const Journal& journal) {
  return write_atomic(dir.pending_journal(), json::write_pretty(journal));
}

Result<Journal> read_journal(const InstanceDir& dir) { return read_json_file_as<Journal>(dir.pending_journal()); }

Result<void> discard_journal(const InstanceDir& dir) {
  const fs::path path = dir.pending_journal();
  if (!journal_pending(dir)) return {};
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail(CoreError::io(path, error));
  return {};
}

}  // namespace kavro
