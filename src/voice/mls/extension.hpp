#pragma once

#include <cstdint>
#include <vector>

#include "voice/mls/bytes.hpp"
#include "voice/mls/codec.hpp"
#include "voice/mls/credential.hpp"

namespace kiln::discordvoice::mls {

inline constexpr std::uint16_t kExtensionApplicationId = 1;
inline constexpr std::uint16_t kExtensionRatchetTree = 2;
inline constexpr std::uint16_t kExtensionRequiredCapabilities = 3;
inline constexpr std::uint16_t kExtensionExternalPub = 4;
inline constexpr std::uint16_t kExtensionExternalSenders = 5;

struct Extension {
    std::uint16_t type = 0;
    Bytes data;

    bool operator==(const Extension&) const = default;
};

// Extension extensions<V>. Decoding refuses a list that names one type twice.
using ExtensionList = std::vector<Extension>;
void encode_extensions(Writer& out, const ExtensionList& extensions);
bool decode_extensions(Reader& in, ExtensionList& extensions);
const Extension* find_extension(const ExtensionList& extensions, std::uint16_t type);

// Whether a type is one of the default extension types every client implements.
bool is_default_extension(std::uint16_t type);

// ExternalSender: the signature key and credential of a party allowed to send proposals.
struct ExternalSender {
    Bytes signature_key;
    Credential credential;

    void encode(Writer& out) const;
    bool decode(Reader& in);
    bool operator==(const ExternalSender&) const = default;
};

// The external_senders extension: ExternalSender external_senders<V>.
Bytes encode_external_senders(const std::vector<ExternalSender>& senders);
bool decode_external_senders(ByteView data, std::vector<ExternalSender>& senders);

// The required_capabilities extension.
struct RequiredCapabilities {
    std::vector<std::uint16_t> extension_types;
    std::vector<std::uint16_t> proposal_types;
    std::vector<std::uint16_t> credential_types;

    bool decode(ByteView data);
};

// uint16 values<V>.
void encode_u16_list(Writer& out, const std::vector<std::uint16_t>& values);
bool decode_u16_list(Reader& in, std::vector<std::uint16_t>& values);

}  // namespace kiln::discordvoice::mls
