#include "net/url_redaction.hpp"

#include "core/ascii.hpp"

namespace kiln {
namespace {

constexpr std::string_view kRedacted = "[redacted]";

// Segments whose second follower is a secret token.
bool is_token_parent(std::string_view segment) {
    return ascii_iequals(segment, "webhooks") || ascii_iequals(segment, "interactions");
}

std::string redact_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    std::size_t index = 0;      // segment number
    std::size_t redact_at = 0;  // segment number to replace; 0 = none
    std::size_t start = 0;
    while (start <= path.size()) {
        std::size_t end = path.find('/', start);
        if (end == std::string_view::npos)
            end = path.size();
        const std::string_view segment = path.substr(start, end - start);
        if (index != 0 && index == redact_at && !segment.empty()) {
            out += kRedacted;
            redact_at = 0;
        } else {
            out += segment;
        }
        if (is_token_parent(segment))
            redact_at = index + 2;
        if (end == path.size())
            break;
        out += '/';
        start = end + 1;
        ++index;
    }
    return out;
}

}  // namespace

std::string redact_url(std::string_view url) {
    std::string out;
    std::string_view rest = url;
    const auto scheme_end = rest.find("://");
    if (scheme_end != std::string_view::npos) {
        out.append(rest.substr(0, scheme_end + 3));
        rest.remove_prefix(scheme_end + 3);
        const auto authority_end = rest.find_first_of("/?");
        std::string_view authority = rest.substr(0, authority_end);
        const auto at = authority.rfind('@');
        if (at != std::string_view::npos) {
            out += kRedacted;
            out += '@';
            authority.remove_prefix(at + 1);
        }
        out += authority;
        rest.remove_prefix(authority_end == std::string_view::npos ? rest.size() : authority_end);
    }
    const auto query = rest.find('?');
    out += redact_path(rest.substr(0, query));
    if (query != std::string_view::npos && query + 1 < rest.size()) {
        out += '?';
        out += kRedacted;
    } else if (query != std::string_view::npos) {
        out += '?';
    }
    return out;
}

}  // namespace kiln
