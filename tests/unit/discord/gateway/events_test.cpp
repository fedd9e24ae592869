// Gateway vocabulary: dispatch types to Lua event names, intent names to bits, gateway URLs and
// the texts of Discord's final close codes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "discord/gateway/event_names.hpp"
#include "discord/gateway/gateway_close_codes.hpp"
#include "discord/gateway/gateway_url.hpp"
#include "discord/gateway/intents.hpp"

namespace kiln::discord {
namespace {

TEST(EventNames, DispatchTypesBecomeCamelCase) {
    struct Case {
        const char* type;
        const char* event;
    };
    const Case cases[] = {
        {"", ""},
        {"READY", "ready"},
        {"MESSAGE_CREATE", "messageCreate"},
        {"VOICE_SERVER_UPDATE", "voiceServerUpdate"},
        {"VOICE_CHANNEL_EFFECT_SEND", "voiceChannelEffectSend"},
        {"voice_channel_effect_send", "voiceChannelEffectSend"},
        {"GUILD_SCHEDULED_EVENT_USER_ADD", "guildScheduledEventUserAdd"},
        {"_LEADING", "leading"},
        {"A__B", "aB"},
        {"TRAILING_", "trailing"},
        {"___", ""},
        {"X_1ST", "x1st"},
        {"INVALIDATED", "invalidated"},
        {"MiXeD_cAsE", "mixedCase"},
        {"\xC3\x89T\xC3\x89_X", "\xC3\x89t\xC3\x89X"},  // bytes without ASCII case stay as they are
    };
    for (const Case& c : cases) {
        EXPECT_EQ(event_name_for(c.type), c.event) << c.type;
    }
}

TEST(EventNames, TableAnswersMatchTheWalk) {
    // Lower-case input is not in the table and goes through the walk: same results.
    for (const char* type :
         {"READY", "RESUMED", "MESSAGE_CREATE", "MESSAGE_UPDATE", "MESSAGE_DELETE",
          "INTERACTION_CREATE", "GUILD_CREATE", "GUILD_UPDATE", "GUILD_DELETE", "CHANNEL_CREATE",
          "CHANNEL_UPDATE", "CHANNEL_DELETE", "GUILD_MEMBER_ADD", "GUILD_MEMBER_REMOVE",
          "GUILD_MEMBER_UPDATE", "PRESENCE_UPDATE", "TYPING_START", "VOICE_STATE_UPDATE",
          "VOICE_SERVER_UPDATE"}) {
        std::string lower = type;
        for (char& c : lower) {
            c = static_cast<char>(c >= 'A' && c <= 'Z' ? c - 'A' + 'a' : c);
        }
        EXPECT_EQ(event_name_for(type), event_name_for(lower)) << type;
    }
}

TEST(Intents, NamesInAnySpelling) {
    struct Case {
        const char* name;
        std::int64_t value;
    };
    const Case cases[] = {
        {"Guilds", 1},
        {"MessageContent", 32768},
        {"MESSAGE_CONTENT", 32768},
        {"message-content", 32768},
        {"Message Content", 32768},
        {"GuildMembers", 2},
        {"GuildBans", 4},
        {"GuildModeration", 4},
        {"GuildEmojis", 8},
        {"GuildEmojisAndStickers", 8},
        {"GuildPresences", 256},
        {"AutoModerationExecution", 2097152},
        {"DirectMessagePolls", 33554432},
        {"GuildMessagePolls", 16777216},
        {"", 0},
        {"Guild", 0},
        {"MessageContents", 0},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(intent_value(c.name), c.value) << c.name;
    }
}

TEST(GatewayUrls, VersionQuery) {
    struct Case {
        const char* url;
        const char* expected;
    };
    const Case cases[] = {
        {"wss://gateway.discord.gg", "wss://gateway.discord.gg/?v=10&encoding=json"},
        {"wss://resume.discord.gg/", "wss://resume.discord.gg/?v=10&encoding=json"},
        {"wss://x.test/path", "wss://x.test/path/?v=10&encoding=json"},
        {"wss://x.test/?v=9", "wss://x.test/?v=9"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(with_gateway_query(c.url), c.expected) << c.url;
    }
}

TEST(GatewayUrls, TokenGoesOnlyOverTlsOrLoopback) {
    struct Case {
        const char* url;
        bool allowed;
    };
    const Case cases[] = {
        {"wss://gateway.discord.gg", true},
        {"wss://10.0.0.1:9000/x", true},
        {"ws://127.0.0.1:1234", true},
        {"ws://localhost:1234/gw", true},
        {"ws://[::1]:1234", true},
        {"ws://gateway.discord.gg", false},
        {"ws://127.0.0.1.evil.test", false},
        {"ws://10.0.0.1", false},
        {"https://gateway.discord.gg", false},
        {"not a url", false},
        {"", false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(is_allowed_gateway_url(c.url), c.allowed) << c.url;
    }
}

// An override that is not allowed is an error naming the variable, never Discord's gateway in its
// place.
TEST(GatewayUrls, EnvironmentOverride) {
    struct Case {
        const char* value;  // null: unset
        const char* expected;  // "" when refused
    };
    const Case cases[] = {
        {nullptr, "wss://gateway.discord.gg/?v=10&encoding=json"},
        {"", "wss://gateway.discord.gg/?v=10&encoding=json"},
        {"ws://127.0.0.1:4000", "ws://127.0.0.1:4000/?v=10&encoding=json"},
        {"wss://proxy.test/gw/", "wss://proxy.test/gw/?v=10&encoding=json"},
        {"ws://proxy.test", ""},
        {"wss://127.0.0.1:/gateway", ""},
    };
    const char* saved = std::getenv("KILN_DISCORD_GATEWAY");
    const std::string saved_value = saved != nullptr ? saved : "";
    for (const Case& c : cases) {
        SCOPED_TRACE(c.value ? c.value : "(unset)");
        if (c.value == nullptr) {
            unsetenv("KILN_DISCORD_GATEWAY");
        } else {
            setenv("KILN_DISCORD_GATEWAY", c.value, 1);
        }
        Error error;
        EXPECT_EQ(gateway_url(error), c.expected);
        if (std::string(c.expected).empty()) {
            EXPECT_EQ(error.code, kErrInvalid);
            EXPECT_EQ(error.function, "Client.login");
            EXPECT_TRUE(error.message.starts_with("Invalid KILN_DISCORD_GATEWAY: "))
                << error.message;
        } else {
            EXPECT_FALSE(error) << error.message;
        }
    }
    if (saved != nullptr) {
        setenv("KILN_DISCORD_GATEWAY", saved_value.c_str(), 1);
    } else {
        unsetenv("KILN_DISCORD_GATEWAY");
    }
}

TEST(GatewayCloseCodes, FinalCodesAndTheirAdvice) {
    for (int code : {1000, 1001, 4000, 4001, 4002, 4003, 4005, 4007, 4008, 4009}) {
        EXPECT_FALSE(is_final_close_code(code)) << code;
        EXPECT_EQ(final_close_message(code, 0, -1, 0), "") << code;
    }
    struct Case {
        int code;
        std::int64_t intents;
        const char* part;
    };
    const Case cases[] = {
        {4004, 0, "Discord rejected the bot token (close 4004: Authentication failed)"},
        {4010, 0, "shard 5 of 2"},
        {4011, 0, "Sharding required"},
        {4012, 0, "Invalid API version"},
        {4013, 1 << 29, "intents value 536870912"},
        {4014, kIntentMessageContent,
         "Switch on Message Content Intent under Privileged Gateway "
         "Intents on the bot's Bot page in the Discord Developer "
         "Portal, or stop requesting it."},
        {4014, kIntentGuildPresences | kIntentGuildMembers | kIntentMessageContent | 1,
         "Switch on Presence Intent, Server Members Intent, Message Content Intent"},
        {4014, 1, "Check the Privileged Gateway Intents"},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(is_final_close_code(c.code));
        const std::string message = final_close_message(c.code, c.intents, 5, 2);
        EXPECT_NE(message.find(c.part), std::string::npos) << message;
        EXPECT_NE(message.find("will not reconnect"), std::string::npos) << message;
    }
    EXPECT_TRUE(ends_session(4007));
    EXPECT_TRUE(ends_session(4009));
    EXPECT_FALSE(ends_session(4000));
    EXPECT_EQ(close_code_of(std::string("\x0F\xA0", 2)), 4000);
    EXPECT_EQ(close_code_of("x"), -1);
}

}  // namespace
}  // namespace kiln::discord
