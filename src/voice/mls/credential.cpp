#include "voice/mls/credential.hpp"

namespace kiln::discordvoice::mls {

Credential Credential::for_user(std::uint64_t user_id) {
    Credential credential;
    credential.type = kCredentialBasic;
    for (int shift = 56; shift >= 0; shift -= 8)
        credential.identity.push_back(static_cast<std::uint8_t>(user_id >> shift));
    return credential;
}

bool Credential::user_id(std::uint64_t& out) const {
    if (type != kCredentialBasic || identity.size() != 8)
        return false;
    out = 0;
    for (std::uint8_t byte : identity)
        out = (out << 8) | byte;
    return true;
}

void Credential::encode(Writer& out) const {
    out.u16(type);
    if (type == kCredentialBasic) {
        out.opaque(identity);
    } else {
        Writer chain;
        for (const auto& certificate : certificates)
            chain.opaque(certificate);
        out.vector(chain);
    }
}

bool Credential::decode(Reader& in) {
    if (!in.u16(type))
        return false;
    if (type == kCredentialBasic)
        return in.opaque(identity);
    if (type != kCredentialX509)
        return in.fail();
    Reader chain(ByteView{});
    if (!in.vector(chain))
        return false;
    certificates.clear();
    while (!chain.empty()) {
        Bytes certificate;
        if (!chain.opaque(certificate))
            return in.fail();
        certificates.push_back(std::move(certificate));
    }
    return true;
}

}  // namespace kiln::discordvoice::mls
