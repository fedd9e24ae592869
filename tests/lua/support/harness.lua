-- Test harness for the Lua side of Ravelin, run by the built rvl.
--
-- Running the tests
--   All Lua tests (each tests/lua/**/*_test.lua is one CTest, run as `rvl run <file>` from an empty
--   working directory, so the library comes from the copy embedded in rvl):
--       ctest --test-dir build -R '^lua\.' --output-on-failure
--   One file by hand, from the repository root:
--       KILN_TEST_LUA_HELPERS=$PWD/tests/lua/support build/rvl run tests/lua/collection_test.lua
--   Quick edit loop against the library sources in lua/ instead of the embedded copy (no rebuild
--   needed after editing lua/):
--       KILN_MODULE_PATH=$PWD/lua KILN_TEST_LUA_HELPERS=$PWD/tests/lua/support \
--           build/rvl run tests/lua/collection_test.lua
--
-- Writing a test file
--   local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
--   t.describe("Collection", function()
--       t.it("counts entries", function() t.eq(#Collection({ a = 1 }), 1) end)
--       t.cases("at", { { name = "last", index = -1, want = 3 } }, function(case) ... end)
--       t.async("fires later", function(ctx)
--           ctx:after(10, function() t.eq(1, 1); ctx:done() end)
--       end, { timeout = 2000 })
--   end)
--   t.run()
--
-- Synchronous cases run where they are declared. Asynchronous cases run one after another on the
-- runtime's timers once `t.run()` is called; each must call ctx:done() (or fail) before its
-- deadline. Code that runs later (timer and REST callbacks) must be wrapped with ctx:wrap(fn) so
-- a failing assertion fails the case instead of only being logged by the runtime.
--
-- The run ends with the line "N passed, N failed". Any failure makes rvl exit non-zero: a failure
-- known when the main chunk ends raises an error there; one found by an asynchronous case ends
-- the process with exit code 1 after the summary.

local harness = {}

local HELPERS_DIR = os.getenv("KILN_TEST_LUA_HELPERS")
if HELPERS_DIR == nil or HELPERS_DIR == "" then
    local source = debug.getinfo(1, "S").source
    HELPERS_DIR = source:match("^@(.*)[/\\][^/\\]*$") or "."
end
harness.helpers_dir = HELPERS_DIR

local HARNESS_SOURCE = debug.getinfo(1, "S").source

local passed, failed = 0, 0
local failures = {}
local prefixes = {}
local async_queue = {}
local running = false

local function out(line)
    io.stdout:write(line, "\n")
    io.stdout:flush()
end

---------------------------------------------------------------------------------------------------
-- Showing values
---------------------------------------------------------------------------------------------------

local function sorted_keys(t)
    local keys = {}
    for key in next, t do
        keys[#keys + 1] = key
    end
    table.sort(keys, function(a, b)
        local ta, tb = type(a), type(b)
        if ta ~= tb then
            return ta < tb
        end
        if ta == "number" or ta == "string" then
            return a < b
        end
        return tostring(a) < tostring(b)
    end)
    return keys
end

local function is_identifier(key)
    return type(key) == "string" and key:match("^[%a_][%w_]*$") ~= nil
end

local function show(value, depth, seen)
    depth = depth or 0
    seen = seen or {}
    local kind = type(value)
    if kind == "string" then
        return (string.format("%q", value):gsub("\\\n", "\\n"))
    elseif kind == "number" then
        if math.type(value) == "integer" then
            return string.format("%d", value)
        end
        return string.format("%.17g", value) .. (value == math.floor(value) and ".0" or "")
    elseif kind ~= "table" then
        return tostring(value)
    end
    if seen[value] then
        return "<cycle>"
    end
    -- Nested objects with a string form of their own are shown by it.
    local meta = getmetatable(value)
    if depth > 0 and type(meta) == "table" and rawget(meta, "__tostring") then
        local ok, text = pcall(tostring, value)
        if ok and type(text) == "string" then
            return "<" .. text .. ">"
        end
    end
    if depth >= 4 then
        return "{...}"
    end
    seen[value] = true
    local parts = {}
    local length = #value
    for i = 1, length do
        parts[#parts + 1] = show(rawget(value, i), depth + 1, seen)
    end
    for _, key in ipairs(sorted_keys(value)) do
        if not (math.type(key) == "integer" and key >= 1 and key <= length) then
            local name = is_identifier(key) and key or ("[" .. show(key, depth + 1, seen) .. "]")
            parts[#parts + 1] = name .. " = " .. show(rawget(value, key), depth + 1, seen)
        end
        if #parts > 40 then
            parts[#parts + 1] = "..."
            break
        end
    end
    seen[value] = nil
    return "{ " .. table.concat(parts, ", ") .. " }"
end
harness.show = show

---------------------------------------------------------------------------------------------------
-- Assertion failures
---------------------------------------------------------------------------------------------------

local AssertionFailure = {}
AssertionFailure.__index = AssertionFailure
AssertionFailure.__tostring = function(self)
    return (self.where and (self.where .. ": ") or "") .. self.message
end

-- The first stack frame outside this file: where the failing check was written.
local function caller_location()
    for level = 3, 30 do
        local info = debug.getinfo(level, "Sl")
        if info == nil then
            break
        end
        if info.source ~= HARNESS_SOURCE and info.currentline and info.currentline > 0 then
            return info.short_src .. ":" .. info.currentline
        end
    end
    return nil
end

local function fail(message)
    error(setmetatable({ message = message, where = caller_location() }, AssertionFailure), 0)
end
harness.fail = fail

local function with_label(label, message)
    if label ~= nil then
        return tostring(label) .. ": " .. message
    end
    return message
end

-- Compares two values deeply (raw table contents, metatables ignored). Returns nil when equal,
-- else a description of the first difference.
local function difference(actual, expected, path, seen)
    if actual == expected then
        return nil
    end
    if type(actual) ~= "table" or type(expected) ~= "table" then
        if type(actual) == "number" and type(expected) == "number" and actual == expected then
            return nil
        end
        return (path ~= "" and ("at " .. path .. ": ") or "") .. "expected " .. show(expected)
            .. ", got " .. show(actual)
    end
    seen = seen or {}
    if seen[actual] == expected then
        return nil
    end
    seen[actual] = expected
    for _, key in ipairs(sorted_keys(expected)) do
        local child = path .. (is_identifier(key) and ("." .. key) or ("[" .. show(key) .. "]"))
        local diff = difference(rawget(actual, key), rawget(expected, key), child, seen)
        if diff then
            return diff
        end
    end
    for _, key in ipairs(sorted_keys(actual)) do
        if rawget(expected, key) == nil then
            local child = path .. (is_identifier(key) and ("." .. key) or ("[" .. show(key) .. "]"))
            return "at " .. child .. ": unexpected value " .. show(rawget(actual, key))
        end
    end
    return nil
end

---------------------------------------------------------------------------------------------------
-- Assertions
---------------------------------------------------------------------------------------------------

-- Equal values; tables are compared by content, key by key.
function harness.eq(actual, expected, label)
    local diff = difference(actual, expected, "")
    if diff then
        if type(actual) == "table" or type(expected) == "table" then
            diff = diff .. "\n        expected: " .. show(expected) .. "\n        actual:   "
                .. show(actual)
        end
        fail(with_label(label, diff))
    end
end

-- The very same value (==, no deep comparison).
function harness.same(actual, expected, label)
    if actual ~= expected then
        fail(with_label(label, "expected the same value as " .. show(expected) .. ", got "
            .. show(actual)))
    end
end

function harness.ne(actual, unexpected, label)
    if difference(actual, unexpected, "") == nil then
        fail(with_label(label, "expected a value other than " .. show(unexpected)))
    end
end

function harness.truthy(value, label)
    if not value then
        fail(with_label(label, "expected a true value, got " .. show(value)))
    end
end

function harness.falsy(value, label)
    if value then
        fail(with_label(label, "expected false or nil, got " .. show(value)))
    end
end

function harness.is_type(value, kind, label)
    if type(value) ~= kind then
        fail(with_label(label, "expected a " .. kind .. ", got " .. show(value)))
    end
end

-- An integer (Lua subtype), optionally a given one.
function harness.integer(value, expected, label)
    if math.type(value) ~= "integer" then
        fail(with_label(label, "expected an integer, got " .. show(value)))
    end
    if expected ~= nil and value ~= expected then
        fail(with_label(label, "expected " .. show(expected) .. ", got " .. show(value)))
    end
end

function harness.near(actual, expected, tolerance, label)
    if type(actual) ~= "number" or math.abs(actual - expected) > (tolerance or 1e-9) then
        fail(with_label(label, "expected " .. show(expected) .. " (within " .. tostring(tolerance)
            .. "), got " .. show(actual)))
    end
end

-- A string containing a plain substring.
function harness.contains(text, part, label)
    if type(text) ~= "string" or not text:find(part, 1, true) then
        fail(with_label(label, "expected a string containing " .. show(part) .. ", got "
            .. show(text)))
    end
end

function harness.matches(text, pattern, label)
    if type(text) ~= "string" or not text:match(pattern) then
        fail(with_label(label, "expected a string matching " .. show(pattern) .. ", got "
            .. show(text)))
    end
end

-- Calls fn, expecting it to raise. With `part`, the error's string form must contain it. Returns
-- the error value.
function harness.raises(fn, part, label)
    local ok, err = pcall(fn)
    if ok then
        fail(with_label(label, "expected an error" .. (part and (" containing " .. show(part)) or "")
            .. ", but the call succeeded"))
    end
    if part ~= nil then
        local text = type(err) == "table" and getmetatable(err) == nil and show(err) or tostring(err)
        if not text:find(part, 1, true) then
            fail(with_label(label, "expected an error containing " .. show(part) .. ", got "
                .. show(text)))
        end
    end
    return err
end

---------------------------------------------------------------------------------------------------
-- Cases
---------------------------------------------------------------------------------------------------

local function full_name(name)
    local parts = {}
    for _, prefix in ipairs(prefixes) do
        parts[#parts + 1] = prefix
    end
    parts[#parts + 1] = name
    return table.concat(parts, " > ")
end

-- Keeps the traceback frames of the test itself: everything below the harness's protected call
-- is harness and runtime machinery.
local function trimmed_traceback(message)
    local lines = {}
    for line in (debug.traceback(message, 3) .. "\n"):gmatch("([^\n]*)\n") do
        if line:find("in function 'xpcall'", 1, true) then
            break
        end
        lines[#lines + 1] = line
    end
    return table.concat(lines, "\n")
end

local function handler(err)
    if getmetatable(err) == AssertionFailure then
        return err
    end
    local text = trimmed_traceback(tostring(err)) -- not a tail call: the level count needs this frame
    return text
end

local function record(name, err)
    if err == nil then
        passed = passed + 1
        out("  ok    " .. name)
        return
    end
    failed = failed + 1
    local text = tostring(err)
    failures[#failures + 1] = { name = name, message = text }
    out("  FAIL  " .. name)
    for line in (text .. "\n"):gmatch("([^\n]*)\n") do
        out("        " .. line)
    end
end

function harness.describe(name, fn)
    prefixes[#prefixes + 1] = tostring(name)
    local ok, err = xpcall(fn, handler)
    table.remove(prefixes)
    if not ok then
        record(full_name(tostring(name)) .. " (describe block)", err)
    end
end

function harness.it(name, fn)
    local ok, err = xpcall(fn, handler)
    record(full_name(name), (not ok) and err or nil)
end

-- A case is named by its `name`, else by its `input`, else by its position.
local function case_name(case, index)
    if type(case) == "table" and case.name ~= nil then
        return tostring(case.name)
    end
    if type(case) == "table" and case.input ~= nil then
        return show(case.input)
    end
    return "#" .. index
end

-- One synchronous case per entry of a table of cases: fn(case, index).
function harness.cases(name, list, fn)
    for index, case in ipairs(list) do
        harness.it(name .. " [" .. case_name(case, index) .. "]", function()
            fn(case, index)
        end)
    end
end

---------------------------------------------------------------------------------------------------
-- Asynchronous cases
---------------------------------------------------------------------------------------------------

local DEFAULT_TIMEOUT_MS = 5000

local function runtime_module()
    local ok, runtime = pcall(require, "runtime")
    if not ok then
        error("asynchronous tests need the runtime module (run them with rvl)", 0)
    end
    return runtime
end

-- Queues a case that finishes later: fn(ctx) must end with ctx:done(), or fail, within
-- options.timeout milliseconds (default 5000).
function harness.async(name, fn, options)
    async_queue[#async_queue + 1] = {
        name = full_name(name),
        fn = fn,
        timeout = (type(options) == "table" and options.timeout) or DEFAULT_TIMEOUT_MS,
    }
end

function harness.async_cases(name, list, fn, options)
    for index, case in ipairs(list) do
        harness.async(name .. " [" .. case_name(case, index) .. "]", function(ctx)
            return fn(ctx, case, index)
        end, options)
    end
end

local function summary_line()
    return string.format("%d passed, %d failed", passed, failed)
end

local function finish_run()
    out("")
    if failed > 0 then
        out("Failed cases:")
        for _, failure in ipairs(failures) do
            out("  " .. failure.name)
        end
    end
    out(summary_line())
end

local function run_async(runtime, index)
    local entry = async_queue[index]
    if entry == nil then
        finish_run()
        if failed > 0 then
            io.stdout:flush()
            io.stderr:flush()
            os.exit(1)
        end
        return
    end

    local finished = false
    local deadline
    local ctx = { name = entry.name, runtime = runtime }

    local function finish(err)
        if finished then
            return
        end
        finished = true
        if deadline then
            runtime.clearTimer(deadline)
        end
        record(entry.name, err)
        runtime.setTimeout(function() run_async(runtime, index + 1) end, 0)
    end

    function ctx.done(_)
        finish(nil)
    end

    function ctx.fail(_, message)
        local ok, err = pcall(fail, tostring(message))
        finish(ok and nil or err)
    end

    -- Wraps a callback so that an error in it fails this case. Calls after the case finished are
    -- ignored.
    function ctx.wrap(_, callback)
        return function(...)
            if finished then
                return
            end
            local ok, err = xpcall(callback, handler, ...)
            if not ok then
                finish(err)
            end
        end
    end

    function ctx.after(self, ms, callback)
        return runtime.setTimeout(self:wrap(callback), ms)
    end

    -- Calls callback once predicate() holds, checking every interval ms (default 5).
    function ctx.wait_until(self, predicate, callback, interval)
        local function check()
            if predicate() then
                callback()
            else
                runtime.setTimeout(self:wrap(check), interval or 5)
            end
        end
        runtime.setTimeout(self:wrap(check), 0)
    end

    deadline = runtime.setTimeout(function()
        deadline = nil
        finish(setmetatable({ message = "timed out after " .. tostring(entry.timeout) .. " ms" },
            AssertionFailure))
    end, entry.timeout)

    local ok, err = xpcall(entry.fn, handler, ctx)
    if not ok then
        finish(err)
    end
end

-- Ends the declarations: reports the synchronous results and starts the asynchronous cases.
function harness.run()
    if running then
        return
    end
    running = true
    if #async_queue == 0 then
        finish_run()
        if failed > 0 then
            io.stdout:flush()
            error(summary_line(), 0)
        end
        return
    end
    local runtime = runtime_module()
    runtime.setTimeout(function() run_async(runtime, 1) end, 0)
end

function harness.counts()
    return passed, failed
end

---------------------------------------------------------------------------------------------------
-- Support files
---------------------------------------------------------------------------------------------------

local loaded_support = {}

-- Loads tests/lua/support/<name>.lua once.
function harness.support(name)
    if loaded_support[name] == nil then
        loaded_support[name] = dofile(HELPERS_DIR .. "/" .. name .. ".lua")
    end
    return loaded_support[name]
end

-- The json module, for checking what reaches the wire.
function harness.json()
    return require("json")
end

return harness
