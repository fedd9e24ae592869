#include <gtest/gtest.h>

#include "mls_test_vectors.hpp"
#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/group_context.hpp"
#include "voice/mls/key_schedule.hpp"
#include "voice/mls/ratchet_tree.hpp"
#include "voice/mls/signature.hpp"
#include "voice/mls/welcome.hpp"

namespace {

using namespace kiln::discordvoice::mls;
using kiln::Json;
using kiln::mls_test::hex;
using kiln::mls_test::to_hex;

TEST(MlsKeySchedule, KeyScheduleVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "key-schedule");
    for (const auto& v : vectors.as_array()) {
        Secret init(hex(v.get("initial_init_secret")));
        std::uint64_t epoch = 0;
        for (const auto& e : v.get("epochs").as_array()) {
            SCOPED_TRACE(epoch);
            GroupContext context;
            context.group_id = hex(v.get("group_id"));
            context.epoch = epoch;
            context.tree_hash = hex(e.get("tree_hash"));
            context.confirmed_transcript_hash = hex(e.get("confirmed_transcript_hash"));
            const Bytes encoded = context.encoded();
            EXPECT_EQ(to_hex(encoded), e.get_string("group_context", ""));

            const EpochSecrets secrets = EpochSecrets::from_commit(
                init.view(), hex(e.get("commit_secret")), hex(e.get("psk_secret")), encoded);
            const std::pair<const char*, const Secret*> expected[] = {
                {"joiner_secret", &secrets.joiner_secret},
                {"welcome_secret", &secrets.welcome_secret},
                {"init_secret", &secrets.init_secret},
                {"sender_data_secret", &secrets.sender_data_secret},
                {"encryption_secret", &secrets.encryption_secret},
                {"exporter_secret", &secrets.exporter_secret},
                {"epoch_authenticator", &secrets.epoch_authenticator},
                {"external_secret", &secrets.external_secret},
                {"confirmation_key", &secrets.confirmation_key},
                {"membership_key", &secrets.membership_key},
                {"resumption_psk", &secrets.resumption_psk},
            };
            for (const auto& [name, value] : expected)
                EXPECT_EQ(to_hex(value->view()), e.get_string(name, "")) << name;
            EXPECT_EQ(to_hex(secrets.external_public_key()), e.get_string("external_pub", ""));
            EXPECT_EQ(to_hex(welcome_secret_from_joiner(secrets.joiner_secret.view(),
                                                        hex(e.get("psk_secret")))
                                 .view()),
                      e.get_string("welcome_secret", ""));

            const auto& exporter = e.get("exporter");
            EXPECT_EQ(to_hex(secrets
                                 .export_secret(
                                     exporter.get_string("label", ""), hex(exporter.get("context")),
                                     static_cast<std::size_t>(exporter.get_int("length", 0)))
                                 .view()),
                      exporter.get_string("secret", ""));
            init = secrets.init_secret;
            ++epoch;
        }
    }
}

TEST(MlsKeySchedule, TranscriptHashVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "transcript-hashes");
    for (const auto& v : vectors.as_array()) {
        const Bytes bytes = hex(v.get("authenticated_content"));
        Reader in(bytes);
        std::uint16_t wire_format = 0;
        FramedContent content;
        FramedContentAuthData auth;
        ASSERT_TRUE(in.u16(wire_format) && content.decode(in));
        ASSERT_EQ(content.content_type(), ContentType::commit);
        ASSERT_TRUE(auth.decode(in, content.content_type()) && in.done());

        const Bytes confirmed = next_confirmed_transcript_hash(
            hex(v.get("interim_transcript_hash_before")),
            confirmed_transcript_input(static_cast<WireFormat>(wire_format), content,
                                       auth.signature));
        EXPECT_EQ(to_hex(confirmed), v.get_string("confirmed_transcript_hash_after", ""));
        EXPECT_EQ(confirmation_tag(hex(v.get("confirmation_key")), confirmed),
                  auth.confirmation_tag);
        EXPECT_EQ(to_hex(next_interim_transcript_hash(confirmed, auth.confirmation_tag)),
                  v.get_string("interim_transcript_hash_after", ""));
        EXPECT_EQ(authenticated_content(static_cast<WireFormat>(wire_format), content, auth),
                  bytes);
    }
}

// The PublicMessage half of the message-protection vectors (DAVE never uses PrivateMessage).
TEST(MlsFraming, MessageProtectionPublicVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "message-protection");
    for (const auto& v : vectors.as_array()) {
        GroupContext context;
        context.group_id = hex(v.get("group_id"));
        context.epoch = static_cast<std::uint64_t>(v.get_int("epoch", 0));
        context.tree_hash = hex(v.get("tree_hash"));
        context.confirmed_transcript_hash = hex(v.get("confirmed_transcript_hash"));
        const Bytes membership_key = hex(v.get("membership_key"));
        const Bytes signature_pub = hex(v.get("signature_pub"));
        const SignatureKey signer = SignatureKey::from_scalar(hex(v.get("signature_priv")));
        ASSERT_TRUE(signer.valid());
        ASSERT_EQ(signer.public_key(), signature_pub);

        for (const char* kind : {"proposal", "commit"}) {
            SCOPED_TRACE(kind);
            MlsMessage message;
            ASSERT_TRUE(message.decode(hex(v.get(std::string(kind) + "_pub"))));
            const auto& pub = std::get<PublicMessage>(message.body);
            EXPECT_TRUE(verify_public_from_member(pub, signature_pub, context, membership_key));
            EXPECT_EQ(pub.content.sender, (Sender{SenderType::member, 1}));

            Writer raw;
            if (const auto* proposal = std::get_if<Proposal>(&pub.content.body))
                proposal->encode(raw);
            else
                std::get<Commit>(pub.content.body).encode(raw);
            EXPECT_EQ(to_hex(raw.bytes()), v.get_string(kind, ""));

            // Our own protection of the same content verifies too.
            bool ok = false;
            const PublicMessage ours = protect_public(pub.content, signer, context, membership_key,
                                                      pub.auth.confirmation_tag, ok);
            ASSERT_TRUE(ok);
            EXPECT_TRUE(verify_public_from_member(ours, signature_pub, context, membership_key));

            // A changed epoch breaks both the tag and the signature.
            GroupContext other = context;
            other.epoch += 1;
            EXPECT_FALSE(verify_public_from_member(pub, signature_pub, other, membership_key));
        }

        FramedContent application;
        application.group_id = context.group_id;
        application.epoch = context.epoch;
        application.sender = {SenderType::member, 1};
        application.body = hex(v.get("application"));
        bool ok = true;
        protect_public(application, signer, context, membership_key, {}, ok);
        EXPECT_FALSE(ok) << "application data is never sent as a PublicMessage";
    }
}

TEST(MlsWelcome, WelcomeVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "welcome");
    for (const auto& v : vectors.as_array()) {
        MlsMessage key_package_message;
        ASSERT_TRUE(key_package_message.decode(hex(v.get("key_package"))));
        const auto& key_package = std::get<KeyPackage>(key_package_message.body);
        EXPECT_TRUE(key_package.valid());
        MlsMessage welcome_message;
        ASSERT_TRUE(welcome_message.decode(hex(v.get("welcome"))));
        const auto& welcome = std::get<Welcome>(welcome_message.body);

        const HpkePrivateKey init_key = HpkePrivateKey::from_scalar(hex(v.get("init_priv")));
        ASSERT_EQ(init_key.public_key(), key_package.init_key);
        GroupSecrets secrets;
        GroupInfo info;
        const char* problem = open_welcome(welcome, key_package, init_key, secrets, info);
        ASSERT_EQ(problem, nullptr) << problem;
        EXPECT_TRUE(info.verify(hex(v.get("signer_pub"))));

        const EpochSecrets epoch = EpochSecrets::from_joiner(
            secrets.joiner_secret.view(), no_psk_secret().view(), info.group_context.encoded());
        EXPECT_EQ(confirmation_tag(epoch.confirmation_key.view(),
                                   info.group_context.confirmed_transcript_hash),
                  info.confirmation_tag);

        // Not for another key package.
        KeyPackage other = key_package;
        other.init_key.back() ^= 1;
        EXPECT_NE(open_welcome(welcome, other, init_key, secrets, info), nullptr);
    }
}

// Every structure of the messages vectors decodes and encodes back to the same bytes.
TEST(MlsFraming, MessagesVectorsRoundTrip) {
    KILN_LOAD_MLS_VECTORS(vectors, "messages");
    auto round_trip = [](const Json& value, auto decode_encode) {
        const Bytes bytes = hex(value);
        Reader in(bytes);
        Writer out;
        if (!decode_encode(in, out) || !in.done())
            return false;
        return out.bytes() == bytes;
    };
    auto mls_message = [](Reader& in, Writer& out) {
        MlsMessage m;
        if (!m.decode(in))
            return false;
        m.encode(out);
        return true;
    };
    auto proposal_body = [](ProposalType type) {
        return [type](Reader& in, Writer& out) {
            Writer prefixed;
            prefixed.u16(static_cast<std::uint16_t>(type));
            ByteView rest;
            if (!in.raw(in.remaining(), rest))
                return false;
            prefixed.raw(rest);
            Reader whole(prefixed.bytes());
            Proposal proposal;
            if (!proposal.decode(whole) || !whole.done() || proposal.type() != type)
                return false;
            Writer encoded;
            proposal.encode(encoded);
            out.raw(ByteView(encoded.bytes()).subspan(2));
            return true;
        };
    };
    int index = 0;
    for (const auto& v : vectors.as_array()) {
        SCOPED_TRACE(index++);
        for (const char* field :
             {"mls_welcome", "mls_group_info", "mls_key_package", "public_message_application",
              "public_message_proposal", "public_message_commit", "private_message"}) {
            EXPECT_TRUE(round_trip(v.get(field), mls_message)) << field;
        }
        EXPECT_TRUE(round_trip(v.get("ratchet_tree"), [](Reader& in, Writer& out) {
            ByteView all;
            RatchetTree tree;
            if (!in.raw(in.remaining(), all) || !tree.decode(all))
                return false;
            out.raw(tree.encode());
            return true;
        }));
        EXPECT_TRUE(round_trip(v.get("group_secrets"), [](Reader& in, Writer& out) {
            GroupSecrets secrets;
            if (!secrets.decode(in))
                return false;
            secrets.encode(out);
            return true;
        }));
        EXPECT_TRUE(round_trip(v.get("commit"), [](Reader& in, Writer& out) {
            Commit commit;
            if (!commit.decode(in))
                return false;
            commit.encode(out);
            return true;
        }));
        const std::pair<const char*, ProposalType> proposals[] = {
            {"add_proposal", ProposalType::add},
            {"update_proposal", ProposalType::update},
            {"remove_proposal", ProposalType::remove},
            {"pre_shared_key_proposal", ProposalType::psk},
            {"re_init_proposal", ProposalType::reinit},
            {"external_init_proposal", ProposalType::external_init},
            {"group_context_extensions_proposal", ProposalType::group_context_extensions},
        };
        for (const auto& [field, type] : proposals)
            EXPECT_TRUE(round_trip(v.get(field), proposal_body(type))) << field;
    }
}

}  // namespace
