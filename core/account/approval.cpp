/*
 * Stores the verdict on one client id as a JSON record and gives it back only to a caller asking
 * about that same id.
 */
#include "core/account/approval.hpp"

#include "core/app/state_files.hpp"
#include "core/base/files.hpp"
#include "core/json/json_file.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

std::filesystem::path approval_file_path(const std::filesystem::path& home) { return home / "app-approval.json"; }

Result<void> write_approval(const std::filesystem::path& home, std::string_view client_id, bool approved,
                            const Clock& clock) {
  const Approval record{std::string(client_id), approved, unix_seconds(clock)};
  return write_atomic(approval_file_path(home), json::write_pretty(record));
}

std::optional<Approval> read_approval(const std::filesystem::path& home, std::string_view client_id) {
  auto bytes = read_state_file(approval_file_path(home), kRecordFileMaxBytes);
  if (!bytes) return std::nullopt;
  auto record = json::read<Approval>(*bytes);
  // A verdict on another id says nothing about this one, so after the setting changes the answer
  // is none until write_approval runs again.
  if (!record || record->client_id != client_id) return std::nullopt;
  return std::move(*record);
}

}  // namespace kavro
