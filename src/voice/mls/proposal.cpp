#include "voice/mls/proposal.hpp"

namespace kiln::discordvoice::mls {

void PreSharedKeyId::encode(Writer& out) const {
    out.u8(psk_type);
    if (psk_type == 1) {
        out.opaque(psk_id);
    } else {
        out.u8(usage);
        out.opaque(psk_group_id);
        out.u64(psk_epoch);
    }
    out.opaque(psk_nonce);
}

bool PreSharedKeyId::decode(Reader& in) {
    if (!in.u8(psk_type))
        return false;
    if (psk_type == 1) {
        if (!in.opaque(psk_id))
            return false;
    } else if (psk_type == 2) {
        if (!in.u8(usage) || !in.opaque(psk_group_id) || !in.u64(psk_epoch))
            return false;
    } else {
        return in.fail();
    }
    return in.opaque(psk_nonce);
}

ProposalType Proposal::type() const {
    return static_cast<ProposalType>(content.index() + 1);
}

void Proposal::encode(Writer& out) const {
    out.u16(static_cast<std::uint16_t>(type()));
    if (const auto* add = std::get_if<AddProposal>(&content)) {
        add->key_package.encode(out);
    } else if (const auto* update = std::get_if<UpdateProposal>(&content)) {
        update->leaf_node.encode(out);
    } else if (const auto* remove = std::get_if<RemoveProposal>(&content)) {
        out.u32(remove->removed);
    } else if (const auto* psk = std::get_if<PreSharedKeyProposal>(&content)) {
        psk->psk.encode(out);
    } else if (const auto* reinit = std::get_if<ReInitProposal>(&content)) {
        out.opaque(reinit->group_id);
        out.u16(reinit->version);
        out.u16(reinit->cipher_suite);
        encode_extensions(out, reinit->extensions);
    } else if (const auto* init = std::get_if<ExternalInitProposal>(&content)) {
        out.opaque(init->kem_output);
    } else {
        encode_extensions(out, std::get<GroupContextExtensionsProposal>(content).extensions);
    }
}

bool Proposal::decode(Reader& in) {
    std::uint16_t type_value = 0;
    if (!in.u16(type_value))
        return false;
    switch (static_cast<ProposalType>(type_value)) {
        case ProposalType::add: {
            AddProposal add;
            if (!add.key_package.decode(in))
                return false;
            content = std::move(add);
            return true;
        }
        case ProposalType::update: {
            UpdateProposal update;
            if (!update.leaf_node.decode(in))
                return false;
            content = std::move(update);
            return true;
        }
        case ProposalType::remove: {
            RemoveProposal remove;
            if (!in.u32(remove.removed))
                return false;
            content = remove;
            return true;
        }
        case ProposalType::psk: {
            PreSharedKeyProposal psk;
            if (!psk.psk.decode(in))
                return false;
            content = std::move(psk);
            return true;
        }
        case ProposalType::reinit: {
            ReInitProposal reinit;
            if (!in.opaque(reinit.group_id) || !in.u16(reinit.version) ||
                !in.u16(reinit.cipher_suite) || !decode_extensions(in, reinit.extensions)) {
                return false;
            }
            content = std::move(reinit);
            return true;
        }
        case ProposalType::external_init: {
            ExternalInitProposal init;
            if (!in.opaque(init.kem_output))
                return false;
            content = std::move(init);
            return true;
        }
        case ProposalType::group_context_extensions: {
            GroupContextExtensionsProposal extensions;
            if (!decode_extensions(in, extensions.extensions))
                return false;
            content = std::move(extensions);
            return true;
        }
    }
    return in.fail();
}

}  // namespace kiln::discordvoice::mls
