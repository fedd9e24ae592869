/*
 * Computes the SHA-1 digest of a whole buffer in one pass. digest runs compress over each full
 * 64-byte block, then builds the padded last one or two blocks in a local buffer, compresses them
 * too, and writes the five state words out big-endian. The public overloads only pass spans or
 * string views to digest, and the hex variants hand its result to hex_encode. No state outlives a
 * call.
 */
#include "core/sha1.hpp"

#include "core/hex.hpp"

namespace kiln {

namespace {

// Callers pass bits of 1, 5 or 30; a shift by 32 would be undefined for a 32-bit value.
std::uint32_t rotl(std::uint32_t value, int bits) {
    return (value << bits) | (value >> (32 - bits));
}

std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

// Mixes one 64-byte block into h: its 16 big-endian words are expanded to 80, and each group of 20
// rounds uses its own function and constant.
void compress(std::uint32_t (&h)[5], const std::uint8_t* block) {
    std::uint32_t w[80];
    for (int t = 0; t < 16; ++t)
        w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 80; ++t)
        w[t] = rotl(w[t - 3] ^ w[t - 8] ^ w[t - 14] ^ w[t - 16], 1);

    std::uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4];
    for (int t = 0; t < 80; ++t) {
        std::uint32_t f, k;
        if (t < 20) {
            f = (b & c) | (~b & d);
            k = 0x5A827999;
        } else if (t < 40) {
            f = b ^ c ^ d;
            k = 0x6ED9EBA1;
        } else if (t < 60) {
            f = (b & c) | (b & d) | (c & d);
            k = 0x8F1BBCDC;
        } else {
            f = b ^ c ^ d;
            k = 0xCA62C1D6;
        }
        std::uint32_t temp = rotl(a, 5) + f + e + k + w[t];
        e = d;
        d = c;
        c = rotl(b, 30);
        b = a;
        a = temp;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
}

Sha1Digest digest(const std::uint8_t* data, std::size_t size) {
    std::uint32_t h[5] = {0x67452301, 0xEFCDAB89, 0x98BADCFE, 0x10325476, 0xC3D2E1F0};
    // The largest multiple of 64 not above size; for size 100 this is 64, leaving a 36-byte tail.
    std::size_t full = size / 64 * 64;
    for (std::size_t offset = 0; offset < full; offset += 64)
        compress(h, data + offset);

    // Final one or two blocks: the tail, the 0x80 marker, zeros, the bit length big-endian.
    std::uint8_t tail[128] = {};
    std::size_t rest = size - full;
    for (std::size_t i = 0; i < rest; ++i)
        tail[i] = data[full + i];
    tail[rest] = 0x80;
    // The marker and the 8-byte length must fit after the tail: a 36-byte tail needs 45 bytes and
    // takes one block, and a 56-byte tail needs 65 and takes two.
    std::size_t tail_size = rest + 1 + 8 <= 64 ? 64 : 128;
    std::uint64_t bits = std::uint64_t(size) * 8;
    for (int i = 0; i < 8; ++i)
        tail[tail_size - 1 - i] = std::uint8_t(bits >> (8 * i));
    for (std::size_t offset = 0; offset < tail_size; offset += 64)
        compress(h, tail + offset);

    Sha1Digest out;
    for (int i = 0; i < 5; ++i) {
        out[4 * i] = std::uint8_t(h[i] >> 24);
        out[4 * i + 1] = std::uint8_t(h[i] >> 16);
        out[4 * i + 2] = std::uint8_t(h[i] >> 8);
        out[4 * i + 3] = std::uint8_t(h[i]);
    }
    return out;
}

}  // namespace

Sha1Digest sha1(std::span<const std::uint8_t> bytes) {
    return digest(bytes.data(), bytes.size());
}

Sha1Digest sha1(std::string_view bytes) {
    return digest(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

std::string sha1_hex(std::span<const std::uint8_t> bytes) {
    return hex_encode(sha1(bytes));
}

std::string sha1_hex(std::string_view bytes) {
    return hex_encode(sha1(bytes));
}

}  // namespace kiln
