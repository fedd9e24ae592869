#pragma once

#include <cstddef>
#include <string_view>

#include "voice/mls/bytes.hpp"

namespace kiln::discordvoice::mls {

// The secrets of one epoch, derived as the MLS key schedule prescribes.
struct EpochSecrets {
    Secret joiner_secret;
    Secret welcome_secret;
    Secret sender_data_secret;
    Secret encryption_secret;
    Secret exporter_secret;
    Secret external_secret;
    Secret confirmation_key;
    Secret membership_key;
    Secret resumption_psk;
    Secret epoch_authenticator;
    Secret init_secret;  // carried into the next epoch

    // A new epoch from the previous init secret, the commit secret, the PSK secret (all zero
    // without PSKs) and the encoded GroupContext of the new epoch.
    static EpochSecrets from_commit(ByteView previous_init_secret, ByteView commit_secret,
                                    ByteView psk_secret, ByteView group_context);
    // An epoch entered through a Welcome.
    static EpochSecrets from_joiner(ByteView joiner_secret, ByteView psk_secret,
                                    ByteView group_context);
    // The first epoch of a new group: its epoch secret is random.
    static EpochSecrets from_epoch_secret(ByteView epoch_secret);

    // MLS-Exporter(label, context, length).
    Secret export_secret(std::string_view label, ByteView context, std::size_t length) const;
    // The public half of KEM.DeriveKeyPair(external_secret).
    Bytes external_public_key() const;
};

// The all-zero PSK secret used when a commit carries no PSKs.
Secret no_psk_secret();

// The welcome secret of an epoch from its joiner secret alone (what a joiner needs before it
// can read the GroupContext).
Secret welcome_secret_from_joiner(ByteView joiner_secret, ByteView psk_secret);

// welcome_key and welcome_nonce from a welcome secret.
Secret welcome_key(ByteView welcome_secret);
Secret welcome_nonce(ByteView welcome_secret);

// confirmation_tag = MAC(confirmation_key, confirmed_transcript_hash).
Bytes confirmation_tag(ByteView confirmation_key, ByteView confirmed_transcript_hash);

// The transcript hash updates: the confirmed hash over the interim hash and
// ConfirmedTranscriptHashInput (wire format, FramedContent, signature), the interim hash over the
// confirmed hash and the confirmation tag.
Bytes next_confirmed_transcript_hash(ByteView interim_transcript_hash, ByteView confirmed_input);
Bytes next_interim_transcript_hash(ByteView confirmed_transcript_hash, ByteView confirmation_tag);

}  // namespace kiln::discordvoice::mls
