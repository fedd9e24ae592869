#pragma once

#include <memory>

typedef struct evp_cipher_ctx_st EVP_CIPHER_CTX;

namespace kiln::discordvoice {

// An owned OpenSSL cipher context, kept across packets so that each one costs an IV change, not
// a context and a key schedule.
struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const;
};
using CipherContextPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

CipherContextPtr new_cipher_context();

}  // namespace kiln::discordvoice
