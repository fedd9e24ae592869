-- Lua side of bench/guild_bench.sh. BENCH_MODE "hydrate": CPU time of the client's own
-- GUILD_CREATE (`_dispatch`) of the guild in BENCH_FILE on a fresh client, BENCH_REPEAT times,
-- the median printed; the JSON decode is outside the timing. BENCH_MODE "perms": calls per
-- second of the text channel's permissionsFor(member) for the member BENCH_MEMBER.
local discord = require("discord")
local json = require("json")

local mode = os.getenv("BENCH_MODE")
local file = assert(io.open(os.getenv("BENCH_FILE"), "rb"))
local text = file:read("a")
file:close()

local function median(list)
    table.sort(list)
    return list[(#list + 1) // 2]
end

local function client_with(payload)
    local client = discord.Client({ intents = { "Guilds", "GuildMembers" } })
    collectgarbage("collect")
    local start = os.clock()
    client:_dispatch("guildCreate", payload, "GUILD_CREATE")
    return client, os.clock() - start
end

if mode == "hydrate" then
    local repeat_count = tonumber(os.getenv("BENCH_REPEAT")) or 20
    client_with(json.decode(text)) -- loads the modules and makes the shapes
    local times = {}
    local members
    for i = 1, repeat_count do
        local client, seconds = client_with(json.decode(text))
        times[i] = seconds
        members = client.guilds.cache:first().members:size()
    end
    print(string.format("hydrate ms %.3f (members %d)", median(times) * 1000, members))
else
    local client = client_with(json.decode(text))
    local guild = client.guilds.cache:first()
    local channel = guild.channels:get("1100000000000000001")
    local member = guild.members:get(os.getenv("BENCH_MEMBER"))
    assert(channel.permissionOverwrites:size() == 20, "20 overwrites")
    local bits = channel:permissionsFor(member).bitfield
    local calls = tonumber(os.getenv("BENCH_CALLS")) or 200000
    local start = os.clock()
    for _ = 1, calls do
        channel:permissionsFor(member)
    end
    local seconds = os.clock() - start
    print(string.format("perms calls/s %.0f (bits %d)", calls / seconds, bits))
end
