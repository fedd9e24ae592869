#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/hpke.hpp"
#include "voice/mls/leaf_node.hpp"
#include "voice/mls/proposal.hpp"

namespace kiln::discordvoice::mls {

// ProposalOrRef: a proposal carried by value or a ProposalRef.
struct ProposalOrRef {
    std::optional<Proposal> proposal;  // set for by-value proposals
    Bytes reference;                   // set for references

    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const ProposalOrRef&) const = default;
};

struct UpdatePathNode {
    Bytes encryption_key;
    std::vector<HpkeCiphertext> encrypted_path_secret;

    void encode(Writer& out) const;
    bool decode(Reader& in);
};

struct UpdatePath {
    LeafNode leaf_node;
    std::vector<UpdatePathNode> nodes;

    void encode(Writer& out) const;
    bool decode(Reader& in);
};

struct Commit {
    std::vector<ProposalOrRef> proposals;
    std::optional<UpdatePath> path;

    void encode(Writer& out) const;
    bool decode(Reader& in);
};

}  // namespace kiln::discordvoice::mls
