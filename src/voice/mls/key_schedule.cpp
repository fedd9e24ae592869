/*
** The MLS key schedule: joiner, welcome and epoch secrets, the secrets derived from each epoch,
** the exporter, the transcript hashes and the confirmation tag.
**
** Invariants: every derived value is a Secret; the previous epoch's init secret is only read.
*/

#include "voice/mls/key_schedule.hpp"

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/hpke.hpp"

namespace kiln::discordvoice::mls {
namespace {

void derive_from_epoch_secret(EpochSecrets& out, ByteView epoch_secret) {
    out.sender_data_secret = derive_secret(epoch_secret, "sender data");
    out.encryption_secret = derive_secret(epoch_secret, "encryption");
    out.exporter_secret = derive_secret(epoch_secret, "exporter");
    out.external_secret = derive_secret(epoch_secret, "external");
    out.confirmation_key = derive_secret(epoch_secret, "confirm");
    out.membership_key = derive_secret(epoch_secret, "membership");
    out.resumption_psk = derive_secret(epoch_secret, "resumption");
    out.epoch_authenticator = derive_secret(epoch_secret, "authentication");
    out.init_secret = derive_secret(epoch_secret, "init");
}

}  // namespace

EpochSecrets EpochSecrets::from_commit(ByteView previous_init_secret, ByteView commit_secret,
                                       ByteView psk_secret, ByteView group_context) {
    const Secret extracted = hkdf_extract(previous_init_secret, commit_secret);
    const Secret joiner = expand_with_label(extracted.view(), "joiner", group_context, kHashSize);
    return from_joiner(joiner.view(), psk_secret, group_context);
}

EpochSecrets EpochSecrets::from_joiner(ByteView joiner_secret, ByteView psk_secret,
                                       ByteView group_context) {
    EpochSecrets out;
    out.joiner_secret = Secret(joiner_secret);
    const Secret member = hkdf_extract(joiner_secret, psk_secret);
    out.welcome_secret = derive_secret(member.view(), "welcome");
    const Secret epoch = expand_with_label(member.view(), "epoch", group_context, kHashSize);
    derive_from_epoch_secret(out, epoch.view());
    return out;
}

EpochSecrets EpochSecrets::from_epoch_secret(ByteView epoch_secret) {
    EpochSecrets out;
    derive_from_epoch_secret(out, epoch_secret);
    return out;
}

Secret EpochSecrets::export_secret(std::string_view label, ByteView context,
                                   std::size_t length) const {
    const Secret derived = derive_secret(exporter_secret.view(), label);
    return expand_with_label(derived.view(), "exported", hash(context),
                             static_cast<std::uint16_t>(length));
}

Bytes EpochSecrets::external_public_key() const {
    return HpkePrivateKey::derive(external_secret.view()).public_key();
}

Secret no_psk_secret() {
    return Secret::zero(kHashSize);
}

Secret welcome_secret_from_joiner(ByteView joiner_secret, ByteView psk_secret) {
    const Secret member = hkdf_extract(joiner_secret, psk_secret);
    return derive_secret(member.view(), "welcome");
}

Secret welcome_key(ByteView welcome_secret) {
    return expand_with_label(welcome_secret, "key", {}, kAeadKeySize);
}

Secret welcome_nonce(ByteView welcome_secret) {
    return expand_with_label(welcome_secret, "nonce", {}, kAeadNonceSize);
}

Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash) {
    return mac(confirmation_key, confirmed_transcript_hash);
}

Bytes next_confirmed_transcript_hash(ByteView interim_transcript_hash, ByteView confirmed_input) {
    Bytes input(interim_transcript_hash.begin(), interim_transcript_hash.end());
    append(input, confirmed_input);
    return hash(input);
}

Bytes next_interim_transcript_hash(ByteView confirmed_transcript_hash, ByteView tag) {
    Writer input;
    input.raw(confirmed_transcript_hash);
    input.opaque(tag);
    return hash(input.bytes());
}

}  // namespace kiln::discordvoice::mls
