#include "discord/gateway/event_names.hpp"

#include <array>
#include <utility>

#include "core/ascii.hpp"

namespace kiln::discord {
namespace {

constexpr std::array<std::pair<std::string_view, std::string_view>, 19> kFrequentNames{{
    {"READY", "ready"},
    {"RESUMED", "resumed"},
    {"MESSAGE_CREATE", "messageCreate"},
    {"MESSAGE_UPDATE", "messageUpdate"},
    {"MESSAGE_DELETE", "messageDelete"},
    {"INTERACTION_CREATE", "interactionCreate"},
    {"GUILD_CREATE", "guildCreate"},
    {"GUILD_UPDATE", "guildUpdate"},
    {"GUILD_DELETE", "guildDelete"},
    {"CHANNEL_CREATE", "channelCreate"},
    {"CHANNEL_UPDATE", "channelUpdate"},
    {"CHANNEL_DELETE", "channelDelete"},
    {"GUILD_MEMBER_ADD", "guildMemberAdd"},
    {"GUILD_MEMBER_REMOVE", "guildMemberRemove"},
    {"GUILD_MEMBER_UPDATE", "guildMemberUpdate"},
    {"PRESENCE_UPDATE", "presenceUpdate"},
    {"TYPING_START", "typingStart"},
    {"VOICE_STATE_UPDATE", "voiceStateUpdate"},
    {"VOICE_SERVER_UPDATE", "voiceServerUpdate"},
}};

std::string convert_by_walking(std::string_view dispatch_type) {
    std::string out;
    out.reserve(dispatch_type.size());
    bool capitalise_next = false;
    bool at_start = true;
    for (char c : dispatch_type) {
        if (c == '_') {
            capitalise_next = true;
            continue;
        }
        const char lower = ascii_lower(c);
        if (at_start) {
            out += lower;
            at_start = false;
            capitalise_next = false;
        } else if (capitalise_next) {
            out += ascii_upper(lower);
            capitalise_next = false;
        } else {
            out += lower;
        }
    }
    return out;
}

}  // namespace

std::string event_name_for(std::string_view dispatch_type) {
    for (const auto& [type, name] : kFrequentNames) {
        if (type == dispatch_type) {
            return std::string(name);
        }
    }
    return convert_by_walking(dispatch_type);
}

}  // namespace kiln::discord
