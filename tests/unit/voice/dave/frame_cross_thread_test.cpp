// Frames encrypted on sending threads while the voice thread replaces the key ratchet and
// switches pass-through, and decrypted while transitions happen: every frame comes out whole
// under one state (plain, or opening under one of the ratchets). Run under ThreadSanitizer.

#include <gtest/gtest.h>

#include <atomic>
#include <cstdint>
#include <thread>
#include <vector>

#include "dave_frame_reference.hpp"
#include "voice/dave/frame_decryptor.hpp"
#include "voice/dave/frame_encryptor.hpp"

namespace {

using namespace kiln::discordvoice::dave;
namespace mls = kiln::discordvoice::mls;
using kiln::dave_test::reference_key;
using kiln::dave_test::reference_open;
using kiln::dave_test::reference_seal;
using kiln::dave_test::sample_opus;

Bytes base_number(std::uint8_t n) {
    Bytes base(16, 0x33);
    base[0] = n;
    return base;
}

TEST(DaveFrameCrossThread, EncryptWhileTheVoiceThreadSwapsRatchetsAndPassThrough) {
    constexpr int kSenders = 2;
    constexpr int kFramesEach = 400;
    constexpr std::uint8_t kEpochs = 12;
    Encryptor encryptor;
    encryptor.set_key_ratchet(KeyRatchet{mls::Secret(base_number(0))});
    encryptor.set_passthrough(false);

    std::atomic<int> senders_done{0};
    std::vector<std::vector<Bytes>> sent(kSenders);
    std::vector<std::thread> senders;
    for (int s = 0; s < kSenders; ++s) {
        senders.emplace_back([&, s] {
            const Bytes opus = sample_opus(80, static_cast<std::uint8_t>(s));
            Bytes out;
            for (int i = 0; i < kFramesEach; ++i) {
                if (!encryptor.encrypt(opus, out))
                    sent[s].push_back(out);
            }
            ++senders_done;
        });
    }
    // The voice thread: new epochs and pass-through switches while the senders run.
    std::uint8_t epoch = 0;
    while (senders_done.load() < kSenders) {
        if (epoch + 1 < kEpochs) {
            ++epoch;
            encryptor.set_key_ratchet(KeyRatchet{mls::Secret(base_number(epoch))});
        }
        encryptor.set_passthrough(epoch % 3 == 0);
        (void)encryptor.passthrough();
        (void)encryptor.has_key_ratchet();
        std::this_thread::yield();
        encryptor.set_passthrough(false);
    }
    for (auto& sender : senders)
        sender.join();

    std::vector<Bytes> keys;
    for (std::uint8_t e = 0; e < kEpochs; ++e)
        keys.push_back(reference_key(base_number(e), 0));
    for (int s = 0; s < kSenders; ++s) {
        const Bytes opus = sample_opus(80, static_cast<std::uint8_t>(s));
        EXPECT_EQ(sent[s].size(), static_cast<std::size_t>(kFramesEach));
        for (const Bytes& frame : sent[s]) {
            if (frame == opus)
                continue;  // sent in pass-through
            bool opened = false;
            for (const Bytes& key : keys) {
                Bytes plain;
                std::uint32_t nonce = 0;
                if (reference_open(key, frame, plain, nonce) && plain == opus) {
                    opened = true;
                    break;
                }
            }
            EXPECT_TRUE(opened) << "a frame that no single state explains";
        }
    }
}

TEST(DaveFrameCrossThread, DecryptWhileTransitionsHappen) {
    Decryptor decryptor;
    decryptor.transition_to_key_ratchet(KeyRatchet{mls::Secret(base_number(0))});
    const Bytes opus = sample_opus(60);
    std::vector<Bytes> frames;
    for (std::uint32_t i = 0; i < 500; ++i)
        frames.push_back(reference_seal(reference_key(base_number(0), 0), i, opus));

    std::atomic<bool> done{false};
    std::thread transitions([&] {
        std::uint8_t epoch = 1;
        while (!done.load()) {
            // Long expiries: the first epoch stays usable throughout.
            decryptor.transition_to_key_ratchet(KeyRatchet{mls::Secret(base_number(epoch))},
                                                std::chrono::hours(1));
            decryptor.transition_to_passthrough(epoch % 2 == 0, std::chrono::hours(1));
            (void)decryptor.key_ratchet_count();
            epoch = static_cast<std::uint8_t>(epoch % 5 + 1);
        }
    });
    int opened = 0;
    Bytes out;
    for (const Bytes& frame : frames) {
        if (!decryptor.decrypt(frame, out) && out == opus)
            ++opened;
    }
    done = true;
    transitions.join();
    // The first epoch's ratchet may be pushed out by kMaxKeyRatchets newer ones only if it was
    // not the same secret again; here epochs 1-5 repeat, so at most 6 ratchets are ever kept.
    EXPECT_EQ(opened, 500);
}

}  // namespace
