#include "discord/rest/rest_url.hpp"

#include "core/url.hpp"

namespace kiln::discord {
namespace {

bool needs_escape(unsigned char c) {
    return c <= 0x20 || c >= 0x7F || c == '#';
}

void append_escaped(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (needs_escape(c)) {
            out += '%';
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
}

}  // namespace

std::string rest_url(std::string_view api_base, std::string_view path) {
    std::string url;
    url.reserve(api_base.size() + path.size() + 8);
    if (path.starts_with("http://") || path.starts_with("https://")) {
        append_escaped(url, path);
        return url;
    }
    url += api_base;
    if (!path.starts_with('/'))
        url += '/';
    append_escaped(url, path);
    return url;
}

bool same_origin(std::string_view a, std::string_view b) {
    Error error_a;
    Error error_b;
    const Url url_a = Url::parse(a, error_a);
    const Url url_b = Url::parse(b, error_b);
    if (error_a || error_b)
        return false;
    return kiln::same_origin(url_a, url_b);
}

}  // namespace kiln::discord
