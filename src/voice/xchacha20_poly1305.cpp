// XChaCha20-Poly1305 from OpenSSL 3.0's ChaCha20 and ChaCha20-Poly1305 (which has no XChaCha).
//
// Invariants: the subkey lives on the stack for one message and is wiped afterwards; the key is
// kept in this object (wiped on destruction and on rekeying); a message is sealed or opened only
// while keyed.
#include "voice/xchacha20_poly1305.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <algorithm>
#include <climits>

namespace kiln::discordvoice {
namespace {

// "expand 32-byte k" as four little-endian words.
constexpr std::uint32_t kSigma[4] = {0x61707865, 0x3320646e, 0x79622d32, 0x6b206574};

// Reads four bytes as one little-endian 32-bit word, whatever the host byte order; with store_le32
// it lets the keystream words be adjusted arithmetically and written back byte by byte.
std::uint32_t load_le32(const std::uint8_t* p) {
    return static_cast<std::uint32_t>(p[0]) | (static_cast<std::uint32_t>(p[1]) << 8) |
           (static_cast<std::uint32_t>(p[2]) << 16) | (static_cast<std::uint32_t>(p[3]) << 24);
}

void store_le32(std::uint8_t* p, std::uint32_t value) {
    p[0] = static_cast<std::uint8_t>(value);
    p[1] = static_cast<std::uint8_t>(value >> 8);
    p[2] = static_cast<std::uint8_t>(value >> 16);
    p[3] = static_cast<std::uint8_t>(value >> 24);
}

// OpenSSL's update calls take int lengths, so larger sizes are refused here before the
// static_casts below could turn them into wrong lengths.
bool fits_int(std::size_t size) {
    return size <= static_cast<std::size_t>(INT_MAX);
}

// Re-initialises `ctx` with ChaCha20 on every call, so one context serves every message; `input`
// is passed as OpenSSL's 16-byte IV and the result goes to `subkey` only on success.
bool hchacha20_with(EVP_CIPHER_CTX* ctx, const std::uint8_t* key, const std::uint8_t* input,
                    std::uint8_t* subkey) {
    // Encrypting 64 zero bytes returns the bare keystream block, which is the only way this gets
    // at the ChaCha20 state through OpenSSL.
    static constexpr std::uint8_t kZeros[64] = {};
    std::uint8_t block[64];
    int written = 0;
    // Any failed call or short block leaves `subkey` untouched and yields false.
    const bool ok = EVP_EncryptInit_ex(ctx, EVP_chacha20(), nullptr, key, input) == 1 &&
                    EVP_EncryptUpdate(ctx, block, &written, kZeros, sizeof kZeros) == 1 &&
                    written == static_cast<int>(sizeof block);
    if (ok) {
        for (int i = 0; i < 4; ++i) {
            // Each pass writes two of the eight output words: i = 0 fills subkey bytes 0-3 and
            // 16-19, and i = 3 fills bytes 12-15 and 28-31.
            store_le32(subkey + 4 * i, load_le32(block + 4 * i) - kSigma[i]);
            store_le32(subkey + 16 + 4 * i,
                       load_le32(block + 48 + 4 * i) - load_le32(input + 4 * i));
        }
    }
    // The block holds key-derived material, so it is wiped on the failure path as well as on
    // success.
    OPENSSL_cleanse(block, sizeof block);
    return ok;
}

}  // namespace

bool hchacha20(std::span<const std::uint8_t, 32> key, std::span<const std::uint8_t, 16> input,
               std::span<std::uint8_t, 32> subkey) {
    // A context of its own per call keeps this free function apart from any cipher object; a null
    // context returns false before use.
    CipherContextPtr ctx = new_cipher_context();
    return ctx && hchacha20_with(ctx.get(), key.data(), input.data(), subkey.data());
}

XChaCha20Poly1305::XChaCha20Poly1305() = default;

XChaCha20Poly1305::~XChaCha20Poly1305() {
    OPENSSL_cleanse(key_.data(), key_.size());
}

bool XChaCha20Poly1305::set_key(std::span<const std::uint8_t> key) {
    // Dropping the old key and keyed_ first means any failure below leaves the object unkeyed, so
    // seal and open refuse until a later set_key succeeds.
    keyed_ = false;
    OPENSSL_cleanse(key_.data(), key_.size());
    if (key.size() != kKeySize) {
        return false;
    }
    if (!block_) {
        block_ = new_cipher_context();
    }
    if (!aead_) {
        aead_ = new_cipher_context();
        // The AEAD cipher is bound once here; start later passes a null cipher, which keeps this
        // one and sets only key, nonce and direction.
        if (aead_ && EVP_CipherInit_ex(aead_.get(), EVP_chacha20_poly1305(), nullptr, nullptr,
                                       nullptr, 1) != 1) {
            // A context that could not be bound is dropped so the next set_key builds it again.
            aead_.reset();
        }
    }
    if (!block_ || !aead_) {
        return false;
    }
    std::copy(key.begin(), key.end(), key_.begin());
    keyed_ = true;
    return true;
}

bool XChaCha20Poly1305::start(bool encrypt, const std::uint8_t* nonce,
                              std::span<const std::uint8_t> aad) {
    if (!keyed_ || !fits_int(aad.size())) {
        return false;
    }
    // `nonce` must point at 24 bytes: bytes 0-15 feed HChaCha20, bytes 16-23 become inner_nonce
    // bytes 4-11 after four zero bytes.
    std::uint8_t subkey[32];
    std::uint8_t inner_nonce[12] = {};
    std::copy(nonce + 16, nonce + 24, inner_nonce + 4);
    int ignored = 0;
    // The chain stops at the first failure; AAD is fed with a null output buffer and skipped when
    // empty.
    const bool ok = hchacha20_with(block_.get(), key_.data(), nonce, subkey) &&
                    EVP_CipherInit_ex(aead_.get(), nullptr, nullptr, subkey, inner_nonce,
                                      encrypt ? 1 : 0) == 1 &&
                    (aad.empty() || EVP_CipherUpdate(aead_.get(), nullptr, &ignored, aad.data(),
                                                     static_cast<int>(aad.size())) == 1);
    OPENSSL_cleanse(subkey, sizeof subkey);
    return ok;
}

bool XChaCha20Poly1305::seal(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> plaintext, std::uint8_t* out) {
    // `out` needs plaintext.size() + kTagSize bytes, ciphertext first and then the tag: a 100-byte
    // plaintext writes 116 bytes.
    if (!fits_int(plaintext.size()) || !start(true, nonce, aad)) {
        return false;
    }
    EVP_CIPHER_CTX* ctx = aead_.get();
    int written = 0;
    int final_written = 0;
    if (!plaintext.empty() && EVP_CipherUpdate(ctx, out, &written, plaintext.data(),
                                               static_cast<int>(plaintext.size())) != 1) {
        return false;
    }
    if (EVP_CipherFinal_ex(ctx, out + written, &final_written) != 1) {
        return false;
    }
    // The tag is only available after Final, so it is fetched last and placed right after every
    // byte already written.
    return EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_GET_TAG, kTagSize,
                               out + written + final_written) == 1;
}

bool XChaCha20Poly1305::open(const std::uint8_t* nonce, std::span<const std::uint8_t> aad,
                             std::span<const std::uint8_t> sealed, std::uint8_t* out) {
    // Anything shorter than the 16-byte tag is refused; `out` needs sealed.size() - kTagSize
    // bytes.
    if (sealed.size() < kTagSize || !fits_int(sealed.size()) || !start(false, nonce, aad)) {
        return false;
    }
    const std::size_t cipher_size = sealed.size() - kTagSize;
    EVP_CIPHER_CTX* ctx = aead_.get();
    int written = 0;
    int final_written = 0;
    // A 16-byte `sealed` has no ciphertext and only authenticates the AAD.
    if (cipher_size > 0 &&
        EVP_CipherUpdate(ctx, out, &written, sealed.data(), static_cast<int>(cipher_size)) != 1) {
        return false;
    }
    // The expected tag must be set before Final, which checks it; the const_cast is needed only
    // because the ctrl call takes a non-const pointer.
    if (EVP_CIPHER_CTX_ctrl(ctx, EVP_CTRL_AEAD_SET_TAG, kTagSize,
                            const_cast<std::uint8_t*>(sealed.data() + cipher_size)) != 1) {
        return false;
    }
    // Update has already written decrypted bytes to `out`, so its contents mean nothing when this
    // returns false.
    return EVP_CipherFinal_ex(ctx, out + written, &final_written) == 1;
}

}  // namespace kiln::discordvoice
