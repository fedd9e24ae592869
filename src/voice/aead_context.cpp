/*
 * Creates and frees OpenSSL cipher contexts, so that a CipherContextPtr frees its context on
 * destruction. When allocation fails, EVP_CIPHER_CTX_new returns null.
 */
#include "voice/aead_context.hpp"

#include <openssl/evp.h>

namespace kiln::discordvoice {

void CipherContextFree::operator()(EVP_CIPHER_CTX* ctx) const {
    EVP_CIPHER_CTX_free(ctx);
}

CipherContextPtr new_cipher_context() {
    return CipherContextPtr(EVP_CIPHER_CTX_new());
}

}  // namespace kiln::discordvoice
