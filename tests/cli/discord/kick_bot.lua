-- Kicks a member with a reason that holds a line break and a non-ASCII letter once its guild
-- arrives, then logs out. Driven by tests/cli/discord_guild_test.cpp with the gateway and REST
-- fakes: the reason must reach Discord as one percent-encoded X-Audit-Log-Reason header.
local discord = require("discord")

local client = discord.Client({ intents = { discord.GatewayIntentBits.Guilds } })
local TARGET = "1300000000000000002"

local function kick(guild)
    local member = guild.members:get(TARGET)
    if member == nil then
        print("member not cached")
        client:destroy()
        return
    end
    print(string.format("kickable %s, bannable %s", tostring(member:kickable()),
        tostring(member:bannable())))
    member:kick("spam\nagain \u{FC}", function(err)
        if err then
            print("kick failed: " .. err)
        else
            print("kicked " .. member.user.username .. ", still cached: "
                .. tostring(guild.members:get(TARGET) ~= nil))
        end
        client:destroy()
    end)
end

client:on(discord.Events.GuildAvailable, kick)
client:on(discord.Events.GuildCreate, kick)

client:login(os.getenv("DISCORD_TOKEN"))
