/*
 * Computes SHA-256 incrementally. update gathers bytes in block_ until 64 are present and gives
 * each full block to compress, which folds it into state_. finish feeds the padding and bit length
 * through update itself, reads the digest out big-endian and resets the hasher so it can be
 * reused. total_bytes_ counts every byte given, so the encoded length covers all input since the
 * last reset. The free functions hash a whole buffer with a fresh hasher.
 */
#include "core/sha256.hpp"

#include <algorithm>
#include <cstring>

#include "core/hex.hpp"

namespace kiln {

namespace {

constexpr std::uint32_t kRoundConstants[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

constexpr std::array<std::uint32_t, 8> kInitialState = {
    0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};

std::uint32_t rotr(std::uint32_t value, int bits) {
    return (value >> bits) | (value << (32 - bits));
}

std::uint32_t load_be32(const std::uint8_t* p) {
    return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) |
           std::uint32_t(p[3]);
}

}  // namespace

Sha256::Sha256() : state_(kInitialState), block_{} {}

// Expands the block's 16 big-endian words to 64, runs 64 rounds on a copy of state_, then adds the
// result back into state_.
void Sha256::compress(const std::uint8_t* block) {
    std::uint32_t w[64];
    for (int t = 0; t < 16; ++t)
        w[t] = load_be32(block + 4 * t);
    for (int t = 16; t < 64; ++t) {
        std::uint32_t s0 = rotr(w[t - 15], 7) ^ rotr(w[t - 15], 18) ^ (w[t - 15] >> 3);
        std::uint32_t s1 = rotr(w[t - 2], 17) ^ rotr(w[t - 2], 19) ^ (w[t - 2] >> 10);
        w[t] = w[t - 16] + s0 + w[t - 7] + s1;
    }

    std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
    std::uint32_t e = state_[4], f = state_[5], g = state_[6], h = state_[7];
    for (int t = 0; t < 64; ++t) {
        std::uint32_t sum1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        std::uint32_t choose = (e & f) ^ (~e & g);
        std::uint32_t temp1 = h + sum1 + choose + kRoundConstants[t] + w[t];
        std::uint32_t sum0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
        std::uint32_t temp2 = sum0 + majority;
        h = g;
        g = f;
        f = e;
        e = d + temp1;
        d = c;
        c = b;
        b = a;
        a = temp1 + temp2;
    }
    state_[0] += a;
    state_[1] += b;
    state_[2] += c;
    state_[3] += d;
    state_[4] += e;
    state_[5] += f;
    state_[6] += g;
    state_[7] += h;
}

void Sha256::update(std::span<const std::uint8_t> bytes) {
    const std::uint8_t* data = bytes.data();
    std::size_t size = bytes.size();
    if (size == 0)
        return;
    total_bytes_ += size;
    // A partly filled block is completed first; if the input does not fill it, everything stays
    // buffered and nothing is compressed.
    if (block_used_ > 0) {
        std::size_t take = std::min(size, block_.size() - block_used_);
        std::memcpy(block_.data() + block_used_, data, take);
        block_used_ += take;
        data += take;
        size -= take;
        if (block_used_ < block_.size())
            return;
        compress(block_.data());
        block_used_ = 0;
    }
    // Full blocks are compressed straight from the input, without a copy.
    for (; size >= 64; data += 64, size -= 64)
        compress(data);
    // The rest is under 64 bytes and block_ is empty at this point, so it goes to the front.
    if (size > 0) {
        std::memcpy(block_.data(), data, size);
        block_used_ = size;
    }
}

void Sha256::update(std::string_view bytes) {
    update(std::span<const std::uint8_t>(reinterpret_cast<const std::uint8_t*>(bytes.data()),
                                         bytes.size()));
}

Sha256Digest Sha256::finish() {
    // Taken before the padding passes through update, which also adds to total_bytes_.
    std::uint64_t bits = total_bytes_ * 8;
    std::uint8_t padding[72] = {0x80};
    // Pads to 56 bytes into a block so that the 8-byte length ends it. With 20 bytes buffered,
    // pad_size is 36 and one block is completed. With 60 buffered it is 60, and 60+60+8 = 128
    // fills a second block.
    std::size_t pad_size = block_used_ < 56 ? 56 - block_used_ : 120 - block_used_;
    for (int i = 0; i < 8; ++i)
        padding[pad_size + 7 - i] = std::uint8_t(bits >> (8 * i));
    // padding holds the 0x80 marker, zeros and the length; at most 64+8 bytes, which its size of
    // 72 covers.
    update(std::span<const std::uint8_t>(padding, pad_size + 8));

    Sha256Digest out;
    for (int i = 0; i < 8; ++i) {
        out[4 * i] = std::uint8_t(state_[i] >> 24);
        out[4 * i + 1] = std::uint8_t(state_[i] >> 16);
        out[4 * i + 2] = std::uint8_t(state_[i] >> 8);
        out[4 * i + 3] = std::uint8_t(state_[i]);
    }
    // Reset so the same object can hash a new message.
    state_ = kInitialState;
    block_used_ = 0;
    total_bytes_ = 0;
    return out;
}

Sha256Digest sha256(std::span<const std::uint8_t> bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

Sha256Digest sha256(std::string_view bytes) {
    Sha256 hasher;
    hasher.update(bytes);
    return hasher.finish();
}

std::string sha256_hex(std::span<const std::uint8_t> bytes) {
    return hex_encode(sha256(bytes));
}

std::string sha256_hex(std::string_view bytes) {
    return hex_encode(sha256(bytes));
}

}  // namespace kiln
