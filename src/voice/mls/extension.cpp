#include "voice/mls/extension.hpp"

#include <algorithm>

namespace kiln::discordvoice::mls {

void encode_extensions(Writer& out, const ExtensionList& extensions) {
    Writer body;
    for (const auto& extension : extensions) {
        body.u16(extension.type);
        body.opaque(extension.data);
    }
    out.vector(body);
}

bool decode_extensions(Reader& in, ExtensionList& extensions) {
    Reader body(ByteView{});
    if (!in.vector(body))
        return false;
    extensions.clear();
    while (!body.empty()) {
        Extension extension;
        if (!body.u16(extension.type) || !body.opaque(extension.data))
            return in.fail();
        if (find_extension(extensions, extension.type) != nullptr)
            return in.fail();
        extensions.push_back(std::move(extension));
    }
    return true;
}

const Extension* find_extension(const ExtensionList& extensions, std::uint16_t type) {
    for (const auto& extension : extensions) {
        if (extension.type == type)
            return &extension;
    }
    return nullptr;
}

bool is_default_extension(std::uint16_t type) {
    return type >= kExtensionApplicationId && type <= kExtensionExternalSenders;
}

void ExternalSender::encode(Writer& out) const {
    out.opaque(signature_key);
    credential.encode(out);
}

bool ExternalSender::decode(Reader& in) {
    return in.opaque(signature_key) && credential.decode(in);
}

Bytes encode_external_senders(const std::vector<ExternalSender>& senders) {
    Writer body;
    for (const auto& sender : senders)
        sender.encode(body);
    Writer out;
    out.vector(body);
    return out.take();
}

bool decode_external_senders(ByteView data, std::vector<ExternalSender>& senders) {
    Reader in(data);
    Reader body(ByteView{});
    if (!in.vector(body) || !in.done())
        return false;
    senders.clear();
    while (!body.empty()) {
        ExternalSender sender;
        if (!sender.decode(body))
            return false;
        senders.push_back(std::move(sender));
    }
    return true;
}

void encode_u16_list(Writer& out, const std::vector<std::uint16_t>& values) {
    Writer body;
    for (std::uint16_t value : values)
        body.u16(value);
    out.vector(body);
}

bool decode_u16_list(Reader& in, std::vector<std::uint16_t>& values) {
    Reader body(ByteView{});
    if (!in.vector(body))
        return false;
    values.clear();
    while (!body.empty()) {
        std::uint16_t value = 0;
        if (!body.u16(value))
            return in.fail();
        values.push_back(value);
    }
    return true;
}

bool RequiredCapabilities::decode(ByteView data) {
    Reader in(data);
    return decode_u16_list(in, extension_types) && decode_u16_list(in, proposal_types) &&
           decode_u16_list(in, credential_types) && in.done();
}

}  // namespace kiln::discordvoice::mls
