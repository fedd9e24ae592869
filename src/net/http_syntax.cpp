#include "net/http_syntax.hpp"

namespace kiln {

bool is_http_token(std::string_view text) {
    if (text.empty())
        return false;
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        const bool alnum =
            (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
        if (!alnum && std::string_view("!#$%&'*+-.^_`|~").find(ch) == std::string_view::npos)
            return false;
    }
    return true;
}

bool is_http_header_value(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if ((c < 0x20 && c != '\t') || c == 0x7F)
            return false;
    }
    return true;
}

std::string http_header_problem(const std::map<std::string, std::string>& headers) {
    for (const auto& [name, value] : headers) {
        if (!is_http_token(name))
            return "Invalid HTTP header name: " + quoted_for_message(name);
        if (!is_http_header_value(value))
            return "Invalid value for HTTP header " + name;
    }
    return {};
}

std::string quoted_for_message(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "\"";
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        switch (ch) {
            case '\r':
                out += "\\r";
                continue;
            case '\n':
                out += "\\n";
                continue;
            case '\t':
                out += "\\t";
                continue;
            case '"':
            case '\\':
                out += '\\';
                out += ch;
                continue;
            default:
                break;
        }
        if (c < 0x20 || c == 0x7F) {
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 0x0F];
        } else {
            out += ch;
        }
    }
    out += '"';
    return out;
}

}  // namespace kiln
