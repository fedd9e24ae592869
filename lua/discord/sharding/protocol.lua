-- The line protocol between a sharding manager and its shard processes: one JSON object per
-- line. Lines from the manager carry the child's key; a child acts only on lines with its own.
--
-- Invariants
--   * `decode` never raises: anything that is not a JSON object with a string `op` gives nil.
--   * `encode` never raises: a value that JSON cannot carry gives nil and the reason.

local protocol = {}

-- The environment variables a shard child receives.
protocol.ShardIdVariables = { "RAVELIN_SHARD_ID", "SHARDS" }
protocol.ShardCountVariables = { "RAVELIN_SHARD_COUNT", "SHARD_COUNT" }
protocol.KeyVariable = "RAVELIN_SHARD_KEY"

-- The operations a child sends to its manager; any other line is the child's own output.
protocol.ChildOps = { ready = true, evalResult = true, send = true, respawn = true }

-- The operations a manager sends to its children.
protocol.ParentOps = { eval = true, fetch = true, send = true, kill = true, respawn = true }

local function json()
    return require("json")
end

-- The message of one received line, or nil when the line is not a protocol message.
function protocol.decode(line)
    if type(line) ~= "string" then
        return nil
    end
    local text = line:match("^%s*(.-)%s*$")
    if text:sub(1, 1) ~= "{" then
        return nil
    end
    local ok, message = pcall(json().decode, text)
    if not ok or type(message) ~= "table" or type(message.op) ~= "string" then
        return nil
    end
    return message
end

-- The line of a message (without the newline), or nil and the reason.
function protocol.encode(message)
    local ok, text = pcall(json().encode, message)
    if not ok then
        return nil, tostring(text)
    end
    return text
end

-- Reads a dotted property from the client: each name is looked up in the value before it; a
-- function found last is called as a method of its owner (the client for a top-level name), and
-- a value with a `size` method gives its size.
function protocol.walkProperty(client, prop)
    local owner, value = nil, client
    for name in tostring(prop):gmatch("[^%.]+") do
        local kind = type(value)
        if kind ~= "table" and kind ~= "userdata" then
            return nil
        end
        local ok, found = pcall(function() return value[name] end)
        if not ok then
            return nil
        end
        owner, value = value, found
    end
    if type(value) == "function" then
        return value(owner)
    end
    if type(value) == "table" and type(value.size) == "function" then
        return value:size()
    end
    return value
end

-- Lua source that walks a dotted property in a child (the rule of `walkProperty`), for
-- evaluation in the shard environment where `client` is the child's client.
function protocol.propertyScript(prop)
    return string.format([[
local owner, value = nil, client
for name in (%q):gmatch("[^%%.]+") do
    local kind = type(value)
    if kind ~= "table" and kind ~= "userdata" then
        return nil
    end
    owner, value = value, value[name]
end
if type(value) == "function" then
    return value(owner)
end
if type(value) == "table" and type(value.size) == "function" then
    return value:size()
end
return value
]], tostring(prop))
end

return protocol
