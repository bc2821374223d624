#include "core/base/url.hpp"

#include <arpa/inet.h>
#include <curl/curl.h>

#include <algorithm>
#include <charconv>
#include <memory>
#include <vector>

#include <fmt/format.h>

namespace kavro {

namespace {

bool is_unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

bool is_token_char(unsigned char c) {
  if (c >= 'A' && c <= 'Z') return true;
  if (c >= 'a' && c <= 'z') return true;
  if (c >= '0' && c <= '9') return true;
  return std::string_view("!#$%&'*+-.^_`|~").find(static_cast<char>(c)) != std::string_view::npos;
}

std::string lower(std::string_view text) {
  std::string out(text);
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); });
  return out;
}

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};
struct CurlTextDeleter {
  void operator()(char* text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlTextDeleter>;

// Each way curl refuses an address, in the words of the URL standard's parser (the settings page shows them).
std::string refusal_reason(CURLUcode code) {
  switch (code) {
    case CURLUE_BAD_SCHEME: return "relative URL without a base";
    case CURLUE_NO_HOST: return "empty host";
    case CURLUE_BAD_PORT_NUMBER: return "invalid port number";
    case CURLUE_BAD_HOSTNAME: return "invalid domain character";
    case CURLUE_BAD_IPV6: return "invalid IPv6 address";
    case CURLUE_BAD_SLASHES: return "invalid slashes after the scheme";
    case CURLUE_BAD_LOGIN:
    case CURLUE_BAD_USER:
    case CURLUE_BAD_PASSWORD: return "invalid user information";
    case CURLUE_BAD_PATH: return "invalid path";
    case CURLUE_BAD_QUERY: return "invalid query";
    case CURLUE_BAD_FRAGMENT: return "invalid fragment";
    default: return "the address cannot be parsed";
  }
}

}  // namespace

Result<UrlParts> parse_url(std::string_view url) {
  // curl refuses spaces itself but would take some other control bytes as they are.
  for (unsigned char c : url)
    if (c < 0x20 || c == 0x7F) return fail(CoreError::invalid("invalid character"));
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle) return fail(CoreError::invalid("the address cannot be parsed"));
  const std::string text(url);
  if (const auto code = curl_url_set(handle.get(), CURLUPART_URL, text.c_str(), CURLU_NON_SUPPORT_SCHEME);
      code != CURLUE_OK)
    return fail(CoreError::invalid(refusal_reason(code)));
  auto part = [&](CURLUPart which, unsigned flags) -> std::optional<std::string> {
    char* out = nullptr;
    if (curl_url_get(handle.get(), which, &out, flags) != CURLUE_OK || !out) return std::nullopt;
    CurlText owned(out);
    return std::string(owned.get());
  };
  const auto scheme = part(CURLUPART_SCHEME, 0);
  const auto host = part(CURLUPART_HOST, 0);
  if (!scheme) return fail(CoreError::invalid("relative URL without a base"));
  if (!host) return fail(CoreError::invalid("empty host"));
  UrlParts parts{lower(*scheme), lower(*host), 0};
  if (const auto port = part(CURLUPART_PORT, CURLU_DEFAULT_PORT))
    std::from_chars(port->data(), port->data() + port->size(), parts.port);  // curl has checked its range
  return parts;
}

std::string percent_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (is_unreserved(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string form_encode(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    const bool alnum = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
    if (alnum || c == '*' || c == '-' || c == '.' || c == '_') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string encode_path_segment(std::string_view segment) {
  if (segment == ".") return "%2E";
  if (segment == "..") return "%2E%2E";
  return percent_encode(segment);
}

std::string encode_query(std::span<const QueryParam> query) {
  std::string out;
  for (const auto& param : query) {
    if (!out.empty()) out.push_back('&');
    out += percent_encode(param.name);
    out.push_back('=');
    out += percent_encode(param.value);
  }
  return out;
}

namespace {

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string decode_form_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out.push_back(' ');
    } else if (text[i] == '%' && i + 2 < text.size() && hex_digit(text[i + 1]) >= 0 && hex_digit(text[i + 2]) >= 0) {
      out.push_back(static_cast<char>(hex_digit(text[i + 1]) * 16 + hex_digit(text[i + 2])));
      i += 2;
    } else {
      out.push_back(text[i]);
    }
  }
  return out;
}

}  // namespace

std::string encode_form(std::span<const FormField> form) {
  std::string out;
  for (const auto& field : form) {
    if (!out.empty()) out.push_back('&');
    out += form_encode(field.name);
    out.push_back('=');
    out += form_encode(field.value);
  }
  return out;
}

Form decode_form(std::string_view body) {
  Form form;
  while (!body.empty()) {
    const auto amp = body.find('&');
    const std::string_view part = body.substr(0, amp);
    body = amp == std::string_view::npos ? std::string_view() : body.substr(amp + 1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    form.push_back({decode_form_text(part.substr(0, eq)),
                    eq == std::string_view::npos ? std::string() : decode_form_text(part.substr(eq + 1))});
  }
  return form;
}

std::string build_url(std::string_view base, std::span<const std::string_view> segments,
                      std::span<const QueryParam> query) {
  std::string out(base);
  for (auto segment : segments) {
    if (out.empty() || out.back() != '/') out.push_back('/');
    out += encode_path_segment(segment);
  }
  if (!query.empty()) {
    out.push_back('?');
    out += encode_query(query);
  }
  return out;
}

std::string build_url(std::string_view base, std::initializer_list<std::string_view> segments,
                      std::initializer_list<QueryParam> query) {
  return build_url(base, std::span<const std::string_view>(segments.begin(), segments.size()),
                   std::span<const QueryParam>(query.begin(), query.size()));
}

bool is_loopback_host(std::string_view host) {
  std::string name = lower(host);
  if (name == "localhost" || name == "localhost.") return true;
  if (name.size() >= 2 && name.front() == '[' && name.back() == ']') name = name.substr(1, name.size() - 2);
  in_addr v4{};
  if (inet_pton(AF_INET, name.c_str(), &v4) == 1) return (ntohl(v4.s_addr) >> 24) == 127;
  in6_addr v6{};
  if (inet_pton(AF_INET6, name.c_str(), &v6) == 1) {
    static const in6_addr loopback = IN6ADDR_LOOPBACK_INIT;
    if (std::equal(std::begin(v6.s6_addr), std::end(v6.s6_addr), std::begin(loopback.s6_addr))) return true;
    // An IPv4-mapped loopback address (::ffff:127.x.y.z).
    static const unsigned char mapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF};
    return std::equal(std::begin(mapped), std::end(mapped), v6.s6_addr) && v6.s6_addr[12] == 127;
  }
  return false;
}

std::optional<std::string> url_refusal(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return std::string("the address cannot be parsed");
  if (parsed->scheme == "https") return std::nullopt;
  if (parsed->scheme == "http") {
    if (is_loopback_host(parsed->host)) return std::nullopt;
    return std::string("plain http is allowed only to a loopback address");
  }
  return fmt::format("the scheme {} is not allowed", parsed->scheme);
}

std::optional<std::string> https_url_refusal(std::string_view url) {
  if (auto why = url_refusal(url)) return why;
  if (parse_url(url)->scheme != "https") return std::string("the address does not use https");
  return std::nullopt;
}

std::string url_origin(std::string_view url) {
  auto parsed = parse_url(url);
  if (!parsed) return {};
  // A scheme without a default port leaves the port empty, as curl names none.
  const std::string port = parsed->port != 0 ? std::to_string(parsed->port) : std::string();
  return fmt::format("{}://{}:{}", parsed->scheme, parsed->host, port);
}

std::optional<std::string> header_refusal(std::string_view name, std::string_view value) {
  if (name.empty() ||
      !std::all_of(name.begin(), name.end(), [](char c) { return is_token_char(static_cast<unsigned char>(c)); }))
    return fmt::format("the header name \"{}\" is not a valid token", name);
  if (value.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos)
    return fmt::format("the value of header {} holds a line break or NUL", name);
  return std::nullopt;
}

bool is_credential_header(std::string_view name) {
  static constexpr std::string_view kNames[] = {"authorization", "proxy-authorization", "cookie", "x-api-key"};
  const std::string low = lower(name);
  return std::find(std::begin(kNames), std::end(kNames), low) != std::end(kNames);
}

}  // namespace kavro
