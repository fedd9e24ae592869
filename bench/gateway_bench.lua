-- Counts MESSAGE_CREATE dispatches delivered to a Lua `_dispatch` (bench/gateway_bench.sh).
local native = require("_discord")

local handle = native.create_handle()
local client = {}
local count = 0
local cpu_start

function client:_dispatch(event, data, name)
    if event == "messageCreate" then
        count = count + 1
        if count == 1 then
            cpu_start = os.clock()
        end
    elseif name == "BENCH_DONE" then
        local cpu = cpu_start and (os.clock() - cpu_start) or 0
        print(string.format("delivered %d events, process CPU during the flood %.3f s", count, cpu))
        handle:logout()
    end
end

handle:bind(client)
handle:login(string.rep("b", 40), 33281)
