// app-approval.json: what the latest finished sign-in showed about its Microsoft application id (accepted, or
// refused by the Minecraft services). One record; each write replaces the file whole.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/clock.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace kavro {

struct Approval {
  std::string client_id;  // the setting as stored when the sign-in began (not trimmed)
  bool approved = false;
  std::int64_t at = 0;  // Unix seconds (UTC)
  bool operator==(const Approval&) const = default;
};

constexpr auto json_record(json::Of<Approval>) {
  return json::record("Approval", json::field("client_id", &Approval::client_id),
                      json::field("approved", &Approval::approved), json::field("at", &Approval::at));
}

std::filesystem::path approval_file_path(const std::filesystem::path& home);

// Writes {client_id, approved, at: the clock's Unix seconds} pretty, without a final line break, through
// write_atomic; its failure is returned and the old file stays.
Result<void> write_approval(const std::filesystem::path& home, std::string_view client_id, bool approved,
                            const Clock& clock);

// The stored record when its client_id equals `client_id` byte for byte; none for every problem (no file,
// unreadable, not a record, another id). Never fails.
std::optional<Approval> read_approval(const std::filesystem::path& home, std::string_view client_id);

}  // namespace kavro
