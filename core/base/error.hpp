// The one error type of the core, and the Result alias every fallible operation returns.
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace kavro {

enum class ErrorKind {
  network,
  http,
  rate_limited,
  integrity,
  auth,
  provider,
  cancelled,
  invalid,
  unsupported,
  conflict,
  io,
  json,
  archive,
  secret,
};

enum class ProviderErrorCode {
  not_configured,
  unauthorized,
  not_found,
  unavailable,
  distribution_blocked,
  outage,
};

enum class SignInCode {
  missing_client_id,
  declined,
  code_expired,
  session_expired,
  no_xbox_account,
  region_unavailable,
  adult_verification,
  child_account,
  banned,
  terms,
  xsts,
  app_not_approved,
  not_owned,
  no_profile,
  service_unavailable,
  unexpected,
};

struct SignInError {
  SignInCode code = SignInCode::unexpected;
  std::uint64_t xerr = 0;  // only for xsts
  std::string text;        // only for service_unavailable and unexpected

  static SignInError of(SignInCode code) { return SignInError{code, 0, {}}; }
  static SignInError xsts(std::uint64_t number) { return SignInError{SignInCode::xsts, number, {}}; }
  static SignInError service_unavailable(std::string text) {
    return SignInError{SignInCode::service_unavailable, 0, std::move(text)};
  }
  static SignInError unexpected(std::string text) { return SignInError{SignInCode::unexpected, 0, std::move(text)}; }

  // The player-facing sentence of the code.
  std::string message() const;
  bool operator==(const SignInError&) const = default;
};

std::string_view kind_word(ErrorKind kind);
std::string_view provider_code_word(ProviderErrorCode code);
std::string_view sign_in_code_word(SignInCode code);

// A kind plus the data of that kind. Which fields are used depends on the kind:
//   network       target = address, detail = transport failure text
//   http          target = address, detail = body excerpt (never shown) or, for a redirect, why it was
//                 not followed (shown), number = status
//   rate_limited  target = service label, number = seconds to wait
//   integrity     target = path, detail = expected, found = value found
//   auth          sign_in
//   provider      target = provider label, detail = message, provider_code
//   invalid, unsupported, conflict, archive, secret: detail = message
//   io            target = path, detail = system error text, os_error = the system error
//   json          target = source (path or address), detail = reader error text (with position)
struct CoreError {
  ErrorKind kind = ErrorKind::invalid;
  std::string target;
  std::string detail;
  std::string found;
  std::uint64_t number = 0;
  ProviderErrorCode provider_code = ProviderErrorCode::unavailable;
  SignInError sign_in;
  std::error_code os_error;

  static CoreError network(std::string address, std::string failure);
  static CoreError http(std::string address, std::string body_excerpt, std::uint16_t status);
  static CoreError rate_limited(std::string label, std::uint64_t seconds);
  static CoreError integrity(std::string path, std::string expected, std::string found);
  static CoreError integrity(const std::filesystem::path& path, std::string expected, std::string found);
  static CoreError auth(SignInError error);
  static CoreError provider(std::string label, std::string message, ProviderErrorCode code);
  static CoreError cancelled();
  static CoreError invalid(std::string message);
  static CoreError unsupported(std::string message);
  static CoreError conflict(std::string message);
  static CoreError io(const std::filesystem::path& path, std::error_code error);
  static CoreError json(std::string source, std::string reader_error);
  static CoreError json(const std::filesystem::path& source, std::string reader_error);
  static CoreError archive(std::string message);
  static CoreError secret(std::string message);

  std::uint16_t http_status() const { return static_cast<std::uint16_t>(number); }
  std::uint64_t retry_after_secs() const { return number; }

  // The display text (not masked: whoever shows it outside the core redacts it first).
  std::string display() const;
  // The path of io and integrity errors, empty for every other kind.
  std::string path() const;
};

// An io error whose path is the given text taken as a path.
CoreError io_error(std::string_view path_text, std::error_code error);
// An io error from the current errno.
CoreError io_error_errno(const std::filesystem::path& path);

// The text the account bridge sends back to the companion mod.
std::string error_text(const CoreError& error);

// Display form of a path: invalid UTF-8 replaced, generic separators of this platform.
std::string path_display(const std::filesystem::path& path);

// An expected value or the error that stopped it: a CoreError, or the error type of a lower layer (the JSON
// reader's json::Error, a page-facing text). Marked nodiscard so that a dropped error fails the build.
template <class T, class E = CoreError>
class [[nodiscard]] Result : public std::expected<T, E> {
  using Base = std::expected<T, E>;

 public:
  using Base::Base;
  constexpr Result() = default;
  constexpr Result(const Base& other) : Base(other) {}
  constexpr Result(Base&& other) : Base(std::move(other)) {}
};

// The one way to drop a result on purpose; `reason` says why its failure changes nothing for the caller (it is
// there for the reader, and so every deliberate discard can be found by this name).
template <class T, class E>
void discard_result(const std::expected<T, E>& result, std::string_view reason) {
  static_cast<void>(result);
  static_cast<void>(reason);
}

inline std::unexpected<CoreError> fail(CoreError error) { return std::unexpected<CoreError>(std::move(error)); }

}  // namespace kavro

// Propagates the error of a Result, else yields its value (GCC statement expression).
#define TRY(...)                                                                            \
  ({                                                                                        \
    auto&& kavro_try_result_ = (__VA_ARGS__);                                               \
    if (!kavro_try_result_) return ::std::unexpected(std::move(kavro_try_result_).error()); \
    std::move(kavro_try_result_).value();                                                   \
  })
