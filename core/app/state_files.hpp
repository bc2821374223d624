// The player's state files and the most of each that is ever read: one cap per kind of file, shared by the start-up
// backup and by every reader of that file, so a file the backup leaves out as far beyond what the launcher or the
// game writes there is never read whole anywhere else either.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/base/error.hpp"
#include "core/base/files.hpp"

namespace kavro {

// Each cap sits far above what the launcher or the game writes, so a real file is never left out, while a file grown
// absurd is left out at once instead of stalling the reader.

// The launcher's own records (settings.json, app-approval.json, instance.json, a pack's options, a mod's config
// record): a few KiB.
inline constexpr std::uint64_t kRecordFileMaxBytes = std::uint64_t{1} << 20;
// accounts.json: a few KiB of tokens per account.
inline constexpr std::uint64_t kAccountsFileMaxBytes = std::uint64_t{8} << 20;
// An instance's .kavro/identity.
inline constexpr std::uint64_t kIdentityMaxBytes = 1024;
// options.txt and the other option files of the game and its mods ("key:value" or properties lines): a few KiB even
// with many mods' key bindings.
inline constexpr std::uint64_t kOptionsFileMaxBytes = std::uint64_t{4} << 20;
// servers.dat: a small NBT entry per server with an icon of a few KiB.
inline constexpr std::uint64_t kServersFileMaxBytes = std::uint64_t{64} << 20;
// .kavro/last-crash.json: a summary, at most 60 log lines and a few suspects and culprits.
inline constexpr std::uint64_t kCrashRecordMaxBytes = std::uint64_t{16} << 20;
// last-version.txt: one version text.
inline constexpr std::uint64_t kVersionFileMaxBytes = 4096;

// The whole content of the regular file at `path` (a link followed unless `links` refuses it) of at most
// `max_bytes`, the cap of its kind. Errors are read_whole_file's, all of kind io naming the path, and nothing is
// read from a folder, FIFO or device; a file larger than the cap (or growing past it while read) is left unread with
// an error (file_too_large) that says so plainly: "{size}, more than this file ever holds ({cap}); it was not read".
Result<std::string> read_state_file(const std::filesystem::path& path, std::uint64_t max_bytes,
                                    Links links = Links::follow);

// A byte count as the notices show it: "512 bytes", "4 KiB", "1.0 GiB".
std::string byte_size_text(std::uint64_t bytes);

}  // namespace kavro
