/*
** Symmetric primitives of cipher suite 2 on OpenSSL 3 EVP interfaces: SHA-256, HMAC-SHA256,
** HKDF built on HMAC, the MLS labelled derivations and AES-128-GCM.
**
** Invariants: secrets produced here are Secret values (wiped when dropped); intermediate HMAC
** blocks are wiped before their buffers are released. Provider failures throw CryptoFailure;
** nothing that depends on input does.
*/

#include "voice/mls/cipher_suite.hpp"

#include "voice/mls/openssl_handles.hpp"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/params.h>
#include <openssl/rand.h>

#include <algorithm>
#include <climits>
#include <string>

#include "voice/mls/codec.hpp"

namespace kiln::discordvoice::mls {
namespace {

constexpr std::string_view kLabelPrefix = "MLS 1.0 ";

void require(bool ok, const char* what) {
    if (!ok)
        throw CryptoFailure(what);
}

// An HMAC-SHA256 context keyed with `key`.
EvpMacCtxPtr hmac_context(ByteView key) {
    EvpMacPtr algorithm(EVP_MAC_fetch(nullptr, "HMAC", nullptr));
    require(algorithm != nullptr, "HMAC unavailable");
    EvpMacCtxPtr ctx(EVP_MAC_CTX_new(algorithm.get()));
    require(ctx != nullptr, "HMAC context allocation failed");
    char digest[] = "SHA256";
    OSSL_PARAM params[] = {
        OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
        OSSL_PARAM_construct_end(),
    };
    // HMAC accepts an empty key; OpenSSL wants a non-null pointer for it.
    static const std::uint8_t kEmpty = 0;
    const std::uint8_t* key_data = key.empty() ? &kEmpty : key.data();
    require(EVP_MAC_init(ctx.get(), key_data, key.size(), params) == 1, "HMAC init failed");
    return ctx;
}

void hmac_update(EVP_MAC_CTX* ctx, ByteView data) {
    if (!data.empty())
        require(EVP_MAC_update(ctx, data.data(), data.size()) == 1, "HMAC update failed");
}

void hmac_final(EVP_MAC_CTX* ctx, std::uint8_t* out) {
    std::size_t written = 0;
    require(EVP_MAC_final(ctx, out, &written, kHashSize) == 1 && written == kHashSize,
            "HMAC final failed");
}

}  // namespace

Bytes hash(ByteView data) {
    Bytes out(kHashSize);
    unsigned int written = 0;
    require(
        EVP_Digest(data.data(), data.size(), out.data(), &written, EVP_sha256(), nullptr) == 1 &&
            written == kHashSize,
        "SHA-256 failed");
    return out;
}

Bytes mac(ByteView key, ByteView data) {
    EvpMacCtxPtr ctx = hmac_context(key);
    hmac_update(ctx.get(), data);
    Bytes out(kHashSize);
    hmac_final(ctx.get(), out.data());
    return out;
}

Secret hkdf_extract(ByteView salt, ByteView ikm) {
    // An absent salt is a string of Nh zeros (RFC 5869); HMAC pads an empty key the same way.
    EvpMacCtxPtr ctx = hmac_context(salt);
    hmac_update(ctx.get(), ikm);
    Secret prk;
    hmac_final(ctx.get(), prk.resize_for_output(kHashSize));
    return prk;
}

Secret hkdf_expand(ByteView prk, ByteView info, std::size_t length) {
    require(length <= 255 * kHashSize, "HKDF-Expand length too large");
    Secret okm;
    std::uint8_t* out = okm.resize_for_output(length);
    std::uint8_t block[kHashSize];
    std::size_t done = 0;
    for (std::uint8_t counter = 1; done < length; ++counter) {
        EvpMacCtxPtr ctx = hmac_context(prk);
        if (counter > 1)
            hmac_update(ctx.get(), ByteView(block, kHashSize));
        hmac_update(ctx.get(), info);
        hmac_update(ctx.get(), ByteView(&counter, 1));
        hmac_final(ctx.get(), block);
        const std::size_t take = std::min(kHashSize, length - done);
        std::copy(block, block + take, out + done);
        done += take;
    }
    OPENSSL_cleanse(block, sizeof block);
    return okm;
}

Secret expand_with_label(ByteView secret, std::string_view label, ByteView context,
                         std::uint16_t length) {
    Writer info;
    info.u16(length);
    std::string full_label(kLabelPrefix);
    full_label += label;
    info.opaque(as_bytes(full_label));
    info.opaque(context);
    return hkdf_expand(secret, info.bytes(), length);
}

Secret derive_secret(ByteView secret, std::string_view label) {
    return expand_with_label(secret, label, {}, kHashSize);
}

Secret derive_tree_secret(ByteView secret, std::string_view label, std::uint32_t generation,
                          std::uint16_t length) {
    Writer context;
    context.u32(generation);
    return expand_with_label(secret, label, context.bytes(), length);
}

Bytes ref_hash(std::string_view label, ByteView value) {
    Writer input;
    input.opaque(as_bytes(label));
    input.opaque(value);
    return hash(input.bytes());
}

namespace {

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};
using CipherCtxPtr = std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree>;

bool fits_int(std::size_t n) {
    return n <= static_cast<std::size_t>(INT_MAX);
}

CipherCtxPtr gcm_context(bool encrypt, ByteView key, ByteView nonce, ByteView aad) {
    require(key.size() == kAeadKeySize && nonce.size() == kAeadNonceSize && fits_int(aad.size()),
            "AES-GCM key or nonce of the wrong size");
    CipherCtxPtr ctx(EVP_CIPHER_CTX_new());
    require(ctx != nullptr, "cipher context allocation failed");
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    require(init(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), nonce.data()) == 1,
            "AES-GCM init failed");
    if (!aad.empty()) {
        int ignored = 0;
        auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
        require(update(ctx.get(), nullptr, &ignored, aad.data(), static_cast<int>(aad.size())) == 1,
                "AES-GCM AAD failed");
    }
    return ctx;
}

}  // namespace

Bytes aead_seal(ByteView key, ByteView nonce, ByteView aad, ByteView plaintext) {
    require(fits_int(plaintext.size()), "plaintext too large");
    CipherCtxPtr ctx = gcm_context(true, key, nonce, aad);
    Bytes out(plaintext.size() + kAeadTagSize);
    int written = 0;
    if (!plaintext.empty()) {
        require(EVP_EncryptUpdate(ctx.get(), out.data(), &written, plaintext.data(),
                                  static_cast<int>(plaintext.size())) == 1,
                "AES-GCM encrypt failed");
    }
    int tail = 0;
    require(EVP_EncryptFinal_ex(ctx.get(), out.data() + written, &tail) == 1,
            "AES-GCM final failed");
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, static_cast<int>(kAeadTagSize),
                                out.data() + plaintext.size()) == 1,
            "AES-GCM tag failed");
    return out;
}

bool aead_open(ByteView key, ByteView nonce, ByteView aad, ByteView sealed, Secret& plaintext) {
    if (sealed.size() < kAeadTagSize || !fits_int(sealed.size()))
        return false;
    const std::size_t body = sealed.size() - kAeadTagSize;
    CipherCtxPtr ctx = gcm_context(false, key, nonce, aad);
    Secret out;
    std::uint8_t* data = out.resize_for_output(body);
    int written = 0;
    if (body > 0) {
        require(EVP_DecryptUpdate(ctx.get(), data, &written, sealed.data(),
                                  static_cast<int>(body)) == 1,
                "AES-GCM decrypt failed");
    }
    Bytes tag(sealed.begin() + static_cast<std::ptrdiff_t>(body), sealed.end());
    require(EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, static_cast<int>(kAeadTagSize),
                                tag.data()) == 1,
            "AES-GCM tag failed");
    int tail = 0;
    std::uint8_t scratch[16];
    if (EVP_DecryptFinal_ex(ctx.get(), scratch, &tail) != 1)
        return false;
    plaintext = std::move(out);
    return true;
}

Secret random_secret(std::size_t n) {
    Secret out;
    std::uint8_t* data = out.resize_for_output(n);
    require(n == 0 || (fits_int(n) && RAND_bytes(data, static_cast<int>(n)) == 1),
            "random generator failed");
    return out;
}

}  // namespace kiln::discordvoice::mls
