// The frame decryptor: frames from our encryptor and from an independent sealer (ranges
// included), replays and tampering refused, ratchets kept across transitions for their expiry,
// the pass-through window, generations across the nonce wrap with bounded jumps, silence.
// Time is a fake clock: nothing here waits.

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <string>

#include "dave_frame_reference.hpp"
#include "voice/dave/frame_decryptor.hpp"
#include "voice/dave/frame_encryptor.hpp"
#include "voice/dave/silence_frame.hpp"

namespace {

using namespace kiln::discordvoice::dave;
using namespace std::chrono_literals;
namespace mls = kiln::discordvoice::mls;
using kiln::Error;
using kiln::dave_test::FakeClock;
using kiln::dave_test::reference_key;
using kiln::dave_test::reference_seal;
using kiln::dave_test::sample_opus;

const Bytes kEpoch1(16, 0x11);
const Bytes kEpoch2(16, 0x22);

KeyRatchet ratchet(const Bytes& base) {
    return KeyRatchet{mls::Secret(base)};
}

// A frame of the sender over `base`: generation's key, nonce from the generation's low byte
// and `counter`.
Bytes sealed(const Bytes& base, std::uint32_t generation, std::uint32_t counter,
             const Bytes& media) {
    const std::uint32_t nonce = (generation << 24) | (counter & 0xFFFFFF);
    return reference_seal(reference_key(base, generation), nonce, media);
}

class FrameDecryptor : public ::testing::Test {
  protected:
    // Decrypts and expects `media`.
    void expect_opens(const Bytes& frame, const Bytes& media, const std::string& what = "") {
        Bytes out;
        const Error error = decryptor.decrypt(frame, out);
        EXPECT_FALSE(error) << what << ": " << error.message;
        EXPECT_EQ(out, media) << what;
    }
    // Expects a refusal whose message contains `reason`.
    void expect_refused(const Bytes& frame, const std::string& reason,
                        const std::string& what = "") {
        Bytes out = {1, 2, 3};
        const Error error = decryptor.decrypt(frame, out);
        EXPECT_TRUE(error) << what;
        EXPECT_EQ(error.module, "dave") << what;
        EXPECT_NE(error.message.find(reason), std::string::npos) << what << ": " << error.message;
        EXPECT_TRUE(out.empty()) << what;
    }

    FakeClock clock;
    Decryptor decryptor{clock.source()};
};

TEST_F(FrameDecryptor, OpensOurFramesAndIndependentlySealedOnes) {
    decryptor.transition_to_key_ratchet(ratchet(kEpoch1));
    Encryptor encryptor;
    encryptor.set_key_ratchet(ratchet(kEpoch1));
    encryptor.set_passthrough(false);
    Bytes frame;
    for (int i = 0; i < 300; ++i) {
        const Bytes opus = sample_opus(1 + i % 200, static_cast<std::uint8_t>(i));
        ASSERT_FALSE(encryptor.encrypt(opus, frame));
        EXPECT_LE(Decryptor::max_plaintext_size(frame.size()), frame.size());
        expect_opens(frame, opus, "frame " + std::to_string(i));
    }

    // A codec-unaware receiver also opens frames with unencrypted ranges (video senders use
    // them); the ranges are authenticated.
    const Bytes media = sample_opus(64, 9);
    const Bytes ranged =
        reference_seal(reference_key(kEpoch1, 0), 1000, media, {{0, 1}, {5, 10}, {60, 4}});
    EXPECT_EQ(Bytes(ranged.begin() + 5, ranged.begin() + 15),
              Bytes(media.begin() + 5, media.begin() + 15));
    expect_opens(ranged, media, "ranges");
    Bytes forged = reference_seal(reference_key(kEpoch1, 0), 1001, media, {{5, 10}});
    forged[7] ^= 0x01;  // inside the unencrypted range
    expect_refused(forged, "authentication", "a changed unencrypted byte");
}

TEST_F(FrameDecryptor, RefusesReplaysAndTamperedFrames) {
    decryptor.transition_to_key_ratchet(ratchet(kEpoch1));
    const Bytes opus = sample_opus(50);
    const Bytes first = sealed(kEpoch1, 0, 10, opus);
    expect_opens(first, opus);
    expect_refused(first, "Replayed", "the same frame again");

    // Out of order inside the window is fine, once each.
    expect_opens(sealed(kEpoch1, 0, 5, opus), opus, "late frame");
    expect_refused(sealed(kEpoch1, 0, 5, opus), "Replayed", "late frame again");
    expect_opens(sealed(kEpoch1, 0, 5000, opus), opus, "far ahead");
    expect_opens(sealed(kEpoch1, 0, 5000 - ReplayWindow::kSize + 1, opus), opus, "oldest kept");
    expect_refused(sealed(kEpoch1, 0, 5000 - ReplayWindow::kSize, opus), "Replayed",
                   "too old to tell");

    // Every single changed byte is refused, one way or another.
    const Bytes fresh = sealed(kEpoch1, 0, 6000, opus);
    for (std::size_t i = 0; i < fresh.size(); ++i) {
        Bytes tampered = fresh;
        tampered[i] ^= 0x40;
        Bytes out;
        EXPECT_TRUE(decryptor.decrypt(tampered, out)) << "byte " << i;
    }
    expect_opens(fresh, opus, "the untouched frame after the forgeries");

    // A protocol frame without any ratchet.
    Decryptor bare{clock.source()};
    Bytes out;
    const Error error = bare.decrypt(fresh, out);
    EXPECT_NE(error.message.find("No sender key"), std::string::npos) << error.message;
}

TEST_F(FrameDecryptor, KeepsPreviousRatchetsForTheTransitionExpiry) {
    const Bytes opus = sample_opus(40);
    decryptor.transition_to_key_ratchet(ratchet(kEpoch1));
    expect_opens(sealed(kEpoch1, 0, 0, opus), opus);

    decryptor.transition_to_key_ratchet(ratchet(kEpoch2));
    EXPECT_EQ(decryptor.key_ratchet_count(), 2u);
    expect_opens(sealed(kEpoch2, 0, 0, opus), opus, "new epoch, nonce from 0 again");
    expect_opens(sealed(kEpoch1, 0, 1, opus), opus, "in flight from the old epoch");
    expect_refused(sealed(kEpoch1, 0, 0, opus), "Replayed", "the old epoch remembers");

    // The same epoch again keeps what it knows.
    decryptor.transition_to_key_ratchet(ratchet(kEpoch2));
    EXPECT_EQ(decryptor.key_ratchet_count(), 2u);
    expect_refused(sealed(kEpoch2, 0, 0, opus), "Replayed", "same epoch again");

    clock.advance(9s);
    expect_opens(sealed(kEpoch1, 0, 2, opus), opus, "9 s after the transition");
    clock.advance(1s);
    expect_refused(sealed(kEpoch1, 0, 3, opus), "authentication", "10 s after the transition");
    EXPECT_EQ(decryptor.key_ratchet_count(), 1u);
    expect_opens(sealed(kEpoch2, 0, 1, opus), opus, "the current epoch goes on");

    // A shorter expiry, and at most kMaxKeyRatchets kept.
    Bytes base = kEpoch2;
    for (std::size_t i = 0; i < Decryptor::kMaxKeyRatchets + 3; ++i) {
        base[0] = static_cast<std::uint8_t>(0x80 + i);
        decryptor.transition_to_key_ratchet(ratchet(base), 2s);
    }
    EXPECT_EQ(decryptor.key_ratchet_count(), Decryptor::kMaxKeyRatchets);
    clock.advance(2s);
    EXPECT_EQ(decryptor.key_ratchet_count(), 1u);
    expect_opens(sealed(base, 0, 0, opus), opus, "the newest");
}

TEST_F(FrameDecryptor, PassesPlainFramesOnlyInsideThePassThroughWindow) {
    const Bytes plain = sample_opus(30);
    const Bytes opus = sample_opus(31, 7);
    expect_refused(plain, "Unencrypted", "before any pass-through");
    decryptor.transition_to_passthrough(false);
    expect_refused(plain, "Unencrypted", "turning it off opens nothing");

    decryptor.transition_to_passthrough(true);
    EXPECT_TRUE(decryptor.passthrough_allowed());
    expect_opens(plain, plain, "pass-through");
    clock.advance(1h);
    expect_opens(plain, plain, "pass-through does not expire while on");
    // Encrypted frames are still decrypted in pass-through (a downgrade's frames in flight).
    decryptor.transition_to_key_ratchet(ratchet(kEpoch1));
    expect_opens(sealed(kEpoch1, 0, 0, opus), opus, "encrypted during pass-through");
    expect_refused(sealed(kEpoch2, 0, 1, opus), "authentication", "unknown key");

    decryptor.transition_to_passthrough(false);
    clock.advance(9s);
    expect_opens(plain, plain, "9 s after pass-through ended");
    decryptor.transition_to_passthrough(false);  // does not extend the window
    clock.advance(1s);
    EXPECT_FALSE(decryptor.passthrough_allowed());
    expect_refused(plain, "Unencrypted", "10 s after pass-through ended");
}

TEST_F(FrameDecryptor, FollowsGenerationsAcrossTheNonceWrapWithBoundedJumps) {
    const Bytes opus = sample_opus(25);
    decryptor.transition_to_key_ratchet(ratchet(kEpoch1));
    expect_refused(sealed(kEpoch1, Decryptor::kMaxGenerationJump + 1, 0, opus), "out of reach",
                   "a first frame too far ahead");
    expect_opens(sealed(kEpoch1, 0, 0xFFFFFF, opus), opus, "generation 0");
    expect_opens(sealed(kEpoch1, 1, 0, opus), opus, "generation 1");
    expect_opens(sealed(kEpoch1, 0, 0xFFFFFE, opus), opus, "generation 0 in flight");
    clock.advance(9s);
    expect_opens(sealed(kEpoch1, 0, 0xFFFFFD, opus), opus, "generation 0, 9 s on");
    clock.advance(1s);
    expect_refused(sealed(kEpoch1, 0, 0xFFFFFC, opus), "out of reach",
                   "generation 0, 10 s after generation 1 began");
    expect_refused(sealed(kEpoch1, 2 + Decryptor::kMaxGenerationJump, 0, opus), "out of reach",
                   "too far ahead of generation 1");
    expect_opens(sealed(kEpoch1, 1 + Decryptor::kMaxGenerationJump, 0, opus), opus,
                 "the furthest jump");
    clock.advance(10s);
    // Generation 1 lies far behind the newest frame now: refused before any key is looked up.
    expect_refused(sealed(kEpoch1, 1, 1, opus), "Replayed", "old generation forgotten");

    // Up to the wrap: the generation after 255 comes with nonce top byte 0 again.
    for (std::uint32_t generation = 100; generation <= 250; generation += 50)
        expect_opens(sealed(kEpoch1, generation, 7, opus), opus, std::to_string(generation));
    expect_opens(sealed(kEpoch1, 255, 0xFFFFFF, opus), opus, "generation 255, last nonce");
    const std::uint32_t wrapped = 256 + 3;
    const Bytes after_wrap = reference_seal(reference_key(kEpoch1, wrapped), (3u << 24) | 5, opus);
    expect_opens(after_wrap, opus, "generation 259 after the wrap");
    expect_refused(after_wrap, "Replayed", "after the wrap, once only");
    // A generation-3 frame (a replay from before the wrap would look the same) is refused.
    expect_refused(sealed(kEpoch1, 3, 6, opus), "authentication", "generation 3 is long gone");
}

TEST_F(FrameDecryptor, SilencePassesAlways) {
    const Bytes silence(kSilenceFrame.begin(), kSilenceFrame.end());
    expect_opens(silence, silence, "no ratchet, no pass-through");
    decryptor.transition_to_key_ratchet(ratchet(kEpoch1));
    expect_opens(silence, silence, "with a ratchet");
    expect_opens(silence, silence, "again: silence is no replay");
    EXPECT_TRUE(is_silence_frame(silence));
    EXPECT_FALSE(is_silence_frame(Bytes{0xF8, 0xFF, 0xFE, 0x00}));
    EXPECT_FALSE(is_silence_frame(Bytes{0xF8, 0xFF}));
}

}  // namespace
