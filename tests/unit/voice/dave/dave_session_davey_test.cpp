// DaveSession against an independent implementation: @snazzah/davey members (through
// tests/fakes/dave-mls-driver.js) with the voice gateway's external sender. We join by our own
// commit and by davey's Welcome; frames go both ways through the session's encryptor and
// decryptors; transitions, a downgrade to version 0 and the way back; bad commits and Welcomes.

#include <gtest/gtest.h>

#include <atomic>
#include <optional>
#include <set>
#include <string>
#include <thread>

#include "dave_frame_reference.hpp"
#include "unit/voice/mls/dave_mls_driver.hpp"
#include "unit/voice/mls/mls_test_vectors.hpp"
#include "voice/dave/dave_session.hpp"
#include "voice/dave/dave_session_testing.hpp"
#include "voice/mls/framing.hpp"

namespace {

using namespace kiln::discordvoice;
using kiln::Json;
using kiln::dave_test::FakeClock;
using kiln::mls_test::DaveMlsDriver;
using kiln::mls_test::hex;
using kiln::mls_test::to_hex;
using Bytes = mls::Bytes;

constexpr std::uint64_t kChannel = 1148230001234567890ull;
const std::string kChannelText = std::to_string(kChannel);
const std::string kUs = "1001";
const std::string kBob = "1002";
constexpr std::uint32_t kBobSsrc = 22;
const Bytes kFrame = {0x78, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08, 0x09};

Json command(std::initializer_list<std::pair<const char*, Json>> fields) {
    Json out = Json::object();
    for (const auto& [key, value] : fields)
        out[key] = value;
    return out;
}

class DaveSessionDavey : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(driver.started()) << driver.error();
        DaveSessionTesting(session).set_clock(clock.source());
        session.add_user(kUs);
        session.init(1, kChannelText, kUs);
        session.set_external_sender(hex(driver.external_sender()));
        our_key_package = session.key_package();
        ASSERT_FALSE(our_key_package.empty());
        ok({{"cmd", "member"}, {"name", "bob"}, {"user_id", kBob}, {"channel_id", kChannelText}});
        bob_key_package =
            hex(ok({{"cmd", "key_package"}, {"name", "bob"}}).get_string("key_package", ""));
        session.add_user(kBob);
        session.assign_ssrc(kBobSsrc, kBob);
    }

    Json ok(std::initializer_list<std::pair<const char*, Json>> fields) {
        Json answer = driver.call(command(fields));
        EXPECT_TRUE(answer.get_bool("ok", false)) << answer.dump();
        return answer;
    }
    Json everyone() {
        Json out = Json::array();
        out.push_back(kUs);
        out.push_back(kBob);
        return out;
    }
    std::string add_payload(const Bytes& key_package, std::uint64_t epoch) {
        Json list = Json::array();
        list.push_back(to_hex(key_package));
        return ok({{"cmd", "add"},
                   {"group_id", kChannelText},
                   {"epoch", static_cast<std::int64_t>(epoch)},
                   {"key_packages", list}})
            .get_string("payload", "");
    }

    // We commit bob's Add (op 27 -> op 28), take our commit back (op 29) and bob joins by the
    // Welcome; the transition is prepared and executed.
    void we_create(std::uint16_t transition_id) {
        const std::optional<std::vector<std::uint8_t>> commit_welcome =
            session.process_proposals(hex(add_payload(bob_key_package, 0)));
        ASSERT_TRUE(commit_welcome.has_value());
        mls::Reader in(*commit_welcome);
        mls::MlsMessage message;
        ASSERT_TRUE(message.decode(in));
        const auto cut = static_cast<std::ptrdiff_t>(in.position());
        commit.assign(commit_welcome->begin(), commit_welcome->begin() + cut);
        const Bytes welcome(commit_welcome->begin() + cut, commit_welcome->end());
        ASSERT_EQ(session.process_commit(commit), DaveCommitOutcome::Accepted);
        ok({{"cmd", "welcome"}, {"name", bob_name}, {"welcome", to_hex(welcome)}});
        EXPECT_TRUE(session.prepare_transition(transition_id, session.protocol_version()));
        session.execute_transition(transition_id);
    }

    // Our frame as sent, and what davey's bob reads of it (nothing when it refuses it).
    std::optional<Bytes> bob_reads_ours(Bytes* sent = nullptr) {
        const auto out = session.encrypt(7, kFrame);
        const Bytes frame(out.begin(), out.end());
        if (sent)
            *sent = frame;
        return member_reads(bob_name, frame);
    }
    std::optional<Bytes> member_reads(const std::string& name, const Bytes& frame) {
        const Json answer = driver.call(command(
            {{"cmd", "decrypt"}, {"name", name}, {"user_id", kUs}, {"frame", to_hex(frame)}}));
        if (!answer.get_bool("ok", false))
            return std::nullopt;
        return hex(answer.get_string("frame", ""));
    }
    // What we read of bob's encrypted frame.
    std::optional<Bytes> we_read_bobs() {
        const Bytes frame =
            hex(ok({{"cmd", "encrypt"}, {"name", bob_name}, {"frame", to_hex(kFrame)}})
                    .get_string("frame", ""));
        const auto read = session.decrypt(kBobSsrc, frame);
        if (!read)
            return std::nullopt;
        return Bytes(read->begin(), read->end());
    }

    DaveMlsDriver driver;
    std::string bob_name = "bob";  // the davey member in the current group
    DaveSession session;
    FakeClock clock;
    std::vector<std::uint8_t> our_key_package;
    Bytes bob_key_package;
    Bytes commit;
};

TEST_F(DaveSessionDavey, WeCommitAndFramesGoBothWays) {
    we_create(3);
    EXPECT_EQ(session.epoch(), 1u);
    EXPECT_TRUE(session.can_encrypt());
    EXPECT_FALSE(session.sending_passthrough());
    Bytes sent;
    EXPECT_EQ(bob_reads_ours(&sent), kFrame);
    EXPECT_NE(sent, kFrame);
    EXPECT_EQ(we_read_bobs(), kFrame);
    // Silence passes as it is; a frame from an SSRC nobody spoke on is dropped.
    const Bytes silence = {0xF8, 0xFF, 0xFE};
    const auto out = session.encrypt(7, silence);
    EXPECT_EQ(Bytes(out.begin(), out.end()), silence);
    EXPECT_FALSE(session.decrypt(99, kFrame));
    // A plain frame is refused from a member while end-to-end encryption is on.
    EXPECT_FALSE(session.decrypt(kBobSsrc, kFrame));
}

TEST_F(DaveSessionDavey, DaveyCommitsAndWeJoinByWelcome) {
    const Json answer =
        ok({{"cmd", "proposals"},
            {"name", "bob"},
            {"payload", add_payload(Bytes(our_key_package.begin(), our_key_package.end()), 0)},
            {"recognized", everyone()}});
    const Bytes bob_commit = hex(answer.get_string("commit", ""));
    const Bytes welcome = hex(answer.get_string("welcome", ""));
    ok({{"cmd", "commit"}, {"name", "bob"}, {"commit", to_hex(bob_commit)}});
    // Not yet in a group: davey's commit is not ours to follow.
    EXPECT_EQ(session.process_commit(bob_commit), DaveCommitOutcome::Ignored);
    // A corrupted Welcome is rejected and changes nothing.
    Bytes corrupted = welcome;
    corrupted[corrupted.size() / 2] ^= 0x40;
    EXPECT_EQ(session.process_welcome(corrupted), DaveWelcomeOutcome::Rejected);
    ASSERT_EQ(session.process_welcome(welcome), DaveWelcomeOutcome::Accepted);
    EXPECT_TRUE(session.prepare_transition(4, 1));
    // Bob's frames decrypt as soon as the Welcome is taken; ours wait for the execute.
    EXPECT_EQ(we_read_bobs(), kFrame);
    EXPECT_FALSE(session.can_encrypt());
    EXPECT_TRUE(session.encrypt(7, kFrame).empty());
    session.execute_transition(4);
    EXPECT_EQ(bob_reads_ours(), kFrame);
}

TEST_F(DaveSessionDavey, BadCommitFails) {
    we_create(3);
    Bytes bad = commit;
    bad[bad.size() - 5] ^= 0x01;
    EXPECT_EQ(session.process_commit(bad), DaveCommitOutcome::Failed);
    EXPECT_EQ(session.process_commit(Bytes{0x00, 0x01}), DaveCommitOutcome::Failed);
    // The group is as it was.
    EXPECT_EQ(session.epoch(), 1u);
    EXPECT_EQ(bob_reads_ours(), kFrame);
}

TEST_F(DaveSessionDavey, DowngradeAndUpgrade) {
    we_create(3);
    // Prepared downgrade: others' plain frames are taken, ours stay encrypted.
    EXPECT_TRUE(session.prepare_transition(5, 0));
    EXPECT_TRUE(session.passthrough());
    EXPECT_FALSE(session.sending_passthrough());
    Bytes sent;
    EXPECT_EQ(bob_reads_ours(&sent), kFrame);
    EXPECT_NE(sent, kFrame);
    const auto plain_in = session.decrypt(kBobSsrc, kFrame);
    ASSERT_TRUE(plain_in);
    EXPECT_EQ(Bytes(plain_in->begin(), plain_in->end()), kFrame);
    // Executed: version 0, everything plain.
    session.execute_transition(5);
    EXPECT_EQ(session.protocol_version(), 0);
    EXPECT_TRUE(session.sending_passthrough());
    const auto out = session.encrypt(7, kFrame);
    EXPECT_EQ(Bytes(out.begin(), out.end()), kFrame);
    // Back to version 1: our frames are encrypted again and davey reads them.
    EXPECT_TRUE(session.prepare_transition(6, 1));
    session.execute_transition(6);
    EXPECT_EQ(session.protocol_version(), 1);
    EXPECT_FALSE(session.passthrough());
    EXPECT_EQ(bob_reads_ours(&sent), kFrame);
    EXPECT_NE(sent, kFrame);
    // Plain frames from others are still taken for the transition window, then refused.
    EXPECT_TRUE(session.decrypt(kBobSsrc, kFrame));
    clock.advance(std::chrono::seconds(11));
    EXPECT_FALSE(session.decrypt(kBobSsrc, kFrame));
    EXPECT_EQ(we_read_bobs(), kFrame);
}

// A new group (Prepare Epoch 1 re-initialises; an open resets first): nothing of ours is sealed
// under the old group's ratchet, and once the new group's transition runs our frames are read
// by its members but not by the old group's.
TEST_F(DaveSessionDavey, NewGroupDropsTheOldSendingKey) {
    struct Case {
        const char* name;
        bool reset_first;
    };
    const Case cases[] = {{"re-initialised", false}, {"reset, then initialised", true}};
    we_create(3);
    std::uint16_t transition = 10;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string old_bob = bob_name;
        if (c.reset_first) {
            session.reset();
            EXPECT_FALSE(session.can_encrypt());
        }
        session.init(1, kChannelText, kUs);
        EXPECT_FALSE(session.can_encrypt());
        EXPECT_TRUE(session.encrypt(7, kFrame).empty());
        // The new group, with a new davey session for bob.
        session.set_external_sender(hex(driver.external_sender()));
        ASSERT_FALSE(session.key_package().empty());
        bob_name = old_bob + "+";
        ok({{"cmd", "member"},
            {"name", bob_name},
            {"user_id", kBob},
            {"channel_id", kChannelText}});
        bob_key_package =
            hex(ok({{"cmd", "key_package"}, {"name", bob_name}}).get_string("key_package", ""));
        we_create(transition++);
        EXPECT_EQ(session.epoch(), 1u);
        Bytes sent;
        EXPECT_EQ(bob_reads_ours(&sent), kFrame);
        EXPECT_NE(sent, kFrame);
        EXPECT_FALSE(member_reads(old_bob, sent));
        EXPECT_EQ(we_read_bobs(), kFrame);
    }
}

TEST_F(DaveSessionDavey, LeavingMemberLosesItsDecryptor) {
    we_create(3);
    EXPECT_EQ(DaveSessionTesting(session).decryptor_count(), 1u);
    session.remove_user(kBob);
    EXPECT_EQ(DaveSessionTesting(session).decryptor_count(), 0u);
    EXPECT_FALSE(we_read_bobs());
}

// Frames sent from another thread while the voice thread runs a downgrade and an upgrade: every
// frame is either encrypted or, only once the downgrade is being executed, plain.
using DaveSessionCrossThread = DaveSessionDavey;

TEST_F(DaveSessionCrossThread, SendingDuringTransitions) {
    we_create(3);
    std::atomic<bool> downgrade_executing{false};
    std::atomic<int> downgrades{0};
    std::atomic<bool> done{false};
    std::atomic<int> early_plain{0};
    std::atomic<int> sent{0};
    std::thread sender([&] {
        while (!done) {
            // A plain frame is early only when no downgrade ran at any time during the call:
            // the flag was clear before and after, and no downgrade started in between (the
            // count rises after the flag is set, and is read before and after it).
            const int downgrades_before = downgrades;
            const bool executing_before = downgrade_executing;
            const auto out = session.encrypt(7, kFrame);
            const bool plain = Bytes(out.begin(), out.end()) == kFrame;
            if (plain && !executing_before && !downgrade_executing &&
                downgrades == downgrades_before)
                ++early_plain;
            ++sent;
        }
    });
    // The transitions start once frames are flowing, so they overlap the sending.
    while (sent == 0) {
        std::this_thread::yield();
    }
    for (std::uint16_t round = 0; round < 20; ++round) {
        const auto down = static_cast<std::uint16_t>(10 + round * 2);
        EXPECT_TRUE(session.prepare_transition(down, 0));
        downgrade_executing = true;
        ++downgrades;
        session.execute_transition(down);
        EXPECT_TRUE(session.prepare_transition(static_cast<std::uint16_t>(down + 1), 1));
        session.execute_transition(static_cast<std::uint16_t>(down + 1));
        downgrade_executing = false;
        std::this_thread::yield();
    }
    done = true;
    sender.join();
    EXPECT_EQ(early_plain, 0);
    EXPECT_GT(sent, 0);
    EXPECT_EQ(bob_reads_ours(), kFrame);
}

}  // namespace
