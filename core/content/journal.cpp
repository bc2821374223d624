#include "core/content/journal.hpp"

#include "core/base/files.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/app/paths.hpp"

namespace kavro {

namespace fs = std::filesystem;

bool journal_pending(const fs::path& instance) {
  std::error_code error;
  const fs::file_status status = fs::status(pending_journal_path(instance), error);
  return !error && fs::exists(status);
}

Result<void> write_journal(const fs::path& instance, const Journal& journal) {
  return write_atomic(pending_journal_path(instance), json::write_pretty(journal));
}

Result<Journal> read_journal(const fs::path& instance) {
  return read_json_file_as<Journal>(pending_journal_path(instance));
}

Result<void> discard_journal(const fs::path& instance) {
  const fs::path path = pending_journal_path(instance);
  if (!journal_pending(instance)) return {};
  std::error_code error;
  fs::remove(path, error);
  if (error) return fail(CoreError::io(path, error));
  return {};
}

}  // namespace kavro
