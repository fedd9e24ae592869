// Feeds arbitrary bytes to the ratchet_tree extension decoder, then runs what a joiner runs on a
// tree: tree hash, parent hash checks, leaf and structure checks, resolutions and filtered direct
// paths. A tree that decodes must encode back to exactly the input.
#include <cstddef>
#include <cstdint>
#include <cstdlib>

#include "voice/mls/ratchet_tree.hpp"

namespace mls = kiln::discordvoice::mls;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const mls::ByteView input(data, size);
    mls::RatchetTree tree;
    if (!tree.decode(input))
        return 0;
    if (tree.encode() != mls::Bytes(input.begin(), input.end()))
        std::abort();
    (void)tree.tree_hash();
    (void)tree.parent_hashes_valid();
    (void)tree.check(mls::Bytes{1, 2, 3}, {});
    for (mls::LeafIndex leaf : tree.occupied_leaves())
        (void)tree.filtered_direct_path(leaf);
    for (mls::NodeIndex node = 0; node < tree.node_count(); ++node)
        (void)tree.resolution(node);
    return 0;
}
