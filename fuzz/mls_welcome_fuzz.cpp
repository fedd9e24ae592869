// Feeds arbitrary bytes to the Welcome decoder and to a session waiting for a Welcome (bare or
// as an MLSMessage), and to the GroupSecrets decoder. Whatever decodes must encode back to
// exactly the input; a refused Welcome must say why and leave the session without a group.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voice/mls/session.hpp"
#include "voice/mls/welcome.hpp"

namespace mls = kiln::discordvoice::mls;

namespace {

mls::Session& waiting_member() {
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
    {
        mls::Reader in(input);
        mls::Welcome welcome;
        if (welcome.decode(in) && in.done() &&
            welcome.encoded() != mls::Bytes(input.begin(), input.end())) {
            std::abort();
        }
    }
    {
        mls::Reader in(input);
        mls::GroupSecrets secrets;
        if (secrets.decode(in) && in.done()) {
            mls::Writer out;
            secrets.encode(out);
            if (out.bytes() != mls::Bytes(input.begin(), input.end()))
                std::abort();
            out.wipe();
        }
    }
    mls::Session& session = waiting_member();
    const kiln::Error error = session.process_welcome(input, {1002, 1003});
    if (!error || error.message.empty() || session.established())
        std::abort();
    return 0;
}
