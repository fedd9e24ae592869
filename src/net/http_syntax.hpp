#pragma once

#include <map>
#include <string>
#include <string_view>

namespace kiln {

// What may be written into a request head. Everything the HTTP client and the WebSocket
// handshake write comes from callers (scripts, URLs), and a line break in it would add headers
// or requests of the caller's choosing.

// RFC 9110 token: the characters a method or a header name consists of; never empty.
bool is_http_token(std::string_view text);

// A header value that can be written as it is: no CR, LF, NUL or other control byte (tab is
// allowed), no DEL.
bool is_http_header_value(std::string_view text);

// The first header that cannot be written, as an error message ("Invalid HTTP header name: "
// with the name quoted, or "Invalid value for HTTP header " + name; a value is never quoted, it
// may be a secret), or an empty string when all can.
std::string http_header_problem(const std::map<std::string, std::string>& headers);

// `text` in double quotes with control bytes, DEL, quotes and backslashes escaped, for error
// messages that name a rejected method or header name.
std::string quoted_for_message(std::string_view text);

}  // namespace kiln
