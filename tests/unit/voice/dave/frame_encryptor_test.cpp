// The Opus frame encryptor: the frame layout (checked with an independent GCM), nonces and
// generations across the 24-bit generation step and the 32-bit nonce wrap, pass-through,
// silence, and ratchet replacement that never reuses a nonce under one key.

#include <gtest/gtest.h>

#include <cstdint>
#include <set>

#include "dave_frame_reference.hpp"
#include "voice/dave/frame_encryptor.hpp"
#include "voice/dave/frame_encryptor_testing.hpp"
#include "voice/dave/silence_frame.hpp"

namespace {

using namespace kiln::discordvoice::dave;
namespace mls = kiln::discordvoice::mls;
using kiln::Error;
using kiln::dave_test::reference_key;
using kiln::dave_test::reference_open;
using kiln::dave_test::sample_opus;

const Bytes kBase(16, 0x5A);
const Bytes kOtherBase(16, 0xA5);

KeyRatchet ratchet(const Bytes& base) {
    return KeyRatchet{mls::Secret(base)};
}

// An encryptor with a ratchet over kBase and pass-through off.
void arm(Encryptor& encryptor, const Bytes& base = kBase) {
    encryptor.set_key_ratchet(ratchet(base));
    encryptor.set_passthrough(false);
}

// Opens `frame` with the reference, expecting `plain`; returns the nonce.
std::uint32_t open_expecting(const Bytes& frame, const Bytes& base, std::uint32_t generation,
                             const Bytes& plain) {
    Bytes opened;
    std::uint32_t nonce = 0;
    EXPECT_TRUE(reference_open(reference_key(base, generation), frame, opened, nonce))
        << "generation " << generation;
    EXPECT_EQ(opened, plain);
    return nonce;
}

TEST(FrameEncryptor, EncryptsWholeOpusFramesWithCountingNonces) {
    Encryptor encryptor;
    arm(encryptor);
    Bytes out;
    for (std::uint32_t i = 0; i < 200; ++i) {
        const Bytes opus = sample_opus(20 + i % 100, static_cast<std::uint8_t>(i));
        ASSERT_FALSE(encryptor.encrypt(opus, out));
        ASSERT_LE(out.size(), Encryptor::max_ciphertext_size(opus.size()));
        const std::size_t nonce_size = i < 128 ? 1 : 2;
        ASSERT_EQ(out.size(), opus.size() + 8 + nonce_size + 3);
        EXPECT_EQ(out[out.size() - 3], 8 + nonce_size + 3);
        EXPECT_EQ(out[out.size() - 2], 0xFA);
        EXPECT_EQ(out[out.size() - 1], 0xFA);
        EXPECT_NE(Bytes(out.begin(), out.begin() + 20), Bytes(opus.begin(), opus.begin() + 20));
        EXPECT_EQ(open_expecting(out, kBase, 0, opus), i);
    }
}

TEST(FrameEncryptor, GenerationFollowsTheNonceAndKeepsRisingAfterItWraps) {
    const Bytes opus = sample_opus(60);
    const struct {
        std::uint64_t frame;
        std::uint32_t generation;
        std::uint32_t nonce;
    } cases[] = {
        {0x00FFFFFF, 0, 0x00FFFFFF},  // last frame of generation 0
        {0x01000000, 1, 0x01000000},  // the first of generation 1
        {0x05123456, 5, 0x05123456},
        {0xFFFFFFFF, 255, 0xFFFFFFFF},  // the last nonce before the wrap
        {0x100000000, 256, 0},          // the nonce wraps, the generation goes on
        {0x101000001, 257, 0x01000001},
    };
    // One encryptor, moved forward in steps (a real sender moves one frame at a time).
    Encryptor encryptor;
    arm(encryptor);
    for (const auto& c : cases) {
        EncryptorTesting(encryptor).skip_to_frame(c.frame);
        Bytes out;
        ASSERT_FALSE(encryptor.encrypt(opus, out)) << c.frame;
        EXPECT_EQ(open_expecting(out, kBase, c.generation, opus), c.nonce) << c.frame;
    }

    // Frame by frame across a generation step.
    Encryptor stepping;
    arm(stepping);
    EncryptorTesting(stepping).skip_to_frame(0x00FFFFFE);
    Bytes out;
    for (std::uint32_t generation : {0u, 0u, 1u, 1u}) {
        ASSERT_FALSE(stepping.encrypt(opus, out));
        open_expecting(out, kBase, generation, opus);
    }
}

TEST(FrameEncryptor, PassesSilenceAndPassThroughFramesUnchanged) {
    const Bytes silence(kSilenceFrame.begin(), kSilenceFrame.end());
    const Bytes opus = sample_opus(30);
    Bytes out;

    Encryptor encryptor;
    EXPECT_TRUE(encryptor.passthrough()) << "pass-through until told otherwise";
    EXPECT_FALSE(encryptor.has_key_ratchet());
    ASSERT_FALSE(encryptor.encrypt(opus, out));
    EXPECT_EQ(out, opus);

    encryptor.set_passthrough(false);
    const Error no_key = encryptor.encrypt(opus, out);
    EXPECT_TRUE(no_key);
    EXPECT_EQ(no_key.module, "dave");
    EXPECT_TRUE(out.empty());
    ASSERT_FALSE(encryptor.encrypt(silence, out)) << "silence needs no key";
    EXPECT_EQ(out, silence);

    encryptor.set_key_ratchet(ratchet(kBase));
    EXPECT_TRUE(encryptor.has_key_ratchet());
    ASSERT_FALSE(encryptor.encrypt(silence, out));
    EXPECT_EQ(out, silence);
    ASSERT_FALSE(encryptor.encrypt(opus, out));
    EXPECT_EQ(open_expecting(out, kBase, 0, opus), 0u) << "silence used no nonce";
    ASSERT_FALSE(encryptor.encrypt(Bytes{}, out)) << "an empty frame is sealed too";
    EXPECT_EQ(out.size(), 12u);
    EXPECT_EQ(open_expecting(out, kBase, 0, Bytes{}), 1u);

    encryptor.set_passthrough(true);
    ASSERT_FALSE(encryptor.encrypt(opus, out));
    EXPECT_EQ(out, opus);
    encryptor.set_passthrough(false);
    ASSERT_FALSE(encryptor.encrypt(opus, out));
    EXPECT_EQ(open_expecting(out, kBase, 0, opus), 2u);
}

TEST(FrameEncryptor, NeverReusesANonceUnderOneKey) {
    const Bytes opus = sample_opus(30);
    Encryptor encryptor;
    arm(encryptor);
    Bytes out;
    for (int i = 0; i < 3; ++i)
        ASSERT_FALSE(encryptor.encrypt(opus, out));

    // The same epoch's ratchet again (a transition that kept the group): the count goes on.
    encryptor.set_key_ratchet(ratchet(kBase));
    ASSERT_FALSE(encryptor.encrypt(opus, out));
    EXPECT_EQ(open_expecting(out, kBase, 0, opus), 3u);

    // A new epoch: a new key, and the count starts over.
    encryptor.set_key_ratchet(ratchet(kOtherBase));
    ASSERT_FALSE(encryptor.encrypt(opus, out));
    EXPECT_EQ(open_expecting(out, kOtherBase, 0, opus), 0u);

    // Nonces never repeat over many frames.
    std::set<std::uint32_t> nonces;
    for (int i = 0; i < 1000; ++i) {
        ASSERT_FALSE(encryptor.encrypt(opus, out));
        Bytes opened;
        std::uint32_t nonce = 0;
        ASSERT_TRUE(reference_open(reference_key(kOtherBase, 0), out, opened, nonce));
        EXPECT_TRUE(nonces.insert(nonce).second) << nonce;
    }
}

}  // namespace
