#include <gtest/gtest.h>

#include <set>

#include "mls_test_gateway.hpp"
#include "mls_test_vectors.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/group.hpp"
#include "voice/mls/session.hpp"

namespace {

using namespace kiln::discordvoice::mls;
using kiln::Error;
using kiln::mls_test::hex;
using kiln::mls_test::TestGateway;
using kiln::mls_test::to_hex;

constexpr std::uint64_t kChannel = 927310423890473011ull;

// The op 28 payload: an MLSMessage commit, then an optional bare Welcome.
void split_commit_welcome(const Bytes& payload, Bytes& commit, Bytes& welcome) {
    Reader in(payload);
    MlsMessage message;
    ASSERT_TRUE(message.decode(in));
    commit.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(in.position()));
    welcome.assign(payload.begin() + static_cast<std::ptrdiff_t>(in.position()), payload.end());
}

struct Member {
    std::uint64_t user_id;
    Session session;
    Bytes key_package;

    explicit Member(std::uint64_t id, const TestGateway& gateway) : user_id(id) {
        EXPECT_FALSE(session.init(1, kChannel, id));
        EXPECT_FALSE(session.key_package(key_package));
        EXPECT_FALSE(session.set_external_sender(gateway.external_sender()));
    }

    Bytes secret_of(std::uint64_t user) const {
        Secret out;
        EXPECT_FALSE(session.sender_base_secret(user, out));
        return out.bytes();
    }
};

// Everyone in `members` is at the same epoch with the same roster and secrets.
void expect_agreement(const std::vector<const Member*>& members) {
    const Session& first = members.front()->session;
    ASSERT_TRUE(first.established());
    for (const Member* member : members) {
        EXPECT_EQ(member->session.epoch(), first.epoch());
        EXPECT_EQ(member->session.roster(), first.roster());
        EXPECT_EQ(member->session.epoch_authenticator(), first.epoch_authenticator());
        for (const auto& [user, leaf] : first.roster())
            EXPECT_EQ(member->secret_of(user), members.front()->secret_of(user));
    }
}

// a commits the given proposals; everyone else in `followers` processes a's commit; `joiners`
// process the Welcome.
void commit_round(Member& committer, const TestGateway::Proposals& proposals,
                  const std::set<std::uint64_t>& recognised, std::vector<Member*> followers,
                  std::vector<Member*> joiners) {
    std::optional<Bytes> payload;
    ASSERT_FALSE(committer.session.process_proposals(proposals.payload, recognised, payload));
    ASSERT_TRUE(payload.has_value());
    Bytes commit;
    Bytes welcome;
    split_commit_welcome(*payload, commit, welcome);
    for (Member* follower : followers) {
        std::optional<Bytes> ignored_payload;
        ASSERT_FALSE(
            follower->session.process_proposals(proposals.payload, recognised, ignored_payload));
    }
    Error error;
    ASSERT_EQ(committer.session.process_commit(commit, error), CommitOutcome::accepted)
        << error.message;
    for (Member* follower : followers) {
        ASSERT_EQ(follower->session.process_commit(commit, error), CommitOutcome::accepted)
            << error.message;
    }
    for (Member* joiner : joiners) {
        ASSERT_FALSE(welcome.empty());
        const Error join_error = joiner->session.process_welcome(welcome, recognised);
        ASSERT_FALSE(join_error) << join_error.message;
    }
}

TEST(MlsSession, KeyPackageIsFreshAndValid) {
    TestGateway gateway;
    Member a(1001, gateway);
    Bytes second;
    ASSERT_FALSE(a.session.key_package(second));
    EXPECT_NE(second, a.key_package);
    KeyPackage key_package;
    Reader in(second);
    ASSERT_TRUE(key_package.decode(in) && in.done());
    EXPECT_TRUE(key_package.valid());
    std::uint64_t id = 0;
    ASSERT_TRUE(key_package.leaf_node.credential.user_id(id));
    EXPECT_EQ(id, 1001u);
    EXPECT_EQ(key_package.leaf_node.lifetime.not_before, 0u);
    EXPECT_EQ(key_package.leaf_node.lifetime.not_after, ~std::uint64_t{0});
    ASSERT_TRUE(a.session.has_group());
    EXPECT_FALSE(a.session.established());
    EXPECT_EQ(a.session.epoch(), 0u);

    Session uninitialised;
    Bytes none;
    EXPECT_TRUE(uninitialised.key_package(none));
    EXPECT_TRUE(uninitialised.init(2, kChannel, 1)) << "version 2 is not an MLS version we know";
}

TEST(MlsSession, GroupsGrowAndShrinkWithEveryoneInAgreement) {
    TestGateway gateway;
    Member a(1001, gateway), b(1002, gateway), c(1003, gateway), d(1004, gateway);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003, 1004};

    commit_round(a, gateway.add(kChannel, 0, {b.key_package}), everyone, {}, {&b});
    expect_agreement({&a, &b});
    EXPECT_EQ(a.session.epoch(), 1u);

    // Two join at once; b commits this time.
    commit_round(b, gateway.add(kChannel, 1, {c.key_package, d.key_package}), everyone, {&a},
                 {&c, &d});
    expect_agreement({&a, &b, &c, &d});
    EXPECT_EQ(a.session.roster().size(), 4u);

    // c leaves: the commit carries a path, d commits, a and b follow; c cannot follow.
    const std::uint32_t c_leaf = a.session.roster().at(1003);
    const auto removal = gateway.remove(kChannel, 2, {c_leaf});
    std::optional<Bytes> refused_payload;
    EXPECT_TRUE(c.session.process_proposals(removal.payload, everyone, refused_payload));
    commit_round(d, removal, everyone, {&a, &b}, {});
    expect_agreement({&a, &b, &d});
    EXPECT_EQ(a.session.roster().count(1003), 0u);
    EXPECT_EQ(a.session.epoch(), 3u);
    const Bytes removed_view = c.secret_of(1001);
    EXPECT_NE(removed_view, a.secret_of(1001));
}

TEST(MlsSession, RevokedAddIsLeftOutOfTheCommit) {
    TestGateway gateway;
    Member a(1001, gateway), b(1002, gateway), c(1003, gateway);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003};
    std::optional<Bytes> payload;
    const auto add_b = gateway.add(kChannel, 0, {b.key_package});
    const auto add_c = gateway.add(kChannel, 0, {c.key_package});
    ASSERT_FALSE(a.session.process_proposals(add_b.payload, everyone, payload));
    ASSERT_FALSE(a.session.process_proposals(add_c.payload, everyone, payload));
    ASSERT_FALSE(a.session.process_proposals(TestGateway::revoke(add_b.refs), everyone, payload));
    ASSERT_TRUE(payload.has_value());
    Bytes commit, welcome;
    split_commit_welcome(*payload, commit, welcome);
    Error error;
    ASSERT_EQ(a.session.process_commit(commit, error), CommitOutcome::accepted);
    EXPECT_TRUE(b.session.process_welcome(welcome, everyone)) << "b was revoked";
    ASSERT_FALSE(c.session.process_welcome(welcome, everyone));
    expect_agreement({&a, &c});
    EXPECT_EQ(a.session.roster().count(1002), 0u);

    // Revoking everything leaves nothing to commit.
    const auto add_b_again = gateway.add(kChannel, 1, {b.key_package});
    ASSERT_FALSE(a.session.process_proposals(add_b_again.payload, everyone, payload));
    ASSERT_TRUE(payload.has_value());
    ASSERT_FALSE(
        a.session.process_proposals(TestGateway::revoke(add_b_again.refs), everyone, payload));
    EXPECT_FALSE(payload.has_value());
}

TEST(MlsSession, AnEarlierCommitOfTheEpochIsStillRecognisedAsOurs) {
    TestGateway gateway;
    Member a(1001, gateway), b(1002, gateway), c(1003, gateway), d(1004, gateway);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003, 1004};
    std::optional<Bytes> first, second;
    ASSERT_FALSE(a.session.process_proposals(gateway.add(kChannel, 0, {b.key_package}).payload,
                                             everyone, first));
    ASSERT_FALSE(a.session.process_proposals(gateway.add(kChannel, 0, {c.key_package}).payload,
                                             everyone, second));
    ASSERT_TRUE(first && second);
    // An Add of our own key package in a batch is passed over, the rest committed.
    std::optional<Bytes> with_self;
    ASSERT_FALSE(a.session.process_proposals(
        gateway.add(kChannel, 0, {a.key_package, d.key_package}).payload, everyone, with_self));
    ASSERT_TRUE(with_self.has_value());
    // The gateway broadcasts the first commit it received: ours, with b only.
    Bytes commit, welcome;
    split_commit_welcome(*first, commit, welcome);
    Error error;
    ASSERT_EQ(a.session.process_commit(commit, error), CommitOutcome::accepted) << error.message;
    ASSERT_FALSE(b.session.process_welcome(welcome, everyone));
    expect_agreement({&a, &b});
    EXPECT_EQ(a.session.roster().size(), 2u);
}

TEST(MlsSession, BadInputIsRefusedAndChangesNothing) {
    TestGateway gateway;
    Member a(1001, gateway), b(1002, gateway), c(1003, gateway), stranger(1999, gateway);
    const std::set<std::uint64_t> known{1001, 1002, 1003};
    commit_round(a, gateway.add(kChannel, 0, {b.key_package}), known, {}, {&b});

    std::optional<Bytes> payload;
    struct ProposalCase {
        const char* why;
        Bytes payload;
    };
    const ProposalCase refused_proposals[] = {
        {"an Add for a user not in the channel",
         gateway.add(kChannel, 1, {stranger.key_package}).payload},
        {"an Add for a user already in the group",
         gateway.add(kChannel, 1, {b.key_package}).payload},
        {"a proposal for another epoch", gateway.add(kChannel, 0, {c.key_package}).payload},
        {"a proposal for another group", gateway.add(kChannel + 1, 1, {c.key_package}).payload},
        {"a proposal signed by someone else",
         gateway.forged_add(kChannel, 1, c.key_package).payload},
        {"a Remove of an empty leaf", gateway.remove(kChannel, 1, {7}).payload},
        {"an unknown operation", Bytes{2, 0}},
        {"a truncated payload", Bytes{0, 0x40}},
    };
    for (const auto& c_case : refused_proposals) {
        EXPECT_TRUE(a.session.process_proposals(c_case.payload, known, payload)) << c_case.why;
        EXPECT_FALSE(payload.has_value()) << c_case.why;
    }
    EXPECT_EQ(a.session.epoch(), 1u);

    // A batch with one bad proposal is refused whole.
    const auto good = gateway.add(kChannel, 1, {c.key_package});
    Bytes mixed = good.payload;
    {
        const auto bad = gateway.add(kChannel, 1, {stranger.key_package});
        Reader good_in(good.payload), bad_in(bad.payload);
        std::uint8_t op = 0;
        ByteView good_list, bad_list;
        ASSERT_TRUE(good_in.u8(op) && good_in.opaque(good_list) && bad_in.u8(op) &&
                    bad_in.opaque(bad_list));
        Writer list;
        list.raw(good_list);
        list.raw(bad_list);
        Writer out;
        out.u8(0);
        out.vector(list);
        mixed = out.take();
    }
    EXPECT_TRUE(a.session.process_proposals(mixed, known, payload));

    // The good proposal alone still works, and a corrupted commit or Welcome changes nothing.
    ASSERT_FALSE(a.session.process_proposals(good.payload, known, payload));
    ASSERT_TRUE(payload.has_value());
    ASSERT_FALSE(b.session.process_proposals(good.payload, known, payload));
    ASSERT_TRUE(payload.has_value());
    Bytes b_commit, b_welcome;
    split_commit_welcome(*payload, b_commit, b_welcome);

    const Bytes authenticator = a.session.epoch_authenticator();
    for (std::size_t i = 0; i < b_commit.size(); i += 7) {
        Bytes corrupted = b_commit;
        corrupted[i] ^= 0x20;
        Error error;
        EXPECT_NE(a.session.process_commit(corrupted, error), CommitOutcome::accepted) << i;
        EXPECT_EQ(a.session.epoch(), 1u);
        EXPECT_EQ(a.session.epoch_authenticator(), authenticator);
    }
    for (std::size_t cut : {std::size_t{0}, std::size_t{3}, b_commit.size() / 2}) {
        Error error;
        EXPECT_EQ(a.session.process_commit(ByteView(b_commit).first(cut), error),
                  CommitOutcome::failed);
        EXPECT_FALSE(error.message.empty());
    }
    for (std::size_t i = 0; i < b_welcome.size(); i += 11) {
        Bytes corrupted = b_welcome;
        corrupted[i] ^= 0x04;
        EXPECT_TRUE(c.session.process_welcome(corrupted, known)) << i;
        EXPECT_FALSE(c.session.established());
    }
    EXPECT_TRUE(c.session.process_welcome(ByteView(b_welcome).first(b_welcome.size() - 1), known));

    Error error;
    ASSERT_EQ(b.session.process_commit(b_commit, error), CommitOutcome::accepted);
    ASSERT_EQ(a.session.process_commit(b_commit, error), CommitOutcome::accepted) << error.message;
    ASSERT_FALSE(c.session.process_welcome(b_welcome, known));
    expect_agreement({&a, &b, &c});
}

TEST(MlsSession, WelcomeChecksTheGroupAndItsMembers) {
    TestGateway gateway, other_gateway;
    Member a(1001, gateway), b(1002, gateway);
    std::optional<Bytes> payload;
    ASSERT_FALSE(a.session.process_proposals(gateway.add(kChannel, 0, {b.key_package}).payload,
                                             {1002}, payload));
    Bytes commit, welcome;
    split_commit_welcome(*payload, commit, welcome);

    // Not all members recognised: refused.
    EXPECT_TRUE(b.session.process_welcome(welcome, {}));
    // Another voice gateway's group: refused.
    Session elsewhere;
    Bytes key_package;
    ASSERT_FALSE(elsewhere.init(1, kChannel, 1002));
    ASSERT_FALSE(elsewhere.set_external_sender(other_gateway.external_sender()));
    ASSERT_FALSE(elsewhere.key_package(key_package));
    EXPECT_TRUE(elsewhere.process_welcome(welcome, {1001})) << "not for its key package either";
    // The right member with the right set joins; as an MLSMessage too.
    Writer wrapped;
    wrapped.u16(1);
    wrapped.u16(3);
    wrapped.raw(welcome);
    ASSERT_FALSE(b.session.process_welcome(wrapped.bytes(), {1001}));
    EXPECT_TRUE(b.session.established());
}

TEST(MlsSession, CommitsAreIgnoredWithoutAnEstablishedGroupUnlessOurOwn) {
    TestGateway gateway;
    Member a(1001, gateway), b(1002, gateway), c(1003, gateway);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003};
    std::optional<Bytes> payload;
    ASSERT_FALSE(a.session.process_proposals(gateway.add(kChannel, 0, {b.key_package}).payload,
                                             everyone, payload));
    Bytes commit, welcome;
    split_commit_welcome(*payload, commit, welcome);
    Error error;
    EXPECT_EQ(c.session.process_commit(commit, error), CommitOutcome::ignored);
    EXPECT_FALSE(error);
    EXPECT_EQ(b.session.process_commit(commit, error), CommitOutcome::ignored);
    EXPECT_EQ(a.session.process_commit(commit, error), CommitOutcome::accepted);

    // Without a local group (no external sender yet) proposals are ignored too.
    Session bare;
    ASSERT_FALSE(bare.init(1, kChannel, 1003));
    Bytes key_package;
    ASSERT_FALSE(bare.key_package(key_package));
    EXPECT_FALSE(bare.process_proposals(gateway.add(kChannel, 0, {b.key_package}).payload, everyone,
                                        payload));
    EXPECT_FALSE(payload.has_value());
}

TEST(MlsSession, CommitsWithProposalsByValueAreRefused) {
    TestGateway gateway;
    Member a(1001, gateway), b(1002, gateway), c(1003, gateway);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003};
    commit_round(a, gateway.add(kChannel, 0, {b.key_package}), everyone, {}, {&b});

    // A commit from b carrying c's Add by value (a valid MLS form DAVE does not allow); it is
    // refused before anything is verified.
    KeyPackage key_package;
    Reader in(c.key_package);
    ASSERT_TRUE(key_package.decode(in));
    PublicMessage message;
    message.content.group_id = TestGateway::group_id_bytes(kChannel);
    message.content.epoch = *b.session.epoch();
    message.content.sender = {SenderType::member, b.session.roster().at(1002)};
    Commit commit;
    commit.proposals.push_back({Proposal{AddProposal{key_package}}, {}});
    message.content.body = commit;
    Error error;
    EXPECT_EQ(a.session.process_commit(MlsMessage{message}.encoded(), error),
              CommitOutcome::failed);
    EXPECT_NE(error.message.find("by value"), std::string::npos) << error.message;
}

}  // namespace
