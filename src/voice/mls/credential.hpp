#pragma once

#include <cstdint>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"

namespace kiln::discordvoice::mls {

inline constexpr std::uint16_t kCredentialBasic = 1;
inline constexpr std::uint16_t kCredentialX509 = 2;

// Credential: a basic identity or an X.509 chain. Other credential types cannot be decoded.
struct Credential {
    std::uint16_t type = kCredentialBasic;
    Bytes identity;                   // basic
    std::vector<Bytes> certificates;  // x509

    // A basic credential carrying a user id as 8 big-endian bytes.
    static Credential for_user(std::uint64_t user_id);
    // The user id of a basic credential with an 8-byte identity.
    bool user_id(std::uint64_t& out) const;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const Credential&) const = default;
};

}  // namespace kiln::discordvoice::mls
