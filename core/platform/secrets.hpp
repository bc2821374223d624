// Named secrets (refresh and access tokens, the CurseForge key) in the system's credential store, never in the
// launcher's own files. Values too long for one entry are split into numbered pieces behind a header entry.
#pragma once

#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/error.hpp"

namespace kavro {

// The service every entry is filed under.
inline constexpr std::string_view kSecretService = "ViderUzurav";
// The most bytes one entry holds; longer values are split.
inline constexpr std::size_t kSecretPieceBytes = 1200;

// Single entries of the credential store, one per name under kSecretService. A missing entry is never an error:
// reading gives none, removing succeeds (answering false). Every other failure is a secret error with the store's
// own text.
class CredentialStore {
 public:
  virtual ~CredentialStore() = default;
  virtual Result<std::optional<std::string>> read_entry(std::string_view name) = 0;
  virtual Result<void> write_entry(std::string_view name, std::string_view value) = 0;
  // True when an entry was there.
  virtual Result<bool> remove_entry(std::string_view name) = 0;
};

// The Secret Service (through libsecret) of the user's session.
std::shared_ptr<CredentialStore> system_credential_store();

// Entries kept in memory, for tests and for programs without a session keyring.
class MemoryCredentialStore : public CredentialStore {
 public:
  Result<std::optional<std::string>> read_entry(std::string_view name) override;
  Result<void> write_entry(std::string_view name, std::string_view value) override;
  Result<bool> remove_entry(std::string_view name) override;

  // A copy of every entry by name.
  std::map<std::string, std::string, std::less<>> entries() const;

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string, std::less<>> entries_;
};

// Get, set and delete of whole secrets by name over a credential store. Operations on one name are serialised
// inside the process, so a long value is never read with pieces of two different writes.
class SecretStore {
 public:
  explicit SecretStore(std::shared_ptr<CredentialStore> entries);

  // The value; none when there is no such secret or a piece of a long value is missing.
  Result<std::optional<std::string>> load_secret(std::string_view name) const;
  // Replaces the secret (removing the pieces of an older long value first).
  Result<void> store_secret(std::string_view name, std::string_view value) const;
  // Removes the secret and its pieces; a secret that does not exist is removed successfully.
  Result<void> delete_secret(std::string_view name) const;

 private:
  std::shared_ptr<CredentialStore> entries_;
};

// A secret error whose cause is that no credential store answers at all (no session bus, no Secret Service),
// as opposed to a store that answers with a refusal.
CoreError unreachable_store_error(std::string text);
bool is_unreachable_store(const CoreError& error);

// The piece count of a header entry ("chunks:{}"), or none for an ordinary value.
std::optional<std::uint64_t> secret_header_count(std::string_view value);

}  // namespace kavro
