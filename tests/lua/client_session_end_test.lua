-- The end of a session for good (Discord refused the token, intents or shard): the client stops
-- the sweepers whose intervals would keep the program running, and makes sure the failure is
-- seen. On the fake handle, which reports the end as the native one does.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")

local TOKEN = string.rep("t", 30)
local FAILURE = "Discord rejected the bot token (close 4004: Authentication failed)."

-- Replaces io.stderr with a recorder until the returned function is called; that function
-- restores it and gives back what was written.
local function record_stderr()
    local written = {}
    local real = io.stderr
    io.stderr = {
        write = function(self, ...)
            for _, part in ipairs({ ... }) do
                written[#written + 1] = tostring(part)
            end
            return self
        end,
        flush = function(self) return self end,
    }
    return function()
        io.stderr = real
        return table.concat(written)
    end
end

t.async_cases("a fatal end clears the sweeper intervals", {
    { name = "without an error listener the error block goes to standard error", listener = false },
    { name = "with an error listener the listener alone hears it", listener = true },
}, function(ctx, case)
    local client, handle = kit.client({ sweepers = {
        threads = { interval = 3600, lifetime = 14400 },
        messages = { interval = 600, lifetime = 1800 } } })
    local heard = {}
    if case.listener then
        client:on("error", function(text) heard[#heard + 1] = text end)
    end
    client:login(TOKEN)
    t.truthy(client.sweepers.intervals.threads)
    t.truthy(client.sweepers.intervals.messages)
    local stop_recording = record_stderr()
    handle:gateway_error(FAILURE)
    handle:session_end(FAILURE)
    ctx:after(20, function()
        local written = stop_recording()
        t.eq(next(client.sweepers.intervals), nil, "no sweeper interval is left")
        if case.listener then
            t.eq(#heard, 1)
            t.contains(heard[1], FAILURE)
            t.eq(written, "")
        else
            t.eq(written, "Runtime Error\n\nModule: discord\nFunction: Gateway\n\nError:\n"
                .. FAILURE .. "\n")
        end
        -- A new login starts the sweepers again.
        client:login(TOKEN)
        t.truthy(client.sweepers.intervals.threads)
        client:destroy()
        t.eq(next(client.sweepers.intervals), nil)
        ctx:done()
    end)
end)

t.it("an end without a failure text writes nothing", function()
    local client = kit.client()
    client:login(TOKEN)
    local stop_recording = record_stderr()
    client:_sessionEnded(nil)
    t.eq(stop_recording(), "")
    t.eq(next(client.sweepers.intervals), nil)
    client:destroy()
end)

t.run()
