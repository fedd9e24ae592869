-- Which incomplete (partial) structures the client may emit.

local enums = require("discord.enums")

local partials = {}

partials.Partials = enums.Partials

-- A kind number from a number or a name in either spelling ("GuildMember", "GUILD_MEMBER").
function partials.resolve_one(value)
    if type(value) == "number" then
        return value
    end
    if type(value) == "string" then
        local kind = enums.Partials[value]
        if type(kind) == "number" then
            return kind
        end
    end
    return nil
end

-- The set (kind -> true) of the resolvable entries of a list.
function partials.resolve(list)
    local set = {}
    if type(list) ~= "table" then
        return set
    end
    for _, value in ipairs(list) do
        local kind = partials.resolve_one(value)
        if kind ~= nil then
            set[kind] = true
        end
    end
    return set
end

function partials.allows(set, kind)
    local resolved = partials.resolve_one(kind)
    return type(set) == "table" and resolved ~= nil and set[resolved] == true
end

function partials.is_partial(value)
    if type(value) ~= "table" then
        return false
    end
    local partial = value.partial
    if type(partial) == "function" then
        local ok, result = pcall(partial, value)
        return ok and result == true
    end
    return partial == true
end

return partials
