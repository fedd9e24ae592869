#include "support/test_certs.hpp"

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <stdexcept>
#include <string>

namespace kiln::testsupport {

namespace {

struct KeyFree {
    void operator()(EVP_PKEY* key) const { EVP_PKEY_free(key); }
};
struct CertFree {
    void operator()(X509* cert) const { X509_free(cert); }
};
using Key = std::unique_ptr<EVP_PKEY, KeyFree>;
using Cert = std::unique_ptr<X509, CertFree>;

constexpr long kDay = 24L * 60 * 60;
const char* const kLocalNames = "DNS:localhost,IP:127.0.0.1,IP:0:0:0:0:0:0:0:1";

[[noreturn]] void die(const std::string& what) {
    std::fprintf(stderr, "test certificate kit: %s\n", what.c_str());
    std::abort();
}

Key new_key() {
    Key key(EVP_EC_gen("P-256"));
    if (!key)
        die("key generation failed");
    return key;
}

void add_extension(X509* cert, X509* issuer, int nid, const char* value) {
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
    X509_EXTENSION* extension = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
    if (extension == nullptr)
        die(std::string("bad extension ") + value);
    X509_add_ext(cert, extension, -1);
    X509_EXTENSION_free(extension);
}

struct Subject {
    std::string common_name;
    const char* alt_names = nullptr;  // null for a CA
    long not_before_offset = -kDay;   // seconds from now
    long not_after_offset = 365 * kDay;
};

// Issues a certificate for `subject` with `key`, signed by `issuer_key` (self-signed when
// `issuer` is null).
Cert issue(const Subject& subject, EVP_PKEY* key, X509* issuer, EVP_PKEY* issuer_key) {
    static long serial = 1000;
    Cert cert(X509_new());
    X509_set_version(cert.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert.get()), ++serial);
    X509_gmtime_adj(X509_getm_notBefore(cert.get()), subject.not_before_offset);
    X509_gmtime_adj(X509_getm_notAfter(cert.get()), subject.not_after_offset);
    X509_set_pubkey(cert.get(), key);

    X509_NAME* name = X509_get_subject_name(cert.get());
    X509_NAME_add_entry_by_txt(name, "O", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>("Ravelin tests"), -1, -1, 0);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(subject.common_name.c_str()),
                               -1, -1, 0);
    X509* signer = issuer != nullptr ? issuer : cert.get();
    X509_set_issuer_name(cert.get(), X509_get_subject_name(signer));

    if (subject.alt_names == nullptr) {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:TRUE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,keyCertSign,cRLSign");
        add_extension(cert.get(), signer, NID_subject_key_identifier, "hash");
    } else {
        add_extension(cert.get(), signer, NID_basic_constraints, "critical,CA:FALSE");
        add_extension(cert.get(), signer, NID_key_usage, "critical,digitalSignature");
        add_extension(cert.get(), signer, NID_ext_key_usage, "serverAuth");
        add_extension(cert.get(), signer, NID_subject_alt_name, subject.alt_names);
        add_extension(cert.get(), signer, NID_authority_key_identifier, "keyid");
    }
    if (X509_sign(cert.get(), issuer_key, EVP_sha256()) == 0)
        die("signing failed");
    return cert;
}

std::string write_pem(const std::string& dir, const char* file_name, X509* cert) {
    std::string path = dir + "/" + file_name;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr || PEM_write_X509(file, cert) != 1)
        die("cannot write " + path);
    std::fclose(file);
    return path;
}

std::string write_pem(const std::string& dir, const char* file_name, EVP_PKEY* key) {
    std::string path = dir + "/" + file_name;
    std::FILE* file = std::fopen(path.c_str(), "w");
    if (file == nullptr ||
        PEM_write_PrivateKey(file, key, nullptr, nullptr, 0, nullptr, nullptr) != 1) {
        die("cannot write " + path);
    }
    std::fclose(file);
    return path;
}

struct ProcessKit {
    TestCertificates certs;
    ProcessKit() {
        char pattern[] = "/tmp/kiln-test-certs-XXXXXX";
        if (mkdtemp(pattern) == nullptr)
            die("cannot create a temporary directory");
        certs = write_test_certificates(pattern);
    }
    ~ProcessKit() {
        std::error_code ignored;
        std::filesystem::remove_all(certs.dir, ignored);
    }
};

}  // namespace

TestCertificates write_test_certificates(const std::string& dir) {
    std::error_code ignored;
    std::filesystem::create_directories(dir, ignored);
    TestCertificates out;
    out.dir = dir;

    Key ca_key = new_key();
    Cert ca = issue({"Ravelin Test CA", nullptr, -kDay, 3650 * kDay}, ca_key.get(), nullptr,
                    ca_key.get());
    out.ca_cert = write_pem(dir, "ca.pem", ca.get());

    auto leaf = [&](const Subject& subject, X509* issuer, EVP_PKEY* issuer_key,
                    const char* cert_name, const char* key_name, std::string& cert_path,
                    std::string& key_path) {
        Key key = new_key();
        Cert cert = issue(subject, key.get(), issuer, issuer_key);
        cert_path = write_pem(dir, cert_name, cert.get());
        key_path = write_pem(dir, key_name, key.get());
    };

    leaf({"localhost", kLocalNames}, ca.get(), ca_key.get(), "server.pem", "server-key.pem",
         out.server_cert, out.server_key);
    leaf({"wrong-name.invalid", "DNS:wrong-name.invalid"}, ca.get(), ca_key.get(), "wrong-name.pem",
         "wrong-name-key.pem", out.wrong_name_cert, out.wrong_name_key);
    leaf({"localhost", kLocalNames, -30 * kDay, -kDay}, ca.get(), ca_key.get(), "expired.pem",
         "expired-key.pem", out.expired_cert, out.expired_key);

    Key other_ca_key = new_key();
    Cert other_ca = issue({"Ravelin Untrusted CA", nullptr, -kDay, 3650 * kDay}, other_ca_key.get(),
                          nullptr, other_ca_key.get());
    out.untrusted_ca_cert = write_pem(dir, "untrusted-ca.pem", other_ca.get());
    leaf({"localhost", kLocalNames}, other_ca.get(), other_ca_key.get(), "untrusted.pem",
         "untrusted-key.pem", out.untrusted_cert, out.untrusted_key);
    return out;
}

const TestCertificates& test_certificates() {
    static ProcessKit kit;
    return kit.certs;
}

void trust_test_ca() {
    setenv("SSL_CERT_FILE", test_certificates().ca_cert.c_str(), 1);
}

}  // namespace kiln::testsupport
