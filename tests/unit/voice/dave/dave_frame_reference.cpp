/*
 * Models the frame protocol for the tests, apart from the code under test. reference_key walks an
 * HKDF-Expand ratchet with hand-built MLS labels from a base secret up to the wanted generation.
 * reference_seal splits media into clear bytes, used as AAD, and bytes encrypted with OpenSSL
 * AES-128-GCM, then appends a trailer: the 8-byte truncated tag, the ULEB128 nonce and ranges, a
 * size byte and two 0xFA marker bytes. reference_open parses that trailer only for frames without
 * ranges and decrypts them.
 */
#include "dave_frame_reference.hpp"

#include <openssl/evp.h>

#include <memory>

#include "voice/mls/cipher_suite.hpp"

namespace kiln::dave_test {
namespace {

namespace mls = kiln::discordvoice::mls;

// Lets Ctx free the OpenSSL context on every return path.
struct CtxFree {
    void operator()(EVP_CIPHER_CTX* ctx) const { EVP_CIPHER_CTX_free(ctx); }
};
using Ctx = std::unique_ptr<EVP_CIPHER_CTX, CtxFree>;

// KDFLabel { uint16 length; opaque label<V> = "MLS 1.0 " + label; opaque context<V>; } with
// one-byte vector lengths (everything here is short).
Bytes kdf_label(std::uint16_t length, const std::string& label, ByteView context) {
    const std::string full = "MLS 1.0 " + label;
    // Worked example for the key step: length 16 gives 00 10, then 0B and the 11 bytes of "MLS 1.0
    // key", then 04 and the four generation bytes.
    Bytes info = {static_cast<std::uint8_t>(length >> 8), static_cast<std::uint8_t>(length)};
    info.push_back(static_cast<std::uint8_t>(full.size()));
    info.insert(info.end(), full.begin(), full.end());
    info.push_back(static_cast<std::uint8_t>(context.size()));
    info.insert(info.end(), context.begin(), context.end());
    return info;
}

Bytes expand(ByteView secret, const std::string& label, std::uint32_t generation,
             std::uint16_t length) {
    // The context is the generation as four big-endian bytes.
    const Bytes context = {
        static_cast<std::uint8_t>(generation >> 24), static_cast<std::uint8_t>(generation >> 16),
        static_cast<std::uint8_t>(generation >> 8), static_cast<std::uint8_t>(generation)};
    return mls::hkdf_expand(secret, kdf_label(length, label, context), length).bytes();
}

// ULEB128 stores 7 bits per byte, lowest first, with the high bit set when more bytes follow; 300
// becomes AC 02, and 0 still writes one 00 byte because the loop body runs at least once.
void uleb(std::uint64_t value, Bytes& out) {
    do {
        std::uint8_t byte = value & 0x7F;
        value >>= 7;
        if (value != 0)
            byte |= 0x80;
        out.push_back(byte);
    } while (value != 0);
}

// The 12-byte IV is eight zero bytes followed by the nonce in little-endian order, so nonce 1 sets
// only iv[8].
void gcm_nonce(std::uint32_t nonce, std::uint8_t iv[12]) {
    for (int i = 0; i < 12; ++i)
        iv[i] = 0;
    for (int i = 0; i < 4; ++i)
        iv[8 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
}

}  // namespace

Bytes reference_key(ByteView base, std::uint32_t generation) {
    // Each step derives the next secret from the previous one with label "secret" and that step's
    // generation; generation 2 takes steps g=0 and g=1, then derives a 16-byte key labelled "key"
    // with generation 2 as context.
    Bytes secret(base.begin(), base.end());
    for (std::uint32_t g = 0; g < generation; ++g)
        secret = expand(secret, "secret", g, 32);
    return expand(secret, "key", generation, 16);
}

Bytes reference_seal(ByteView key, std::uint32_t nonce, ByteView media,
                     const std::vector<std::pair<std::size_t, std::size_t>>& unencrypted) {
    // Ranges index media directly, so they must lie inside it; their bytes become the AAD in range
    // order.
    std::vector<bool> clear(media.size(), false);
    Bytes aad;
    for (const auto& [offset, size] : unencrypted) {
        for (std::size_t i = offset; i < offset + size; ++i) {
            clear[i] = true;
            aad.push_back(media[i]);
        }
    }
    Bytes plain;
    for (std::size_t i = 0; i < media.size(); ++i) {
        if (!clear[i])
            plain.push_back(media[i]);
    }
    Ctx ctx(EVP_CIPHER_CTX_new());
    std::uint8_t iv[12];
    gcm_nonce(nonce, iv);
    EVP_EncryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv);
    int n = 0;
    if (!aad.empty())
        EVP_EncryptUpdate(ctx.get(), nullptr, &n, aad.data(), static_cast<int>(aad.size()));
    Bytes cipher(plain.size() + 16);
    if (!plain.empty())
        EVP_EncryptUpdate(ctx.get(), cipher.data(), &n, plain.data(),
                          static_cast<int>(plain.size()));
    EVP_EncryptFinal_ex(ctx.get(), cipher.data() + plain.size(), &n);
    std::uint8_t tag[16];
    // The full 16-byte tag is read only after Final; the frame keeps just its first 8 bytes.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 16, tag);

    Bytes frame;
    std::size_t next = 0;
    // Restores the original byte order: clear bytes stay in place, and encrypted bytes are taken
    // in sequence from the ciphertext.
    for (std::size_t i = 0; i < media.size(); ++i)
        frame.push_back(clear[i] ? media[i] : cipher[next++]);
    Bytes supplemental(tag, tag + 8);
    uleb(nonce, supplemental);
    for (const auto& [offset, size] : unencrypted) {
        uleb(offset, supplemental);
        uleb(size, supplemental);
    }
    // The size byte counts the whole trailer, including itself and both markers; with nonce 5 and
    // no ranges that is 8 + 1 + 3 = 12, the smallest trailer reference_open accepts.
    supplemental.push_back(static_cast<std::uint8_t>(supplemental.size() + 3));
    supplemental.push_back(0xFA);
    supplemental.push_back(0xFA);
    frame.insert(frame.end(), supplemental.begin(), supplemental.end());
    return frame;
}

bool reference_open(ByteView key, ByteView frame, Bytes& plain, std::uint32_t& nonce) {
    if (frame.size() < 12 || frame[frame.size() - 1] != 0xFA || frame[frame.size() - 2] != 0xFA)
        return false;
    const std::size_t supplemental = frame[frame.size() - 3];
    // The size byte must cover at least the tag, one nonce byte and the last three bytes, and must
    // fit inside the frame.
    if (supplemental < 12 || supplemental > frame.size())
        return false;
    const std::size_t body = frame.size() - supplemental;
    std::uint64_t value = 0;
    // The nonce starts after the 8-byte tag; reading stops at the size byte, and after five bytes
    // (shift past 28), since the nonce is 32 bits.
    std::size_t at = body + 8;
    for (unsigned shift = 0;; shift += 7, ++at) {
        if (at >= frame.size() - 3 || shift > 28)
            return false;
        value |= static_cast<std::uint64_t>(frame[at] & 0x7F) << shift;
        if ((frame[at] & 0x80) == 0)
            break;
    }
    // The nonce must end right before the size byte, so a frame that carries ranges fails here.
    if (at + 1 != frame.size() - 3 || value > 0xFFFFFFFFu)
        return false;
    nonce = static_cast<std::uint32_t>(value);
    Ctx ctx(EVP_CIPHER_CTX_new());
    std::uint8_t iv[12];
    gcm_nonce(nonce, iv);
    EVP_DecryptInit_ex(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv);
    // One spare byte keeps plain.data() + body valid even when the body is empty; it is trimmed
    // off afterwards.
    plain.assign(body + 1, 0);
    int n = 0;
    EVP_DecryptUpdate(ctx.get(), plain.data(), &n, frame.data(), static_cast<int>(body));
    std::uint8_t tag[8];
    std::copy(frame.begin() + static_cast<std::ptrdiff_t>(body),
              frame.begin() + static_cast<std::ptrdiff_t>(body + 8), tag);
    // GCM compares the 8-byte truncated tag set here, and Final returns 1 only when it matches.
    EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 8, tag);
    const bool ok = EVP_DecryptFinal_ex(ctx.get(), plain.data() + body, &n) == 1;
    plain.resize(body);
    return ok;
}

Bytes bytes_of(std::initializer_list<int> values) {
    Bytes out;
    for (int v : values)
        out.push_back(static_cast<std::uint8_t>(v));
    return out;
}

Bytes sample_opus(std::size_t size, std::uint8_t seed) {
    Bytes out(size);
    // A linear congruential generator seeded from seed yields the same bytes for the same size and
    // seed.
    std::uint32_t x = seed * 2654435761u + 1;
    for (auto& b : out) {
        x = x * 1103515245u + 12345u;
        b = static_cast<std::uint8_t>(x >> 16);
    }
    if (!out.empty())
        out[0] = 0x78;  // an Opus TOC byte, as real frames start
    return out;
}

}  // namespace kiln::dave_test
