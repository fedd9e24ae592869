// TLS client against independent peers: Node's tls module (tests/fakes/tls.js) and, for
// the one case that needs byte-exact control over TCP segments, an in-process OpenSSL server.
// The client trusts the test CA only through SSL_CERT_FILE.

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "net/tls_stream.hpp"
#include "runtime/log.hpp"
#include "support/fake_server.hpp"
#include "support/test_certs.hpp"
#include "unit/net/loopback_listener.hpp"

namespace {

using namespace std::chrono_literals;
using kiln::testsupport::test_certificates;

class TlsTest : public ::testing::Test {
  protected:
    static void SetUpTestSuite() {
        kiln::testsupport::trust_test_ca();
        kiln::Socket::initialize();
    }

    // Starts tls.js with the given certificate pair and extra arguments.
    void start(const std::string& cert, const std::string& key, const std::string& mode,
               std::vector<std::string> extra = {}) {
        std::vector<std::string> args = {"--cert", cert, "--key", key, "--mode", mode};
        args.insert(args.end(), extra.begin(), extra.end());
        server_.reset();
        server_.emplace("tls.js", args);
        ASSERT_TRUE(server_->started());
    }
    void start(const std::string& mode, std::vector<std::string> extra = {}) {
        start(test_certificates().server_cert, test_certificates().server_key, mode, extra);
    }

    // Reads until the end of the stream; returns the bytes and leaves the final error in `error`.
    static std::string read_all(kiln::TlsStream& stream, std::size_t capacity, kiln::Error& error) {
        std::string out;
        std::vector<char> buffer(capacity);
        for (;;) {
            kiln::Error step;
            int n = stream.recv(buffer.data(), capacity, step);
            if (n <= 0) {
                error = step;
                if (n < 0)
                    ADD_FAILURE() << "recv failed: " << step.message;
                return out;
            }
            EXPECT_LE(static_cast<std::size_t>(n), capacity);
            out.append(buffer.data(), static_cast<std::size_t>(n));
        }
    }

    static std::string pattern(std::size_t size) {
        std::string out(size, '\0');
        for (std::size_t i = 0; i < size; ++i)
            out[i] = static_cast<char>(i % 251);
        return out;
    }

    std::optional<kiln::test::FakeServer> server_;
};

TEST_F(TlsTest, TrustedServerByNameAndByAddressForBothVersions) {
    for (const char* max_version : {"TLSv1.3", "TLSv1.2"}) {
        start("echo", {"--max-version", max_version});
        for (const char* host : {"localhost", "127.0.0.1"}) {
            SCOPED_TRACE(std::string(max_version) + " " + host);
            kiln::TlsStream stream;
            kiln::Error error = stream.connect(host, server_->port(), 5000);
            ASSERT_TRUE(error.ok()) << error.message;
            ASSERT_TRUE(stream.send("ping over tls").ok());
            char buffer[64];
            std::string echoed;
            while (echoed.size() < 13) {
                int n = stream.recv(buffer, sizeof buffer, error);
                ASSERT_GT(n, 0) << error.message;
                echoed.append(buffer, static_cast<std::size_t>(n));
            }
            EXPECT_EQ(echoed, "ping over tls");
            stream.close();
        }
        server_.reset();
    }
}

struct HandshakeFailure {
    const char* name;
    std::string cert;
    std::string key;
    std::string mode;
    std::string host;
    std::string message;
};

TEST_F(TlsTest, HandshakeFailuresHaveTheirStatusNames) {
    const auto& c = test_certificates();
    const std::string prefix = "TLS handshake/record failed: ";
    const std::vector<HandshakeFailure> cases = {
        {"name mismatch", c.wrong_name_cert, c.wrong_name_key, "echo", "localhost",
         prefix + "SEC_E_WRONG_PRINCIPAL"},
        {"address mismatch", c.wrong_name_cert, c.wrong_name_key, "echo", "127.0.0.1",
         prefix + "SEC_E_WRONG_PRINCIPAL"},
        {"untrusted issuer", c.untrusted_cert, c.untrusted_key, "echo", "localhost",
         prefix + "SEC_E_UNTRUSTED_ROOT"},
        {"expired", c.expired_cert, c.expired_key, "echo", "localhost",
         prefix + "SEC_E_CERT_EXPIRED"},
        {"client certificate requested", c.server_cert, c.server_key, "request-cert", "localhost",
         prefix + "SEC_I_INCOMPLETE_CREDENTIALS"},
        {"plain-text server", c.server_cert, c.server_key, "plaintext", "localhost",
         prefix + "SEC_E_ILLEGAL_MESSAGE"},
        {"hang-up after client hello", c.server_cert, c.server_key, "hangup", "localhost",
         "Peer closed the connection during TLS handshake"},
    };
    for (const HandshakeFailure& f : cases) {
        SCOPED_TRACE(f.name);
        start(f.cert, f.key, f.mode);
        kiln::TlsStream stream;
        kiln::Error error = stream.connect(f.host, server_->port(), 5000);
        EXPECT_EQ(error.code, kiln::kErrNetwork);
        EXPECT_EQ(error.module, "network");
        EXPECT_EQ(error.function, "TlsSession.handshake");
        EXPECT_EQ(error.message, f.message);
        EXPECT_FALSE(stream.is_open());
        server_.reset();
    }
}

TEST_F(TlsTest, HandshakeWithoutAServerNameIsRefused) {
    start("echo");
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", server_->port(), 5000).ok());
    kiln::TlsSession session;
    kiln::Error error = session.handshake(socket, "");
    EXPECT_EQ(error.message, "TLS handshake/record failed: SEC_E_WRONG_PRINCIPAL");
    EXPECT_FALSE(session.established());
}

// A name that cannot be given to OpenSSL (over 255 bytes is too long for SNI) stops the
// handshake before the client hello, rather than letting it run without the name check.
TEST_F(TlsTest, UnusableServerNameFailsBeforeAnythingIsSent) {
    kiln::test::LoopbackListener listener;
    kiln::Socket socket;
    ASSERT_TRUE(socket.connect("127.0.0.1", listener.port(), 1000).ok());
    const int peer = listener.accept();
    kiln::TlsSession session;
    const kiln::Error error = session.handshake(socket, std::string(300, 'a') + ".example");
    EXPECT_EQ(error.function, "TlsSession.handshake");
    EXPECT_EQ(error.message, "TLS handshake/record failed: SEC_E_WRONG_PRINCIPAL");
    EXPECT_FALSE(session.established());
    char byte;
    EXPECT_EQ(::recv(peer, &byte, 1, MSG_DONTWAIT), -1) << "a client hello was sent";
}

TEST_F(TlsTest, CloseNotifyEndsTheStreamAfterAllData) {
    const std::string expected = pattern(3 * 1024 * 1024 + 17);
    start("big", {"--size", std::to_string(expected.size())});
    kiln::TlsStream stream;
    ASSERT_TRUE(stream.connect("localhost", server_->port(), 5000).ok());
    kiln::Error error;
    std::string received = read_all(stream, 65536, error);
    EXPECT_TRUE(received == expected) << "got " << received.size() << " bytes";
    EXPECT_TRUE(error.ok()) << error.message;

    char byte;
    EXPECT_EQ(stream.recv(&byte, 1, error), 0);  // stays at the end
}

TEST_F(TlsTest, OneByteReadsReturnARecordInOrder) {
    const std::string expected = pattern(40000);  // several full-size records
    start("big", {"--size", std::to_string(expected.size())});
    kiln::TlsStream stream;
    ASSERT_TRUE(stream.connect("localhost", server_->port(), 5000).ok());
    kiln::Error error;
    std::string received = read_all(stream, 1, error);
    EXPECT_TRUE(received == expected) << "got " << received.size() << " bytes";
}

TEST_F(TlsTest, PeerDroppingTcpWithoutCloseNotifyIsTheEndOfTheStream) {
    start("drop");
    kiln::TlsStream stream;
    ASSERT_TRUE(stream.connect("localhost", server_->port(), 5000).ok());
    kiln::Error error;
    std::string received = read_all(stream, 4096, error);
    EXPECT_EQ(received, "partial data");
    EXPECT_EQ(error.function, "TlsSession.recv");
    EXPECT_EQ(error.message, "TLS peer closed the connection");
}

TEST_F(TlsTest, SendAndReceiveNeedAnEstablishedSession) {
    kiln::TlsStream stream;
    kiln::Error error = stream.send("x", 1);
    EXPECT_EQ(error.function, "TlsSession.send");
    EXPECT_EQ(error.message, "TLS session is not established");
    char buffer[4];
    kiln::Error recv_error;
    EXPECT_EQ(stream.recv(buffer, sizeof buffer, recv_error), -1);
    EXPECT_EQ(recv_error.function, "TlsSession.recv");
    EXPECT_EQ(recv_error.message, "TLS session is not established");
}

TEST_F(TlsTest, ReceiveTimeoutPassesThroughAndLeavesTheSessionUsable) {
    start("greet");
    kiln::TlsStream stream;
    ASSERT_TRUE(stream.connect("localhost", server_->port(), 5000).ok());
    char buffer[64];
    kiln::Error error;
    int n = stream.recv(buffer, sizeof buffer, error);
    ASSERT_GT(n, 0) << error.message;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "hello from tls server");

    stream.set_recv_timeout(200);
    EXPECT_EQ(stream.recv(buffer, sizeof buffer, error), -1);
    EXPECT_EQ(error.message, "Receive timed out");
    EXPECT_TRUE(error.timed_out());

    ASSERT_TRUE(stream.send("again").ok());
    kiln::Error second;
    n = stream.recv(buffer, sizeof buffer, second);
    ASSERT_GT(n, 0) << second.message;
    EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "again");
}

// Meaningful under ThreadSanitizer too: the reader is blocked inside the session while another
// thread closes the stream and drops the TLS state.
TEST_F(TlsTest, CrossThreadCloseWakesABlockedReader) {
    start("silent");
    kiln::TlsStream stream;
    ASSERT_TRUE(stream.connect("localhost", server_->port(), 0).ok());

    std::atomic<bool> entered{false};
    int result = 1;
    kiln::Error error;
    std::thread reader([&] {
        char buffer[256];
        entered = true;
        result = stream.recv(buffer, sizeof buffer, error);
    });
    while (!entered)
        std::this_thread::yield();
    std::this_thread::sleep_for(100ms);
    const auto start_time = std::chrono::steady_clock::now();
    stream.close();
    reader.join();
    EXPECT_LT(std::chrono::steady_clock::now() - start_time, 2s);
    EXPECT_LE(result, 0);
    EXPECT_FALSE(stream.is_open());
    stream.close();
}

TEST_F(TlsTest, OneThreadSendsWhileAnotherReceives) {
    start("echo");
    kiln::TlsStream stream;
    ASSERT_TRUE(stream.connect("127.0.0.1", server_->port(), 10000).ok());
    const std::string payload = pattern(2 * 1024 * 1024);

    std::thread sender([&] {
        for (std::size_t offset = 0; offset < payload.size(); offset += 7000) {
            std::size_t size = std::min<std::size_t>(7000, payload.size() - offset);
            kiln::Error error = stream.send(payload.data() + offset, size);
            ASSERT_TRUE(error.ok()) << error.message;
        }
    });
    std::string echoed;
    std::vector<char> buffer(50000);
    while (echoed.size() < payload.size()) {
        kiln::Error error;
        int n = stream.recv(buffer.data(), buffer.size(), error);
        ASSERT_GT(n, 0) << error.message;
        echoed.append(buffer.data(), static_cast<std::size_t>(n));
    }
    sender.join();
    EXPECT_TRUE(echoed == payload);
}

TEST_F(TlsTest, RenegotiationRequestIsLoggedAndDataStillArrives) {
    start("renegotiate");
    std::FILE* log = std::tmpfile();
    ASSERT_NE(log, nullptr);
    kiln::logger().set_streams(log, log);

    kiln::TlsStream stream;
    kiln::Error error = stream.connect("localhost", server_->port(), 5000);
    std::string received;
    if (error.ok()) {
        stream.set_recv_timeout(3000);
        char buffer[64];
        while (received.size() < 19) {
            int n = stream.recv(buffer, sizeof buffer, error);
            if (n <= 0)
                break;
            received.append(buffer, static_cast<std::size_t>(n));
        }
    }
    kiln::logger().set_streams(nullptr, nullptr);
    std::rewind(log);
    std::string log_text;
    char chunk[512];
    while (std::size_t n = std::fread(chunk, 1, sizeof chunk, log))
        log_text.append(chunk, n);
    std::fclose(log);

    EXPECT_EQ(received, "after renegotiation") << error.message;
    EXPECT_NE(log_text.find("[WARN] [tls] Peer requested TLS renegotiation (unsupported)"),
              std::string::npos)
        << log_text;
}

// One TLS 1.2 connection served by OpenSSL over memory buffers, so the server's final
// handshake flight and its first application data leave in one TCP write.
class CoalescingServer {
  public:
    explicit CoalescingServer(std::string greeting) : greeting_(std::move(greeting)) {
        listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&address), sizeof address);
        ::listen(listen_fd_, 1);
        socklen_t length = sizeof address;
        ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&address), &length);
        port_ = ntohs(address.sin_port);
        thread_ = std::thread([this] { serve(); });
    }
    ~CoalescingServer() {
        thread_.join();
        ::close(listen_fd_);
    }
    std::uint16_t port() const { return port_; }
    bool coalesced() const { return coalesced_; }

  private:
    static void send_all(int fd, BIO* out) {
        char* data = nullptr;
        long size = BIO_get_mem_data(out, &data);
        for (long sent = 0; sent < size;) {
            ssize_t n = ::send(fd, data + sent, static_cast<std::size_t>(size - sent), 0);
            if (n <= 0)
                break;
            sent += n;
        }
        (void)BIO_reset(out);
    }

    void serve() {
        int fd = ::accept(listen_fd_, nullptr, nullptr);
        const auto& certs = test_certificates();
        SSL_CTX* ctx = SSL_CTX_new(TLS_server_method());
        SSL_CTX_set_max_proto_version(ctx, TLS1_2_VERSION);
        SSL_CTX_use_certificate_file(ctx, certs.server_cert.c_str(), SSL_FILETYPE_PEM);
        SSL_CTX_use_PrivateKey_file(ctx, certs.server_key.c_str(), SSL_FILETYPE_PEM);
        SSL* ssl = SSL_new(ctx);
        BIO* in = BIO_new(BIO_s_mem());
        BIO* out = BIO_new(BIO_s_mem());
        SSL_set_bio(ssl, in, out);
        SSL_set_accept_state(ssl);
        char buffer[16384];
        for (;;) {
            int result = SSL_do_handshake(ssl);
            if (result == 1) {
                SSL_write(ssl, greeting_.data(), static_cast<int>(greeting_.size()));
                coalesced_ = true;
                send_all(fd, out);  // Finished and the greeting together
                break;
            }
            if (SSL_get_error(ssl, result) != SSL_ERROR_WANT_READ)
                break;
            send_all(fd, out);
            ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
            if (n <= 0)
                break;
            BIO_write(in, buffer, static_cast<int>(n));
        }
        // Nothing more is sent: a client that needed another read would time out.
        while (::recv(fd, buffer, sizeof buffer, 0) > 0) {
        }
        SSL_free(ssl);
        SSL_CTX_free(ctx);
        ::close(fd);
    }

    std::string greeting_;
    int listen_fd_ = -1;
    std::uint16_t port_ = 0;
    std::atomic<bool> coalesced_{false};
    std::thread thread_;
};

TEST_F(TlsTest, DataArrivingWithTheFinalHandshakeFlightIsDelivered) {
    CoalescingServer server("early application data");
    {
        kiln::TlsStream stream;
        ASSERT_TRUE(stream.connect("localhost", server.port(), 5000).ok());
        stream.set_recv_timeout(1000);
        char buffer[64];
        kiln::Error error;
        int n = stream.recv(buffer, sizeof buffer, error);
        ASSERT_GT(n, 0) << error.message;
        EXPECT_EQ(std::string(buffer, static_cast<std::size_t>(n)), "early application data");
        stream.close();
    }
    EXPECT_TRUE(server.coalesced());
}

}  // namespace
