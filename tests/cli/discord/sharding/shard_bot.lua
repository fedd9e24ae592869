-- The bot script of the sharding end-to-end tests, run once per shard by a ShardingManager (and
-- once on its own). It prints a line at start (forwarded by the manager), answers the manager's
-- broadcast {ping = true} with a "send" of {pong = shard id}, and stays connected until killed.
local discord = require("discord")

local client = discord.Client({ intents = { discord.GatewayIntentBits.Guilds } })

print("child " .. tostring(os.getenv("RAVELIN_SHARD_ID")) .. " starting")

client:on("ready", function()
    print("child " .. tostring(client.shardId) .. " ready")
    local after = tonumber(os.getenv("SHARD_BOT_STOP_AFTER_READY"))
    if after ~= nil then
        client:setTimeout(function() client:destroy() end, after)
    end
end)

client:on("shardMessage", function(data)
    if type(data) == "table" and data.ping then
        client.shard:send({ op = "send", data = { pong = client.shardId } })
    end
end)

client:login()
