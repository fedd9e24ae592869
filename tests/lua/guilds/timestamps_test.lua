-- ISO times from the API read the same whatever the machine's time zone: CTest runs this file
-- under TZ=UTC and under TZ=JST-9 (nine hours east). The expected values are fixed epoch
-- milliseconds, so both runs must agree.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local util = require("discord.util")

local GUILD = "110000000000000001"

t.it("the time zone of this run is the one CTest set", function()
    local zone = os.getenv("TZ")
    local local_hour = tonumber(os.date("%H", 0))
    if zone == "JST-9" then
        t.eq(local_hour, 9, "local time at the epoch")
    elseif zone == "UTC" then
        t.eq(local_hour, 0, "local time at the epoch")
    end
end)

t.cases("ISO texts to epoch milliseconds", {
    { name = "Z", text = "2024-03-10T10:30:45Z", ms = 1710066645000 },
    { name = "+00:00 with microseconds", text = "2024-03-10T10:30:45.250000+00:00", ms = 1710066645250 },
    { name = "an offset east", text = "2024-03-10T12:30:45.250+02:00", ms = 1710066645250 },
    { name = "an offset west without colon", text = "2024-03-10T05:00:45.250-0530", ms = 1710066645250 },
    { name = "a fraction of one digit", text = "2024-03-10T10:30:45.2Z", ms = 1710066645200 },
    { name = "across a day", text = "2024-03-11T01:30:45+15:00", ms = 1710066645000 },
    { name = "leap day", text = "2024-02-29T23:59:59.999+00:00", ms = 1709251199999 },
    { name = "the epoch", text = "1970-01-01T00:00:00+00:00", ms = 0 },
    { name = "a number is milliseconds already", text = 1710066645250, ms = 1710066645250 },
    { name = "not a time", text = "soon", ms = nil },
    { name = "nothing", text = nil, ms = nil },
}, function(case)
    t.eq(util.iso_ms(case.text), case.ms)
end)

t.it("structures give the same milliseconds", function()
    local client = kit.client()
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    local guild = client.guilds:get(GUILD)
    t.eq(guild.joinedTimestamp, 1714554900500)
    t.eq(client.channels:get("130000000000000010").archiveTimestamp, 1710066645250)
    t.eq(client.channels:get("130000000000000010"):archivedAt(), "2024-03-10T10:30:45+00:00")
    local mod = guild.members:get("120000000000000003")
    t.eq(mod:joinedTimestamp(), 1677628800000)
    t.eq(mod:premiumSinceTimestamp(), 1686852000000)
    t.eq(guild.members:get("120000000000000005"):communicationDisabledUntilTimestamp(),
        4070908800000)
    t.eq(util.iso_from_ms(1714554900500), "2024-05-01T09:15:00+00:00")
end)

t.it("a timeout end is written in UTC", function()
    local before = os.time()
    local text = util.timeout_until("10m")
    local after = os.time()
    t.matches(text, "^%d%d%d%d%-%d%d%-%d%dT%d%d:%d%d:%d%d%+00:00$")
    local seconds = util.iso_ms(text) // 1000
    t.truthy(seconds >= before + 600 and seconds <= after + 600, "ten minutes from now")
    t.eq(discord.Member.wrap(kit.client(), {
        communication_disabled_until = util.timeout_until("1h"), user = { id = "1" } })
        :isCommunicationDisabled(), true)
end)

t.run()
