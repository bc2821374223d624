#include "core/content/journal.hpp"

#include "core/base/clock.hpp"
#include "core/content/content_apply.hpp"
#include "core/app/context.hpp"
#include "core/base/files.hpp"
#include "core/instance/instance_store.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"
#include "core/app/paths.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {
// The in-flight limit a replay downloads with.
constexpr std::size_t kReplayDownloadLimit = 8;
}  // namespace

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

Result<std::optional<ApplySummary>> replay_journal(const CoreContext& context, std::string_view instance_id,
                                                   const CancelToken& cancel, ProgressReporter& progress) {
  const fs::path instance = TRY(checked_instance_dir(context, instance_id));
  if (!journal_pending(instance)) return std::nullopt;
  Journal journal = TRY(read_journal(instance));
  return apply_content(context, instance_id, std::move(journal.target), journal.reason, cancel, progress,
                       kReplayDownloadLimit);
}

}  // namespace kavro
