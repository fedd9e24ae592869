// Interoperability with an independent implementation: @snazzah/davey members and a Node
// external sender (tests/fakes/dave-mls-driver.js) against our Session.

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <memory>
#include <set>
#include <string>

#include "dave_mls_driver.hpp"
#include "mls_test_vectors.hpp"
#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/session.hpp"

namespace {

using namespace kiln::discordvoice::mls;
using kiln::Error;
using kiln::Json;
using kiln::mls_test::DaveMlsDriver;
using kiln::mls_test::hex;
using kiln::mls_test::to_hex;

constexpr std::uint64_t kChannel = 927310423890473011ull;

Json command(std::initializer_list<std::pair<const char*, Json>> fields) {
    Json out = Json::object();
    for (const auto& [key, value] : fields)
        out[key] = value;
    return out;
}

Json ids(const std::set<std::uint64_t>& users) {
    Json out = Json::array();
    for (std::uint64_t user : users)
        out.push_back(std::to_string(user));
    return out;
}

// --- DAVE media frames (Opus: fully encrypted), enough to check the exported sender keys. ---

Bytes generation_key(const Secret& base, std::uint32_t generation) {
    Secret secret = base;
    for (std::uint32_t g = 0; g < generation; ++g)
        secret = derive_tree_secret(secret.view(), "secret", g, kHashSize);
    return derive_tree_secret(secret.view(), "key", generation, 16).bytes();
}

struct CipherCtxFree {
    void operator()(EVP_CIPHER_CTX* p) const { EVP_CIPHER_CTX_free(p); }
};

// AES-128-GCM with the 8-byte tag DAVE frames carry.
bool gcm8(bool encrypt, const Bytes& key, std::uint32_t nonce, const Bytes& in, Bytes& out,
          Bytes& tag) {
    std::unique_ptr<EVP_CIPHER_CTX, CipherCtxFree> ctx(EVP_CIPHER_CTX_new());
    std::uint8_t iv[12] = {};
    for (int i = 0; i < 4; ++i)
        iv[8 + i] = static_cast<std::uint8_t>(nonce >> (8 * i));
    auto init = encrypt ? EVP_EncryptInit_ex : EVP_DecryptInit_ex;
    if (init(ctx.get(), EVP_aes_128_gcm(), nullptr, key.data(), iv) != 1)
        return false;
    out.resize(in.size());
    int n = 0;
    auto update = encrypt ? EVP_EncryptUpdate : EVP_DecryptUpdate;
    if (!in.empty() &&
        update(ctx.get(), out.data(), &n, in.data(), static_cast<int>(in.size())) != 1)
        return false;
    if (!encrypt && EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_SET_TAG, 8, tag.data()) != 1)
        return false;
    std::uint8_t tail[16];
    int m = 0;
    if ((encrypt ? EVP_EncryptFinal_ex(ctx.get(), tail, &m)
                 : EVP_DecryptFinal_ex(ctx.get(), tail, &m)) != 1)
        return false;
    if (encrypt) {
        tag.resize(8);
        return EVP_CIPHER_CTX_ctrl(ctx.get(), EVP_CTRL_GCM_GET_TAG, 8, tag.data()) == 1;
    }
    return true;
}

bool decrypt_frame(const Bytes& frame, const Secret& base, Bytes& plain) {
    // ciphertext | tag(8) | ULEB128 nonce | supplemental size (1) | 0xFAFA
    if (frame.size() < 12 || frame[frame.size() - 1] != 0xFA || frame[frame.size() - 2] != 0xFA)
        return false;
    const std::size_t supplemental = frame[frame.size() - 3];
    if (supplemental > frame.size() || supplemental < 12)
        return false;
    const std::size_t body = frame.size() - supplemental;
    Bytes tag(frame.begin() + static_cast<std::ptrdiff_t>(body),
              frame.begin() + static_cast<std::ptrdiff_t>(body + 8));
    std::uint32_t nonce = 0;
    std::size_t at = body + 8;
    for (int shift = 0; at < frame.size() - 3; shift += 7, ++at) {
        nonce |= static_cast<std::uint32_t>(frame[at] & 0x7F) << shift;
        if ((frame[at] & 0x80) == 0) {
            ++at;
            break;
        }
    }
    if (at != frame.size() - 3)
        return false;  // unencrypted ranges: not used by Opus
    const Bytes ciphertext(frame.begin(), frame.begin() + static_cast<std::ptrdiff_t>(body));
    return gcm8(false, generation_key(base, nonce >> 24), nonce, ciphertext, plain, tag);
}

Bytes encrypt_frame(const Bytes& plain, const Secret& base, std::uint32_t nonce) {
    Bytes ciphertext, tag;
    EXPECT_TRUE(gcm8(true, generation_key(base, nonce >> 24), nonce, plain, ciphertext, tag));
    Bytes frame = ciphertext;
    frame.insert(frame.end(), tag.begin(), tag.end());
    Bytes uleb;
    for (std::uint32_t v = nonce;; v >>= 7) {
        uleb.push_back(static_cast<std::uint8_t>((v & 0x7F) | (v >= 0x80 ? 0x80 : 0)));
        if (v < 0x80)
            break;
    }
    frame.insert(frame.end(), uleb.begin(), uleb.end());
    frame.push_back(static_cast<std::uint8_t>(8 + uleb.size() + 1 + 2));
    frame.push_back(0xFA);
    frame.push_back(0xFA);
    return frame;
}

void split_commit_welcome(const Bytes& payload, Bytes& commit, Bytes& welcome) {
    Reader in(payload);
    MlsMessage message;
    ASSERT_TRUE(message.decode(in));
    commit.assign(payload.begin(), payload.begin() + static_cast<std::ptrdiff_t>(in.position()));
    welcome.assign(payload.begin() + static_cast<std::ptrdiff_t>(in.position()), payload.end());
}

class DaveyInterop : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(driver.started()) << driver.error(); }

    Json call(std::initializer_list<std::pair<const char*, Json>> fields) {
        return driver.call(command(fields));
    }
    Json ok(std::initializer_list<std::pair<const char*, Json>> fields) {
        Json answer = call(fields);
        EXPECT_TRUE(answer.get_bool("ok", false)) << answer.dump();
        return answer;
    }

    // A davey member in the driver; returns its key package.
    Bytes davey_member(const std::string& name, std::uint64_t user_id) {
        ok({{"cmd", "member"},
            {"name", name},
            {"user_id", std::to_string(user_id)},
            {"channel_id", std::to_string(kChannel)}});
        return hex(ok({{"cmd", "key_package"}, {"name", name}}).get_string("key_package", ""));
    }

    // One of ours: initialised, with a key package and the gateway's external sender.
    std::unique_ptr<Session> our_member(std::uint64_t user_id, Bytes& key_package) {
        auto session = std::make_unique<Session>();
        EXPECT_FALSE(session->init(1, kChannel, user_id));
        EXPECT_FALSE(session->key_package(key_package));
        EXPECT_FALSE(session->set_external_sender(hex(driver.external_sender())));
        return session;
    }

    Json add(std::uint64_t epoch, const std::vector<Bytes>& key_packages) {
        Json list = Json::array();
        for (const auto& kp : key_packages)
            list.push_back(to_hex(kp));
        return ok({{"cmd", "add"},
                   {"group_id", std::to_string(kChannel)},
                   {"epoch", static_cast<std::int64_t>(epoch)},
                   {"key_packages", list}});
    }

    Json remove(std::uint64_t epoch, std::uint32_t leaf) {
        Json list = Json::array();
        list.push_back(static_cast<std::int64_t>(leaf));
        return ok({{"cmd", "remove"},
                   {"group_id", std::to_string(kChannel)},
                   {"epoch", static_cast<std::int64_t>(epoch)},
                   {"leaves", list}});
    }

    // davey processes an op 27 payload; returns its commit and welcome (empty when absent).
    std::pair<Bytes, Bytes> davey_proposals(const std::string& name, const std::string& payload,
                                            const std::set<std::uint64_t>& recognised) {
        const Json answer = ok({{"cmd", "proposals"},
                                {"name", name},
                                {"payload", payload},
                                {"recognized", ids(recognised)}});
        return {hex(answer.get("commit")), hex(answer.get("welcome"))};
    }

    Json state(const std::string& name) { return ok({{"cmd", "state"}, {"name", name}}); }

    // Our view and a davey member's view of the group agree: epoch, members, epoch
    // authenticator, and the sender keys in both directions (a frame each way).
    void expect_same_group(const Session& ours, std::uint64_t our_id, const std::string& davey,
                           std::uint64_t davey_id) {
        const Json theirs = state(davey);
        EXPECT_EQ(theirs.get_int("epoch", -1), static_cast<std::int64_t>(*ours.epoch()));
        std::set<std::uint64_t> their_users;
        for (const auto& id : theirs.get("user_ids").as_array())
            their_users.insert(std::stoull(id.as_string()));
        std::set<std::uint64_t> our_users;
        for (const auto& [user, leaf] : ours.roster())
            our_users.insert(user);
        EXPECT_EQ(their_users, our_users);
        EXPECT_EQ(theirs.get_string("epoch_authenticator", ""), to_hex(ours.epoch_authenticator()));

        const Bytes opus = {0x78, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07, 0x08};
        const Json sent = ok({{"cmd", "encrypt"}, {"name", davey}, {"frame", to_hex(opus)}});
        Secret their_key;
        ASSERT_FALSE(ours.sender_base_secret(davey_id, their_key));
        Bytes plain;
        ASSERT_TRUE(decrypt_frame(hex(sent.get("frame")), their_key, plain))
            << "davey's frame does not open with our exported key for " << davey_id;
        EXPECT_EQ(plain, opus);

        Secret our_key;
        ASSERT_FALSE(ours.sender_base_secret(our_id, our_key));
        const Bytes frame = encrypt_frame(opus, our_key, 7);
        const Json received = ok({{"cmd", "decrypt"},
                                  {"name", davey},
                                  {"user_id", std::to_string(our_id)},
                                  {"frame", to_hex(frame)}});
        EXPECT_EQ(received.get_string("frame", ""), to_hex(opus));
    }

    DaveMlsDriver driver;
};

TEST_F(DaveyInterop, WeCreateAndDaveyJoins) {
    Bytes our_key_package;
    auto ours = our_member(1001, our_key_package);
    const Bytes bob = davey_member("bob", 1002);
    const std::set<std::uint64_t> everyone{1001, 1002};

    std::optional<Bytes> payload;
    ASSERT_FALSE(
        ours->process_proposals(hex(add(0, {bob}).get_string("payload", "")), everyone, payload));
    ASSERT_TRUE(payload.has_value());
    Bytes commit, welcome;
    split_commit_welcome(*payload, commit, welcome);
    ASSERT_FALSE(welcome.empty());
    EXPECT_EQ(welcome[0], 0x00);
    EXPECT_EQ(welcome[1], 0x02) << "the Welcome goes out bare";
    Error error;
    ASSERT_EQ(ours->process_commit(commit, error), CommitOutcome::accepted) << error.message;
    ok({{"cmd", "welcome"}, {"name", "bob"}, {"welcome", to_hex(welcome)}});
    expect_same_group(*ours, 1001, "bob", 1002);
}

TEST_F(DaveyInterop, DaveyCreatesAndWeJoin) {
    const Bytes alice = davey_member("alice", 1001);
    (void)alice;
    Bytes our_key_package;
    auto ours = our_member(1002, our_key_package);
    const std::set<std::uint64_t> everyone{1001, 1002};

    const auto [commit, welcome] =
        davey_proposals("alice", add(0, {our_key_package}).get_string("payload", ""), everyone);
    ASSERT_FALSE(commit.empty());
    ASSERT_FALSE(welcome.empty());
    ok({{"cmd", "commit"}, {"name", "alice"}, {"commit", to_hex(commit)}});
    // Davey's commit is for its own local group: we have no established group, so we ignore it.
    Error error;
    EXPECT_EQ(ours->process_commit(commit, error), CommitOutcome::ignored);
    const Error joined = ours->process_welcome(welcome, everyone);
    ASSERT_FALSE(joined) << joined.message;
    expect_same_group(*ours, 1002, "alice", 1001);
}

TEST_F(DaveyInterop, MembersJoinAndLeaveWithCommitsFromBothSides) {
    Bytes our_key_package;
    auto ours = our_member(1001, our_key_package);
    const Bytes bob = davey_member("bob", 1002);
    const Bytes carol = davey_member("carol", 1003);
    const Bytes dave = davey_member("dave", 1004);
    Bytes erin_key_package;
    auto erin = our_member(1005, erin_key_package);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003, 1004, 1005};
    Error error;

    // Epoch 0 -> 1: we add bob.
    std::optional<Bytes> payload;
    ASSERT_FALSE(
        ours->process_proposals(hex(add(0, {bob}).get_string("payload", "")), everyone, payload));
    Bytes commit, welcome;
    split_commit_welcome(*payload, commit, welcome);
    ASSERT_EQ(ours->process_commit(commit, error), CommitOutcome::accepted);
    ok({{"cmd", "welcome"}, {"name", "bob"}, {"welcome", to_hex(welcome)}});

    // Epoch 1 -> 2: carol, dave and erin join by bob's commit; we follow it and erin (ours)
    // joins by davey's Welcome.
    const std::string three = add(1, {carol, dave, erin_key_package}).get_string("payload", "");
    ASSERT_FALSE(ours->process_proposals(hex(three), everyone, payload));
    const auto [bob_commit, bob_welcome] = davey_proposals("bob", three, everyone);
    ASSERT_FALSE(bob_welcome.empty());
    ok({{"cmd", "commit"}, {"name", "bob"}, {"commit", to_hex(bob_commit)}});
    ASSERT_EQ(ours->process_commit(bob_commit, error), CommitOutcome::accepted) << error.message;
    ok({{"cmd", "welcome"}, {"name", "carol"}, {"welcome", to_hex(bob_welcome)}});
    ok({{"cmd", "welcome"}, {"name", "dave"}, {"welcome", to_hex(bob_welcome)}});
    const Error erin_joined = erin->process_welcome(bob_welcome, everyone);
    ASSERT_FALSE(erin_joined) << erin_joined.message;
    expect_same_group(*ours, 1001, "carol", 1003);
    expect_same_group(*erin, 1005, "dave", 1004);
    ASSERT_EQ(ours->roster().size(), 5u);

    // Epoch 2 -> 3: carol leaves; our commit carries a path, the davey members follow it and
    // carol cannot.
    const std::string remove_carol = remove(2, ours->roster().at(1003)).get_string("payload", "");
    ASSERT_FALSE(ours->process_proposals(hex(remove_carol), everyone, payload));
    split_commit_welcome(*payload, commit, welcome);
    EXPECT_TRUE(welcome.empty());
    {
        MlsMessage message;
        ASSERT_TRUE(message.decode(commit));
        EXPECT_TRUE(std::get<Commit>(std::get<PublicMessage>(message.body).content.body).path);
    }
    for (const char* name : {"bob", "dave"})
        davey_proposals(name, remove_carol, everyone);
    ASSERT_FALSE(erin->process_proposals(hex(remove_carol), everyone, payload));
    ASSERT_EQ(ours->process_commit(commit, error), CommitOutcome::accepted);
    ASSERT_EQ(erin->process_commit(commit, error), CommitOutcome::accepted) << error.message;
    for (const char* name : {"bob", "dave"})
        ok({{"cmd", "commit"}, {"name", name}, {"commit", to_hex(commit)}});
    EXPECT_FALSE(call({{"cmd", "commit"}, {"name", "carol"}, {"commit", to_hex(commit)}})
                     .get_bool("ok", true))
        << "the removed member cannot follow";
    expect_same_group(*ours, 1001, "bob", 1002);
    expect_same_group(*erin, 1005, "dave", 1004);

    // Epoch 3 -> 4: erin (ours) leaves by davey's commit with a path; we follow, erin cannot.
    const std::string remove_erin = remove(3, ours->roster().at(1005)).get_string("payload", "");
    ASSERT_FALSE(ours->process_proposals(hex(remove_erin), everyone, payload));
    EXPECT_TRUE(erin->process_proposals(hex(remove_erin), everyone, payload));
    const auto [dave_commit, no_welcome] = davey_proposals("dave", remove_erin, everyone);
    EXPECT_TRUE(no_welcome.empty());
    davey_proposals("bob", remove_erin, everyone);
    ok({{"cmd", "commit"}, {"name", "dave"}, {"commit", to_hex(dave_commit)}});
    ok({{"cmd", "commit"}, {"name", "bob"}, {"commit", to_hex(dave_commit)}});
    ASSERT_EQ(ours->process_commit(dave_commit, error), CommitOutcome::accepted) << error.message;
    EXPECT_EQ(erin->process_commit(dave_commit, error), CommitOutcome::failed);
    EXPECT_EQ(*erin->epoch(), 3u);
    EXPECT_EQ(*ours->epoch(), 4u);
    expect_same_group(*ours, 1001, "bob", 1002);
    expect_same_group(*ours, 1001, "dave", 1004);
}

TEST_F(DaveyInterop, RevokedAddIsLeftOut) {
    Bytes our_key_package;
    auto ours = our_member(1001, our_key_package);
    const Bytes bob = davey_member("bob", 1002);
    const Bytes carol = davey_member("carol", 1003);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003};

    const Json add_bob = add(0, {bob});
    const Json add_carol = add(0, {carol});
    std::optional<Bytes> payload;
    ASSERT_FALSE(
        ours->process_proposals(hex(add_bob.get_string("payload", "")), everyone, payload));
    ASSERT_FALSE(
        ours->process_proposals(hex(add_carol.get_string("payload", "")), everyone, payload));
    const Json revoke = ok({{"cmd", "revoke"}, {"refs", add_bob.get("refs")}});
    ASSERT_FALSE(ours->process_proposals(hex(revoke.get_string("payload", "")), everyone, payload));
    ASSERT_TRUE(payload.has_value());
    Bytes commit, welcome;
    split_commit_welcome(*payload, commit, welcome);
    Error error;
    ASSERT_EQ(ours->process_commit(commit, error), CommitOutcome::accepted);
    EXPECT_FALSE(call({{"cmd", "welcome"}, {"name", "bob"}, {"welcome", to_hex(welcome)}})
                     .get_bool("ok", true))
        << "bob's Add was revoked";
    ok({{"cmd", "welcome"}, {"name", "carol"}, {"welcome", to_hex(welcome)}});
    EXPECT_EQ(ours->roster().count(1002), 0u);
    expect_same_group(*ours, 1001, "carol", 1003);
}

TEST_F(DaveyInterop, CorruptedInputIsRefusedAndChangesNothing) {
    const Bytes alice = davey_member("alice", 1001);
    (void)alice;
    const Bytes bob = davey_member("bob", 1002);
    Bytes our_key_package;
    auto ours = our_member(1003, our_key_package);
    const std::set<std::uint64_t> everyone{1001, 1002, 1003};

    // A corrupted Welcome from davey is refused; the intact one then works.
    const auto [commit, welcome] =
        davey_proposals("alice", add(0, {our_key_package}).get_string("payload", ""), everyone);
    ok({{"cmd", "commit"}, {"name", "alice"}, {"commit", to_hex(commit)}});
    for (std::size_t at : {std::size_t{6}, welcome.size() / 2, welcome.size() - 3}) {
        Bytes corrupted = welcome;
        corrupted[at] ^= 0x10;
        const Error refused = ours->process_welcome(corrupted, everyone);
        EXPECT_TRUE(refused) << at;
        EXPECT_EQ(refused.module, "dave");
        EXPECT_FALSE(ours->established());
    }
    ASSERT_FALSE(ours->process_welcome(welcome, everyone));

    // An Add for a user who is not in the channel is refused, by us and by davey.
    const Bytes stranger = davey_member("stranger", 1999);
    const std::string add_stranger = add(1, {stranger}).get_string("payload", "");
    std::optional<Bytes> payload;
    const Error refused = ours->process_proposals(hex(add_stranger), everyone, payload);
    EXPECT_TRUE(refused);
    EXPECT_NE(refused.message.find("1999"), std::string::npos) << refused.message;
    EXPECT_FALSE(payload.has_value());
    EXPECT_FALSE(call({{"cmd", "proposals"},
                       {"name", "alice"},
                       {"payload", add_stranger},
                       {"recognized", ids(everyone)}})
                     .get("commit")
                     .is_string());

    // A corrupted commit from davey is refused; the intact one then works.
    const std::string add_bob = add(1, {bob}).get_string("payload", "");
    ASSERT_FALSE(ours->process_proposals(hex(add_bob), everyone, payload));
    const auto [bob_commit, bob_welcome] = davey_proposals("alice", add_bob, everyone);
    const Bytes authenticator = ours->epoch_authenticator();
    for (std::size_t at : {std::size_t{12}, bob_commit.size() / 2, bob_commit.size() - 5}) {
        Bytes corrupted = bob_commit;
        corrupted[at] ^= 0x01;
        Error error;
        EXPECT_EQ(ours->process_commit(corrupted, error), CommitOutcome::failed) << at;
        EXPECT_FALSE(error.message.empty());
        EXPECT_EQ(*ours->epoch(), 1u);
        EXPECT_EQ(ours->epoch_authenticator(), authenticator);
    }
    Error error;
    ok({{"cmd", "commit"}, {"name", "alice"}, {"commit", to_hex(bob_commit)}});
    ASSERT_EQ(ours->process_commit(bob_commit, error), CommitOutcome::accepted) << error.message;
    ok({{"cmd", "welcome"}, {"name", "bob"}, {"welcome", to_hex(bob_welcome)}});
    expect_same_group(*ours, 1003, "bob", 1002);
}

}  // namespace
