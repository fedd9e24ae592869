// Response bodies handed to a sink instead of being kept: what the sink sees for each framing,
// redirects and retries, and a sink that refuses the body.
#include "net/http_body_sink.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "net/http_client.hpp"
#include "net/http_response_parser.hpp"
#include "support/fake_server.hpp"
#include "support/log_capture.hpp"

namespace kiln {
namespace {

// Records what it is given; can refuse a body longer than a limit.
class RecordingSink final : public HttpBodySink {
  public:
    Error begin(const HttpResponse& head) override {
        statuses.push_back(head.status);
        body.clear();
        return {};
    }
    Error write(std::string_view bytes) override {
        body.append(bytes);
        ++pieces;
        if (refuse_over > 0 && body.size() > refuse_over) {
            return Error(kErrHttp, "test", "sink", "too long").with_cause(ErrorCause::Rejected);
        }
        return {};
    }

    std::vector<int> statuses;
    std::string body;
    int pieces = 0;
    std::size_t refuse_over = 0;
};

struct FramingCase {
    const char* name;
    std::string response;
    bool close_after;
    const char* body;
};

TEST(HttpBodySink, TakesTheBodyOfEveryFraming) {
    const FramingCase cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello", false, "hello"},
        {"chunked",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nhel\r\n2\r\nlo\r\n0\r\n\r\n",
         false, "hello"},
        {"until close", "HTTP/1.1 200 OK\r\n\r\nhello there", true, "hello there"},
        {"interim first",
         "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", false,
         "ok"},
        {"no body", "HTTP/1.1 204 No Content\r\n\r\n", false, ""},
    };
    for (const auto& test : cases) {
        RecordingSink sink;
        HttpResponseParser::Options options;
        options.body_sink = &sink;
        std::vector<std::int64_t> progress;
        options.on_progress = [&](std::int64_t done, std::int64_t) { progress.push_back(done); };
        HttpResponseParser parser(std::move(options));
        // One byte at a time: every piece boundary is exercised.
        for (char c : test.response) {
            ASSERT_FALSE(parser.feed(std::string_view(&c, 1))) << test.name;
        }
        if (test.close_after) {
            ASSERT_FALSE(parser.finish()) << test.name;
        }
        EXPECT_TRUE(parser.done()) << test.name;
        EXPECT_EQ(sink.body, test.body) << test.name;
        EXPECT_EQ(sink.statuses.size(), 1u) << test.name;
        EXPECT_EQ(parser.body_size(), std::string(test.body).size()) << test.name;
        EXPECT_TRUE(parser.response().body.empty()) << test.name;
        if (!std::string(test.body).empty()) {
            EXPECT_EQ(progress.back(), static_cast<std::int64_t>(std::string(test.body).size()))
                << test.name;
        }
    }
}

TEST(HttpBodySink, LimitsStillApplyAndTruncationIsMeasuredOnTheSunkBytes) {
    RecordingSink sink;
    HttpResponseParser::Options options;
    options.body_sink = &sink;
    options.max_body_bytes = 4;
    HttpResponseParser limited(options);
    // Without a length the start of the body is held back (to see whether it is chunked) until
    // enough has arrived or the connection closes.
    Error error = limited.feed("HTTP/1.1 200 OK\r\n\r\nabcdef");
    if (!error) {
        error = limited.finish();
    }
    EXPECT_EQ(error.message, "HTTP response body exceeds 4 bytes");
    EXPECT_EQ(sink.body, "");

    RecordingSink second;
    options.body_sink = &second;
    options.max_body_bytes = kDefaultMaxHttpBody;
    HttpResponseParser truncated(options);
    ASSERT_FALSE(truncated.feed("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabcd"));
    EXPECT_EQ(truncated.finish().message, "Truncated HTTP body (expected 10, got 4)");
}

TEST(HttpBodySink, AnErrorFromTheSinkEndsTheExchange) {
    RecordingSink sink;
    sink.refuse_over = 3;
    HttpResponseParser::Options options;
    options.body_sink = &sink;
    HttpResponseParser parser(options);
    const Error error = parser.feed("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\nabcdef");
    EXPECT_EQ(error.message, "too long");
    EXPECT_TRUE(parser.failed());
    EXPECT_EQ(parser.feed("more").message, "too long");
}

class HttpBodySinkClient : public ::testing::Test {
  protected:
    static void SetUpTestSuite() { server_ = new test::FakeServer("http.js", {"--plain"}); }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->started()); }

    static test::FakeServer* server_;
};

test::FakeServer* HttpBodySinkClient::server_ = nullptr;

TEST_F(HttpBodySinkClient, ALargeDownloadStreamsThroughInPieces) {
    RecordingSink sink;
    HttpRequest request;
    request.url = server_->url("http", "/bytes?n=6000000");
    request.body_sink = &sink;
    Error error;
    const HttpResponse response = HttpClient::execute(request, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(response.status, 200);
    EXPECT_TRUE(response.body.empty());
    ASSERT_EQ(sink.body.size(), 6000000u);
    EXPECT_EQ(sink.body.substr(0, 3), "abc");
    EXPECT_GT(sink.pieces, 10);
}

TEST_F(HttpBodySinkClient, EachRedirectStartsTheBodyAfresh) {
    RecordingSink sink;
    HttpRequest request;
    request.url = server_->url("http", "/chain?n=2");
    request.body_sink = &sink;
    Error error;
    HttpClient::execute(request, error);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(sink.statuses, (std::vector<int>{302, 302, 200}));
    EXPECT_EQ(sink.body, "arrived");
}

TEST_F(HttpBodySinkClient, ARefusedBodyIsNotRequestedAgain) {
    test::LogCapture quiet(LogLevel::Off);
    RecordingSink sink;
    sink.refuse_over = 1000;
    HttpRequest request;
    request.url = server_->url("http", "/bytes?n=5000");
    request.body_sink = &sink;
    Error error;
    HttpClient::execute(request, error);
    EXPECT_EQ(error.message, "too long");
    // A repeat would have been made before execute() returned; its report can only lag.
    const std::string needle = "\"target\":\"/bytes?n=5000\"";
    EXPECT_TRUE(server_->wait_for_events(needle, 1));
    EXPECT_FALSE(server_->wait_for_events(needle, 2, std::chrono::milliseconds(300)));
}

}  // namespace
}  // namespace kiln
