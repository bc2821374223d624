// The sign-in services: Microsoft identity (device code, token by device code, refresh token and authorization
// code with PKCE, the authorize page and the native-client redirect), Xbox Live user authentication, XSTS, and the
// Minecraft services' login, entitlements and profile. Answers are the real shapes of tests/fixtures/auth with this
// server's own tokens filled in. Every request is checked the way the real services would refuse it and more: the
// form fields in their order, the compact JSON bodies with their relying parties and site name, the tokens of the
// step before, the bearer token and the PKCE challenge against the verifier. A request that fails a check is
// answered 400 (invalid_request) and its reason kept as a complaint.
//
//   POST /__control/identity   replace the script (a JSON object; every key optional):
//        poll: [word...]           OAuth errors the device-code poll answers, in order, before the tokens
//        token: [word...]          OAuth errors of the next refresh / authorization-code requests
//        devicecode: [word...]     OAuth errors of the next device-code requests
//        xsts: [XErr...]           next XSTS requests answered 401 with these XErr numbers
//        login: [how...]           next logins: "forbidden" (403), "invalid_app_registration" (401 with that text),
//                                  "unauthorized" (401 without it)
//        entitlements: [how...]    next entitlements: "owned" (default), "none", "error" (500)
//        profile: [how...]         next profiles: "ok" (default), "missing" (404)
//        html_500: [endpoint...]   next request of each named endpoint ("devicecode", "token", "user", "xsts",
//                                  "login", "entitlements", "profile") answers an HTML 500 page
//        authorize: "invalid_redirect"   the authorize page refuses the redirect address
//        device_page: true         device codes point at this server's device page ("/link", which leads to a
//                                  "remoteconnect" page with the code field "otc") instead of the real address
//        interval, expires_in      of the device codes (default 5 and 900)
//        refresh_token_bytes, access_token_bytes, minecraft_token_bytes   lengths of the issued tokens
//        minecraft_expires_in      of the Minecraft access tokens (default 86400)
//        profile_id, profile_name, xuid (null: no "xid" claim, as in the documented XSTS answer)
//        user_claims, xsts_claims: [object...]   the "xui" lists of the two answers, given whole (the user hash
//                                  the login then expects stays "userhash")
//        accept_refresh_tokens: [text...]   refresh tokens accepted besides the ones this server issued
//   GET  /__control/identity   {"complaints":[...], "issued":{kind:[token...]}, "forms":[{path, fields:[[k,v]...]}]}
//                              kinds: msa_token, refresh_token, xbl_token, xsts_token, mc_token, device_code, code
#include <algorithm>
#include <deque>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "core/base/hash.hpp"
#include "core/base/random.hpp"
#include "core/base/url.hpp"
#include "core/json/json.hpp"
#include "tools/fakes/fake_server.hpp"

namespace kavro::fakes {

namespace {

// Compared as one exact text by the device-code, refresh, authorization-code and authorize checks,
// so the same two words in the other order are refused.
constexpr std::string_view kScope = "XboxLive.signin offline_access";
constexpr std::string_view kDeviceGrant = "urn:ietf:params:oauth:grant-type:device_code";

// The deques are used up from the front, one entry per request that reaches them, and an empty one
// means the normal answer. The plain values stay in force until the next script replaces them.
struct Script {
  std::deque<std::string> poll, token, devicecode, login, entitlements, profile;
  std::deque<std::uint64_t> xsts;
  // A set, so naming an endpoint twice still gives a single HTML page; take_html_500 removes the
  // name when it answers.
  std::set<std::string> html_500;
  bool invalid_redirect = false;
  bool device_page = false;
  std::uint64_t interval = 5;
  std::uint64_t expires_in = 900;
  std::size_t refresh_token_bytes = 420;
  std::size_t access_token_bytes = 1300;
  std::size_t minecraft_token_bytes = 360;
  std::int64_t minecraft_expires_in = 86400;
  std::string profile_id = "986dec87b7ec47ff89ff033fdb95c4b5";
  std::string profile_name = "HowDoesAuthWork";
  // Empty means that the XSTS answer carries no "xid" claim.
  std::optional<std::string> xuid = "2535428506343465";
  std::optional<json::Value> user_claims, xsts_claims;
};

// authorize fills this in and the token request must repeat the client id and redirect address and
// bring the verifier that hashes to the challenge.
struct PendingCode {  // an authorization code waiting for its exchange
  std::string client_id;
  std::string redirect_uri;
  std::string challenge;
};

// Everything the handlers share, guarded by the one mutex, which each handler holds for its whole
// run; the helpers that take a State& rely on that and do not lock. The issued map is only a
// record for the control interface. What a request may present is decided by the token sets and
// the two code maps: tokens stay accepted until the next script, while device codes and
// authorization codes are removed once spent.
struct State {
  std::mutex mutex;
  Script script;
  std::vector<std::string> complaints;
  std::map<std::string, std::vector<std::string>> issued;  // kind -> tokens, in order
  std::set<std::string> refresh_tokens, msa_tokens, xbl_tokens, xsts_tokens, mc_tokens;
  std::map<std::string, std::string> device_codes;  // device code -> client id
  std::map<std::string, PendingCode> codes;
  json::Array forms;
  // Not touched by reset_state. It goes out in the default claims, and login_with_xbox expects it
  // back in the identity token.
  std::string uhs = "userhash";
};

// A single instance for the process, created on first use, so the plain function handlers reach it
// without a captured pointer.
State& state() {
  static State s;
  return s;
}

// A file that cannot be opened reads as an empty text, which fixture then turns into an empty
// object because it does not parse.
std::string read_fixture(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A fixture as a JSON value (an empty object when it is missing, which the checks of the tests then show).
json::Value fixture(const FakeContext& context, std::string_view name) {
  auto value = json::parse(read_fixture(context.fixtures / "auth" / name));
  return value ? std::move(*value) : json::Value(json::Object{});
}

// Random text of the given length from the characters a token of that kind is made of.
std::string token_text(std::string_view prefix, std::size_t length) {
  // Random text is added until the length is reached and the surplus cut off. A device code of
  // length 44 has a 21-character prefix and so 23 random characters.
  std::string out(prefix);
  while (out.size() < length) out += uuid_v4_hex();
  // The prefix is kept whole even when the script asks for less: a length of 10 with a
  // 21-character prefix gives 21 characters.
  out.resize(std::max(length, prefix.size()));
  return out;
}

// A compact JWT-shaped token of about the given length (the Minecraft services issue those).
std::string jwt_text(std::size_t length) {
  // This fixed start already contains the first dot, so a very small length still gives a text of
  // three parts.
  std::string out = "eyJraWQiOiJhYzg0YSIsImFsZyI6IkhTMjU2In0.eyJ4dWlkIjoi";
  while (out.size() + 44 < length) out += uuid_v4_hex();
  // The 44 in the loop sets aside room for this dot and up to 43 characters. For a length of 900
  // the text before the dot therefore grows to at least 856.
  return out + "." + uuid_v4_hex().substr(0, 43);
}

// Only records the token under its kind and hands it back. The caller must also put it in the
// matching set or map, or later requests that present it are refused.
std::string issue(State& s, std::string_view kind, std::string token) {
  s.issued[std::string(kind)].push_back(token);
  return token;
}

void answer_json(httplib::Response& response, int status, const json::Value& body) {
  response.status = status;
  response.set_content(json::write_compact(body), "application/json; charset=utf-8");
}

// The OAuth error body of the identity platform for a word, shaped as the documented ones.
json::Value oauth_error(const FakeContext& context, std::string_view word, std::string_view description = {}) {
  // These three words have their own fixtures; other words get a body built below.
  if (word == "authorization_pending") return fixture(context, "ms_token_authorization_pending.json");
  if (word == "authorization_declined") return fixture(context, "ms_token_authorization_declined.json");
  if (word == "expired_token") return fixture(context, "ms_token_expired_token.json");
  struct Known {
    std::string_view word;
    int code;
    std::string_view text;
  };
  static constexpr Known kKnown[] = {
      {"slow_down", 70026, "AADSTS70026: The client is polling too quickly. Slow down."},
      {"access_denied", 70000, "AADSTS70000: The user denied the authorization request."},
      {"bad_verification_code", 70019, "AADSTS70019: Verification code expired."},
      {"invalid_grant", 70000,
       "AADSTS70000: The provided value for the input parameter 'refresh_token' or 'assertion' is not valid."},
      {"interaction_required", 50076,
       "AADSTS50076: Due to a configuration change made by your administrator, you must use multi-factor "
       "authentication."},
      {"invalid_client", 7000218,
       "AADSTS7000218: The request body must contain the following parameter: 'client_assertion' or "
       "'client_secret'."},
      {"unauthorized_client", 700016,
       "AADSTS700016: Application with identifier was not found in the directory 'Microsoft Accounts'."},
  };
  std::string text = description.empty() ? fmt::format("AADSTS90000: {}.", word) : std::string(description);
  // A word that the table does not hold keeps this number: "unsupported_grant_type" gives error
  // code 90000 and a description starting "AADSTS90000: unsupported_grant_type.".
  int code = 90000;
  for (const auto& known : kKnown)
    if (known.word == word) text = known.text, code = known.code;
  return json::Object{{"error", word},
                      {"error_description", text + "\r\nTrace ID: 00000000-0000-0000-0000-000000000000"},
                      {"error_codes", json::Array{code}},
                      {"timestamp", "2024-06-15 15:26:00Z"},
                      {"trace_id", "00000000-0000-0000-0000-000000000000"},
                      {"correlation_id", "00000000-0000-0000-0000-000000000000"},
                      {"error_uri", fmt::format("https://login.microsoftonline.com/error?code={}", code)}};
}

// Keeps the reason and answers it as the identity platform answers a malformed request.
void complain(State& s, httplib::Response& response, std::string reason) {
  // The caller must hold the mutex and return right after this, since the response is already
  // filled in. Complaints pile up until the next script, so a test can read them after the whole
  // sign-in.
  s.complaints.push_back(reason);
  answer_json(response, 400,
              json::Object{{"error", "invalid_request"}, {"error_description", "kavro-fakes: " + reason}});
}

// Works once per name: the entry is erased as it is used, so a retry of the same request gets the
// normal handling. Handlers call this before their checks, which means a malformed request is
// answered with the page too and leaves no complaint.
bool take_html_500(State& s, std::string_view endpoint, httplib::Response& response) {
  const auto found = s.script.html_500.find(std::string(endpoint));
  if (found == s.script.html_500.end()) return false;
  s.script.html_500.erase(found);
  response.status = 500;
  response.set_content(
      "<!DOCTYPE html>\n<html><head><title>500 Internal Server Error</title></head>\n"
      "<body><h1>Internal Server Error</h1><p>The server encountered an internal error.</p></body></html>\n",
      "text/html");
  return true;
}

// Nothing from an empty queue means that the script has no say in this request, and the caller
// goes on with its default answer.
template <class T>
std::optional<T> take(std::deque<T>& queue) {
  if (queue.empty()) return std::nullopt;
  T front = std::move(queue.front());
  queue.pop_front();
  return front;
}

// The form of a request, checked for its content type and its keys in order; the reason when it does not fit.
std::optional<std::string> form_problem(const httplib::Request& request, const Form& form,
                                        std::initializer_list<std::string_view> keys) {
  // The whole header value has to match, so one with "; charset=utf-8" added is refused.
  if (request.get_header_value("Content-Type") != "application/x-www-form-urlencoded")
    return fmt::format("{}: content type '{}'", request.path, request.get_header_value("Content-Type"));
  std::vector<std::string_view> got;
  for (const auto& field : form) got.push_back(field.name);
  // The names are compared as a sequence, so a missing, extra, repeated or reordered field fails.
  // With client_id and scope expected, "scope=a&client_id=b" is a problem although both are there.
  if (!std::equal(got.begin(), got.end(), keys.begin(), keys.end()))
    return fmt::format("{}: form fields [{}], expected [{}]", request.path, fmt::join(got, ","), fmt::join(keys, ","));
  return std::nullopt;
}

// The first field of that name wins. An absent field and an empty one both give an empty text, so
// callers that need a value test for empty.
std::string field(const Form& form, std::string_view name) {
  for (const auto& f : form)
    if (f.name == name) return f.value;
  return {};
}

// Fields are kept as pairs in a list, not as an object, so that their order and any repeats
// survive. The form handlers call this before anything can refuse the request, so refused and
// scripted-to-fail requests are in the record as well.
void keep_form(State& s, const httplib::Request& request, const Form& form) {
  json::Array fields;
  for (const auto& f : form) fields.emplace_back(json::Array{f.name, f.value});
  s.forms.emplace_back(json::Object{{"path", request.path}, {"fields", std::move(fields)}});
}

// The body of a JSON request: compact, its keys in ascending order (as the launcher writes them), with the
// content type set. None, after a complaint, when it is not.
std::optional<json::Value> json_body(State& s, const httplib::Request& request, httplib::Response& response) {
  if (request.get_header_value("Content-Type") != "application/json") {
    complain(s, response, fmt::format("{}: content type '{}'", request.path, request.get_header_value("Content-Type")));
    return std::nullopt;
  }
  auto body = json::parse(request.body);
  // Writing the parsed value again and comparing it with the received bytes catches spaces, key
  // order and differing escapes in one step. A body of {"a": 1} is written as {"a":1}, which
  // differs, so it is refused.
  if (!body || !body->is_object() || json::write_compact(*body) != request.body) {
    complain(s, response, fmt::format("{}: body is not compact JSON with sorted keys: {}", request.path, request.body));
    return std::nullopt;
  }
  return std::move(*body);
}

// Walks down one key at a time, as in Properties and then RpsTicket. A missing key gives an empty
// text and a value that is no text gives the marker at the end, so neither can equal a text that a
// check expects.
std::string text_at(const json::Value& value, std::initializer_list<std::string_view> path) {
  const json::Value* at = &value;
  for (auto key : path) {
    at = at->find(key);
    if (!at) return {};
  }
  return at->as_str() ? std::string(*at->as_str()) : std::string("<not a text>");
}

// The bearer token of a request, when it is one this server issued.
std::optional<std::string> bearer(State& s, const httplib::Request& request) {
  // A missing header, another scheme and an unknown token all end as no value, and the callers
  // answer 401. Only Minecraft tokens are looked up, so an XSTS token sent here by mistake fails
  // as well.
  const std::string header = request.get_header_value("Authorization");
  if (!header.starts_with("Bearer ")) return std::nullopt;
  // "Bearer " has 7 characters.
  std::string token = header.substr(7);
  if (!s.mc_tokens.contains(token)) return std::nullopt;
  return token;
}

// A plain refusal that adds no complaint, because a launcher may properly meet a 401 and sign in
// again.
void unauthorized(httplib::Response& response, const std::string& path) {
  answer_json(response, 401,
              json::Object{{"path", path},
                           {"errorType", "UnauthorizedOperationException"},
                           {"error", "UnauthorizedOperationException"},
                           {"errorMessage", "The request requires user authentication"}});
}

// URL-safe base64 without padding, for the PKCE challenge.
std::string base64url(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  // Bytes enter at the low end of buffer and groups of 6 bits leave from the top of the unread
  // part. Bits already written stay in the buffer, but the 0x3F mask hides them and they shift out
  // in time.
  for (unsigned char c : bytes) {
    buffer = (buffer << 8) | c;
    bits += 8;
    while (bits >= 6) {
      bits -= 6;
      out.push_back(kAlphabet[(buffer >> bits) & 0x3F]);
    }
  }
  // The last 2 or 4 bits are filled up with zeros on the right. The single byte 0xFF first gives
  // 255 >> 2 = 63, "_", and then its last 2 bits give 48, "w". A digest of 32 bytes is 42 full
  // groups and 4 bits left, so 43 characters.
  if (bits > 0) out.push_back(kAlphabet[(buffer << (6 - bits)) & 0x3F]);
  return out;
}

std::string pkce_challenge(std::string_view verifier) {
  // The S256 method encodes the raw digest, while sha256_hex gives text, so each pair of digits is
  // turned back into one byte. Encoding the 64 digits themselves would give 86 characters instead
  // of 43 and match no challenge.
  const std::string hex = sha256_hex(verifier);
  std::string digest;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    digest.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return base64url(digest);
}

// The shared success answer of the three grants. It keeps the other fields of the fixture and puts
// in two new tokens of the scripted lengths.
json::Value tokens_answer(const FakeContext& context, State& s) {
  json::Value answer = fixture(context, "ms_token_success.json");
  const std::string access =
      issue(s, "msa_token", token_text("EwJ8J+goCDVKSbox38Mn2mYvuvebJFC", s.script.access_token_bytes));
  const std::string refresh = issue(s, "refresh_token", token_text("M.C540_BAY.0.U.-", s.script.refresh_token_bytes));
  // Registering both is what lets the next steps work: user_authenticate looks the access token up
  // in msa_tokens, and the refresh grant looks in refresh_tokens. The refresh token that was
  // presented stays accepted beside the new one.
  s.msa_tokens.insert(access);
  s.refresh_tokens.insert(refresh);
  answer["access_token"] = access;
  answer["refresh_token"] = refresh;
  return answer;
}

// Members are cleared one by one because State holds the mutex, which cannot be assigned and which
// the caller has locked at this moment. A new member of State has to be added here, or it carries
// over from one script to the next.
void reset_state(State& s) {
  s.script = Script{};
  s.complaints.clear();
  s.issued.clear();
  s.refresh_tokens.clear();
  s.msa_tokens.clear();
  s.xbl_tokens.clear();
  s.xsts_tokens.clear();
  s.mc_tokens.clear();
  s.device_codes.clear();
  s.codes.clear();
  s.forms.clear();
}

// A key that is absent or not a list leaves the queue as it is, and list elements that are not
// texts are skipped.
void read_words(const json::Value& script, std::string_view key, std::deque<std::string>& out) {
  if (const json::Value* list = script.find(key); list && list->is_array())
    for (const auto& word : *list->as_array())
      if (word.as_str()) out.emplace_back(*word.as_str());
}

void set_script(State& s, const json::Value& body) {
  // This comes first: it drops all tokens and codes issued so far, so a session from before the
  // script must sign in again. It also empties refresh_tokens, so the accepted ones can only be
  // added after it.
  reset_state(s);
  Script& script = s.script;
  read_words(body, "poll", script.poll);
  read_words(body, "token", script.token);
  read_words(body, "devicecode", script.devicecode);
  read_words(body, "login", script.login);
  read_words(body, "entitlements", script.entitlements);
  read_words(body, "profile", script.profile);
  std::deque<std::string> html;
  read_words(body, "html_500", html);
  script.html_500.insert(html.begin(), html.end());
  std::deque<std::string> accepted;
  read_words(body, "accept_refresh_tokens", accepted);
  s.refresh_tokens.insert(accepted.begin(), accepted.end());
  // An element that is no unsigned number becomes 0 here and is not skipped, so the list still
  // answers as many requests as it has elements.
  if (const json::Value* list = body.find("xsts"); list && list->is_array())
    for (const auto& number : *list->as_array()) script.xsts.push_back(number.as_u64().value_or(0));
  // Another word, or no key at all, leaves the authorize page working.
  script.invalid_redirect = text_at(body, {"authorize"}) == "invalid_redirect";
  if (const json::Value* v = body.find("device_page")) script.device_page = v->as_bool().value_or(false);
  // Sets a value only when the key holds an unsigned number; otherwise the default from Script
  // stays. The cast is to the type of the slot, as these differ between the settings.
  auto number = [&](std::string_view key, auto& slot) {
    if (const json::Value* v = body.find(key); v && v->as_u64())
      slot = static_cast<std::remove_reference_t<decltype(slot)>>(*v->as_u64());
  };
  number("interval", script.interval);
  number("expires_in", script.expires_in);
  number("refresh_token_bytes", script.refresh_token_bytes);
  number("access_token_bytes", script.access_token_bytes);
  number("minecraft_token_bytes", script.minecraft_token_bytes);
  number("minecraft_expires_in", script.minecraft_expires_in);
  if (const json::Value* v = body.find("profile_id"); v && v->as_str()) script.profile_id = *v->as_str();
  if (const json::Value* v = body.find("profile_name"); v && v->as_str()) script.profile_name = *v->as_str();
  // Three cases: no key keeps the default xuid, a text replaces it, and null or another type
  // removes it and with it the "xid" claim.
  if (const json::Value* v = body.find("xuid"))
    script.xuid = v->as_str() ? std::optional<std::string>(*v->as_str()) : std::nullopt;
  // Taken without a check of their shape, so a test can send claim lists that a proper answer
  // would not have.
  if (const json::Value* v = body.find("user_claims")) script.user_claims = *v;
  if (const json::Value* v = body.find("xsts_claims")) script.xsts_claims = *v;
}

// ---- Microsoft identity ----

void device_code(const FakeContext& context, const httplib::Request& request, httplib::Response& response) {
  // The form handlers share this order: lock, record the form, give the scripted HTML page, check
  // the request, give the scripted OAuth error, and only then issue something.
  State& s = state();
  std::lock_guard lock(s.mutex);
  const Form form = decode_form(request.body);
  keep_form(s, request, form);
  if (take_html_500(s, "devicecode", response)) return;
  if (auto problem = form_problem(request, form, {"client_id", "scope"})) return complain(s, response, *problem);
  if (field(form, "client_id").empty() || field(form, "scope") != kScope)
    return complain(
        s, response,
        fmt::format("device code: client_id '{}', scope '{}'", field(form, "client_id"), field(form, "scope")));
  // Taken after the checks, so a malformed request does not use up a scripted error meant for a
  // good one.
  if (auto word = take(s.script.devicecode)) return answer_json(response, 400, oauth_error(context, *word));
  json::Value answer = fixture(context, "ms_devicecode_response.json");
  const std::string code = issue(s, "device_code", token_text("GMMhmHCXhWEzkobqIHGG_", 44));
  // The code belongs to this client id; token refuses it for another one.
  s.device_codes[code] = field(form, "client_id");
  answer["device_code"] = code;
  answer["interval"] = s.script.interval;
  answer["expires_in"] = s.script.expires_in;
  if (s.script.device_page) {
    // The full endpoint address is used here and not the route prefix, because a browser has to
    // open it. The route is the "/link" one in setup_identity.
    const std::string page = context.endpoints.microsoft_identity + "/link";
    answer["verification_uri"] = page;
    answer["message"] = fmt::format(
        "To sign in, use a web browser to open the page {} and enter the code {} to "
        "authenticate.",
        page, *answer["user_code"].as_str());
  }
  answer_json(response, 200, answer);
}

void token(const FakeContext& context, const httplib::Request& request, httplib::Response& response) {
  // The grant type picks one of three branches, each with its own list of expected fields. All
  // three end in tokens_answer when nothing refuses the request.
  State& s = state();
  std::lock_guard lock(s.mutex);
  const Form form = decode_form(request.body);
  keep_form(s, request, form);
  if (take_html_500(s, "token", response)) return;
  const std::string grant = field(form, "grant_type");
  const std::string client_id = field(form, "client_id");
  if (grant == kDeviceGrant) {
    if (auto problem = form_problem(request, form, {"grant_type", "client_id", "device_code"}))
      return complain(s, response, *problem);
    // An unknown, spent or foreign code is an OAuth error and not a complaint. The lookup comes
    // before the poll queue, so such a request leaves the scripted words in place.
    const auto found = s.device_codes.find(field(form, "device_code"));
    if (found == s.device_codes.end() || found->second != client_id)
      return answer_json(response, 400, oauth_error(context, "bad_verification_code"));
    // With poll set to authorization_pending and slow_down, the first two polls get those errors
    // and the third gets tokens. The three words named here end the sign-in: the code is erased,
    // and a further poll gets bad_verification_code.
    if (auto word = take(s.script.poll)) {
      if (*word == "expired_token" || *word == "access_denied" || *word == "authorization_declined")
        s.device_codes.erase(found);
      return answer_json(response, 400, oauth_error(context, *word));
    }
    // A device code pays out once; polling again after success gets bad_verification_code.
    s.device_codes.erase(found);
    return answer_json(response, 200, tokens_answer(context, s));
  }
  if (grant == "refresh_token") {
    if (auto problem = form_problem(request, form, {"grant_type", "client_id", "refresh_token", "scope"}))
      return complain(s, response, *problem);
    if (client_id.empty() || field(form, "scope") != kScope)
      return complain(s, response, fmt::format("refresh: client_id '{}', scope '{}'", client_id, field(form, "scope")));
    // This queue is shared with the authorization-code grant below. It is read before the refresh
    // token is looked up, so the scripted error comes for an unknown token too.
    if (auto word = take(s.script.token)) return answer_json(response, 400, oauth_error(context, *word));
    // The set holds the tokens from tokens_answer and those that the script listed in
    // accept_refresh_tokens.
    if (!s.refresh_tokens.contains(field(form, "refresh_token")))
      return answer_json(response, 400, oauth_error(context, "invalid_grant"));
    return answer_json(response, 200, tokens_answer(context, s));
  }
  if (grant == "authorization_code") {
    if (auto problem =
            form_problem(request, form, {"grant_type", "client_id", "code", "redirect_uri", "code_verifier", "scope"}))
      return complain(s, response, *problem);
    // A scripted error leaves the authorization code unspent, so the client can repeat the same
    // exchange and succeed.
    if (auto word = take(s.script.token)) return answer_json(response, 400, oauth_error(context, *word));
    const auto found = s.codes.find(field(form, "code"));
    if (found == s.codes.end()) return answer_json(response, 400, oauth_error(context, "invalid_grant"));
    // A copy, because erase on the next line destroys the entry that found points to. The code is
    // spent before the comparisons, so an exchange that fails one of them cannot be tried again
    // with the same code.
    const PendingCode pending = found->second;
    s.codes.erase(found);
    if (pending.client_id != client_id || pending.redirect_uri != field(form, "redirect_uri") ||
        field(form, "scope") != kScope)
      return complain(s, response,
                      "authorization code: client_id, redirect_uri or scope differ from the authorize request");
    if (pkce_challenge(field(form, "code_verifier")) != pending.challenge)
      return answer_json(response, 400,
                         oauth_error(context, "invalid_grant",
                                     "AADSTS501481: The Code_Verifier does not match the code_challenge supplied in "
                                     "the authorization request."));
    return answer_json(response, 200, tokens_answer(context, s));
  }
  // A form without grant_type also ends here, since field then gives an empty text.
  return answer_json(response, 400, oauth_error(context, "unsupported_grant_type"));
}

// The player signs in at once: the page redirects to the redirect address with a code bound to the challenge.
void authorize(const httplib::Request& request, httplib::Response& response) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  // The query is decoded from the raw target because the check below needs the parameters in the
  // order they were sent, which the parameter map of httplib does not keep.
  const auto question = request.target.find('?');
  const Form query = decode_form(question == std::string::npos ? std::string_view()
                                                               : std::string_view(request.target).substr(question + 1));
  keep_form(s, request, query);
  const std::initializer_list<std::string_view> keys = {
      "client_id", "response_type", "redirect_uri",   "scope",
      "prompt",    "state",         "code_challenge", "code_challenge_method"};
  std::vector<std::string_view> got;
  for (const auto& f : query) got.push_back(f.name);
  if (!std::equal(got.begin(), got.end(), keys.begin(), keys.end()))
    return complain(s, response, fmt::format("authorize: query keys [{}]", fmt::join(got, ",")));
  // Checked only after the query has the right keys, and before a code is issued, so the refused
  // page leaves no pending code.
  if (s.script.invalid_redirect) {
    response.status = 400;
    response.set_content(
        "<html><body>AADSTS50011: The redirect URI 'nativeclient' specified in the request does not match. "
        "The provided value for the input parameter 'redirect_uri' is not valid.</body></html>",
        "text/html");
    return;
  }
  // 43 characters is the length of a base64url SHA-256 digest without padding, so a challenge of
  // another length could not match a verifier later.
  if (field(query, "response_type") != "code" || field(query, "code_challenge_method") != "S256" ||
      field(query, "scope") != kScope || field(query, "code_challenge").size() != 43)
    return complain(s, response, "authorize: response_type, scope or challenge");
  const std::string code = issue(s, "code", token_text("M.C540_SN1.2.U.", 120));
  s.codes[code] = PendingCode{field(query, "client_id"), field(query, "redirect_uri"), field(query, "code_challenge")};
  const std::string state_value = field(query, "state");  // QueryParam only views its texts
  const std::vector<QueryParam> back{{"code", code}, {"state", state_value}};
  // The redirect address gets "?" added, so it is taken to have no query of its own. The state
  // goes back as it came, for the client to compare with the one it sent.
  response.set_redirect(field(query, "redirect_uri") + "?" + encode_query(back));
}

// ---- Xbox Live ----

void user_authenticate(const FakeContext& context, const httplib::Request& request, httplib::Response& response) {
  // First of three steps that each need the token of the step before: the Microsoft access token
  // buys a user token here, xsts_authorize turns that into an XSTS token, and login_with_xbox
  // turns that into a Minecraft token.
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (take_html_500(s, "user", response)) return;
  if (request.get_header_value("Accept") != "application/json")
    return complain(s, response, "user token: Accept is not application/json");
  auto body = json_body(s, request, response);
  if (!body) return;
  const std::string ticket = text_at(*body, {"Properties", "RpsTicket"});
  // The size tests refuse extra keys, as both objects must have exactly three. They stand last for
  // a reason: reaching them means that the texts under Properties were found, so the pointer from
  // find is not null.
  if (text_at(*body, {"Properties", "AuthMethod"}) != "RPS" ||
      text_at(*body, {"Properties", "SiteName"}) != "user.auth.xboxlive.com" ||
      text_at(*body, {"RelyingParty"}) != "http://auth.xboxlive.com" || text_at(*body, {"TokenType"}) != "JWT" ||
      body->as_object()->size() != 3 || body->find("Properties")->as_object()->size() != 3)
    return complain(s, response, "user token: body " + request.body);
  // The ticket is the access token after "d=", two characters that are cut off for the lookup. An
  // unknown token gets a 401 and no complaint, as an expired sign-in would.
  if (!ticket.starts_with("d=") || !s.msa_tokens.contains(ticket.substr(2)))
    return answer_json(response, 401, json::Object{});
  json::Value answer = fixture(context, "xbl_user_authenticate_response.json");
  const std::string token = issue(s, "xbl_token", jwt_text(900));
  s.xbl_tokens.insert(token);
  answer["Token"] = token;
  // Scripted claims replace the whole list; without them it holds one object with the user hash.
  answer["DisplayClaims"] =
      json::Object{{"xui", s.script.user_claims.value_or(json::Array{json::Object{{"uhs", s.uhs}}})}};
  answer_json(response, 200, answer);
}

void xsts_authorize(const FakeContext& context, const httplib::Request& request, httplib::Response& response) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (take_html_500(s, "xsts", response)) return;
  auto body = json_body(s, request, response);
  if (!body) return;
  // Null when either key is missing, which the check below turns into a complaint.
  const json::Value* user_tokens = body->find("Properties") ? body->find("Properties")->find("UserTokens") : nullptr;
  if (text_at(*body, {"Properties", "SandboxId"}) != "RETAIL" ||
      text_at(*body, {"RelyingParty"}) != "rp://api.minecraftservices.com/" || text_at(*body, {"TokenType"}) != "JWT" ||
      !user_tokens || !user_tokens->is_array() || user_tokens->as_array()->size() != 1 ||
      body->as_object()->size() != 3)
    return complain(s, response, "xsts: body " + request.body);
  // Unlike an unknown Microsoft token in the step before, this is a complaint: the launcher has
  // just been given the token, so sending another one means it mixed something up.
  if (!s.xbl_tokens.contains(std::string(user_tokens->as_array()->front().as_str().value_or(""))))
    return complain(s, response, "xsts: a user token this server did not issue");
  // Reached only by a request that passed the checks. The fixture gives the shape of the refusal,
  // and its XErr number is replaced by the scripted one.
  if (auto xerr = take(s.script.xsts)) {
    json::Value refusal = fixture(context, "xsts_error_2148916233_no_xbox_account.json");
    refusal["XErr"] = *xerr;
    return answer_json(response, 401, refusal);
  }
  json::Value answer = fixture(context, "xsts_authorize_response.json");
  const std::string token = issue(s, "xsts_token", jwt_text(700));
  s.xsts_tokens.insert(token);
  answer["Token"] = token;
  json::Object claim{{"uhs", s.uhs}};
  // The insertion must come before the next line, which moves claim into the answer.
  if (s.script.xuid) claim.insert_or_assign("xid", *s.script.xuid);
  answer["DisplayClaims"] = json::Object{{"xui", s.script.xsts_claims.value_or(json::Array{std::move(claim)})}};
  answer_json(response, 200, answer);
}

// ---- Minecraft services ----

void login_with_xbox(const FakeContext& context, const httplib::Request& request, httplib::Response& response) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (take_html_500(s, "login", response)) return;
  auto body = json_body(s, request, response);
  if (!body) return;
  const std::string identity = text_at(*body, {"identityToken"});
  // With the user hash "userhash" the identity token has to start with "XBL3.0 x=userhash;", and
  // the rest is the XSTS token. Scripted claims with another hash do not change what is expected
  // here.
  const std::string prefix = fmt::format("XBL3.0 x={};", s.uhs);
  if (body->as_object()->size() != 1 || !identity.starts_with(prefix))
    return complain(s, response, "login: body " + request.body);
  if (!s.xsts_tokens.contains(identity.substr(prefix.size()))) return unauthorized(response, request.path);
  // A word other than the two named ones falls through to the plain 401, so "unauthorized" needs
  // no test of its own.
  if (auto how = take(s.script.login)) {
    if (*how == "forbidden")
      return answer_json(response, 403, json::Object{{"path", request.path}, {"errorMessage", "Forbidden"}});
    if (*how == "invalid_app_registration")
      return answer_json(
          response, 401,
          json::Object{
              {"path", request.path},
              {"error", "UnauthorizedOperationException"},
              {"errorMessage", "Invalid app registration, see https://aka.ms/AppRegInfo for more information"}});
    return unauthorized(response, request.path);
  }
  json::Value answer = fixture(context, "mc_login_with_xbox_response.json");
  const std::string token = issue(s, "mc_token", jwt_text(s.script.minecraft_token_bytes));
  s.mc_tokens.insert(token);
  answer["access_token"] = token;
  // Only reported to the client. The server does not let the token run out, so a test of expiry
  // sets a small number here and watches what the client does.
  answer["expires_in"] = s.script.minecraft_expires_in;
  answer_json(response, 200, answer);
}

void entitlements(const FakeContext& context, const httplib::Request& request, httplib::Response& response) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (take_html_500(s, "entitlements", response)) return;
  // The token comes before the script: a request without a valid one gets 401 and leaves the
  // scripted entries for the next.
  if (!bearer(s, request)) return unauthorized(response, request.path);
  // An empty queue and a word other than "none" or "error" both give the owned answer.
  const std::string how = take(s.script.entitlements).value_or("owned");
  if (how == "error")
    return answer_json(response, 500, json::Object{{"path", request.path}, {"errorMessage", "error"}});
  answer_json(
      response, 200,
      fixture(context, how == "none" ? "mc_entitlements_mcstore_empty.json" : "mc_entitlements_mcstore_owned.json"));
}

void profile(const FakeContext& context, const httplib::Request& request, httplib::Response& response) {
  State& s = state();
  std::lock_guard lock(s.mutex);
  if (take_html_500(s, "profile", response)) return;
  if (!bearer(s, request)) return unauthorized(response, request.path);
  // Only "missing" changes the answer; the 404 stands for an account that has no profile.
  if (take(s.script.profile).value_or("ok") == "missing")
    return answer_json(response, 404, fixture(context, "mc_profile_not_found.json"));
  json::Value answer = fixture(context, "mc_profile_response.json");
  answer["id"] = s.script.profile_id;
  answer["name"] = s.script.profile_name;
  answer_json(response, 200, answer);
}

void setup_identity(FakeContext& context) {
  // Only the path part of each endpoint is used, as all the services live on the one server. The
  // routes are regular expressions, which is why the dots in them are escaped.
  const std::string identity = route_prefix(context.endpoints.microsoft_identity);
  const std::string xbox = route_prefix(context.endpoints.xbox_user_auth);
  const std::string xsts = route_prefix(context.endpoints.xsts);
  const std::string minecraft = route_prefix(context.endpoints.minecraft_services);
  // The handlers keep this pointer, so the context must outlive the server's last request.
  const FakeContext* ctx = &context;
  // Adapts a plain handler function to the two arguments that httplib passes. authorize needs no
  // fixture and is registered without it.
  auto bind = [ctx](void (*handler)(const FakeContext&, const httplib::Request&, httplib::Response&)) {
    return [ctx, handler](const httplib::Request& request, httplib::Response& response) {
      handler(*ctx, request, response);
    };
  };
  context.server.Post(identity + "/consumers/oauth2/v2\\.0/devicecode", bind(device_code));
  context.server.Post(identity + "/consumers/oauth2/v2\\.0/token", bind(token));
  context.server.Get(identity + "/consumers/oauth2/v2\\.0/authorize", authorize);
  context.server.Get(identity + "/common/oauth2/nativeclient",
                     [](const httplib::Request&, httplib::Response& response) {
                       // The page is empty because the result is in its address: a browser sent
                       // here by authorize carries the code and state in the query.
                       response.set_content("<html><body></body></html>", "text/html");
                     });
  // The device page: the short address leads to the page with the code field, as the real one does.
  context.server.Get(identity + "/link", [identity](const httplib::Request&, httplib::Response& response) {
    response.set_redirect(identity + "/ppsecure/oauth20_remoteconnect.srf?lc=1033");
  });
  context.server.Get(identity + "/ppsecure/oauth20_remoteconnect\\.srf",
                     [](const httplib::Request&, httplib::Response& response) {
                       response.set_content(
                           "<!DOCTYPE html><html><head><title>Enter code</title></head><body style=\"font: 16px "
                           "sans-serif; margin: 24px\"><h1>Enter code</h1><p>Enter the code shown in your app.</p>"
                           "<input id=\"otc\" name=\"otc\" style=\"font-size: 20px\"></body></html>",
                           "text/html");
                     });
  context.server.Post(xbox + "/user/authenticate", bind(user_authenticate));
  context.server.Post(xsts + "/xsts/authorize", bind(xsts_authorize));
  context.server.Post(minecraft + "/authentication/login_with_xbox", bind(login_with_xbox));
  context.server.Get(minecraft + "/entitlements/mcstore", bind(entitlements));
  context.server.Get(minecraft + "/minecraft/profile", bind(profile));

  context.server.Post("/__control/identity", [](const httplib::Request& request, httplib::Response& response) {
    // An empty body counts as {}, which resets everything to the defaults.
    auto body = json::parse(request.body.empty() ? std::string_view("{}") : std::string_view(request.body));
    if (!body || !body->is_object()) {
      response.status = 400;
      response.set_content("the script is a JSON object", "text/plain");
      return;
    }
    // The lock is taken only once the body has parsed, and a refused script returns before this,
    // so the earlier script and tokens stay in force.
    State& s = state();
    std::lock_guard lock(s.mutex);
    set_script(s, *body);
    answer_json(response, 200, json::Object{{"ok", true}});
  });
  context.server.Get("/__control/identity", [](const httplib::Request&, httplib::Response& response) {
    State& s = state();
    // The lists are copied under the lock, so the answer shows one moment between requests.
    // Reading clears nothing, and a second read gives the same entries again.
    std::lock_guard lock(s.mutex);
    json::Array complaints(s.complaints.begin(), s.complaints.end());
    json::Object issued;
    for (const auto& [kind, tokens] : s.issued)
      issued.insert_or_assign(kind, json::Array(tokens.begin(), tokens.end()));
    answer_json(response, 200,
                json::Object{{"complaints", std::move(complaints)}, {"issued", std::move(issued)}, {"forms", s.forms}});
  });
}

}  // namespace

KAVRO_FAKE_SERVICE(identity, setup_identity);

}  // namespace kavro::fakes
