/*
** NIST P-256 on OpenSSL 3.0 without deprecated EC_KEY calls: points through EC_POINT (decoding
** checks that a point is on the curve), keys built with EVP_PKEY_fromdata, ECDH through
** EVP_PKEY_derive with peer validation.
**
** Invariants: only the uncompressed form is accepted for public keys; private scalars are in
** [1, n-1]; BIGNUMs that held a scalar are freed with BN_clear_free.
*/

#include "voice/mls/p256.hpp"

#include <openssl/core_names.h>
#include <openssl/obj_mac.h>

#include "voice/mls/cipher_suite.hpp"

namespace kiln::discordvoice::mls {
namespace {

constexpr char kGroupName[] = "prime256v1";

void require(bool ok, const char* what) {
    if (!ok)
        throw CryptoFailure(what);
}

EcGroupPtr curve() {
    EcGroupPtr group(EC_GROUP_new_by_curve_name(NID_X9_62_prime256v1));
    require(group != nullptr, "P-256 unavailable");
    return group;
}

BignumPtr scalar_number(ByteView scalar) {
    BignumPtr number(BN_secure_new());
    require(number != nullptr, "BIGNUM allocation failed");
    require(BN_bin2bn(scalar.data(), static_cast<int>(scalar.size()), number.get()) != nullptr,
            "BN_bin2bn failed");
    return number;
}

EvpPkeyPtr key_from_params(ByteView public_key, const BIGNUM* scalar) {
    ParamBuildPtr build(OSSL_PARAM_BLD_new());
    require(build != nullptr, "OSSL_PARAM_BLD allocation failed");
    require(OSSL_PARAM_BLD_push_utf8_string(build.get(), OSSL_PKEY_PARAM_GROUP_NAME, kGroupName,
                                            0) == 1 &&
                OSSL_PARAM_BLD_push_octet_string(build.get(), OSSL_PKEY_PARAM_PUB_KEY,
                                                 public_key.data(), public_key.size()) == 1,
            "OSSL_PARAM_BLD push failed");
    if (scalar != nullptr) {
        require(OSSL_PARAM_BLD_push_BN(build.get(), OSSL_PKEY_PARAM_PRIV_KEY, scalar) == 1,
                "OSSL_PARAM_BLD push failed");
    }
    ParamPtr params(OSSL_PARAM_BLD_to_param(build.get()));
    require(params != nullptr, "OSSL_PARAM_BLD_to_param failed");
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_name(nullptr, "EC", nullptr));
    require(ctx != nullptr && EVP_PKEY_fromdata_init(ctx.get()) == 1, "EC key import failed");
    EVP_PKEY* key = nullptr;
    const int selection = scalar != nullptr ? EVP_PKEY_KEYPAIR : EVP_PKEY_PUBLIC_KEY;
    if (EVP_PKEY_fromdata(ctx.get(), &key, selection, params.get()) != 1)
        return nullptr;
    return EvpPkeyPtr(key);
}

}  // namespace

namespace {

// The scalar as a BIGNUM when it is in [1, n-1] on `group`; nullptr otherwise.
BignumPtr scalar_in_range(const EC_GROUP* group, ByteView scalar) {
    if (scalar.size() != kP256ScalarSize)
        return nullptr;
    BignumPtr number = scalar_number(scalar);
    if (BN_is_zero(number.get()) || BN_cmp(number.get(), EC_GROUP_get0_order(group)) >= 0)
        return nullptr;
    return number;
}

Bytes public_point(const EC_GROUP* group, const BIGNUM* scalar) {
    BnCtxPtr bn_ctx(BN_CTX_secure_new());
    EcPointPtr point(EC_POINT_new(group));
    require(bn_ctx != nullptr && point != nullptr, "EC allocation failed");
    require(EC_POINT_mul(group, point.get(), scalar, nullptr, nullptr, bn_ctx.get()) == 1,
            "EC_POINT_mul failed");
    Bytes public_key(kP256PointSize);
    require(EC_POINT_point2oct(group, point.get(), POINT_CONVERSION_UNCOMPRESSED, public_key.data(),
                               public_key.size(), bn_ctx.get()) == kP256PointSize,
            "EC_POINT_point2oct failed");
    return public_key;
}

}  // namespace

bool p256_public_from_scalar(ByteView scalar, Bytes& public_key) {
    EcGroupPtr group = curve();
    BignumPtr number = scalar_in_range(group.get(), scalar);
    if (!number)
        return false;
    public_key = public_point(group.get(), number.get());
    return true;
}

EvpPkeyPtr p256_key_from_scalar(ByteView scalar) {
    EcGroupPtr group = curve();
    BignumPtr number = scalar_in_range(group.get(), scalar);
    if (!number)
        return nullptr;
    return key_from_params(public_point(group.get(), number.get()), number.get());
}

EvpPkeyPtr p256_public_key(ByteView public_key) {
    // Only the uncompressed form (which cannot encode the point at infinity). The import decodes
    // the point with EC_POINT_oct2point, which refuses points that are not on the curve.
    if (public_key.size() != kP256PointSize || public_key[0] != 0x04)
        return nullptr;
    return key_from_params(public_key, nullptr);
}

EvpPkeyPtr p256_generate() {
    EVP_PKEY* key = EVP_PKEY_Q_keygen(nullptr, nullptr, "EC", "P-256");
    require(key != nullptr, "P-256 key generation failed");
    return EvpPkeyPtr(key);
}

Bytes p256_public_bytes(EVP_PKEY* key) {
    Bytes out(kP256PointSize);
    std::size_t written = 0;
    require(EVP_PKEY_get_octet_string_param(key, OSSL_PKEY_PARAM_PUB_KEY, out.data(), out.size(),
                                            &written) == 1 &&
                written == kP256PointSize && out[0] == 0x04,
            "P-256 public key export failed");
    return out;
}

Secret p256_private_scalar(EVP_PKEY* key) {
    BIGNUM* raw = nullptr;
    require(EVP_PKEY_get_bn_param(key, OSSL_PKEY_PARAM_PRIV_KEY, &raw) == 1,
            "P-256 private key export failed");
    BignumPtr number(raw);
    Secret out;
    require(BN_bn2binpad(number.get(), out.resize_for_output(kP256ScalarSize),
                         static_cast<int>(kP256ScalarSize)) == static_cast<int>(kP256ScalarSize),
            "P-256 private key export failed");
    return out;
}

bool p256_ecdh(EVP_PKEY* private_key, EVP_PKEY* peer, Secret& shared) {
    EvpPkeyCtxPtr ctx(EVP_PKEY_CTX_new_from_pkey(nullptr, private_key, nullptr));
    require(ctx != nullptr && EVP_PKEY_derive_init(ctx.get()) == 1, "ECDH init failed");
    if (EVP_PKEY_derive_set_peer(ctx.get(), peer) != 1)
        return false;
    std::size_t length = 0;
    require(EVP_PKEY_derive(ctx.get(), nullptr, &length) == 1 && length == kP256ScalarSize,
            "ECDH size query failed");
    Secret out;
    if (EVP_PKEY_derive(ctx.get(), out.resize_for_output(length), &length) != 1 ||
        length != kP256ScalarSize) {
        return false;
    }
    shared = std::move(out);
    return true;
}

}  // namespace kiln::discordvoice::mls
