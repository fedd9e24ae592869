#include <gtest/gtest.h>

#include <optional>

#include "mls_test_vectors.hpp"
#include "voice/mls/cipher_suite.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/group_context.hpp"
#include "voice/mls/key_package.hpp"
#include "voice/mls/proposal.hpp"
#include "voice/mls/ratchet_tree.hpp"
#include "voice/mls/tree_kem.hpp"
#include "voice/mls/tree_math.hpp"

namespace {

using namespace kiln::discordvoice::mls;
using kiln::Json;
using kiln::mls_test::hex;
using kiln::mls_test::to_hex;

std::optional<std::uint32_t> optional_index(const Json& value) {
    if (value.is_null())
        return std::nullopt;
    return static_cast<std::uint32_t>(value.as_int());
}

TEST(MlsTree, TreeMathVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "tree-math");
    for (const auto& v : vectors.as_array()) {
        const auto leaves = static_cast<std::uint32_t>(v.get_int("n_leaves", 0));
        SCOPED_TRACE(leaves);
        EXPECT_EQ(tree_math::node_width(leaves), v.get_int("n_nodes", -1));
        const NodeIndex root = tree_math::root(leaves);
        EXPECT_EQ(root, v.get_int("root", -1));
        for (NodeIndex x = 0; x < tree_math::node_width(leaves); ++x) {
            const bool leaf = tree_math::is_leaf(x);
            EXPECT_EQ(leaf ? std::nullopt : std::optional(tree_math::left(x)),
                      optional_index(v.get("left").at(x)));
            EXPECT_EQ(leaf ? std::nullopt : std::optional(tree_math::right(x)),
                      optional_index(v.get("right").at(x)));
            EXPECT_EQ(x == root ? std::nullopt : std::optional(tree_math::parent(x, leaves)),
                      optional_index(v.get("parent").at(x)));
            EXPECT_EQ(x == root ? std::nullopt : std::optional(tree_math::sibling(x, leaves)),
                      optional_index(v.get("sibling").at(x)));
        }
    }
}

TEST(MlsTree, TreeMathHelpers) {
    // In a tree of 8 leaves: leaves 1 and 2 meet at node 3, leaves 0 and 7 at the root.
    EXPECT_EQ(tree_math::common_ancestor(2, 4), 3u);
    EXPECT_EQ(tree_math::common_ancestor(0, 14), 7u);
    EXPECT_EQ(tree_math::common_ancestor(5, 4), 5u);
    EXPECT_TRUE(tree_math::in_subtree(11, 8));
    EXPECT_FALSE(tree_math::in_subtree(11, 6));
    EXPECT_EQ(tree_math::direct_path(4, 8), (std::vector<NodeIndex>{5, 3, 7}));
    EXPECT_EQ(tree_math::copath(4, 8), (std::vector<NodeIndex>{6, 1, 11}));
}

TEST(MlsTree, TreeOperationsVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "tree-operations");
    for (const auto& v : vectors.as_array()) {
        RatchetTree tree;
        ASSERT_TRUE(tree.decode(hex(v.get("tree_before"))));
        EXPECT_EQ(tree.encode(), hex(v.get("tree_before")));
        EXPECT_EQ(to_hex(tree.tree_hash()), v.get_string("tree_hash_before", ""));

        Proposal proposal;
        const Bytes proposal_bytes = hex(v.get("proposal"));
        Reader in(proposal_bytes);
        ASSERT_TRUE(proposal.decode(in) && in.done());
        const auto sender = static_cast<LeafIndex>(v.get_int("proposal_sender", 0));
        if (const auto* add = std::get_if<AddProposal>(&proposal.content)) {
            tree.add_leaf(add->key_package.leaf_node);
        } else if (const auto* update = std::get_if<UpdateProposal>(&proposal.content)) {
            tree.update_leaf(sender, update->leaf_node);
        } else if (const auto* remove = std::get_if<RemoveProposal>(&proposal.content)) {
            tree.remove_leaf(remove->removed);
        } else {
            FAIL() << "unexpected proposal type";
        }
        EXPECT_EQ(to_hex(tree.encode()), v.get_string("tree_after", ""));
        EXPECT_EQ(to_hex(tree.tree_hash()), v.get_string("tree_hash_after", ""));
    }
}

TEST(MlsTree, TreeValidationVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "tree-validation");
    int index = 0;
    for (const auto& v : vectors.as_array()) {
        SCOPED_TRACE(index++);
        RatchetTree tree;
        ASSERT_TRUE(tree.decode(hex(v.get("tree"))));
        const auto& resolutions = v.get("resolutions").as_array();
        const auto& hashes = v.get("tree_hashes").as_array();
        ASSERT_EQ(resolutions.size(), tree.node_count());
        const auto computed = tree.tree_hashes();
        for (NodeIndex i = 0; i < tree.node_count(); ++i) {
            std::vector<NodeIndex> expected;
            for (const auto& n : resolutions[i].as_array())
                expected.push_back(static_cast<NodeIndex>(n.as_int()));
            EXPECT_EQ(tree.resolution(i), expected) << "node " << i;
            EXPECT_EQ(to_hex(computed[i]), hashes[i].as_string()) << "node " << i;
        }
        EXPECT_TRUE(tree.parent_hashes_valid());
        const char* problem = tree.check(hex(v.get("group_id")), {});
        EXPECT_EQ(problem, nullptr) << problem;
    }
}

TEST(MlsTree, TamperedTreesFailValidation) {
    KILN_LOAD_MLS_VECTORS(vectors, "tree-validation");
    // A full tree of 8 leaves from the vectors: change one parent key or one leaf signature.
    RatchetTree tree;
    ASSERT_TRUE(tree.decode(hex(vectors.as_array().at(2).get("tree"))));
    ASSERT_TRUE(tree.parent_hashes_valid());

    RatchetTree changed_parent = tree;
    ParentNode parent = *changed_parent.parent_node(3);
    parent.encryption_key = tree.leaf(0)->encryption_key;
    changed_parent.set_parent(3, parent);
    EXPECT_FALSE(changed_parent.parent_hashes_valid());
    EXPECT_NE(changed_parent.check(hex(vectors.as_array().at(2).get("group_id")), {}), nullptr);

    RatchetTree changed_leaf = tree;
    LeafNode leaf = *changed_leaf.leaf(1);
    leaf.signature.back() ^= 1;
    changed_leaf.set_leaf(1, leaf);
    EXPECT_NE(changed_leaf.check(hex(vectors.as_array().at(2).get("group_id")), {}), nullptr);

    RatchetTree wrong_group = tree;
    EXPECT_NE(wrong_group.check(Bytes{1, 2, 3}, {}), nullptr);
}

// Unmerged leaves that name no member below their parent: refused by the checks, and never a
// crash in the functions a joiner runs before them.
TEST(MlsTree, UnmergedLeavesThatAreNotMembersAreRefused) {
    RatchetTree tree;
    for (std::uint64_t user : {1u, 2u, 3u})
        tree.add_leaf(KeyPackageBundle::create(user).key_package.leaf_node);
    const Bytes group_id{1};
    ASSERT_EQ(tree.check(group_id, {}), nullptr);
    const std::vector<std::uint32_t> bad_lists[] = {{3}, {7}, {1000000}, {0xFFFFFFFFu}, {0}};
    for (const auto& unmerged : bad_lists) {
        RatchetTree broken = tree;
        ParentNode root;
        root.encryption_key = HpkePrivateKey::generate().public_key();
        broken.set_parent(3, root);
        // Above leaves 2 and 3, read when the root's right child is resolved: leaf 3 is blank,
        // 7 and beyond are outside the tree, leaf 0 is not below.
        ParentNode right;
        right.encryption_key = HpkePrivateKey::generate().public_key();
        right.unmerged_leaves = unmerged;
        broken.set_parent(5, right);
        EXPECT_NE(broken.check(group_id, {}), nullptr) << unmerged.front();
        EXPECT_FALSE(broken.parent_hashes_valid());
        (void)broken.tree_hash();
        for (NodeIndex node = 0; node < broken.node_count(); ++node)
            (void)broken.resolution(node);
        RatchetTree decoded;
        ASSERT_TRUE(decoded.decode(broken.encode()));
        EXPECT_FALSE(decoded.parent_hashes_valid());
    }
}

TEST(MlsTree, RatchetTreeExtensionRefusesMalformedTrees) {
    RatchetTree tree;
    EXPECT_FALSE(tree.decode(Bytes{0x00})) << "empty tree";
    EXPECT_FALSE(tree.decode(Bytes{0x01, 0x00})) << "a single blank node";
    EXPECT_FALSE(tree.decode(Bytes{0x02, 0x01, 0x02})) << "a parent node where a leaf belongs";
    EXPECT_FALSE(tree.decode(Bytes{0x01, 0x02})) << "presence octet 2";
    EXPECT_FALSE(tree.decode(Bytes{0x00, 0x00})) << "trailing bytes";
}

GroupContext treekem_context(const Json& v, const Bytes& tree_hash) {
    GroupContext context;
    context.group_id = hex(v.get("group_id"));
    context.epoch = static_cast<std::uint64_t>(v.get_int("epoch", 0));
    context.tree_hash = tree_hash;
    context.confirmed_transcript_hash = hex(v.get("confirmed_transcript_hash"));
    return context;
}

TEST(MlsTreeKem, TreeKemVectors) {
    KILN_LOAD_MLS_VECTORS(vectors, "treekem");
    int vector_index = 0;
    for (const auto& v : vectors.as_array()) {
        SCOPED_TRACE(vector_index++);
        RatchetTree tree;
        ASSERT_TRUE(tree.decode(hex(v.get("ratchet_tree"))));
        const Bytes group_id = hex(v.get("group_id"));

        std::map<LeafIndex, TreeKemPrivate> privates;
        std::map<LeafIndex, Bytes> signature_keys;
        for (const auto& p : v.get("leaves_private").as_array()) {
            const auto leaf = static_cast<LeafIndex>(p.get_int("index", 0));
            TreeKemPrivate own(leaf, HpkePrivateKey::from_scalar(hex(p.get("encryption_priv"))));
            for (const auto& ps : p.get("path_secrets").as_array()) {
                const Secret path_secret(hex(ps.get("path_secret")));
                own.set_key(
                    static_cast<NodeIndex>(ps.get_int("node", 0)),
                    HpkePrivateKey::derive(derive_secret(path_secret.view(), "node").view()));
            }
            EXPECT_TRUE(own.consistent(tree)) << "leaf " << leaf;
            privates.emplace(leaf, std::move(own));
            signature_keys.emplace(leaf, hex(p.get("signature_priv")));
        }

        for (const auto& u : v.get("update_paths").as_array()) {
            const auto sender = static_cast<LeafIndex>(u.get_int("sender", 0));
            SCOPED_TRACE(sender);
            UpdatePath path;
            const Bytes path_bytes = hex(u.get("update_path"));
            Reader in(path_bytes);
            ASSERT_TRUE(path.decode(in) && in.done());

            RatchetTree merged = tree;
            const char* problem = merge_update_path(merged, sender, path, group_id, {});
            ASSERT_EQ(problem, nullptr) << problem;
            EXPECT_EQ(to_hex(merged.tree_hash()), u.get_string("tree_hash_after", ""));
            const Bytes context = treekem_context(v, merged.tree_hash()).encoded();

            const auto& expected_secrets = u.get("path_secrets").as_array();
            for (auto& [leaf, own_template] : privates) {
                if (leaf == sender)
                    continue;
                TreeKemPrivate own = own_template;
                Secret commit_secret;
                Secret path_secret;
                problem = open_update_path(merged, sender, path, own, context, {}, commit_secret,
                                           &path_secret);
                ASSERT_EQ(problem, nullptr) << "leaf " << leaf << ": " << problem;
                EXPECT_EQ(to_hex(path_secret.view()), expected_secrets.at(leaf).as_string());
                EXPECT_EQ(to_hex(commit_secret.view()), u.get_string("commit_secret", ""));
            }

            // Our own path from the same sender must be readable by every other member.
            RatchetTree ours = tree;
            const SignatureKey signer = SignatureKey::from_scalar(signature_keys.at(sender));
            ASSERT_TRUE(signer.valid());
            PendingUpdatePath pending =
                start_update_path(ours, sender, *tree.leaf(sender), signer, group_id);
            const Bytes our_context = treekem_context(v, ours.tree_hash()).encoded();
            const UpdatePath sealed = seal_update_path(pending, ours, our_context, {});
            EXPECT_TRUE(ours.parent_hashes_valid());
            for (auto& [leaf, own_template] : privates) {
                if (leaf == sender)
                    continue;
                RatchetTree receiver = tree;
                problem = merge_update_path(receiver, sender, sealed, group_id, {});
                ASSERT_EQ(problem, nullptr) << problem;
                EXPECT_EQ(receiver.tree_hash(), ours.tree_hash());
                TreeKemPrivate own = own_template;
                Secret commit_secret;
                problem =
                    open_update_path(receiver, sender, sealed, own, our_context, {}, commit_secret);
                ASSERT_EQ(problem, nullptr) << "leaf " << leaf << ": " << problem;
                EXPECT_EQ(to_hex(commit_secret.view()), to_hex(pending.commit_secret.view()));
                EXPECT_TRUE(own.consistent(receiver));
            }
            EXPECT_TRUE(private_state_after(pending, ours).consistent(ours));
        }
    }
}

}  // namespace
