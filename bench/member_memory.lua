-- Lua side of bench/member_memory.sh: Lua memory (collectgarbage("count") after full
-- collections) per cached member and its user after the GUILD_CREATE of a guild with N members,
-- minus the same guild without them, through the client's own gateway path (`_dispatch`).
local discord = require("discord")
local json = require("json")

local with_file = os.getenv("BENCH_WITH")
local without_file = os.getenv("BENCH_WITHOUT")
local count = tonumber(os.getenv("BENCH_MEMBERS"))

local function read(path)
    local file = assert(io.open(path, "rb"))
    local text = file:read("a")
    file:close()
    return text
end

local function memory()
    for _ = 1, 4 do
        collectgarbage("collect")
    end
    return collectgarbage("count") * 1024
end

local client = discord.Client({ intents = { "Guilds", "GuildMembers" } })
-- A first guild of five members loads the modules and makes the shapes the others share.
local warm = json.decode(read(with_file))
warm.id = "1000000000000000003"
for i = #warm.members, 6, -1 do
    warm.members[i] = nil
end
for _, item in ipairs(warm.members) do
    item.user.id = item.user.id .. "0"
end
client:_dispatch("guildCreate", warm, "GUILD_CREATE")
warm = nil
local without_text, with_text = read(without_file), read(with_file)
-- Each payload is decoded inside the window: what the client keeps of it stays, the rest is
-- collected.
local start = memory()
local without = json.decode(without_text)
without.id = "1000000000000000002"
client:_dispatch("guildCreate", without, "GUILD_CREATE")
without = nil
local after_empty = memory()
client:_dispatch("guildCreate", json.decode(with_text), "GUILD_CREATE")
local after_full = memory()
local guild = client.guilds:get("1000000000000000001")
assert(guild.members:size() == count, "members not cached")
local per_member = ((after_full - after_empty) - (after_empty - start)) / count
print(string.format("bytes per member %.0f (members %d, users %d)", per_member,
    guild.members:size(), client.users:size() - 5))
