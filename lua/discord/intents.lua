-- Gateway intent bits by name. The values come from the runtime's own intent table (the native
-- `_discord.intent_bit`), so the Lua side and the gateway always agree on them.

local NAMES = {
    "Guilds", "GuildMembers", "GuildModeration", "GuildEmojisAndStickers", "GuildIntegrations",
    "GuildWebhooks", "GuildInvites", "GuildVoiceStates", "GuildPresences", "GuildMessages",
    "GuildMessageReactions", "GuildMessageTyping", "DirectMessages", "DirectMessageReactions",
    "DirectMessageTyping", "MessageContent", "GuildScheduledEvents", "AutoModerationConfiguration",
    "AutoModerationExecution", "GuildMessagePolls", "DirectMessagePolls",
}

-- Discord's documented bits, used only when the script runs outside the runtime (a plain Lua
-- interpreter has no `_discord` module).
local DOCUMENTED_BITS = {
    Guilds = 1 << 0, GuildMembers = 1 << 1, GuildModeration = 1 << 2,
    GuildEmojisAndStickers = 1 << 3, GuildIntegrations = 1 << 4, GuildWebhooks = 1 << 5,
    GuildInvites = 1 << 6, GuildVoiceStates = 1 << 7, GuildPresences = 1 << 8,
    GuildMessages = 1 << 9, GuildMessageReactions = 1 << 10, GuildMessageTyping = 1 << 11,
    DirectMessages = 1 << 12, DirectMessageReactions = 1 << 13, DirectMessageTyping = 1 << 14,
    MessageContent = 1 << 15, GuildScheduledEvents = 1 << 16,
    AutoModerationConfiguration = 1 << 20, AutoModerationExecution = 1 << 21,
    GuildMessagePolls = 1 << 24, DirectMessagePolls = 1 << 25,
}

local native_intent_bit
do
    local ok, native = pcall(require, "_discord")
    if ok and type(native) == "table" and type(native.intent_bit) == "function" then
        native_intent_bit = native.intent_bit
    end
end

local function intent_bit(name)
    if native_intent_bit then
        return native_intent_bit(name)
    end
    -- Same normalisation as the runtime: case, "_", "-" and blanks do not matter.
    local wanted = name:gsub("[%s_%-]", ""):lower()
    for known, bit in pairs(DOCUMENTED_BITS) do
        if known:lower() == wanted then
            return bit
        end
    end
    if wanted == "guildbans" then
        return DOCUMENTED_BITS.GuildModeration
    elseif wanted == "guildemojis" then
        return DOCUMENTED_BITS.GuildEmojisAndStickers
    end
    return 0
end

local Intents = {}
for _, name in ipairs(NAMES) do
    Intents[name] = intent_bit(name)
end

Intents.Flags = Intents
Intents.GatewayIntentBits = Intents

-- Intent bits from a number, or from a list of names and bits. Names that are not keys of this
-- table are asked of the runtime, which accepts other spellings ("GUILD_MESSAGES").
function Intents.resolve(list)
    if type(list) == "number" then
        return list
    end
    if type(list) ~= "table" then
        return 0
    end
    local bits = 0
    for _, item in ipairs(list) do
        if type(item) == "number" then
            bits = bits | (math.tointeger(item) or 0)
        elseif type(item) == "string" then
            local bit = Intents[item]
            if math.type(bit) ~= "integer" then
                bit = intent_bit(item)
            end
            bits = bits | (math.tointeger(bit) or 0)
        end
    end
    return bits
end

return Intents
