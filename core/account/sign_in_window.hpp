// The pure parts of the window sign-in (authorization code with PKCE, S256): the one-time values, the authorize
// address, the probe that tells whether the application accepts the native-client redirect, the reading of that
// redirect, the code-exchange form, and the script that fills the player's code into the device-code page.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/account/microsoft.hpp"
#include "core/base/error.hpp"
#include "core/base/url.hpp"
#include "core/net/endpoints.hpp"

namespace kavro {

struct Pkce {
  std::string state;      // 32 lowercase hex digits (one random version-4 UUID)
  std::string verifier;   // 64 lowercase hex digits (two random version-4 UUIDs)
  std::string challenge;  // unpadded URL-safe base64 of SHA-256(verifier), 43 characters
  bool operator==(const Pkce&) const = default;
};

// Three separate draws from the system's random source (a failing source aborts).
Pkce new_pkce();

// The challenge of a verifier: unpadded URL-safe base64 of its SHA-256 digest.
std::string pkce_challenge(std::string_view verifier);

// "{microsoft_identity}/consumers/oauth2/v2.0/authorize" and "{microsoft_identity}/common/oauth2/nativeclient".
std::string authorize_endpoint(const Endpoints& endpoints);
std::string native_client_address(const Endpoints& endpoints);

// The authorize address: client_id, response_type=code, redirect_uri, scope, prompt=select_account, state,
// code_challenge, code_challenge_method=S256, form-encoded in this order.
std::string authorize_url(const MsaClient& client, const Pkce& pkce);

// True when the authorize page's text says the redirect address is refused: it holds both "redirect_uri" and
// "is not valid" (case-sensitive, anywhere).
bool authorize_refuses_redirect(std::string_view body);

// None when `address` does not begin with the redirect address. Otherwise the authorization code, or the error
// of the redirect: a missing or foreign state (exact comparison) is unexpected "Sign-in answer did not match this
// request."; a code wins over an error; "access_denied" is declined; any other error goes through
// sign_in_error_from_oauth (a missing error or description makes it "unreadable OAuth response"). A repeated query
// key keeps its last value.
std::optional<Result<std::string>> parse_sign_in_redirect(const Pkce& pkce, std::string_view redirect_address,
                                                          std::string_view address);

// The authorization-code grant: grant_type, client_id, code, redirect_uri, code_verifier, scope (in this order).
Form authorization_code_form(const MsaClient& client, const Pkce& pkce, std::string_view code,
                             std::string_view redirect_address);

// The device-code page's filler: every 250 ms it looks for the input "otc"; found and empty, it sets the code
// through the input prototype's value setter and dispatches bubbling "input" and "change"; it stops once the
// field was found, or after 41 ticks without it. The code is written as a JSON string literal.
std::string fill_code_script(std::string_view user_code);

// Whether a finished page load should run the filler: the address holds "remoteconnect".
bool wants_code_filled(std::string_view address);

}  // namespace kavro
