-- GuildEmojiRoleManager: the roles allowed to use one guild emoji.

local Collection = require("discord.collection")

local GuildEmojiRoleManager = {}
GuildEmojiRoleManager.__index = GuildEmojiRoleManager
GuildEmojiRoleManager.__name = "GuildEmojiRoleManager"
GuildEmojiRoleManager.__tostring = function(self)
    return "GuildEmojiRoleManager(" .. tostring(self.cache._size) .. ")"
end
setmetatable(GuildEmojiRoleManager, {
    __call = function(class, ...) return class.new(...) end,
    __tostring = function() return "GuildEmojiRoleManager" end,
})

local function id_of(role)
    if type(role) == "table" then
        role = role.id
    end
    if type(role) == "number" then
        return string.format("%d", math.tointeger(role) or 0)
    end
    return role
end

function GuildEmojiRoleManager.new(client, emoji, roleIds)
    local guild = emoji and emoji.guildId and client and client.guilds:get(emoji.guildId) or nil
    local self = setmetatable({ client = client, emoji = emoji, guild = guild,
        cache = Collection.new() }, GuildEmojiRoleManager)
    for _, id in ipairs(type(roleIds) == "table" and roleIds or {}) do
        self:_put(id)
    end
    return self
end

function GuildEmojiRoleManager:_put(role)
    local id = id_of(role)
    if id == nil then
        return
    end
    local cached = self.guild and self.guild.roles:get(id)
    self.cache:set(id, cached or { id = id })
end

function GuildEmojiRoleManager:_save(callback)
    local emoji = self.emoji
    if emoji == nil or type(emoji.edit) ~= "function" then
        if callback then
            callback(nil, self)
        end
        return self
    end
    local ids = require("discord.util").array()
    for id in pairs(self.cache) do
        ids[#ids + 1] = id
    end
    emoji:edit({ roles = ids }, callback)
    return self
end

function GuildEmojiRoleManager:add(role, callback)
    local list = type(role) == "table" and role.id == nil and role or { role }
    for _, item in ipairs(list) do
        self:_put(item)
    end
    return self:_save(callback)
end

function GuildEmojiRoleManager:remove(role, callback)
    local list = type(role) == "table" and role.id == nil and role or { role }
    for _, item in ipairs(list) do
        self.cache:delete(id_of(item))
    end
    return self:_save(callback)
end

function GuildEmojiRoleManager:set(roles, callback)
    self.cache:clear()
    for _, item in ipairs(type(roles) == "table" and roles or {}) do
        self:_put(item)
    end
    return self:_save(callback)
end

return GuildEmojiRoleManager
