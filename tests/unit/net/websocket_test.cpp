#include "net/websocket.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "support/fake_server.hpp"
#include "support/log_capture.hpp"
#include "unit/net/loopback_listener.hpp"

namespace kiln {
namespace {

using test::FakeServer;

// One secure WebSocket fake per test process; the upgrade path picks its behaviour.
class WebSocketTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        server_ = new FakeServer("websocket.js", FakeServer::tls_args());
    }
    static void TearDownTestSuite() {
        delete server_;
        server_ = nullptr;
    }
    void SetUp() override { ASSERT_TRUE(server_->started()); }

    static std::string url(const std::string& path) { return server_->url("wss", path); }

    static FakeServer* server_;
};

FakeServer* WebSocketTest::server_ = nullptr;

TEST_F(WebSocketTest, EchoesTextAndBinaryInEveryLengthForm) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/echo")));
    EXPECT_TRUE(ws.connected());
    for (std::size_t size : {std::size_t{0}, std::size_t{5}, std::size_t{125}, std::size_t{126},
                             std::size_t{65535}, std::size_t{65536}, std::size_t{300000}}) {
        std::string payload(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            payload[i] = static_cast<char>(i * 31 + 7);
        const int opcode = size % 2 ? kWsText : kWsBinary;
        if (opcode == kWsText)
            std::fill(payload.begin(), payload.end(), 'x');
        ASSERT_FALSE(ws.send(opcode, payload));
        WebSocketMessage message;
        const Error error = ws.read(message);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(message.opcode, opcode);
        EXPECT_TRUE(message.fin);
        EXPECT_EQ(message.payload, payload) << size;
    }
    ws.close();
    EXPECT_FALSE(ws.connected());
    EXPECT_TRUE(
        server_->wait_for_events("\"event\":\"close\",\"code\":1000,\"reason\":\"bye\"", 1));
}

// A reader that keeps each payload and hands in a buffer for the next: messages land in that
// buffer (grown when too small), never in one handed in before, also across a ping.
TEST_F(WebSocketTest, ReadsIntoTheBufferHandedInAndNeverIntoOneKept) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/echo")));
    const std::size_t sizes[] = {1500, 10, 3000, 0, 70000, 1499};
    std::vector<std::string> kept;
    std::vector<std::string> sent;
    for (std::size_t size : sizes) {
        std::string payload(size, static_cast<char>('a' + kept.size()));
        ASSERT_FALSE(ws.send_text(payload));
        WebSocketMessage message;
        message.payload.reserve(2048);
        message.payload = "left over";  // dropped by the read
        const char* handed = message.payload.data();
        const Error error = ws.read(message);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(message.payload, payload) << size;
        if (size <= 2048) {
            EXPECT_EQ(message.payload.data(), handed) << size;
        }
        kept.push_back(std::move(message.payload));
        sent.push_back(payload);
        EXPECT_EQ(kept, sent);
    }
    WebSocket fragmented;
    ASSERT_FALSE(fragmented.connect(url("/fragmented")));
    WebSocketMessage message;
    message.payload.reserve(64);
    ASSERT_FALSE(fragmented.read(message));
    const std::string hello = std::move(message.payload);
    message.payload.reserve(64);
    ASSERT_FALSE(fragmented.read(message));
    EXPECT_EQ(hello, "Hello");
    EXPECT_EQ(message.payload, "after pong");
}

TEST_F(WebSocketTest, HandshakeSendsUserAgentAndExtraHeaders) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/stall?v=10&encoding=json"), {{"X-Extra", "yes"}}));
    ASSERT_TRUE(server_->wait_for_events("/stall?v=10&encoding=json", 1));
    std::string line;
    for (const auto& event : server_->events()) {
        if (event.find("/stall?v=10") != std::string::npos)
            line = event;
    }
    EXPECT_NE(
        line.find("[\"user-agent\",\"DiscordBot (https://github.com/ravelin-rt/ravelin, 1.0.0)\"]"),
        std::string::npos)
        << line;
    EXPECT_NE(line.find("[\"x-extra\",\"yes\"]"), std::string::npos);
    EXPECT_NE(line.find("[\"host\",\"127.0.0.1:" + std::to_string(server_->port()) + "\"]"),
              std::string::npos);
    EXPECT_NE(line.find("[\"sec-websocket-version\",\"13\"]"), std::string::npos);
}

TEST_F(WebSocketTest, FragmentsWithAPingBetweenThem) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/fragmented")));
    WebSocketMessage message;
    ASSERT_FALSE(ws.read(message));
    EXPECT_EQ(message.opcode, kWsText);
    EXPECT_EQ(message.payload, "Hello");
    // The ping was answered with its own payload; the fake then sends one more message.
    ASSERT_FALSE(ws.read(message));
    EXPECT_EQ(message.payload, "after pong");
    EXPECT_TRUE(server_->wait_for_events("{\"event\":\"pong\",\"data\":\"are you there\"}", 1));
}

TEST_F(WebSocketTest, FirstFrameInTheHandshakeRead) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/early-frame")));
    WebSocketMessage message;
    ASSERT_FALSE(ws.read(message));
    EXPECT_EQ(message.payload, "early bird");
}

struct CloseCase {
    const char* name;
    const char* path;
    WebSocketCloseTexts texts;
    const char* message;
};

void PrintTo(const CloseCase& c, std::ostream* os) {
    *os << c.name;
}

class WebSocketServerClose : public WebSocketTest,
                             public ::testing::WithParamInterface<CloseCase> {};

TEST_P(WebSocketServerClose, ReportsCodeAndReason) {
    const CloseCase& c = GetParam();
    WebSocket ws(c.texts);
    ASSERT_FALSE(ws.connect(url(c.path)));
    WebSocketMessage message;
    const Error error = ws.read(message);
    EXPECT_EQ(error.message, c.message);
    EXPECT_EQ(error.code, kErrWebSocket);
    EXPECT_EQ(error.module, "websocket");
    EXPECT_EQ(error.function, "WebSocket.read");
    EXPECT_EQ(message.opcode, kWsClose);
    EXPECT_FALSE(ws.connected());
    const Error send_error = ws.send_text("too late");
    EXPECT_EQ(send_error.message, "WebSocket is not connected");
    EXPECT_EQ(send_error.function, "WebSocket.send");
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSocketServerClose,
    ::testing::Values(
        CloseCase{"Normal", "/close?code=1000&reason=bye", WebSocketCloseTexts::Generic,
                  "WebSocket closed by peer (1000): bye"},
        CloseCase{"GatewayAuthFailed", "/close?code=4004&reason=Authentication%20failed.",
                  WebSocketCloseTexts::Generic,
                  "WebSocket closed by peer (4004): Authentication failed."},
        CloseCase{"VoiceAuthFailed", "/close?code=4004&reason=x", WebSocketCloseTexts::VoiceGateway,
                  "Voice authentication failed (close 4004)"},
        CloseCase{"VoiceSessionGone", "/close?code=4006", WebSocketCloseTexts::VoiceGateway,
                  "Voice session is no longer valid (close 4006)"},
        CloseCase{"NoCode", "/close", WebSocketCloseTexts::Generic, "WebSocket closed by peer"}),
    [](const auto& info) { return std::string(info.param.name); });

struct FailureCase {
    const char* name;
    const char* path;
    bool at_connect;      // fails in connect (else in the first read)
    const char* message;  // expected prefix
};

void PrintTo(const FailureCase& c, std::ostream* os) {
    *os << c.name;
}

class WebSocketFailures : public WebSocketTest,
                          public ::testing::WithParamInterface<FailureCase> {};

TEST_P(WebSocketFailures, FailCleanly) {
    const FailureCase& c = GetParam();
    WebSocket ws;
    Error error = ws.connect(url(c.path));
    if (!c.at_connect) {
        ASSERT_FALSE(error) << error.message;
        WebSocketMessage message;
        error = ws.read(message);
    }
    EXPECT_EQ(error.message.rfind(c.message, 0), 0u) << error.message;
    EXPECT_EQ(error.code, kErrWebSocket);
    EXPECT_FALSE(c.at_connect && ws.connected());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, WebSocketFailures,
    ::testing::Values(
        FailureCase{
            "UpgradeRefused", "/reject", true,
            "WebSocket upgrade rejected:\nHTTP/1.1 403 Forbidden\r\nContent-Type: text/plain"},
        FailureCase{"BadAcceptKey", "/bad-accept", true, "Sec-WebSocket-Accept mismatch"},
        FailureCase{"OversizedFrame", "/oversized", false, "WebSocket frame exceeds 16 MiB"},
        FailureCase{"MessageOverTotalCap", "/over-total", false,
                    "WebSocket message exceeds 16 MiB"},
        FailureCase{"StrayContinuation", "/stray-continuation", false,
                    "Unexpected continuation frame"},
        FailureCase{"OversizedPing", "/big-ping", false,
                    "WebSocket control frame exceeds 125 bytes"},
        FailureCase{"FragmentedPing", "/fragmented-ping", false,
                    "Fragmented WebSocket control frame"}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(WebSocketTest, MessageOfExactlyTheCapArrives) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/at-total")));
    WebSocketMessage message;
    const Error error = ws.read(message);
    ASSERT_FALSE(error) << error.message;
    EXPECT_EQ(message.opcode, kWsBinary);
    EXPECT_EQ(message.payload.size(), 16u * 1024 * 1024);
    ASSERT_FALSE(ws.read(message));
    EXPECT_EQ(message.payload, "done");
}

TEST_F(WebSocketTest, ReadTimeoutKeepsTheConnection) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/delayed?ms=400")));
    ws.set_read_timeout(100);
    WebSocketMessage message;
    const Error error = ws.read(message);
    EXPECT_NE(error.message.find("timed out"), std::string::npos) << error.message;
    EXPECT_TRUE(error.timed_out());
    EXPECT_TRUE(ws.connected());
    ws.set_read_timeout(5000);
    ASSERT_FALSE(ws.read(message));
    EXPECT_EQ(message.payload, "late");
}

TEST_F(WebSocketTest, HostHeaderOfAnIpv6PeerHasBrackets) {
    if (!test::ipv6_loopback_available())
        GTEST_SKIP() << "no IPv6 loopback here";
    FakeServer v6("websocket.js", {"--plain", "--host", "::1"});
    ASSERT_TRUE(v6.started());
    WebSocket ws;
    const std::string url = "ws://[::1]:" + std::to_string(v6.port()) + "/stall";
    ASSERT_FALSE(ws.connect(url));
    ASSERT_TRUE(v6.wait_for_events("\"path\":\"/stall\"", 1));
    EXPECT_EQ(v6.count_events("[\"host\",\"[::1]:" + std::to_string(v6.port()) + "\"]"), 1u)
        << v6.events().back();
}

// Header names and values are written into the upgrade request as they are; one that would
// break it fails before any connection is made.
TEST_F(WebSocketTest, UnwritableExtraHeadersAreRefused) {
    const std::size_t before = server_->count_events("/echo?refused");
    for (const auto& [headers, message] :
         std::vector<std::pair<std::map<std::string, std::string>, std::string>>{
             {{{"X-Token", "a\r\nX-Injected: 1"}}, "Invalid value for HTTP header X-Token"},
             {{{"X Bad", "v"}}, "Invalid HTTP header name: \"X Bad\""},
             {{{"", "v"}}, "Invalid HTTP header name: \"\""}}) {
        WebSocket ws;
        const Error error = ws.connect(url("/echo?refused"), headers);
        EXPECT_EQ(error.message, message);
        EXPECT_EQ(error.function, "WebSocket.connect");
    }
    EXPECT_EQ(server_->count_events("/echo?refused"), before);
}

TEST_F(WebSocketTest, RejectsOtherSchemes) {
    WebSocket ws;
    const Error error = ws.connect(server_->url("https", "/echo"));
    EXPECT_EQ(error.message, "WebSocket URL must use ws:// or wss://");
    EXPECT_EQ(error.function, "WebSocket.connect");
    EXPECT_EQ(ws.connect("wss://").message, "URL is missing a host");
}

TEST(WebSocketPlain, EchoOverPlainTcp) {
    FakeServer plain("websocket.js", {"--plain"});
    ASSERT_TRUE(plain.started());
    WebSocket ws;
    ASSERT_FALSE(ws.connect(plain.url("ws", "/echo")));
    ASSERT_FALSE(ws.send_text("plain"));
    WebSocketMessage message;
    ASSERT_FALSE(ws.read(message));
    EXPECT_EQ(message.payload, "plain");
}

// close() from another thread ends a read blocked on the owner's thread, promptly and safely
// (also run under ThreadSanitizer by scripts/test.sh).
class WebSocketCrossThread : public WebSocketTest {};

TEST_F(WebSocketCrossThread, CloseWakesABlockedRead) {
    for (int round = 0; round < 5; ++round) {
        WebSocket ws;
        ASSERT_FALSE(ws.connect(url("/stall")));
        Error read_error;
        std::thread reader([&] {
            WebSocketMessage message;
            read_error = ws.read(message);
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        const auto start = std::chrono::steady_clock::now();
        ws.close();
        reader.join();
        const auto waited = std::chrono::steady_clock::now() - start;
        EXPECT_TRUE(read_error) << "round " << round;
        EXPECT_LT(waited, std::chrono::seconds(3));
        EXPECT_FALSE(ws.connected());
        ws.close();  // again: harmless
    }
}

// A sender blocked because the peer stopped reading holds the send lock; close() must not wait
// for it (that took until the send timeout) but close the stream, which wakes the sender.
TEST_F(WebSocketCrossThread, CloseDoesNotWaitForABlockedSender) {
    WebSocket ws;
    ASSERT_FALSE(ws.connect(url("/no-read")));
    std::atomic<int> sent{0};
    Error send_error;
    std::thread sender([&] {
        const std::string frame(1 << 20, 'x');
        while (!(send_error = ws.send_binary(frame)))
            ++sent;
    });
    // Once the buffers between us are full the count stops moving.
    int last = -1;
    for (int i = 0; i < 50 && sent.load() != last; ++i) {
        last = sent.load();
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    const auto start = std::chrono::steady_clock::now();
    ws.close();
    const auto waited = std::chrono::steady_clock::now() - start;
    sender.join();
    EXPECT_LT(waited, std::chrono::seconds(2));
    EXPECT_TRUE(send_error);
    EXPECT_FALSE(ws.connected());
}

// A close from another thread that lands before connect() (or during its handshake) is not
// forgotten: the connect fails until the owner re-arms. The owner's own close just disconnects.
TEST_F(WebSocketCrossThread, CloseBeforeConnectCancelsItUntilRearmed) {
    WebSocket ws;
    ws.close();  // before any connect: no owner yet
    EXPECT_EQ(ws.connect(url("/echo")).message, "connect() failed: Operation canceled");
    ws.rearm();
    ASSERT_FALSE(ws.connect(url("/echo")));
    std::thread([&] { ws.close(); }).join();
    EXPECT_EQ(ws.connect(url("/echo")).message, "connect() failed: Operation canceled");
    ws.rearm();
    ASSERT_FALSE(ws.connect(url("/echo")));
    ws.close();  // the owner's own close
    const Error again = ws.connect(url("/echo"));
    EXPECT_FALSE(again) << again.message;
    EXPECT_TRUE(ws.connected());
}

TEST_F(WebSocketCrossThread, CloseDuringTheHandshakeCancelsIt) {
    const std::size_t before = server_->count_events("\"path\":\"/no-upgrade\"");
    WebSocket ws;
    Error error;
    std::thread owner([&] { error = ws.connect(url("/no-upgrade")); });
    ASSERT_TRUE(server_->wait_for_events("\"path\":\"/no-upgrade\"", before + 1));
    const auto start = std::chrono::steady_clock::now();
    ws.close();
    owner.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(2));
    EXPECT_EQ(error.message, "WebSocket connect cancelled");
    EXPECT_EQ(error.function, "WebSocket.connect");
    EXPECT_FALSE(ws.connected());
}

TEST_F(WebSocketCrossThread, CloseWhileMessagesFlow) {
    for (int round = 0; round < 5; ++round) {
        WebSocket ws;
        ASSERT_FALSE(ws.connect(url("/echo")));
        std::thread owner([&] {
            WebSocketMessage message;
            for (int i = 0;; ++i) {
                if (ws.send_text("message " + std::to_string(i)))
                    break;
                if (ws.read(message))
                    break;
            }
        });
        std::this_thread::sleep_for(std::chrono::milliseconds(20 + round * 10));
        ws.close();
        owner.join();
        EXPECT_FALSE(ws.connected());
    }
}

}  // namespace
}  // namespace kiln
