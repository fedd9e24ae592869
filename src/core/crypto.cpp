#include "core/crypto.hpp"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <climits>
#include <memory>
#include <stdexcept>

namespace kiln {

namespace {

constexpr std::size_t kTagSize = 16;

struct CipherContextFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using CipherContext = std::unique_ptr<EVP_CIPHER_CTX, CipherContextFree>;

const EVP_CIPHER* gcm_cipher_for_key(std::size_t key_size) {
    switch (key_size) {
        case 16:
            return EVP_aes_128_gcm();
        case 24:
            return EVP_aes_192_gcm();
        case 32:
            return EVP_aes_256_gcm();
        default:
            return nullptr;
    }
}

bool fits_int(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

// Sets up a fresh GCM context for `key` and `nonce` and feeds the additional data.
CipherContext start_gcm(bool encrypt, std::span<const std::uint8_t> key,
                        std::span<const std::uint8_t> nonce, std::span<const std::uint8_t> aad) {
    const EVP_CIPHER* cipher = gcm_cipher_for_key(key.size());
    if (cipher == nullptr || nonce.empty() || !fits_int(nonce.size()) || !fits_int(aad.size())) {
        return nullptr;
    }
    CipherContext ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return nullptr;
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(ctx.get(), cipher, nullptr, nullptr, nullptr) != 1)
        return nullptr;
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_IVLEN, static_cast<int>(nonce.size()),
                            nullptr) != 1) {
        return nullptr;
    }
    if (init(ctx.get(), nullptr, nullptr, key.data(), nonce.data()) != 1)
        return nullptr;
    if (!aad.empty()) {
        int ignored = 0;
        auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
        if (update(ctx.get(), nullptr, &ignored, aad.data(), static_cast<int>(aad.size())) != 1) {
            return nullptr;
        }
    }
    return ctx;
}

}  // namespace

std::vector<std::uint8_t> random_bytes(std::size_t n) {
    std::vector<std::uint8_t> out(n);
    if (n == 0)
        return out;
    if (!fits_int(n) || RAND_bytes(out.data(), static_cast<int>(n)) != 1) {
        throw std::runtime_error("RAND_bytes failed");
    }
    return out;
}

AeadResult aes_gcm_encrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> plaintext,
                           std::span<const std::uint8_t> aad) {
    AeadResult result;
    if (!fits_int(plaintext.size()))
        return result;
    CipherContext ctx = start_gcm(true, key, nonce, aad);
    if (!ctx)
        return result;

    std::vector<std::uint8_t> out(plaintext.size() + kTagSize);
    int written = 0;
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) {
        return result;
    }
    int final_written = 0;
    if (EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &final_written) != 1)
        return result;
    std::size_t cipher_size = static_cast<std::size_t>(written + final_written);
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, kTagSize, out.data() + cipher_size) !=
        1) {
        return result;
    }
    out.resize(cipher_size + kTagSize);
    result.bytes = std::move(out);
    result.ok = true;
    return result;
}

AeadResult aes_gcm_decrypt(std::span<const std::uint8_t> key, std::span<const std::uint8_t> nonce,
                           std::span<const std::uint8_t> sealed,
                           std::span<const std::uint8_t> aad) {
    AeadResult result;
    if (sealed.size() < kTagSize || !fits_int(sealed.size()))
        return result;
    std::span<const std::uint8_t> ciphertext = sealed.first(sealed.size() - kTagSize);
    std::span<const std::uint8_t> tag = sealed.last(kTagSize);

    CipherContext ctx = start_gcm(false, key, nonce, aad);
    if (!ctx)
        return result;

    // One spare byte keeps data() non-null for an empty ciphertext.
    std::vector<std::uint8_t> out(ciphertext.size() + 1);
    int written = 0;
    if (!ciphertext.empty() && EVP_DecryptUpdate(ctx.get(), out.data(), &written, ciphertext.data(),
                                                 static_cast<int>(ciphertext.size())) != 1) {
        return result;
    }
    if (EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, kTagSize,
                            const_cast<std::uint8_t*>(tag.data())) != 1) {
        return result;
    }
    int final_written = 0;
    if (EVP_DecryptFinal_ex(ctx.get(), out.data() + written, &final_written) != 1)
        return result;
    out.resize(static_cast<std::size_t>(written + final_written));
    result.bytes = std::move(out);
    result.ok = true;
    return result;
}

}  // namespace kiln
