#pragma once

#include <string>
#include <string_view>

namespace kiln::discord {

// A REST body with its audit-log reason taken out.
struct AuditedBody {
    std::string body;
    std::string reason;  // empty when the body named none
};

// When `body` is a JSON object (its first byte "{", it holds the text "_reason" in quotes and it
// parses), its "_reason" member, if that is a string, becomes the reason and is removed, and the
// object is serialised again compactly (members in key order), or becomes "" when no member is
// left. "{}" becomes "". Any other body, an object that names no reason included, is kept byte
// for byte (it is not parsed at all).
AuditedBody take_audit_reason(std::string body);

// The value of the "X-Audit-Log-Reason" header: the reason's UTF-8 bytes percent-encoded
// (everything except A-Z a-z 0-9 - . _ ~), which Discord decodes. A reason holding a line break
// therefore cannot add header lines.
std::string encode_audit_reason(std::string_view reason);

}  // namespace kiln::discord
