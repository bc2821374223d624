// The Xbox and Minecraft token chain: a Microsoft access token becomes the Minecraft identity and token of the
// account through five requests made one after the other (Xbox Live user token, XSTS token, Minecraft login,
// entitlements, profile). Nothing is cached between calls; the tokens obtained are registered for masking.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/account/accounts.hpp"
#include "core/account/microsoft.hpp"
#include "core/base/error.hpp"
#include "core/json/json.hpp"

namespace kavro {

// The identifiers the chain sends: fixed names of the real services, not addresses, so they stay the same when
// the services' addresses are configured elsewhere.
inline constexpr std::string_view kXboxSiteName = "user.auth.xboxlive.com";
inline constexpr std::string_view kXboxRelyingParty = "http://auth.xboxlive.com";
inline constexpr std::string_view kMinecraftRelyingParty = "rp://api.minecraftservices.com/";

struct XboxClaims {
  std::vector<json::Object> xui;
};

struct XboxResponse {
  std::string token;
  XboxClaims display_claims;
};

struct McLogin {
  std::string access_token;
  std::int64_t expires_in = 0;
};

struct Profile {
  std::string id;
  std::string name;
};

constexpr auto json_record(json::Of<XboxClaims>) {
  return json::record("XboxClaims", json::field("xui", &XboxClaims::xui));
}
constexpr auto json_record(json::Of<XboxResponse>) {
  return json::record("XboxResponse", json::field("Token", &XboxResponse::token),
                      json::field("DisplayClaims", &XboxResponse::display_claims));
}
constexpr auto json_record(json::Of<McLogin>) {
  return json::record("McLogin", json::field("access_token", &McLogin::access_token),
                      json::field("expires_in", &McLogin::expires_in));
}
constexpr auto json_record(json::Of<Profile>) {
  return json::record("Profile", json::field("id", &Profile::id), json::field("name", &Profile::name));
}

// "XBL3.0 x={user hash};{xsts token}".
std::string xbox_identity_token(std::string_view user_hash, std::string_view xsts_token);

// The text of the key in the first claim object that holds a text under it; objects without the key or with
// another type under it are passed over.
std::optional<std::string> first_claim(const std::vector<json::Object>& claims, std::string_view key);

// True when `items` of the object lists an object whose `name` is exactly "game_minecraft" or "product_minecraft".
bool owns_minecraft(const json::Value& entitlements);

// The signing code of an XSTS refusal: the XErr table (no_xbox_account, region_unavailable, adult_verification,
// child_account, banned, terms), else xsts carrying the number.
SignInError xsts_refusal(std::uint64_t xerr);

// The number under "XErr" of a refusal body; 0 when the body is not a JSON object with a non-negative whole number
// there.
std::uint64_t xerr_of(std::string_view body);

// The five requests (the client's id is not used). Failures, each ending the chain at once: a request that cannot
// be sent or read → service_unavailable; user token 401 → session_expired, other ≥400 → service_unavailable
// "{address} HTTP {status}"; XSTS 401 → xsts_refusal, other ≥400 → "XSTS HTTP {}"; no "uhs" claim → unexpected
// "missing uhs claim"; login 403 or 401 with "Invalid app registration" → app_not_approved, other ≥400 →
// "Minecraft login HTTP {}"; an answer that does not fit its record → unexpected (service_unavailable for the
// entitlements and the profile); profile 404 → not_owned or no_profile by the entitlements (a failed entitlements
// request counts as not owned), 401 → session_expired, anything but 200 → "profile HTTP {}". `expires_at` is the
// core clock's time after the profile plus the login's expires_in, saturated.
Result<MinecraftSession> xbox_minecraft_login(const MsaClient& client, const MsaTokens& tokens);

}  // namespace kavro
