-- The full library road for bench/client_bench.sh: a `Client` with default options and a
-- counting messageCreate listener; logs out when the fake gateway says the flood is over.
local discord = require("discord")

local client = discord.Client({ intents = { "Guilds", "GuildMessages", "MessageContent" } })
local count = 0
local cpu_start

client:on("messageCreate", function()
    count = count + 1
    if count == 1 then
        cpu_start = os.clock()
    end
end)

client:on("BENCH_DONE", function()
    local cpu = cpu_start and (os.clock() - cpu_start) or 0
    collectgarbage("collect")
    print(string.format("delivered %d events, process CPU during the flood %.3f s, Lua heap %d KiB, "
        .. "cached messages %d", count, cpu, math.floor(collectgarbage("count")),
        client.channels:get("1100000000000000001").messages:size()))
    client:destroy()
end)

client:login(string.rep("b", 40))
