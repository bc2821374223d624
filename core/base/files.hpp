// Whole-file writes that never leave a half-written target behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <string_view>

#include "core/base/error.hpp"

namespace kavro {

// The temporary name used beside a target: "settings.json" -> "settings.json.tmp",
// "options" -> "options..tmp", ".hidden" -> ".hidden..tmp".
std::filesystem::path atomic_temp_path(const std::filesystem::path& target);

// Writes the bytes to the temporary file, flushes it to disk, renames it over the target and flushes the folder,
// so the new name survives a power cut too. Creates missing parent folders. Writers of one temporary file inside this
// process take turns. Errors (kind io) name the parent folder, the temporary file or the target, by failing step; a
// failure before the rename leaves the target as it was. A folder that cannot be flushed after the rename is no
// failure: the target is already whole.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// As write_atomic, with the bytes of the regular file `from` (links followed), copied through `temp` (by default
// atomic_temp_path(target)); a stale file or link at `temp` is removed first, never written through. Errors (kind
// io) name the parent folder, `from` (missing, unreadable or not a regular file), `temp` or the target; the
// temporary file is removed on failure.
Result<void> copy_atomic(const std::filesystem::path& from, const std::filesystem::path& target);
Result<void> copy_atomic(const std::filesystem::path& from, const std::filesystem::path& target,
                         const std::filesystem::path& temp);

// Number of per-file locks currently held or waited for (zero when no write is running).
std::size_t atomic_write_locks_in_use();

}  // namespace kavro
