#include "netcore/publicip/lookup_request.h"

#include <gtest/gtest.h>

namespace bcn {
namespace {

constexpr std::string_view kTail = "\r\nUser-Agent: Beaconbar\r\nAccept: */*\r\nConnection: close\r\n\r\n";

std::string expectedBytes(std::string_view target, std::string_view host) {
  return "GET " + std::string(target) + " HTTP/1.1\r\nHost: " + std::string(host) + std::string(kTail);
}

LookupRequest requestFor(std::string_view url) {
  auto request = makeLookupRequest(url);
  EXPECT_TRUE(request.has_value()) << url;
  return request.value_or(LookupRequest{});
}

TEST(LookupRequest, BuildsTheExactRequestBytes) {
  struct Case {
    const char* url;
    const char* target;
    const char* host;
  };
  const Case cases[] = {
      {"https://ifconfig.co/ip", "/ip", "ifconfig.co"},
      {"http://example.com", "/", "example.com"},
      {"http://example.com/", "/", "example.com"},
      {"http://example.com:8080/ip?format=text#section", "/ip?format=text", "example.com:8080"},
      {"http://example.com/ip?", "/ip?", "example.com"},
      {"http://example.com?only=query", "/?only=query", "example.com"},
      {"http://example.com/ip#fragment", "/ip", "example.com"},
      {"http://example.com/a%20b/c%2Fd?q=%41%20b&x", "/a%20b/c%2Fd?q=%41%20b&x", "example.com"},
      {"http://example.com/a//b/", "/a//b/", "example.com"},
      {"http://user:secret@example.com/ip", "/ip", "example.com"},
      {"http://ex%41mple.com/", "/", "ex%41mple.com"},
      {"http://192.0.2.7:81/ip", "/ip", "192.0.2.7:81"},
      {"http://[2001:db8::1]:8080/ip", "/ip", "[2001:db8::1]:8080"},
      // The scheme's own port, however written, is left out; another
      // scheme's default port is not the default here.
      {"https://example.com:443/ip", "/ip", "example.com"},
      {"http://example.com:80/ip", "/ip", "example.com"},
      {"http://example.com:00080/ip", "/ip", "example.com"},
      {"http://example.com:/ip", "/ip", "example.com"},
      {"http://example.com:443/ip", "/ip", "example.com:443"},
      {"https://example.com:80/ip", "/ip", "example.com:80"},
      {"https://[::1]:443/", "/", "[::1]"},
      {"HTTPS://Example.COM:8443/IP", "/IP", "Example.COM:8443"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(requestFor(c.url).bytes(), expectedBytes(c.target, c.host)) << c.url;
  }
}

TEST(LookupRequest, UsesTheExplicitPortElseTheSchemesDefault) {
  EXPECT_EQ(requestFor("https://a.example/ip").port, 443);
  EXPECT_EQ(requestFor("http://a.example/ip").port, 80);
  EXPECT_EQ(requestFor("https://a.example:8443/ip").port, 8443);
  EXPECT_EQ(requestFor("http://a.example:/ip").port, 80);  // empty port: the default
  EXPECT_EQ(requestFor("http://a.example:0/").port, 0);
  EXPECT_EQ(requestFor("http://a.example:65535/").port, 65535);
  EXPECT_EQ(requestFor("http://a.example:00080/").port, 80);
  EXPECT_TRUE(requestFor("https://a.example/").tls);
  EXPECT_FALSE(requestFor("http://a.example/").tls);
}

TEST(LookupRequest, ReadsTheSchemeInAnyLetterCase) {
  for (const char* url : {"HTTPS://a.example/ip", "Https://a.example/ip", "hTTpS://a.example/ip"}) {
    const auto request = requestFor(url);
    EXPECT_TRUE(request.tls) << url;
    EXPECT_EQ(request.port, 443) << url;
    EXPECT_EQ(request.host, "a.example") << url;
  }
  for (const char* url : {"HTTP://a.example/ip", "Http://a.example/ip"}) {
    const auto request = requestFor(url);
    EXPECT_FALSE(request.tls) << url;
    EXPECT_EQ(request.port, 80) << url;
  }
}

TEST(LookupRequest, KnowsAddressLiteralsFromNames) {
  const auto v6 = requestFor("https://[::1]:8443/");
  EXPECT_EQ(v6.host, "::1");  // resolved and checked without brackets
  EXPECT_TRUE(v6.ipLiteral);
  EXPECT_TRUE(requestFor("https://127.0.0.1/").ipLiteral);
  EXPECT_FALSE(requestFor("https://localhost/").ipLiteral);
  EXPECT_FALSE(requestFor("https://1.2.3.4.example/").ipLiteral);
}

TEST(LookupRequest, RejectsURLsThatCannotBeFetched) {
  for (const char* url : {
           "",
           "not a url",
           "ifconfig.co/ip",            // no scheme, no host
           "//ifconfig.co/ip",          // no scheme
           "ftp://ifconfig.co/ip",      // other scheme
           "FTP://ifconfig.co/ip",
           "httpx://ifconfig.co/ip",
           "HTTPSS://ifconfig.co/ip",
           "https:/ip",                 // no host
           "http:///ip",                // empty host
           "mailto:someone@example.com",
           "http://example.com:65536/",  // impossible ports
           "http://example.com:99999999999999999999/",
           "http://example.com:-1/",
           "http://example.com:8o/",
           "http://exa mple.com/",
           "http://example.com/a b",
           "http://example.com/\r\nX-Injected: 1",
       }) {
    const auto request = makeLookupRequest(url);
    ASSERT_FALSE(request.has_value()) << url;
    EXPECT_EQ(request.error(), PublicIPError::badURL()) << url;
  }
  EXPECT_FALSE(makeLookupRequest(std::string_view("http://example.com/\0x", 22)).has_value());
}

}  // namespace
}  // namespace bcn
