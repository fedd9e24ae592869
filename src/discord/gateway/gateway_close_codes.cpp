#include "discord/gateway/gateway_close_codes.hpp"

#include "discord/gateway/intents.hpp"

namespace kiln::discord {

bool is_final_close_code(int code) {
    switch (code) {
        case 4004:
        case 4010:
        case 4011:
        case 4012:
        case 4013:
        case 4014:
            return true;
        default:
            return false;
    }
}

bool ends_session(int code) {
    return code == 4007 || code == 4009;
}

namespace {

constexpr const char* kNoReconnect = " The gateway will not reconnect.";

std::string disallowed_intents_message(std::int64_t intents) {
    std::string message =
        "Discord refused the privileged gateway intents this bot asked for (close 4014: "
        "Disallowed intent(s)). ";
    const std::string switches = privileged_intent_switches(intents);
    if (switches.empty()) {
        message +=
            "Check the Privileged Gateway Intents of this bot on its Bot page in the Discord "
            "Developer Portal.";
    } else {
        message += "Switch on " + switches +
                   " under Privileged Gateway Intents on the bot's Bot page in the Discord "
                   "Developer Portal, or stop requesting " +
                   (switches.find(',') == std::string::npos ? "it." : "them.");
    }
    return message + kNoReconnect;
}

}  // namespace

std::string final_close_message(int code, std::int64_t intents, int shard_id, int shard_count) {
    switch (code) {
        case 4004:
            return std::string(
                       "Discord rejected the bot token (close 4004: Authentication failed). "
                       "Check the token, or reset it on the bot's Bot page in the Discord "
                       "Developer Portal.") +
                   kNoReconnect;
        case 4010:
            return "Discord rejected the shard (close 4010: Invalid shard): shard " +
                   std::to_string(shard_id) + " of " + std::to_string(shard_count) +
                   ". The shard id must be below the shard count." + kNoReconnect;
        case 4011:
            return std::string(
                       "Discord requires this bot to connect with several shards (close 4011: "
                       "Sharding required). Run it sharded.") +
                   kNoReconnect;
        case 4012:
            return std::string(
                       "Discord rejected the gateway API version (close 4012: Invalid API "
                       "version).") +
                   kNoReconnect;
        case 4013:
            return "Discord rejected the intents value " + std::to_string(intents) +
                   " (close 4013: Invalid intent(s)). Check the intents given to the client." +
                   kNoReconnect;
        case 4014:
            return disallowed_intents_message(intents);
        default:
            return {};
    }
}

int close_code_of(std::string_view close_payload) {
    if (close_payload.size() < 2) {
        return -1;
    }
    return (static_cast<unsigned char>(close_payload[0]) << 8) |
           static_cast<unsigned char>(close_payload[1]);
}

}  // namespace kiln::discord
