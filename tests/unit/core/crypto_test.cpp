#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>
#include <vector>

#include "core/base64.hpp"
#include "core/crypto.hpp"
#include "core/hex.hpp"
#include "core/sha1.hpp"
#include "core/sha256.hpp"
#include "core/websocket_accept.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;

Bytes from_hex(const std::string& hex) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes as_bytes(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

struct DigestCase {
    std::string input;
    std::string sha1;
    std::string sha256;
};

// FIPS 180 / NIST example messages.
const std::vector<DigestCase> kDigestCases = {
    {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709",
     "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
    {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d",
     "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
    {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
     "84983e441c3bd26ebaae4aa1f95129e5e54670f1",
     "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
    {"abcdefghbcdefghicdefghijdefghijkefghijklfghijklmghijklmnhijklmnoijklmnopjklmnopqklmnopqrlmn"
     "opqrsmnopqrstnopqrstu",
     "a49b2446a02c645bf419f995b67091253a04a259",
     "cf5b16a778af8380036ce59e7b0492370b249b11e8f07a51afac45037afee9d1"},
    {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f",
     "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
};

TEST(Digest, NistVectors) {
    for (const DigestCase& c : kDigestCases) {
        SCOPED_TRACE("input length " + std::to_string(c.input.size()));
        EXPECT_EQ(kiln::sha1_hex(c.input), c.sha1);
        EXPECT_EQ(kiln::sha256_hex(c.input), c.sha256);
        EXPECT_EQ(kiln::sha256_hex(as_bytes(c.input)), c.sha256);
    }
}

std::string openssl_hex(const EVP_MD* md, const std::string& input) {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int size = 0;
    EVP_Digest(input.data(), input.size(), digest, &size, md, nullptr);
    return kiln::hex_encode(std::span<const std::uint8_t>(digest, size));
}

// Every length around the one- and two-block padding boundaries, checked against OpenSSL.
TEST(Digest, MatchesOpenSslForEveryLengthUpTo200) {
    std::string input;
    for (int length = 0; length <= 200; ++length) {
        SCOPED_TRACE("length " + std::to_string(length));
        ASSERT_EQ(kiln::sha1_hex(input), openssl_hex(EVP_sha1(), input));
        ASSERT_EQ(kiln::sha256_hex(input), openssl_hex(EVP_sha256(), input));
        input.push_back(static_cast<char>(length * 37 + 11));
    }
}

TEST(Digest, IncrementalSha256MatchesOneShotForAnySplit) {
    std::string input;
    for (int i = 0; i < 300; ++i)
        input.push_back(static_cast<char>(i * 7));
    const std::string expected = kiln::sha256_hex(input);
    for (std::size_t piece : {1u, 3u, 55u, 63u, 64u, 65u, 128u, 299u}) {
        SCOPED_TRACE("piece " + std::to_string(piece));
        kiln::Sha256 hasher;
        for (std::size_t offset = 0; offset < input.size(); offset += piece) {
            hasher.update(std::string_view(input).substr(offset, piece));
        }
        EXPECT_EQ(kiln::hex_encode(hasher.finish()), expected);
        // finish() leaves the hasher ready for a new message.
        hasher.update("abc");
        EXPECT_EQ(kiln::hex_encode(hasher.finish()), kDigestCases[1].sha256);
    }
}

TEST(Base64, Rfc4648Vectors) {
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"", ""},
        {"f", "Zg=="},
        {"fo", "Zm8="},
        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="},
        {"fooba", "Zm9vYmE="},
        {"foobar", "Zm9vYmFy"},
        {"hello", "aGVsbG8="},
        {"\xfb\xff\xfe", "+//+"},
    };
    for (const auto& [input, expected] : cases) {
        EXPECT_EQ(kiln::base64_encode(input), expected) << "input \"" << input << "\"";
        EXPECT_EQ(kiln::base64_encode(as_bytes(input)), expected);
    }
}

TEST(WebSocketAccept, Rfc6455Example) {
    EXPECT_EQ(kiln::websocket_accept("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");
}

struct GcmCase {
    const char* name;
    std::string key;
    std::string nonce;
    std::string plaintext;
    std::string aad;
    std::string ciphertext;
    std::string tag;
};

// Test cases 13, 14 and 16 of the published AES-GCM test vectors (AES-256).
const std::vector<GcmCase> kGcmCases = {
    {"empty", std::string(64, '0'), std::string(24, '0'), "", "", "",
     "530f8afbc74536b9a963b4f1c4cb738b"},
    {"one block", std::string(64, '0'), std::string(24, '0'), std::string(32, '0'), "",
     "cea7403d4d606b6e074ec5d3baf39d18", "d0d1c8a799996bf0265b98b5d48ab919"},
    {"with aad", "feffe9928665731c6d6a8f9467308308feffe9928665731c6d6a8f9467308308",
     "cafebabefacedbaddecaf888",
     "d9313225f88406e5a55909c5aff5269a86a7a9531534f7da2e4c303d8a318a721c3c0c95956809532fcf0e24"
     "49a6b525b16aedf5aa0de657ba637b39",
     "feedfacedeadbeeffeedfacedeadbeefabaddad2",
     "522dc1f099567d07f47f37a32a84427d643a8cdcbfe5c0c97598a2bd2555d1aa8cb08e48590dbb3da7b08b10"
     "56828838c5f61e6393ba7a0abcc9f662",
     "76fc6ece0f4e1768cddf8853bb2d551b"},
};

TEST(AesGcm, SpecificationVectorsSealAndOpen) {
    for (const GcmCase& c : kGcmCases) {
        SCOPED_TRACE(c.name);
        Bytes key = from_hex(c.key), nonce = from_hex(c.nonce), aad = from_hex(c.aad);
        kiln::AeadResult sealed = kiln::aes_gcm_encrypt(key, nonce, from_hex(c.plaintext), aad);
        ASSERT_TRUE(sealed.ok);
        EXPECT_EQ(kiln::hex_encode(sealed.bytes), c.ciphertext + c.tag);

        kiln::AeadResult opened = kiln::aes_gcm_decrypt(key, nonce, sealed.bytes, aad);
        ASSERT_TRUE(opened.ok);
        EXPECT_EQ(kiln::hex_encode(opened.bytes), c.plaintext);
    }
}

TEST(AesGcm, AnyAlteredInputFailsToOpen) {
    const GcmCase& c = kGcmCases[2];
    const Bytes key = from_hex(c.key), nonce = from_hex(c.nonce), aad = from_hex(c.aad);
    const Bytes sealed = from_hex(c.ciphertext + c.tag);
    ASSERT_TRUE(kiln::aes_gcm_decrypt(key, nonce, sealed, aad).ok);

    auto flipped = [](Bytes bytes, std::size_t index) {
        bytes[index] ^= 0x01;
        return bytes;
    };
    struct Case {
        const char* name;
        Bytes key, nonce, sealed, aad;
    };
    const std::vector<Case> cases = {
        {"ciphertext byte", key, nonce, flipped(sealed, 3), aad},
        {"tag byte", key, nonce, flipped(sealed, sealed.size() - 1), aad},
        {"nonce byte", key, flipped(nonce, 0), sealed, aad},
        {"aad byte", key, nonce, sealed, flipped(aad, 5)},
        {"missing aad", key, nonce, sealed, {}},
        {"key byte", flipped(key, 31), nonce, sealed, aad},
        {"shorter than a tag", key, nonce, Bytes(sealed.begin(), sealed.begin() + 15), aad},
        {"empty input", key, nonce, {}, aad},
        {"key of 31 bytes", Bytes(key.begin(), key.end() - 1), nonce, sealed, aad},
        {"empty nonce", key, {}, sealed, aad},
    };
    for (const Case& bad : cases) {
        kiln::AeadResult result = kiln::aes_gcm_decrypt(bad.key, bad.nonce, bad.sealed, bad.aad);
        EXPECT_FALSE(result.ok) << bad.name;
        EXPECT_TRUE(result.bytes.empty()) << bad.name;
    }
    EXPECT_FALSE(kiln::aes_gcm_encrypt(Bytes(20), nonce, sealed, aad).ok);
}

TEST(RandomBytes, SizesAndFreshness) {
    EXPECT_TRUE(kiln::random_bytes(0).empty());
    Bytes first = kiln::random_bytes(32);
    Bytes second = kiln::random_bytes(32);
    ASSERT_EQ(first.size(), 32u);
    EXPECT_NE(first, second);
}

}  // namespace
