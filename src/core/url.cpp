/*
 * Parses absolute http, https, ws and wss URLs into Url parts and rebuilds the request target,
 * Host authority and full URL text from them. Url::parse checks the scheme and the bytes first,
 * then splits off the path and query, the user-info, the host and the port. Any failure goes
 * through fail(), which sets the caller's Error and returns an empty Url. target(), authority()
 * and to_string() build on one another. resolve_location() reuses parse() and to_string() to make
 * a redirect absolute, and percent_decode() serves basic_authorization().
 */
#include "core/url.hpp"

#include <cctype>

#include "core/ascii.hpp"
#include "core/base64.hpp"

namespace kiln {

namespace {

constexpr const char* kModule = "network";
constexpr const char* kFunction = "Url.parse";

struct SchemeInfo {
    std::string_view name;
    std::uint16_t default_port;
    bool secure;
};

// Each scheme maps to its default port and whether it needs TLS; parse lower-cases the scheme
// before find_scheme walks this list, so "HTTPS" matches "https".
constexpr SchemeInfo kSchemes[] = {
    {"http", 80, false},
    {"ws", 80, false},
    {"https", 443, true},
    {"wss", 443, true},
};

const SchemeInfo* find_scheme(std::string_view name) {
    for (const SchemeInfo& scheme : kSchemes) {
        if (scheme.name == name)
            return &scheme;
    }
    return nullptr;
}

// Matches the kSchemes ports, since both secure schemes use 443, so authority() can drop a default
// port knowing only `secure`.
std::uint16_t default_port(bool secure) {
    return secure ? 443 : 80;
}

Url fail(Error& error, std::string message) {
    error = Error(kErrNetwork, kModule, kFunction, std::move(message));
    return Url{};
}

// A port is one to five decimal digits with a value of at most 65535; anything else (an empty
// port, letters, a sign, a value that does not fit 16 bits) is rejected rather than guessed at.
bool parse_port(std::string_view text, std::uint16_t& port) {
    // The five-digit limit keeps the value at most 99999, so the uint32_t sum cannot overflow
    // before the 65535 test; "65536" parses fully and is then refused.
    if (text.empty() || text.size() > 5)
        return false;
    std::uint32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        value = value * 10 + static_cast<std::uint32_t>(c - '0');
    }
    if (value > 65535)
        return false;
    port = static_cast<std::uint16_t>(value);
    return true;
}

// Space, control bytes and DEL never belong in a URL; written into a request line or a Host
// header they would start a new header or request.
bool has_invalid_character(std::string_view text) {
    for (const char ch : text) {
        const auto c = static_cast<unsigned char>(ch);
        if (c < 0x21 || c == 0x7F)
            return true;
    }
    return false;
}

// Splits "path?query" at the first "?".
void split_path_query(std::string_view text, std::string& path, std::string& query) {
    std::size_t question = text.find('?');
    if (question == std::string_view::npos) {
        path.assign(text);
        query.clear();
    } else {
        path.assign(text.substr(0, question));
        query.assign(text.substr(question + 1));
    }
}

}  // namespace

Url Url::parse(std::string_view text, Error& error) {
    std::size_t separator = text.find("://");
    // Text without "://" fails here, so "localhost:80" is refused; the character check that
    // follows covers the whole text, user-info and query included.
    if (text.size() < 3 || separator == std::string_view::npos) {
        return fail(error, "URL must include a scheme, e.g. https://example.com");
    }
    if (has_invalid_character(text))
        return fail(error, "Invalid character in URL");

    Url url;
    url.scheme.assign(text.substr(0, separator));
    for (char& c : url.scheme)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const SchemeInfo* scheme = find_scheme(url.scheme);
    if (scheme == nullptr)
        return fail(error, "Unsupported URL scheme: " + url.scheme);
    url.port = scheme->default_port;
    url.secure = scheme->secure;

    std::string_view rest = text.substr(separator + 3);
    std::string_view authority;
    // With nothing after "://" the authority stays empty and parsing stops at the missing-host
    // check.
    if (rest.empty()) {
        url.path = "/";
    } else {
        std::size_t slash = rest.find('/');
        std::size_t question = rest.find('?');
        if (slash == std::string_view::npos ||
            (question != std::string_view::npos && question < slash)) {
            url.path = "/";
            if (question == std::string_view::npos) {
                authority = rest;
            } else {
                authority = rest.substr(0, question);
                url.query.assign(rest.substr(question + 1));
            }
        } else {
            authority = rest.substr(0, slash);
            split_path_query(rest.substr(slash), url.path, url.query);
        }
    }
    if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
        url.user_info.assign(authority.substr(0, at));
        authority.remove_prefix(at + 1);
    }
    if (authority.empty())
        return fail(error, "URL is missing a host");

    std::string_view port_text;
    bool has_port = false;
    // Bracketed IPv6: the host is the text inside the brackets, and a port is read only right
    // after "]:", so "[::1]:8080" gives host "::1" and port 8080.
    if (authority.front() == '[') {
        std::size_t close = authority.find(']');
        if (close == std::string_view::npos)
            return fail(error, "Invalid IPv6 URL");
        url.host.assign(authority.substr(1, close - 1));
        if (close + 1 < authority.size() && authority[close + 1] == ':') {
            has_port = true;
            port_text = authority.substr(close + 2);
        }
    } else {
        // The last colon splits host and port; "host:" yields an empty port text, which parse_port
        // refuses.
        std::size_t colon = authority.rfind(':');
        if (colon == std::string_view::npos) {
            url.host.assign(authority);
        } else {
            url.host.assign(authority.substr(0, colon));
            has_port = true;
            port_text = authority.substr(colon + 1);
        }
    }
    // "http://:80/" names no host either.
    if (url.host.empty())
        return fail(error, "URL is missing a host");
    // Without an explicit port, url.port keeps the scheme default set above.
    if (has_port && !parse_port(port_text, url.port)) {
        return fail(error, "Invalid port in URL: \"" + std::string(port_text) + "\"");
    }

    if (url.path.empty())
        url.path = "/";
    return url;
}

std::string Url::target() const {
    std::string out = path.empty() ? std::string("/") : path;
    if (!query.empty()) {
        out += '?';
        out += query;
    }
    return out;
}

std::string Url::authority() const {
    std::string out;
    // An IPv6 literal needs its brackets back, or its colons would read as a port separator.
    if (host.find(':') != std::string::npos) {
        out += '[';
        out += host;
        out += ']';
    } else {
        out += host;
    }
    // Port 0 appears only on a default-constructed Url; an https URL on 8443 gives "host:8443", on
    // 443 just "host".
    if (port != 0 && port != default_port(secure)) {
        out += ':';
        out += std::to_string(port);
    }
    return out;
}

std::string Url::to_string() const {
    return scheme + "://" + authority() + target();
}

std::string Url::basic_authorization() const {
    if (user_info.empty())
        return {};
    // The user ends at the first colon, so the password may hold ":"; "a%40b:p" becomes "Basic "
    // plus the Base64 of "a@b:p".
    const auto colon = user_info.find(':');
    std::string credentials = percent_decode(std::string_view(user_info).substr(0, colon));
    credentials += ':';
    // Without a colon the whole user-info is the user and the password is empty, giving "user:".
    if (colon != std::string::npos)
        credentials += percent_decode(std::string_view(user_info).substr(colon + 1));
    return "Basic " + base64_encode(credentials);
}

std::string percent_decode(std::string_view text) {
    // Returns -1 for a non-hex character, which the loop uses to leave that "%" undecoded.
    const auto hex_value = [](char c) {
        if (c >= '0' && c <= '9')
            return c - '0';
        if (c >= 'a' && c <= 'f')
            return c - 'a' + 10;
        if (c >= 'A' && c <= 'F')
            return c - 'A' + 10;
        return -1;
    };
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        // A "%" not followed by two hex digits is copied as is, so "100%" and "%zz" stay
        // unchanged.
        if (text[i] == '%' && i + 2 < text.size() && hex_value(text[i + 1]) >= 0 &&
            hex_value(text[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(text[i + 1]) * 16 + hex_value(text[i + 2]));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

bool same_origin(const Url& a, const Url& b) {
    if (a.scheme != b.scheme || a.port != b.port)
        return false;
    return ascii_iequals(a.host, b.host);
}

std::string resolve_location(std::string_view base_url_text, std::string_view location) {
    // Only http and https locations count as absolute; anything else is resolved against the base.
    if (location.starts_with("https://") || location.starts_with("http://")) {
        return std::string(location);
    }
    Error error;
    Url url = Url::parse(base_url_text, error);
    // A base that does not parse leaves the location returned unchanged.
    if (error)
        return std::string(location);

    // An absolute path replaces the path and query but keeps scheme, host and port; the user-info
    // is dropped because to_string leaves it out.
    if (location.starts_with("/")) {
        split_path_query(location, url.path, url.query);
        return url.to_string();
    }

    // A relative location joins the base's directory: base path "/a/b" and location "c" give
    // "/a/c", and the base query is replaced (cleared when the location has none).
    std::string base_path = url.path.empty() ? std::string("/") : url.path;
    std::size_t last_slash = base_path.rfind('/');
    base_path =
        last_slash == std::string::npos ? std::string("/") : base_path.substr(0, last_slash + 1);
    std::string relative_path;
    split_path_query(location, relative_path, url.query);
    url.path = base_path + relative_path;
    return url.to_string();
}

}  // namespace kiln
