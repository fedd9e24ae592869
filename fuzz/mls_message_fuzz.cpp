// Feeds arbitrary bytes to the MLSMessage decoder (PublicMessage, PrivateMessage, Welcome,
// GroupInfo, KeyPackage) and to the DAVE proposals payload reader. Whatever decodes must encode
// back to exactly the input: the decoder accepts only canonical encodings.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <set>

#include "voice/mls/framing.hpp"
#include "voice/mls/session.hpp"

namespace mls = kiln::discordvoice::mls;

namespace {

// A member at epoch 0 of its own local group, so proposals and commits reach the group checks.
mls::Session& local_member() {
    static mls::Session session = [] {
        mls::Session s;
        s.init(1, 42, 1001);
        mls::Bytes key_package;
        s.key_package(key_package);
        mls::ExternalSender sender;
        sender.signature_key = mls::SignatureKey::generate().public_key();
        sender.credential.identity = {1};
        mls::Writer out;
        sender.encode(out);
        s.set_external_sender(out.bytes());
        return s;
    }();
    return session;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mls::ByteView input(data, size);
    mls::Reader in(input);
    mls::MlsMessage message;
    if (message.decode(in) && in.done()) {
        if (message.encoded() != mls::Bytes(input.begin(), input.end()))
            std::abort();
        if (const auto* public_message = std::get_if<mls::PublicMessage>(&message.body))
            (void)mls::proposal_ref(*public_message);
    }

    // The same bytes as DAVE opcode payloads.
    mls::Session& session = local_member();
    std::optional<mls::Bytes> commit_welcome;
    const kiln::Error proposals = session.process_proposals(input, {1002}, commit_welcome);
    if (proposals && proposals.message.empty())
        std::abort();
    kiln::Error error;
    const auto outcome = session.process_commit(input, error);
    if (outcome == mls::CommitOutcome::failed && error.message.empty())
        std::abort();
    return 0;
}
