// Feeds arbitrary bytes to the protocol frame check, to the ULEB128 reader and to decryptors
// (with a ratchet, with and without pass-through). Whatever passes the check must describe
// views inside the input with ranges ascending, disjoint and inside the media; decrypting must
// never crash, and anything it returns is the input (pass-through, silence) or as long as the
// media. The input is also encrypted and must decrypt back to itself.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voice/dave/frame_decryptor.hpp"
#include "voice/dave/frame_encryptor.hpp"
#include "voice/dave/protocol_frame.hpp"
#include "voice/dave/silence_frame.hpp"
#include "voice/dave/uleb128.hpp"

namespace dave = kiln::discordvoice::dave;
namespace mls = kiln::discordvoice::mls;

namespace {

// The key the seed corpus frames are sealed with: 16 bytes of 0x42 as the ratchet's base.
dave::KeyRatchet seed_ratchet() {
    return dave::KeyRatchet{mls::Secret(mls::Bytes(16, 0x42))};
}

void check_parsed(mls::ByteView input, const dave::ProtocolFrame& frame) {
    const std::uint8_t* begin = input.data();
    const std::uint8_t* end = input.data() + input.size();
    if (frame.media.data() != begin || frame.tag.size() != dave::kTagSize ||
        frame.tag.data() != begin + frame.media.size() || frame.tag.data() + dave::kTagSize > end) {
        std::abort();
    }
    std::size_t covered = 0;
    for (const dave::UnencryptedRange& range : frame.unencrypted) {
        if (range.offset < covered || range.offset > frame.media.size() ||
            range.size > frame.media.size() - range.offset) {
            std::abort();
        }
        covered = range.offset + range.size;
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mls::ByteView input(data, size);

    dave::ProtocolFrame frame;
    const bool protocol = dave::parse_protocol_frame(input, frame);
    if (protocol)
        check_parsed(input, frame);

    for (std::size_t start = 0; start < size && start < 16; ++start) {
        std::size_t at = start;
        std::uint64_t value = 0;
        if (dave::read_uleb128(input, at, value) &&
            (at <= start || at > size || at - start > dave::kMaxUleb128Size)) {
            std::abort();
        }
    }

    for (bool passthrough : {false, true}) {
        dave::Decryptor decryptor;
        decryptor.transition_to_key_ratchet(seed_ratchet());
        if (passthrough)
            decryptor.transition_to_passthrough(true);
        mls::Bytes out;
        const kiln::Error error = decryptor.decrypt(input, out);
        if (error) {
            if (!out.empty() || error.message.empty())
                std::abort();
        } else if (dave::is_silence_frame(input) || (!protocol && passthrough)) {
            if (out != mls::Bytes(input.begin(), input.end()))
                std::abort();
        } else if (!protocol || out.size() != frame.media.size()) {
            std::abort();
        }
    }

    dave::Encryptor encryptor;
    encryptor.set_key_ratchet(seed_ratchet());
    encryptor.set_passthrough(false);
    mls::Bytes sealed;
    if (encryptor.encrypt(input, sealed))
        std::abort();
    dave::Decryptor decryptor;
    decryptor.transition_to_key_ratchet(seed_ratchet());
    mls::Bytes opened;
    if (decryptor.decrypt(sealed, opened) || opened != mls::Bytes(input.begin(), input.end()))
        std::abort();
    return 0;
}
