// Self-update: the release manifest of the update service, minisign signatures of the release package, and the
// hand-over to a verified package. Nothing downloaded runs before its signature has been checked against the
// public key the program was built with.
#pragma once

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/app/home_lock.hpp"
#include "core/base/error.hpp"

namespace kavro {

struct HttpClient;

// ---- versions ----

// -1, 0 or 1 by semantic-version precedence ("MAJOR.MINOR.PATCH[-pre][+build]", an optional leading "v"); none
// when either text is not such a version.
std::optional<int> compare_versions(std::string_view a, std::string_view b);

// ---- minisign ----

struct MinisignKey {
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 32> public_key{};
};

// The public key as the build carries it: the Base64 text of the whole key file (comment line and key line,
// 152 characters for a standard file). An invalid error with the reason when it is not one.
Result<MinisignKey> parse_minisign_public_key(std::string_view base64_key_file);

struct MinisignSignature {
  bool prehashed = false;  // "ED": the signature covers the BLAKE2b-512 digest of the data
  std::array<unsigned char, 8> key_id{};
  std::array<unsigned char, 64> signature{};
  std::string trusted_comment;
  std::array<unsigned char, 64> global_signature{};
};

// A signature file's text, or that text in Base64 (the form release manifests carry). An invalid error with the
// reason when it is neither.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

// Checks the key id, the signature of the data and the signature over the trusted comment, in that order. An
// invalid error with the reason when any of them fails.
Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data);

// The key id as minisign prints it (16 uppercase hexadecimal digits).
std::string minisign_key_id_text(const std::array<unsigned char, 8>& key_id);

// ---- the release manifest ----

struct UpdateRelease {
  std::string version;
  std::optional<std::string> notes;
  std::string url;        // the release package
  std::string signature;  // as the manifest gives it
};

// This system's entry in a manifest's "platforms" map.
inline constexpr std::string_view kUpdatePlatform = "linux-x86_64";

// Reads a manifest: `version`, optional `notes` and `pub_date`, and either `platforms` (this system's entry,
// with `url` and `signature`) or `url` and `signature` directly. An invalid error with the reason when a part
// is missing or of the wrong type.
Result<UpdateRelease> parse_release_manifest(std::string_view text);

// ---- the updater ----

// The server is trusted as the HTTP client given to each call trusts it.
struct UpdaterOptions {
  std::string public_key;  // Base64 of the minisign key file; empty when the build carries none
  std::size_t max_manifest_bytes = 1u << 20;
  std::size_t max_package_bytes = 512u << 20;
};

struct Updater {
  std::string endpoint;
  MinisignKey key;
  UpdaterOptions options;
};

// The address trimmed and parsed (invalid: "The update URL is not valid: {}"), then refused unless it uses https
// and a public key is built in (invalid: "Updater: {}").
Result<Updater> build_updater(std::string_view address, const UpdaterOptions& options);

// Fetches the manifest through the client (its retries and trust, https only): the
// release when it is newer than `current`, none when it is not (or the service answers 204). Any failure of the
// request or the manifest is a network error naming the updater's endpoint, with the reason as its detail.
Result<std::optional<UpdateRelease>> check_for_update(HttpClient& client, const Updater& updater,
                                                      std::string_view current);

// Reads the release's signature, then downloads the package into memory the same way and verifies it. Any
// failure is a network error naming the updater's endpoint (not the package's), with the reason as its detail.
Result<std::string> download_verified_package(HttpClient& client, const Updater& updater, const UpdateRelease& release);

// ---- the hand-over ----

// The program a package must hold at its root.
inline constexpr std::string_view kPackageProgram = "kavro";

// The folder of the home that accepted updates are unpacked into, one folder per version.
std::filesystem::path updates_dir(const std::filesystem::path& home);

// The record a staged release holds beside its files: its version and each file's SHA-256, taken as the verified
// package was unpacked. No package may hold a file of that name.
inline constexpr std::string_view kStagedRecord = ".verified.json";

// The folders a package is unpacked into before it is moved into place are named this, followed by 32 lowercase
// hexadecimal digits of a random id.
inline constexpr std::string_view kStagingPrefix = ".staging-";

// Unpacks a verified package (a zip archive) into `<updates_dir>/<version>` with its record, replacing an earlier
// copy, and answers the path of its program. Every entry is checked before anything is written: links, absolute or
// climbing entry names, no program at the root, and entries declaring more than `max_bytes` in all are refused
// with nothing created. The files are then written to a fresh folder beside it, which is removed again on failure;
// an entry giving more bytes than it declares is refused there.
Result<std::filesystem::path, std::string> stage_update_package(std::string_view package,
                                                                const std::filesystem::path& updates_dir,
                                                                std::string_view version,
                                                                std::uint64_t max_bytes = 2ull << 30);

// Marks a staged release's folder may hold beside its record. A folder holding either is never verified.
// The process handed over to, which takes the mark back once it reaches one of its normal outcomes:
inline constexpr std::string_view kHandingOverMark = ".handing-over";
// Never handed over to again; a new copy staged under the version replaces the folder with its marks:
inline constexpr std::string_view kSetAsideMark = ".set-aside";

// The environment variable a program handed over to is started with: the folder of the release it was handed over
// to. A program started with it does not hand over at its start.
inline constexpr std::string_view kHandOverMarker = "KAVRO_HANDED_OVER";

// What a start found among the staged releases: the program to hand over to, and what it set aside.
struct StagedChoice {
  std::optional<std::filesystem::path> program;
  std::vector<std::string> notices;  // one for each release set aside now, naming its version
};

// The program of the newest release staged in `updates_dir` that is newer than `current` and whose folder still
// holds exactly the files its record lists, with their digests; none when there is none. The release holding
// `running` (the running program's own path) is never chosen, nor one older than it. Releases newer than `current`
// are looked at newest first: one set aside is passed over without being read; one handed over to by a process that
// has ended without reaching any of its normal outcomes (it exited, hung and was killed, or started another
// program), and one that does not verify, are set aside now, each with a notice. A hand-over mark whose process
// still runs is not judged: the release is looked at as if it had none. The caller holds the home's lock, so that
// process, which does not, finds the home taken and hands its start on. A mark that cannot be written leaves the
// release to be looked at again at the next start.
StagedChoice choose_staged_release(const std::filesystem::path& updates_dir, std::string_view current,
                                   const std::filesystem::path& running);

// Sets the release in `release_folder` aside with kSetAsideMark, giving `why` as the reason, and answers the
// notice that says so, naming the release's version (its folder's name) and `current`.
std::string set_aside_release(const std::filesystem::path& release_folder, std::string_view current,
                              std::string_view why);

// Marks the release in `release_folder` as handed over to by this process (kHandingOverMark, naming the process as
// the system tells it apart). An io error when it cannot be written; invalid when this process cannot be named.
Result<void> mark_hand_over(const std::filesystem::path& release_folder);

// Replaces the running process with the program of a staged release (arguments after the program's own path as
// given), closing every descriptor but the standard three and the lock of `home_lock` when one is given, which the
// program inherits (kInheritedHomeLock names it) so that no other start takes the home in between. First the
// release is marked (mark_hand_over), then the program is started with kHandOverMarker naming the release's folder.
// Returns only when that fails, with the reason; a mark it wrote is then taken back.
std::string hand_over_to_release(const std::filesystem::path& program, const std::vector<std::string>& args,
                                 const HomeLock* home_lock = nullptr);

// The release folder kHandOverMarker names, taken out of the environment so that nothing this process starts
// inherits it; none when it is not set. Call before any thread starts.
std::optional<std::filesystem::path> take_hand_over_marker();

// Once the program handed over to has reached one of its normal outcomes (its window is up, or the start went to
// a window or a start that already holds the home): takes back the hand-over mark of the release in
// `release_folder` when it holds `running` and the mark names this process. Anything else stays; a mark that cannot
// be removed is left.
void finish_hand_over(const std::filesystem::path& release_folder, const std::filesystem::path& running);

// Removes the staged releases that are not newer than `current` (a release as new was installed another way),
// except the one holding `running`. A release is a folder (no link) named by a version that holds its
// kStagedRecord; nothing else is touched. A folder that cannot be removed is left for the next start.
void remove_outdated_releases(const std::filesystem::path& updates_dir, std::string_view current,
                              const std::filesystem::path& running);

// Removes the unpacking folders (kStagingPrefix and its id, exactly) that a process killed while unpacking left in
// `updates_dir`, with everything in them; links inside are removed, never followed. Anything else stays: other
// names, a link or a file of such a name, and the whole folder when `updates_dir` is itself a link. The caller holds
// the home's lock, so no other process is unpacking there. A folder that cannot be removed is left for the next
// start. Answers how many went.
std::size_t remove_abandoned_staging(const std::filesystem::path& updates_dir);

}  // namespace kavro
