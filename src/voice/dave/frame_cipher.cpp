/*
** AES-128-GCM for DAVE frames on one reusable OpenSSL context per key.
**
** Invariants: the context keeps its key schedule from init on; every frame starts it afresh with
** its nonce and direction, so no GCM state carries from one frame to the next. Sizes handed to
** OpenSSL fit an int (frames are a few kilobytes; larger inputs are refused).
*/

#include "voice/dave/frame_cipher.hpp"

#include "voice/mls/openssl_handles.hpp"

#include <openssl/evp.h>

#include <climits>
#include <cstring>

namespace kiln::discordvoice::dave {
namespace {

constexpr std::size_t kGcmNonceSize = 12;

bool fits_int(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

}  // namespace

void FrameCipher::ContextFree::operator()(evp_cipher_ctx_st* ctx) const noexcept {
    EVP_CIPHER_CTX_free(ctx);
}

bool FrameCipher::init(ByteView key) {
    ctx_.reset();
    if (key.size() != 16)
        return false;
    std::unique_ptr<evp_cipher_ctx_st, ContextFree> ctx(EVP_CIPHER_CTX_new());
    if (!ctx)
        return false;
    // The key schedule serves both directions; the direction is chosen per frame in start().
    if (EVP_CipherInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nullptr, 1) != 1)
        return false;
    ctx_ = std::move(ctx);
    return true;
}

bool FrameCipher::start(std::uint32_t nonce, bool encrypt) {
    std::uint8_t iv[kGcmNonceSize] = {};
    iv[8] = static_cast<std::uint8_t>(nonce);
    iv[9] = static_cast<std::uint8_t>(nonce >> 8);
    iv[10] = static_cast<std::uint8_t>(nonce >> 16);
    iv[11] = static_cast<std::uint8_t>(nonce >> 24);
    return EVP_CipherInit_ex(ctx_.get(), nullptr, nullptr, nullptr, iv, encrypt ? 1 : 0) == 1;
}

bool FrameCipher::seal(std::uint32_t nonce, ByteView plaintext, std::uint8_t* ciphertext,
                       std::uint8_t* tag) {
    if (!ctx_ || !fits_int(plaintext.size()))
        return false;
    if (!start(nonce, true))
        return false;
    int written = 0;
    if (!plaintext.empty() && EVP_EncryptUpdate(ctx_.get(), ciphertext, &written, plaintext.data(),
                                                static_cast<int>(plaintext.size())) != 1) {
        return false;
    }
    std::uint8_t none[1];  // GCM writes nothing here
    int tail = 0;
    if (EVP_EncryptFinal_ex(ctx_.get(), none, &tail) != 1)
        return false;
    return EVP_CIPHER_CTX_ctrl(ctx_.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kTagSize), tag) ==
           1;
}

bool FrameCipher::open(const ProtocolFrame& frame, std::uint8_t* plaintext) {
    if (!ctx_ || !fits_int(frame.media.size()) || frame.tag.size() != kTagSize)
        return false;
    if (!start(frame.nonce, false))
        return false;
    EVP_CIPHER_CTX* ctx = ctx_.get();
    const ByteView media = frame.media;
    int written = 0;
    // The unencrypted ranges, joined, are the additional data; they go in first.
    for (const UnencryptedRange& range : frame.unencrypted) {
        if (range.size == 0)
            continue;
        if (EVP_DecryptUpdate(ctx, nullptr, &written, media.data() + range.offset,
                              static_cast<int>(range.size)) != 1) {
            return false;
        }
        std::memcpy(plaintext + range.offset, media.data() + range.offset, range.size);
    }
    // The encrypted ranges (the gaps between them), joined, are the ciphertext.
    auto decrypt_gap = [&](std::size_t from, std::size_t to) {
        if (to == from)
            return true;
        return EVP_DecryptUpdate(ctx, plaintext + from, &written, media.data() + from,
                                 static_cast<int>(to - from)) == 1;
    };
    std::size_t at = 0;
    for (const UnencryptedRange& range : frame.unencrypted) {
        if (!decrypt_gap(at, range.offset))
            return false;
        at = range.offset + range.size;
    }
    if (!decrypt_gap(at, media.size()))
        return false;
    std::uint8_t tag[kTagSize];
    std::memcpy(tag, frame.tag.data(), kTagSize);
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_GCM_SET_TAG, static_cast<int>(kTagSize), tag) != 1)
        return false;
    std::uint8_t none[1];  // GCM writes nothing here; the media may be empty
    int tail = 0;
    return EVP_DecryptFinal_ex(ctx, none, &tail) == 1;
}

}  // namespace kiln::discordvoice::dave
