/*
 * Writes, reads and removes an instance's pending journal, whose mere existence marks a change as
 * unfinished. Around it are the helpers for what a journal records: staged file names that can be
 * recognised later, paths whose bytes are not UTF-8, and a mark that tells one folder from
 * another. The functions that make and recognise staged names share one pattern, and recorded_path
 * undoes path_before, so each pair has to change together.
 */
#include "core/content/journal.hpp"

#include <algorithm>
#include <array>
#include <string>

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
  // Half as many bytes as digits, because each byte is written as two: 0x3a becomes "3a".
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
  // The exact length, 7 + 16 + 5 = 28 bytes, is checked first, which keeps the substr() below in
  // range. Uppercase digits are refused because new_staged_beside_name writes none.
  if (name.size() != kStagedPrefix.size() + kStagedDigits + kStagedSuffix.size() || !name.starts_with(kStagedPrefix) ||
      !name.ends_with(kStagedSuffix))
    return false;
  return std::ranges::all_of(name.substr(kStagedPrefix.size(), kStagedDigits),
                             [](char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); });
}

PathBefore path_before(const fs::path& relative, std::optional<FileStamp> found) {
  const std::string& bytes = relative.native();
  if (json::valid_utf8(bytes))
    return PathBefore{bytes,        std::nullopt, found,        std::nullopt, std::nullopt,
                      std::nullopt, std::nullopt, std::nullopt, std::nullopt};
  // The lossy text cannot be turned back into the name, so the exact bytes go beside it as
  // hexadecimal. They are recorded only in this case, and recorded_path relies on that to choose
  // its source.
  return PathBefore{lossy_utf8_text(bytes), name_bytes_hex(bytes), found,        std::nullopt, std::nullopt,
                    std::nullopt,           std::nullopt,          std::nullopt, std::nullopt};
}

std::optional<fs::path> recorded_path(const PathBefore& record) {
  if (!record.path_bytes) return fs::path(record.path);
  auto bytes = name_bytes_of_hex(*record.path_bytes);
  // Damaged hexadecimal gives no path at all; falling back to the lossy text could name a
  // different file.
  if (!bytes) return std::nullopt;
  return fs::path(std::move(*bytes));
}

std::optional<fs::path> recorded_path(const KeptFile& record) {
  return recorded_path(PathBefore{record.path, record.path_bytes, std::nullopt, std::nullopt, std::nullopt,
                                  std::nullopt, std::nullopt, std::nullopt, std::nullopt});
}

namespace {

fs::path folder_id_path(const InstanceDir& dir) { return dir.meta() / "folder-id"; }

// An id is 32 lowercase hexadecimal digits; anything larger is no id of ours.
constexpr std::uint64_t kFolderIdMax = 64;

}  // namespace

std::optional<FolderMark> read_folder_mark(const InstanceDir& dir) {
  const fs::path path = folder_id_path(dir);
  const std::optional<FileStamp> stamp = regular_file_stamp(path);
  if (!stamp) return std::nullopt;
  auto id = read_whole_file(path, kFolderIdMax);
  if (!id || id->empty()) return std::nullopt;
  // The id alone would be copied along with the folder. A copied id file has another device or
  // inode, so the copy's mark differs.
  return FolderMark{std::move(*id), stamp->device, stamp->inode, made_at_ns(path)};
}

Result<FolderMark> folder_mark(const InstanceDir& dir) {
  if (auto mark = read_folder_mark(dir)) return *mark;
  TRY(write_atomic(folder_id_path(dir), uuid_v4_hex()));
  // Read back rather than built from the new id, because the device and inode are known only once
  // the file is in place.
  if (auto mark = read_folder_mark(dir)) return *mark;
  return fail(CoreError::io(folder_id_path(dir), std::make_error_code(std::errc::no_such_file_or_directory)));
}

bool journal_from_another_folder(const InstanceDir& dir, const Journal& journal) {
  if (!journal.folder) return false;
  std::optional<FolderMark> here = read_folder_mark(dir);
  // A mark recorded without its making time is matched as it was recorded.
  if (here && !journal.folder->made_ns) here->made_ns = std::nullopt;
  // A folder with no readable mark also counts as another one, since an empty optional differs
  // from the recorded mark.
  return here != journal.folder;
}

bool journal_pending(const InstanceDir& dir) {
  std::error_code error;
  const fs::file_status status = fs::status(dir.pending_journal(), error);
  // Only existence is asked, so a journal that cannot be parsed is still pending.
  return !error && fs::exists(status);
}

Result<void> write_journal(const InstanceDir& dir, const Journal& journal) {
  // A thousand mods make a journal of a megabyte, written before the downloads and again after them: its text is
  // built in a buffer this thread keeps, so the second write finds its memory touched already (a first touch costs a
  // page fault for every 4 KB). A larger one is let go.
  constexpr std::size_t kKeptBytes = 8 << 20;
  thread_local std::string text;
  text.clear();
  json::write_pretty_into(text, journal);
  Result<void> written = write_atomic(dir.pending_journal(), text);
  // Swapping with an empty string releases the memory, which clear() would normally keep. It runs
  // whether or not the write succeeded.
  if (text.capacity() > kKeptBytes) std::string().swap(text);
  return written;
}

Result<Journal> read_journal(const InstanceDir& dir) { return read_json_file_as<Journal>(dir.pending_journal()); }

Result<void> discard_journal(const InstanceDir& dir) {
  const fs::path path = dir.pending_journal();
  // Nothing to remove is a success, so discarding twice does no harm.
  if (!journal_pending(dir)) return {};
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail(CoreError::io(path, error));
  return {};
}

}  // namespace kavro
