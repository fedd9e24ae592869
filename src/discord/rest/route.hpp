#pragma once

#include <string>
#include <string_view>

namespace kiln::discord {

// The rate-limit identity of one REST request.
struct Route {
    // Upper-case method, ":" and the path with snowflakes as ":id", reaction emoji as ":emoji"
    // and webhook or interaction tokens as ":token", e.g. "POST:/channels/:id/messages". Holds
    // no secret, so it may be logged.
    std::string key;
    // The snowflake of the channel, guild or webhook the path names, or "global".
    std::string major;
    // For paths that carry a webhook or interaction token: a short fingerprint of the token
    // (never the token), because Discord limits such requests per token. Empty otherwise.
    std::string token_scope;
};

// The route of `method` and `path`, an API path ("/channels/1/messages", with or without the
// "/api/v10" prefix and a query) or an absolute http(s) URL.
Route route_of(std::string_view method, std::string_view path);

}  // namespace kiln::discord
