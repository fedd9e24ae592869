#pragma once

#include <openssl/ssl.h>

#include <string>

namespace kiln {

// Prefix of every TLS failure message.
inline constexpr const char* kTlsFailurePrefix = "TLS handshake/record failed: ";

// The status text for a failed TLS operation on `ssl`, from the certificate verification result
// and the first OpenSSL error `error_code`: "SEC_E_WRONG_PRINCIPAL" (host or IP mismatch),
// "SEC_E_UNTRUSTED_ROOT" (chain not anchored in a trusted root, self-signed),
// "SEC_E_CERT_EXPIRED" (outside its validity period), "SEC_E_ALGORITHM_MISMATCH" (no common
// protocol version or cipher), "SEC_E_ILLEGAL_MESSAGE" (malformed records, alerts from the
// peer), otherwise OpenSSL's own reason text.
std::string tls_failure_status(const SSL* ssl, unsigned long error_code);

}  // namespace kiln
