#include "discord/gateway/intents.hpp"

#include <array>
#include <utility>

#include "core/ascii.hpp"

namespace kiln::discord {
namespace {

constexpr std::array<std::pair<std::string_view, std::int64_t>, 23> kIntents{{
    {"guilds", 1LL << 0},
    {"guildmembers", 1LL << 1},
    {"guildmoderation", 1LL << 2},
    {"guildbans", 1LL << 2},
    {"guildemojisandstickers", 1LL << 3},
    {"guildemojis", 1LL << 3},
    {"guildintegrations", 1LL << 4},
    {"guildwebhooks", 1LL << 5},
    {"guildinvites", 1LL << 6},
    {"guildvoicestates", 1LL << 7},
    {"guildpresences", 1LL << 8},
    {"guildmessages", 1LL << 9},
    {"guildmessagereactions", 1LL << 10},
    {"guildmessagetyping", 1LL << 11},
    {"directmessages", 1LL << 12},
    {"directmessagereactions", 1LL << 13},
    {"directmessagetyping", 1LL << 14},
    {"messagecontent", 1LL << 15},
    {"guildscheduledevents", 1LL << 16},
    {"automoderationconfiguration", 1LL << 20},
    {"automoderationexecution", 1LL << 21},
    {"guildmessagepolls", 1LL << 24},
    {"directmessagepolls", 1LL << 25},
}};

// Separators ("_", "-", " ") vanish and ASCII letters are lower-cased.
std::string normalise(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (char c : name) {
        if (c == '_' || c == '-' || c == ' ') {
            continue;
        }
        out += ascii_lower(c);
    }
    return out;
}

}  // namespace

std::int64_t intent_value(std::string_view name) {
    const std::string normalised = normalise(name);
    for (const auto& [known, value] : kIntents) {
        if (known == normalised) {
            return value;
        }
    }
    return 0;
}

std::string privileged_intent_switches(std::int64_t intents) {
    static constexpr std::array<std::pair<std::int64_t, std::string_view>, 3> kSwitches{{
        {kIntentGuildPresences, "Presence Intent"},
        {kIntentGuildMembers, "Server Members Intent"},
        {kIntentMessageContent, "Message Content Intent"},
    }};
    std::string out;
    for (const auto& [bit, label] : kSwitches) {
        if ((intents & bit) != 0) {
            if (!out.empty()) {
                out += ", ";
            }
            out += label;
        }
    }
    return out;
}

}  // namespace kiln::discord
