/*
 * Finds, verifies, stages and starts newer versions of the program. A manifest fetched over https
 * names a version, an address and a signature; the package is held in memory, checked against the
 * minisign key, unpacked into a staging folder and renamed to its version. A later start picks the
 * newest release that still matches its record of digests and replaces the process with it. The
 * processes share their state through files in the release folder: the record, the hand-over mark
 * and the set-aside mark. stage_update_package checks no signature, so it must be given the bytes
 * that download_verified_package returned.
 */
#include "core/app/update.hpp"

#include <fcntl.h>
#include <sodium.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <limits>
#include <memory>
#include <vector>

#include <fmt/format.h>

#include "core/base/fd.hpp"
#include "core/base/files.hpp"
#include "core/base/hash.hpp"
#include "core/base/random.hpp"
#include "core/base/sanitize.hpp"
#include "core/base/text.hpp"
#include "core/base/url.hpp"
#include "core/base/zip.hpp"
#include "core/json/json.hpp"
#include "core/json/json_file.hpp"
#include "core/net/http.hpp"
#include "core/platform/system.hpp"

namespace kavro {

namespace fs = std::filesystem;

namespace {

// Plain ASCII tests that do not depend on the locale and take a negative char without trouble,
// unlike the functions of <cctype>.
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

}  // namespace

// ---- versions ----

namespace {

// `pre` holds views into the text given to parse_version, so a Version must not outlive that text.
// An empty `pre` means a release, not a pre-release.
struct Version {
  std::uint64_t major = 0, minor = 0, patch = 0;
  std::vector<std::string_view> pre;
};

// The empty test is needed because all_of is true for an empty range.
bool numeric_identifier(std::string_view part) {
  return !part.empty() && std::all_of(part.begin(), part.end(), is_digit);
}

// Gives nothing for a leading zero or a value past 64 bits: "0" is 0, "10" is 10, "01" and
// "18446744073709551616" are refused. from_chars reports the overflow instead of wrapping round.
std::optional<std::uint64_t> version_number(std::string_view part) {
  if (!numeric_identifier(part) || (part.size() > 1 && part[0] == '0')) return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, error] = std::from_chars(part.data(), part.data() + part.size(), value);
  if (error != std::errc() || end != part.data() + part.size()) return std::nullopt;
  return value;
}

bool identifier_chars(std::string_view part) {
  return !part.empty() &&
         std::all_of(part.begin(), part.end(), [](char c) { return is_alpha(c) || is_digit(c) || c == '-'; });
}

// Keeps empty parts, so "1..2" gives "1", "" and "2", and an empty text gives one empty part. The
// version parser relies on this to refuse stray dots. The parts are views into `text`.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> parts;
  std::size_t start = 0;
  while (true) {
    const auto next = text.find(separator, start);
    parts.push_back(text.substr(start, next == std::string_view::npos ? std::string_view::npos : next - start));
    if (next == std::string_view::npos) return parts;
    start = next + 1;
  }
}

// Reads major.minor.patch with an optional leading v, pre-release and build part.
// "v1.4.0-beta.2+x7" gives 1, 4, 0 and the parts "beta" and "2"; "x7" is checked and then dropped,
// since it has no say in the order.
std::optional<Version> parse_version(std::string_view text) {
  if (text.starts_with('v')) text.remove_prefix(1);
  // The build part has to be cut off before the dash is looked for, because it may hold a dash
  // itself: "1.2.0+a-b" is a release, not a pre-release.
  if (const auto plus = text.find('+'); plus != std::string_view::npos) {
    for (auto part : split(text.substr(plus + 1), '.'))
      if (!identifier_chars(part)) return std::nullopt;
    text = text.substr(0, plus);
  }
  Version version;
  if (const auto dash = text.find('-'); dash != std::string_view::npos) {
    // Only the first dash separates, so "1.0.0-rc-1" has the single part "rc-1". Numeric parts
    // with a leading zero are refused here because compare_identifiers compares numbers by their
    // length.
    version.pre = split(text.substr(dash + 1), '.');
    for (auto part : version.pre)
      if (!identifier_chars(part) || (numeric_identifier(part) && part.size() > 1 && part[0] == '0'))
        return std::nullopt;
    text = text.substr(0, dash);
  }
  const auto core = split(text, '.');
  if (core.size() != 3) return std::nullopt;
  auto major = version_number(core[0]), minor = version_number(core[1]), patch = version_number(core[2]);
  if (!major || !minor || !patch) return std::nullopt;
  version.major = *major;
  version.minor = *minor;
  version.patch = *patch;
  return version;
}

// Numbers are compared as text, so they may be longer than 64 bits: 9 comes before 10 by length,
// 10 before 12 by digits. A number comes before a word, and words go by byte value, so "Z" comes
// before "a".
int compare_identifiers(std::string_view a, std::string_view b) {
  const bool a_numeric = numeric_identifier(a), b_numeric = numeric_identifier(b);
  if (a_numeric && b_numeric) {
    if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;  // no leading zeros: longer is larger
    return a == b ? 0 : (a < b ? -1 : 1);
  }
  if (a_numeric != b_numeric) return a_numeric ? -1 : 1;
  return a == b ? 0 : (a < b ? -1 : 1);
}

}  // namespace

// Answers -1, 0 or 1, or nothing when either text is not a version. Versions that differ only in
// their build part are equal.
std::optional<int> compare_versions(std::string_view a_text, std::string_view b_text) {
  const auto a = parse_version(a_text), b = parse_version(b_text);
  if (!a || !b) return std::nullopt;
  for (auto [x, y] : {std::pair{a->major, b->major}, std::pair{a->minor, b->minor}, std::pair{a->patch, b->patch}})
    if (x != y) return x < y ? -1 : 1;
  if (a->pre.empty() || b->pre.empty()) {
    if (a->pre.empty() == b->pre.empty()) return 0;
    return a->pre.empty() ? 1 : -1;  // a pre-release comes before its release
  }
  // The first differing part decides. When the shared parts are equal the shorter list comes
  // first: 1.0.0-beta, then 1.0.0-beta.2.
  for (std::size_t i = 0; i < std::min(a->pre.size(), b->pre.size()); ++i)
    if (const int order = compare_identifiers(a->pre[i], b->pre[i]); order != 0) return order;
  if (a->pre.size() == b->pre.size()) return 0;
  return a->pre.size() < b->pre.size() ? -1 : 1;
}

// ---- minisign ----

namespace {

constexpr std::string_view kUntrustedPrefix = "untrusted comment:";
constexpr std::string_view kTrustedPrefix = "trusted comment: ";

// The static makes sodium_init run once, even when threads arrive together. It answers 1 when the
// library was already set up, so only a negative value is a failure.
bool sodium_ready() {
  static const bool ready = sodium_init() >= 0;
  return ready;
}

std::optional<std::string> base64_decode(std::string_view text) {
  // Four characters carry three bytes, and the extra 3 cover the rounding down: 56 characters get
  // a buffer of 45, of which a key uses 42. resize then cuts it to what was decoded.
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t length = 0;
  // No characters to ignore and no end pointer are passed, so a space, a line break or trailing
  // text makes the whole decoding fail.
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &length, nullptr, sodium_base64_VARIANT_ORIGINAL) != 0)
    return std::nullopt;
  out.resize(length);
  return out;
}

// Accepts both line endings and drops empty lines at the end, so the line counts the parsers
// demand don't hang on a final newline. Empty lines in the middle still count. The lines are views
// into `text`.
std::vector<std::string_view> text_lines(std::string_view text) {
  std::vector<std::string_view> lines;
  for (auto line : split(text, '\n')) {
    if (line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
  }
  while (!lines.empty() && lines.back().empty()) lines.pop_back();
  return lines;
}

// Copies N bytes without looking at the length of `bytes`; the callers have checked the decoded
// size before they cut out the piece.
template <std::size_t N>
void copy_bytes(std::array<unsigned char, N>& out, std::string_view bytes) {
  std::memcpy(out.data(), bytes.data(), N);
}

}  // namespace

// The id is a little-endian number, so the last byte is printed first: bytes 01 02 03 04 05 06 07
// 08 read 0807060504030201.
std::string minisign_key_id_text(const std::array<unsigned char, 8>& key_id) {
  std::string text;
  for (auto it = key_id.rbegin(); it != key_id.rend(); ++it) text += fmt::format("{:02X}", *it);
  return text;
}

// The text is Base64 twice over: the outer layer holds a whole key file, whose second line is the
// encoded key.
Result<MinisignKey> parse_minisign_public_key(std::string_view base64_key_file) {
  const auto file = base64_decode(trim_white_space(base64_key_file));
  if (!file) return fail(CoreError::invalid("the public key is not Base64 text"));
  const auto lines = text_lines(*file);
  if (lines.size() != 2 || !lines[0].starts_with(kUntrustedPrefix))
    return fail(CoreError::invalid("the public key is not a minisign key file"));
  // The 42 bytes are 2 for the algorithm, 8 for the key id and 32 for the Ed25519 key.
  const auto key = base64_decode(lines[1]);
  if (!key || key->size() != 42 || !key->starts_with("Ed"))
    return fail(CoreError::invalid("the public key is not a minisign Ed25519 key"));
  MinisignKey parsed;
  copy_bytes(parsed.key_id, std::string_view(*key).substr(2, 8));
  copy_bytes(parsed.public_key, std::string_view(*key).substr(10, 32));
  return parsed;
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
  std::string file(trim_white_space(text));
  // A signature file may come as plain text or wrapped in Base64 once more. The prefix tells them
  // apart, since its space and colon can't occur in Base64.
  if (!file.starts_with(kUntrustedPrefix)) {
    auto decoded = base64_decode(file);
    if (!decoded) return fail(CoreError::invalid("the signature is not a minisign signature"));
    file = std::move(*decoded);
  }
  const auto lines = text_lines(file);
  // The four lines are the untrusted comment, the signature, the trusted comment and the global
  // signature.
  if (lines.size() != 4 || !lines[0].starts_with(kUntrustedPrefix) || !lines[2].starts_with(kTrustedPrefix))
    return fail(CoreError::invalid("the signature is not a minisign signature"));
  const auto signature = base64_decode(lines[1]);
  // As in the key, 2 bytes of algorithm and 8 of key id come first; the 64 bytes of the signature
  // follow.
  if (!signature || signature->size() != 74)
    return fail(CoreError::invalid("the signature is not a minisign signature"));
  MinisignSignature parsed;
  // "ED" marks a signature over a hash of the data, "Ed" one over the data itself; verify_minisign
  // needs to know which.
  if (signature->starts_with("ED")) {
    parsed.prehashed = true;
  } else if (!signature->starts_with("Ed")) {
    return fail(CoreError::invalid("the signature uses an unknown algorithm"));
  }
  copy_bytes(parsed.key_id, std::string_view(*signature).substr(2, 8));
  copy_bytes(parsed.signature, std::string_view(*signature).substr(10, 64));
  // Stored without its prefix, because the global signature covers the text of the comment alone.
  parsed.trusted_comment = std::string(lines[2].substr(kTrustedPrefix.size()));
  const auto global = base64_decode(lines[3]);
  if (!global || global->size() != 64) return fail(CoreError::invalid("the signature is not a minisign signature"));
  copy_bytes(parsed.global_signature, *global);
  return parsed;
}

Result<void> verify_minisign(const MinisignKey& key, const MinisignSignature& signature, std::string_view data) {
  if (!sodium_ready()) return fail(CoreError::invalid("the signature check could not start"));
  // The key id is not covered by either signature; comparing it just gives a clearer message for a
  // wrong key. The proof lies in the two checks below.
  if (signature.key_id != key.key_id)
    return fail(
        CoreError::invalid(fmt::format("the signature was made with key {}, not with the trusted key {}",
                                       minisign_key_id_text(signature.key_id), minisign_key_id_text(key.key_id))));
  std::array<unsigned char, crypto_generichash_BYTES_MAX> digest{};
  const auto* message = reinterpret_cast<const unsigned char*>(data.data());
  unsigned long long message_size = data.size();
  // For the prehashed form the signed message is the 64-byte BLAKE2b digest, so the pointer and
  // the size must both be switched to it.
  if (signature.prehashed) {
    crypto_generichash(digest.data(), digest.size(), message, data.size(), nullptr, 0);
    message = digest.data();
    message_size = digest.size();
  }
  if (crypto_sign_verify_detached(signature.signature.data(), message, message_size, key.public_key.data()) != 0)
    return fail(CoreError::invalid("the signature does not match the package"));
  // The second signature covers the 64 signature bytes followed by the trusted comment. That ties
  // the comment to this signature, so one taken from another release is refused.
  std::string global_message(reinterpret_cast<const char*>(signature.signature.data()), signature.signature.size());
  global_message += signature.trusted_comment;
  if (crypto_sign_verify_detached(signature.global_signature.data(),
                                  reinterpret_cast<const unsigned char*>(global_message.data()), global_message.size(),
                                  key.public_key.data()) != 0)
    return fail(CoreError::invalid("the signature's trusted comment does not match"));
  return {};
}

// ---- the release manifest ----

namespace {

// `where` is put straight after the key in the message, so it is either empty or starts with a
// space.
Result<std::string> text_member(const json::Value& object, std::string_view key, std::string_view where) {
  const json::Value* value = object.find(key);
  if (!value || !value->as_str())
    return fail(CoreError::invalid(fmt::format("the manifest has no text `{}`{}", key, where)));
  return std::string(*value->as_str());
}

}  // namespace

Result<UpdateRelease> parse_release_manifest(std::string_view text) {
  auto parsed = json::parse(text);
  if (!parsed) return fail(CoreError::invalid(fmt::format("the manifest is not JSON: {}", parsed.error().text())));
  const json::Value& manifest = *parsed;
  if (!manifest.as_object()) return fail(CoreError::invalid("the manifest is not a JSON object"));
  UpdateRelease release;
  release.version = TRY(text_member(manifest, "version", ""));
  // Notes are optional: when they are missing or not text, the release still counts and its notes
  // stay empty.
  if (const json::Value* notes = manifest.find("notes"); notes && notes->as_str())
    release.notes = std::string(*notes->as_str());
  // Two forms are read. Without `platforms`, or with it null, the address and signature stand at
  // the top; otherwise they stand in the entry for kUpdatePlatform, with no falling back to the
  // top when that entry is missing. The version and notes come from the top in both forms.
  const json::Value* entry = &manifest;
  std::string where;
  if (const json::Value* platforms = manifest.find("platforms"); platforms && !platforms->is_null()) {
    if (!platforms->as_object()) return fail(CoreError::invalid("the manifest's `platforms` is not an object"));
    entry = platforms->find(kUpdatePlatform);
    if (!entry || !entry->as_object())
      return fail(CoreError::invalid(fmt::format("the manifest has no release for the platform {}", kUpdatePlatform)));
    where = fmt::format(" for {}", kUpdatePlatform);
  }
  release.url = TRY(text_member(*entry, "url", where));
  release.signature = TRY(text_member(*entry, "signature", where));
  return release;
}

// ---- fetching ----

namespace {

// Every failure of a check or a download is shown as a failed request to the update address, whichever step
// it came from.
CoreError update_failure(const Updater& updater, std::string reason) {
  return CoreError::network(updater.endpoint, std::move(reason));
}

// One GET through the client over https only (redirects too), with a cap on the body; the response whatever its
// status.
Result<HttpResponse> fetch(HttpClient& client, const Updater& updater, const std::string& url, std::string_view accept,
                           std::size_t limit) {
  // The package address is text from the manifest, which build_updater never saw, so the check has
  // to happen here for each request.
  if (auto why = https_url_refusal(url)) return fail(update_failure(updater, *why));
  HttpRequest request;
  request.url = url;
  request.headers.emplace_back("Accept", std::string(accept));
  request.https_only = true;
  request.max_body_bytes = limit;
  // The lambda may run several times, so it refers to the request and must not consume it.
  SendOutcome outcome = send_with_retry(client_clock(client), client_retry_policy(client),
                                        [&] { return http_send_once(client, request); });
  if (outcome.failure) return fail(update_failure(updater, *outcome.failure));
  return std::move(*outcome.response);
}

bool is_success(std::uint16_t status) { return status >= 200 && status <= 299; }

}  // namespace

// The checks run from the address to the key, and the first that fails gives the message. The key
// is parsed here, so a finished Updater carries a readable key and a program built without one is
// refused before any request goes out.
Result<Updater> build_updater(std::string_view address, const UpdaterOptions& options) {
  const std::string_view trimmed = trim_white_space(address);
  const auto parsed = parse_url(trimmed);
  if (!parsed)
    return fail(CoreError::invalid(fmt::format("The update URL is not valid: {}", parsed.error().display())));
  auto refuse = [](std::string_view reason) { return fail(CoreError::invalid(fmt::format("Updater: {}", reason))); };
  if (parsed->scheme != "https") return refuse("the update endpoint must use https");
  if (auto why = url_refusal(trimmed)) return refuse(*why);
  if (trim_white_space(options.public_key).empty()) return refuse("no update public key is built into this program");
  auto key = parse_minisign_public_key(options.public_key);
  if (!key) return refuse(key.error().display());
  return Updater{std::string(trimmed), *key, options};
}

// An empty optional is the normal answer for nothing new: status 204, or a manifest version that
// is equal or older. A program at 1.2.0 that is offered 1.2.0-rc.1 gets it, since a pre-release
// comes before its release.
Result<std::optional<UpdateRelease>> check_for_update(HttpClient& client, const Updater& updater,
                                                      std::string_view current) {
  const HttpResponse response =
      TRY(fetch(client, updater, updater.endpoint, "application/json", updater.options.max_manifest_bytes));
  if (response.status == 204) return std::optional<UpdateRelease>();
  if (!is_success(response.status))
    return fail(update_failure(updater, fmt::format("the update service answered HTTP {}", response.status)));
  auto release = parse_release_manifest(response.body);
  if (!release) return fail(update_failure(updater, release.error().display()));
  const auto order = compare_versions(release->version, current);
  if (!order)
    return fail(
        update_failure(updater, fmt::format("the manifest's version {} is not a semantic version", release->version)));
  if (*order <= 0) return std::optional<UpdateRelease>();
  return std::optional<UpdateRelease>(std::move(*release));
}

Result<std::string> download_verified_package(HttpClient& client, const Updater& updater,
                                              const UpdateRelease& release) {
  // Checked before any byte is fetched: a signature that cannot be read makes the download pointless.
  const auto signature = parse_minisign_signature(release.signature);
  if (!signature) return fail(update_failure(updater, signature.error().display()));
  HttpResponse response =
      TRY(fetch(client, updater, release.url, "application/octet-stream", updater.options.max_package_bytes));
  if (!is_success(response.status))
    return fail(update_failure(updater, fmt::format("the package download answered HTTP {}", response.status)));
  // The signature is checked over the complete body in memory, and the body leaves this function
  // only after it passes.
  if (auto verified = verify_minisign(updater.key, *signature, response.body); !verified)
    return fail(update_failure(updater, verified.error().display()));
  return std::move(response.body);
}

// ---- the hand-over ----

namespace {

// The largest record a staged release may hold: a package of a few files needs a few hundred bytes.
constexpr std::uint64_t kMaxRecordBytes = 1u << 20;

// What plan_unpack settled about one entry. unpack works from these values, so the path it writes
// is the path that was checked.
struct PlannedEntry {
  std::uint64_t index = 0;
  std::string name;
  fs::path path;
  bool directory = false;
  mode_t mode = 0644;
  std::uint64_t declared = 0;
};

// Every entry checked, before anything is written.
std::expected<std::vector<PlannedEntry>, std::string> plan_unpack(ZipArchive& archive, const fs::path& target,
                                                                  std::uint64_t max_bytes) {
  std::vector<PlannedEntry> planned;
  std::uint64_t declared = 0;
  bool has_program = false;
  const std::uint64_t entries = archive.entry_count();
  for (std::uint64_t i = 0; i < entries; ++i) {
    const auto entry = archive.entry(i);
    if (!entry) return std::unexpected(std::string("the package has an unreadable entry"));
    const std::string_view name = entry->name;
    const auto unix_mode = static_cast<mode_t>(entry->unix_mode);
    // A mode of 0 means the archive gives none and is let through. Links and devices are refused:
    // a link could lead a later entry out of the folder.
    if (unix_mode != 0 && !S_ISREG(unix_mode) && !S_ISDIR(unix_mode))
      return std::unexpected(fmt::format("the package entry {} is not a plain file", name));
    const auto path = safe_join(target, name);
    if (!path) return std::unexpected(fmt::format("the package entry {} leaves its folder", name));
    // These files steer choose_staged_release, so a package must not bring its own.
    if (*path == target / kStagedRecord || *path == target / kHandingOverMark || *path == target / kSetAsideMark)
      return std::unexpected(fmt::format("the package entry {} has a name the update keeps for itself", name));
    PlannedEntry plan{i, entry->name, *path, entry->directory, 0644, entry->size};
    if (!plan.directory) {
      // Of the archive's mode only the execute bits count: if one is set the file gets 0755, else
      // 0644. The program gets 0755 in either case, and bits such as setuid are dropped.
      plan.mode = (unix_mode & 0111) || name == kPackageProgram ? 0755 : 0644;
      has_program = has_program || *path == target / kPackageProgram;
      // Summed without overflow: a sum past the cap stays past it.
      declared = entry->size > max_bytes - std::min(declared, max_bytes) ? max_bytes + 1 : declared + entry->size;
      // With a cap of 100 and 70 already declared, an entry of 30 brings the sum to 100 and
      // passes. One of 40 is more than the 30 left, so the sum is set to 101 and refused.
      if (declared > max_bytes)
        return std::unexpected(fmt::format("the package unpacks to more than {} bytes", max_bytes));
    }
    planned.push_back(std::move(plan));
  }
  if (!has_program) return std::unexpected(fmt::format("the package has no program `{}` at its root", kPackageProgram));
  return planned;
}

// Writes the planned entries under `target` and answers each file's SHA-256 by its path below `target`.
std::expected<json::Object, std::string> unpack(ZipArchive& archive, const std::vector<PlannedEntry>& planned,
                                                const fs::path& target) {
  json::Object digests;
  for (const auto& entry : planned) {
    std::error_code ec;
    if (entry.directory) {
      fs::create_directories(entry.path, ec);
      if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path_display(entry.path), ec.message()));
      continue;
    }
    // An archive need not list its folders, or may list them after their files, so the parents are
    // made here.
    fs::create_directories(entry.path.parent_path(), ec);
    if (ec)
      return std::unexpected(fmt::format("cannot create {}: {}", path_display(entry.path.parent_path()), ec.message()));
    // O_EXCL makes a second entry of the same path fail instead of overwriting the first, and
    // O_NOFOLLOW refuses a link in the last place.
    const UniqueFd fd(::open(entry.path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, entry.mode));
    if (!fd) return std::unexpected(fmt::format("cannot write {}: {}", path_display(entry.path), std::strerror(errno)));
    auto file = archive.open_entry(entry.index);
    if (!file) return std::unexpected(fmt::format("the package entry {} cannot be read", entry.name));
    Hasher digest(HashAlgo::sha256);
    std::uint64_t given = 0;
    while (true) {
      const auto chunk = file->next();
      if (!chunk) return std::unexpected(fmt::format("the package entry {} cannot be read", entry.name));
      // An empty chunk marks the end of the entry.
      if (chunk->empty()) break;
      // The declared sizes were checked against the cap; an entry may not give more than its own.
      given += chunk->size();
      if (given > entry.declared)
        return std::unexpected(fmt::format("the package entry {} unpacks to more than it declares", entry.name));
      digest.update(*chunk);
      // write may take fewer bytes than it was given, so the loop goes on from where it stopped.
      for (std::size_t done = 0; done < chunk->size();) {
        const ssize_t put = ::write(fd.get(), chunk->data() + done, chunk->size() - done);
        if (put < 0)
          return std::unexpected(fmt::format("cannot write {}: {}", path_display(entry.path), std::strerror(errno)));
        done += static_cast<std::size_t>(put);
      }
    }
    // The key is the path below `target` with forward slashes, such as "lib/a.txt";
    // release_verifies builds its names the same way. Folders get no entry.
    digests[entry.path.lexically_relative(target).generic_string()] = json::Value(digest.hex_final());
  }
  return digests;
}

// Whether the folder holds exactly the files its record lists, each with its recorded digest, and its program.
bool release_verifies(const fs::path& folder) {
  const auto record_text = read_whole_file(folder / kStagedRecord, kMaxRecordBytes);
  if (!record_text) return false;
  const auto record = json::parse(*record_text);
  if (!record) return false;
  const json::Value* version = record->find("version");
  const json::Value* files = record->find("files");
  // The recorded version must be the folder's own name, so a release renamed to another version
  // does not pass.
  if (!version || !version->as_str() || *version->as_str() != folder.filename().native() || !files ||
      !files->as_object() || !files->find(kPackageProgram))
    return false;
  const json::Object& listed = *files->as_object();
  // The folder's shape first, bounded by what the record lists; the digests, which read every byte, last.
  std::size_t found = 0, seen = 0;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    // Folders count here as well, hence the allowance beyond the listed files: with 3 files
    // listed, the 71st entry ends the walk. A folder grown huge can't hold up the start.
    if (++seen > 2 * listed.size() + 64) return false;
    const auto type = it->symlink_status(ec).type();
    if (ec) return false;
    if (type == fs::file_type::directory) continue;
    const std::string name = it->path().lexically_relative(folder).generic_string();
    // A hand-over mark under way is the caller's to judge, not part of the release.
    if ((name == kStagedRecord || name == kHandingOverMark) && type == fs::file_type::regular) continue;
    // A link has its own type under symlink_status, so it fails here even when it points at a
    // listed file.
    if (type != fs::file_type::regular || !listed.contains(name)) return false;
    ++found;
  }
  // Each file counted was in the list and a path turns up once, so equal counts mean that no
  // listed file is missing.
  if (ec || found != listed.size()) return false;
  for (const auto& [name, digest] : listed) {
    const auto file = file_digest(folder / name, HashAlgo::sha256);
    if (!file || !digest.as_str() || *file != *digest.as_str()) return false;
  }
  return true;
}

// The staged releases: folders named by a version, newest first.
std::vector<std::pair<std::string, fs::path>> staged_releases(const fs::path& updates) {
  std::vector<std::pair<std::string, fs::path>> releases;
  std::error_code ec;
  for (fs::directory_iterator it(updates, ec), end; !ec && it != end; it.increment(ec)) {
    std::string name = it->path().filename().string();
    std::error_code type_error;
    // The comparison with 0.0.0 only tests whether the name is a version; its result is not used.
    if (name.starts_with('.') || !compare_versions(name, "0.0.0") || !it->is_directory(type_error) ||
        it->is_symlink(type_error))
      continue;
    releases.emplace_back(std::move(name), it->path());
  }
  // The names have all parsed, so the comparison gives a value each time. Versions that differ
  // only in their build part are equal and have no fixed order.
  std::ranges::sort(releases, [](const auto& a, const auto& b) { return compare_versions(a.first, b.first) > 0; });
  return releases;
}

// Both paths are resolved before they are compared, so a start through a link is recognised. An
// error on either side answers false.
bool holds_program(const fs::path& folder, const fs::path& running) {
  std::error_code ec;
  const fs::path program = fs::weakly_canonical(folder / kPackageProgram, ec);
  return !ec && program == fs::weakly_canonical(running, ec) && !ec;
}

}  // namespace

fs::path updates_dir(const fs::path& home) { return home / "updates"; }

Result<fs::path, std::string> stage_update_package(std::string_view package, const fs::path& updates_dir,
                                                   std::string_view version, std::uint64_t max_bytes) {
  // The version becomes a folder name, so it must be a single path component. A leading dot is
  // refused too, because staged_releases passes over such names.
  if (!is_safe_component(version) || version.starts_with('.'))
    return std::unexpected(fmt::format("the version {} cannot name a folder", version));
  auto archive = ZipArchive::open_bytes(package);
  if (!archive) return std::unexpected(std::string("the package is not a zip archive"));
  // The random name keeps two stagings apart, and lying beside the final folder lets a plain
  // rename move it.
  const fs::path staging = updates_dir / fmt::format("{}{}", kStagingPrefix, uuid_v4_hex());
  const fs::path final_dir = updates_dir / std::string(version);
  // The plan is made before any folder is, so a refused package leaves nothing on the disk.
  const auto planned = TRY(plan_unpack(*archive, staging, max_bytes));
  std::error_code ec;
  fs::create_directories(updates_dir, ec);
  if (ec) return std::unexpected(fmt::format("cannot create {}: {}", path_display(updates_dir), ec.message()));
  // The lambda gathers the failing exits of these steps, TRY's included, so that the staging
  // folder is removed in one place below.
  auto unpacked = [&]() -> std::expected<void, std::string> {
    // create_directory answers false without an error when the folder is already there; that
    // counts as a failure, since its content would mix with the package.
    if (!fs::create_directory(staging, ec) || ec)
      return std::unexpected(fmt::format("cannot create {}: {}", path_display(staging), ec.message()));
    json::Object digests = TRY(unpack(*archive, planned, staging));
    const auto program = fs::symlink_status(staging / kPackageProgram, ec);
    if (ec || !fs::is_regular_file(program))
      return std::unexpected(fmt::format("the package has no program `{}` at its root", kPackageProgram));
    // Written last: a folder without its record is never run.
    const json::Value record =
        json::Object{{"version", std::string(version)}, {"files", json::Value(std::move(digests))}};
    if (auto written = write_atomic(staging / kStagedRecord, json::write_compact(record)); !written)
      return std::unexpected(written.error().display());
    // rename can't replace a folder that has content, so an earlier copy of this version goes
    // first. The rename then shows the complete release in one step. A kill between the two leaves
    // a staging folder for remove_abandoned_staging.
    fs::remove_all(final_dir, ec);
    if (ec) return std::unexpected(fmt::format("cannot replace {}: {}", path_display(final_dir), ec.message()));
    fs::rename(staging, final_dir, ec);
    if (ec)
      return std::unexpected(fmt::format("cannot move the package into {}: {}", path_display(final_dir), ec.message()));
    return {};
  }();
  if (!unpacked) {
    std::error_code ignored;
    fs::remove_all(staging, ignored);
    return std::unexpected(unpacked.error());
  }
  return final_dir / kPackageProgram;
}

namespace {

// The largest hand-over mark: a process id, a start time and a boot id.
constexpr std::uint64_t kMaxMarkBytes = 4096;

// A link counts as an entry even when its target is gone; a path whose status can't be read counts
// as absent.
bool has_entry(const fs::path& path) {
  std::error_code ec;
  const auto status = fs::symlink_status(path, ec);
  return !ec && status.type() != fs::file_type::not_found;
}

// The process a release's hand-over mark names; none when the mark is missing or unreadable.
std::optional<ProcessIdentity> hand_over_process(const fs::path& folder) {
  const auto text = read_whole_file(folder / kHandingOverMark, kMaxMarkBytes);
  if (!text) return std::nullopt;
  const auto mark = json::parse(*text);
  if (!mark) return std::nullopt;
  const json::Value* pid = mark->find("pid");
  const json::Value* start = mark->find("start");
  const json::Value* boot = mark->find("boot");
  // The process id is held against the range of int before the cast below, which would otherwise
  // turn a large number into another process's id.
  if (!pid || !pid->as_u64() || *pid->as_u64() > std::numeric_limits<int>::max() || !start || !start->as_u64() ||
      !boot || !boot->as_str())
    return std::nullopt;
  return ProcessIdentity{static_cast<int>(*pid->as_u64()), *start->as_u64(), std::string(*boot->as_str())};
}

}  // namespace

// `why` must read as the middle of the sentence below, like "was started but its window never
// opened". The same words go into the mark, but choose_staged_release tests only that the mark
// exists.
std::string set_aside_release(const fs::path& release_folder, std::string_view current, std::string_view why) {
  // Without the mark the release is looked at again at the next start, and said again.
  (void)write_atomic(release_folder / kSetAsideMark, why);
  return fmt::format(
      "The update to version {} {}, so version {} runs instead. It will not be started again: install the update "
      "again to retry it.",
      release_folder.filename().string(), why, current);
}

// Answers the first usable release from the newest down, with a notice for each one set aside on
// the way. With 1.2.0 running and 1.4.0 damaged, 1.3.0 intact and 1.1.0 staged, 1.4.0 is set aside
// and 1.3.0 chosen. No program in the answer means the running one carries on.
StagedChoice choose_staged_release(const fs::path& updates, std::string_view current, const fs::path& running) {
  StagedChoice choice;
  for (const auto& [version, folder] : staged_releases(updates)) {
    const auto order = compare_versions(version, current);
    // The list is sorted, so nothing after the first release that is not newer can be newer.
    if (!order || *order <= 0) break;
    // The newest release runs; when that is this program, nothing newer is left to hand over to.
    if (holds_program(folder, running)) break;
    // Tested before the hand-over mark, so a release that was set aside earlier is passed over
    // without a second notice.
    if (has_entry(folder / kSetAsideMark)) continue;
    if (has_entry(folder / kHandingOverMark)) {
      // A start that handed over without the home's lock is still under way: its program will find the home
      // taken and hand its start on, so this start uses the release itself rather than let the old one run.
      const auto process = hand_over_process(folder);
      // finish_hand_over removes the mark once the new program is up. A mark whose process is
      // gone, or which can't be read, therefore means a start that never got that far, and trying
      // again could fail at each start.
      if (!process || !process_still_runs(*process)) {
        choice.notices.push_back(set_aside_release(folder, current, "was started but its window never opened"));
        continue;
      }
    }
    // Comes last because it reads every file of the release.
    if (release_verifies(folder)) {
      choice.program = folder / kPackageProgram;
      break;
    }
    choice.notices.push_back(set_aside_release(folder, current, "no longer matches the package that was downloaded"));
  }
  return choice;
}

void remove_outdated_releases(const fs::path& updates, std::string_view current, const fs::path& running) {
  for (const auto& [version, folder] : staged_releases(updates)) {
    const auto order = compare_versions(version, current);
    // Newer releases stay for choose_staged_release, and the folder the running program came from
    // stays whatever its version.
    if (!order || *order > 0 || holds_program(folder, running)) continue;
    // Only a folder holding the record the launcher writes into each release is one: an updates folder moved
    // elsewhere behind a link may hold the player's own folders named like versions.
    std::error_code error;
    if (!fs::is_regular_file(fs::symlink_status(folder / kStagedRecord, error))) continue;
    // remove_all deletes a link inside the release, never what it points at.
    fs::remove_all(folder, error);
  }
}

namespace {

// Matches the names stage_update_package makes: the prefix and then exactly 32 lower-case hex
// digits. Any other name that begins with the prefix is left alone.
bool is_staging_name(std::string_view name) {
  if (!name.starts_with(kStagingPrefix)) return false;
  name.remove_prefix(kStagingPrefix.size());
  return name.size() == 32 && std::ranges::all_of(name, [](char c) { return is_digit(c) || (c >= 'a' && c <= 'f'); });
}

}  // namespace

// A name can't show whether its staging is still under way, so this must not run while a package
// is being staged. Answers how many folders were removed without an error.
std::size_t remove_abandoned_staging(const fs::path& updates) {
  std::error_code error;
  // When the updates folder is itself a link, nothing is removed.
  if (!fs::is_directory(fs::symlink_status(updates, error))) return 0;
  // The folders are collected first and deleted afterwards, because the iterator gives no promise
  // about entries removed while it runs.
  std::vector<fs::path> abandoned;
  for (fs::directory_iterator it(updates, error); !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code type_error;
    if (is_staging_name(it->path().filename().native()) && fs::is_directory(it->symlink_status(type_error)))
      abandoned.push_back(it->path());
  }
  std::size_t removed = 0;
  for (const fs::path& folder : abandoned) {
    // remove_all deletes links inside as links: what they point at stays.
    std::error_code ignored;
    fs::remove_all(folder, ignored);
    removed += !ignored;
  }
  return removed;
}

namespace {

// Replaces the running process with the program (arguments after the program's own path as given) and the
// environment, closing every descriptor but the standard three. Returns only when that fails, with the reason.
std::string exec_program(const fs::path& program, const std::vector<std::string>& args,
                         std::vector<std::string> environment, int kept = -1) {
  // Listeners and files of this process must not live on in the next program.
  if (::close_range(3, ~0u, CLOSE_RANGE_CLOEXEC) != 0) {
    // The way for kernels that lack close_range or its flag: each open descriptor is marked by
    // hand. Marking instead of closing leaves them working when execve fails and this process goes
    // on.
    std::error_code ec;
    for (const auto& entry : fs::directory_iterator("/proc/self/fd", ec)) {
      int fd = -1;
      const std::string name = entry.path().filename().string();
      if (std::from_chars(name.data(), name.data() + name.size(), fd).ec == std::errc() && fd > 2)
        ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    }
  }
  // Has to follow the marking above, which covered this descriptor too. With the flag cleared it
  // stays open across execve.
  if (kept > 2) ::fcntl(kept, F_SETFD, 0);
  // argv and envp point into the strings of `owned` and `environment`, so both must be complete
  // before the pointers are taken: a later push_back could move the strings.
  std::vector<std::string> owned;
  owned.push_back(program.string());
  owned.insert(owned.end(), args.begin(), args.end());
  std::vector<char*> argv;
  for (auto& arg : owned) argv.push_back(arg.data());
  argv.push_back(nullptr);
  std::vector<char*> envp;
  for (auto& entry : environment) envp.push_back(entry.data());
  envp.push_back(nullptr);
  // Not fflush(nullptr): that waits for standard input, which a reader thread may hold while it blocks.
  std::fflush(stdout);
  // execve throws away the buffers of the old program, so text not yet written out would be lost.
  std::fflush(stderr);
  ::execve(owned.front().c_str(), argv.data(), envp.data());
  // Reached only when execve failed: the descriptor is marked again so that no program started
  // later inherits it.
  if (kept > 2) ::fcntl(kept, F_SETFD, FD_CLOEXEC);
  return fmt::format("the new program could not be started: {}", std::strerror(errno));
}

// This process's environment with the marker naming `folder`, and the descriptor of the home's lock when one is
// handed on, in place of any it had.
std::vector<std::string> environment_with_marker(const fs::path& folder, const HomeLock* home_lock) {
  // The equals sign belongs to the prefix, so a variable whose name merely begins the same way is
  // kept.
  const std::string prefix = fmt::format("{}=", kHandOverMarker);
  const std::string lock_prefix = fmt::format("{}=", kInheritedHomeLock);
  std::vector<std::string> environment;
  for (char** entry = environ; *entry; ++entry)
    if (!std::string_view(*entry).starts_with(prefix) && !std::string_view(*entry).starts_with(lock_prefix))
      environment.emplace_back(*entry);
  environment.push_back(prefix + folder.string());
  // Without a lock the variable is absent altogether, as the loop has dropped an inherited one
  // whose number would mean nothing to the new program.
  if (home_lock) environment.push_back(lock_prefix + std::to_string(home_lock->descriptor()));
  return environment;
}

}  // namespace

// execve keeps the process id and the start time, so the mark this program writes about itself
// also names the program that takes its place. The start time and boot id tell it from a later
// process that gets the same id.
Result<void> mark_hand_over(const fs::path& release_folder) {
  const auto self = current_process_identity();
  if (!self) return fail(CoreError::invalid("this process cannot be told apart from a later one"));
  const json::Value mark =
      json::Object{{"pid", json::Value(self->pid)}, {"start", json::Value(self->start_ticks)}, {"boot", self->boot_id}};
  return write_atomic(release_folder / kHandingOverMark, json::write_compact(mark));
}

// Does not return when it succeeds, so the answer is always the reason for a failure. The mark is
// written first because nothing in this program runs after a successful execve.
std::string hand_over_to_release(const fs::path& program, const std::vector<std::string>& args,
                                 const HomeLock* home_lock) {
  const fs::path folder = program.parent_path();
  if (auto marked = mark_hand_over(folder); !marked)
    return fmt::format("the new program could not be started: {}", marked.error().display());
  std::string failure =
      exec_program(program, args, environment_with_marker(folder, home_lock), home_lock ? home_lock->descriptor() : -1);
  std::error_code ignored;
  // The old program goes on, so the mark must go: once this process ended, the next start would
  // take it for a failed one and set the release aside.
  fs::remove(folder / kHandingOverMark, ignored);
  return failure;
}

// Reads the marker and removes it from the environment, so programs started from here don't
// inherit it and a second call finds nothing.
std::optional<fs::path> take_hand_over_marker() {
  const std::string name(kHandOverMarker);
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // Copied before unsetenv, after which the pointer from getenv may no longer be valid.
  fs::path folder = value;
  ::unsetenv(name.c_str());
  return folder;
}

// Tells later starts that this release came up. The mark goes only when this program runs from
// that folder and the mark names this very process, so the mark of another start still under way
// stays.
void finish_hand_over(const fs::path& release_folder, const fs::path& running) {
  if (!holds_program(release_folder, running)) return;
  const auto process = hand_over_process(release_folder);
  if (!process || process != current_process_identity()) return;
  std::error_code ignored;
  fs::remove(release_folder / kHandingOverMark, ignored);
}

}  // namespace kavro
