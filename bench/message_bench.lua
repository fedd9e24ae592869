-- The full library road for bench/message_bench.sh: a `Client` with default options and a
-- messageCreate listener that counts; with BENCH_TOUCH=1 the listener also reads each message's
-- mentions and attachments (made on first use), as a bot that looks at them would. Logs out
-- when the fake gateway says the flood is over.
local discord = require("discord")

local client = discord.Client({ intents = { "Guilds", "GuildMessages", "MessageContent" } })
local count = 0
local seen = 0
local cpu_start
local touch = os.getenv("BENCH_TOUCH") == "1"

client:on("messageCreate", function(message)
    count = count + 1
    if count == 1 then
        cpu_start = os.clock()
    end
    if touch then
        seen = seen + message.mentions.users:size() + message.attachments:size()
    end
end)

client:on("BENCH_DONE", function()
    local cpu = cpu_start and (os.clock() - cpu_start) or 0
    collectgarbage("collect")
    print(string.format("delivered %d events, process CPU during the flood %.3f s, Lua heap %d KiB, "
        .. "cached messages %d, touched %d", count, cpu, math.floor(collectgarbage("count")),
        client.channels:get("1100000000000000001").messages:size(), seen))
    client:destroy()
end)

client:login(string.rep("b", 40))
