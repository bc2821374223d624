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

// Writes the bytes to the temporary file, flushes it to disk and renames it over the target.
// Creates missing parent folders. Writers of one temporary file inside this process take turns.
// Errors (kind io) name the parent folder, the temporary file or the target, by failing step.
Result<void> write_atomic(const std::filesystem::path& target, std::string_view bytes);

// Number of per-file locks currently held or waited for (zero when no write is running).
std::size_t atomic_write_locks_in_use();

}  // namespace kavro
