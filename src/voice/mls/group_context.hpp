#pragma once

#include <cstdint>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/extension.hpp"

namespace kiln::discordvoice::mls {

// GroupContext: the shared public state of a group in one epoch.
struct GroupContext {
    std::uint16_t version = 1;
    std::uint16_t cipher_suite = 2;
    Bytes group_id;
    std::uint64_t epoch = 0;
    Bytes tree_hash;
    Bytes confirmed_transcript_hash;
    ExtensionList extensions;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    Bytes encoded() const;
    bool operator==(const GroupContext&) const = default;
};

}  // namespace kiln::discordvoice::mls
