#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kiln::discord {

// Bits of the privileged gateway intents, which a bot must switch on in the Developer Portal
// before it may request them.
inline constexpr std::int64_t kIntentGuildMembers = 1 << 1;
inline constexpr std::int64_t kIntentGuildPresences = 1 << 8;
inline constexpr std::int64_t kIntentMessageContent = 1 << 15;

// The bit value of a gateway intent named in any common spelling ("GuildMembers",
// "GUILD_MEMBERS", "guild-members", "Guild Members"); 0 for an unknown name.
std::int64_t intent_value(std::string_view name);

// The Developer Portal switches that the privileged bits of `intents` need, joined with ", "
// ("Server Members Intent, Message Content Intent"); empty when none is requested.
std::string privileged_intent_switches(std::int64_t intents);

}  // namespace kiln::discord
