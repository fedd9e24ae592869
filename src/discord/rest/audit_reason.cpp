#include "discord/rest/audit_reason.hpp"

#include "core/json.hpp"

namespace kiln::discord {
namespace {

// The member that carries the reason, as it stands in JSON text.
constexpr std::string_view kReasonMember = "\"_reason\"";

bool is_unreserved(unsigned char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
           c == '.' || c == '_' || c == '~';
}

}  // namespace

AuditedBody take_audit_reason(std::string body) {
    AuditedBody out;
    if (body == "{}") {
        return out;  // an object without members: no body at all
    }
    // Most bodies name no reason: they are sent as they are, without being parsed and written
    // again.
    if (body.empty() || body.front() != '{' || body.find(kReasonMember) == std::string::npos) {
        out.body = std::move(body);
        return out;
    }
    Error error;
    Json json = Json::parse(body, error);
    if (error || !json.is_object()) {
        out.body = std::move(body);
        return out;
    }
    Json::Object& object = json.as_object();
    const auto reason = object.find("_reason");
    if (reason != object.end() && reason->second.is_string()) {
        out.reason = reason->second.as_string();
        object.erase(reason);
    }
    if (!object.empty())
        out.body = json.dump();
    return out;
}

std::string encode_audit_reason(std::string_view reason) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    out.reserve(reason.size() * 3);
    for (const char ch : reason) {
        const auto c = static_cast<unsigned char>(ch);
        if (is_unreserved(c)) {
            out += ch;
        } else {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        }
    }
    return out;
}

}  // namespace kiln::discord
