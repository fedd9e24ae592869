#pragma once

// Test certificate kit: a small PKI generated at test time with the OpenSSL API, written as PEM
// files into a fresh temporary directory.
//
//   const auto& certs = kiln::testsupport::test_certificates();  // generated once per process
//   kiln::testsupport::trust_test_ca();   // SSL_CERT_FILE -> certs.ca_cert, before connecting
//   // start a Node fake with --cert certs.server_cert --key certs.server_key, connect to
//   // "localhost" or "127.0.0.1"
//
// File names inside the directory (the same as tests/fakes/make-certs.sh writes):
//   ca.pem                           the trusted test CA
//   server.pem / server-key.pem      leaf for localhost, 127.0.0.1 and ::1
//   wrong-name.pem / wrong-name-key.pem   leaf for wrong-name.invalid only
//   expired.pem / expired-key.pem    leaf for localhost etc., validity ended yesterday
//   untrusted-ca.pem                 a CA nobody trusts
//   untrusted.pem / untrusted-key.pem     leaf for localhost etc., issued by untrusted-ca.pem
//
// The client code trusts the test CA only through the SSL_CERT_FILE environment variable, as it
// would any system CA bundle; no test switches certificate validation off.

#include <string>

namespace kiln::testsupport {

struct TestCertificates {
    std::string dir;
    std::string ca_cert;
    std::string server_cert;
    std::string server_key;
    std::string wrong_name_cert;
    std::string wrong_name_key;
    std::string expired_cert;
    std::string expired_key;
    std::string untrusted_ca_cert;
    std::string untrusted_cert;
    std::string untrusted_key;
};

// Generates the whole kit into `dir` (created when missing). Aborts the test program with a
// message on failure.
TestCertificates write_test_certificates(const std::string& dir);

// The kit of this process, generated on first use into a temporary directory that is removed
// at exit.
const TestCertificates& test_certificates();

// Points SSL_CERT_FILE at the test CA. The TLS client picks the change up from its next
// handshake on.
void trust_test_ca();

}  // namespace kiln::testsupport
