-- RoleManager: the roles of one guild.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance
local util = require("discord.util")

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

local function find_role(self, test)
    for _, role in pairs(self.cache) do
        if test(role) then
            return role
        end
    end
    return nil
end

function RoleManager:premiumSubscriberRole()
    return find_role(self, function(role)
        local tags = role.tags
        return type(tags) == "table" and tags.premiumSubscriber == true
    end)
end

-- The managed role of a bot user.
function RoleManager:botRoleFor(user)
    local id = self:resolveId(user)
    if id == nil then
        return nil
    end
    id = CachedManager.key_of(id)
    return find_role(self, function(role)
        local tags = role.tags
        return type(tags) == "table" and tags.botId ~= nil and CachedManager.key_of(tags.botId) == id
    end)
end

-- Moves roles: a list of { id or role, position }.
function RoleManager:setPositions(list, callback)
    local body = util.array_of(list, function(item)
        if type(item) ~= "table" then
            return nil
        end
        local id = item.id
        if item.role ~= nil then
            id = self:resolveId(item.role)
        end
        return { id = id ~= nil and CachedManager.key_of(id) or nil, position = item.position }
    end)
    return self:_requestRaw("PATCH", Routes().guildRoles(self.guild.id), body, callback)
end

function RoleManager:setPosition(role, position, callback)
    return self:setPositions({ { id = self:resolveId(role), position = position } }, callback)
end

-- The member count of each role: a Collection from role id to count.
function RoleManager:fetchMemberCounts(callback)
    util.request(self.client, "GET", Routes().guildRoleMemberCounts(self.guild.id), {},
        function(err, data, response)
            if callback == nil then
                return
            end
            if err then
                return callback(err, nil, response)
            end
            local Collection = require("discord.collection")
            local counts = Collection.new()
            if type(data) == "table" then
                if #data > 0 then
                    for _, item in ipairs(data) do
                        if type(item) == "table" then
                            local id = item.id or item.role_id
                            local count = item.count or item.member_count
                            if id ~= nil then
                                counts:set(CachedManager.key_of(id), count)
                            end
                        end
                    end
                else
                    for id, count in pairs(data) do
                        counts:set(CachedManager.key_of(id) or tostring(id), count)
                    end
                end
            end
            callback(nil, counts, response)
        end)
    return self
end

function RoleManager:comparePositions(a, b)
    a, b = self:resolve(a), self:resolve(b)
    local pa = type(a) == "table" and tonumber(a.position) or 0
    local pb = type(b) == "table" and tonumber(b.position) or 0
    return pa - pb
end

return RoleManager
