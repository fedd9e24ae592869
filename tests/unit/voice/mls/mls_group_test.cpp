#include <gtest/gtest.h>

#include "mls_test_vectors.hpp"
#include "voice/mls/framing.hpp"
#include "voice/mls/group.hpp"

namespace {

using namespace kiln::discordvoice::mls;
using kiln::mls_test::hex;
using kiln::mls_test::to_hex;

// Joining by Welcome; the entries that need external pre-shared keys are left out (DAVE never
// uses PSKs), as are the later epochs of entries that have any (none here do).
TEST(MlsGroup, PassiveClientWelcomeVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "passive-client-welcome");
    int index = 0;
    int joined = 0;
    for (const auto& v : vectors.as_array()) {
        SCOPED_TRACE(index++);
        if (!v.get("external_psks").as_array().empty())
            continue;
        MlsMessage key_package_message;
        ASSERT_TRUE(key_package_message.decode(hex(v.get("key_package"))));
        KeyPackageBundle self;
        self.key_package = std::get<KeyPackage>(key_package_message.body);
        self.init_key = HpkePrivateKey::from_scalar(hex(v.get("init_priv")));
        self.encryption_key = HpkePrivateKey::from_scalar(hex(v.get("encryption_priv")));
        self.signature_key = SignatureKey::from_scalar(hex(v.get("signature_priv")));
        ASSERT_EQ(self.init_key.public_key(), self.key_package.init_key);
        ASSERT_EQ(self.encryption_key.public_key(), self.key_package.leaf_node.encryption_key);
        ASSERT_EQ(self.signature_key.public_key(), self.key_package.leaf_node.signature_key);

        MlsMessage welcome_message;
        ASSERT_TRUE(welcome_message.decode(hex(v.get("welcome"))));
        std::optional<RatchetTree> tree;
        if (!v.get("ratchet_tree").is_null()) {
            tree.emplace();
            ASSERT_TRUE(tree->decode(hex(v.get("ratchet_tree"))));
        }
        Group group;
        const kiln::Error error = Group::join(std::get<Welcome>(welcome_message.body), self,
                                              tree ? &*tree : nullptr, group);
        ASSERT_FALSE(error) << error.message;
        EXPECT_EQ(to_hex(group.epoch_authenticator().view()),
                  v.get_string("initial_epoch_authenticator", ""));
        EXPECT_TRUE(v.get("epochs").as_array().empty());
        ++joined;
    }
    EXPECT_GT(joined, 0);
}

}  // namespace
