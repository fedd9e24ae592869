#include "discord/rest/rate_limiter.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "discord/rest/rate_limit_headers.hpp"
#include "support/log_capture.hpp"
#include "test_clocks.hpp"

namespace kiln::discord {
namespace {

using test::ManualClock;
using test::StepClock;

constexpr const char* kMessages = "/channels/111111111111111111/messages";
constexpr const char* kOtherChannel = "/channels/222222222222222222/messages";
constexpr const char* kGuildRoles = "/guilds/333333333333333333/roles";

HttpResponse answer(int status, std::vector<std::pair<std::string, std::string>> headers,
                    std::string body = {}) {
    HttpResponse response;
    response.status = status;
    for (auto& [name, value] : headers)
        response.headers.emplace(name, value);
    response.body = std::move(body);
    return response;
}

// Waits (real time, generously) until `done` holds.
bool eventually(const std::function<bool()>& done) {
    for (int i = 0; i < 2500; ++i) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return done();
}

// Joins test threads however the test ends: releases them first (`release`), then interrupts
// the limiter so no thread stays in a wait.
class ThreadJoiner {
  public:
    ThreadJoiner(RateLimiter& limiter, std::function<void()> release)
        : limiter_(limiter), release_(std::move(release)) {}
    ~ThreadJoiner() {
        release_();
        limiter_.interrupt();
        for (auto& thread : threads)
            if (thread.joinable())
                thread.join();
    }
    std::vector<std::thread> threads;

  private:
    RateLimiter& limiter_;
    std::function<void()> release_;
};

TEST(RouteOf, KeysAndMajorParameters) {
    struct Case {
        const char* method;
        const char* path;
        const char* key;
        const char* major;
    };
    for (const Case& c : {
             Case{"POST", "/channels/123456789012345678/messages", "POST:/channels/:id/messages",
                  "123456789012345678"},
             Case{"GET", "/api/v10/guilds/123456789012345678/members/987654321098765432",
                  "GET:/guilds/:id/members/:id", "123456789012345678"},
             Case{"get", "channels/123456789012345678/messages?limit=5",
                  "GET:/channels/:id/messages", "123456789012345678"},
             Case{"GET", "https://discord.com/api/v10/channels/123456789012345678/messages?x=1",
                  "GET:/channels/:id/messages", "123456789012345678"},
             Case{"PUT",
                  "/channels/123456789012345678/messages/223456789012345678/reactions/%F0%9F%91%8D/"
                  "@me",
                  "PUT:/channels/:id/messages/:id/reactions/:emoji/@me", "123456789012345678"},
             Case{"GET", "/channels/123456789012345678/messages/223456789012345678/reactions/@me",
                  "GET:/channels/:id/messages/:id/reactions/@me", "123456789012345678"},
             Case{"GET", "/users/1234567890123456", "GET:/users/1234567890123456", "global"},
             Case{"GET", "/users/123456789012345678901", "GET:/users/123456789012345678901",
                  "global"},
             Case{"GET", "/users/@me", "GET:/users/@me", "global"},
             Case{"GET", "/api/v10", "GET:/", "global"},
             Case{"GET", "https://discord.com", "GET:/", "global"},
             Case{"DELETE", "/guilds/123456789012345678/channels/223456789012345678",
                  "DELETE:/guilds/:id/channels/:id", "223456789012345678"},
             Case{"POST", "/webhooks/123456789012345678/aBcD-eF_gh1234?wait=true",
                  "POST:/webhooks/:id/:token", "123456789012345678"},
             Case{"PATCH", "/webhooks/123456789012345678/aBcD-eF_gh1234/messages/@original",
                  "PATCH:/webhooks/:id/:token/messages/@original", "123456789012345678"},
             Case{"POST", "/interactions/123456789012345678/aW50ZXJhY3Rpb24/callback",
                  "POST:/interactions/:id/:token/callback", "global"},
             Case{"GET", "/webhooks/123456789012345678", "GET:/webhooks/:id", "123456789012345678"},
         }) {
        const Route route = route_of(c.method, c.path);
        EXPECT_EQ(route.key, c.key) << c.path;
        EXPECT_EQ(route.major, c.major) << c.path;
    }
}

// Discord limits webhook and interaction requests per token, so each token gets its own bucket
// state, while the key (the only part that is logged) stays the same and holds no token.
TEST(RouteOf, TokensOnlyLeaveAFingerprint) {
    const Route a = route_of("POST", "/webhooks/123456789012345678/SECRET-TOKEN-A");
    const Route b = route_of("POST", "/webhooks/123456789012345678/SECRET-TOKEN-B");
    const Route a_again = route_of("POST", "/webhooks/123456789012345678/SECRET-TOKEN-A/messages");
    EXPECT_EQ(a.key, b.key);
    EXPECT_NE(a.token_scope, b.token_scope);
    EXPECT_EQ(a.token_scope, a_again.token_scope);
    EXPECT_EQ(a.token_scope.find("SECRET"), std::string::npos);
    EXPECT_TRUE(route_of("GET", kMessages).token_scope.empty());
}

TEST(RateLimitHeaders, NumbersAreReadStrictly) {
    struct Case {
        const char* text;
        std::int64_t seconds_ms;
        std::int32_t count;
    };
    for (const Case& c : {
             Case{"2", 2000, 2},
             Case{"1.5", 1500, 1},
             Case{" 0.25 ", 250, 0},
             Case{"0", 0, 0},
             Case{"", -1, -1},
             Case{"abc", -1, -1},
             Case{"-1", -1, -1},
             Case{"1e3", -1, -1},
             Case{"inf", -1, -1},
             Case{"nan", -1, -1},
             Case{"1.2.3", -1, -1},
             Case{".", -1, -1},
             Case{"99999999999999999999999", kMaxRateLimitWaitMs, 2147483647},
         }) {
        EXPECT_EQ(parse_seconds_ms(c.text), c.seconds_ms) << '"' << c.text << '"';
        EXPECT_EQ(parse_count(c.text), c.count) << '"' << c.text << '"';
    }
}

// One learning answer for POST kMessages, then one acquire: how long did it sleep?
struct WaitCase {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* body;
    const char* next_method;
    const char* next_path;
    std::vector<std::int64_t> sleeps;
};

void PrintTo(const WaitCase& c, std::ostream* os) {
    *os << c.name;
}

class RateLimiterWaits : public ::testing::TestWithParam<WaitCase> {};

TEST_P(RateLimiterWaits, SleepAsTheAnswerSays) {
    const WaitCase& c = GetParam();
    auto clock = std::make_shared<StepClock>();
    RateLimiter limiter(clock);
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        ASSERT_TRUE(permit);
        limiter.update(permit, answer(c.status, c.headers, c.body));
    }
    ASSERT_TRUE(clock->sleeps().empty());
    RateLimiter::Permit next = limiter.acquire(c.next_method, c.next_path);
    EXPECT_TRUE(next);
    EXPECT_EQ(clock->sleeps(), c.sleeps);
}

const std::vector<std::pair<std::string, std::string>> kExhausted = {
    {"x-ratelimit-remaining", "0"}, {"X-RateLimit-Reset-After", "1.5"}};

INSTANTIATE_TEST_SUITE_P(
    Cases, RateLimiterWaits,
    ::testing::Values(
        WaitCase{
            "RetryAfterHoldsTheRoute", 429, {{"retry-after", "2"}}, "", "POST", kMessages, {2025}},
        WaitCase{"RetryAfterLeavesOtherChannels",
                 429,
                 {{"retry-after", "2"}},
                 "",
                 "POST",
                 kOtherChannel,
                 {}},
        WaitCase{"GlobalHeaderHoldsEveryRoute",
                 429,
                 {{"retry-after", "2"}, {"x-ratelimit-global", "True"}},
                 "",
                 "GET",
                 kGuildRoles,
                 {2025}},
        WaitCase{"GlobalScopeHoldsEveryRoute",
                 429,
                 {{"retry-after", "2"}, {"x-ratelimit-scope", "global"}},
                 "",
                 "GET",
                 kGuildRoles,
                 {2025}},
        WaitCase{"GlobalBodyWithRetryAfter",
                 429,
                 {},
                 R"({"message":"You are being rate limited.","retry_after":1.5,"global":true})",
                 "GET",
                 kGuildRoles,
                 {1525}},
        WaitCase{"HeaderRetryWinsOverBody",
                 429,
                 {{"retry-after", "3"}},
                 R"({"retry_after":0.5,"global":false})",
                 "POST",
                 kMessages,
                 {3025}},
        WaitCase{"ResetAfterWhenNoRetryAfter",
                 429,
                 {{"x-ratelimit-reset-after", "3"}},
                 "",
                 "POST",
                 kMessages,
                 {3025}},
        WaitCase{"BareTooManyRequestsWaitsASecond", 429, {}, "", "POST", kMessages, {1025}},
        WaitCase{"MalformedRetryAfterWaitsASecond",
                 429,
                 {{"retry-after", "soon"}},
                 "",
                 "POST",
                 kMessages,
                 {1025}},
        WaitCase{"ExponentRetryAfterWaitsASecond",
                 429,
                 {{"retry-after", "1e308"}},
                 "",
                 "POST",
                 kMessages,
                 {1025}},
        WaitCase{"LongRetryAfterIsCapped",
                 429,
                 {{"retry-after", "999999999"}},
                 "",
                 "POST",
                 kMessages,
                 {kMaxRateLimitWaitMs + 25}},
        WaitCase{"ExhaustedBucketWaitsForReset", 200, kExhausted, "", "POST", kMessages, {1525}},
        WaitCase{"ExhaustedBucketIsPerChannel", 200, kExhausted, "", "POST", kOtherChannel, {}},
        WaitCase{"RemainingOneGoesAtOnce",
                 200,
                 {{"x-ratelimit-remaining", "1"}, {"x-ratelimit-reset-after", "1.5"}},
                 "",
                 "POST",
                 kMessages,
                 {}},
        WaitCase{"NeverAnsweredRouteGoesAtOnce", 200, kExhausted, "", "GET", kGuildRoles, {}},
        WaitCase{"NoHeadersNoLimit", 200, {}, "", "POST", kMessages, {}}));

// Behind a REST proxy (leave_limits_to_proxy) answers hold nothing back, except the retry period
// of a 429, and acquires reserve nothing: after one learning answer for POST kMessages, `next`
// acquires in a row, none answered. How long did they sleep?
struct ProxyCase {
    const char* name;
    int status;
    std::vector<std::pair<std::string, std::string>> headers;
    const char* next_path;
    int next;
    std::vector<std::int64_t> sleeps;
};

TEST(RateLimiter, LeftToAProxyOnlyRetriesAfter429s) {
    const ProxyCase cases[] = {
        {"exhausted bucket goes on", 200, kExhausted, kMessages, 3, {}},
        {"remaining one does not reserve",
         200,
         {{"x-ratelimit-remaining", "1"}, {"x-ratelimit-reset-after", "1.5"}},
         kMessages,
         3,
         {}},
        {"429 holds the route for its retry period",
         429,
         {{"retry-after", "2"}},
         kMessages,
         2,
         {2025}},
        {"429 leaves other channels", 429, {{"retry-after", "2"}}, kOtherChannel, 1, {}},
        {"global 429 holds every route",
         429,
         {{"retry-after", "2"}, {"x-ratelimit-global", "true"}},
         kGuildRoles,
         1,
         {2025}},
        {"429 waits its retry period, not the window",
         429,
         {{"retry-after", "1"}, {"x-ratelimit-remaining", "0"}, {"x-ratelimit-reset-after", "9"}},
         kMessages,
         1,
         {1025}},
    };
    for (const ProxyCase& c : cases) {
        SCOPED_TRACE(c.name);
        auto clock = std::make_shared<StepClock>();
        RateLimiter limiter(clock);
        limiter.leave_limits_to_proxy();
        EXPECT_TRUE(limiter.limits_left_to_proxy());
        {
            RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
            ASSERT_TRUE(permit);
            limiter.update(permit, answer(c.status, c.headers));
        }
        std::vector<RateLimiter::Permit> held;
        for (int i = 0; i < c.next; ++i) {
            held.push_back(limiter.acquire("POST", c.next_path));
            EXPECT_TRUE(held.back());
        }
        EXPECT_EQ(clock->sleeps(), c.sleeps);
    }
}

// Routes that share a bucket id share its state (per major parameter): an answer on one route
// holds the other.
TEST(RateLimiter, SharedBucketIdHoldsBothRoutes) {
    auto clock = std::make_shared<StepClock>();
    RateLimiter limiter(clock);
    const std::string edit = std::string(kMessages) + "/444444444444444444";
    for (const auto& [path, remaining] : {std::pair<std::string, std::string>{edit, "3"},
                                          std::pair<std::string, std::string>{kMessages, "0"}}) {
        RateLimiter::Permit permit = limiter.acquire("PATCH", path);
        limiter.update(permit, answer(200, {{"x-ratelimit-bucket", "abcd"},
                                            {"x-ratelimit-remaining", remaining},
                                            {"x-ratelimit-reset-after", "2"}}));
    }
    clock->advance(1000);
    RateLimiter::Permit next = limiter.acquire("PATCH", edit);
    EXPECT_EQ(clock->sleeps(), std::vector<std::int64_t>({1025}));
}

TEST(RateLimiter, WaitIsLoggedWithTheRouteKey) {
    test::LogCapture capture(LogLevel::Debug);
    auto clock = std::make_shared<StepClock>();
    RateLimiter limiter(clock);
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        limiter.update(permit, answer(429, {{"retry-after", "2"}}));
    }
    RateLimiter::Permit next = limiter.acquire("POST", kMessages);
    EXPECT_EQ(capture.count("Rate limit wait 2000 ms for POST:/channels/:id/messages"), 1u)
        << capture.text();
}

// Every acquire counts against what the bucket has left, so requests started together do not
// overrun it; once the window is over the bucket holds `limit` requests again.
TEST(RateLimiter, AcquireReservesSlots) {
    auto clock = std::make_shared<StepClock>();
    RateLimiter limiter(clock);
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        limiter.update(permit, answer(200, {{"x-ratelimit-limit", "3"},
                                            {"x-ratelimit-remaining", "2"},
                                            {"x-ratelimit-reset-after", "1"}}));
    }
    {
        // Two slots left: two requests go at once; they get no answer (say the network failed),
        // which ends their reservation but does not give the slots back.
        RateLimiter::Permit first = limiter.acquire("POST", kMessages);
        RateLimiter::Permit second = limiter.acquire("POST", kMessages);
        EXPECT_TRUE(clock->sleeps().empty());
    }
    // The third waits for the window to end; then the bucket holds three again.
    std::vector<RateLimiter::Permit> held;
    for (int i = 0; i < 3; ++i)
        held.push_back(limiter.acquire("POST", kMessages));
    EXPECT_EQ(clock->sleeps(), std::vector<std::int64_t>({1025}));
}

// An answer counts the other requests still in flight as not yet seen by Discord.
TEST(RateLimiter, AnswersCountRequestsStillInFlight) {
    auto clock = std::make_shared<StepClock>();
    RateLimiter limiter(clock);
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        limiter.update(permit, answer(200, {{"x-ratelimit-remaining", "5"},
                                            {"x-ratelimit-reset-after", "1"}}));
    }
    RateLimiter::Permit a = limiter.acquire("POST", kMessages);
    RateLimiter::Permit b = limiter.acquire("POST", kMessages);
    RateLimiter::Permit c = limiter.acquire("POST", kMessages);
    // Discord saw one of the three: 4 left, but b and c may still arrive: 2 may go.
    limiter.update(a,
                   answer(200, {{"x-ratelimit-remaining", "4"}, {"x-ratelimit-reset-after", "1"}}));
    RateLimiter::Permit d = limiter.acquire("POST", kMessages);
    RateLimiter::Permit e = limiter.acquire("POST", kMessages);
    EXPECT_TRUE(clock->sleeps().empty());
    b = {};
    c = {};
    d = {};
    e = {};
    RateLimiter::Permit f = limiter.acquire("POST", kMessages);
    EXPECT_EQ(clock->sleeps(), std::vector<std::int64_t>({1025}));
}

// Answers may come back in another order than their requests reached Discord: an earlier
// answer of the same window never raises what is left, and one of an older window is ignored.
TEST(RateLimiter, LateAnswersDoNotRaiseTheCount) {
    auto clock = std::make_shared<StepClock>();
    RateLimiter limiter(clock);
    constexpr const char* kFirstWindow = "1700000001.000";
    constexpr const char* kSecondWindow = "1700000002.100";
    const auto headers = [](const char* remaining, const char* window) {
        return answer(200, {{"x-ratelimit-limit", "3"},
                            {"x-ratelimit-remaining", remaining},
                            {"x-ratelimit-reset", window},
                            {"x-ratelimit-reset-after", "1"}});
    };
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        limiter.update(permit, headers("3", kFirstWindow));
    }
    RateLimiter::Permit first = limiter.acquire("POST", kMessages);
    RateLimiter::Permit second = limiter.acquire("POST", kMessages);
    RateLimiter::Permit late = limiter.acquire("POST", kMessages);
    limiter.update(second, headers("1", kFirstWindow));
    limiter.update(first, headers("2", kFirstWindow));  // answered after `second`
    RateLimiter::Permit third = limiter.acquire("POST", kMessages);
    EXPECT_EQ(clock->sleeps(), std::vector<std::int64_t>({1025}));

    limiter.update(third, headers("2", kSecondWindow));
    limiter.update(late, headers("2", kFirstWindow));  // from the window that is over
    RateLimiter::Permit fourth = limiter.acquire("POST", kMessages);
    RateLimiter::Permit fifth = limiter.acquire("POST", kMessages);
    EXPECT_EQ(clock->sleeps(), std::vector<std::int64_t>({1025, 1025}));
}

// Parallel threads: a bucket with two requests left lets exactly two through; the others wait
// for the reset.
TEST(RateLimiter, ParallelAcquiresDoNotOverrunTheBucket) {
    auto clock = std::make_shared<ManualClock>();
    RateLimiter limiter(clock);
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        limiter.update(permit, answer(200, {{"x-ratelimit-limit", "2"},
                                            {"x-ratelimit-remaining", "2"},
                                            {"x-ratelimit-reset-after", "1"}}));
    }
    std::atomic<int> granted{0};
    std::atomic<int> answered{0};
    std::atomic<bool> answer_now{false};
    ThreadJoiner joiner(limiter, [&] { answer_now = true; });
    for (int i = 0; i < 4; ++i) {
        joiner.threads.emplace_back([&] {
            RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
            ++granted;
            while (!answer_now)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
            limiter.update(permit, answer(200, {{"x-ratelimit-remaining", "0"},
                                                {"x-ratelimit-reset-after", "1"}}));
            ++answered;
        });
    }
    ASSERT_TRUE(eventually([&] { return granted == 2; }));
    // The two others are held back: they keep waiting while the clock stands still.
    const std::int64_t waits = clock->waits();
    ASSERT_TRUE(eventually([&] { return clock->waits() > waits + 20; }));
    EXPECT_EQ(granted, 2);
    answer_now = true;
    ASSERT_TRUE(eventually([&] { return answered == 2; }));
    EXPECT_EQ(granted, 2);
    // The next two hold their answers until both went: both fit in the new window.
    answer_now = false;
    clock->advance(1100);
    EXPECT_TRUE(eventually([&] { return granted == 4; })) << granted << " granted";
}

// After a 429 whose bucket size is unknown, one probe goes; the others wait for its answer
// instead of running into the limit together.
TEST(RateLimiter, AfterResetUnknownBucketProbesWithOneRequest) {
    auto clock = std::make_shared<ManualClock>();
    RateLimiter limiter(clock);
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        limiter.update(permit, answer(429, {{"retry-after", "1"}}));
    }
    clock->advance(1100);
    RateLimiter::Permit probe = limiter.acquire("POST", kMessages);
    ASSERT_TRUE(probe);
    std::atomic<bool> second_granted{false};
    ThreadJoiner joiner(limiter, [] {});
    joiner.threads.emplace_back([&] {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        second_granted = static_cast<bool>(permit);
    });
    const std::int64_t waits = clock->waits();
    ASSERT_TRUE(eventually([&] { return clock->waits() > waits + 20; }));
    EXPECT_FALSE(second_granted);
    limiter.update(probe,
                   answer(200, {{"x-ratelimit-remaining", "4"}, {"x-ratelimit-reset-after", "1"}}));
    EXPECT_TRUE(eventually([&] { return second_granted.load(); }));
}

// A client that logs out must not keep a worker asleep through a long retry period.
TEST(RateLimiter, InterruptEndsWaitsButLetsFreeRequestsGo) {
    auto clock = std::make_shared<ManualClock>();
    RateLimiter limiter(clock);
    {
        RateLimiter::Permit permit = limiter.acquire("POST", kMessages);
        limiter.update(permit, answer(429, {{"retry-after", "60"}}));
    }
    std::atomic<int> outcome{-1};
    std::thread waiter([&] { outcome = limiter.acquire("POST", kMessages) ? 1 : 0; });
    struct JoinAtEnd {
        RateLimiter& limiter;
        std::thread& thread;
        ~JoinAtEnd() {
            limiter.interrupt();
            if (thread.joinable())
                thread.join();
        }
    } join_at_end{limiter, waiter};
    const std::int64_t waits = clock->waits();
    ASSERT_TRUE(eventually([&] { return clock->waits() > waits + 5; }));
    EXPECT_EQ(outcome, -1);
    limiter.interrupt();
    waiter.join();
    EXPECT_EQ(outcome, 0);

    EXPECT_FALSE(limiter.acquire("POST", kMessages));     // would wait: refused at once
    EXPECT_TRUE(limiter.acquire("POST", kOtherChannel));  // free: still goes
    limiter.resume();
    clock->advance(61'000);
    EXPECT_TRUE(limiter.acquire("POST", kMessages));
}

// Idle bucket states are swept once they are many, so a long-running bot's maps stay bounded.
TEST(RateLimiter, IdleBucketsAreSwept) {
    auto clock = std::make_shared<StepClock>();
    RateLimiter limiter(clock);
    const auto learn = [&](const std::string& path) {
        RateLimiter::Permit permit = limiter.acquire("POST", path);
        limiter.update(permit, answer(200, {{"x-ratelimit-bucket", "webhook"},
                                            {"x-ratelimit-remaining", "4"},
                                            {"x-ratelimit-reset-after", "2"}}));
    };
    const std::size_t tokens = RateLimiter::kSweepThreshold + 50;
    for (std::size_t i = 0; i < tokens; ++i)
        learn("/webhooks/123456789012345678/token-" + std::to_string(i));
    EXPECT_EQ(limiter.bucket_count(), tokens);  // all within their window
    clock->advance(RateLimiter::kSweepIntervalMs + 1000);
    learn("/webhooks/123456789012345678/token-new");
    EXPECT_EQ(limiter.bucket_count(), 1u);
}

}  // namespace
}  // namespace kiln::discord
