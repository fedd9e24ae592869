-- RoleManager: the roles of one guild.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance

local RoleManager = CachedManager.extend("RoleManager")

local function Routes()
    return require("discord.rest").Routes
end

function RoleManager.new(client, guild)
    local self = setmetatable({ guild = guild }, RoleManager)
    return CachedManager.init(self, client, require("discord.role"))
end

-- Roles are always given their guild's id.
function RoleManager:_add(data, extra)
    if type(data) == "table" and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

-- Always lists the guild's roles; with an id the callback gets that role.
function RoleManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    self:_requestMany("GET", Routes().guildRoles(self.guild.id), function(err, roles, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        if id ~= nil then
            return callback(nil, roles:get(CachedManager.key_of(self:resolveId(id)))
                or self:get(self:resolveId(id)), response)
        end
        callback(nil, roles, response)
    end)
    return self
end

function RoleManager:create(options, callback)
    local body = require("discord.typedefs").RoleCreateOptions(options or {})
    self:_requestOne("POST", Routes().guildRoles(self.guild.id), body, callback)
    return self
end

function RoleManager:edit(role, options, callback)
    local body = require("discord.typedefs").RoleEditOptions(options or {})
    local path = Routes().guildRole(self.guild.id, self:resolveId(role))
    if callback == nil then
        self.client:_rest("PATCH", path, body)
        return self
    end
    self:_requestOne("PATCH", path, body, callback)
    return self
end

RoleManager["delete"] = function(self, role, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local id = self:resolveId(role)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().guildRole(self.guild.id, id), { _reason = reason },
        callback)
end

function RoleManager:everyone()
    return self:get(self.guild.id)
end

function RoleManager:highest()
    local found
    for _, role in pairs(self.cache) do
        if found == nil or (tonumber(role.position) or 0) > (tonumber(found.position) or 0) then
            found = role
        end
    end
    return found
end

function RoleManager:comparePositions(a, b)
    a, b = self:resolve(a), self:resolve(b)
    local pa = type(a) == "table" and tonumber(a.position) or 0
    local pb = type(b) == "table" and tonumber(b.position) or 0
    return pa - pb
end

return RoleManager
