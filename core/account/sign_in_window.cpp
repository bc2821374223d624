/*
 * Makes and reads the strings of a browser sign-in; nothing here sends a request or keeps state
 * between calls. A sign-in runs through one Pkce value: new_pkce draws it, authorize_url puts its
 * state and challenge into the address, parse_sign_in_redirect accepts only an answer with the
 * same state, and authorization_code_form finally gives the verifier. The same Pkce and the same
 * redirect address therefore have to be used from start to end. The script functions at the end
 * serve the device-code page and need no Pkce.
 */
#include "core/account/sign_in_window.hpp"

#include <array>
#include <map>

#include "core/account/signin_errors.hpp"
#include "core/account/signin_http.hpp"
#include "core/base/hash.hpp"
#include "core/base/random.hpp"
#include "core/base/sanitize.hpp"
#include "core/json/json.hpp"

namespace kavro {

namespace {

std::string identity_address(const Endpoints& endpoints, std::string_view path) {
  std::string base = endpoints.microsoft_identity;
  while (base.ends_with('/')) base.pop_back();
  return base + std::string(path);
}

// Needs lowercase digits, since a capital would decode to a wrong value; a leftover odd digit is
// ignored. "4f" becomes 4 * 16 + 15 = 79, one byte.
std::string hex_to_bytes(std::string_view hex) {
  auto nibble = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::string bytes;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    bytes += static_cast<char>(nibble(hex[i]) * 16 + nibble(hex[i + 1]));
  return bytes;
}

// The query of an address (after "?", before "#"), or empty.
std::string_view query_of(std::string_view address) {
  // The fragment is cut off first, so that a "?" inside it is not taken for the start of the
  // query.
  const auto fragment = address.find('#');
  address = address.substr(0, fragment);
  const auto question = address.find('?');
  return question == std::string_view::npos ? std::string_view() : address.substr(question + 1);
}

// @CODE@ stands without quotes because the text put there brings its own. Going through the
// prototype's setter avoids a value property that the page's scripts may have put on the element
// itself, and the two events tell those scripts of the change. A field that already holds text is
// left alone.
constexpr std::string_view kFillTemplate = R"js((function () {
  var code = @CODE@;
  var ticks = 0;
  var timer = setInterval(function () {
    var field = document.getElementById("otc");
    if (field) {
      clearInterval(timer);
      if (field.value === "") {
        var setter = Object.getOwnPropertyDescriptor(HTMLInputElement.prototype, "value").set;
        setter.call(field, code);
        field.dispatchEvent(new Event("input", { bubbles: true }));
        field.dispatchEvent(new Event("change", { bubbles: true }));
      }
      return;
    }
    ticks += 1;
    if (ticks > 40) clearInterval(timer);
  }, 250);
})();)js";

}  // namespace

// The digest arrives as hex and has to be turned back into its 32 raw bytes before encoding;
// encoding the 64 hex characters would give a challenge that the service could not match to the
// verifier.
std::string pkce_challenge(std::string_view verifier) {
  std::string encoded = base64_encode(hex_to_bytes(sha256_hex(verifier)));
  while (encoded.ends_with('=')) encoded.pop_back();
  for (char& c : encoded) {
    if (c == '+') c = '-';
    if (c == '/') c = '_';
  }
  return encoded;
}

Pkce new_pkce() {
  Pkce pkce;
  // Two draws give 64 characters, within the 43 to 128 that PKCE allows. The state is drawn on its
  // own because it travels in the address, where nothing of the verifier may show.
  pkce.verifier = uuid_v4_hex();
  pkce.verifier += uuid_v4_hex();
  pkce.challenge = pkce_challenge(pkce.verifier);
  pkce.state = uuid_v4_hex();
  return pkce;
}

std::string authorize_endpoint(const Endpoints& endpoints) {
  return identity_address(endpoints, "/consumers/oauth2/v2.0/authorize");
}

std::string native_client_address(const Endpoints& endpoints) {
  return identity_address(endpoints, "/common/oauth2/nativeclient");
}

std::string authorize_url(const MsaClient& client, const Pkce& pkce) {
  const Form query{{"client_id", client.client_id},
                   {"response_type", "code"},
                   {"redirect_uri", native_client_address(client.core.endpoints)},
                   {"scope", std::string(kMsaScope)},
                   {"prompt", "select_account"},
                   {"state", pkce.state},
                   {"code_challenge", pkce.challenge},
                   {"code_challenge_method", "S256"}};
  return authorize_endpoint(client.core.endpoints) + "?" + encode_form(query);
}

bool authorize_refuses_redirect(std::string_view body) {
  return body.find("redirect_uri") != std::string_view::npos && body.find("is not valid") != std::string_view::npos;
}

std::optional<Result<std::string>> parse_sign_in_redirect(const Pkce& pkce, std::string_view redirect_address,
                                                          std::string_view address) {
  // None is no failure: the address is simply not the redirect, so there is no answer to read yet.
  if (!address.starts_with(redirect_address)) return std::nullopt;
  std::map<std::string, std::string, std::less<>> pairs;
  for (auto& field : decode_form(query_of(address))) pairs.insert_or_assign(field.name, field.value);
  // The state is compared before the code or the error is looked at, so an answer belonging to
  // another request can neither sign in nor report a refusal.
  const auto state = pairs.find("state");
  if (state == pairs.end() || state->second != pkce.state)
    return fail(sign_in_failure(SignInError::unexpected("Sign-in answer did not match this request.")));
  if (const auto code = pairs.find("code"); code != pairs.end()) return Result<std::string>(code->second);
  const auto error = pairs.find("error");
  if (error != pairs.end() && error->second == "access_denied")
    return fail(sign_in_failure(SignInError::of(SignInCode::declined)));
  // The redirect's error is rewritten as the JSON body that the token endpoint would send, so one
  // reader words both. A missing value is written as null, which does not fit a text field.
  json::Object body;
  const auto description = pairs.find("error_description");
  body["error"] = error == pairs.end() ? json::Value() : json::Value(error->second);
  body["error_description"] = description == pairs.end() ? json::Value() : json::Value(description->second);
  return fail(sign_in_failure(sign_in_error_from_oauth(json::write_compact(json::Value(std::move(body))))));
}

Form authorization_code_form(const MsaClient& client, const Pkce& pkce, std::string_view code,
                             std::string_view redirect_address) {
  // The redirect address must equal the one sent in authorize_url, and the verifier must be the
  // one its challenge was made from, or the service refuses the exchange.
  return Form{{"grant_type", "authorization_code"}, {"client_id", client.client_id},
              {"code", std::string(code)},          {"redirect_uri", std::string(redirect_address)},
              {"code_verifier", pkce.verifier},     {"scope", std::string(kMsaScope)}};
}

std::string fill_code_script(std::string_view user_code) {
  std::string script(kFillTemplate);
  // 6 is the length of "@CODE@". Writing the code as JSON adds the quotes and escapes, so a quote
  // inside the code cannot end the script's string early.
  script.replace(script.find("@CODE@"), 6, json::write_compact(json::Value(user_code)));
  return script;
}

bool wants_code_filled(std::string_view address) { return address.find("remoteconnect") != std::string_view::npos; }

}  // namespace kavro
