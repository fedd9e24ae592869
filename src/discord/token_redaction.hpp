#pragma once

#include <string>
#include <string_view>

namespace kiln::discord {

// What stands for the bot token in log lines and error messages.
inline constexpr std::string_view kRedactedToken = "[redacted]";

// `text` with every occurrence of `token` replaced by kRedactedToken (an empty token changes
// nothing). The search goes on after each replacement, so a token that contains the placeholder
// text is still replaced once per occurrence and the walk always ends.
std::string redact_token(std::string text, std::string_view token);

}  // namespace kiln::discord
