-- Bulk deletion: Discord takes 2 to 100 messages younger than two weeks per bulk request, so
-- young messages go in chunks of at most 100 (one alone as a single DELETE), old ones one by one
-- or not at all with filterOld, each id once; one callback after the last request.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local util = require("discord.util")

local GUILD = "110000000000000001"
local GENERAL = "130000000000000001"
local EPOCH = 1420070400000
local DAY = 86400000
local BULK = "/channels/" .. GENERAL .. "/messages/bulk-delete"
local ONE = "^/channels/" .. GENERAL .. "/messages/%d+$"

-- The id of a message made `days` ago (i keeps ids apart).
local function message_id(days, i)
    local ms = math.floor(util.now_ms() - days * DAY)
    return string.format("%d", ((ms - EPOCH) << 22) + (i or 0))
end

local function ids(count, days, first)
    local list = {}
    for i = 1, count do
        list[i] = message_id(days, (first or 0) + i)
    end
    return list
end

local function concat(...)
    local out = {}
    for _, list in ipairs({ ... }) do
        for _, item in ipairs(list) do
            out[#out + 1] = item
        end
    end
    return out
end

local function setup()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    return client, handle, client.channels:get(GENERAL)
end

-- The requests sent: { method, path, ids } with ids the bulk list or the one id of a DELETE.
local function requests(handle)
    local out = {}
    for _, call in ipairs(handle.rest_calls) do
        if call.path == BULK then
            out[#out + 1] = { "POST", kit.wire(call).messages }
        elseif call.method == "DELETE" then
            out[#out + 1] = { "DELETE", { call.path:match("(%d+)$") } }
        end
    end
    return out
end

t.cases("counts outside 1 to 100 raise", { { n = 0 }, { n = 101 }, { n = 0.5 }, { n = -3 },
    { n = 0 / 0 } }, function(case)
    local _, handle, channel = setup()
    t.raises(function() channel:bulkDelete(case.n) end,
        "Channel:bulkDelete count must be between 1 and 100")
    t.eq(#handle.rest_calls, 0)
end)

t.it("an empty list calls back at once with an empty list", function()
    local _, handle, channel = setup()
    local got
    channel:bulkDelete({}, function(err, deleted) got = { err = err, deleted = deleted } end)
    t.eq(got.err, nil)
    t.eq(got.deleted, {})
    t.eq(require("json").encode(got.deleted), "[]")
    t.eq(#handle.rest_calls, 0)
end)

local young2, old1 = ids(2, 1), ids(1, 20, 100)

-- messages, filterOld -> requests sent
t.cases("the requests of a list", {
    { name = "one id is a single DELETE", messages = { message_id(1) }, filterOld = false,
      want = function(m) return { { "DELETE", m } } end },
    { name = "filterOld skips the old message", messages = concat(young2, old1), filterOld = true,
      want = function() return { { "POST", young2 } } end },
    { name = "without filterOld the old message is deleted alone", messages = concat(young2, old1),
      filterOld = false, want = function() return { { "POST", young2 }, { "DELETE", old1 } } end },
    { name = "all old with filterOld: nothing, and no retry", messages = ids(3, 15),
      filterOld = true, want = function() return {} end },
    { name = "all old without filterOld: one by one", messages = ids(2, 30), filterOld = false,
      want = function(m) return { { "DELETE", { m[1] } }, { "DELETE", { m[2] } } } end },
    { name = "duplicates are sent once", messages = concat(young2, young2, { young2[1] }),
      filterOld = false, want = function() return { { "POST", young2 } } end },
    { name = "seconds before the two-week limit counts as old",
      messages = { message_id(14 - 30 / 86400), message_id(13) }, filterOld = true,
      want = function(m) return { { "DELETE", { m[2] } } } end },
    { name = "one young and one old: two single DELETEs", messages = concat({ young2[1] }, old1),
      filterOld = false, want = function() return { { "DELETE", { young2[1] } }, { "DELETE", old1 } } end },
}, function(case)
    local _, handle, channel = setup()
    channel:bulkDelete(case.messages, case.filterOld)
    t.eq(requests(handle), case.want(case.messages))
end)

t.cases("lists over 100 go in chunks", {
    { name = "150", count = 150, sizes = { 100, 50 }, methods = { "POST", "POST" } },
    { name = "101", count = 101, sizes = { 100, 1 }, methods = { "POST", "DELETE" } },
    { name = "250", count = 250, sizes = { 100, 100, 50 }, methods = { "POST", "POST", "POST" } },
}, function(case)
    local _, handle, channel = setup()
    local list = ids(case.count, 2)
    channel:bulkDelete(list)
    local sent = requests(handle)
    t.eq(#sent, #case.sizes)
    local seen = {}
    for i, request in ipairs(sent) do
        t.eq(request[1], case.methods[i])
        t.eq(#request[2], case.sizes[i])
        for _, id in ipairs(request[2]) do
            t.falsy(seen[id], "each id once")
            seen[id] = true
        end
    end
end)

local function sorted(list)
    local copy = { table.unpack(list) }
    table.sort(copy)
    return copy
end

t.it("messages as a Collection of Message objects, and one message", function()
    local _, handle, channel = setup()
    local Collection = require("discord.collection")
    local messages = Collection.new()
    for _, id in ipairs(young2) do
        messages:set(id, channel.messages:_add({ id = id, content = "x" }))
    end
    channel:bulkDelete(messages)
    local sent = requests(handle)
    t.eq(#sent, 1)
    t.eq(sent[1][1], "POST")
    t.eq(sorted(sent[1][2]), sorted(young2))
    channel:bulkDelete(messages:get(young2[1]))
    t.eq(handle:last_rest().method, "DELETE")
    t.eq(handle:last_rest().path, "/channels/" .. GENERAL .. "/messages/" .. young2[1])
end)

t.async("one callback after the last request: the first error and the ids deleted", function(ctx)
    local _, handle, channel = setup()
    local list = ids(101, 1)
    handle:on_rest("DELETE", ONE, kit.fixture("rest_replies").missing_permissions)
    handle:on_rest("POST", BULK, kit.fixture("rest_replies").no_content)
    local calls = 0
    channel:bulkDelete(list, ctx:wrap(function(err, deleted)
        calls = calls + 1
        t.contains(err, "403")
        t.contains(err, "50013")
        t.eq(#deleted, 100, "the bulk chunk went through, the single DELETE did not")
        t.eq(deleted[1], list[1])
        ctx:after(20, function()
            t.eq(calls, 1)
            ctx:done()
        end)
    end))
    t.eq(#handle.rest_calls, 2, "100 in bulk, then the last one alone")
end)

t.async("count mode fetches the newest messages and deletes them", function(ctx)
    local _, handle, channel = setup()
    local young = ids(3, 1)
    local list = {}
    for i, id in ipairs(young) do
        list[i] = { id = id, channel_id = GENERAL, content = "m" .. i }
    end
    handle:on_rest("GET", "/channels/" .. GENERAL .. "/messages?limit=3", { json = list })
    channel:bulkDelete(3, ctx:wrap(function(err, deleted)
        t.eq(err, nil)
        t.eq(#deleted, 3)
        local bulk = requests(handle)
        t.eq(#bulk, 1)
        t.eq(bulk[1][1], "POST")
        t.eq(#bulk[1][2], 3)
        ctx:done()
    end))
end)

t.async_cases("count mode with only old messages", {
    { name = "filterOld: nothing is sent, no retry", filterOld = true, want = 0 },
    { name = "without filterOld: one DELETE each", filterOld = false, want = 2 },
}, function(ctx, case)
    local _, handle, channel = setup()
    local old = ids(2, 40)
    handle:on_rest("GET", "/channels/" .. GENERAL .. "/messages?limit=2", { json = {
        { id = old[1], channel_id = GENERAL }, { id = old[2], channel_id = GENERAL } } })
    channel:bulkDelete(2, case.filterOld, ctx:wrap(function(err, deleted)
        t.eq(err, nil)
        t.eq(#deleted, case.want)
        local sent = requests(handle)
        t.eq(#sent, case.want)
        for _, request in ipairs(sent) do
            t.eq(request[1], "DELETE")
        end
        ctx:done()
    end))
end)

t.async("count mode with before asks one more and drops that message", function(ctx)
    local _, handle, channel = setup()
    local young = ids(3, 1)
    table.sort(young, function(a, b) return a > b end)
    local before = young[1]
    handle:on_rest("GET", "/channels/" .. GENERAL .. "/messages?limit=3&before=" .. before,
        { json = { { id = young[1] }, { id = young[2] }, { id = young[3] } } })
    channel:bulkDelete(2, { before = before, callback = ctx:wrap(function(err, deleted)
        t.eq(err, nil)
        table.sort(deleted)
        local want = { young[2], young[3] }
        table.sort(want)
        t.eq(deleted, want)
        ctx:done()
    end) })
end)

t.async("count mode falls back to the cache when the fetch fails", function(ctx)
    local _, handle, channel = setup()
    local young = ids(3, 1)
    for _, id in ipairs(young) do
        channel.messages:_add({ id = id, content = "cached" })
    end
    handle:on_rest("GET", "^/channels/" .. GENERAL .. "/messages%?",
        kit.fixture("rest_replies").unknown_channel)
    channel:bulkDelete(2, ctx:wrap(function(err, deleted)
        t.eq(err, nil)
        table.sort(young, function(a, b) return a > b end)
        table.sort(deleted, function(a, b) return a > b end)
        t.eq(deleted, { young[1], young[2] }, "the newest two cached")
        ctx:done()
    end))
end)

t.run()
