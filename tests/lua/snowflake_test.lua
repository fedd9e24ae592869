local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local snowflake = require("discord.snowflake")
local SnowflakeUtil, Snowflake = snowflake.SnowflakeUtil, snowflake.Snowflake

local EPOCH = 1420070400000

t.describe("SnowflakeUtil", function()
    -- Real ids are far above 2^53, where doubles lose digits; all arithmetic must stay integral.
    t.cases("deconstructs ids above 2^53 exactly", {
        { name = "Discord's documented example", id = "175928847299117063",
          timestamp = 1462015105796, worker = 1, process = 0, increment = 7 },
        { name = "all low fields set", id = "1311073630678941695",
          timestamp = 1732654712123, worker = 31, process = 31, increment = 4095 },
        { name = "largest signed 64-bit id", id = "9223372036854775807",
          timestamp = (0x7FFFFFFFFFFFFFFF >> 22) + EPOCH, worker = 31, process = 31, increment = 4095 },
    }, function(case)
        local parts = SnowflakeUtil.deconstruct(case.id)
        t.eq(parts.id, case.id)
        t.integer(parts.timestamp, case.timestamp, "timestamp")
        t.eq(parts.workerId, case.worker, "workerId")
        t.eq(parts.processId, case.process, "processId")
        t.eq(parts.increment, case.increment, "increment")
        t.integer(SnowflakeUtil.timestamp(case.id), case.timestamp, "timestamp()")
    end)

    t.it("deconstructs a numeric id like its string", function()
        t.eq(SnowflakeUtil.deconstruct(175928847299117063),
            SnowflakeUtil.deconstruct("175928847299117063"))
    end)

    t.cases("generate and timestamp round trip", {
        { name = "epoch", ms = EPOCH },
        { name = "2016", ms = 1462015105796 },
        { name = "2024", ms = 1718000000123 },
        { name = "far future, id near 2^62", ms = EPOCH + (1 << 40) - 1 },
    }, function(case)
        local id = SnowflakeUtil.generate(case.ms)
        t.is_type(id, "string")
        t.matches(id, "^%d+$")
        t.integer(SnowflakeUtil.timestamp(id), case.ms)
        local parts = SnowflakeUtil.deconstruct(id)
        t.eq({ parts.workerId, parts.processId, parts.increment }, { 0, 0, 0 })
    end)

    t.it("generate without a time uses the current time in whole seconds", function()
        local before = os.time() * 1000
        local ms = SnowflakeUtil.timestamp(SnowflakeUtil.generate())
        t.truthy(ms >= before and ms <= os.time() * 1000, "timestamp near now")
        t.eq(ms % 1000, 0)
    end)

    t.cases("rejects what is not an id", {
        { name = "word", id = "abc" },
        { name = "nil", id = nil },
        { name = "table", id = {} },
        { name = "too large", id = "99999999999999999999999" },
    }, function(case)
        t.eq(SnowflakeUtil.timestamp(case.id), nil)
        t.eq(SnowflakeUtil.deconstruct(case.id), nil)
        t.eq(SnowflakeUtil.isSnowflake(case.id), false)
    end)

    t.cases("isSnowflake", {
        { name = "string id", id = "175928847299117063", want = true },
        { name = "number", id = 42, want = true },
        { name = "zero", id = "0", want = false },
        { name = "negative", id = -5, want = false },
    }, function(case)
        t.eq(SnowflakeUtil.isSnowflake(case.id), case.want)
    end)
end)

t.describe("Snowflake", function()
    t.it("keeps the id as a string and reports its creation time in UTC", function()
        local s = Snowflake("175928847299117063")
        t.eq(s.id, "175928847299117063")
        t.eq(tostring(s), "175928847299117063")
        t.integer(s:createdTimestamp(), 1462015105796)
        t.eq(s:createdAt(), "2016-04-30T11:18:25+00:00")
        t.same(Snowflake.new("1").id, "1")
    end)

    t.it("has no creation time for a non-numeric id", function()
        t.eq(Snowflake("abc"):createdAt(), nil)
    end)
end)

t.run()
