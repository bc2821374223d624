// Address and header rules shared by every outside request, and a builder for addresses made
// from outside values.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/error.hpp"

namespace kavro {

// The parts of an absolute address that decide where it goes.
struct UrlParts {
  std::string scheme;      // lowercase
  std::string host;        // lowercase; IPv6 literals keep their brackets
  std::uint16_t port = 0;  // as written, else the scheme's default; 0 when the scheme has none
};

// An absolute address split into its parts. An address that is not one is an invalid error whose message is
// the reason ("relative URL without a base", "empty host", "invalid port number", "invalid domain character",
// "invalid IPv6 address", "invalid character", ...).
Result<UrlParts> parse_url(std::string_view url);

// Percent-encodes every byte except the unreserved characters A-Z a-z 0-9 - . _ ~.
std::string percent_encode(std::string_view text);

// A form value (application/x-www-form-urlencoded, byte by byte): A-Z a-z 0-9 * - . _ stay, a space becomes
// "+", every other byte "%XX" in upper case. Query values that the services read as forms use this.
std::string form_encode(std::string_view text);

// One path segment taken from outside: percent-encoded, and "." or ".." written as "%2E" / "%2E%2E"
// so that it can never climb out of the base's path.
std::string encode_path_segment(std::string_view segment);

struct QueryParam {
  std::string_view name;
  std::string_view value;
};

// "name=value&..." with names and values percent-encoded, without a leading "?".
std::string encode_query(std::span<const QueryParam> query);

// One field of an application/x-www-form-urlencoded body.
struct FormField {
  std::string name;
  std::string value;
  bool operator==(const FormField&) const = default;
};
using Form = std::vector<FormField>;

// The fields in order, "name=value" joined by "&", names and values by form_encode. Never fails.
std::string encode_form(std::span<const FormField> form);
// The fields of a form body in order: split at "&" (empty parts skipped), then at the first "=", "+" read as a
// blank and %XX sequences decoded (a "%" not followed by two hex digits stays as it is). Never fails.
Form decode_form(std::string_view body);

// The base address followed by the encoded segments (one "/" between parts, none doubled at a base
// ending in "/") and, when there are query pairs, "?" and the encoded query.
std::string build_url(std::string_view base, std::span<const std::string_view> segments,
                      std::span<const QueryParam> query = {});
std::string build_url(std::string_view base, std::initializer_list<std::string_view> segments,
                      std::initializer_list<QueryParam> query = {});

// True for "localhost", 127.0.0.0/8 and ::1 (brackets allowed around IPv6).
bool is_loopback_host(std::string_view host);

// Why this address may not be requested, or nothing when it may: https to any host, or http to a
// loopback host; no other scheme, no control characters or spaces.
std::optional<std::string> url_refusal(std::string_view url);

// Why this address may not be requested when only https will do: the refusal of url_refusal, else "the
// address does not use https" for any other scheme.
std::optional<std::string> https_url_refusal(std::string_view url);

// "scheme://host:port" in lowercase with the default port filled in; empty when the address
// cannot be parsed. Two addresses are of one origin when these texts are equal.
std::string url_origin(std::string_view url);

// Why this request header may not be sent, or nothing: the name must be an HTTP token, the value
// must hold no CR, LF or NUL (a line break would smuggle in another header).
std::optional<std::string> header_refusal(std::string_view name, std::string_view value);

// Headers that carry a credential (authorization, cookies, API keys). Requests that send one never
// follow a redirect to another origin, and recorders show such values masked.
bool is_credential_header(std::string_view name);

}  // namespace kavro
