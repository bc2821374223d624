/*
 * Trades a Microsoft access token for a Minecraft session, each request using what earlier answers
 * gave. The user token goes into the XSTS request, the XSTS token and a user hash into the login,
 * and the login's token into the entitlements and profile requests. After each answer the status
 * is judged before the body is read, and TRY leaves the chain at the first failure. Tokens are
 * registered for masking as soon as they are read, before the next request carries them. The small
 * functions above the chain build its bodies and read single facts out of its answers.
 */
#include "core/account/token_chain.hpp"

#include <utility>

#include <fmt/format.h>

#include "core/account/signin_errors.hpp"
#include "core/account/signin_http.hpp"
#include "core/base/redact.hpp"
#include "core/base/saturate.hpp"
#include "core/json/json_record.hpp"

namespace kavro {

namespace {

// Strips the base's trailing slashes, so the path has to begin with one.
std::string address(std::string_view base, std::string_view path) {
  std::string out(base);
  while (out.ends_with('/')) out.pop_back();
  return out + std::string(path);
}

// The Accept header is optional because only the user token request asks for it.
Result<SignInAnswer> post_json(const MsaClient& client, std::string url, const json::Value& body, bool accept_json) {
  HttpRequest request;
  request.method = HttpMethod::post;
  request.url = std::move(url);
  if (accept_json) request.headers.emplace_back("Accept", "application/json");
  request.headers.emplace_back("Content-Type", "application/json");
  request.body = json::write_compact(body);
  return send_sign_in_request(*client.core.http, std::move(request));
}

Result<SignInAnswer> get_bearer(const MsaClient& client, std::string url, std::string_view token) {
  HttpRequest request;
  request.url = std::move(url);
  request.headers.emplace_back("Authorization", fmt::format("Bearer {}", token));
  return send_sign_in_request(*client.core.http, std::move(request));
}

CoreError failure(SignInError error) { return sign_in_failure(std::move(error)); }

// A body that does not fit T becomes an unexpected error here, whereas decode_body reports
// service_unavailable; the choice between the two decides what the player is told.
template <class T>
Result<T> read_text(std::string_view text) {
  auto value = json::read<T>(text);
  if (!value) return fail(failure(sign_in_error_from_json(value.error())));
  return std::move(*value);
}

// The entitlements and the profile are decoded as the HTTP client's JSON bodies are: a body that does not decode
// is the service's fault, not an unexpected answer of the sign-in.
template <class T>
Result<T> decode_body(std::string_view text) {
  auto value = json::read<T>(text);
  if (!value) return fail(failure(SignInError::service_unavailable(value.error().text())));
  return std::move(*value);
}

// The ticket is the Microsoft token behind "d=", so a token "abc" is sent as "d=abc".
json::Value user_token_body(std::string_view msa_access_token) {
  return json::Object{{"Properties", json::Object{{"AuthMethod", "RPS"},
                                                  {"RpsTicket", fmt::format("d={}", msa_access_token)},
                                                  {"SiteName", kXboxSiteName}}},
                      {"RelyingParty", kXboxRelyingParty},
                      {"TokenType", "JWT"}};
}

// The relying party names whom the token is for: here the Minecraft services, not Xbox Live as in
// the user token request. UserTokens is a list even for one token.
json::Value xsts_body(std::string_view user_token) {
  return json::Object{{"Properties", json::Object{{"SandboxId", "RETAIL"}, {"UserTokens", json::Array{user_token}}}},
                      {"RelyingParty", kMinecraftRelyingParty},
                      {"TokenType", "JWT"}};
}

}  // namespace

std::string xbox_identity_token(std::string_view user_hash, std::string_view xsts_token) {
  return fmt::format("XBL3.0 x={};{}", user_hash, xsts_token);
}

// An empty text counts as found and ends the search.
std::optional<std::string> first_claim(const std::vector<json::Object>& claims, std::string_view key) {
  for (const auto& claim : claims)
    if (const json::Value* value = claim.find(key); value && value->is_string()) return *value->as_string();
  return std::nullopt;
}

// A missing or mistyped list gives false just as an empty one does, so the caller cannot tell
// these apart.
bool owns_minecraft(const json::Value& entitlements) {
  const json::Value* items = entitlements.find("items");
  if (!items || !items->is_array()) return false;
  for (const auto& item : *items->as_array()) {
    const json::Value* name = item.find("name");
    if (name && (name->as_str() == "game_minecraft" || name->as_str() == "product_minecraft")) return true;
  }
  return false;
}

SignInError xsts_refusal(std::uint64_t xerr) {
  // These numbers lie above 2147483647, the largest signed 32-bit value, so the wider unsigned
  // type has to be kept on the way here.
  switch (xerr) {
    case 2148916227: return SignInError::of(SignInCode::banned);
    case 2148916229: return SignInError::of(SignInCode::child_account);
    case 2148916233: return SignInError::of(SignInCode::no_xbox_account);
    case 2148916234: return SignInError::of(SignInCode::terms);
    case 2148916235: return SignInError::of(SignInCode::region_unavailable);
    case 2148916236:
    case 2148916237: return SignInError::of(SignInCode::adult_verification);
    case 2148916238: return SignInError::of(SignInCode::child_account);
    default: return SignInError::xsts(xerr);
  }
}

// 0 matches no case of xsts_refusal, so an unreadable refusal ends up as the general xsts error
// with number 0.
std::uint64_t xerr_of(std::string_view body) {
  const auto value = json::parse(body);
  if (!value) return 0;
  const json::Value* number = value->find("XErr");
  return number ? number->as_u64().value_or(0) : 0;
}

Result<MinecraftSession> xbox_minecraft_login(const MsaClient& client, const MsaTokens& tokens) {
  const Endpoints& endpoints = client.core.endpoints;

  // Kept in a variable because the failure text below names the address too.
  const std::string user_url = address(endpoints.xbox_user_auth, "/user/authenticate");
  const SignInAnswer user_answer = TRY(post_json(client, user_url, user_token_body(tokens.access_token), true));
  // Has to come before the general check, which would report 401 as service_unavailable. What was
  // refused here is the Microsoft token, hence an expired session.
  if (user_answer.status == 401) return fail(failure(SignInError::of(SignInCode::session_expired)));
  if (user_answer.status >= 400)
    return fail(failure(SignInError::service_unavailable(fmt::format("{} HTTP {}", user_url, user_answer.status))));
  const XboxResponse user = TRY(read_text<XboxResponse>(user_answer.text));
  register_secret(user.token, "xbl_token");

  const SignInAnswer xsts_answer =
      TRY(post_json(client, address(endpoints.xsts, "/xsts/authorize"), xsts_body(user.token), false));
  // Only a 401 has its body searched for the refusal number; other error statuses are reported by
  // status alone.
  if (xsts_answer.status == 401) return fail(failure(xsts_refusal(xerr_of(xsts_answer.text))));
  if (xsts_answer.status >= 400)
    return fail(failure(SignInError::service_unavailable(fmt::format("XSTS HTTP {}", xsts_answer.status))));
  const XboxResponse xsts = TRY(read_text<XboxResponse>(xsts_answer.text));
  register_secret(xsts.token, "xsts_token");

  // The XSTS answer's hash is preferred and the user token's answer is the fallback. The login
  // cannot be made without a hash, so its absence ends the chain, while a missing "xid" merely
  // leaves the xuid empty.
  std::optional<std::string> user_hash = first_claim(xsts.display_claims.xui, "uhs");
  if (!user_hash) user_hash = first_claim(user.display_claims.xui, "uhs");
  if (!user_hash) return fail(failure(SignInError::unexpected("missing uhs claim")));
  const std::string xuid = first_claim(xsts.display_claims.xui, "xid").value_or("");

  const std::string services = endpoints.minecraft_services;
  const SignInAnswer login_answer =
      TRY(post_json(client, address(services, "/authentication/login_with_xbox"),
                    json::Object{{"identityToken", xbox_identity_token(*user_hash, xsts.token)}}, false));
  // A 401 needs the text as well: without it, it falls through to the check below and becomes
  // service_unavailable. A 403 is enough by itself.
  if (login_answer.status == 403 ||
      (login_answer.status == 401 && login_answer.text.find("Invalid app registration") != std::string::npos))
    return fail(failure(SignInError::of(SignInCode::app_not_approved)));
  if (login_answer.status >= 400)
    return fail(failure(SignInError::service_unavailable(fmt::format("Minecraft login HTTP {}", login_answer.status))));
  const McLogin login = TRY(read_text<McLogin>(login_answer.text));
  register_secret(login.access_token, "mc_token");

  const SignInAnswer owned_answer =
      TRY(get_bearer(client, address(services, "/entitlements/mcstore"), login.access_token));
  // Ownership does not stop the chain: it is used only to explain a missing profile. A status
  // outside 200 to 299 leaves it false and the chain goes on, but a send that fails or a 2xx body
  // that does not decode still ends it through TRY.
  bool owned = false;
  if (owned_answer.status >= 200 && owned_answer.status <= 299)
    owned = owns_minecraft(TRY(decode_body<json::Value>(owned_answer.text)));

  const SignInAnswer profile_answer =
      TRY(get_bearer(client, address(services, "/minecraft/profile"), login.access_token));
  // With a profile 404, an entitlements answer listing the game gives no_profile; an entitlements
  // answer of 500 followed by the same 404 gives not_owned.
  if (profile_answer.status == 404)
    return fail(failure(SignInError::of(owned ? SignInCode::no_profile : SignInCode::not_owned)));
  if (profile_answer.status == 401) return fail(failure(SignInError::of(SignInCode::session_expired)));
  if (profile_answer.status != 200)
    return fail(failure(SignInError::service_unavailable(fmt::format("profile HTTP {}", profile_answer.status))));
  const Profile profile = TRY(decode_body<Profile>(profile_answer.text));

  // The refresh token is the one passed in, as no request of the chain renews it. The clock is
  // read only now, after all requests: at 1000 with a lifetime of 86400 seconds, expires_at is
  // 87400. Saturating keeps a huge lifetime from wrapping round into a time long past.
  return MinecraftSession{
      .uuid = profile.id,
      .name = profile.name,
      .xuid = xuid,
      .access_token = login.access_token,
      .refresh_token = tokens.refresh_token,
      .expires_at = saturating_add(unix_seconds(*client.core.clock), login.expires_in),
  };
}

}  // namespace kavro
