#include "core/base/url.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

namespace kavro {
namespace {

TEST(PercentEncode, KeepsOnlyUnreservedCharacters) {
  EXPECT_EQ(percent_encode("AZaz09-._~"), "AZaz09-._~");
  EXPECT_EQ(percent_encode("a b/c?d=e&f#g"), "a%20b%2Fc%3Fd%3De%26f%23g");
  EXPECT_EQ(percent_encode("é"), "%C3%A9");
  EXPECT_EQ(percent_encode(std::string("\r\n\0", 3)), "%0D%0A%00");
  EXPECT_EQ(percent_encode("100%"), "100%25");
}

TEST(FormBody, WritesBlanksAsPlusAndReadsBackInOrder) {
  const Form form{{"grant_type", "urn:ietf:params:oauth:grant-type:device_code"},
                  {"scope", "XboxLive.signin offline_access"},
                  {"odd key", "a+b=c&d~*é"}};
  const std::string body = encode_form(form);
  EXPECT_EQ(body,
            "grant_type=urn%3Aietf%3Aparams%3Aoauth%3Agrant-type%3Adevice_code&scope=XboxLive.signin+offline_access"
            "&odd+key=a%2Bb%3Dc%26d%7E*%C3%A9");
  EXPECT_EQ(decode_form(body), form);
  // Bodies written by others: empty parts, a key without "=", broken escapes and lowercase hex.
  EXPECT_EQ(decode_form("&a=1&&b&c=%zz%4&d=%2f%2F"), (Form{{"a", "1"}, {"b", ""}, {"c", "%zz%4"}, {"d", "//"}}));
  EXPECT_EQ(encode_form(Form{}), "");
}

// Where the form serialiser parts from percent_encode: "*" stays, "~" is encoded, a space is "+".
TEST(FormEncode, WritesFormValuesByteByByte) {
  struct Case {
    std::string text, encoded;
  } cases[] = {
      {"AZaz09*-._", "AZaz09*-._"},
      {"~", "%7E"},
      {"fabric api & more", "fabric+api+%26+more"},
      {"+", "%2B"},
      {R"([["project_type:mod"]])", "%5B%5B%22project_type%3Amod%22%5D%5D"},
      {"é", "%C3%A9"},
      {std::string("\0\x7F\xFF", 3), "%00%7F%FF"},
      {"", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(form_encode(c.text), c.encoded) << c.text;
}

TEST(BuildUrl, EncodesSegmentsAndQueryValues) {
  struct Case {
    std::string base;
    std::vector<std::string_view> segments;
    std::vector<QueryParam> query;
    std::string expected;
  };
  const std::vector<Case> cases = {
      {"https://api.example/v2", {"project", "sodium"}, {}, "https://api.example/v2/project/sodium"},
      {"https://api.example/v2/", {"project"}, {}, "https://api.example/v2/project"},
      // An id from outside cannot add path levels, climb, or start a query.
      {"https://api.example/v2", {"../../admin"}, {}, "https://api.example/v2/..%2F..%2Fadmin"},
      {"https://api.example/v2", {".."}, {}, "https://api.example/v2/%2E%2E"},
      {"https://api.example/v2", {"."}, {}, "https://api.example/v2/%2E"},
      {"https://api.example/v2", {"a?b#c"}, {}, "https://api.example/v2/a%3Fb%23c"},
      {"https://api.example/v2",
       {"search"},
       {{"query", "fast & light"}, {"facets", "[[\"x\"]]"}},
       "https://api.example/v2/search?query=fast%20%26%20light&facets=%5B%5B%22x%22%5D%5D"},
      {"https://api.example", {}, {{"a", "1"}}, "https://api.example?a=1"},
  };
  for (const auto& c : cases) EXPECT_EQ(build_url(c.base, c.segments, c.query), c.expected) << c.expected;
}

TEST(UrlRefusal, AllowsHttpsAnywhereAndHttpOnlyOnLoopback) {
  struct Case {
    std::string url;
    bool allowed;
  };
  const std::vector<Case> cases = {
      {"https://api.modrinth.com/v2/search", true},
      {"HTTPS://Example.COM/x", true},
      {"http://127.0.0.1:8080/x", true},
      {"http://127.45.6.7/x", true},
      {"http://localhost:1234/x", true},
      {"http://LOCALHOST/x", true},
      {"http://[::1]:9000/x", true},
      {"http://example.com/x", false},
      {"http://128.0.0.1/x", false},
      {"http://10.0.0.1/x", false},
      {"http://127.0.0.1.example.com/x", false},
      {"http://localhost.example.com/x", false},
      {"file:///etc/passwd", false},
      {"ftp://example.com/x", false},
      {"gopher://127.0.0.1/x", false},
      {"not a url", false},
      {"https://exa mple.com/", false},
      {"https://example.com/a\nb", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(!url_refusal(c.url).has_value(), c.allowed) << c.url;
}

TEST(ParseUrl, AbsoluteAddressesParseAndOthersGiveTheReadersReason) {
  struct Case {
    std::string text;
    std::string expected;  // "scheme host port" or "!reason"
  };
  const std::vector<Case> cases = {
      {"https://updates.example.com/kavro/latest.json", "https updates.example.com 443"},
      {"HTTPS://User@Updates.Example.com:8443/x?y#z", "https updates.example.com 8443"},
      {"https://[::1]:9/latest.json", "https [::1] 9"},
      {"http://127.0.0.1:80", "http 127.0.0.1 80"},
      {"ftp://mirror.example/latest.json", "ftp mirror.example 21"},
      {"", "!relative URL without a base"},
      {"not a url", "!relative URL without a base"},
      {"/kavro/latest.json", "!relative URL without a base"},
      {"updates.example.com/latest.json", "!relative URL without a base"},
      {"https://", "!empty host"},
      {"https://:443/x", "!empty host"},
      {"https://host:99999/", "!invalid port number"},
      {"https://host:8x/", "!invalid port number"},
      {"https://bad host/", "!invalid domain character"},
      {"https://[zz]/", "!invalid IPv6 address"},
      {"https://host/a b", "!invalid path"},
      {"https://host/a\x01b", "!invalid character"},
      {"https://host/a\x7F", "!invalid character"},
  };
  for (const auto& c : cases) {
    const auto parsed = parse_url(c.text);
    const std::string got =
        parsed ? fmt::format("{} {} {}", parsed->scheme, parsed->host, parsed->port) : "!" + parsed.error().display();
    EXPECT_EQ(got, c.expected) << c.text;
    if (!parsed) {
      EXPECT_EQ(parsed.error().kind, ErrorKind::invalid) << c.text;
    }
  }
}

TEST(HttpsUrlRefusal, OnlyHttpsPassesAndOtherRefusalsKeepTheirReason) {
  EXPECT_EQ(https_url_refusal("https://updates.example.com/latest.json"), std::nullopt);
  EXPECT_EQ(https_url_refusal("http://127.0.0.1:8080/p.zip"), "the address does not use https");
  EXPECT_EQ(https_url_refusal("http://updates.example.com/p.zip"), url_refusal("http://updates.example.com/p.zip"));
  EXPECT_EQ(https_url_refusal("ftp://127.0.0.1/p.zip"), "the scheme ftp is not allowed");
  EXPECT_EQ(https_url_refusal("not a url"), "the address cannot be parsed");
}

TEST(UrlOrigin, ComparesSchemeHostAndPort) {
  EXPECT_EQ(url_origin("https://Example.com/a?b"), "https://example.com:443");
  EXPECT_EQ(url_origin("https://example.com:443/other"), url_origin("https://example.com/a"));
  EXPECT_NE(url_origin("https://example.com/a"), url_origin("http://example.com/a"));
  EXPECT_NE(url_origin("https://example.com/a"), url_origin("https://cdn.example.com/a"));
  EXPECT_NE(url_origin("http://127.0.0.1:80/a"), url_origin("http://localhost:80/a"));
  EXPECT_EQ(url_origin("::nonsense"), "");
}

TEST(HeaderRefusal, RefusesLineBreaksAndBadNames) {
  EXPECT_FALSE(header_refusal("x-api-key", "abc123"));
  EXPECT_FALSE(header_refusal("Authorization", "Bearer a.b.c"));
  EXPECT_FALSE(header_refusal("X-Empty", ""));
  EXPECT_TRUE(header_refusal("x-api-key", "abc\r\nX-Injected: 1"));
  EXPECT_TRUE(header_refusal("x-api-key", "abc\nX-Injected: 1"));
  EXPECT_TRUE(header_refusal("x-api-key", "abc\r"));
  EXPECT_TRUE(header_refusal("x-api-key", std::string("abc\0def", 7)));
  EXPECT_TRUE(header_refusal("Bad Name", "v"));
  EXPECT_TRUE(header_refusal("Bad:Name", "v"));
  EXPECT_TRUE(header_refusal("", "v"));
}

TEST(CredentialHeaders, AreRecognisedInAnyCase) {
  for (const char* name : {"Authorization", "x-api-key", "X-API-KEY", "Cookie", "Proxy-Authorization"})
    EXPECT_TRUE(is_credential_header(name)) << name;
  for (const char* name : {"Accept", "Content-Type", "User-Agent", "x-api-keys"})
    EXPECT_FALSE(is_credential_header(name)) << name;
}

}  // namespace
}  // namespace kavro
