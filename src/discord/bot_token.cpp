/*
 * Checks bot token text byte by byte, refusing space, control bytes and DEL; is_valid_bot_token
 * adds the minimum length.
 */
#include "discord/bot_token.hpp"

namespace kiln::discord {

bool is_bot_token_text(std::string_view token) {
    for (const char ch : token) {
        const auto c = static_cast<unsigned char>(ch);
        // Bytes above 0x7F pass this test.
        if (c <= 0x20 || c == 0x7F) {
            return false;
        }
    }
    return true;
}

bool is_valid_bot_token(std::string_view token) {
    return token.size() >= kMinBotTokenLength && is_bot_token_text(token);
}

}  // namespace kiln::discord
