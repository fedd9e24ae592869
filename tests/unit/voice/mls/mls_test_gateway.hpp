#pragma once

// A voice gateway stand-in for tests and benchmarks: an external sender that signs Add and Remove
// proposals for a DAVE group and builds the op 27 payloads, written against the MLS library's
// wire types (the Node driver is the independent one).

#include <cstdint>
#include <vector>

#include "voice/mls/codec.hpp"
#include "voice/mls/extension.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/signature.hpp"

namespace kiln::mls_test {

class TestGateway {
  public:
    TestGateway() : key_(discordvoice::mls::SignatureKey::generate()) {}

    // op 25 payload.
    discordvoice::mls::Bytes external_sender() const {
        discordvoice::mls::ExternalSender sender;
        sender.signature_key = key_.public_key();
        sender.credential.type = discordvoice::mls::kCredentialBasic;
        sender.credential.identity = {'g', 'a', 't', 'e', 'w', 'a', 'y'};
        discordvoice::mls::Writer out;
        sender.encode(out);
        return out.take();
    }

    struct Proposals {
        discordvoice::mls::Bytes payload;  // op 27 payload
        std::vector<discordvoice::mls::Bytes> refs;
    };

    Proposals add(std::uint64_t group_id, std::uint64_t epoch,
                  const std::vector<discordvoice::mls::Bytes>& key_packages) const {
        std::vector<discordvoice::mls::Proposal> proposals;
        for (const auto& bytes : key_packages) {
            discordvoice::mls::AddProposal add;
            discordvoice::mls::Reader in(bytes);
            add.key_package.decode(in);
            proposals.push_back({add});
        }
        return append(group_id, epoch, proposals);
    }

    Proposals remove(std::uint64_t group_id, std::uint64_t epoch,
                     const std::vector<std::uint32_t>& leaves) const {
        std::vector<discordvoice::mls::Proposal> proposals;
        for (std::uint32_t leaf : leaves)
            proposals.push_back({discordvoice::mls::RemoveProposal{leaf}});
        return append(group_id, epoch, proposals);
    }

    static discordvoice::mls::Bytes revoke(const std::vector<discordvoice::mls::Bytes>& refs) {
        discordvoice::mls::Writer list;
        for (const auto& ref : refs)
            list.opaque(ref);
        discordvoice::mls::Writer out;
        out.u8(1);
        out.vector(list);
        return out.take();
    }

    // A proposal signed by another key than the announced one.
    Proposals forged_add(std::uint64_t group_id, std::uint64_t epoch,
                         const discordvoice::mls::Bytes& key_package) const {
        TestGateway impostor;
        return impostor.add(group_id, epoch, {key_package});
    }

    static discordvoice::mls::Bytes group_id_bytes(std::uint64_t group_id) {
        discordvoice::mls::Writer out;
        out.u64(group_id);
        return out.take();
    }

  private:
    Proposals append(std::uint64_t group_id, std::uint64_t epoch,
                     const std::vector<discordvoice::mls::Proposal>& proposals) const {
        using namespace discordvoice::mls;
        Proposals out;
        Writer list;
        for (const auto& proposal : proposals) {
            PublicMessage message;
            message.content.group_id = group_id_bytes(group_id);
            message.content.epoch = epoch;
            message.content.sender = {SenderType::external, 0};
            message.content.body = proposal;
            message.auth.signature = sign_framed_content(key_, message.content, nullptr);
            out.refs.push_back(proposal_ref(message));
            MlsMessage{message}.encode(list);
        }
        Writer payload;
        payload.u8(0);
        payload.vector(list);
        out.payload = payload.take();
        return out;
    }

    discordvoice::mls::SignatureKey key_;
};

}  // namespace kiln::mls_test
