#include "net/tls_client_context.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

#include <mutex>
#include <optional>
#include <string>

#include "platform/paths.hpp"
#include "runtime/log.hpp"

namespace kiln {

namespace {

std::string openssl_reason(const char* fallback) {
    unsigned long code = ERR_peek_last_error();
    const char* reason = code != 0 ? ERR_reason_error_string(code) : nullptr;
    return reason != nullptr ? reason : fallback;
}

// The client has no certificate. A server that asks for one is refused instead of being
// answered with an empty certificate: the handshake stops with SSL_ERROR_WANT_X509_LOOKUP.
int refuse_client_certificate(SSL*, X509**, EVP_PKEY**) {
    return -1;
}

// Notes a TLS 1.2 HelloRequest; renegotiation itself is disabled (SSL_OP_NO_RENEGOTIATION) and
// OpenSSL answers it with a no_renegotiation warning.
// A server sends HelloRequest only to ask for a renegotiation.
void watch_for_renegotiation(int write_p, int, int content_type, const void* buffer, size_t length,
                             SSL*, void*) {
    if (write_p != 0 || content_type != SSL3_RT_HANDSHAKE || length < 1)
        return;
    if (static_cast<const unsigned char*>(buffer)[0] != SSL3_MT_HELLO_REQUEST)
        return;
    logger().warn("tls", "Peer requested TLS renegotiation (unsupported)");
}

SSL_CTX* build_client_context(std::string& failure) {
    SSL_CTX* ctx = SSL_CTX_new(TLS_client_method());
    if (ctx == nullptr) {
        failure = openssl_reason("cannot create the TLS context");
        return nullptr;
    }
    SSL_CTX_set_min_proto_version(ctx, TLS1_2_VERSION);
    SSL_CTX_set_verify(ctx, SSL_VERIFY_PEER, nullptr);
    SSL_CTX_set_options(ctx, SSL_OP_NO_RENEGOTIATION | SSL_OP_NO_COMPRESSION);
    SSL_CTX_set_session_cache_mode(ctx, SSL_SESS_CACHE_OFF);
    SSL_CTX_set_client_cert_cb(ctx, refuse_client_certificate);
    SSL_CTX_set_msg_callback(ctx, watch_for_renegotiation);
    if (SSL_CTX_set_default_verify_paths(ctx) != 1) {
        // A missing trust file is not fatal here: every verification then fails, reported as an
        // untrusted chain.
        logger().warn("tls", "Could not load the default certificate locations: " +
                                 openssl_reason("unknown error"));
        ERR_clear_error();
    }
    return ctx;
}

struct ClientContextCache {
    std::mutex mutex;
    SSL_CTX* ctx = nullptr;
    bool had_cert_file = false;
    std::string cert_file;
};

}  // namespace

SSL* new_client_ssl(std::string& failure) {
    // Kept for the life of the process: freeing it from a static destructor could run after
    // OpenSSL's own exit-time clean-up.
    static ClientContextCache* cache = new ClientContextCache();

    std::lock_guard lock(cache->mutex);
    const std::optional<std::string> cert_file = platform::get_env("SSL_CERT_FILE");
    const bool has_cert_file = cert_file.has_value();
    if (cache->ctx != nullptr && (has_cert_file != cache->had_cert_file ||
                                  (has_cert_file && cache->cert_file != *cert_file))) {
        // Connections still using the old context hold their own reference to it.
        SSL_CTX_free(cache->ctx);
        cache->ctx = nullptr;
    }
    if (cache->ctx == nullptr) {
        ERR_clear_error();
        cache->ctx = build_client_context(failure);
        if (cache->ctx == nullptr)
            return nullptr;
        cache->had_cert_file = has_cert_file;
        cache->cert_file = cert_file.value_or("");
    }
    SSL* ssl = SSL_new(cache->ctx);
    if (ssl == nullptr)
        failure = openssl_reason("cannot create the TLS session");
    return ssl;
}

}  // namespace kiln
