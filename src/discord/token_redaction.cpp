#include "discord/token_redaction.hpp"

namespace kiln::discord {

std::string redact_token(std::string text, std::string_view token) {
    if (token.empty()) {
        return text;
    }
    for (std::size_t at = text.find(token); at != std::string::npos;
         at = text.find(token, at + kRedactedToken.size())) {
        text.replace(at, token.size(), kRedactedToken);
    }
    return text;
}

}  // namespace kiln::discord
