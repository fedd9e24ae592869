#pragma once

#include <cstdint>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/extension.hpp"
#include "voice/mls/group_context.hpp"

namespace kiln::discordvoice::mls {

class SignatureKey;

// GroupInfo: the signed state a joiner starts from.
struct GroupInfo {
    GroupContext group_context;
    ExtensionList extensions;
    Bytes confirmation_tag;
    std::uint32_t signer = 0;
    Bytes signature;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    Bytes to_be_signed() const;
    void sign(const SignatureKey& key);
    bool verify(ByteView signer_public_key) const;
};

}  // namespace kiln::discordvoice::mls
