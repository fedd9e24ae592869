-- Fixed lists and numbers of the library.

local Constants = {}

Constants.ModuleVersion = "1.2.4"

Constants.HolographicStyle = { Primary = 11127295, Secondary = 16759788, Tertiary = 16761760 }

-- Messages older than this cannot be bulk-deleted (14 days in milliseconds).
Constants.MaxBulkDeletableMessageAge = 1209600000

-- Cache kinds a sweeper can clear, each also reachable under its capitalised name.
do
    local keys = {
        "applicationCommands", "autoModerationRules", "bans", "emojis", "entitlements", "invites",
        "guildMembers", "messages", "presences", "reactions", "stageInstances", "stickers",
        "threadMembers", "threads", "users", "voiceStates",
    }
    local SweeperKeys = {}
    for i, key in ipairs(keys) do
        SweeperKeys[i] = key
        SweeperKeys[key:sub(1, 1):upper() .. key:sub(2)] = key
    end
    Constants.SweeperKeys = SweeperKeys
end

Constants.TextBasedChannelTypes = { 0, 1, 3, 5, 10, 11, 12, 2, 13 }
Constants.VoiceBasedChannelTypes = { 2, 13 }
Constants.ThreadChannelTypes = { 10, 11, 12 }
Constants.DMChannelTypes = { 1, 3 }
Constants.SelectMenuTypes = { 3, 5, 6, 7, 8 }

return Constants
