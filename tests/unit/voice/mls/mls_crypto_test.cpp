#include <gtest/gtest.h>

#include "mls_test_vectors.hpp"
#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/hpke.hpp"
#include "voice/mls/signature.hpp"

namespace {

using namespace kiln::discordvoice::mls;
using kiln::mls_test::hex;
using kiln::mls_test::to_hex;

Bytes bytes_of(const kiln::Json& value) {
    return hex(value);
}

TEST(MlsCrypto, CryptoBasicsVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "crypto-basics");
    ASSERT_TRUE(vectors.is_array());
    for (const auto& v : vectors.as_array()) {
        ASSERT_EQ(v.get_int("cipher_suite", 0), 2);

        const auto& ref = v.get("ref_hash");
        EXPECT_EQ(to_hex(ref_hash(ref.get_string("label", ""), bytes_of(ref.get("value")))),
                  ref.get_string("out", ""));

        const auto& expand = v.get("expand_with_label");
        EXPECT_EQ(
            to_hex(expand_with_label(bytes_of(expand.get("secret")), expand.get_string("label", ""),
                                     bytes_of(expand.get("context")),
                                     static_cast<std::uint16_t>(expand.get_int("length", 0)))
                       .view()),
            expand.get_string("out", ""));

        const auto& derive = v.get("derive_secret");
        EXPECT_EQ(
            to_hex(derive_secret(bytes_of(derive.get("secret")), derive.get_string("label", ""))
                       .view()),
            derive.get_string("out", ""));

        const auto& tree = v.get("derive_tree_secret");
        EXPECT_EQ(
            to_hex(derive_tree_secret(bytes_of(tree.get("secret")), tree.get_string("label", ""),
                                      static_cast<std::uint32_t>(tree.get_int("generation", 0)),
                                      static_cast<std::uint16_t>(tree.get_int("length", 0)))
                       .view()),
            tree.get_string("out", ""));

        const auto& sign = v.get("sign_with_label");
        const Bytes pub = bytes_of(sign.get("pub"));
        const std::string label = sign.get_string("label", "");
        const Bytes content = bytes_of(sign.get("content"));
        EXPECT_TRUE(verify_with_label(pub, label, content, bytes_of(sign.get("signature"))));
        const SignatureKey key = SignatureKey::from_scalar(bytes_of(sign.get("priv")));
        ASSERT_TRUE(key.valid());
        EXPECT_EQ(key.public_key(), pub);
        EXPECT_TRUE(verify_with_label(pub, label, content, key.sign_with_label(label, content)));
        EXPECT_FALSE(verify_with_label(pub, label + "x", content, bytes_of(sign.get("signature"))));

        const auto& enc = v.get("encrypt_with_label");
        const HpkePrivateKey priv = HpkePrivateKey::from_scalar(bytes_of(enc.get("priv")));
        ASSERT_TRUE(priv.valid());
        EXPECT_EQ(priv.public_key(), bytes_of(enc.get("pub")));
        const std::string enc_label = enc.get_string("label", "");
        const Bytes context = bytes_of(enc.get("context"));
        HpkeCiphertext given{bytes_of(enc.get("kem_output")), bytes_of(enc.get("ciphertext"))};
        Secret plaintext;
        ASSERT_TRUE(decrypt_with_label(priv, enc_label, context, given, plaintext));
        EXPECT_EQ(to_hex(plaintext.view()), enc.get_string("plaintext", ""));
        HpkeCiphertext fresh;
        ASSERT_TRUE(encrypt_with_label(priv.public_key(), enc_label, context,
                                       bytes_of(enc.get("plaintext")), fresh));
        Secret again;
        ASSERT_TRUE(decrypt_with_label(priv, enc_label, context, fresh, again));
        EXPECT_EQ(to_hex(again.view()), enc.get_string("plaintext", ""));
        // Another context must not open it.
        EXPECT_FALSE(decrypt_with_label(priv, enc_label, Bytes{1, 2, 3}, fresh, again));
    }
}

TEST(MlsCodec, DeserializationVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "deserialization");
    for (const auto& v : vectors.as_array()) {
        const Bytes header = bytes_of(v.get("vlbytes_header"));
        std::uint64_t length = 0;
        std::size_t size = 0;
        ASSERT_TRUE(decode_varint(header, length, size)) << v.get_string("vlbytes_header", "");
        EXPECT_EQ(size, header.size());
        EXPECT_EQ(length, static_cast<std::uint64_t>(v.get_int("length", -1)));
        Writer again;
        again.varint(length);
        EXPECT_EQ(again.bytes(), header);
    }
}

TEST(MlsCodec, MalformedVarintsAndShortInputAreRefused) {
    struct Case {
        Bytes input;
        const char* why;
    };
    const Case cases[] = {
        {{0x40, 0x3f}, "two-byte form of a one-byte value"},
        {{0x80, 0x00, 0x3f, 0xff}, "four-byte form of a two-byte value"},
        {{0xc0, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x01}, "reserved 11 prefix"},
        {{0x40}, "truncated header"},
        {{0x05, 1, 2}, "length past the end"},
    };
    for (const auto& c : cases) {
        Reader reader(c.input);
        ByteView body;
        EXPECT_FALSE(reader.opaque(body)) << c.why;
        EXPECT_FALSE(reader.ok()) << c.why;
        std::uint8_t later = 0;
        EXPECT_FALSE(reader.u8(later)) << "a failed reader stays failed: " << c.why;
    }
    const Bytes bad_presence{2};
    Reader optional_reader(bad_presence);
    bool present = false;
    EXPECT_FALSE(optional_reader.present(present)) << "presence octet 2";
}

// RFC 9180 A.3.1: DHKEM(P-256, HKDF-SHA256), HKDF-SHA256, AES-128-GCM, base mode.
TEST(MlsHpke, Rfc9180BaseModeVector) {
    const Bytes info = hex("4f6465206f6e2061204772656369616e2055726e");
    const HpkePrivateKey ephemeral = HpkePrivateKey::derive(
        hex("4270e54ffd08d79d5928020af4686d8f6b7d35dbe470265f1f5aa22816ce860e"));
    const HpkePrivateKey recipient = HpkePrivateKey::derive(
        hex("668b37171f1072f3cf12ea8a236a45df23fc13b82af3609ad1e354f6ef817550"));
    EXPECT_EQ(to_hex(ephemeral.scalar().view()),
              "4995788ef4b9d6132b249ce59a77281493eb39af373d236a1fe415cb0c2d7beb");
    EXPECT_EQ(to_hex(ephemeral.public_key()),
              "04a92719c6195d5085104f469a8b9814d5838ff72b60501e2c4466e5e67b325ac98536d7b61a1af4"
              "b78e5b7f951c0900be863c403ce65c9bfcb9382657222d18c4");
    EXPECT_EQ(to_hex(recipient.scalar().view()),
              "f3ce7fdae57e1a310d87f1ebbde6f328be0a99cdbcadf4d6589cf29de4b8ffd2");
    EXPECT_EQ(to_hex(recipient.public_key()),
              "04fe8c19ce0905191ebc298a9245792531f26f0cece2460639e8bc39cb7f706a826a779b4cf969b8"
              "a0e539c7f62fb3d30ad6aa8f80e30f1d128aafd68a2ce72ea0");

    Secret shared;
    Bytes enc;
    ASSERT_TRUE(hpke::encap(recipient.public_key(), &ephemeral, shared, enc));
    EXPECT_EQ(enc, ephemeral.public_key());
    EXPECT_EQ(to_hex(shared.view()),
              "c0d26aeab536609a572b07695d933b589dcf363ff9d93c93adea537aeabb8cb8");
    Secret decapped;
    ASSERT_TRUE(hpke::decap(enc, recipient, decapped));
    EXPECT_EQ(to_hex(decapped.view()), to_hex(shared.view()));

    const hpke::Context context = hpke::key_schedule_base(shared.view(), info);
    EXPECT_EQ(to_hex(context.key.view()), "868c066ef58aae6dc589b6cfdd18f97e");
    EXPECT_EQ(to_hex(context.base_nonce.view()), "4e0bc5018beba4bf004cca59");
    EXPECT_EQ(to_hex(context.exporter_secret.view()),
              "14ad94af484a7ad3ef40e9f3be99ecc6fa9036df9d4920548424df127ee0d99f");

    const Bytes pt = hex("4265617574792069732074727574682c20747275746820626561757479");
    const Bytes aad = hex("436f756e742d30");
    HpkeCiphertext sealed;
    ASSERT_TRUE(hpke::seal_base(recipient.public_key(), info, aad, pt, sealed, &ephemeral));
    EXPECT_EQ(to_hex(sealed.ciphertext),
              "5ad590bb8baa577f8619db35a36311226a896e7342a6d836d8b7bcd2f20b6c7f9076ac232e3ab252"
              "3f39513434");
    Secret opened;
    ASSERT_TRUE(
        hpke::open_base(recipient, sealed.kem_output, info, aad, sealed.ciphertext, opened));
    EXPECT_EQ(Bytes(opened.bytes()), pt);

    struct Export {
        const char* context;
        const char* value;
    };
    const Export exports[] = {
        {"", "5e9bc3d236e1911d95e65b576a8a86d478fb827e8bdfe77b741b289890490d4d"},
        {"00", "6cff87658931bda83dc857e6353efe4987a201b849658d9b047aab4cf216e796"},
        {"54657374436f6e74657874",
         "d8f1ea7942adbba7412c6d431c62d01371ea476b823eb697e1f6e6cae1dab85a"},
    };
    for (const auto& e : exports)
        EXPECT_EQ(to_hex(hpke::export_secret(context, hex(e.context), 32).view()), e.value);
}

TEST(MlsHpke, PeerPointsAreChecked) {
    const HpkePrivateKey recipient = HpkePrivateKey::generate();
    Bytes off_curve = recipient.public_key();
    off_curve.back() ^= 0x01;
    Bytes compressed(recipient.public_key().begin(), recipient.public_key().begin() + 33);
    compressed[0] = static_cast<std::uint8_t>(0x02 | (recipient.public_key().back() & 1));
    const Bytes cases[] = {off_curve, compressed, Bytes{0x00}, Bytes(65, 0), Bytes{}};
    for (const auto& bad : cases) {
        Secret shared;
        Bytes enc;
        EXPECT_FALSE(hpke::decap(bad, recipient, shared)) << to_hex(bad);
        EXPECT_FALSE(hpke::encap(bad, nullptr, shared, enc)) << to_hex(bad);
        EXPECT_FALSE(valid_hpke_public_key(bad));
    }
    // Scalars outside [1, n-1] are not keys.
    EXPECT_FALSE(HpkePrivateKey::from_scalar(Bytes(32, 0)).valid());
    EXPECT_FALSE(HpkePrivateKey::from_scalar(Bytes(32, 0xff)).valid());
    EXPECT_FALSE(HpkePrivateKey::from_scalar(Bytes(31, 1)).valid());
}

}  // namespace
