// Blocking TCP and UDP sockets against peers made of raw POSIX calls on loopback.
//
// The cross-thread close tests are written to be meaningful under ThreadSanitizer as well
// (configure with -DKILN_TSAN=ON and run --gtest_filter='*CrossThread*'): the closing thread and
// the blocked thread share only the Socket object.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "net/socket.hpp"
#include "net/tls_stream.hpp"
#include "net/udp_socket.hpp"
#include "unit/net/loopback_listener.hpp"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

using Listener = kiln::test::LoopbackListener;

class SocketTest : public ::testing::Test {
  protected:
    // Each fixture test requires Socket::initialize() to succeed before it uses a Socket.
    void SetUp() override { ASSERT_TRUE(kiln::Socket::initialize().ok()); }
};

TEST_F(SocketTest, UnresolvableHostIsADnsError) {
    // A label longer than 63 bytes fails inside the resolver, without any network query.
    const std::string host = std::string(70, 'a') + ".invalid";
    kiln::Socket socket;
    kiln::Error error = socket.connect(host, 80, 2000);
    // A resolver failure is a network error from "Socket.connect", and the socket is left closed.
    EXPECT_EQ(error.code, kiln::kErrNetwork);
    EXPECT_EQ(error.module, "network");
    EXPECT_EQ(error.function, "Socket.connect");
    // rfind with position 0 matches only at the start, so this is a prefix check. The resolver's
    // own reason after the colon may vary between systems.
    EXPECT_EQ(error.message.rfind("DNS lookup failed for " + host + ": ", 0), 0u) << error.message;
    EXPECT_FALSE(socket.is_open());
}

TEST_F(SocketTest, RefusedConnectionNamesTheReason) {
    Listener listener;
    const std::uint16_t port = listener.port();
    // The port is learned first and the listener closed, so nothing listens there and the connect
    // is refused.
    listener.close_listener();

    kiln::Socket socket;
    kiln::Error error = socket.connect("127.0.0.1", port, 2000);
    EXPECT_EQ(error.function, "Socket.connect");
    // The message is "connect() failed: " followed by the system's text for the error.
    EXPECT_EQ(error.message, "connect() failed: Connection refused");
    EXPECT_FALSE(socket.is_open());
}

TEST_F(SocketTest, ConnectThatOutlastsItsTimeoutReportsATimeout) {
    // A listener whose accept queue is full drops further connection requests, so the next
    // connect waits for an answer that never comes.
    Listener listener(0);
    kiln::Socket filler;
    // With a backlog of 0, this first connection uses up the queue.
    ASSERT_TRUE(filler.connect("127.0.0.1", listener.port(), 2000).ok());

    kiln::Socket socket;
    const auto start = Clock::now();
    kiln::Error error = socket.connect("127.0.0.1", listener.port(), 300);
    const auto elapsed = Clock::now() - start;
    // Some kernels still accept beyond the backlog, and then no timeout can be observed.
    if (error.ok())
        GTEST_SKIP() << "this kernel accepted beyond the backlog";
    EXPECT_EQ(error.message, "connect() failed: Connection timed out");
    // timed_out() lets callers tell a timeout apart from other connect failures.
    EXPECT_TRUE(error.timed_out());
    // Allows for scheduling delay but proves the 300 ms limit ended the wait.
    EXPECT_LT(elapsed, 5s);
    EXPECT_FALSE(socket.is_open());
}

TEST_F(SocketTest, CrossThreadCloseCancelsAConnectInProgress) {
    Listener listener(0);
    kiln::Socket filler;
    ASSERT_TRUE(filler.connect("127.0.0.1", listener.port(), 2000).ok());

    kiln::Socket socket;
    kiln::Error error;
    // A 30 s limit, so only the close can end this connect within the 5 s bound checked below.
    std::thread connector([&] { error = socket.connect("127.0.0.1", listener.port(), 30000); });
    // Gives the connector time to start waiting on the dropped request before the close.
    std::this_thread::sleep_for(150ms);
    const auto start = Clock::now();
    socket.close();
    connector.join();
    if (error.ok())
        GTEST_SKIP() << "this kernel accepted beyond the backlog";
    EXPECT_LT(Clock::now() - start, 5s);
    // A cancelled connect reports "Operation canceled", not a timeout.
    EXPECT_EQ(error.message, "connect() failed: Operation canceled");
    EXPECT_FALSE(socket.is_open());
}

TEST_F(SocketTest, ReceiveTimeoutLeavesTheConnectionUsable) {
    Listener listener;
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 2000).ok());
    // The listener owns the accepted descriptor and closes it in its destructor.
    int peer = listener.accept();
    socket.set_recv_timeout(150);

    char buffer[16];
    kiln::Error error;
    // A receive timeout returns -1 with a timed-out error, but it does not close the socket.
    EXPECT_EQ(socket.recv(buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error.function, "Socket.recv");
    EXPECT_EQ(error.message, "Receive timed out");
    EXPECT_TRUE(error.timed_out());

    ASSERT_EQ(::send(peer, "abc", 3, 0), 3);
    kiln::Error second;
    // The same socket then reads data that arrives after the timeout.
    EXPECT_EQ(socket.recv(buffer, sizeof buffer, second), 3);
    EXPECT_TRUE(second.ok());
    EXPECT_EQ(std::string(buffer, 3), "abc");
}

TEST_F(SocketTest, BeforeWaitHookRunsOnlyWhenAReceiveWouldWait) {
    Listener listener;
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 2000).ok());
    int peer = listener.accept();
    int waits = 0;
    // Counts how often the socket is about to block in a receive.
    socket.set_before_wait([&waits] { ++waits; });
    socket.set_recv_timeout(100);

    char buffer[16];
    ASSERT_EQ(::send(peer, "abc", 3, 0), 3);  // on loopback the bytes are there when send returns
    kiln::Error error;
    EXPECT_EQ(socket.recv(buffer, sizeof buffer, error), 3);
    // Data already waiting is read without calling the hook.
    EXPECT_EQ(waits, 0);

    EXPECT_EQ(socket.recv(buffer, sizeof buffer, error), -1);
    EXPECT_TRUE(error.timed_out());
    // A receive that waits and times out calls the hook exactly once.
    EXPECT_EQ(waits, 1);
}

TEST_F(SocketTest, SendAllThenOrderlyCloseReadsAsZero) {
    Listener listener;
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("localhost", listener.port(), 2000).ok());
    int peer = listener.accept();

    // A zero-length send succeeds even with a null pointer.
    EXPECT_TRUE(socket.send(nullptr, 0).ok());
    const std::string payload(1 << 20, 'z');
    // 1 MiB is more than the socket buffers hold, so the send runs on another thread while this
    // one drains the peer.
    std::thread sender([&] { EXPECT_TRUE(socket.send(payload).ok()); });
    std::string received;
    char buffer[65536];
    while (received.size() < payload.size()) {
        ssize_t n = ::recv(peer, buffer, sizeof buffer, 0);
        ASSERT_GT(n, 0);
        received.append(buffer, static_cast<std::size_t>(n));
    }
    sender.join();
    EXPECT_EQ(received, payload);

    ::shutdown(peer, SHUT_WR);
    kiln::Error error;
    EXPECT_EQ(socket.recv(buffer, sizeof buffer, error), 0);
    // After the peer's shutdown, recv returns 0 with no error, which marks an orderly end of
    // stream.
    EXPECT_TRUE(error.ok()) << error.message;
}

TEST_F(SocketTest, WritingToAResetConnectionIsAnErrorNotASignal) {
    Listener listener;
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 2000).ok());
    int peer = listener.accept();
    // SO_LINGER with a zero timeout makes close reset the connection instead of ending it
    // gracefully.
    linger hard_close{1, 0};
    ::setsockopt(peer, SOL_SOCKET, SO_LINGER, &hard_close, sizeof hard_close);
    ::close(peer);

    kiln::Error error;
    // The first sends can succeed before the reset reaches this side, so sending repeats up to 100
    // times. A send that raised a signal instead of returning an error would kill the test
    // process.
    for (int i = 0; i < 100 && error.ok(); ++i) {
        error = socket.send(std::string(4096, 'x'));
        std::this_thread::sleep_for(1ms);
    }
    EXPECT_EQ(error.function, "Socket.send");
    // Which error appears depends on timing, so either is accepted.
    EXPECT_TRUE(error.message == "Connection reset by peer" || error.message == "Broken pipe")
        << error.message;
}

TEST_F(SocketTest, CrossThreadCloseWakesABlockedReceive) {
    Listener listener;
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 0).ok());
    listener.accept();

    // The flag proves only that the thread started. The 100 ms sleep after it makes it likely the
    // reader is already blocked in recv when the close happens.
    std::atomic<bool> entered{false};
    int result = -2;
    kiln::Error error;
    std::thread reader([&] {
        char buffer[64];
        entered = true;
        result = socket.recv(buffer, sizeof buffer, error);  // no timeout: blocks until closed
    });
    while (!entered)
        std::this_thread::yield();
    std::this_thread::sleep_for(100ms);

    const auto start = Clock::now();
    socket.close();
    reader.join();
    EXPECT_LT(Clock::now() - start, 2s);
    // A receive woken by close returns 0, end of stream, not -1.
    EXPECT_EQ(result, 0);
    EXPECT_FALSE(socket.is_open());

    // The stream has ended for every later receive too, as it has for the one that was woken.
    char buffer[8];
    kiln::Error after;
    // After the close, every receive reads as end of stream with no error.
    EXPECT_EQ(socket.recv(buffer, sizeof buffer, after), 0);
    EXPECT_TRUE(after.ok()) << after.message;
    socket.close();  // idempotent
}

TEST_F(SocketTest, ReceiveWithoutAConnectionIsAnError) {
    kiln::Socket socket;
    char buffer[8];
    kiln::Error error;
    EXPECT_EQ(socket.recv(buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error.function, "Socket.recv");
    // A socket that was never connected fails the receive with -1 instead of blocking.
    EXPECT_EQ(error.message, "Socket is not connected");
}

// A close from another thread (or before any connect) cancels the next connect until the owner
// re-arms; the owner's own close does not.
TEST_F(SocketTest, CloseBeforeConnectSticksUntilRearmed) {
    Listener listener;
    struct Case {
        const char* name;
        bool close_on_other_thread;
        bool connect_first;  // the closing thread is then not the owner only when it is another
        bool rearm;
        bool connects;
    };
    // Traced: a close before any connect, or a close from another thread, cancels the next connect
    // unless rearm() comes first. The owner's own close after a connect leaves the next connect
    // free to succeed.
    const Case cases[] = {
        {"close before any connect", false, false, false, false},
        {"close before any connect, re-armed", false, false, true, true},
        {"other thread closes the owner's socket", true, true, false, false},
        {"other thread closes, owner re-arms", true, true, true, true},
        {"owner closes its own socket", false, true, false, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        kiln::Socket socket;
        if (c.connect_first) {
            ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 2000).ok());
        }
        if (c.close_on_other_thread) {
            // Joining at once ensures the close has finished before the connect below. The thread
            // shares the socket only by reference.
            std::thread([&] { socket.close(); }).join();
        } else {
            socket.close();
        }
        if (c.rearm)
            socket.rearm();
        const kiln::Error error = socket.connect("127.0.0.1", listener.port(), 2000);
        if (c.connects) {
            EXPECT_TRUE(error.ok()) << error.message;
            EXPECT_TRUE(socket.is_open());
        } else {
            EXPECT_EQ(error.function, "Socket.connect");
            EXPECT_EQ(error.message, "connect() failed: Operation canceled");
            EXPECT_FALSE(socket.is_open());
        }
    }
}

// The TLS handshake of a connect is cancelled too, not only the TCP connect: a close from
// another thread while the server stays silent ends it at once.
TEST_F(SocketTest, CrossThreadCloseCancelsATlsHandshake) {
    Listener listener;  // accepts, never answers the client hello
    kiln::TlsStream stream;
    kiln::Error error;
    // The owner thread connects while this thread accepts and then stays silent, so the handshake
    // is left waiting for the server's reply.
    std::thread owner([&] { error = stream.connect("localhost", listener.port(), 0); });
    listener.accept();
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    stream.close();
    owner.join();
    EXPECT_LT(Clock::now() - start, 2s);
    // The cancellation is reported from the TLS handshake, not from the TCP connect.
    EXPECT_EQ(error.function, "TlsSession.handshake");
    EXPECT_EQ(error.message, "TLS handshake cancelled");
    EXPECT_FALSE(stream.is_open());
    // The cross-thread close sticks, so the next connect on the same stream is cancelled at the
    // TCP step.
    EXPECT_EQ(stream.connect("localhost", listener.port(), 2000).message,
              "connect() failed: Operation canceled");
}

TEST_F(SocketTest, ReconnectAfterCloseUsesAFreshConnection) {
    Listener listener;
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 2000).ok());
    int first = listener.accept();
    // Connecting an open socket again closes its first connection before opening a new one.
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 2000).ok());
    int second = listener.accept();

    char buffer[8];
    // The first peer reads 0 because its connection was closed.
    EXPECT_EQ(::recv(first, buffer, sizeof buffer, 0), 0);  // the first connection was closed
    ASSERT_TRUE(socket.send("hi", 2).ok());
    EXPECT_EQ(::recv(second, buffer, sizeof buffer, 0), 2);
}

TEST(UdpSocket, LoopbackDatagramsAndTimeouts) {
    kiln::UdpSocket a;
    kiln::UdpSocket b;
    // The local port reads 0 until bind() picks an ephemeral port.
    EXPECT_EQ(a.local_port(), 0);
    ASSERT_TRUE(a.bind().ok());
    ASSERT_TRUE(b.bind().ok());
    EXPECT_NE(a.local_port(), 0);
    EXPECT_NE(a.local_port(), b.local_port());

    // The 1200-byte datagram checks that a larger payload arrives whole within the 2048-byte
    // buffer.
    for (const std::string& payload : {std::string("first"), std::string(1200, 'v')}) {
        ASSERT_TRUE(a.send_to("127.0.0.1", b.local_port(), payload.data(), payload.size()).ok());
        char buffer[2048];
        std::string from;
        std::uint16_t from_port = 0;
        kiln::Error error;
        int n = b.recv_from(buffer, sizeof buffer, from, from_port, error);
        ASSERT_EQ(n, static_cast<int>(payload.size())) << error.message;
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), payload);
        // The sender is reported as a dotted IPv4 address together with its bound port.
        EXPECT_EQ(from, "127.0.0.1");
        EXPECT_EQ(from_port, a.local_port());
    }

    // Idle socket with the default 500 ms receive timeout.
    char buffer[16];
    std::string from;
    std::uint16_t from_port = 0;
    kiln::Error error;
    const auto start = Clock::now();
    EXPECT_EQ(b.recv_from(buffer, sizeof buffer, from, from_port, error), -1);
    // Uses a 100 ms margin under the 500 ms default, so the wait really honoured the timeout.
    EXPECT_GE(Clock::now() - start, 400ms);
    EXPECT_EQ(error.function, "UdpSocket.recv_from");
    EXPECT_EQ(error.message, "timeout");
    EXPECT_TRUE(error.timed_out());

    a.close();
    // Closing resets the local port to 0, and sending afterwards fails with "sendto failed".
    EXPECT_EQ(a.local_port(), 0);
    kiln::Error closed = a.send_to("127.0.0.1", b.local_port(), "x", 1);
    EXPECT_EQ(closed.message, "sendto failed");
}

TEST(UdpSocket, CrossThreadCloseWakesABlockedReceive) {
    kiln::UdpSocket socket;
    ASSERT_TRUE(socket.bind().ok());
    socket.set_recv_timeout(0);  // wait without limit

    std::atomic<bool> entered{false};
    int result = 0;
    kiln::Error error;
    std::thread reader([&] {
        char buffer[64];
        std::string from;
        std::uint16_t from_port = 0;
        entered = true;
        result = socket.recv_from(buffer, sizeof buffer, from, from_port, error);
    });
    while (!entered)
        std::this_thread::yield();
    std::this_thread::sleep_for(100ms);
    const auto start = Clock::now();
    socket.close();
    reader.join();
    EXPECT_LT(Clock::now() - start, 2s);
    // A receive woken by close returns -1 with the message "timeout", but timed_out() stays false
    // so that callers can tell the two cases apart.
    EXPECT_EQ(result, -1);
    EXPECT_EQ(error.message, "timeout");
    EXPECT_FALSE(error.timed_out()) << "a close is not a timeout";
}

}  // namespace
