-- GuildMemberRoleManager: the roles of one member, resolved against the guild's role cache.

local Collection = require("discord.collection")

local GuildMemberRoleManager = {}
GuildMemberRoleManager.__index = GuildMemberRoleManager
GuildMemberRoleManager.__name = "GuildMemberRoleManager"
GuildMemberRoleManager.__tostring = function(self)
    return "GuildMemberRoleManager(" .. tostring(self.cache._size) .. ")"
end
GuildMemberRoleManager.__pairs = function(self)
    return next, self.cache._map, nil
end
setmetatable(GuildMemberRoleManager, {
    __call = function(class, ...) return class.new(...) end,
    __tostring = function() return "GuildMemberRoleManager" end,
})

local function key_of(id)
    if type(id) == "number" then
        return string.format("%d", math.tointeger(id) or 0)
    end
    return id
end

function GuildMemberRoleManager.new(client, member, roleIds)
    local self = setmetatable({ client = client, member = member, cache = Collection.new() },
        GuildMemberRoleManager)
    local guild = self:guild()
    if type(roleIds) == "table" then
        for _, id in ipairs(roleIds) do
            local key = key_of(type(id) == "table" and id.id or id)
            if key ~= nil then
                local role = guild and guild.roles:get(key)
                self.cache:set(key, role or { id = key })
            end
        end
    end
    return self
end

function GuildMemberRoleManager:guild()
    local member = self.member
    if member == nil or self.client == nil then
        return nil
    end
    local guildId = member.guildId
    return guildId and self.client.guilds:get(guildId) or nil
end

function GuildMemberRoleManager:resolveId(role)
    if type(role) == "table" then
        return key_of(role.id)
    end
    return key_of(role)
end

-- The guild's cached role of that id (replacing a stub here), else the entry as it is.
function GuildMemberRoleManager:resolved(role, id)
    id = id or self:resolveId(role)
    local guild = self:guild()
    local cached = guild and guild.roles:get(id)
    if cached ~= nil then
        if self.cache:has(id) then
            self.cache:set(id, cached)
        end
        return cached
    end
    return self.cache:get(id) or role
end

function GuildMemberRoleManager:has(role)
    return self.cache:has(self:resolveId(role))
end

local function position_of(role)
    return tonumber(type(role) == "table" and role.position) or 0
end

local function best(self, test)
    local found
    for id, role in pairs(self.cache) do
        local resolved = self:resolved(role, id)
        if (test == nil or test(resolved)) and (found == nil
            or position_of(resolved) > position_of(found)) then
            found = resolved
        end
    end
    return found
end

function GuildMemberRoleManager:highest()
    return best(self)
end

function GuildMemberRoleManager:hoist()
    return best(self, function(role) return role.hoist == true end)
end

function GuildMemberRoleManager:icon()
    return best(self, function(role) return role.icon ~= nil or role.unicodeEmoji ~= nil end)
end

function GuildMemberRoleManager:color()
    return best(self, function(role) return (tonumber(role.color) or 0) ~= 0 end)
end

function GuildMemberRoleManager:premiumSubscriberRole()
    return best(self, function(role)
        local tags = role.tags
        return type(tags) == "table" and tags.premiumSubscriber == true
    end)
end

function GuildMemberRoleManager:botRole()
    local member = self.member
    local userId = member and member.id
    return best(self, function(role)
        local tags = role.tags
        return type(tags) == "table" and tags.botId ~= nil and tostring(tags.botId) == tostring(userId)
    end)
end

local function member_path(self, roleId)
    local Routes = require("discord.rest").Routes
    return Routes.guildMemberRole(self.member.guildId, self.member.id, roleId)
end

function GuildMemberRoleManager:add(role, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local id = self:resolveId(role)
    self.cache:set(id, self:resolved(role, id) or { id = id })
    local guild = self:guild()
    if guild ~= nil and guild.members.addRole then
        guild.members:addRole(self.member.id, id, reason, callback)
    else
        require("discord.util").request(self.client, "PUT", member_path(self, id),
            { _reason = reason }, callback)
    end
    return self
end

function GuildMemberRoleManager:remove(role, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local id = self:resolveId(role)
    self.cache:delete(id)
    local guild = self:guild()
    if guild ~= nil and guild.members.removeRole then
        guild.members:removeRole(self.member.id, id, reason, callback)
    else
        require("discord.util").request(self.client, "DELETE", member_path(self, id),
            { _reason = reason }, callback)
    end
    return self
end

-- Replaces the member's roles with the given ones (roles or ids; an empty list removes all).
function GuildMemberRoleManager:set(roles, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local items = roles
    if type(roles) == "table" and rawget(roles, "_map") ~= nil and type(roles.values) == "function" then
        items = roles:values()
    end
    local ids = require("discord.util").array()
    self.cache:clear()
    if type(items) == "table" then
        for _, role in ipairs(items) do
            local id = self:resolveId(role)
            if id ~= nil and not self.cache:has(id) then
                ids[#ids + 1] = id
                self.cache:set(id, { id = id })
            end
        end
    end
    local member = self.member
    local guild = self:guild()
    local options = { roles = ids, reason = reason }
    if guild ~= nil then
        guild.members:edit(member.id, options, callback)
    else
        local Routes = require("discord.rest").Routes
        require("discord.util").request(self.client, "PATCH",
            Routes.guildMember(member.guildId, member.id),
            require("discord.typedefs").GuildMemberEditOptions(options), callback)
    end
    return self
end

return GuildMemberRoleManager
