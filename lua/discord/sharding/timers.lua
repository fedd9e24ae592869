-- The time source of the sharding manager: one-shot and repeating timers on the runtime's event
-- loop. Everything in the sharding modules that waits goes through here, so a test can put a
-- virtual clock in its place (package.loaded["discord.sharding.timers"]) and step through
-- schedules of minutes without waiting.

local timers = {}

local function runtime()
    return require("runtime")
end

local function whole_ms(ms)
    ms = tonumber(ms) or 0
    if ms < 0 then
        ms = 0
    end
    return math.tointeger(math.floor(ms))
end

-- Calls fn once after ms milliseconds; returns an id for `cancel`.
function timers.after(ms, fn)
    return runtime().setTimeout(fn, whole_ms(ms))
end

-- Calls fn every ms milliseconds until cancelled; returns an id for `cancel`.
function timers.every(ms, fn)
    return runtime().setInterval(fn, whole_ms(ms))
end

function timers.cancel(id)
    if id ~= nil then
        runtime().clearTimer(id)
    end
end

return timers
