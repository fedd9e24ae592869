/*
 * Tests the Discord REST client and the helpers it is built from. The first tests call pure
 * functions directly: URL building, origin comparison, audit-reason extraction, bot token checks,
 * token redaction and API base selection from KILN_DISCORD_API and KILN_DISCORD_RATE_LIMIT. The
 * RestTest fixture then runs Rest against one DiscordRestFake shared by the whole suite. Each test
 * scripts responses per method and route, sends through Rest::request, and reads back what the
 * fake recorded: headers, body, query and multipart parts. Rate-limit waits go to a RateLimiter
 * driven by a test::StepClock, so waits are recorded as milliseconds instead of passing, except in
 * the tests that build their own limiter on the real clock.
 */
#include "discord/rest/rest.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discord/bot_token.hpp"
#include "discord/rest/api_base.hpp"
#include "discord/rest/audit_reason.hpp"
#include "discord/rest/multipart.hpp"
#include "discord/rest/rest_url.hpp"
#include "discord/token_redaction.hpp"
#include "discord_rest_fake.hpp"
#include "net/user_agent.hpp"
#include "support/log_capture.hpp"
#include "test_clocks.hpp"

namespace kiln::discord {
namespace {

using test::DiscordRestFake;
using test::recorded_bytes;
using test::recorded_header;

// Bot token used throughout. It is printable text longer than twenty bytes, so both token checks
// accept it. Later tests search logs and error messages for this exact text to prove it was
// redacted.
constexpr const char* kToken = "MTIzNDU2Nzg5MDEyMzQ1Njc4.GhIjKl.s3cr3t-b0t_t0ken";

// ---------------------------------------------------------------------------------------------
// Pure helpers

TEST(RestUrl, PathsUnderTheBaseAndAbsoluteUrls) {
    // One case per path: the path or URL given to rest_url, and the full URL expected back.
    struct Case {
        const char* path;
        const char* url;
    };
    // The base has no trailing slash. Relative paths with or without a leading slash must both end
    // up with exactly one '/' after it.
    const char* base = "https://discord.com/api/v10";
    for (const Case& c : {
             Case{"/users/@me", "https://discord.com/api/v10/users/@me"},
             Case{"users/@me", "https://discord.com/api/v10/users/@me"},
             Case{"https://cdn.example/a.png", "https://cdn.example/a.png"},
             Case{"http://127.0.0.1:8080/x", "http://127.0.0.1:8080/x"},
             Case{"HTTPS://evil.example/x", "https://discord.com/api/v10/HTTPS://evil.example/x"},
             Case{"/search?q=a b\r\nX-Evil: 1",
                  "https://discord.com/api/v10/search?q=a%20b%0D%0AX-Evil:%201"},
             Case{"/reactions/\xF0\x9F\x91\x8D/#",
                  "https://discord.com/api/v10/reactions/%F0%9F%91%8D/%23"},
             Case{"/reactions/%F0%9F%91%8D", "https://discord.com/api/v10/reactions/%F0%9F%91%8D"},
         }) {
        // Streaming the input path names the failing case in the test output.
        EXPECT_EQ(rest_url(base, c.path), c.url) << c.path;
    }
}

// same_origin decides whether a URL belongs to the API base and may therefore receive the bot
// token.
TEST(RestUrl, SameOrigin) {
    struct Case {
        const char* a;
        const char* b;
        bool same;
    };
    // Scheme and host must match, with the host compared case-insensitively. An explicit :443
    // equals the https default, but 8443 does not. A host that only starts with discord.com, a
    // discord.com userinfo before '@', another subdomain, and text that is no URL all count as
    // different origins.
    for (const Case& c : {
             Case{"https://discord.com/api/v10/x", "https://discord.com/api/v10", true},
             Case{"https://DISCORD.com:443/other", "https://discord.com/api/v10", true},
             Case{"https://discord.com:8443/x", "https://discord.com/api/v10", false},
             Case{"http://discord.com/x", "https://discord.com/api/v10", false},
             Case{"https://discord.com.evil.example/x", "https://discord.com/api/v10", false},
             Case{"https://discord.com@evil.example/x", "https://discord.com/api/v10", false},
             Case{"https://cdn.discordapp.com/x", "https://discord.com/api/v10", false},
             Case{"not a url", "https://discord.com/api/v10", false},
         }) {
        EXPECT_EQ(same_origin(c.a, c.b), c.same) << c.a;
    }
}

// take_audit_reason moves a string "_reason" member out of a JSON object body and returns the rest
// of the body together with the reason.
TEST(AuditReason, TakenFromJsonObjects) {
    struct Case {
        const char* body;
        const char* rest;
        const char* reason;
    };
    // With a string reason, the remaining object is re-serialized compactly with its keys in
    // sorted order ("a" before "b"), and an object left empty becomes an empty body. A non-string
    // _reason stays in the body, and reason is "". "_reason" used only as a value does not count.
    // Non-objects, broken JSON and "" pass through unchanged. The 9007199254740993 case lies
    // beyond exact double precision and keeps its digits only because the body is never parsed.
    for (const Case& c : {
             Case{R"({"name":"n","_reason":"why"})", R"({"name":"n"})", "why"},
             Case{R"({"_reason":"why"})", "", "why"},
             Case{R"({"_reason":5,"b":1})", R"({"_reason":5,"b":1})", ""},
             Case{R"({ "b" : 1, "_reason" : "r", "a" : [1, 2.5] })", R"({"a":[1,2.5],"b":1})", "r"},
             // Without a reason member the body is not parsed: sent byte for byte.
             Case{R"({ "b" : 1, "a" : [1, 2.5] })", R"({ "b" : 1, "a" : [1, 2.5] })", ""},
             Case{R"({"b":"_reason"})", R"({"b":"_reason"})", ""},
             Case{R"({"id":"123456789012345678","n":9007199254740993})",
                  R"({"id":"123456789012345678","n":9007199254740993})", ""},
             Case{"{}", "", ""},
             Case{"{broken", "{broken", ""},
             Case{"[1,2]", "[1,2]", ""},
             Case{"plain", "plain", ""},
             Case{"", "", ""},
         }) {
        // AuditedBody carries both results: body is what gets sent, and reason is what goes to the
        // header.
        const AuditedBody out = take_audit_reason(c.body);
        EXPECT_EQ(out.body, c.rest) << c.body;
        EXPECT_EQ(out.reason, c.reason) << c.body;
    }
    // encode_audit_reason leaves only letters, digits and '~', '.', '_', '-' as they are. Unlike
    // rest_url it also encodes ':', and each byte of a multi-byte character gets its own %XX.
    EXPECT_EQ(encode_audit_reason("Spam bot\r\nX-Evil: 1 \xC3\xBC~._-"),
              "Spam%20bot%0D%0AX-Evil%3A%201%20%C3%BC~._-");
}

// Login and REST apply one rule, so a token login accepts is never refused by REST later.
TEST(BotToken, LoginAcceptsOnlyTokenTextOfTwentyBytes) {
    // Each case lists a token and the verdict of each of the two checks.
    struct Case {
        std::string token;
        bool text;   // REST may send it
        bool login;  // login accepts it
    };
    // is_bot_token_text refuses any whitespace or control byte, whether a trailing LF or CRLF, a
    // leading or inner space, DEL or NUL. is_valid_bot_token additionally needs at least 20 bytes:
    // 20 'b' pass and 19 fail. The empty string passes the text check but never the login check.
    for (const Case& c : {
             Case{kToken, true, true},
             Case{std::string(20, 'b'), true, true},
             Case{std::string(19, 'b'), true, false},
             Case{std::string(kToken) + "\n", false, false},
             Case{std::string(kToken) + "\r\n", false, false},
             Case{" " + std::string(kToken), false, false},
             Case{std::string(10, 'a') + " " + std::string(10, 'a'), false, false},
             Case{std::string(kToken) + "\x7f", false, false},
             Case{std::string(kToken) + std::string(1, '\0'), false, false},
             Case{"", true, false},
         }) {
        // Both checks run on every case, so any token login accepts is shown to pass the text
        // check that REST uses as well.
        EXPECT_EQ(is_bot_token_text(c.token), c.text) << c.token;
        EXPECT_EQ(is_valid_bot_token(c.token), c.login) << c.token;
    }
}

// redact_token scans left to right and replaces each match with "[redacted]". The scan resumes
// after the replaced text and never rescans it, so a token that contains the placeholder cannot
// loop.
TEST(TokenRedaction, EveryOccurrenceOnceAndTheWalkEnds) {
    struct Case {
        const char* text;
        const char* token;
        const char* redacted;
    };
    // Trace of "x[redacted]x[redacted]" with token "x[redacted]": the 11-byte token matches at 0
    // and again at 11, giving two placeholders. In "[redacted[redacted]]" the only match is the
    // inner "[redacted]", which is replaced by identical text, so the output equals the input. An
    // empty token leaves the text untouched.
    for (const Case& c : {
             Case{"Bot abc and abc", "abc", "Bot [redacted] and [redacted]"},
             Case{"abcabc", "abc", "[redacted][redacted]"},
             Case{"nothing here", "abc", "nothing here"},
             Case{"no token set", "", "no token set"},
             // Tokens that contain the placeholder text: each occurrence is replaced once.
             Case{"a[redacted]b[redacted]", "[redacted]", "a[redacted]b[redacted]"},
             Case{"x[redacted]x[redacted]", "x[redacted]", "[redacted][redacted]"},
             Case{"[redacted]]", "[redacted]]", "[redacted]"},
             Case{"[redacted[redacted]]", "[redacted]", "[redacted[redacted]]"},
         }) {
        EXPECT_EQ(redact_token(c.text, c.token), c.redacted) << c.text;
    }
}

// check_api_base returns the normalized base, or "" and an error when the override is refused.
TEST(ApiBase, OverrideIsCheckedAndDefaultIsDiscord) {
    struct Case {
        const char* text;
        const char* base;  // "" = rejected
    };
    // One trailing slash is dropped. https may point anywhere, but plain http is accepted only for
    // loopback: any 127.x.x.x address, localhost or [::1]. A loopback name used as the prefix of
    // another host is refused, as are other schemes, a query and a missing scheme.
    for (const Case& c : {
             Case{"https://proxy.example/api/v10/", "https://proxy.example/api/v10"},
             Case{"https://127.0.0.1:8443/api/v10", "https://127.0.0.1:8443/api/v10"},
             Case{"http://127.0.0.1:8080/api/v10", "http://127.0.0.1:8080/api/v10"},
             Case{"http://localhost:8080/api/v10", "http://localhost:8080/api/v10"},
             Case{"http://[::1]:8080/api/v10", "http://[::1]:8080/api/v10"},
             Case{"http://127.1.2.3/api/v10", "http://127.1.2.3/api/v10"},
             Case{"http://proxy.example/api/v10", ""},
             Case{"http://127.0.0.1.evil.example/api/v10", ""},
             Case{"http://localhost.evil.example/api/v10", ""},
             Case{"wss://gateway.example", ""},
             Case{"https://proxy.example/api/v10?x=1", ""},
             Case{"discord.com/api/v10", ""},
         }) {
        Error error;
        EXPECT_EQ(check_api_base(c.text, error), c.base) << c.text;
        // The error is set exactly when no base comes back.
        EXPECT_EQ(error.ok(), std::string(c.base) != "") << c.text;
    }

    // Whatever the environment held before is put back afterwards.
    const char* before = std::getenv("KILN_DISCORD_API");
    // Restore is declared before the loop, so its destructor runs once at the end of the test,
    // even after failed expectations. It resets the saved value, or unsets the variable if it was
    // absent.
    struct Restore {
        std::string value;
        bool present;
        ~Restore() {
            if (present)
                ::setenv("KILN_DISCORD_API", value.c_str(), 1);
            else
                ::unsetenv("KILN_DISCORD_API");
        }
    } restore{before ? before : "", before != nullptr};

    // An override that cannot be used is an error naming the variable, never the production
    // API in its place (the bot's token would go there); a REST client built on it sends
    // nothing.
    struct EnvCase {
        const char* value;  // null: unset
        const char* base;   // "" when refused
    };
    // Unset and empty both select the Discord default. A loopback http value is used as given. A
    // non-loopback http value and an empty port are refused, and api_base then returns "".
    for (const EnvCase& c :
         {EnvCase{nullptr, "https://discord.com/api/v10"},
          EnvCase{"", "https://discord.com/api/v10"},
          EnvCase{"http://127.0.0.1:9/api/v10", "http://127.0.0.1:9/api/v10"},
          EnvCase{"http://proxy.example/api/v10", ""}, EnvCase{"https://127.0.0.1:/api/v10", ""}}) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value == nullptr) {
            ::unsetenv("KILN_DISCORD_API");
        } else {
            ::setenv("KILN_DISCORD_API", c.value, 1);
        }
        Error error;
        EXPECT_EQ(api_base(error), c.base);
        // The client is built after the variable is set, because base() and base_error() are
        // expected to reflect the value set for this case.
        Rest from_environment(nullptr);
        from_environment.set_token(kToken);
        // A refused base gives one message everywhere: from api_base, from base_error() and from
        // each request, with function "Rest.request".
        if (std::string(c.base).empty()) {
            EXPECT_EQ(error.code, kErrInvalid);
            EXPECT_TRUE(error.message.starts_with("Invalid KILN_DISCORD_API: ")) << error.message;
            EXPECT_EQ(from_environment.base_error().message, error.message);
            Error request_error;
            from_environment.request("GET", "/users/@me", "", "", request_error);
            EXPECT_EQ(request_error.message, error.message);
            EXPECT_EQ(request_error.function, "Rest.request");
        } else {
            EXPECT_FALSE(error) << error.message;
            EXPECT_FALSE(from_environment.base_error());
            EXPECT_EQ(from_environment.base(), c.base);
        }
    }
}

// Sets (or, with null, unsets) an environment variable and puts the old value back at the end.
class EnvironmentValue {
  public:
    // The old value is copied into before_ before setenv, because the pointer getenv returned may
    // no longer be valid once the environment changes.
    EnvironmentValue(const char* name, const char* value) : name_(name) {
        const char* before = std::getenv(name);
        present_ = before != nullptr;
        before_ = present_ ? before : "";
        if (value != nullptr)
            ::setenv(name, value, 1);
        else
            ::unsetenv(name);
    }
    // The destructor restores the variable as the constructor found it: the saved value if it was
    // set, otherwise unset.
    ~EnvironmentValue() {
        if (present_)
            ::setenv(name_, before_.c_str(), 1);
        else
            ::unsetenv(name_);
    }
    // Copying is deleted, so only one object ever restores a given variable.
    EnvironmentValue(const EnvironmentValue&) = delete;
    EnvironmentValue& operator=(const EnvironmentValue&) = delete;

  private:
    // Only the pointer is kept, so the name passed in must outlive the object. The tests pass
    // string literals.
    const char* name_;
    std::string before_;
    // Distinguishes a variable that was absent from one set to "", since the two are restored
    // differently.
    bool present_;
};

// KILN_DISCORD_RATE_LIMIT=off counts only together with a REST proxy's URL; against Discord the
// limiter stays on, and a switch without effect is told once.
TEST(ApiBase, RateLimitSwitchNeedsTheProxyUrl) {
    struct Case {
        const char* rate_limit;  // null: unset
        const char* api;         // null: unset
        bool left_to_proxy;
        const char* warning;  // "" for none
    };
    // Only a lowercase "off" together with an accepted KILN_DISCORD_API hands the limits to the
    // proxy. "off" with the API unset or empty warns "has no effect", and "OFF!" warns "must be
    // off or on". "on", unset and "" are silent. "off" with a refused non-loopback http API
    // neither hands off nor mentions the switch.
    for (const Case& c : {
             Case{"off", "http://127.0.0.1:9/api/v10", true, ""},
             Case{"off", nullptr, false, "has no effect without KILN_DISCORD_API"},
             Case{"off", "", false, "has no effect without KILN_DISCORD_API"},
             Case{"on", "http://127.0.0.1:9/api/v10", false, ""},
             Case{nullptr, "http://127.0.0.1:9/api/v10", false, ""},
             Case{"", "http://127.0.0.1:9/api/v10", false, ""},
             Case{"OFF!", "http://127.0.0.1:9/api/v10", false, "must be off or on"},
             Case{"off", "http://proxy.example/api/v10", false, ""},
         }) {
        SCOPED_TRACE(std::string(c.rate_limit ? c.rate_limit : "(unset)") + " / " +
                     (c.api ? c.api : "(unset)"));
        // Both variables are set before the Rest below is built. They are restored in reverse
        // order when the iteration ends.
        EnvironmentValue rate_limit("KILN_DISCORD_RATE_LIMIT", c.rate_limit);
        EnvironmentValue api("KILN_DISCORD_API", c.api);
        // Capturing at Info is low enough to see the warnings counted below.
        test::LogCapture capture(LogLevel::Info);
        // Each case gets a fresh limiter, since a limiter that once left its limits to the proxy
        // keeps doing so.
        Rest rest(std::make_shared<RateLimiter>());
        EXPECT_EQ(rest.limiter()->limits_left_to_proxy(), c.left_to_proxy);
        const std::string log = capture.text();
        // With no warning expected, no log line may name the variable at all. Otherwise the
        // warning must appear exactly once.
        if (*c.warning == '\0') {
            EXPECT_EQ(log.find("KILN_DISCORD_RATE_LIMIT"), std::string::npos) << log;
        } else {
            EXPECT_EQ(capture.count(c.warning), 1u) << log;
        }
    }
}

// ---------------------------------------------------------------------------------------------
// Against the fake Discord

class RestTest : public ::testing::Test {
  protected:
    // The fake starts once for the suite and is deleted after the last test. Routes and recorded
    // requests added by one test therefore remain visible to later ones.
    static void SetUpTestSuite() { fake_ = new DiscordRestFake(); }
    static void TearDownTestSuite() {
        delete fake_;
        fake_ = nullptr;
    }
    // Each test stops at once if the fake server did not start.
    void SetUp() override { ASSERT_TRUE(fake_->started()); }

    // A client whose rate-limit waits run on `clock_` (instantly, recorded).
    Rest rest(std::string token = kToken) const {
        // Every client made here shares the fixture's limiter_, so clock_ records the waits of all
        // requests in one test. The 5000 ms timeout bounds a request that never gets an answer.
        Rest client(std::move(token), limiter_, fake_->api_base());
        client.set_timeout_ms(5000);
        return client;
    }

    // Registers `responses` (a JSON array) for `method` on `route`.
    static void script(const std::string& method, const std::string& route,
                       const std::string& responses) {
        // Method and route are spliced into the JSON text without escaping, so they must contain
        // no quote or backslash.
        fake_->add_routes(R"([{"method":")" + method + R"(","path":")" + route +
                          R"(","responses":)" + responses + "}]");
    }

    static DiscordRestFake* fake_;
    // Created anew for each test, so sleeps recorded in one test never carry over to the next.
    std::shared_ptr<test::StepClock> clock_ = std::make_shared<test::StepClock>();
    // The limiter waits on clock_, so a retry period or an exhausted bucket shows up as a recorded
    // sleep instead of passing real time.
    std::shared_ptr<RateLimiter> limiter_ = std::make_shared<RateLimiter>(clock_);
};

DiscordRestFake* RestTest::fake_ = nullptr;

// What reaches Discord for a given call.
struct ShapeCase {
    const char* name;
    const char* method;
    const char* path;  // as given to Rest::request
    const char* body;
    const char* content_type;
    // Always starts with '/', because the fake records paths below /api/v10 whether or not the
    // given path had a leading slash.
    const char* route;  // the path the fake sees below /api/v10
    const char* sent_body;
    const char* sent_content_type;  // nullptr: no Content-Type header
    const char* sent_reason;        // nullptr: no X-Audit-Log-Reason header
    // The raw query as the fake received it, or "" for none.
    const char* sent_query;
};

// GoogleTest uses this printer for the parameter in test output, so a failure shows only the case
// name.
void PrintTo(const ShapeCase& c, std::ostream* os) {
    *os << c.name;
}

class RestRequestShape : public RestTest, public ::testing::WithParamInterface<ShapeCase> {};

// For each case the test checks where the request went and which headers it carried: "Bot " plus
// the token, the default user agent, Accept of JSON, Content-Type only when a body was sent, and
// the audit reason only when one was taken.
TEST_P(RestRequestShape, IsSentAsDiscordExpects) {
    const ShapeCase& c = GetParam();
    test::LogCapture quiet(LogLevel::Off);
    // Each case scripts its own route, so the one recorded request for that route below comes from
    // this call.
    script(c.method, c.route, R"([{"status":200,"json":{"ok":true}}])");
    Error error;
    const HttpResponse response = rest().request(c.method, c.path, c.body, c.content_type, error);
    ASSERT_FALSE(error) << error.format();
    EXPECT_EQ(response.status, 200);

    const std::vector<Json> seen = fake_->requests(c.route, 1);
    ASSERT_EQ(seen.size(), 1u);
    const Json& request = seen[0];
    EXPECT_EQ(request.get_string("method", ""), c.method);
    EXPECT_EQ(request.get_string("path", ""), std::string("/api/v10") + c.route);
    EXPECT_EQ(request.get_string("query", ""), c.sent_query);
    // The body is compared through recorded_bytes, as the fake recorded it, against the bytes
    // expected on the wire.
    EXPECT_EQ(recorded_bytes(request.get_string("body", "")), c.sent_body);
    EXPECT_EQ(recorded_header(request, "authorization"), std::string("Bot ") + kToken);
    EXPECT_EQ(recorded_header(request, "user-agent"), kDefaultUserAgent);
    EXPECT_EQ(recorded_header(request, "accept"), "application/json");
    EXPECT_EQ(request.get("headers").contains("content-type"), c.sent_content_type != nullptr);
    if (c.sent_content_type) {
        EXPECT_EQ(recorded_header(request, "content-type"), c.sent_content_type);
    }
    EXPECT_EQ(request.get("headers").contains("x-audit-log-reason"), c.sent_reason != nullptr);
    if (c.sent_reason) {
        EXPECT_EQ(recorded_header(request, "x-audit-log-reason"), c.sent_reason);
    }
    // CR LF in a reason or query must arrive encoded, so no case may produce an extra X-Evil
    // header.
    EXPECT_FALSE(request.get("headers").contains("x-evil"));
}

// "{}", "[]" and "" are sent with no body and no Content-Type, even for POST. A JSON body given
// without a type goes as application/json, and so does broken JSON. An explicit text/plain is
// kept. A string reason leaves the body for an encoded header, and a non-string one stays in the
// re-serialized body.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestRequestShape,
    ::testing::Values(
        ShapeCase{"PathWithoutSlash", "GET", "channels/100000000000000001/messages", "", "",
                  "/channels/100000000000000001/messages", "", nullptr, nullptr, ""},
        ShapeCase{"PathWithSlash", "GET", "/channels/100000000000000002/messages", "", "",
                  "/channels/100000000000000002/messages", "", nullptr, nullptr, ""},
        ShapeCase{"ReasonMovedToAnEncodedHeader", "PATCH", "/guilds/100000000000000004",
                  "{\"name\":\"n\",\"_reason\":\"Spam\\r\\nX-Evil: yes \\u00fc\"}", "",
                  "/guilds/100000000000000004", R"({"name":"n"})", "application/json",
                  "Spam%0D%0AX-Evil%3A%20yes%20%C3%BC", ""},
        ShapeCase{"OnlyReasonLeavesNoBody", "DELETE", "/guilds/100000000000000005/bans/1",
                  R"({"_reason":"cleanup"})", "", "/guilds/100000000000000005/bans/1", "", nullptr,
                  "cleanup", ""},
        ShapeCase{"NonStringReasonStays", "PATCH", "/guilds/100000000000000006",
                  R"({"b":1,"_reason":5})", "", "/guilds/100000000000000006",
                  R"({"_reason":5,"b":1})", "application/json", nullptr, ""},
        ShapeCase{"ObjectWithoutReasonSentAsGiven", "POST", "/channels/100000000000000007/messages",
                  R"({ "tts": false, "content": "hi" })", "",
                  "/channels/100000000000000007/messages", R"({ "tts": false, "content": "hi" })",
                  "application/json", nullptr, ""},
        ShapeCase{"EmptyObjectSendsNoBody", "POST", "/channels/100000000000000007/typing", "{}", "",
                  "/channels/100000000000000007/typing", "", nullptr, nullptr, ""},
        ShapeCase{"GetEmptyObjectSendsNoBody", "GET", "/guilds/100000000000000008/roles", "{}", "",
                  "/guilds/100000000000000008/roles", "", nullptr, nullptr, ""},
        ShapeCase{"GetEmptyArraySendsNoBody", "GET", "/guilds/100000000000000009/roles", "[]", "",
                  "/guilds/100000000000000009/roles", "", nullptr, nullptr, ""},
        ShapeCase{"TextBodyKeepsItsType", "POST", "/channels/100000000000000010/typing",
                  "plain {text", "text/plain", "/channels/100000000000000010/typing", "plain {text",
                  "text/plain", nullptr, ""},
        ShapeCase{"BrokenJsonSentAsIs", "PUT", "/channels/100000000000000011/pins/1", "{broken", "",
                  "/channels/100000000000000011/pins/1", "{broken", "application/json", nullptr,
                  ""},
        ShapeCase{"UnsafeQueryBytesEscaped", "GET",
                  "/guilds/100000000000000012/members/search?query=a b\r\nX-Evil: 1", "", "",
                  "/guilds/100000000000000012/members/search", "", nullptr, nullptr,
                  "query=a%20b%0D%0AX-Evil:%201"}));

// An absolute URL with the API base's origin counts as Discord, so it receives the Authorization
// header like a relative path does.
TEST_F(RestTest, AbsoluteUrlOfTheApiBaseCarriesTheToken) {
    test::LogCapture quiet(LogLevel::Off);
    const std::string route = "/channels/100000000000000013";
    script("GET", route, R"([{"status":200,"json":{"id":"1"}}])");
    Error error;
    rest().request("GET", fake_->api_base() + route, "", "", error);
    ASSERT_FALSE(error) << error.format();
    const auto seen = fake_->requests(route, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(recorded_header(seen[0], "authorization"), std::string("Bot ") + kToken);
}

// Another host (here: the same server under another name) never sees the token, and its
// rate-limit answers neither hold the client back nor are retried.
TEST_F(RestTest, OtherHostsGetNoTokenAndNoRetries) {
    test::LogCapture quiet(LogLevel::Off);
    fake_->add_routes(R"([{"path":"/elsewhere","responses":[{"status":200,"body":"fine"}]},
        {"path":"/elsewhere-limited","responses":[{"status":429,
         "headers":{"retry-after":"30","x-ratelimit-global":"true"},"body":"slow down"}]}])");
    Error error;
    HttpResponse response =
        rest().request("GET", fake_->url("/elsewhere", "localhost"), "", "", error);
    ASSERT_FALSE(error) << error.format();
    EXPECT_EQ(response.body, "fine");
    auto seen = fake_->requests("/elsewhere", 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_FALSE(seen[0].get("headers").contains("authorization"));

    // The 429 comes back as an error after one attempt. Its retry-after and global flag are not
    // applied: global_until stays 0 and clock_ records no sleep.
    response = rest().request("GET", fake_->url("/elsewhere-limited", "localhost"), "", "", error);
    EXPECT_EQ(error.message, "Discord API returned 429: slow down");
    EXPECT_EQ(fake_->requests("/elsewhere-limited", 1).size(), 1u);
    EXPECT_FALSE(fake_->requests("/elsewhere-limited")[0].get("headers").contains("authorization"));
    EXPECT_EQ(limiter_->global_until(), 0);
    EXPECT_TRUE(clock_->sleeps().empty());
}

// How answers become results.
struct ResultCase {
    const char* name;
    const char* method;
    const char* route;
    std::string responses;  // JSON array for the fake
    std::int32_t code;      // 0: success
    const char* message;
    std::int32_t status;
    const char* body;  // expected response body
    std::size_t requests;
    std::size_t rate_limit_warnings;
    // Expected waits on the StepClock in milliseconds, in order.
    std::vector<std::int64_t> sleeps;
};

void PrintTo(const ResultCase& c, std::ostream* os) {
    *os << c.name;
}

class RestResults : public RestTest, public ::testing::WithParamInterface<ResultCase> {};

// The response status and body must come back even when the call fails. The case also fixes how
// many requests the fake saw, how many rate-limit warnings were logged and which sleeps occurred.
TEST_P(RestResults, FollowDiscordsAnswer) {
    const ResultCase& c = GetParam();
    test::LogCapture capture(LogLevel::Warn);
    script(c.method, c.route, c.responses);
    Error error;
    const HttpResponse response = rest().request(c.method, c.route, "", "", error);
    EXPECT_EQ(error.code, c.code);
    EXPECT_EQ(error.message, c.message);
    if (c.code != 0) {
        EXPECT_EQ(error.module, "discord");
        EXPECT_EQ(error.function, "Rest.request");
    }
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(fake_->requests(c.route, c.requests).size(), c.requests);
    // Counts the warnings that name this route followed by ", retry", one per 429 received.
    EXPECT_EQ(capture.count("Rate limited on " + std::string(c.route) + ", retry "),
              c.rate_limit_warnings)
        << capture.text();
    EXPECT_EQ(clock_->sleeps(), c.sleeps);
}

// A 429 whose retry period is 0.5 s both in the retry-after header and in the JSON body, with user
// scope.
constexpr const char* kLimited429 =
    R"({"status":429,"headers":{"retry-after":"0.5","x-ratelimit-scope":"user"},)"
    R"("json":{"message":"You are being rate limited.","retry_after":0.5,"global":false}})";

// A GET answered by an empty 200 is an HTTP error and is sent three times with no wait. HEAD may
// be empty. 4xx and 5xx answers are not retried, and their message holds the status and body. For
// a 429 the wait is 500 ms retry-after plus 25 ms, so 525. Three 429s give three attempts and
// three warnings but two sleeps, because no wait follows the last attempt. A dropped connection
// gives status 0 and is not retried.
INSTANTIATE_TEST_SUITE_P(
    Cases, RestResults,
    ::testing::Values(
        ResultCase{"DeleteNoContent",
                   "DELETE",
                   "/channels/200000000000000001/messages/1",
                   R"([{"status":204}])",
                   0,
                   "",
                   204,
                   "",
                   1,
                   0,
                   {}},
        ResultCase{"JsonAnswer",
                   "GET",
                   "/channels/200000000000000002",
                   R"([{"status":200,"json":{"id":"2"}}])",
                   0,
                   "",
                   200,
                   R"({"id":"2"})",
                   1,
                   0,
                   {}},
        ResultCase{"GetEmpty200Fails",
                   "GET",
                   "/channels/200000000000000003/pins",
                   R"([{"status":200,"body":""}])",
                   kErrHttp,
                   "Empty HTTP response from Discord",
                   200,
                   "",
                   3,
                   0,
                   {}},
        ResultCase{"HeadEmpty200Succeeds",
                   "HEAD",
                   "/channels/200000000000000004",
                   R"([{"status":200}])",
                   0,
                   "",
                   200,
                   "",
                   1,
                   0,
                   {}},
        ResultCase{"NotFound",
                   "GET",
                   "/channels/200000000000000005",
                   R"([{"status":404,"json":{"message":"Unknown Channel","code":10003}}])",
                   kErrDiscord,
                   R"(Discord API returned 404: {"message":"Unknown Channel","code":10003})",
                   404,
                   R"({"message":"Unknown Channel","code":10003})",
                   1,
                   0,
                   {}},
        ResultCase{"Forbidden",
                   "POST",
                   "/channels/200000000000000006/messages",
                   R"([{"status":403,"json":{"message":"Missing Permissions","code":50013}}])",
                   kErrDiscord,
                   R"(Discord API returned 403: {"message":"Missing Permissions","code":50013})",
                   403,
                   R"({"message":"Missing Permissions","code":50013})",
                   1,
                   0,
                   {}},
        ResultCase{"ServerError",
                   "PATCH",
                   "/channels/200000000000000007",
                   R"([{"status":502,"body":"bad gateway"}])",
                   kErrDiscord,
                   "Discord API returned 502: bad gateway",
                   502,
                   "bad gateway",
                   1,
                   0,
                   {}},
        ResultCase{"RetryAfter429Succeeds",
                   "POST",
                   "/channels/200000000000000008/messages",
                   std::string("[") + kLimited429 + R"(,{"status":200,"json":{"id":"8"}}])",
                   0,
                   "",
                   200,
                   R"({"id":"8"})",
                   2,
                   1,
                   {525}},
        ResultCase{
            "Third429Fails",
            "POST",
            "/channels/200000000000000009/messages",
            std::string("[") + kLimited429 + "]",
            kErrDiscord,
            R"(Discord API returned 429: {"message":"You are being rate limited.","retry_after":0.5,"global":false})",
            429,
            R"({"message":"You are being rate limited.","retry_after":0.5,"global":false})",
            3,
            3,
            {525, 525}},
        ResultCase{"ConnectionDropped",
                   "POST",
                   "/channels/200000000000000010/messages",
                   R"([{"close":true}])",
                   kErrHttp,
                   "Connection closed before HTTP headers were complete",
                   0,
                   "",
                   1,
                   0,
                   {}}));

// Each case is refused inside Rest::request with status 0. Causes are no token, a token containing
// CR LF, an empty method or one containing spaces or CR LF, and a Content-Type with a line break.
TEST_F(RestTest, RefusedBeforeAnythingIsSent) {
    struct Case {
        const char* name;
        const char* token;
        const char* method;
        const char* content_type;
        std::int32_t code;
        const char* message;
    };
    // No responses are scripted for this route until after the refused cases.
    const std::string route = "/channels/300000000000000001/messages";
    for (const Case& c : {
             Case{"NoToken", "", "POST", "", kErrDiscord,
                  "Cannot call the Discord REST API before login"},
             Case{"TokenWithLineBreak", "abc\r\nX-Evil: 1", "POST", "", kErrDiscord,
                  "Invalid bot token"},
             Case{"MethodWithSpace", kToken, "GET / HTTP/1.1\r\nX:", "", kErrInvalid,
                  "Invalid HTTP method"},
             Case{"EmptyMethod", kToken, "", "", kErrInvalid, "Invalid HTTP method"},
             Case{"ContentTypeWithLineBreak", kToken, "POST", "text/plain\r\nX-Evil: 1",
                  kErrInvalid, "Invalid Content-Type"},
         }) {
        Error error;
        const HttpResponse response =
            rest(c.token).request(c.method, route, "{\"a\":1}", c.content_type, error);
        EXPECT_EQ(error.code, c.code) << c.name;
        EXPECT_EQ(error.message, c.message) << c.name;
        EXPECT_EQ(error.module, "discord") << c.name;
        EXPECT_EQ(error.function, "Rest.request") << c.name;
        EXPECT_EQ(response.status, 0) << c.name;
    }
    // A later request of the same route is the first the fake sees.
    script("POST", route, R"([{"status":200,"json":{}}])");
    Error error;
    rest().request("POST", route, "{}", "", error);
    ASSERT_FALSE(error) << error.format();
    const auto seen = fake_->requests(route, 1);
    ASSERT_EQ(seen.size(), 1u);
}

TEST_F(RestTest, MultipartUploadArrivesIntact) {
    test::LogCapture quiet(LogLevel::Off);
    const std::string route = "/channels/400000000000000001/messages";
    script("POST", route, R"([{"status":200,"json":{"id":"1"}}])");
    // The length 14 is given explicitly so the embedded NUL does not end the string. The data also
    // holds CR LF, "--" and two non-ASCII bytes, which a multipart encoder must not confuse with
    // boundaries.
    const std::string data("PNG\0\r\n--\xff\xfe end", 14);
    std::string content_type;
    // encode_multipart returns the body and writes the matching Content-Type, boundary included,
    // into content_type. That value must be passed on unchanged.
    const std::string body =
        encode_multipart(R"({"attachments":[{"filename":"a \"b\".png","id":0}],"content":"up"})",
                         {{"a \"b\".png", data, "image/png", ""}}, content_type);
    Error error;
    rest().request("POST", route, body, content_type, error);
    ASSERT_FALSE(error) << error.format();

    const auto seen = fake_->requests(route, 1);
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(recorded_header(seen[0], "content-type"), content_type);
    EXPECT_FALSE(seen[0].get("headers").contains("x-audit-log-reason"));
    const Json& parts = seen[0].get("parts");
    // Two parts arrive: payload_json first, then one file part per attachment, named files[0]
    // onward.
    ASSERT_EQ(parts.as_array().size(), 2u);
    EXPECT_EQ(parts.at(0).get_string("name", ""), "payload_json");
    EXPECT_EQ(parts.at(0).get_string("contentType", ""), "application/json");
    EXPECT_EQ(parts.at(0).get_string("data", ""),
              R"({"attachments":[{"filename":"a \"b\".png","id":0}],"content":"up"})");
    EXPECT_EQ(parts.at(1).get_string("name", ""), "files[0]");
    // Quotes in the file part's filename become '_', while the filename inside payload_json keeps
    // its escaped quotes.
    EXPECT_EQ(parts.at(1).get_string("filename", ""), "a _b_.png");
    EXPECT_EQ(parts.at(1).get_string("contentType", ""), "image/png");
    EXPECT_EQ(recorded_bytes(parts.at(1).get_string("data", "")), data);
}

// Real waits on the real clock against a fake that enforces its bucket like Discord: once the
// bucket is known, parallel requests never run into a 429.
TEST_F(RestTest, ParallelRequestsStayWithinTheBucket) {
    // Captured at Debug so the limiter's decisions can be printed if the test fails.
    test::LogCapture capture(LogLevel::Debug);
    const std::string route = "/channels/500000000000000001/messages";
    fake_->add_routes(R"([{"method":"POST","path":")" + route +
                      R"(","bucket":{"id":"parallel","limit":2,"windowMs":250},)"
                      R"("responses":[{"status":200,"json":{"ok":true}}]}])");
    // This client has its own limiter on the real clock, so the waits it takes really pass.
    const Rest client(kToken, std::make_shared<RateLimiter>(), fake_->api_base());
    Error error;
    // One request alone first, so the client learns the bucket (2 per 250 ms) before the parallel
    // burst.
    client.request("POST", route, "{}", "", error);
    ASSERT_FALSE(error) << error.format();

    constexpr int kParallel = 6;
    std::vector<Error> errors(kParallel);
    std::vector<std::thread> threads;
    for (int i = 0; i < kParallel; ++i) {
        // Each thread writes only its own errors[i]. The single const client is shared by all of
        // them.
        threads.emplace_back([&, i] { client.request("POST", route, "{}", "", errors[i]); });
    }
    for (auto& thread : threads)
        thread.join();
    for (const Error& e : errors)
        EXPECT_FALSE(e) << e.format();
    const auto seen = fake_->requests(route, kParallel + 1);
    EXPECT_EQ(seen.size(), static_cast<std::size_t>(kParallel + 1));
    for (const Json& request : seen) {
        // The fake sets "limited" on a request that exceeded its bucket.
        EXPECT_FALSE(request.get_bool("limited", false))
            << "#" << request.get_int("seq", 0) << " at " << request.get_int("time", 0);
    }
    // On failure, each request's sequence number, time and status is printed along with the log.
    if (HasFailure()) {
        for (const Json& request : seen)
            std::cerr << request.get_int("seq", 0) << " " << request.get_int("time", 0) << " "
                      << request.get_int("status", 0) << "\n";
        std::cerr << capture.text();
    }
}

// Behind a REST proxy an exhausted bucket holds nothing back, but a 429 that still comes is
// retried after its retry period; the limiter on its own waits for the bucket.
TEST_F(RestTest, LimitsLeftToAProxyOnlyA429Waits) {
    test::LogCapture quiet(LogLevel::Off);
    struct Case {
        bool left_to_proxy;
        std::vector<std::int64_t> sleeps;
    };
    int n = 0;
    // Local limits first: leaving them to a proxy cannot be undone on a limiter.
    for (const Case& c : {Case{false, {5025, 525}}, Case{true, {525}}}) {
        SCOPED_TRACE(c.left_to_proxy ? "left to a proxy" : "local limits");
        // n starts at 1, so each case gets its own route and script.
        const std::string route = "/channels/70000000000000000" + std::to_string(++n) + "/messages";
        script("POST", route,
               R"([{"status":200,"json":{},"headers":{"x-ratelimit-remaining":"0",
                    "x-ratelimit-reset-after":"5"}},
                   {"status":429,"json":{"retry_after":0.5},"headers":{"retry-after":"0.5"}},
                   {"status":200,"json":{}}])");
        // Drops the sleeps of the previous case, because limiter_ and clock_ are shared across the
        // loop.
        clock_->clear();
        if (c.left_to_proxy)
            limiter_->leave_limits_to_proxy();
        const Rest client = rest();
        for (int i = 0; i < 2; ++i) {
            Error error;
            const HttpResponse response = client.request("POST", route, "{}", "", error);
            EXPECT_FALSE(error) << error.format();
            EXPECT_EQ(response.status, 200);
        }
        EXPECT_EQ(clock_->sleeps(), c.sleeps);
        EXPECT_EQ(fake_->requests(route, 3).size(), 3u);
    }
}

// A global 429 from the fake holds the next request of another route until it has passed.
TEST_F(RestTest, GlobalLimitHoldsOtherRoutes) {
    test::LogCapture quiet(LogLevel::Off);
    const std::string first = "/channels/600000000000000001/messages";
    const std::string second = "/guilds/600000000000000002/roles";
    // A global bucket with limit 0 answers every POST with a global 429, so the POST uses all
    // three attempts and the limiter records a global deadline.
    fake_->add_routes(R"([{"method":"POST","path":")" + first +
                      R"(","bucket":{"id":"global-test","limit":0,"windowMs":200,"global":true}},
        {"method":"GET","path":")" +
                      second + R"(","responses":[{"status":200,"json":[]}]}])");
    Error error;
    rest().request("POST", first, "{}", "", error);
    EXPECT_EQ(error.code, kErrDiscord);
    ASSERT_EQ(fake_->requests(first, 3).size(), 3u);
    EXPECT_GT(limiter_->global_until(), 0);
    // Clears the sleeps of the POST's retries, so only the GET's wait is counted.
    clock_->clear();
    rest().request("GET", second, "", "", error);
    ASSERT_FALSE(error) << error.format();
    ASSERT_EQ(clock_->sleeps().size(), 1u);
    // The GET had to wait out the global deadline, which takes longer than the margin alone.
    EXPECT_GT(clock_->sleeps()[0], RateLimiter::kWaitMarginMs);
}

// A client that logs out interrupts its limiter: a request asleep in a long retry period ends
// at once, and nothing more is sent.
TEST_F(RestTest, InterruptCancelsARequestWaitingOutA429) {
    test::LogCapture quiet(LogLevel::Off);
    const std::string route = "/channels/700000000000000001/messages";
    // A retry period of 600 s would keep the worker asleep far beyond the test unless the
    // interrupt ends the wait.
    script("POST", route, R"([{"status":429,"headers":{"retry-after":"600"},"json":{}}])");
    auto limiter = std::make_shared<RateLimiter>();
    const Rest client(kToken, limiter, fake_->api_base());
    Error error;
    std::thread worker([&] { client.request("POST", route, "{}", "", error); });
    // The request must reach the fake before interrupt is called, so the interrupt falls on the
    // wait after the 429.
    EXPECT_EQ(fake_->requests(route, 1).size(), 1u);
    limiter->interrupt();
    worker.join();
    EXPECT_EQ(error.message, "Rate limit wait cancelled");
    // Still one request: the cancelled wait was not followed by a retry.
    EXPECT_EQ(fake_->requests(route).size(), 1u);
}

// Logs at every level hold neither the bot token nor webhook or interaction tokens, whatever
// happens to the request.
TEST_F(RestTest, NoTokenInAnyLogLine) {
    // Trace is the lowest level, so every log line written is checked.
    test::LogCapture capture(LogLevel::Trace);
    const std::string webhook_token = "WebhookS3cretT0ken-abcdefghijklmnop";
    const std::string webhook = "/webhooks/800000000000000001/" + webhook_token;
    const std::string interaction =
        "/interactions/800000000000000002/InteractionS3cretT0ken/callback";
    // The webhook answers 429 and then 400 with an echo of the request, token header included. The
    // interaction closes the connection, and another host echoes with 500.
    fake_->add_routes(
        R"([{"method":"POST","path":")" + webhook +
        R"(","responses":[{"status":429,"headers":{"retry-after":"1"}},)"
        R"({"status":400,"echo":true}]},)"
        R"({"method":"POST","path":")" +
        interaction +
        R"(","responses":[{"close":true}]},)"
        R"({"method":"GET","path":"/echo-elsewhere","responses":[{"status":500,"echo":true}]}])");
    Error error;
    // The query and the _reason member both pass through the same logging paths.
    rest().request("POST", webhook + "?wait=true", R"({"content":"x","_reason":"r"})", "", error);
    EXPECT_EQ(error.code, kErrDiscord);
    // The fake echoed our request, token included; the message shows it redacted.
    EXPECT_EQ(error.message.find(kToken), std::string::npos);
    EXPECT_NE(error.message.find("Bot [redacted]"), std::string::npos);
    rest().request("POST", interaction, "{}", "", error);
    EXPECT_EQ(error.code, kErrHttp);
    rest().request("GET", fake_->url("/echo-elsewhere", "localhost"), "", "", error);
    EXPECT_EQ(error.code, kErrDiscord);
    // Refused for lack of a token before sending. The error it produces is logged too and checked
    // below.
    rest("").request("GET", "/users/@me", "", "", error);

    const std::string logs = capture.text();
    EXPECT_NE(logs.find("Rate limited on /webhooks/800000000000000001/[redacted]"),
              std::string::npos)
        << logs;
    // The log names the route by a template in which the ids and the token are replaced by :id and
    // :token.
    EXPECT_NE(logs.find("POST:/webhooks/:id/:token"), std::string::npos) << logs;
    EXPECT_EQ(logs.find(kToken), std::string::npos) << logs;
    EXPECT_EQ(logs.find(webhook_token), std::string::npos) << logs;
    EXPECT_EQ(logs.find("InteractionS3cretT0ken"), std::string::npos) << logs;
}

}  // namespace
}  // namespace kiln::discord
