#pragma once

#include <cstdint>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/credential.hpp"
#include "voice/mls/extension.hpp"

namespace kiln::discordvoice::mls {

class SignatureKey;

struct Capabilities {
    std::vector<std::uint16_t> versions;
    std::vector<std::uint16_t> cipher_suites;
    std::vector<std::uint16_t> extensions;
    std::vector<std::uint16_t> proposals;
    std::vector<std::uint16_t> credentials;

    // What this library supports: MLS 1.0, cipher suite 2, basic credentials.
    static Capabilities ours();

    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const Capabilities&) const = default;
};

struct Lifetime {
    std::uint64_t not_before = 0;
    std::uint64_t not_after = 0;

    bool operator==(const Lifetime&) const = default;
};

enum class LeafNodeSource : std::uint8_t { key_package = 1, update = 2, commit = 3 };

struct LeafNode {
    Bytes encryption_key;
    Bytes signature_key;
    Credential credential;
    Capabilities capabilities;
    LeafNodeSource source = LeafNodeSource::key_package;
    Lifetime lifetime;  // key_package
    Bytes parent_hash;  // commit
    ExtensionList extensions;
    Bytes signature;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    // LeafNodeTBS: the fields above the signature, plus group id and leaf index for leaves made
    // inside a group (update and commit).
    Bytes to_be_signed(ByteView group_id, std::uint32_t leaf_index) const;
    void sign(const SignatureKey& key, ByteView group_id, std::uint32_t leaf_index);
    bool verify_signature(ByteView group_id, std::uint32_t leaf_index) const;

    bool operator==(const LeafNode&) const = default;
};

}  // namespace kiln::discordvoice::mls
