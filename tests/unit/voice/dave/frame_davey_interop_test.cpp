// Media frames against an independent implementation: @snazzah/davey members (through
// tests/fakes/dave-mls-driver.js) in one MLS group with our Session. Our Encryptor's frames are
// decrypted by davey and davey's frames by our Decryptor: several generations, silence, empty
// frames, replays and tampered frames refused on both sides, an epoch transition with frames
// in flight, and pass-through.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "dave_frame_reference.hpp"
#include "unit/voice/mls/dave_mls_driver.hpp"
#include "unit/voice/mls/mls_test_vectors.hpp"
#include "voice/dave/frame_decryptor.hpp"
#include "voice/dave/frame_encryptor.hpp"
#include "voice/dave/frame_encryptor_testing.hpp"
#include "voice/dave/key_ratchet.hpp"
#include "voice/dave/silence_frame.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/session.hpp"

namespace {

using namespace kiln::discordvoice::dave;
using namespace std::chrono_literals;
namespace mls = kiln::discordvoice::mls;
using kiln::Error;
using kiln::Json;
using kiln::dave_test::FakeClock;
using kiln::dave_test::sample_opus;
using kiln::mls_test::DaveMlsDriver;
using kiln::mls_test::hex;
using kiln::mls_test::to_hex;

constexpr std::uint64_t kChannel = 1148230001234567890ull;
constexpr std::uint64_t kUs = 1001;
constexpr std::uint64_t kBob = 1002;
constexpr std::uint64_t kCarol = 1003;
const std::set<std::uint64_t> kEveryone = {kUs, kBob, kCarol};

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

// Our session and davey's bob in one group (epoch 1), made by our commit.
class FrameDaveyInterop : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(driver.started()) << driver.error();
        Bytes bob = davey_member("bob", kBob);
        ASSERT_FALSE(session.init(1, kChannel, kUs));
        Bytes key_package;
        ASSERT_FALSE(session.key_package(key_package));
        ASSERT_FALSE(session.set_external_sender(hex(driver.external_sender())));
        commit_adding("bob", bob, 0);
        ASSERT_EQ(*session.epoch(), 1u);
    }

    Json call(std::initializer_list<std::pair<const char*, Json>> fields) {
        return driver.call(command(fields));
    }
    Json ok(std::initializer_list<std::pair<const char*, Json>> fields) {
        Json answer = call(fields);
        EXPECT_TRUE(answer.get_bool("ok", false)) << answer.dump();
        return answer;
    }

    Bytes davey_member(const std::string& name, std::uint64_t user_id) {
        ok({{"cmd", "member"},
            {"name", name},
            {"user_id", std::to_string(user_id)},
            {"channel_id", std::to_string(kChannel)}});
        return hex(ok({{"cmd", "key_package"}, {"name", name}}).get_string("key_package", ""));
    }

    // We commit an Add of `key_package` at `epoch`; the davey members in `followers` follow the
    // commit and `name` joins by the Welcome.
    void commit_adding(const std::string& name, const Bytes& key_package, std::uint64_t epoch,
                       const std::vector<std::string>& followers = {}) {
        Json list = Json::array();
        list.push_back(to_hex(key_package));
        const std::string payload = ok({{"cmd", "add"},
                                        {"group_id", std::to_string(kChannel)},
                                        {"epoch", static_cast<std::int64_t>(epoch)},
                                        {"key_packages", list}})
                                        .get_string("payload", "");
        for (const std::string& follower : followers) {
            ok({{"cmd", "proposals"},
                {"name", follower},
                {"payload", payload},
                {"recognized", ids(kEveryone)}});
        }
        std::optional<Bytes> commit_welcome;
        ASSERT_FALSE(session.process_proposals(hex(payload), kEveryone, commit_welcome));
        ASSERT_TRUE(commit_welcome.has_value());
        mls::Reader in(*commit_welcome);
        mls::MlsMessage message;
        ASSERT_TRUE(message.decode(in));
        const auto cut = static_cast<std::ptrdiff_t>(in.position());
        const Bytes commit(commit_welcome->begin(), commit_welcome->begin() + cut);
        const Bytes welcome(commit_welcome->begin() + cut, commit_welcome->end());
        Error error;
        ASSERT_EQ(session.process_commit(commit, error), mls::CommitOutcome::accepted)
            << error.message;
        for (const std::string& follower : followers)
            ok({{"cmd", "commit"}, {"name", follower}, {"commit", to_hex(commit)}});
        ok({{"cmd", "welcome"}, {"name", name}, {"welcome", to_hex(welcome)}});
    }

    KeyRatchet ratchet_of(std::uint64_t user_id) {
        KeyRatchet ratchet;
        const Error error = KeyRatchet::for_sender(session, user_id, ratchet);
        EXPECT_FALSE(error) << error.message;
        return ratchet;
    }

    // davey's `name` encrypts an Opus frame.
    Bytes davey_encrypts(const std::string& name, const Bytes& frame) {
        return hex(ok({{"cmd", "encrypt"}, {"name", name}, {"frame", to_hex(frame)}})
                       .get_string("frame", ""));
    }
    // davey's `name` decrypts our frame: the plaintext, or nothing when davey refuses it.
    std::optional<Bytes> davey_decrypts(const std::string& name, const Bytes& frame) {
        const Json answer = call({{"cmd", "decrypt"},
                                  {"name", name},
                                  {"user_id", std::to_string(kUs)},
                                  {"frame", to_hex(frame)}});
        if (!answer.get_bool("ok", false))
            return std::nullopt;
        return hex(answer.get_string("frame", ""));
    }

    DaveMlsDriver driver;
    mls::Session session;
    FakeClock clock;
};

// davey refuses generations a ratchet cannot have reached at the highest frame rate since it was
// made (generation 1 needs about a day), so against davey the frames stay in generation 0, with
// its nonce far apart; later generations and the nonce wrap are checked against the independent
// reference in the encryptor and decryptor tests (and generation 1 of davey's own frames
// decrypts with our ratchet: checked by hand, too slow for the suite at 2^24 frames).
TEST_F(FrameDaveyInterop, DaveyDecryptsOurFrames) {
    Encryptor encryptor;
    encryptor.set_key_ratchet(ratchet_of(kUs));
    encryptor.set_passthrough(false);
    Bytes frame;

    // Frames with nonces 0.., then far ahead within generation 0, up to its last nonce.
    for (const std::uint64_t start : {0ull, 1000ull, 0x00800000ull, 0x00FFFFF0ull}) {
        EncryptorTesting(encryptor).skip_to_frame(start);
        for (int i = 0; i < 3; ++i) {
            const Bytes opus = sample_opus(40 + 30 * i, static_cast<std::uint8_t>(start + i));
            ASSERT_FALSE(encryptor.encrypt(opus, frame));
            const auto plain = davey_decrypts("bob", frame);
            ASSERT_TRUE(plain.has_value()) << "frame " << start + i;
            EXPECT_EQ(*plain, opus) << "frame " << start + i;
        }
    }

    // A replay and a tampered frame are refused; the intact next frame still opens.
    EXPECT_FALSE(davey_decrypts("bob", frame).has_value()) << "replay";
    const Bytes opus = sample_opus(90, 77);
    ASSERT_FALSE(encryptor.encrypt(opus, frame));
    for (std::size_t at : {std::size_t{0}, std::size_t{45}, opus.size() + 3}) {
        Bytes tampered = frame;
        tampered[at] ^= 0x08;
        EXPECT_FALSE(davey_decrypts("bob", tampered).has_value()) << "tampered at " << at;
    }
    EXPECT_EQ(davey_decrypts("bob", frame), opus);

    // Silence leaves unencrypted and davey takes it; so does an empty frame, encrypted.
    const Bytes silence(kSilenceFrame.begin(), kSilenceFrame.end());
    ASSERT_FALSE(encryptor.encrypt(silence, frame));
    EXPECT_EQ(frame, silence);
    EXPECT_EQ(davey_decrypts("bob", frame), silence);
    ASSERT_FALSE(encryptor.encrypt(Bytes{}, frame));
    EXPECT_EQ(davey_decrypts("bob", frame), Bytes{});
}

TEST_F(FrameDaveyInterop, WeDecryptDaveysFrames) {
    Decryptor decryptor(clock.source());
    decryptor.transition_to_key_ratchet(ratchet_of(kBob));
    Bytes out;
    Bytes last;
    for (int i = 0; i < 20; ++i) {
        const Bytes opus = sample_opus(20 + 7 * i, static_cast<std::uint8_t>(i));
        last = davey_encrypts("bob", opus);
        const Error error = decryptor.decrypt(last, out);
        ASSERT_FALSE(error) << "frame " << i << ": " << error.message;
        EXPECT_EQ(out, opus);
    }
    const Error replay = decryptor.decrypt(last, out);
    EXPECT_NE(replay.message.find("Replayed"), std::string::npos) << replay.message;

    const Bytes opus = sample_opus(70, 99);
    const Bytes frame = davey_encrypts("bob", opus);
    for (std::size_t at = 0; at < frame.size(); ++at) {
        Bytes tampered = frame;
        tampered[at] ^= 0x02;
        EXPECT_TRUE(decryptor.decrypt(tampered, out)) << "tampered at " << at;
    }
    ASSERT_FALSE(decryptor.decrypt(frame, out));
    EXPECT_EQ(out, opus);

    const Bytes silence(kSilenceFrame.begin(), kSilenceFrame.end());
    const Bytes sent_silence = davey_encrypts("bob", silence);
    EXPECT_EQ(sent_silence, silence) << "davey sends silence unencrypted";
    ASSERT_FALSE(decryptor.decrypt(sent_silence, out));
    EXPECT_EQ(out, silence);
    ASSERT_FALSE(decryptor.decrypt(davey_encrypts("bob", Bytes{}), out));
    EXPECT_TRUE(out.empty());

    // A plain frame is refused outside pass-through.
    EXPECT_TRUE(decryptor.decrypt(opus, out));
}

TEST_F(FrameDaveyInterop, FramesInFlightAcrossAnEpochTransitionAndPassThrough) {
    Decryptor from_bob(clock.source());
    from_bob.transition_to_key_ratchet(ratchet_of(kBob));
    Encryptor encryptor;
    encryptor.set_key_ratchet(ratchet_of(kUs));
    encryptor.set_passthrough(false);

    const Bytes early = sample_opus(33, 1);
    const Bytes late = sample_opus(44, 2);
    const Bytes old_epoch_frame = davey_encrypts("bob", early);
    const Bytes old_epoch_late = davey_encrypts("bob", late);
    Bytes our_old_frame;
    ASSERT_FALSE(encryptor.encrypt(early, our_old_frame));

    // Epoch 1 -> 2: carol joins by our commit, bob follows it.
    const Bytes carol = davey_member("carol", kCarol);
    commit_adding("carol", carol, 1, {"bob"});
    ASSERT_EQ(*session.epoch(), 2u);
    from_bob.transition_to_key_ratchet(ratchet_of(kBob));
    encryptor.set_key_ratchet(ratchet_of(kUs));

    Bytes out;
    const Bytes fresh = sample_opus(55, 3);
    ASSERT_FALSE(from_bob.decrypt(davey_encrypts("bob", fresh), out)) << "bob's epoch 2 frame";
    EXPECT_EQ(out, fresh);
    ASSERT_FALSE(from_bob.decrypt(old_epoch_frame, out)) << "bob's epoch 1 frame in flight";
    EXPECT_EQ(out, early);

    // Our new epoch's frames open for bob and carol.
    Bytes frame;
    ASSERT_FALSE(encryptor.encrypt(fresh, frame));
    EXPECT_EQ(davey_decrypts("bob", frame), fresh);
    EXPECT_EQ(davey_decrypts("carol", frame), fresh);
    EXPECT_FALSE(davey_decrypts("carol", our_old_frame).has_value())
        << "carol was not in the group of epoch 1";

    // Ten seconds on, the old epoch's key is gone.
    clock.advance(10s);
    EXPECT_TRUE(from_bob.decrypt(old_epoch_late, out));

    // Pass-through: our plain frames are taken by davey only while its pass-through is on.
    encryptor.set_passthrough(true);
    ASSERT_FALSE(encryptor.encrypt(fresh, frame));
    EXPECT_EQ(frame, fresh);
    EXPECT_FALSE(davey_decrypts("bob", frame).has_value());
    ok({{"cmd", "passthrough"}, {"name", "bob"}, {"on", true}});
    EXPECT_EQ(davey_decrypts("bob", frame), fresh);
    // ... while encrypted frames still open.
    encryptor.set_passthrough(false);
    ASSERT_FALSE(encryptor.encrypt(late, frame));
    EXPECT_EQ(davey_decrypts("bob", frame), late);
}

}  // namespace
