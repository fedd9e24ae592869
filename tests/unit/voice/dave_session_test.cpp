// The DAVE session as the voice connection drives it while it passes frames through: users and
// SSRCs, protocol versions and transitions, and what encrypt and decrypt give.
#include <gtest/gtest.h>

#include <set>
#include <string>
#include <vector>

#include "support/log_capture.hpp"
#include "voice/dave/dave_session.hpp"

namespace kiln::discordvoice {
namespace {

using Bytes = std::vector<std::uint8_t>;

const Bytes kSilence = {0xF8, 0xFF, 0xFE};
const Bytes kFrame = {0x78, 0x01, 0x02};

TEST(DaveSession, UsersAndSsrcs) {
    DaveSession session;
    session.add_user("10");
    session.add_user("");
    session.assign_ssrc(77, "11");
    session.assign_ssrc(78, "");
    session.assign_ssrc(77, "12");  // a later Speaking replaces the owner
    EXPECT_EQ(session.recognised_users(), (std::set<std::string>{"10", "11", "12"}));
    EXPECT_EQ(session.user_for_ssrc(77), "12");
    EXPECT_FALSE(session.user_for_ssrc(78));
    session.remove_user("11");
    EXPECT_EQ(session.recognised_users(), (std::set<std::string>{"10", "12"}));
    // reset keeps users and SSRCs.
    session.reset();
    EXPECT_EQ(session.user_for_ssrc(77), "12");
    session.init(0, "900", "10");
    EXPECT_EQ(session.recognised_users(), (std::set<std::string>{"10", "12"}));
}

TEST(DaveSession, VersionZeroPassesFramesThrough) {
    DaveSession session;
    session.init(0, "900", "10");
    EXPECT_EQ(session.protocol_version(), 0);
    EXPECT_TRUE(session.passthrough());
    const auto sent = session.encrypt(5, kFrame);
    EXPECT_EQ(Bytes(sent.begin(), sent.end()), kFrame);
    const auto received = session.decrypt(6, kFrame);
    ASSERT_TRUE(received);
    EXPECT_EQ(Bytes(received->begin(), received->end()), kFrame);
    // Nothing of MLS is handled without a group.
    EXPECT_TRUE(session.key_package().empty());
    EXPECT_FALSE(session.process_proposals(kFrame));
    EXPECT_EQ(session.process_commit(kFrame), DaveCommitOutcome::Ignored);
    EXPECT_EQ(session.process_welcome(kFrame), DaveWelcomeOutcome::Rejected);
}

TEST(DaveSession, ActiveVersionLetsNothingThroughButSilence) {
    DaveSession session;
    session.init(1, "900", "10");
    EXPECT_EQ(session.protocol_version(), 1);
    EXPECT_FALSE(session.passthrough());
    EXPECT_TRUE(session.encrypt(5, kFrame).empty());
    EXPECT_FALSE(session.decrypt(6, kFrame));
    const auto silence_out = session.encrypt(5, kSilence);
    EXPECT_EQ(Bytes(silence_out.begin(), silence_out.end()), kSilence);
    ASSERT_TRUE(session.decrypt(6, kSilence));
    session.reset();
    EXPECT_EQ(session.protocol_version(), 0);
    EXPECT_TRUE(session.passthrough());
}

TEST(DaveSession, Transitions) {
    DaveSession session;
    session.init(1, "900", "10");

    // Id 0 runs at once and asks for no Transition Ready.
    EXPECT_FALSE(session.prepare_transition(0, 1));
    EXPECT_EQ(session.protocol_version(), 1);

    // A downgrade turns pass-through on when it is prepared, the version changes on execute.
    EXPECT_TRUE(session.prepare_transition(5, 0));
    EXPECT_TRUE(session.passthrough());
    EXPECT_EQ(session.protocol_version(), 1);
    session.execute_transition(5);
    EXPECT_EQ(session.protocol_version(), 0);
    EXPECT_TRUE(session.passthrough());

    // Upgrading again after a downgrade turns pass-through off.
    EXPECT_TRUE(session.prepare_transition(6, 1));
    session.execute_transition(6);
    EXPECT_EQ(session.protocol_version(), 1);
    EXPECT_FALSE(session.passthrough());

    // A transition executes once.
    test::LogCapture log;
    session.execute_transition(6);
    session.execute_transition(42);
    EXPECT_EQ(session.protocol_version(), 1);
    EXPECT_NE(log.text().find("[WARN] [dave] Execute transition 6 has no pending prepare"),
              std::string::npos)
        << log.text();
    EXPECT_NE(log.text().find("Execute transition 42 has no pending prepare"), std::string::npos);
}

}  // namespace
}  // namespace kiln::discordvoice
