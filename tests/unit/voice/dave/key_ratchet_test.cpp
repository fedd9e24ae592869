// The sender key ratchet: generation keys as the protocol derives them (checked against an
// independent HKDF-Expand with hand-built labels), keys kept until erased, bounded steps, and
// ratchets from an MLS session's exported sender secrets.

#include <gtest/gtest.h>

#include <cstdint>

#include "dave_frame_reference.hpp"
#include "voice/dave/key_ratchet.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/session.hpp"
#include "voice/mls/signature.hpp"

namespace {

using namespace kiln::discordvoice::dave;
namespace mls = kiln::discordvoice::mls;
using kiln::Error;
using kiln::dave_test::reference_key;

// A 16-byte base secret, the same size as the sender base secret the session exports in the last
// test below.
const Bytes kBase = {0x10, 0x21, 0x32, 0x43, 0x54, 0x65, 0x76, 0x87,
                     0x98, 0xA9, 0xBA, 0xCB, 0xDC, 0xED, 0xFE, 0x0F};

// Asks the ratchet for one generation's key and returns its bytes, recording a test failure if the
// ratchet refuses, so a refused key fails the calling test instead of passing silently.
Bytes key_of(KeyRatchet& ratchet, std::uint32_t generation) {
    mls::Secret key;
    const Error error = ratchet.key(generation, key);
    EXPECT_FALSE(error) << generation << ": " << error.message;
    return key.bytes();
}

// Generations are asked out of order: upward to 7, back to 0 and 5, and in a fresh ratchet
// straight to 20 and then downward. Every key below the newest derived one is still cached.
TEST(KeyRatchet, DerivesTheProtocolKeysInAnyOrder) {
    KeyRatchet forward{mls::Secret(kBase)};
    for (std::uint32_t generation : {0u, 1u, 2u, 3u, 7u})
        EXPECT_EQ(key_of(forward, generation), reference_key(kBase, generation)) << generation;
    EXPECT_EQ(key_of(forward, 0), reference_key(kBase, 0));
    // next_generation is one past the newest generation derived: asking for 7 leaves it at 8.
    EXPECT_EQ(forward.next_generation(), 8u);
    EXPECT_EQ(key_of(forward, 5), reference_key(kBase, 5)) << "passed on the way, kept";

    KeyRatchet jump{mls::Secret(kBase)};
    EXPECT_EQ(key_of(jump, 20), reference_key(kBase, 20));
    EXPECT_EQ(key_of(jump, 19), reference_key(kBase, 19));
    EXPECT_EQ(key_of(jump, 0), reference_key(kBase, 0));
}

TEST(KeyRatchet, ErasedKeysAreGoneAndStepsAreBounded) {
    KeyRatchet ratchet{mls::Secret(kBase)};
    // Deriving generation 4 caches every generation from 0 to 4, so five keys.
    key_of(ratchet, 4);
    EXPECT_EQ(ratchet.cached_keys(), 5u);
    ratchet.erase(4);
    // erase(4) drops 4 and erase_below(2) drops 0 and 1, leaving 2 and 3 cached.
    ratchet.erase_below(2);
    EXPECT_EQ(ratchet.cached_keys(), 2u);
    mls::Secret key;
    for (std::uint32_t gone : {0u, 1u, 4u}) {
        const Error error = ratchet.key(gone, key);
        EXPECT_TRUE(error) << gone;
        EXPECT_EQ(error.module, "dave");
    }
    EXPECT_EQ(key_of(ratchet, 3), reference_key(kBase, 3));
    // Generation 5 still derives, because erasing cached keys does not move next_generation back
    // from 5.
    EXPECT_EQ(key_of(ratchet, 5), reference_key(kBase, 5)) << "the ratchet itself moves on";

    // One call may ratchet at most kMaxAdvance generations ahead of the newest derived.
    const std::uint32_t far = 6 + KeyRatchet::kMaxAdvance;
    // After generation 5 is derived, next_generation is 6. A jump to 6 + kMaxAdvance is refused,
    // while 5 + kMaxAdvance, checked below, is allowed.
    EXPECT_TRUE(ratchet.key(far, key));
    EXPECT_EQ(ratchet.next_generation(), 6u) << "a refused step changes nothing";
    EXPECT_TRUE(ratchet.key(0xFFFFFFFFu, key));
    EXPECT_FALSE(ratchet.key(far - 1, key));

    // A default-constructed ratchet holds no secret, so it is not valid and refuses every
    // generation.
    KeyRatchet empty;
    EXPECT_FALSE(empty.valid());
    EXPECT_TRUE(empty.key(0, key));
}

// same_secret compares base secrets: one flipped bit in the last byte makes them differ. A ratchet
// without a secret matches none, not even another empty one.
TEST(KeyRatchet, RecognisesTheSameBaseSecret) {
    const KeyRatchet a{mls::Secret(kBase)};
    Bytes other = kBase;
    other[15] ^= 1;
    const KeyRatchet b{mls::Secret(other)};
    EXPECT_TRUE(a.same_secret(KeyRatchet{mls::Secret(kBase)}));
    EXPECT_FALSE(a.same_secret(b));
    EXPECT_FALSE(a.same_secret(KeyRatchet()));
    EXPECT_FALSE(KeyRatchet().same_secret(KeyRatchet()));
}

// Before the session has a group, for_sender fails and leaves the ratchet invalid.
TEST(KeyRatchet, ComesFromTheSessionsExportedSenderSecret) {
    mls::Session session;
    KeyRatchet ratchet;
    EXPECT_TRUE(KeyRatchet::for_sender(session, 1001, ratchet)) << "no group yet";
    EXPECT_FALSE(ratchet.valid());

    ASSERT_FALSE(session.init(1, 5555, 1001));
    Bytes key_package;
    ASSERT_FALSE(session.key_package(key_package));
    // Our local group (epoch 0) needs the voice gateway's external sender.
    mls::ExternalSender sender;
    // The external sender is built with a freshly generated signature key, encoded with
    // mls::Writer and handed to the session as bytes. Once it is accepted, the session has its
    // group.
    sender.signature_key = mls::SignatureKey::generate().public_key();
    sender.credential.identity = {1};
    mls::Writer out;
    sender.encode(out);
    ASSERT_FALSE(session.set_external_sender(out.bytes()));
    ASSERT_TRUE(session.has_group());

    // The ratchet from for_sender derives the same generation-2 key as the reference over the base
    // secret the session exports for 1001.
    ASSERT_FALSE(KeyRatchet::for_sender(session, 1001, ratchet));
    mls::Secret base;
    ASSERT_FALSE(session.sender_base_secret(1001, base));
    EXPECT_EQ(base.size(), 16u);
    EXPECT_EQ(key_of(ratchet, 2), reference_key(base.view(), 2));
    // 1002 is not in the group, so for_sender fails for it.
    EXPECT_TRUE(KeyRatchet::for_sender(session, 1002, ratchet)) << "not a member";
}

}  // namespace
