/*
** Welcome messages: GroupSecrets encrypted to each new member's init key, and the GroupInfo
** encrypted under a key and nonce derived from the new epoch's welcome secret.
**
** Invariants: encodings and decryptions that hold the joiner or path secret are wiped after use.
*/

#include "voice/mls/welcome.hpp"

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/key_schedule.hpp"

namespace kiln::discordvoice::mls {

void GroupSecrets::encode(Writer& out) const {
    out.opaque(joiner_secret.view());
    out.present(path_secret.has_value());
    if (path_secret)
        out.opaque(path_secret->view());
    Writer psk_list;
    for (const auto& psk : psks)
        psk.encode(psk_list);
    out.vector(psk_list);
}

bool GroupSecrets::decode(Reader& in) {
    bool has_path_secret = false;
    if (!in.opaque(joiner_secret) || !in.present(has_path_secret))
        return false;
    path_secret.reset();
    if (has_path_secret) {
        Secret value;
        if (!in.opaque(value))
            return false;
        path_secret = std::move(value);
    }
    Reader psk_list(ByteView{});
    if (!in.vector(psk_list))
        return false;
    psks.clear();
    while (!psk_list.empty()) {
        PreSharedKeyId psk;
        if (!psk.decode(psk_list))
            return in.fail();
        psks.push_back(std::move(psk));
    }
    return true;
}

void Welcome::encode(Writer& out) const {
    out.u16(cipher_suite);
    Writer entries;
    for (const auto& entry : secrets) {
        entries.opaque(entry.new_member);
        entry.encrypted_group_secrets.encode(entries);
    }
    out.vector(entries);
    out.opaque(encrypted_group_info);
}

bool Welcome::decode(Reader& in) {
    Reader entries(ByteView{});
    if (!in.u16(cipher_suite) || !in.vector(entries))
        return false;
    secrets.clear();
    while (!entries.empty()) {
        EncryptedGroupSecrets entry;
        if (!entries.opaque(entry.new_member) || !entry.encrypted_group_secrets.decode(entries))
            return in.fail();
        secrets.push_back(std::move(entry));
    }
    return in.opaque(encrypted_group_info);
}

Bytes Welcome::encoded() const {
    Writer out;
    encode(out);
    return out.take();
}

Welcome make_welcome(const GroupInfo& group_info, const Secret& joiner_secret,
                     const Secret& welcome_secret,
                     const std::vector<WelcomeRecipient>& recipients) {
    Welcome welcome;
    welcome.cipher_suite = kCipherSuite;
    Writer info;
    group_info.encode(info);
    welcome.encrypted_group_info =
        aead_seal(welcome_key(welcome_secret.view()).view(),
                  welcome_nonce(welcome_secret.view()).view(), {}, info.bytes());
    for (const auto& recipient : recipients) {
        GroupSecrets secrets;
        secrets.joiner_secret = joiner_secret;
        if (recipient.path_secret != nullptr)
            secrets.path_secret = *recipient.path_secret;
        Writer plaintext;
        secrets.encode(plaintext);
        EncryptedGroupSecrets entry;
        entry.new_member = recipient.key_package->ref();
        const bool sealed = encrypt_with_label(recipient.key_package->init_key, "Welcome",
                                               welcome.encrypted_group_info, plaintext.bytes(),
                                               entry.encrypted_group_secrets);
        plaintext.wipe();
        if (!sealed)
            throw CryptoFailure("encryption to a validated init key failed");
        welcome.secrets.push_back(std::move(entry));
    }
    return welcome;
}

const char* open_welcome(const Welcome& welcome, const KeyPackage& key_package,
                         const HpkePrivateKey& init_key, GroupSecrets& secrets,
                         GroupInfo& group_info) {
    if (welcome.cipher_suite != kCipherSuite || key_package.cipher_suite != kCipherSuite)
        return "the Welcome is for another cipher suite";
    const Bytes ref = key_package.ref();
    const EncryptedGroupSecrets* ours = nullptr;
    for (const auto& entry : welcome.secrets) {
        if (equal_bytes(entry.new_member, ref))
            ours = &entry;
    }
    if (ours == nullptr)
        return "the Welcome is not for our key package";
    Secret plaintext;
    if (!decrypt_with_label(init_key, "Welcome", welcome.encrypted_group_info,
                            ours->encrypted_group_secrets, plaintext)) {
        return "the group secrets do not decrypt";
    }
    Reader secrets_reader(plaintext.view());
    if (!secrets.decode(secrets_reader) || !secrets_reader.done())
        return "malformed group secrets";
    if (!secrets.psks.empty())
        return "the Welcome needs pre-shared keys";
    if (secrets.joiner_secret.size() != kHashSize ||
        (secrets.path_secret && secrets.path_secret->size() != kHashSize)) {
        return "group secrets of the wrong length";
    }

    const Secret welcome_secret =
        welcome_secret_from_joiner(secrets.joiner_secret.view(), no_psk_secret().view());
    Secret info_bytes;
    if (!aead_open(welcome_key(welcome_secret.view()).view(),
                   welcome_nonce(welcome_secret.view()).view(), {}, welcome.encrypted_group_info,
                   info_bytes)) {
        return "the GroupInfo does not decrypt";
    }
    Reader info_reader(info_bytes.view());
    if (!group_info.decode(info_reader) || !info_reader.done())
        return "malformed GroupInfo";
    return nullptr;
}

}  // namespace kiln::discordvoice::mls
