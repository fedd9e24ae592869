#pragma once

#include <cstdint>
#include <variant>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/extension.hpp"
#include "voice/mls/key_package.hpp"
#include "voice/mls/leaf_node.hpp"

namespace kiln::discordvoice::mls {

enum class ProposalType : std::uint16_t {
    add = 1,
    update = 2,
    remove = 3,
    psk = 4,
    reinit = 5,
    external_init = 6,
    group_context_extensions = 7,
};

struct AddProposal {
    KeyPackage key_package;
    bool operator==(const AddProposal&) const = default;
};

struct UpdateProposal {
    LeafNode leaf_node;
    bool operator==(const UpdateProposal&) const = default;
};

struct RemoveProposal {
    std::uint32_t removed = 0;
    bool operator==(const RemoveProposal&) const = default;
};

// PreSharedKeyID.
struct PreSharedKeyId {
    std::uint8_t psk_type = 0;  // 1 external, 2 resumption
    Bytes psk_id;               // external
    std::uint8_t usage = 0;     // resumption
    Bytes psk_group_id;         // resumption
    std::uint64_t psk_epoch = 0;
    Bytes psk_nonce;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const PreSharedKeyId&) const = default;
};

struct PreSharedKeyProposal {
    PreSharedKeyId psk;
    bool operator==(const PreSharedKeyProposal&) const = default;
};

struct ReInitProposal {
    Bytes group_id;
    std::uint16_t version = 0;
    std::uint16_t cipher_suite = 0;
    ExtensionList extensions;
    bool operator==(const ReInitProposal&) const = default;
};

struct ExternalInitProposal {
    Bytes kem_output;
    bool operator==(const ExternalInitProposal&) const = default;
};

struct GroupContextExtensionsProposal {
    ExtensionList extensions;
    bool operator==(const GroupContextExtensionsProposal&) const = default;
};

// Proposal: the seven proposal types of MLS 1.0. Other types cannot be decoded.
struct Proposal {
    std::variant<AddProposal, UpdateProposal, RemoveProposal, PreSharedKeyProposal, ReInitProposal,
                 ExternalInitProposal, GroupContextExtensionsProposal>
        content;

    ProposalType type() const;
    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const Proposal&) const = default;
};

}  // namespace kiln::discordvoice::mls
