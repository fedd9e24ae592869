#include "net/tls_session.hpp"

#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>

#include <atomic>
#include <climits>
#include <cstring>
#include <memory>
#include <mutex>

#include "net/network_error.hpp"
#include "net/tls_client_context.hpp"
#include "net/tls_status.hpp"
#include "platform/socket.hpp"
#include "runtime/log.hpp"

namespace kiln {

namespace {

constexpr int kMaxHandshakeRounds = 32;
// Socket reads take up to this much ciphertext at once (several full TLS records).
constexpr std::size_t kReadBufferSize = 64 * 1024;
// Plaintext handed to one SSL_write call, so the ciphertext buffer stays bounded.
constexpr std::size_t kWriteChunk = 64 * 1024;

// Tells OpenSSL what the certificate must name: the IP address for an IP literal (no SNI for
// addresses), otherwise the host name, which is also sent as SNI. False when any of it could not
// be set; the handshake must then not start, or it would run without the name check.
bool expect_peer_name(SSL* ssl, const std::string& host) {
    if (platform::is_ip_address(host))
        return X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl), host.c_str()) == 1;
    if (SSL_set_tlsext_host_name(ssl, host.c_str()) != 1)
        return false;
    SSL_set_hostflags(ssl, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
    return SSL_set1_host(ssl, host.c_str()) == 1;
}

Error wrong_principal() {
    return network_error("TlsSession.handshake",
                         std::string(kTlsFailurePrefix) + "SEC_E_WRONG_PRINCIPAL");
}

// close() was called on the socket while the handshake ran.
Error cancelled_handshake() {
    return network_error("TlsSession.handshake", "TLS handshake cancelled");
}

}  // namespace

// Lock order: read_mutex, then send_mutex, then ssl_mutex.
//
// OpenSSL never touches the socket. Its BIO reads ciphertext from `in` and writes ciphertext
// into `out`; the session moves bytes between those buffers and the Socket outside ssl_mutex,
// so one thread can wait for incoming records while another sends.
struct TlsSession::State {
    std::mutex read_mutex;  // held by handshake() and recv() for their whole run
    std::mutex send_mutex;  // held while ciphertext is taken from `out` and sent, keeping order
    std::mutex ssl_mutex;   // guards ssl, in_begin/in_end and out

    SSL* ssl = nullptr;
    // Received ciphertext: [in_begin, in_end) of the in_capacity bytes of `in` not yet consumed.
    // Allocated without zero-filling: only bytes received from the socket are ever read.
    std::unique_ptr<std::uint8_t[]> in;
    std::size_t in_capacity = 0;
    std::size_t in_begin = 0;
    std::size_t in_end = 0;
    std::string out;          // ciphertext produced by OpenSSL, not yet taken for sending
    std::string send_buffer;  // ciphertext being sent (under send_mutex)
    std::atomic<bool> established{false};
    bool peer_closed = false;  // under read_mutex

    ~State() { free_ssl(); }

    void free_ssl() {
        if (ssl != nullptr)
            SSL_free(ssl);
        ssl = nullptr;
    }

    void reset_locked() {
        free_ssl();
        in_begin = in_end = 0;
        out.clear();
        send_buffer.clear();
        established.store(false);
        peer_closed = false;
    }

    // --- BIO between OpenSSL and the buffers (called with ssl_mutex held) ---

    static int bio_read(BIO* bio, char* buffer, int length) {
        auto* state = static_cast<State*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        std::size_t available = state->in_end - state->in_begin;
        if (available == 0) {
            BIO_set_retry_read(bio);
            return -1;
        }
        std::size_t count = std::min(available, static_cast<std::size_t>(length));
        std::memcpy(buffer, state->in.get() + state->in_begin, count);
        // Only in_begin moves here: the reading thread may be filling the space after in_end.
        state->in_begin += count;
        return static_cast<int>(count);
    }

    static int bio_write(BIO* bio, const char* buffer, int length) {
        auto* state = static_cast<State*>(BIO_get_data(bio));
        BIO_clear_retry_flags(bio);
        state->out.append(buffer, static_cast<std::size_t>(length));
        return length;
    }

    static long bio_ctrl(BIO* bio, int command, long, void*) {
        auto* state = static_cast<State*>(BIO_get_data(bio));
        switch (command) {
            case BIO_CTRL_FLUSH:
                return 1;
            case BIO_CTRL_PENDING:
                return static_cast<long>(state->in_end - state->in_begin);
            case BIO_CTRL_WPENDING:
                return static_cast<long>(state->out.size());
            default:
                return 0;
        }
    }

    static BIO_METHOD* bio_method() {
        static BIO_METHOD* method = [] {
            BIO_METHOD* m = BIO_meth_new(BIO_get_new_index() | BIO_TYPE_SOURCE_SINK, "kiln-tls");
            BIO_meth_set_read(m, bio_read);
            BIO_meth_set_write(m, bio_write);
            BIO_meth_set_ctrl(m, bio_ctrl);
            return m;
        }();
        return method;
    }

    // --- moving bytes between the buffers and the socket ---

    // Sends everything OpenSSL has produced so far. Takes send_mutex and ssl_mutex itself.
    Error flush_output(Socket& socket) {
        std::lock_guard send_lock(send_mutex);
        {
            std::lock_guard ssl_lock(ssl_mutex);
            send_buffer.swap(out);
            out.clear();
        }
        Error error;
        if (!send_buffer.empty())
            error = socket.send(send_buffer.data(), send_buffer.size());
        send_buffer.clear();
        return error;
    }

    // Moves the unconsumed bytes into a buffer of `capacity` bytes (under ssl_mutex).
    void reallocate_in(std::size_t capacity) {
        auto bigger = std::make_unique_for_overwrite<std::uint8_t[]>(capacity);
        if (in_end > in_begin)
            std::memcpy(bigger.get(), in.get() + in_begin, in_end - in_begin);
        in_end -= in_begin;
        in_begin = 0;
        in = std::move(bigger);
        in_capacity = capacity;
    }

    // Reads once from the socket into the free end of `in`. Returns the socket's result.
    int read_ciphertext(Socket& socket, Error& error) {
        std::size_t write_at;
        std::uint8_t* buffer;
        {
            std::lock_guard ssl_lock(ssl_mutex);
            if (in_begin == in_end)
                in_begin = in_end = 0;
            if (in_capacity < kReadBufferSize)
                reallocate_in(kReadBufferSize);
            if (in_begin > 0 && in_capacity - in_end < in_capacity / 4) {
                std::memmove(in.get(), in.get() + in_begin, in_end - in_begin);
                in_end -= in_begin;
                in_begin = 0;
            }
            if (in_capacity - in_end < in_capacity / 4)
                reallocate_in(in_capacity * 2);
            write_at = in_end;
            buffer = in.get();
        }
        // Only this thread writes past in_end, and nothing reallocates `in` meanwhile: that is
        // done above by the reading thread itself, which holds read_mutex.
        int n = socket.recv(buffer + write_at, in_capacity - write_at, error);
        if (n > 0) {
            std::lock_guard ssl_lock(ssl_mutex);
            in_end += static_cast<std::size_t>(n);
        }
        return n;
    }
};

TlsSession::TlsSession() : state_(std::make_unique<State>()) {}

TlsSession::~TlsSession() = default;

void TlsSession::reset() {
    std::lock_guard read_lock(state_->read_mutex);
    std::lock_guard send_lock(state_->send_mutex);
    std::lock_guard ssl_lock(state_->ssl_mutex);
    state_->reset_locked();
}

bool TlsSession::established() const {
    return state_->established.load();
}

bool TlsSession::has_buffered_input() const {
    State& s = *state_;
    std::lock_guard ssl_lock(s.ssl_mutex);
    return s.ssl != nullptr && (s.in_end > s.in_begin || SSL_has_pending(s.ssl) == 1);
}

Error TlsSession::handshake(Socket& socket, const std::string& host) {
    static constexpr const char* kFunction = "TlsSession.handshake";
    State& s = *state_;
    std::lock_guard read_lock(s.read_mutex);
    {
        std::lock_guard send_lock(s.send_mutex);
        std::lock_guard ssl_lock(s.ssl_mutex);
        s.reset_locked();

        // Without a name there is nothing to check the certificate against.
        if (host.empty())
            return wrong_principal();

        std::string failure;
        s.ssl = new_client_ssl(failure);
        if (s.ssl == nullptr)
            return network_error(kFunction, kTlsFailurePrefix + failure);
        BIO* bio = BIO_new(State::bio_method());
        if (bio == nullptr) {
            s.free_ssl();
            return network_error(kFunction, std::string(kTlsFailurePrefix) + "cannot create a BIO");
        }
        BIO_set_data(bio, &s);
        BIO_set_init(bio, 1);
        SSL_set_bio(s.ssl, bio, bio);
        SSL_set_connect_state(s.ssl);

        if (!expect_peer_name(s.ssl, host)) {
            ERR_clear_error();
            s.free_ssl();
            return wrong_principal();
        }
    }

    for (int round = 0; round < kMaxHandshakeRounds; ++round) {
        int result;
        int ssl_error;
        unsigned long error_code = 0;
        std::string status;
        {
            std::lock_guard ssl_lock(s.ssl_mutex);
            ERR_clear_error();
            result = SSL_do_handshake(s.ssl);
            ssl_error = SSL_get_error(s.ssl, result);
            if (result != 1 && ssl_error != SSL_ERROR_WANT_READ &&
                ssl_error != SSL_ERROR_WANT_X509_LOOKUP) {
                error_code = ERR_peek_error();
                status = tls_failure_status(s.ssl, error_code);
                if (logger().enabled(LogLevel::Debug)) {
                    char detail[256];
                    ERR_error_string_n(error_code, detail, sizeof detail);
                    logger().debug("tls", "Handshake with " + host + " failed: " + detail);
                }
            }
            ERR_clear_error();
        }

        // Our flight, or the alert that tells the server why we stopped.
        Error send_error = s.flush_output(socket);

        if (result == 1) {
            if (send_error)
                return send_error;
            s.established.store(true);
            if (logger().enabled(LogLevel::Debug)) {
                logger().debug("tls", "Handshake complete with " + host);
            }
            return {};
        }
        if (ssl_error == SSL_ERROR_WANT_X509_LOOKUP) {
            return network_error(kFunction,
                                 std::string(kTlsFailurePrefix) + "SEC_I_INCOMPLETE_CREDENTIALS");
        }
        if (ssl_error != SSL_ERROR_WANT_READ)
            return network_error(kFunction, kTlsFailurePrefix + status);
        if (socket.cancelled())
            return cancelled_handshake();
        if (send_error)
            return send_error;

        Error read_error;
        int n = s.read_ciphertext(socket, read_error);
        if (n <= 0 && socket.cancelled())
            return cancelled_handshake();
        if (n < 0)
            return read_error;
        if (n == 0)
            return network_error(kFunction, "Peer closed the connection during TLS handshake");
    }
    return network_error(kFunction, "TLS handshake exceeded maximum rounds");
}

Error TlsSession::send(Socket& socket, const void* data, std::size_t length) {
    std::lock_guard send_lock(state_->send_mutex);
    return send_locked(socket, data, length);
}

Error TlsSession::try_send(Socket& socket, const void* data, std::size_t length) {
    std::unique_lock send_lock(state_->send_mutex, std::try_to_lock);
    if (!send_lock.owns_lock())
        return network_error("TlsSession.send", "Another send is in progress");
    return send_locked(socket, data, length);
}

Error TlsSession::send_locked(Socket& socket, const void* data, std::size_t length) {
    static constexpr const char* kFunction = "TlsSession.send";
    State& s = *state_;
    const char* bytes = static_cast<const char*>(data);
    while (length > 0) {
        std::size_t chunk = std::min(length, kWriteChunk);
        {
            std::lock_guard ssl_lock(s.ssl_mutex);
            if (s.ssl == nullptr || !s.established.load()) {
                return network_error(kFunction, "TLS session is not established");
            }
            ERR_clear_error();
            std::size_t written = 0;
            if (SSL_write_ex(s.ssl, bytes, chunk, &written) != 1) {
                unsigned long error_code = ERR_peek_error();
                std::string status = tls_failure_status(s.ssl, error_code);
                ERR_clear_error();
                return network_error(kFunction, kTlsFailurePrefix + status);
            }
            s.send_buffer.swap(s.out);
            s.out.clear();
        }
        Error error = socket.send(s.send_buffer.data(), s.send_buffer.size());
        s.send_buffer.clear();
        if (error)
            return error;
        bytes += chunk;
        length -= chunk;
    }
    return {};
}

int TlsSession::recv(Socket& socket, void* buffer, std::size_t capacity, Error& error) {
    static constexpr const char* kFunction = "TlsSession.recv";
    State& s = *state_;
    std::lock_guard read_lock(s.read_mutex);
    if (!s.established.load()) {
        error = network_error(kFunction, "TLS session is not established");
        return -1;
    }
    if (capacity > static_cast<std::size_t>(INT_MAX))
        capacity = INT_MAX;

    for (;;) {
        if (s.peer_closed)
            return 0;
        int ssl_error;
        std::size_t count = 0;
        bool has_output;
        std::string status;
        {
            std::lock_guard ssl_lock(s.ssl_mutex);
            if (s.ssl == nullptr) {
                error = network_error(kFunction, "TLS session is not established");
                return -1;
            }
            ERR_clear_error();
            int result = SSL_read_ex(s.ssl, buffer, capacity, &count);
            ssl_error = result == 1 ? SSL_ERROR_NONE : SSL_get_error(s.ssl, 0);
            if (ssl_error == SSL_ERROR_SSL || ssl_error == SSL_ERROR_SYSCALL) {
                status = tls_failure_status(s.ssl, ERR_peek_error());
            }
            ERR_clear_error();
            // Reading can produce records of our own (a key update answer, an alert).
            has_output = !s.out.empty();
        }
        if (has_output)
            s.flush_output(socket);

        switch (ssl_error) {
            case SSL_ERROR_NONE:
                return static_cast<int>(count);
            case SSL_ERROR_ZERO_RETURN:
                s.peer_closed = true;
                return 0;
            case SSL_ERROR_WANT_READ:
                break;
            default:
                error = network_error(kFunction, kTlsFailurePrefix + status);
                return -1;
        }

        Error read_error;
        int n = s.read_ciphertext(socket, read_error);
        if (n == 0)
            read_error = network_error(kFunction, "TLS peer closed the connection");
        if (n <= 0) {
            error = read_error;
            // A peer that drops the connection without a close notification ends the stream.
            return n == 0 ? 0 : -1;
        }
    }
}

}  // namespace kiln
