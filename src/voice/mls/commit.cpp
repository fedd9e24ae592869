#include "voice/mls/commit.hpp"

namespace kiln::discordvoice::mls {
namespace {

constexpr std::uint8_t kByValue = 1;
constexpr std::uint8_t kByReference = 2;

}  // namespace

void ProposalOrRef::encode(Writer& out) const {
    if (proposal) {
        out.u8(kByValue);
        proposal->encode(out);
    } else {
        out.u8(kByReference);
        out.opaque(reference);
    }
}

bool ProposalOrRef::decode(Reader& in) {
    std::uint8_t type = 0;
    if (!in.u8(type))
        return false;
    if (type == kByValue) {
        Proposal value;
        if (!value.decode(in))
            return false;
        proposal = std::move(value);
        return true;
    }
    if (type == kByReference) {
        proposal.reset();
        return in.opaque(reference);
    }
    return in.fail();
}

void UpdatePathNode::encode(Writer& out) const {
    out.opaque(encryption_key);
    Writer secrets;
    for (const auto& ciphertext : encrypted_path_secret)
        ciphertext.encode(secrets);
    out.vector(secrets);
}

bool UpdatePathNode::decode(Reader& in) {
    Reader secrets(ByteView{});
    if (!in.opaque(encryption_key) || !in.vector(secrets))
        return false;
    encrypted_path_secret.clear();
    while (!secrets.empty()) {
        HpkeCiphertext ciphertext;
        if (!ciphertext.decode(secrets))
            return in.fail();
        encrypted_path_secret.push_back(std::move(ciphertext));
    }
    return true;
}

void UpdatePath::encode(Writer& out) const {
    leaf_node.encode(out);
    Writer body;
    for (const auto& node : nodes)
        node.encode(body);
    out.vector(body);
}

bool UpdatePath::decode(Reader& in) {
    Reader body(ByteView{});
    if (!leaf_node.decode(in) || !in.vector(body))
        return false;
    nodes.clear();
    while (!body.empty()) {
        UpdatePathNode node;
        if (!node.decode(body))
            return in.fail();
        nodes.push_back(std::move(node));
    }
    return true;
}

void Commit::encode(Writer& out) const {
    Writer body;
    for (const auto& entry : proposals)
        entry.encode(body);
    out.vector(body);
    out.present(path.has_value());
    if (path)
        path->encode(out);
}

bool Commit::decode(Reader& in) {
    Reader body(ByteView{});
    if (!in.vector(body))
        return false;
    proposals.clear();
    while (!body.empty()) {
        ProposalOrRef entry;
        if (!entry.decode(body))
            return in.fail();
        proposals.push_back(std::move(entry));
    }
    bool has_path = false;
    if (!in.present(has_path))
        return false;
    path.reset();
    if (has_path) {
        UpdatePath update_path;
        if (!update_path.decode(in))
            return false;
        path = std::move(update_path);
    }
    return true;
}

}  // namespace kiln::discordvoice::mls
