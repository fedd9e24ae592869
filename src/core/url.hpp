#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "runtime/error.hpp"

namespace kiln {

// An absolute http, https, ws or wss URL split into the parts the network stack needs. No
// percent-decoding, no dot-segment removal and no host validation is done, but a URL holding a
// space, a control byte or DEL anywhere is refused ("Invalid character in URL"): such bytes
// would end the request line or a header where the URL is written.
//
// User-info ("user:password@" before the host, RFC 3986) is kept apart from the host: it is a
// secret that must never reach a name lookup, a Host header or a log line. It ends at the last
// "@" of the authority, as browsers and curl read it.
struct Url {
    std::string scheme;      // lower-cased
    std::string user_info;   // as written (percent-encoded), without the "@"; empty when absent
    std::string host;        // as written, without the brackets of an IPv6 literal
    std::uint16_t port = 0;  // explicit port or the scheme's default
    std::string path;        // starts with "/"
    std::string query;       // text after the first "?", without it
    bool secure = false;     // https and wss need TLS

    // Parses `text`. On failure `error` is set (module "network", function "Url.parse") and an
    // empty Url is returned; on success `error` is left untouched.
    static Url parse(std::string_view text, Error& error);

    // Request target: path (or "/") plus "?" and the query when there is one.
    std::string target() const;

    // host[:port] as written in a Host header or a URL: an IPv6 literal in brackets, the port
    // omitted when 0 or the default for `secure` (443 or 80).
    std::string authority() const;

    // scheme://authority()target; the user-info is left out.
    std::string to_string() const;

    // The Authorization header value for the user-info, as curl sends it: "Basic " and the
    // Base64 of the percent-decoded user, ":" and the percent-decoded password. Empty without
    // user-info.
    std::string basic_authorization() const;
};

// `text` with every "%" followed by two hex digits replaced by the byte they name; any other "%"
// stays as it is.
std::string percent_decode(std::string_view text);

// True when both URLs have the same scheme, host (ASCII letters compared without case) and port:
// the origin that credentials such as a bot token may be sent to.
bool same_origin(const Url& a, const Url& b);

// The absolute URL to follow for an HTTP redirect `location` received for `base_url_text`.
std::string resolve_location(std::string_view base_url_text, std::string_view location);

}  // namespace kiln
