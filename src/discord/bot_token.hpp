#pragma once

#include <cstddef>
#include <string_view>

namespace kiln::discord {

// Shortest text that login accepts as a bot token.
inline constexpr std::size_t kMinBotTokenLength = 20;

// True when `token` can go into an Authorization header and an Identify payload: no spaces, no
// control bytes (often a line break read along from a file) and no DEL.
bool is_bot_token_text(std::string_view token);

// What login accepts: token text of at least kMinBotTokenLength bytes. REST and the gateway
// apply the same character rule, so a token that passes here is never refused later.
bool is_valid_bot_token(std::string_view token);

}  // namespace kiln::discord
