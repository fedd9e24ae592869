-- A small tour of the runtime: timers, an interval, JSON and a child process.
-- Run it with:  build/rvl run examples/hello.lua
local runtime = require("runtime")
local json = require("json")

runtime.log("info", "example", "Hello from " .. runtime.name .. " " .. runtime.version)

local event = json.decode('{"t":"MESSAGE_CREATE","d":{"content":"!ping","id":"1234567890123456789"}}')
print("decoded " .. event.t .. " with content " .. event.d.content)
print("encoded " .. json.encode({ op = 1, list = { 1, 2, 3 }, nested = { ok = true } }))

runtime.setTimeout(function()
    print("one-shot timer fired after 100 ms")
end, 100)

local ticks = 0
local interval
interval = runtime.setInterval(function()
    ticks = ticks + 1
    print("interval tick " .. ticks)
    if ticks == 3 then
        runtime.clearTimer(interval)
        print("interval cleared; the program ends when nothing else is pending")
    end
end, 50)

local child = runtime.spawnProcess({ file = "uname", args = { "-s" } })
if child then
    local poll
    poll = runtime.setInterval(function()
        local line = child:read(0)
        if line then
            print("uname says: " .. line)
            child:kill()
            runtime.clearTimer(poll)
        end
    end, 10)
end
