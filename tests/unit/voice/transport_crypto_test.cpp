// The transport encryption of voice packets: HChaCha20 and AEAD_XChaCha20_Poly1305 against the
// test vectors of draft-irtf-cfrg-xchacha, AES-256-GCM against the runtime's one-shot AES-GCM,
// and the choice of mode from Ready's offer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/crypto.hpp"
#include "voice/aes256_gcm.hpp"
#include "voice/transport_cipher.hpp"
#include "voice/transport_mode.hpp"
#include "voice/xchacha20_poly1305.hpp"

namespace kiln::discordvoice {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Reads two hex digits at a time; an odd trailing digit is dropped, and a non-hex pair makes
// std::stoi throw.
Bytes unhex(const std::string& text) {
    Bytes out;
    for (std::size_t i = 0; i + 1 < text.size(); i += 2) {
        out.push_back(static_cast<std::uint8_t>(std::stoi(text.substr(i, 2), nullptr, 16)));
    }
    return out;
}

Bytes bytes_of(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// draft-irtf-cfrg-xchacha, 2.2.1.
TEST(XChaCha20Poly1305, HChaCha20TestVector) {
    const Bytes key = unhex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f");
    const Bytes input = unhex("000000090000004a0000000031415927");
    std::uint8_t subkey[32];
    // Derives a 32-byte subkey from the key and 16-byte input and compares it with the expected
    // subkey.
    ASSERT_TRUE(hchacha20(std::span<const std::uint8_t, 32>(key.data(), 32),
                          std::span<const std::uint8_t, 16>(input.data(), 16), subkey));
    EXPECT_EQ(Bytes(subkey, subkey + 32),
              unhex("82413b4227b27bfed30e42508a877d73a0f9e4d58a74a853c12ec41326d3ecdc"));
}

// draft-irtf-cfrg-xchacha, A.3.1.
TEST(XChaCha20Poly1305, AeadTestVector) {
    const Bytes key = unhex("808182838485868788898a8b8c8d8e8f909192939495969798999a9b9c9d9e9f");
    const Bytes nonce = unhex("404142434445464748494a4b4c4d4e4f5051525354555657");
    const Bytes aad = unhex("50515253c0c1c2c3c4c5c6c7");
    const Bytes plaintext = bytes_of(
        "Ladies and Gentlemen of the class of '99: If I could offer you only one tip for the "
        "future, sunscreen would be it.");
    const Bytes expected = unhex(
        "bd6d179d3e83d43b9576579493c0e939572a1700252bfaccbed2902c21396cbb731c7f1b0b4aa6440bf3a82f"
        "4eda7e39ae64c6708c54c216cb96b72e1213b4522f8c9ba40db5d945b11b69b982c1bb9e3f3fac2bc369488f"
        "76b2383565d3fff921f9664c97637da9768812f615c68b13b52e"
        "c0875924c1c7987947deafd8780acf49");

    XChaCha20Poly1305 aead;
    ASSERT_TRUE(aead.set_key(key));
    // Sealed output is ciphertext followed by a 16-byte tag, hence plaintext size plus 16.
    Bytes sealed(plaintext.size() + 16);
    ASSERT_TRUE(aead.seal(nonce.data(), aad, plaintext, sealed.data()));
    EXPECT_EQ(sealed, expected);

    Bytes opened(plaintext.size());
    ASSERT_TRUE(aead.open(nonce.data(), aad, sealed, opened.data()));
    EXPECT_EQ(opened, plaintext);
    // Twice in a row: nothing of one message carries over to the next.
    ASSERT_TRUE(aead.seal(nonce.data(), aad, plaintext, sealed.data()));
    EXPECT_EQ(sealed, expected);

    // Flipping the first byte, in the ciphertext, or the last, in the tag, must make open fail.
    for (const std::size_t position : {std::size_t{0}, sealed.size() - 1}) {
        Bytes tampered = sealed;
        tampered[position] ^= 0x80;
        EXPECT_FALSE(aead.open(nonce.data(), aad, tampered, opened.data())) << position;
    }
    Bytes other_aad = aad;
    other_aad[0] ^= 1;
    EXPECT_FALSE(aead.open(nonce.data(), other_aad, sealed, opened.data()));
    // Fifteen bytes are shorter than a tag and are refused.
    EXPECT_FALSE(aead.open(nonce.data(), aad, Bytes(15), opened.data()));
    // A rejected 31-byte key leaves the object unable to seal, although a valid key was set
    // before.
    EXPECT_FALSE(aead.set_key(Bytes(31)));
    EXPECT_FALSE(aead.seal(nonce.data(), aad, plaintext, sealed.data()));
}

TEST(Aes256Gcm, MatchesTheOneShotAesGcm) {
    Bytes key(32);
    for (std::size_t i = 0; i < key.size(); ++i) {
        key[i] = static_cast<std::uint8_t>(0xA0 + i);
    }
    Aes256Gcm aead;
    ASSERT_TRUE(aead.set_key(key));
    for (const std::size_t size :
         {std::size_t{0}, std::size_t{1}, std::size_t{3}, std::size_t{160}, std::size_t{1275}}) {
        Bytes nonce(12, 0);
        // Putting the size in the first nonce byte gives each size its own nonce.
        nonce[0] = static_cast<std::uint8_t>(size);
        // Twelve bytes laid out like a sent RTP header, used as associated data.
        const Bytes aad = {0x80, 0x78, 0, 1, 0, 0, 3, 0xC0, 0, 0, 0, 9};
        Bytes plaintext(size);
        for (std::size_t i = 0; i < size; ++i) {
            plaintext[i] = static_cast<std::uint8_t>(i * 13);
        }
        // The reference's bytes are expected in the same ciphertext-then-tag layout as seal.
        const AeadResult reference = aes_gcm_encrypt(key, nonce, plaintext, aad);
        ASSERT_TRUE(reference.ok);
        Bytes sealed(size + 16);
        ASSERT_TRUE(aead.seal(nonce.data(), aad, plaintext, sealed.data()));
        EXPECT_EQ(sealed, reference.bytes) << size;
        // One spare byte keeps the buffer non-empty when size is 0; only the first size bytes are
        // compared.
        Bytes opened(size + 1);
        ASSERT_TRUE(aead.open(nonce.data(), aad, sealed, opened.data()));
        EXPECT_EQ(Bytes(opened.begin(), opened.begin() + static_cast<std::ptrdiff_t>(size)),
                  plaintext);
        // size / 2 falls in the ciphertext, or in the tag when size is 0.
        sealed[size / 2] ^= 1;
        EXPECT_FALSE(aead.open(nonce.data(), aad, sealed, opened.data()));
    }
}

// The AEAD nonce is the packet's 4 nonce bytes followed by zeros, for both modes.
TEST(TransportCipher, NonceIsTheSuffixPaddedWithZeros) {
    Bytes key(32, 0x42);
    const std::uint8_t suffix[4] = {1, 2, 3, 4};
    const Bytes aad = {9, 9, 9};
    const Bytes plaintext = bytes_of("opus");

    TransportCipher aes;
    ASSERT_TRUE(aes.set_key(TransportMode::Aes256GcmRtpSize, key));
    Bytes sealed(plaintext.size() + 16);
    ASSERT_TRUE(aes.seal(suffix, aad, plaintext, sealed.data()));
    // AES-GCM uses a 12-byte nonce: the 4 suffix bytes then 8 zeros.
    EXPECT_EQ(sealed,
              aes_gcm_encrypt(key, unhex("010203040000000000000000"), plaintext, aad).bytes);

    TransportCipher xchacha;
    ASSERT_TRUE(xchacha.set_key(TransportMode::XChaCha20Poly1305RtpSize, key));
    XChaCha20Poly1305 direct;
    ASSERT_TRUE(direct.set_key(key));
    Bytes expected(plaintext.size() + 16);
    // XChaCha uses a 24-byte nonce: the 4 suffix bytes then 20 zeros.
    const Bytes nonce = unhex("010203040000000000000000000000000000000000000000");
    ASSERT_TRUE(direct.seal(nonce.data(), aad, plaintext, expected.data()));
    ASSERT_TRUE(xchacha.seal(suffix, aad, plaintext, sealed.data()));
    EXPECT_EQ(sealed, expected);

    // A cipher that was never keyed refuses to seal.
    EXPECT_FALSE(TransportCipher().seal(suffix, aad, plaintext, sealed.data()));
    // A 16-byte key is refused and drops the key set earlier.
    EXPECT_FALSE(aes.set_key(TransportMode::Aes256GcmRtpSize, Bytes(16)));
    EXPECT_FALSE(aes.keyed());
}

TEST(TransportMode, ChoiceFromTheOffer) {
    using Modes = std::vector<std::string>;
    const Modes both = {"aead_xchacha20_poly1305_rtpsize", "aead_aes256_gcm_rtpsize"};
    const Modes xchacha = {"xsalsa20_poly1305", "aead_xchacha20_poly1305_rtpsize"};
    const Modes aes = {"aead_aes256_gcm_rtpsize"};
    const Modes discontinued = {"xsalsa20_poly1305", "aead_aes256_gcm", "xsalsa20_poly1305_lite"};
    const Modes empty;
    // AES-GCM wins when both are offered and is the choice when there is no offer; XChaCha is
    // chosen only when it is the one supported mode offered; nothing is chosen when no supported
    // mode is offered.
    EXPECT_EQ(choose_transport_mode(&both), TransportMode::Aes256GcmRtpSize);
    EXPECT_EQ(choose_transport_mode(&aes), TransportMode::Aes256GcmRtpSize);
    EXPECT_EQ(choose_transport_mode(&xchacha), TransportMode::XChaCha20Poly1305RtpSize);
    EXPECT_EQ(choose_transport_mode(nullptr), TransportMode::Aes256GcmRtpSize);
    EXPECT_FALSE(choose_transport_mode(&discontinued));
    EXPECT_FALSE(choose_transport_mode(&empty));

    EXPECT_EQ(transport_mode_name(TransportMode::Aes256GcmRtpSize), "aead_aes256_gcm_rtpsize");
    EXPECT_EQ(transport_mode_name(TransportMode::XChaCha20Poly1305RtpSize),
              "aead_xchacha20_poly1305_rtpsize");
    // Names map back to modes; an unknown name gives nothing.
    EXPECT_EQ(transport_mode_from_name("aead_xchacha20_poly1305_rtpsize"),
              TransportMode::XChaCha20Poly1305RtpSize);
    EXPECT_FALSE(transport_mode_from_name("xsalsa20_poly1305"));
}

}  // namespace
}  // namespace kiln::discordvoice
