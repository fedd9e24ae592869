#pragma once

#include <openssl/ssl.h>

#include <string>

namespace kiln {

// A new client SSL object from the process-wide client context: TLS 1.2 and 1.3 only, peer
// verification against the default trust store, no session cache. The context is created on
// first use and shared by every connection and thread; it is rebuilt when the SSL_CERT_FILE
// environment variable has changed since it was made, so a test process that points the
// variable at its own CA sees that CA from its next connection on. Returns null with `failure`
// set (OpenSSL's reason) when OpenSSL cannot provide a context.
SSL* new_client_ssl(std::string& failure);

}  // namespace kiln
