#include "voice/mls/group_context.hpp"

namespace kiln::discordvoice::mls {

void GroupContext::encode(Writer& out) const {
    out.u16(version);
    out.u16(cipher_suite);
    out.opaque(group_id);
    out.u64(epoch);
    out.opaque(tree_hash);
    out.opaque(confirmed_transcript_hash);
    encode_extensions(out, extensions);
}

bool GroupContext::decode(Reader& in) {
    return in.u16(version) && in.u16(cipher_suite) && in.opaque(group_id) && in.u64(epoch) &&
           in.opaque(tree_hash) && in.opaque(confirmed_transcript_hash) &&
           decode_extensions(in, extensions);
}

Bytes GroupContext::encoded() const {
    Writer out;
    encode(out);
    return out.take();
}

}  // namespace kiln::discordvoice::mls
