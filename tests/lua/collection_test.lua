local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local Collection = require("discord.collection")
local LimitedCollection = Collection.LimitedCollection

local function abc()
    return Collection({ a = 1, b = 2, c = 3 })
end

local function sorted(list)
    local copy = {}
    for i, v in ipairs(list) do
        copy[i] = v
    end
    table.sort(copy, function(x, y) return tostring(x) < tostring(y) end)
    return copy
end

t.describe("Collection entries", function()
    t.it("counts keys once, and delete reports whether something was removed", function()
        local c = Collection()
        c:set("k", 1):set("k", 2)
        t.eq(c:size(), 1)
        t.eq(#c, 1, "length operator")
        t.eq(c:get("k"), 2)
        t.eq(c:delete("k"), true)
        t.eq(c:size(), 0)
        t.eq(c:delete("k"), false)
        t.eq(tostring(c), "Collection(0)")
    end)

    t.it("keeps size equal to the stored entries when a value is set to nil or a key is nil", function()
        local c = Collection({ a = 1 })
        c:set(nil, 5)
        c:set("b", nil)
        c:set("a", nil)
        t.eq(c:size(), 0)
        t.eq(c:has("a"), false)
    end)

    t.it("prefers methods over entries when indexed, and reads entries otherwise", function()
        local c = Collection()
        c:set("size", "stored")
        c:set("123", "user")
        t.is_type(c.size, "function", "c.size")
        t.eq(c:size(), 2)
        t.eq(c["123"], "user")
        t.eq(c:get("size"), "stored")
    end)

    t.it("iterates its entries with pairs", function()
        local seen = {}
        for key, value in pairs(abc()) do
            seen[key] = value
        end
        t.eq(seen, { a = 1, b = 2, c = 3 })
    end)

    t.it("ensure stores a default, or the result of a default function", function()
        local c = Collection({ a = 1 })
        t.eq(c:ensure("a", 9), 1)
        t.eq(c:ensure("b", 2), 2)
        t.eq(c:ensure("c", function(key, coll)
            return key .. coll:size()
        end), "c2")
        t.eq(c:size(), 3)
    end)

    t.it("hasAll and hasAny", function()
        local c = abc()
        t.eq(c:hasAll("a", "b"), true)
        t.eq(c:hasAll("a", "z"), false)
        t.eq(c:hasAny("z", "c"), true)
        t.eq(c:hasAny("y", "z"), false)
    end)
end)

t.describe("Collection traversal", function()
    t.cases("on an empty collection", {
        { name = "first", call = function(c) return c:first() end },
        { name = "last", call = function(c) return c:last() end },
        { name = "random", call = function(c) return c:random() end },
        { name = "at(1)", call = function(c) return c:at(1) end },
        { name = "at(-1)", call = function(c) return c:at(-1) end },
        { name = "firstKey", call = function(c) return c:firstKey() end },
    }, function(case)
        t.eq(case.call(Collection()), nil)
    end)

    t.it("at follows keys(): positive, negative from the end, out of range nil", function()
        local c = abc()
        local values = c:values()
        t.eq(c:at(1), values[1])
        t.eq(c:at(3), values[3])
        t.eq(c:at(-1), values[3], "at(-1) is the last")
        t.eq(c:at(-3), values[1])
        t.eq(c:at(-1), c:last())
        t.eq(c:at(0), nil)
        t.eq(c:at(4), nil)
        t.eq(c:at(-4), nil)
        t.eq(c:at("1"), nil, "non-number index")
        t.eq(c:keyAt(2), c:keys()[2])
        t.eq(c:keyAt(-1), nil, "keyAt takes no negative index")
    end)

    t.it("at(-1) and at(1) on a collection of one value give that value", function()
        local c = Collection({ only = "v" })
        t.eq(c:at(-1), "v")
        t.eq(c:at(1), "v")
        t.eq(c:first(), "v")
        t.eq(c:last(), "v")
        t.eq(c:lastKey(), "only")
    end)

    t.it("keys, values and entries agree with each other", function()
        local c = abc()
        local keys, values, entries = c:keys(), c:values(), c:entries()
        t.eq(#keys, 3)
        for i = 1, 3 do
            t.eq(c:get(keys[i]), values[i])
            t.eq(entries[i], { keys[i], values[i] })
        end
        t.eq(sorted(keys), { "a", "b", "c" })
        t.eq(c:toJSON(), { a = 1, b = 2, c = 3 })
    end)

    t.it("random returns stored values and keys", function()
        local c = abc()
        for _ = 1, 20 do
            t.truthy(c:has(c:randomKey()))
            local v = c:random()
            t.truthy(v == 1 or v == 2 or v == 3)
        end
    end)
end)

t.describe("Collection queries", function()
    t.it("find, findKey, some and every pass (value, key, collection)", function()
        local c = abc()
        local seen_collection
        t.eq(c:find(function(v, _, coll) seen_collection = coll; return v == 2 end), 2)
        t.same(seen_collection, c)
        t.eq(c:findKey(function(v) return v == 3 end), "c")
        t.eq(c:find(function() return false end), nil)
        t.eq(c:some(function(v) return v > 2 end), true)
        t.eq(c:every(function(v) return v > 2 end), false)
        t.eq(Collection():every(function() return false end), true)
    end)

    t.it("filter and partition build new collections", function()
        local c = abc()
        local odd = c:filter(function(v) return v % 2 == 1 end)
        t.eq(odd:toJSON(), { a = 1, c = 3 })
        local pass, fail = c:partition(function(_, k) return k == "b" end)
        t.eq(pass:toJSON(), { b = 2 })
        t.eq(fail:toJSON(), { a = 1, c = 3 })
        t.eq(c:size(), 3, "source unchanged")
    end)

    t.it("map gives an array, mapValues a collection", function()
        local c = abc()
        t.eq(sorted(c:map(function(v, k) return k .. v end)), { "a1", "b2", "c3" })
        t.eq(c:mapValues(function(v) return v * 10 end):toJSON(), { a = 10, b = 20, c = 30 })
    end)

    t.it("flatMap merges collections, arrays and tables", function()
        local c = Collection({ x = 1 })
        local merged = c:flatMap(function()
            return Collection({ p = 1, q = 2 })
        end)
        t.eq(merged:toJSON(), { p = 1, q = 2 })
        local from_array = c:flatMap(function()
            return { { id = "10" }, "plain" }
        end)
        t.eq(from_array:toJSON(), { ["10"] = { id = "10" }, ["x:2"] = "plain" })
        t.eq(c:flatMap(function() return "s" end):toJSON(), { x = "s" })
    end)

    t.it("reduce without an initial value starts from the first value", function()
        local calls = 0
        local single = Collection({ a = 5 }):reduce(function() calls = calls + 1 end)
        t.eq(single, 5)
        t.eq(calls, 0, "reducer not called for one value")
        t.eq(abc():reduce(function(acc, v) return acc + v end), 6)
        t.eq(abc():reduce(function(acc, v) return acc + v end, 10), 16)
        t.eq(Collection():reduce(function() end), nil)
    end)

    t.it("sweep deletes matching entries and reports how many", function()
        local c = abc()
        t.eq(c:sweep(function(v) return v >= 2 end), 2)
        t.eq(c:toJSON(), { a = 1 })
        t.eq(c:size(), 1)
    end)

    t.it("equals compares sizes and identical values", function()
        local shared = {}
        local a = Collection({ k = shared })
        t.eq(a:equals(Collection({ k = shared })), true)
        t.eq(a:equals(Collection({ k = {} })), false)
        t.eq(a:equals(Collection({ k = shared, j = 1 })), false)
        t.eq(a:equals({ k = shared }), false, "plain table has no size method")
    end)

    t.it("each and tap return the collection", function()
        local c = abc()
        local total = 0
        t.same(c:each(function(v) total = total + v end), c)
        t.eq(total, 6)
        local tapped
        t.same(c:tap(function(coll) tapped = coll end), c)
        t.same(tapped, c)
    end)
end)

t.describe("Collection combinations", function()
    t.it("clone is a shallow, independent copy", function()
        local c = abc()
        local copy = c:clone()
        copy:set("d", 4)
        t.eq(c:size(), 3)
        t.eq(copy:size(), 4)
    end)

    t.it("concat and union: later collections win", function()
        local merged = Collection({ a = 1 }):concat(Collection({ a = 2, b = 2 }), Collection({ b = 3 }))
        t.eq(merged:toJSON(), { a = 2, b = 3 })
        t.eq(Collection({ a = 1 }):union(Collection({ c = 1 })):toJSON(), { a = 1, c = 1 })
    end)

    t.it("combine calls collide for keys present in both", function()
        local combined = Collection({ a = 1, b = 1 }):combine(Collection({ b = 5, c = 7 }),
            function(existing, incoming) return existing + incoming end)
        t.eq(combined:toJSON(), { a = 1, b = 6, c = 7 })
    end)

    t.it("merge routes keys through the three callbacks", function()
        local merged = Collection({ a = 1, b = 2 }):merge(Collection({ b = 20, c = 30 }),
            function(v) return "self" .. v end,
            function(v) return "other" .. v end,
            function(v, o) return v + o end)
        t.eq(merged:toJSON(), { a = "self1", b = 22, c = "other30" })
        local defaults = Collection({ a = 1, b = 2 }):merge(Collection({ b = 20, c = 30 }))
        t.eq(defaults:toJSON(), { a = 1, b = 20, c = 30 })
    end)

    t.it("difference and intersect", function()
        local c, other = abc(), Collection({ b = 0, z = 0 })
        t.eq(c:difference(other):toJSON(), { a = 1, c = 3 })
        t.eq(c:subtract(other):toJSON(), { a = 1, c = 3 })
        t.eq(c:intersect(other):toJSON(), { b = 2 })
        t.eq(c:intersection(other):toJSON(), { b = 2 })
    end)

    t.it("reverse and sort keep every entry", function()
        t.eq(abc():reverse():toJSON(), { a = 1, b = 2, c = 3 })
        t.eq(abc():sort(function(x, y) return y - x end):toJSON(), { a = 1, b = 2, c = 3 })
        t.eq(abc():sort():size(), 3)
    end)

    t.it("groupBy and combineEntries", function()
        local groups = Collection.groupBy({ 1, 2, 3, 4 }, function(v) return v % 2 == 0 and "even" or "odd" end)
        t.eq(groups:toJSON(), { even = { 2, 4 }, odd = { 1, 3 } })
        local combined = Collection.combineEntries({ { "a", 1 }, { "a", 2 }, { "b", 3 } },
            function(existing, value) return existing + value end)
        t.eq(combined:toJSON(), { a = 3, b = 3 })
        t.eq(Collection.combineEntries({ { "a", 1 }, { "a", 2 } }):get("a"), 2)
    end)
end)

t.describe("LimitedCollection", function()
    t.it("with maxSize 2 evicts the oldest entry, never the one just stored", function()
        -- Whatever order the map traverses in, the two newest entries must survive.
        for round = 1, 50 do
            local c = LimitedCollection(2)
            local keys = {}
            for i = 1, 6 do
                keys[i] = tostring(round * 100 + i * 7919)
                c:set(keys[i], i)
                t.eq(c:has(keys[i]), true, "just stored " .. keys[i])
                t.truthy(c:size() <= 2)
            end
            t.eq(c:size(), 2)
            t.eq(c:get(keys[5]), 5)
            t.eq(c:get(keys[6]), 6)
        end
    end)

    t.cases("eviction order", {
        { name = "third insert evicts the first",
          steps = { "a", "b", "c" }, want = { b = "b", c = "c" } },
        { name = "setting an existing key again keeps its age",
          steps = { "a", "b", "a", "c" }, want = { b = "b", c = "c" } },
        { name = "a deleted key no longer counts",
          steps = { "a", "b", "-a", "c", "d" }, want = { c = "c", d = "d" } },
    }, function(case)
        local c = LimitedCollection({ maxSize = 2 })
        for _, step in ipairs(case.steps) do
            if step:sub(1, 1) == "-" then
                c:delete(step:sub(2))
            else
                c:set(step, step)
            end
        end
        t.eq(c:toJSON(), case.want)
    end)

    t.it("keepOverLimit lets matching entries exceed the limit", function()
        local c = LimitedCollection(1, function(value) return value.pinned end)
        c:set("a", { pinned = false })
        c:set("b", { pinned = true })
        t.eq(c:size(), 2)
        c:set("c", { pinned = false })
        t.eq(c:size(), 1, "an unpinned insert brings it back to the limit")
        t.eq(c:has("c"), true)
    end)

    t.it("maxSize 0 is unlimited and other methods are the Collection's", function()
        local c = LimitedCollection()
        for i = 1, 50 do
            c:set(i, i)
        end
        t.eq(c:size(), 50)
        t.eq(c:filter(function(v) return v <= 10 end):size(), 10)
        t.eq(getmetatable(c:clone()), LimitedCollection)
        t.eq(c:clone().maxSize, 0)
    end)

    t.it("an entry whose key is a field name does not disturb eviction", function()
        local c = LimitedCollection(2)
        c:set("_oldest", 1)
        c:set("keepOverLimit", 2)
        c:set("x", 3)
        t.eq(c:size(), 2)
        t.eq(c:has("x"), true)
        t.eq(c:has("_oldest"), false)
    end)
end)

t.run()
