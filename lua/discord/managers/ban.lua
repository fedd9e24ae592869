-- GuildBanManager: a guild's bans, keyed by the banned user's id.

local CachedManager = require("discord.managers.base")
local Collection = require("discord.collection")
local util = require("discord.util")

local GuildBanManager = CachedManager.extend("GuildBanManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildBanManager.new(client, guild)
    local self = setmetatable({ guild = guild }, GuildBanManager)
    return CachedManager.init(self, client, require("discord.structures.ban"))
end

function GuildBanManager:_add(data, extra)
    return CachedManager._add(self, data, extra or self.guild)
end

-- A ban or a user gives the user's id.
function GuildBanManager:resolveId(x)
    if type(x) == "table" then
        local user = rawget(x, "user")
        if type(user) == "table" and user.id ~= nil then
            return user.id
        end
        return x.id
    end
    return x
end

function GuildBanManager:_keyOf(entry)
    local user = rawget(entry, "user")
    return CachedManager.key_of(type(user) == "table" and user.id or nil)
end

function GuildBanManager:fetch(userId, callback)
    if type(userId) == "function" then
        userId, callback = nil, userId
    end
    if type(userId) == "table" and rawget(userId, "user") == nil and userId.id == nil then
        userId = nil
    end
    if userId == nil then
        self:_requestMany("GET", Routes().guildBans(self.guild.id), callback)
        return self
    end
    userId = self:resolveId(userId)
    return self:_fetchOne(userId, Routes().guildBan(self.guild.id, userId), callback)
end

function GuildBanManager:create(user, options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local userId = self:resolveId(user)
    local body = require("discord.typedefs").BanOptions(options)
    util.request(self.client, "PUT", Routes().guildBan(self.guild.id, userId), body,
        function(err, data, response)
            if err then
                if callback then
                    callback(err, nil, response)
                end
                return
            end
            if type(data) ~= "table" or data.user == nil then
                data = { user = { id = userId }, reason = options.reason }
            end
            local ban = self:_add(data)
            if callback then
                callback(nil, ban, response)
            end
        end)
    return self
end

function GuildBanManager:remove(user, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local userId = self:resolveId(user)
    local body = {}
    if reason ~= nil then
        body._reason = reason
    end
    self:_remove(userId)
    return self:_requestRaw("DELETE", Routes().guildBan(self.guild.id, userId), body, callback)
end

function GuildBanManager:bulkCreate(users, options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local ids = util.array()
    local function push(user)
        local id = self:resolveId(user)
        if id ~= nil then
            ids[#ids + 1] = tostring(id)
        end
    end
    if type(users) == "table" and getmetatable(users) == Collection then
        for _, user in pairs(users) do
            push(user)
        end
    elseif type(users) == "table" and users.id == nil and rawget(users, "user") == nil then
        for _, user in ipairs(users) do
            push(user)
        end
    else
        push(users)
    end
    local body = require("discord.typedefs").BulkBanOptions(options)
    body.user_ids = ids
    return self:_requestRaw("POST", Routes().guildBulkBan(self.guild.id), body, callback)
end

return GuildBanManager
