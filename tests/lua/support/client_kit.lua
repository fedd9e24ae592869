-- Helpers of the client, manager and structure tests: a Client on the fake handle, fixtures from
-- tests/lua/fixtures, and a recorder of emitted events.
--
--   local kit = t.support("client_kit")
--   local client, handle = kit.client({ partials = { "Message" } })
--   kit.ready(client); kit.guild(client)
--   local log = kit.record(client, { "messageCreate" })
--   kit.dispatch(client, "messageCreate", kit.fixture("message_create"))

local kit = {}

local helpers = os.getenv("KILN_TEST_LUA_HELPERS")
if helpers == nil or helpers == "" then
    helpers = (debug.getinfo(1, "S").source:match("^@(.*)[/\\][^/\\]*$")) or "."
end
local fake = dofile(helpers .. "/fake_handle.lua")
kit.fake = fake
kit.fixtures_dir = helpers .. "/../fixtures"

local native = fake.install()
kit.native = native

function kit.discord()
    return require("discord")
end

-- A fresh decoded copy of tests/lua/fixtures/<name>.json.
function kit.fixture(name)
    local file = assert(io.open(kit.fixtures_dir .. "/" .. name .. ".json", "rb"))
    local text = file:read("a")
    file:close()
    return require("json").decode(text)
end

-- A client on a fresh fake handle (not logged in, so no timers keep the test alive).
function kit.client(options)
    local discord = kit.discord()
    local client = discord.Client(options or { intents = 33281 })
    return client, native.last_handle()
end

-- The raw gateway name of a library event name ("guildCreate" gives "GUILD_CREATE").
function kit.raw_name(camel)
    return (camel:gsub("(%u)", "_%1"):upper())
end

-- Delivers a gateway event synchronously, as the native handle's task would.
function kit.dispatch(client, camel, data, raw)
    return client:_dispatch(camel, data, raw or kit.raw_name(camel))
end

function kit.ready(client, data)
    kit.dispatch(client, "ready", data or kit.fixture("ready"), "READY")
end

function kit.guild(client, data)
    kit.dispatch(client, "guildCreate", data or kit.fixture("guild_create"), "GUILD_CREATE")
end

-- Records every emission of the given events: log[i] = { event = name, args = { ... }, n = count }.
function kit.record(client, events)
    local log = {}
    for _, event in ipairs(events) do
        client:on(event, function(...)
            log[#log + 1] = { event = event, args = table.pack(...) }
        end)
    end
    function log.names()
        local names = {}
        for i = 1, #log do
            names[i] = log[i].event
        end
        return names
    end
    return log
end

-- The JSON value a recorded REST call would send.
function kit.wire(call)
    if call == nil or call.wire == nil or call.wire == "" then
        return nil
    end
    return require("json").decode(call.wire)
end

return kit
