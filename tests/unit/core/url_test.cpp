#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/url.hpp"

namespace {

struct GoodCase {
    std::string text;
    std::string scheme;
    std::string host;
    std::uint16_t port;
    std::string path;
    std::string query;
    bool secure;
    std::string target;
    std::string user_info = {};
};

TEST(UrlParse, AcceptedUrls) {
    const std::vector<GoodCase> cases = {
        {"https://discord.com/api/v10/users/@me?x=1", "https", "discord.com", 443,
         "/api/v10/users/@me", "x=1", true, "/api/v10/users/@me?x=1"},
        {"HTTP://Example.COM", "http", "Example.COM", 80, "/", "", false, "/"},
        {"wss://gateway.example?v=10&encoding=json", "wss", "gateway.example", 443, "/",
         "v=10&encoding=json", true, "/?v=10&encoding=json"},
        {"ws://host:8080/a?b?c", "ws", "host", 8080, "/a", "b?c", false, "/a?b?c"},
        {"http://[::1]:8080/x", "http", "::1", 8080, "/x", "", false, "/x"},
        {"https://[fe80::1]", "https", "fe80::1", 443, "/", "", true, "/"},
        {"http://host?q=/path", "http", "host", 80, "/", "q=/path", false, "/?q=/path"},
        {"http://host:65535/", "http", "host", 65535, "/", "", false, "/"},
        {"https://host:0/", "https", "host", 0, "/", "", true, "/"},
        // User-info is not part of the host: it never reaches a name lookup or a Host header.
        {"http://user@host:81/p#frag", "http", "host", 81, "/p#frag", "", false, "/p#frag", "user"},
        {"https://bot:SECRET@host/x?y=@z", "https", "host", 443, "/x", "y=@z", true, "/x?y=@z",
         "bot:SECRET"},
        {"http://a:b@c@host:8080", "http", "host", 8080, "/", "", false, "/", "a:b@c"},
        {"ws://user:pw@[::1]:9000/gw", "ws", "::1", 9000, "/gw", "", false, "/gw", "user:pw"},
        {"https://host/users/@me", "https", "host", 443, "/users/@me", "", true, "/users/@me"},
    };
    for (const GoodCase& c : cases) {
        SCOPED_TRACE(c.text);
        kiln::Error error;
        kiln::Url url = kiln::Url::parse(c.text, error);
        ASSERT_TRUE(error.ok()) << error.message;
        EXPECT_EQ(url.scheme, c.scheme);
        EXPECT_EQ(url.user_info, c.user_info);
        EXPECT_EQ(url.host, c.host);
        EXPECT_EQ(url.port, c.port);
        EXPECT_EQ(url.path, c.path);
        EXPECT_EQ(url.query, c.query);
        EXPECT_EQ(url.secure, c.secure);
        EXPECT_EQ(url.target(), c.target);
        EXPECT_EQ(url.to_string().find('@' + c.host), std::string::npos) << url.to_string();
    }
}

// Credentials in a URL are sent as curl sends them: Basic, percent-decoded, user ":" password.
TEST(UrlCredentials, BasicAuthorizationFromUserInfo) {
    struct Case {
        const char* url;
        const char* authorization;
    };
    for (const Case& c :
         {Case{"http://Aladdin:open%20sesame@host/", "Basic QWxhZGRpbjpvcGVuIHNlc2FtZQ=="},
          Case{"http://user@host/", "Basic dXNlcjo="},
          Case{"http://a%3Ab:c:d@host/", "Basic YTpiOmM6ZA=="},
          Case{"http://%zz:100%@host/", "Basic JXp6OjEwMCU="}, Case{"http://host/", ""}}) {
        SCOPED_TRACE(c.url);
        kiln::Error error;
        const kiln::Url url = kiln::Url::parse(c.url, error);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(url.basic_authorization(), c.authorization);
    }
}

TEST(UrlParse, RejectedUrlsAreErrorsNotExceptions) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"discord.com/api", "URL must include a scheme, e.g. https://example.com"},
        {"", "URL must include a scheme, e.g. https://example.com"},
        {"ftp://example.com/", "Unsupported URL scheme: ftp"},
        {"FTP://example.com/", "Unsupported URL scheme: ftp"},
        {"https://", "URL is missing a host"},
        {"https:///path", "URL is missing a host"},
        {"https://?q", "URL is missing a host"},
        {"http://:80/", "URL is missing a host"},
        {"http://[]:80/", "URL is missing a host"},
        {"http://[::1/x", "Invalid IPv6 URL"},
        {"http://host:/", "Invalid port in URL: \"\""},
        {"http://host:abc/", "Invalid port in URL: \"abc\""},
        {"http://host:80abc/", "Invalid port in URL: \"80abc\""},
        {"http://host:65536/", "Invalid port in URL: \"65536\""},
        {"http://host:99999999999/", "Invalid port in URL: \"99999999999\""},
        {"http://host:-1/", "Invalid port in URL: \"-1\""},
        {"http://host: 80/", "Invalid character in URL"},
        {"http://[::1]:/", "Invalid port in URL: \"\""},
        {"http://[::1]:x/", "Invalid port in URL: \"x\""},
        {"http://user:pw@/x", "URL is missing a host"},
        {"http://user:pw@:80/x", "URL is missing a host"},
    };
    for (const auto& [text, message] : cases) {
        SCOPED_TRACE(text);
        kiln::Error error;
        kiln::Url url;
        ASSERT_NO_THROW(url = kiln::Url::parse(text, error));
        EXPECT_EQ(error.code, kiln::kErrNetwork);
        EXPECT_EQ(error.module, "network");
        EXPECT_EQ(error.function, "Url.parse");
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(url.scheme, "");
        EXPECT_EQ(url.host, "");
        EXPECT_EQ(url.port, 0);
        EXPECT_EQ(url.path, "");
        EXPECT_FALSE(url.secure);
    }
}

// Bytes that would end a request line or a header where the URL is written: space, every
// control byte and DEL, in any part of the URL.
TEST(UrlParse, RefusesBytesThatCouldInjectHeaders) {
    const std::vector<std::string> cases = {
        "https://x/search?q=a HTTP/1.1\r\nX-Injected: 1",
        "https://x/search?q=a\r\nX-Injected: 1",
        "https://x/a b",
        "https://x/a\tb",
        "https://x/a\nb",
        std::string("https://x/a\0b", 13),
        "https://x/a\x7F",
        "https://x/a\x1F",
        "https://ho st/",
        "https://host\r\nX-Injected: 1/",
        "https://[::1\r\n]/",
        "https://host:80\r\n/",
        "https://x?q=\r\n",
        "https://x/ ",
        " https://x/",
    };
    for (const std::string& text : cases) {
        SCOPED_TRACE(testing::PrintToString(text));
        kiln::Error error;
        const kiln::Url url = kiln::Url::parse(text, error);
        EXPECT_EQ(error.message, "Invalid character in URL");
        EXPECT_EQ(error.function, "Url.parse");
        EXPECT_EQ(url.host, "");
    }
    // Bytes above 0x7F (UTF-8 in a path) and percent-escapes stay allowed.
    for (const std::string text : {"https://x/caf\xC3\xA9", "https://x/a%20b%0D%0A"}) {
        kiln::Error error;
        EXPECT_EQ(kiln::Url::parse(text, error).path, text.substr(9));
        EXPECT_TRUE(error.ok()) << error.message;
    }
}

TEST(UrlAuthority, BracketsForIpv6AndPortOnlyWhenNotDefault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"http://[::1]:8080/x", "[::1]:8080"},
        {"http://[::1]/x", "[::1]"},
        {"https://[fe80::1]:443/", "[fe80::1]"},
        {"wss://[2001:db8::7]:8443/", "[2001:db8::7]:8443"},
        {"http://host:80/", "host"},
        {"http://host:8080/", "host:8080"},
        {"https://host:0/", "host"},
        {"ws://Host.Example:443/", "Host.Example:443"},
    };
    for (const auto& [text, expected] : cases) {
        kiln::Error error;
        EXPECT_EQ(kiln::Url::parse(text, error).authority(), expected) << text;
        EXPECT_TRUE(error.ok());
    }
}

TEST(UrlToString, PortOnlyWhenNotDefault) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"https://host:443/a?b", "https://host/a?b"},
        {"https://host:8443/a", "https://host:8443/a"},
        {"http://host:80", "http://host/"},
        {"ws://host:443/", "ws://host:443/"},
        {"wss://host:80/", "wss://host:80/"},
        {"http://[::1]:8080/x?y", "http://[::1]:8080/x?y"},
    };
    for (const auto& [text, expected] : cases) {
        kiln::Error error;
        EXPECT_EQ(kiln::Url::parse(text, error).to_string(), expected) << text;
        EXPECT_TRUE(error.ok());
    }
}

TEST(UrlResolveLocation, RedirectTargets) {
    struct Case {
        std::string base, location, expected;
    };
    const std::vector<Case> cases = {
        {"https://h:8443/a/b?x", "c?y", "https://h:8443/a/c?y"},
        {"https://h:8443/a/b?x", "/z", "https://h:8443/z"},
        {"https://h/a/b?x", "/z?q=1", "https://h/z?q=1"},
        {"https://h/a/b", "https://other/p", "https://other/p"},
        {"https://h/a/b", "http://other/p", "http://other/p"},
        {"https://h/a/", "c", "https://h/a/c"},
        {"https://h", "c", "https://h/c"},
        {"https://h/a/b", "../c", "https://h/a/../c"},
        {"not a url", "/z", "/z"},
        {"http://[::1]:81/a", "/b", "http://[::1]:81/b"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(kiln::resolve_location(c.base, c.location), c.expected)
            << c.base << " + " << c.location;
    }
}

}  // namespace
