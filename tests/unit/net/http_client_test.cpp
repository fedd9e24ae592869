#include "net/http_client.hpp"

#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/base64.hpp"
#include "core/cancellation.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "unit/net/loopback_listener.hpp"

namespace kiln {
namespace {

using test::FakeServer;

// One HTTPS fake per test process; every test talks to it through scenario paths.
class HttpClientTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new FakeServer("http.js", FakeServer::tls_args()); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->started()); }

    static std::string url(const std::string& path) { return server_->url("https", path); }

    static HttpRequest request(std::string method, const std::string& path, int timeout_ms = 5000) {
        HttpRequest r;
        r.method = std::move(method);
        r.url = url(path);
        r.timeout_ms = timeout_ms;
        return r;
    }

    // Requests the fake has seen for `target` (exact request target). The fake reports each
    // request before answering it, but its report may still be in the pipe when our client
    // returns: `expected` waits (briefly) for that many to show up.
    static std::size_t seen(const std::string& target, std::size_t expected = 0) {
        const std::string needle = "\"target\":\"" + target + "\"";
        if (expected > 0)
            server_->wait_for_events(needle, expected, std::chrono::seconds(2));
        return server_->count_events(needle);
    }

    static FakeServer* server_;
};

FakeServer* HttpClientTest::server_ = nullptr;

struct ExchangeCase {
    const char* name;
    const char* method;
    const char* path;
    int timeout_ms;
    int status;            // expected status (also checked on failure, 0 when nothing parsed)
    const char* body;      // expected body (success only)
    const char* error;     // expected error message; empty: success
    std::size_t requests;  // how many times the request reached the server
};

void PrintTo(const ExchangeCase& c, std::ostream* os) {
    *os << c.name;
}

class HttpClientExchanges : public HttpClientTest,
                            public ::testing::WithParamInterface<ExchangeCase> {};

TEST_P(HttpClientExchanges, Behaves) {
    const ExchangeCase& c = GetParam();
    test::LogCapture quiet(LogLevel::Off);
    const std::size_t before = seen(c.path);
    Error error;
    const HttpResponse response =
        HttpClient::execute(request(c.method, c.path, c.timeout_ms), error);
    EXPECT_EQ(error.message, c.error);
    EXPECT_EQ(response.status, c.status);
    if (std::string(c.error).empty()) {
        EXPECT_EQ(response.body, c.body);
    }
    // Events are printed before the fake answers, so they are all in by now.
    EXPECT_EQ(seen(c.path, before + c.requests) - before, c.requests);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, HttpClientExchanges,
    ::testing::Values(
        ExchangeCase{"ChunkedWithExtensions", "GET", "/chunked", 5000, 200, "hello world", "", 1},
        ExchangeCase{"BadChunkSize", "GET", "/bad-chunk", 5000, 200, "", "Invalid chunk size", 3},
        ExchangeCase{"ChunkedCutOff", "GET", "/chunked-truncated", 5000, 200, "",
                     "Connection closed before the HTTP body was complete", 3},
        ExchangeCase{"TruncatedBody", "GET", "/truncated", 5000, 200, "",
                     "Truncated HTTP body (expected 10, got 4)", 3},
        ExchangeCase{"UntilClose", "GET", "/until-close", 5000, 200, "first part, second part", "",
                     1},
        ExchangeCase{"LengthWinsOverChunkLook", "GET", "/length-looks-chunked", 5000, 200,
                     "5\r\nhello\r\n", "", 1},
        ExchangeCase{"Continue100", "GET", "/continue", 5000, 200, "after continue", "", 1},
        ExchangeCase{"NoContentOnOpenConnection", "GET", "/no-content", 5000, 204, "", "", 1},
        ExchangeCase{"HeadHasNoBody", "HEAD", "/head", 5000, 200, "", "", 1},
        ExchangeCase{"EmptyLengthOnOpenConnection", "POST", "/empty-keepalive", 5000, 200, "", "",
                     1},
        ExchangeCase{"NotFoundIsAResponse", "GET", "/status?code=404&body=missing", 5000, 404,
                     "missing", "", 1},
        ExchangeCase{"ServerErrorIsAResponse", "DELETE", "/status?code=503&body=busy", 5000, 503,
                     "busy", "", 1},
        ExchangeCase{"GetEmpty200TriedThrice", "GET", "/empty-200", 5000, 200, "", "", 3},
        ExchangeCase{"HeadersCutOff", "GET", "/close-early", 5000, 0, "",
                     "Connection closed before HTTP headers were complete", 3},
        ExchangeCase{"StalledGetTimesOutThrice", "GET", "/stall", 300, 0, "", "Receive timed out",
                     3},
        ExchangeCase{"StalledPostIsSentOnce", "POST", "/stall", 300, 0, "", "Receive timed out", 1},
        ExchangeCase{"StalledPatchIsSentOnce", "PATCH", "/stall-headers", 300, 0, "",
                     "Receive timed out", 1},
        ExchangeCase{"RelativeRedirectChain", "GET", "/chain?n=7", 5000, 200, "arrived", "", 1},
        ExchangeCase{"EightRedirectsAreTooMany", "GET", "/chain?n=8", 5000, 302, "",
                     "Too many HTTP redirects", 1},
        ExchangeCase{"RedirectWithoutLocation", "GET", "/redirect?code=301", 5000, 301, "moved", "",
                     1}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(HttpClientTest, RedirectChainVisitsEveryHop) {
    std::vector<std::size_t> before;
    for (int n = 0; n <= 8; ++n)
        before.push_back(seen("/chain?n=" + std::to_string(n)));
    Error error;
    const HttpResponse response = HttpClient::execute(request("GET", "/chain?n=8"), error);
    EXPECT_EQ(error.message, "Too many HTTP redirects");
    // The first request and seven redirects were followed; the eighth is not.
    for (int n = 1; n <= 8; ++n) {
        EXPECT_EQ(seen("/chain?n=" + std::to_string(n), before[n] + 1) - before[n], 1u) << n;
    }
    EXPECT_EQ(seen("/chain?n=0") - before[0], 0u);
}

TEST_F(HttpClientTest, SeeOtherBecomesGetWithoutBody) {
    HttpRequest r = request("POST", "/redirect?code=303&location=/echo");
    r.body = "payload";
    r.headers["X-Keep"] = "kept";
    Error error;
    const HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_NE(response.body.find("\"method\":\"GET\""), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("\"body\":\"\""), std::string::npos);
    EXPECT_NE(response.body.find("[\"X-Keep\",\"kept\"]"), std::string::npos);
    EXPECT_EQ(response.body.find("Content-Length"), std::string::npos);
}

TEST_F(HttpClientTest, TemporaryRedirectKeepsMethodAndBody) {
    HttpRequest r = request("POST", "/redirect?code=307&location=echo");
    r.body = "payload";
    Error error;
    const HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_NE(response.body.find("\"method\":\"POST\""), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("\"body\":\"payload\""), std::string::npos);
}

TEST_F(HttpClientTest, CredentialsStayWithTheirOrigin) {
    struct Case {
        std::string location;
        bool keeps_credentials;
    };
    const std::string port = std::to_string(server_->port());
    for (const Case& c : {Case{"/echo", true}, Case{"https://127.0.0.1:" + port + "/echo", true},
                          Case{"https://localhost:" + port + "/echo", false}}) {
        SCOPED_TRACE(c.location);
        HttpRequest r = request("GET", "/redirect?code=302&location=" + c.location);
        r.headers["Authorization"] = "Bot secret-token";
        r.headers["cookie"] = "session=1";
        Error error;
        const HttpResponse response = HttpClient::execute(r, error);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(response.body.find("secret-token") != std::string::npos, c.keeps_credentials)
            << response.body;
        EXPECT_EQ(response.body.find("session=1") != std::string::npos, c.keeps_credentials);
    }
}

TEST_F(HttpClientTest, NeverFollowsHttpsToHttp) {
    test::LogCapture quiet(LogLevel::Off);
    Error error;
    const HttpResponse response = HttpClient::execute(
        request("GET", "/redirect?code=302&location=http://127.0.0.1:9/echo"), error);
    EXPECT_EQ(error.message, "Refusing to follow a redirect from https to http");
    EXPECT_EQ(error.module, "http");
    EXPECT_EQ(response.status, 302);
}

TEST_F(HttpClientTest, RequestHeadAsSent) {
    HttpRequest r = request("POST", "/echo");
    r.body = "a=1";
    Error error;
    HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    const std::string& echo = response.body;
    EXPECT_NE(echo.find("[\"Host\",\"127.0.0.1:" + std::to_string(server_->port()) + "\"]"),
              std::string::npos)
        << echo;
    EXPECT_NE(echo.find("[\"Connection\",\"close\"]"), std::string::npos);
    EXPECT_NE(
        echo.find("[\"User-Agent\",\"DiscordBot (https://github.com/ravelin-rt/ravelin, 1.0.0)\"]"),
        std::string::npos);
    EXPECT_NE(echo.find("[\"Content-Length\",\"3\"]"), std::string::npos);
    EXPECT_NE(echo.find("[\"Accept-Encoding\",\"identity\"]"), std::string::npos);
    EXPECT_NE(echo.find("\"body\":\"a=1\""), std::string::npos);

    // A caller's user agent (any letter case) replaces the default; an empty POST has no length.
    HttpRequest own = request("POST", "/echo");
    own.headers["user-agent"] = "MyBot/2";
    response = HttpClient::execute(own, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_NE(response.body.find("[\"user-agent\",\"MyBot/2\"]"), std::string::npos)
        << response.body;
    EXPECT_EQ(response.body.find("DiscordBot"), std::string::npos);
    EXPECT_EQ(response.body.find("Content-Length"), std::string::npos);
}

TEST_F(HttpClientTest, DuplicateResponseHeadersKeepTheFirst) {
    Error error;
    const HttpResponse response = HttpClient::execute(request("GET", "/duplicate-headers"), error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(response.headers.at("Set-Cookie"), "a=1");
    EXPECT_EQ(response.headers.at("X-Case"), "upper");
    EXPECT_EQ(response.headers.at("x-case"), "lower");
    EXPECT_EQ(response.header("x-CASE"), "upper");
}

TEST_F(HttpClientTest, ProgressFollowsTheDownload) {
    constexpr std::int64_t kSize = 3 * 1024 * 1024 + 17;
    std::vector<std::pair<std::int64_t, std::int64_t>> calls;
    HttpRequest r = request("GET", "/bytes?n=" + std::to_string(kSize));
    r.on_progress = [&](std::int64_t received, std::int64_t total) {
        calls.emplace_back(received, total);
    };
    Error error;
    const HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    ASSERT_EQ(response.body.size(), static_cast<std::size_t>(kSize));
    EXPECT_EQ(response.body.substr(0, 4), "abcd");
    ASSERT_GE(calls.size(), 2u);
    for (std::size_t i = 1; i < calls.size(); ++i)
        EXPECT_GE(calls[i].first, calls[i - 1].first);
    EXPECT_EQ(calls.back(), std::make_pair(kSize, kSize));
}

TEST_F(HttpClientTest, FailedConnectsAreRetriedAndLoggedWithoutSecrets) {
    // A port that was just free: nothing listens there.
    std::uint16_t closed_port;
    {
        FakeServer gone("http.js", {"--plain"});
        closed_port = gone.port();
    }
    test::LogCapture log(LogLevel::Warn);
    HttpRequest r;
    r.method = "POST";
    r.url = "https://127.0.0.1:" + std::to_string(closed_port) +
            "/api/v10/webhooks/123/SECRETTOKEN/messages?wait=SECRETQUERY";
    r.body = "{}";
    r.timeout_ms = 2000;
    Error error;
    HttpClient::execute(r, error);
    EXPECT_NE(error.message.find("connect() failed: "), std::string::npos) << error.message;
    EXPECT_EQ(error.function, "Socket.connect");
    // Nothing was sent, so even a POST is tried three times.
    const std::string text = log.text();
    EXPECT_EQ(log.count("[WARN] [http] POST https://127.0.0.1:"), 3u) << text;
    EXPECT_EQ(log.count(", retry 3"), 1u) << text;
    EXPECT_EQ(text.find("SECRET"), std::string::npos) << text;
    EXPECT_NE(text.find("/webhooks/123/[redacted]/messages?[redacted]"), std::string::npos) << text;
}

TEST_F(HttpClientTest, StalledPostWarnsOnceWithoutRetry) {
    test::LogCapture log(LogLevel::Warn);
    const std::size_t before = seen("/stall?token=abc");
    Error error;
    HttpClient::execute(request("POST", "/stall?token=abc", 300), error);
    EXPECT_EQ(error.message, "Receive timed out");
    EXPECT_EQ(seen("/stall?token=abc", before + 1) - before, 1u);
    EXPECT_EQ(log.count("not retried"), 1u) << log.text();
    EXPECT_EQ(log.text().find("token=abc"), std::string::npos);
}

TEST_F(HttpClientTest, BadUrlFailsWithoutConnecting) {
    Error error;
    HttpRequest r;
    r.url = "ftp://example.test/file";
    HttpClient::execute(r, error);
    EXPECT_EQ(error.message, "Unsupported URL scheme: ftp");
    EXPECT_EQ(error.module, "network");
    EXPECT_EQ(error.function, "HttpClient.execute");
}

// Whatever a script puts into a URL, a method or a header must not reach the wire as extra
// header lines or requests: each attempt fails before anything is sent.
TEST_F(HttpClientTest, InjectionAttemptsFailBeforeSending) {
    struct Case {
        const char* name;
        std::string method;
        std::string path;
        std::map<std::string, std::string> headers;
        std::string message;
        const char* module;
    };
    const std::vector<Case> cases = {
        {"request line through the URL",
         "GET",
         "/echo?q=a HTTP/1.1\r\nX-Injected: 1",
         {},
         "Invalid character in URL",
         "network"},
        {"header through the URL",
         "GET",
         "/echo?q=a\r\nX-Injected: 1",
         {},
         "Invalid character in URL",
         "network"},
        {"space in the path", "GET", "/echo x", {}, "Invalid character in URL", "network"},
        {"header through the method",
         "GET /echo HTTP/1.1\r\nX-Injected: 1\r\n\r\nGET",
         "/echo",
         {},
         "Invalid HTTP method: \"GET /echo HTTP/1.1\\r\\nX-Injected: 1\\r\\n\\r\\nGET\"",
         "http"},
        {"empty method", "", "/echo", {}, "Invalid HTTP method: \"\"", "http"},
        {"NUL in the method",
         std::string("GE\0T", 4),
         "/echo",
         {},
         "Invalid HTTP method: \"GE\\x00T\"",
         "http"},
        {"header through a header name",
         "GET",
         "/echo",
         {{"X-A: 1\r\nX-Injected", "1"}},
         "Invalid HTTP header name: \"X-A: 1\\r\\nX-Injected\"",
         "http"},
        {"space in a header name",
         "GET",
         "/echo",
         {{"X Injected", "1"}},
         "Invalid HTTP header name: \"X Injected\"",
         "http"},
        {"empty header name",
         "GET",
         "/echo",
         {{"", "1"}},
         "Invalid HTTP header name: \"\"",
         "http"},
        {"header through a header value",
         "POST",
         "/echo",
         {{"X-Test", "a\r\nX-Injected: 1"}},
         "Invalid value for HTTP header X-Test",
         "http"},
        {"bare line feed in a value",
         "GET",
         "/echo",
         {{"X-Test", "a\nX-Injected: 1"}},
         "Invalid value for HTTP header X-Test",
         "http"},
        {"NUL in a value",
         "GET",
         "/echo",
         {{"X-Test", std::string("a\0b", 3)}},
         "Invalid value for HTTP header X-Test",
         "http"},
        {"DEL in a value",
         "GET",
         "/echo",
         {{"X-Test", "a\x7F"}},
         "Invalid value for HTTP header X-Test",
         "http"},
        {"header through a redirect",
         "GET",
         "/redirect?code=302&location=/echo%0DX-Injected:%201",
         {},
         "Invalid character in URL",
         "network"},
        {"space in a redirect",
         "GET",
         "/redirect?code=302&location=/echo%20X-Injected:%201",
         {},
         "Invalid character in URL",
         "network"},
    };
    test::LogCapture quiet(LogLevel::Off);
    const std::size_t echoes_before = seen("/echo");
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        HttpRequest r = request(c.method, "/");
        r.url = url("") + c.path;
        r.headers = c.headers;
        Error error;
        const HttpResponse response = HttpClient::execute(r, error);
        EXPECT_EQ(error.message, c.message);
        EXPECT_EQ(error.module, c.module);
        EXPECT_EQ(error.function, "HttpClient.execute");
        EXPECT_NE(response.status, 200);
    }
    // The fake reports every header it received as ["name","value"].
    EXPECT_EQ(server_->count_events("[\"X-Injected\""), 0u);
    EXPECT_EQ(seen("/echo"), echoes_before);
}

TEST_F(HttpClientTest, HarmlessHeaderBytesAreSentAsGiven) {
    HttpRequest r = request("get", "/echo");  // methods are case-sensitive tokens
    r.headers["X-Tab"] = "a\tb";
    r.headers["X-Text"] = "caf\xC3\xA9 !#$%&'()*+,-./:;<=>?@[\\]^_`{|}~";
    Error error;
    const HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_NE(response.body.find("\"method\":\"get\""), std::string::npos) << response.body;
    EXPECT_NE(response.body.find("[\"X-Tab\",\"a\\tb\"]"), std::string::npos) << response.body;
}

TEST_F(HttpClientTest, RedirectLocationIsTrimmed) {
    Error error;
    const HttpResponse response =
        HttpClient::execute(request("GET", "/redirect?code=302&location=%20%20/echo%09%20"), error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(response.status, 200);
    EXPECT_NE(response.body.find("\"target\":\"/echo\""), std::string::npos) << response.body;
}

// A body beyond the limit ends the download where it crosses the limit, whether announced or
// not, and is not requested again (a retry would only download it once more to fail again).
TEST_F(HttpClientTest, BodyLimitEndsTheDownloadOnce) {
    test::LogCapture quiet(LogLevel::Off);
    for (const char* path :
         {"/bytes?n=5000", "/until-close", "/chunked", "/endless", "/endless?chunked=1"}) {
        SCOPED_TRACE(path);
        const std::size_t before = seen(path);
        HttpRequest r = request("GET", path);
        r.max_body_bytes = 10;
        Error error;
        HttpClient::execute(r, error);
        EXPECT_EQ(error.message, "HTTP response body exceeds 10 bytes");
        EXPECT_EQ(error.module, "http");
        EXPECT_EQ(error.cause, ErrorCause::BodyTooLarge);
        EXPECT_EQ(seen(path, before + 1) - before, 1u);
    }
    HttpRequest fits = request("GET", "/bytes?n=5000");
    fits.max_body_bytes = 5000;
    Error error;
    EXPECT_EQ(HttpClient::execute(fits, error).body.size(), 5000u);
    EXPECT_FALSE(error) << error.message;
}

// Credentials written into a URL go out as Basic authorization, as curl sends them, and nowhere
// else: not in the Host header, not in any log line, not in an error. A header the caller sets
// itself wins.
TEST_F(HttpClientTest, UrlCredentialsBecomeBasicAuthorizationOnly) {
    const std::string port = std::to_string(server_->port());
    test::LogCapture log(LogLevel::Trace);
    HttpRequest r;
    r.url = "https://bot:p%40SECRET@127.0.0.1:" + port + "/echo";
    Error error;
    HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_NE(
        response.body.find("[\"Authorization\",\"Basic " + base64_encode("bot:p@SECRET") + "\"]"),
        std::string::npos)
        << response.body;
    EXPECT_NE(response.body.find("[\"Host\",\"127.0.0.1:" + port + "\"]"), std::string::npos);

    r.headers["authorization"] = "Bearer own";
    response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_NE(response.body.find("[\"authorization\",\"Bearer own\"]"), std::string::npos);
    EXPECT_EQ(response.body.find("Basic"), std::string::npos) << response.body;

    // A host that cannot be reached: the attempts' warnings and the error name the host only.
    std::uint16_t closed_port;
    {
        FakeServer gone("http.js", {"--plain"});
        closed_port = gone.port();
    }
    HttpRequest refused;
    refused.url = "http://bot:SECRET@127.0.0.1:" + std::to_string(closed_port) + "/x";
    refused.timeout_ms = 2000;
    HttpClient::execute(refused, error);
    EXPECT_TRUE(error);
    EXPECT_EQ(error.format().find("SECRET"), std::string::npos) << error.format();
    EXPECT_EQ(log.text().find("SECRET"), std::string::npos) << log.text();
    EXPECT_NE(log.text().find("http://[redacted]@127.0.0.1:"), std::string::npos) << log.text();
}

// Cancelling from another thread ends a request at once wherever it waits: for the answer, in
// the middle of a body without end, in a TLS handshake the peer never answers, or before it
// starts. Nothing is retried afterwards, and the outcome is the cancel, not a timeout or a
// truncated body.
class HttpClientCancel : public HttpClientTest {};

TEST_F(HttpClientCancel, EndsTheRequestWhereverItWaits) {
    test::LogCapture quiet(LogLevel::Off);
    test::LoopbackListener silent;  // accepts connections into its backlog and never speaks TLS
    struct Case {
        std::string url;
        std::string target;  // what the fake sees once the request is under way; empty: none
    };
    const Case cases[] = {
        {url("/stall?cancel=1"), "/stall?cancel=1"},
        {url("/stall-headers?cancel=2"), "/stall-headers?cancel=2"},
        {url("/endless?cancel=3"), "/endless?cancel=3"},
        {"https://127.0.0.1:" + std::to_string(silent.port()) + "/handshake", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.url);
        HttpRequest r;
        r.url = c.url;
        r.timeout_ms = 60000;  // far beyond the test's own time limit
        r.cancellation = std::make_shared<Cancellation>();
        Error error;
        std::thread worker([&] { HttpClient::execute(r, error); });
        if (!c.target.empty()) {
            EXPECT_TRUE(server_->wait_for_events("\"target\":\"" + c.target + "\"", 1));
        } else {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        r.cancellation->cancel();
        worker.join();
        EXPECT_EQ(error.message, "HTTP request cancelled");
        EXPECT_TRUE(error.cancelled());
        if (!c.target.empty()) {
            EXPECT_EQ(seen(c.target), 1u);
        }
    }

    // Cancelled before it starts: nothing reaches the server.
    HttpRequest late = request("GET", "/echo?cancel=4");
    late.cancellation = std::make_shared<Cancellation>();
    late.cancellation->cancel();
    Error error;
    HttpClient::execute(late, error);
    EXPECT_TRUE(error.cancelled());
    HttpClient::execute(request("GET", "/echo?after-cancel"), error);
    ASSERT_FALSE(error) << error.message;
    // The fake reports requests in the order they arrive: once the later one is in, an earlier
    // one would be too.
    EXPECT_EQ(seen("/echo?after-cancel", 1), 1u);
    EXPECT_EQ(seen("/echo?cancel=4"), 0u);
}

TEST(HttpClientRequestText, HostHeaderOfAnIpv6UrlHasBrackets) {
    struct Case {
        const char* url;
        const char* host_line;
    };
    for (const Case& c : {Case{"http://[::1]:8080/x", "Host: [::1]:8080\r\n"},
                          Case{"https://[::1]/x", "Host: [::1]\r\n"},
                          Case{"http://example.com:8080/x", "Host: example.com:8080\r\n"},
                          Case{"https://example.com:443/x", "Host: example.com\r\n"}}) {
        Error error;
        const Url url = Url::parse(c.url, error);
        ASSERT_FALSE(error);
        HttpRequest r;
        r.url = c.url;
        const std::string text = build_http_request_text(r, url);
        EXPECT_NE(text.find(c.host_line), std::string::npos) << text;
    }
}

TEST(HttpClientPlain, Ipv6PeerSeesABracketedHost) {
    if (!test::ipv6_loopback_available())
        GTEST_SKIP() << "no IPv6 loopback here";
    FakeServer v6("http.js", {"--plain", "--host", "::1"});
    ASSERT_TRUE(v6.started());
    HttpRequest r;
    r.url = "http://[::1]:" + std::to_string(v6.port()) + "/echo";
    Error error;
    const HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_NE(response.body.find("[\"Host\",\"[::1]:" + std::to_string(v6.port()) + "\"]"),
              std::string::npos)
        << response.body;
}

TEST(HttpClientPlain, ReadsUntilCloseOverPlainTcp) {
    FakeServer plain("http.js", {"--plain"});
    ASSERT_TRUE(plain.started());
    HttpRequest r;
    r.url = plain.url("http", "/until-close");
    Error error;
    const HttpResponse response = HttpClient::execute(r, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(response.body, "first part, second part");
}

}  // namespace
}  // namespace kiln
