-- A bot shaped like the one `rvl init` writes, on the Lua library: it answers "!ping" with
-- message:reply("Pong"), and logs out once the reply went through. Driven by
-- tests/cli/discord_client_test.cpp with the gateway and REST fakes.
local discord = require("discord")
local Client = discord.Client
local GatewayIntentBits = discord.GatewayIntentBits
local Events = discord.Events

local client = Client({
    intents = {
        GatewayIntentBits.Guilds,
        GatewayIntentBits.GuildMessages,
        GatewayIntentBits.MessageContent,
    }
})

client:on(Events.ClientReady, function()
    print("Bot is ready as " .. client.user:tag() .. ", guilds " .. client.guilds:size())
end)

client:on(Events.GuildAvailable, function(guild)
    print(string.format("guild available: %s, channels %d, members %d, roles %d", guild.name,
        guild.channels:size(), guild.members:size(), guild.roles:size()))
end)

client:on(Events.MessageCreate, function(message)
    if message.author and message.author.bot then
        print("ignored a bot's message")
        return
    end
    if message.content == "!ping" then
        print("ping from " .. message.author.username .. " in #" .. message.channel.name)
        message:reply("Pong", function(err, reply)
            if err then
                print("reply failed: " .. err)
            else
                print("replied with message " .. reply.id .. ": " .. reply.content)
            end
            client:destroy()
        end)
    end
end)

local token = os.getenv("DISCORD_TOKEN")
if not token or token == "" then
    error("Set the DISCORD_TOKEN environment variable")
end

client:login(token)
