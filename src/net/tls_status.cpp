#include "net/tls_status.hpp"

#include <openssl/err.h>
#include <openssl/x509_vfy.h>

namespace kiln {

namespace {

const char* status_for_verify_result(long result) {
    switch (result) {
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_EMAIL_MISMATCH:
            return "SEC_E_WRONG_PRINCIPAL";
        case X509_V_ERR_CERT_HAS_EXPIRED:
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "SEC_E_CERT_EXPIRED";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_CERT_UNTRUSTED:
        case X509_V_ERR_CERT_REJECTED:
            return "SEC_E_UNTRUSTED_ROOT";
        default:
            return nullptr;
    }
}

bool is_algorithm_mismatch(int reason) {
    switch (reason) {
        case SSL_R_UNSUPPORTED_PROTOCOL:
        case SSL_R_NO_PROTOCOLS_AVAILABLE:
        case SSL_R_NO_CIPHERS_AVAILABLE:
        case SSL_R_NO_SHARED_CIPHER:
        case SSL_R_WRONG_CIPHER_RETURNED:
        case SSL_R_WRONG_SSL_VERSION:
        case SSL_R_TLSV1_ALERT_PROTOCOL_VERSION:
        case SSL_R_TLSV1_ALERT_INSUFFICIENT_SECURITY:
        case SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE:
            return true;
        default:
            return false;
    }
}

bool is_illegal_message(int reason) {
    if (reason >= SSL_AD_REASON_OFFSET)
        return true;  // any alert received from the peer
    switch (reason) {
        case SSL_R_WRONG_VERSION_NUMBER:
        case SSL_R_DECRYPTION_FAILED_OR_BAD_RECORD_MAC:
        case SSL_R_RECORD_LENGTH_MISMATCH:
        case SSL_R_PACKET_LENGTH_TOO_LONG:
        case SSL_R_ENCRYPTED_LENGTH_TOO_LONG:
        case SSL_R_DATA_LENGTH_TOO_LONG:
        case SSL_R_BAD_LENGTH:
        case SSL_R_LENGTH_MISMATCH:
        case SSL_R_LENGTH_TOO_SHORT:
        case SSL_R_BAD_PACKET:
        case SSL_R_BAD_RECORD_TYPE:
        case SSL_R_UNEXPECTED_MESSAGE:
        case SSL_R_UNEXPECTED_RECORD:
        case SSL_R_UNKNOWN_ALERT_TYPE:
        case SSL_R_BAD_HANDSHAKE_LENGTH:
        case SSL_R_EXCESSIVE_MESSAGE_SIZE:
        case SSL_R_BAD_PROTOCOL_VERSION_NUMBER:
        case SSL_R_UNKNOWN_PROTOCOL:
            return true;
        default:
            return false;
    }
}

}  // namespace

std::string tls_failure_status(const SSL* ssl, unsigned long error_code) {
    int library = ERR_GET_LIB(error_code);
    int reason = ERR_GET_REASON(error_code);

    long verify_result = ssl != nullptr ? SSL_get_verify_result(ssl) : X509_V_OK;
    if (verify_result != X509_V_OK &&
        (error_code == 0 ||
         (library == ERR_LIB_SSL && reason == SSL_R_CERTIFICATE_VERIFY_FAILED))) {
        if (const char* status = status_for_verify_result(verify_result))
            return status;
        return std::string("certificate verify failed: ") +
               X509_verify_cert_error_string(verify_result);
    }

    if (library == ERR_LIB_SSL) {
        if (is_algorithm_mismatch(reason))
            return "SEC_E_ALGORITHM_MISMATCH";
        if (is_illegal_message(reason))
            return "SEC_E_ILLEGAL_MESSAGE";
    }
    const char* text = error_code != 0 ? ERR_reason_error_string(error_code) : nullptr;
    if (text != nullptr)
        return text;
    if (error_code != 0)
        return "OpenSSL error " + std::to_string(error_code);
    return "unknown TLS failure";
}

}  // namespace kiln
