// Feeds arbitrary bytes to the KeyPackage decoder and its checks (signatures, keys on the curve).
// Whatever decodes must encode back to exactly the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voice/mls/key_package.hpp"

namespace mls = kiln::discordvoice::mls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mls::ByteView input(data, size);
    mls::Reader in(input);
    mls::KeyPackage key_package;
    if (!key_package.decode(in) || !in.done())
        return 0;
    if (key_package.encoded() != mls::Bytes(input.begin(), input.end()))
        std::abort();
    (void)key_package.valid();
    (void)key_package.ref();
    return 0;
}
