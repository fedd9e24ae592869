-- A manager script of the sharding end-to-end tests: it runs shard_bot.lua as "auto" shards,
-- and once all are ready asks them for values, evaluates in them, broadcasts a ping, collects the
-- pongs, then kills the shards. MANAGER_ONLY_SPAWN=1 only starts them (for the orphan test).
local discord = require("discord")

local here = debug.getinfo(1, "S").source:match("^@(.*)[/\\][^/\\]*$") or "."
local manager = discord.ShardingManager(here .. "/shard_bot.lua", { totalShards = "auto" })

local started_at = {}
local ready = 0
local pongs = {}

local function list(values)
    local out = {}
    for i = 1, #values do
        out[i] = tostring(values[i])
    end
    return table.concat(out, ",")
end

manager:on("shardCreate", function(shard)
    if not shard.ready and started_at[shard.id] == nil then
        started_at[shard.id] = os.time()
        print("spawned " .. shard.id)
    end
end)

local function finish()
    print("paced " .. tostring(started_at[2] - started_at[0] >= 5))
    manager:kill()
    print("done")
end

manager:on("message", function(shard, data)
    if type(data) == "table" and data.pong ~= nil then
        print("pong from " .. shard.id .. ": " .. tostring(data.pong))
        pongs[#pongs + 1] = data.pong
        if #pongs == manager.totalShards then
            finish()
        end
    end
end)

manager:on("shardReady", function(shard)
    print("ready " .. shard.id)
    ready = ready + 1
    if ready < manager.totalShards or os.getenv("MANAGER_ONLY_SPAWN") == "1" then
        return
    end
    manager:fetchClientValues("shardId", function(err, values)
        print("shardIds " .. tostring(err) .. " " .. list(values))
        manager:broadcastEval("return client.shardId * 10 + client.shard.count",
            function(err2, results)
                print("eval " .. tostring(err2) .. " " .. list(results))
                manager:broadcast({ ping = true })
            end)
    end)
end)

manager:spawn(function(err, shards)
    if err ~= nil then
        print("spawn failed: " .. tostring(err))
        return
    end
    print("spawned all " .. shards:size())
end)
