/*
** SignWithLabel / VerifyWithLabel with ECDSA P-256 and SHA-256 through EVP_DigestSign and
** EVP_DigestVerify. Signatures are DER (OpenSSL refuses non-canonical encodings on verify).
*/

#include "voice/mls/signature.hpp"

#include <string>

#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/p256.hpp"

namespace kiln::discordvoice::mls {
namespace {

Bytes sign_content(std::string_view label, ByteView content) {
    std::string full_label = "MLS 1.0 ";
    full_label += label;
    Writer out;
    out.opaque(as_bytes(full_label));
    out.opaque(content);
    return out.take();
}

}  // namespace

SignatureKey SignatureKey::generate() {
    SignatureKey key;
    key.key_ = p256_generate();
    key.public_key_ = p256_public_bytes(key.key_.get());
    return key;
}

SignatureKey SignatureKey::from_scalar(ByteView scalar) {
    SignatureKey key;
    key.key_ = p256_key_from_scalar(scalar);
    if (key.key_)
        key.public_key_ = p256_public_bytes(key.key_.get());
    return key;
}

Bytes SignatureKey::sign_with_label(std::string_view label, ByteView content) const {
    if (!key_)
        throw CryptoFailure("signing with an empty key");
    const Bytes message = sign_content(label, content);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestSignInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1)
        throw CryptoFailure("ECDSA init failed");
    std::size_t length = 0;
    if (EVP_DigestSign(ctx.get(), nullptr, &length, message.data(), message.size()) != 1)
        throw CryptoFailure("ECDSA size query failed");
    Bytes signature(length);
    if (EVP_DigestSign(ctx.get(), signature.data(), &length, message.data(), message.size()) != 1)
        throw CryptoFailure("ECDSA sign failed");
    signature.resize(length);
    return signature;
}

SignatureVerifier::SignatureVerifier(ByteView public_key) : key_(p256_public_key(public_key)) {}

bool SignatureVerifier::verify(std::string_view label, ByteView content, ByteView signature) const {
    if (!key_ || signature.empty())
        return false;
    const Bytes message = sign_content(label, content);
    EvpMdCtxPtr ctx(EVP_MD_CTX_new());
    if (!ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, EVP_sha256(), nullptr, key_.get()) != 1)
        throw CryptoFailure("ECDSA verify init failed");
    return EVP_DigestVerify(ctx.get(), signature.data(), signature.size(), message.data(),
                            message.size()) == 1;
}

bool verify_with_label(ByteView public_key, std::string_view label, ByteView content,
                       ByteView signature) {
    return SignatureVerifier(public_key).verify(label, content, signature);
}

bool valid_signature_public_key(ByteView public_key) {
    return p256_public_key(public_key) != nullptr;
}

}  // namespace kiln::discordvoice::mls
