/*
** HPKE base mode written out by hand (OpenSSL 3.0 has no HPKE API): DHKEM(P-256, HKDF-SHA256)
** with DeriveKeyPair's rejection sampling, the labelled HKDF of RFC 9180, the key schedule,
** single-shot Seal/Open with AES-128-GCM, and MLS's EncryptWithLabel on top.
**
** Invariants: every public key taken from outside is decoded as an uncompressed point on the
** curve before use (p256_public_key) and validated again by the ECDH provider; shared secrets,
** key schedule outputs and private scalars are Secret values.
*/

#include "voice/mls/hpke.hpp"

#include <string>

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/p256.hpp"

namespace kiln::discordvoice::mls {
namespace {

constexpr std::uint16_t kKemId = 0x0010;   // DHKEM(P-256, HKDF-SHA256)
constexpr std::uint16_t kKdfId = 0x0001;   // HKDF-SHA256
constexpr std::uint16_t kAeadId = 0x0001;  // AES-128-GCM
constexpr std::size_t kSecretSize = 32;    // Nsecret

Bytes kem_suite_id() {
    Writer out;
    out.raw(as_bytes("KEM"));
    out.u16(kKemId);
    return out.take();
}

Bytes hpke_suite_id() {
    Writer out;
    out.raw(as_bytes("HPKE"));
    out.u16(kKemId);
    out.u16(kKdfId);
    out.u16(kAeadId);
    return out.take();
}

Secret labeled_extract(ByteView suite_id, ByteView salt, std::string_view label, ByteView ikm) {
    Bytes input;
    append(input, as_bytes("HPKE-v1"));
    append(input, suite_id);
    append(input, as_bytes(label));
    append(input, ikm);
    Secret prk = hkdf_extract(salt, input);
    wipe_bytes(input);
    return prk;
}

Secret labeled_expand(ByteView suite_id, ByteView prk, std::string_view label, ByteView info,
                      std::size_t length) {
    Writer input;
    input.u16(static_cast<std::uint16_t>(length));
    input.raw(as_bytes("HPKE-v1"));
    input.raw(suite_id);
    input.raw(as_bytes(label));
    input.raw(info);
    return hkdf_expand(prk, input.bytes(), length);
}

Secret extract_and_expand(ByteView dh, ByteView kem_context) {
    const Bytes suite = kem_suite_id();
    Secret eae_prk = labeled_extract(suite, {}, "eae_prk", dh);
    return labeled_expand(suite, eae_prk.view(), "shared_secret", kem_context, kSecretSize);
}

}  // namespace

HpkePrivateKey HpkePrivateKey::derive(ByteView ikm) {
    const Bytes suite = kem_suite_id();
    Secret dkp_prk = labeled_extract(suite, {}, "dkp_prk", ikm);
    for (unsigned counter = 0; counter <= 255; ++counter) {
        const std::uint8_t counter_byte = static_cast<std::uint8_t>(counter);
        // The bitmask for P-256 is 0xFF: the candidate is used as it is.
        Secret candidate = labeled_expand(suite, dkp_prk.view(), "candidate",
                                          ByteView(&counter_byte, 1), kP256ScalarSize);
        HpkePrivateKey key = from_scalar(candidate.view());
        if (key.valid())
            return key;
    }
    // Reached with probability about 2^-8192.
    throw CryptoFailure("DeriveKeyPair found no scalar");
}

HpkePrivateKey HpkePrivateKey::generate() {
    return derive(random_secret(kP256ScalarSize).view());
}

HpkePrivateKey HpkePrivateKey::from_scalar(ByteView scalar) {
    HpkePrivateKey key;
    key.key_ = p256_key_from_scalar(scalar);
    if (key.key_)
        key.public_key_ = p256_public_bytes(key.key_.get());
    return key;
}

Secret HpkePrivateKey::scalar() const {
    if (!key_)
        return {};
    return p256_private_scalar(key_.get());
}

void HpkeCiphertext::encode(Writer& out) const {
    out.opaque(kem_output);
    out.opaque(ciphertext);
}

bool HpkeCiphertext::decode(Reader& in) {
    return in.opaque(kem_output) && in.opaque(ciphertext);
}

namespace hpke {

bool encap(ByteView recipient_public, const HpkePrivateKey* ephemeral, Secret& shared, Bytes& enc) {
    EvpPkeyPtr recipient = p256_public_key(recipient_public);
    if (!recipient)
        return false;
    const HpkePrivateKey fresh =
        ephemeral != nullptr ? HpkePrivateKey() : HpkePrivateKey::generate();
    const HpkePrivateKey& sender = ephemeral != nullptr ? *ephemeral : fresh;
    Secret dh;
    if (!p256_ecdh(sender.key(), recipient.get(), dh))
        return false;
    enc = sender.public_key();
    Bytes kem_context = enc;
    append(kem_context, recipient_public);
    shared = extract_and_expand(dh.view(), kem_context);
    return true;
}

bool decap(ByteView enc, const HpkePrivateKey& recipient, Secret& shared) {
    EvpPkeyPtr sender = p256_public_key(enc);
    if (!sender || !recipient.valid())
        return false;
    Secret dh;
    if (!p256_ecdh(recipient.key(), sender.get(), dh))
        return false;
    Bytes kem_context(enc.begin(), enc.end());
    append(kem_context, recipient.public_key());
    shared = extract_and_expand(dh.view(), kem_context);
    return true;
}

Context key_schedule_base(ByteView shared_secret, ByteView info) {
    const Bytes suite = hpke_suite_id();
    Secret psk_id_hash = labeled_extract(suite, {}, "psk_id_hash", {});
    Secret info_hash = labeled_extract(suite, {}, "info_hash", info);
    Bytes context{0x00};  // mode_base
    append(context, psk_id_hash.view());
    append(context, info_hash.view());
    Secret secret = labeled_extract(suite, shared_secret, "secret", {});
    Context out;
    out.key = labeled_expand(suite, secret.view(), "key", context, kAeadKeySize);
    out.base_nonce = labeled_expand(suite, secret.view(), "base_nonce", context, kAeadNonceSize);
    out.exporter_secret = labeled_expand(suite, secret.view(), "exp", context, kHashSize);
    return out;
}

Secret export_secret(const Context& context, ByteView exporter_context, std::size_t length) {
    return labeled_expand(hpke_suite_id(), context.exporter_secret.view(), "sec", exporter_context,
                          length);
}

bool seal_base(ByteView recipient_public, ByteView info, ByteView aad, ByteView plaintext,
               HpkeCiphertext& out, const HpkePrivateKey* ephemeral) {
    Secret shared;
    Bytes enc;
    if (!encap(recipient_public, ephemeral, shared, enc))
        return false;
    const Context context = key_schedule_base(shared.view(), info);
    out.kem_output = std::move(enc);
    out.ciphertext = aead_seal(context.key.view(), context.base_nonce.view(), aad, plaintext);
    return true;
}

bool open_base(const HpkePrivateKey& recipient, ByteView enc, ByteView info, ByteView aad,
               ByteView ciphertext, Secret& plaintext) {
    Secret shared;
    if (!decap(enc, recipient, shared))
        return false;
    const Context context = key_schedule_base(shared.view(), info);
    return aead_open(context.key.view(), context.base_nonce.view(), aad, ciphertext, plaintext);
}

}  // namespace hpke

namespace {

Bytes encrypt_context(std::string_view label, ByteView context) {
    std::string full_label = "MLS 1.0 ";
    full_label += label;
    Writer out;
    out.opaque(as_bytes(full_label));
    out.opaque(context);
    return out.take();
}

}  // namespace

bool encrypt_with_label(ByteView public_key, std::string_view label, ByteView context,
                        ByteView plaintext, HpkeCiphertext& out) {
    return hpke::seal_base(public_key, encrypt_context(label, context), {}, plaintext, out);
}

bool decrypt_with_label(const HpkePrivateKey& key, std::string_view label, ByteView context,
                        const HpkeCiphertext& in, Secret& plaintext) {
    return hpke::open_base(key, in.kem_output, encrypt_context(label, context), {}, in.ciphertext,
                           plaintext);
}

bool valid_hpke_public_key(ByteView public_key) {
    return p256_public_key(public_key) != nullptr;
}

}  // namespace kiln::discordvoice::mls
