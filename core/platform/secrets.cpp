/*
 * Keeps named secrets in a store of small entries, splitting a value that is too long for one
 * entry. A short value sits directly under its name; a long one becomes numbered pieces, with a
 * header under the name that holds their count. Loading reads the name first and follows the
 * header to the pieces, and storing deletes the old form before it writes the new one.
 * Whole-secret operations hold a lock per name, because each takes several entry calls. The
 * entries live either in the Secret Service or in a map in memory.
 */
#include "core/platform/secrets.hpp"

#include <libsecret/secret.h>

#include <charconv>
#include <vector>

#include <fmt/format.h>

#include "core/base/named_locks.hpp"

namespace kavro {

namespace {

constexpr std::string_view kHeaderPrefix = "chunks:";

// Piece 2 of "token" is stored under "token#2"; loading, storing and deleting must all build the
// name here to find the same entries.
std::string piece_name(std::string_view name, std::uint64_t index) { return fmt::format("{}#{}", name, index); }

// In UTF-8 the bytes after a character's first have the top bits 10: 0xA9 gives 0x80 and matches,
// while "a" (0x61) gives 0x40 and does not.
bool is_continuation_byte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

// One mutex per secret name for the whole process; names are few (two per account and the CurseForge key).
std::shared_ptr<std::mutex> name_lock(std::string_view name) {
  // Static, so that separate SecretStore objects working on the same name still exclude each
  // other.
  static NamedLocks locks;
  return locks.get(name);
}

// ---- the Secret Service ----

const SecretSchema* credential_schema() {
  // Items are matched by their attributes alone, so entries written under another schema name still count.
  static const SecretSchema schema = {"ViderUzurav.Credential",
                                      SECRET_SCHEMA_DONT_MATCH_NAME,
                                      {
                                          {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                          {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                      },
                                      0,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr,
                                      nullptr};
  return &schema;
}

// Failures to reach the service at all: no bus to connect to, or nobody owning the Secret Service's name.
bool is_unreachable(const GError* error) {
  // Any I/O error counts, whatever its code; of the D-Bus errors only the codes listed below do.
  // Everything else, such as a denied access, is an ordinary secret error.
  if (error->domain == G_IO_ERROR) return true;
  if (error->domain != G_DBUS_ERROR) return false;
  switch (error->code) {
    case G_DBUS_ERROR_SERVICE_UNKNOWN:
    case G_DBUS_ERROR_NAME_HAS_NO_OWNER:
    case G_DBUS_ERROR_NO_SERVER:
    case G_DBUS_ERROR_DISCONNECTED:
    case G_DBUS_ERROR_SPAWN_EXEC_FAILED:
    case G_DBUS_ERROR_SPAWN_FORK_FAILED:
    case G_DBUS_ERROR_SPAWN_CHILD_EXITED:
    case G_DBUS_ERROR_SPAWN_CHILD_SIGNALED:
    case G_DBUS_ERROR_SPAWN_FAILED:
    case G_DBUS_ERROR_SPAWN_SERVICE_NOT_FOUND:
    case G_DBUS_ERROR_SPAWN_SERVICE_INVALID:
    case G_DBUS_ERROR_SPAWN_FILE_INVALID:
    case G_DBUS_ERROR_SPAWN_NO_MEMORY: return true;
    default: return false;
  }
}

// Takes ownership of the error and frees it, so the text and the unreachable test must be taken
// first. A null error gives the general text and counts as reachable.
CoreError secret_error(GError* error) {
  std::string text = error && error->message ? error->message : "the Secret Service failed";
  const bool unreachable = error && is_unreachable(error);
  if (error) g_error_free(error);
  return unreachable ? unreachable_store_error(std::move(text)) : CoreError::secret(std::move(text));
}

class SecretServiceStore final : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_entry(std::string_view name) override {
    const std::string account(name);
    GError* error = nullptr;
    SecretValue* value = secret_password_lookup_binary_sync(credential_schema(), nullptr, &error, "service",
                                                            kSecretService.data(), "account", account.c_str(), nullptr);
    if (error) return fail(secret_error(error));
    // No value and no error means that the entry does not exist, which is a success with an empty
    // result.
    if (!value) return std::optional<std::string>();
    gsize length = 0;
    const gchar* bytes = secret_value_get(value, &length);
    // The bytes belong to the value, so they are copied before it is released; the explicit length
    // keeps any NUL inside them.
    std::string text(bytes ? bytes : "", bytes ? length : 0);
    secret_value_unref(value);
    return std::optional<std::string>(std::move(text));
  }

  Result<void> write_entry(std::string_view name, std::string_view value) override {
    const std::string account(name);
    const std::string label = fmt::format("{} {}", kSecretService, name);
    // The value keeps its exact bytes (a text password would stop at a NUL).
    SecretValue* secret = secret_value_new(value.data(), static_cast<gssize>(value.size()), "text/plain");
    GError* error = nullptr;
    // An item with the same two attributes is replaced, so writing a name twice leaves one entry.
    const gboolean stored = secret_password_store_binary_sync(
        credential_schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), secret, nullptr, &error, "service",
        kSecretService.data(), "account", account.c_str(), nullptr);
    // Released before the checks, so that the failing returns do not leak it.
    secret_value_unref(secret);
    if (error) return fail(secret_error(error));
    if (!stored) return fail(CoreError::secret("the Secret Service did not store the entry"));
    return {};
  }

  Result<bool> remove_entry(std::string_view name) override {
    const std::string account(name);
    GError* error = nullptr;
    const gboolean removed = secret_password_clear_sync(credential_schema(), nullptr, &error, "service",
                                                        kSecretService.data(), "account", account.c_str(), nullptr);
    if (error) return fail(secret_error(error));
    // False without an error means that nothing matched; delete_unlocked relies on this to see
    // where the pieces end.
    return removed != FALSE;
  }
};

}  // namespace

// The secret kind leaves `found` unused; it marks the errors of a store that could not be reached.
constexpr std::string_view kUnreachableMark = "unreachable";

CoreError unreachable_store_error(std::string text) {
  CoreError error = CoreError::secret(std::move(text));
  error.found = kUnreachableMark;
  return error;
}

// Both parts are compared, because `found` may carry other text in errors of another kind.
bool is_unreachable_store(const CoreError& error) {
  return error.kind == ErrorKind::secret && error.found == kUnreachableMark;
}

// Creating the store does not contact the service; a service that cannot be reached shows up in
// the first entry call.
std::shared_ptr<CredentialStore> system_credential_store() { return std::make_shared<SecretServiceStore>(); }

// ---- in memory ----

Result<std::optional<std::string>> MemoryCredentialStore::read_entry(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(name);
  if (found == entries_.end()) return std::optional<std::string>();
  return std::optional<std::string>(found->second);
}

Result<void> MemoryCredentialStore::write_entry(std::string_view name, std::string_view value) {
  std::lock_guard lock(mutex_);
  entries_.insert_or_assign(std::string(name), std::string(value));
  return {};
}

Result<bool> MemoryCredentialStore::remove_entry(std::string_view name) {
  std::lock_guard lock(mutex_);
  auto found = entries_.find(name);
  if (found == entries_.end()) return false;
  entries_.erase(found);
  return true;
}

// Returns a copy made under the lock, so the caller can walk it while other threads go on writing.
std::map<std::string, std::string, std::less<>> MemoryCredentialStore::entries() const {
  std::lock_guard lock(mutex_);
  return entries_;
}

// ---- whole secrets ----

std::optional<std::uint64_t> secret_header_count(std::string_view value) {
  // The prefix alone is no header. "chunks:3" and "chunks:+3" both give 3, while "chunks:",
  // "chunks:+" and "chunks:-1" give none and are treated as plain values.
  if (value.size() <= kHeaderPrefix.size() || !value.starts_with(kHeaderPrefix)) return std::nullopt;
  std::string_view digits = value.substr(kHeaderPrefix.size());
  if (digits.starts_with('+')) digits.remove_prefix(1);
  if (digits.empty()) return std::nullopt;
  std::uint64_t count = 0;
  const auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), count);
  // The number must fill the rest of the text and fit 64 bits: "chunks:3x" and an overflowing
  // count are no headers.
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return count;
}

SecretStore::SecretStore(std::shared_ptr<CredentialStore> entries) : entries_(std::move(entries)) {}

namespace {

// The caller must already hold the lock of the name; taking it again in here would block on the
// same mutex.
Result<std::optional<std::string>> load_unlocked(CredentialStore& entries, std::string_view name) {
  auto stored = TRY(entries.read_entry(name));
  if (!stored) return std::optional<std::string>();
  const auto count = secret_header_count(*stored);
  // Without a valid header the entry is the secret itself.
  if (!count) return stored;
  std::string value;
  for (std::uint64_t i = 0; i < *count; ++i) {
    auto piece = TRY(entries.read_entry(piece_name(name, i)));
    if (!piece) return std::optional<std::string>();  // a partial value is no value
    // Pieces are joined as they are and never read as headers themselves, which lets a piece hold
    // text shaped like one.
    value += *piece;
  }
  return std::optional<std::string>(std::move(value));
}

// Needs the lock of the name, as load_unlocked does. The entry under the name is read first,
// because its count is what leads to the pieces.
Result<void> delete_unlocked(CredentialStore& entries, std::string_view name) {
  auto stored = TRY(entries.read_entry(name));
  if (stored) {
    if (const auto count = secret_header_count(*stored)) {
      // Pieces are written from 0 upwards, so the first one missing ends them; a damaged header with a huge
      // count must not turn into billions of calls.
      for (std::uint64_t i = 0; i < *count; ++i)
        if (!TRY(entries.remove_entry(piece_name(name, i)))) break;
    }
  }
  // Runs for plain values and headers alike; its false for a missing entry is ignored, so deleting
  // an absent secret succeeds.
  TRY(entries.remove_entry(name));
  return {};
}

// Cuts the value into pieces of at most kSecretPieceBytes, each ending on a character boundary.
std::vector<std::string_view> split_pieces(std::string_view value) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  // With a limit of 4 bytes, "abcé" (5 bytes) would be cut inside "é"; the end steps back from 4
  // to 3, giving "abc" and "é". The end stays at least one byte past the start, so the loop
  // advances even when the bytes are not valid text.
  while (start < value.size()) {
    std::size_t end = std::min(start + kSecretPieceBytes, value.size());
    while (end < value.size() && end > start + 1 && is_continuation_byte(value[end])) --end;
    pieces.push_back(value.substr(start, end - start));
    start = end;
  }
  return pieces;
}

}  // namespace

Result<std::optional<std::string>> SecretStore::load_secret(std::string_view name) const {
  // The shared pointer is declared before the guard and so outlives it: the mutex is unlocked
  // while it still exists.
  const auto lock = name_lock(name);
  std::lock_guard guard(*lock);
  return load_unlocked(*entries_, name);
}

Result<void> SecretStore::delete_secret(std::string_view name) const {
  const auto lock = name_lock(name);
  std::lock_guard guard(*lock);
  return delete_unlocked(*entries_, name);
}

Result<void> SecretStore::store_secret(std::string_view name, std::string_view value) const {
  const auto lock = name_lock(name);
  std::lock_guard guard(*lock);
  // Clears the pieces of the old value first; a shorter new value would otherwise leave the
  // surplus ones behind with no header counting them.
  TRY(delete_unlocked(*entries_, name));
  // A short value shaped like a header would read back as the pieces it names: it goes in as one piece instead.
  if (value.size() <= kSecretPieceBytes && !secret_header_count(value)) return entries_->write_entry(name, value);
  // The value "chunks:3" becomes the single piece "name#0" under the header "chunks:1", and loads
  // back as "chunks:3".
  const auto pieces = value.size() <= kSecretPieceBytes ? std::vector<std::string_view>{value} : split_pieces(value);
  for (std::size_t i = 0; i < pieces.size(); ++i) TRY(entries_->write_entry(piece_name(name, i), pieces[i]));
  // The header goes in last, after every piece has been written; if a piece fails, the name stays
  // without an entry and loads as no value, not as a shortened one.
  return entries_->write_entry(name, fmt::format("{}{}", kHeaderPrefix, pieces.size()));
}

}  // namespace kavro
