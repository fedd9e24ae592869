// AES-256-GCM on OpenSSL with the key schedule kept in two contexts (one per direction).
//
// Invariants: a context is used only after set_key succeeded; every call starts with a new IV on
// the kept key, so nothing of one packet carries over to the next.
#include "voice/aes256_gcm.hpp"

#include <openssl/evp.h>

#include <climits>

namespace kiln::discordvoice {
namespace {

// OpenSSL's update calls take int lengths, so larger sizes are refused here rather than truncated
// by the casts below.
bool fits_int(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

bool Aes256Gcm::set_key(std::span<const std::uint8_t> key) {
    // Cleared first so that every failure path below leaves the object unkeyed, even if an earlier
    // key had worked.
    keyed_ = false;
    if (key.size() != kKeySize) {
        return false;
    }
    encrypt_ = new_cipher_context();
    decrypt_ = new_cipher_context();
    // The key is set with no IV; each seal or open later passes only its 12-byte nonce (OpenSSL's
    // default GCM IV length) and reuses this key schedule.
    if (!encrypt_ || !decrypt_ ||
        EVP_EncryptInit_ex(encrypt_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1 ||
        EVP_DecryptInit_ex(decrypt_.get(), EVP_aes_256_gcm(), nullptr, key.data(), nullptr) != 1) {
        return false;
    }
    keyed_ = true;
    return true;
}

bool Aes256Gcm::seal(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
    if (!keyed_ || !fits_int(aad.size()) || !fits_int(plaintext.size())) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = encrypt_.get();
    int written = 0;
    int final_written = 0;
    // A null cipher and key keep the schedule and restart GCM with the new nonce; the additional
    // data goes in with a null output buffer.
    if (EVP_EncryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_EncryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    // Reset because the additional-data update set it; the tag position below depends on the
    // ciphertext count alone.
    written = 0;
    // Example: 100 bytes of plaintext give written 100 and final_written 0, so the tag fills
    // out[100..115], 116 bytes in all.
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx, out, &written, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) {
        return false;
    }
    if (EVP_EncryptFinal_ex(ctx, out + written, &final_written) != 1) {
        return false;
    }
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize,
                               out + written + final_written) == 1;
}

bool Aes256Gcm::open(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
                     std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    // Anything shorter than 16 bytes cannot hold a tag.
    if (!keyed_ || sealed.size() < kTagSize || !fits_int(aad.size()) || !fits_int(sealed.size())) {
        return false;
    }
    const std::size_t cipher_size = sealed.size() - kTagSize;
    EVP_CIPHER_CTX* ctx = decrypt_.get();
    int written = 0;
    int final_written = 0;
    if (EVP_DecryptInit_ex(ctx, nullptr, nullptr, nullptr, nonce) != 1 ||
        EVP_DecryptUpdate(ctx, nullptr, &written, aad.data(), static_cast<int>(aad.size())) != 1) {
        return false;
    }
    written = 0;
    if (cipher_size > 0 &&
        EVP_DecryptUpdate(ctx, out, &written, sealed.data(), static_cast<int>(cipher_size)) != 1) {
        return false;
    }
    // The expected tag must be set before the final call, which compares it.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize,
                            const_cast<std::uint8_t*>(sealed.data() + cipher_size)) != 1) {
        return false;
    }
    // On a false answer, `out` may already hold decrypted bytes that did not pass the tag check.
    return EVP_DecryptFinal_ex(ctx, out + written, &final_written) == 1;
}

}  // namespace kiln::discordvoice
