#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/group_info.hpp"
#include "voice/mls/hpke.hpp"
#include "voice/mls/key_package.hpp"
#include "voice/mls/proposal.hpp"

namespace kiln::discordvoice::mls {

// GroupSecrets: what a Welcome encrypts to each new member's init key.
struct GroupSecrets {
    Secret joiner_secret;
    std::optional<Secret> path_secret;
    std::vector<PreSharedKeyId> psks;

    // The encoding holds secrets: callers wipe the writer afterwards.
    void encode(Writer& out) const;
    bool decode(Reader& in);
};

struct EncryptedGroupSecrets {
    Bytes new_member;  // KeyPackageRef
    HpkeCiphertext encrypted_group_secrets;
};

struct Welcome {
    std::uint16_t cipher_suite = 0;
    std::vector<EncryptedGroupSecrets> secrets;
    Bytes encrypted_group_info;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    Bytes encoded() const;
};

// One new member of a Welcome: its key package and the path secret of the lowest node it shares
// with the committer (absent when the commit had no path).
struct WelcomeRecipient {
    const KeyPackage* key_package;
    const Secret* path_secret;
};

// Builds a Welcome: the GroupInfo encrypted under the welcome key and nonce, the GroupSecrets
// (joiner secret, path secret) encrypted to each new member's init key with the encrypted
// GroupInfo as context.
Welcome make_welcome(const GroupInfo& group_info, const Secret& joiner_secret,
                     const Secret& welcome_secret, const std::vector<WelcomeRecipient>& recipients);

// Opens a Welcome for one of our key packages: finds our entry by KeyPackageRef, decrypts the
// GroupSecrets with our init key, derives the welcome secret (no PSKs) and decrypts the
// GroupInfo. Returns nullptr on success, otherwise the reason.
const char* open_welcome(const Welcome& welcome, const KeyPackage& key_package,
                         const HpkePrivateKey& init_key, GroupSecrets& secrets,
                         GroupInfo& group_info);

}  // namespace kiln::discordvoice::mls
