-- GuildMemberManager: the members of one guild.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance
local util = require("discord.util")

local GuildMemberManager = CachedManager.extend("GuildMemberManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildMemberManager.new(client, guild)
    local self = setmetatable({ guild = guild }, GuildMemberManager)
    self._keepsSelf = true
    return CachedManager.init(self, client, require("discord.member"))
end

-- Members are given their guild's id.
function GuildMemberManager:_add(data, extra)
    if type(data) == "table" and data.guild_id == nil and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

function GuildMemberManager:_keyOf(entry)
    local user = rawget(entry, "user")
    local id = user ~= nil and user.id or entry.id
    if id == nil then
        return nil
    end
    return CachedManager.key_of(id)
end

local function is_options(value)
    return type(value) == "table" and value.id == nil and (value.query ~= nil or value.limit ~= nil
        or value.after ~= nil or value.user ~= nil or value.withPresences ~= nil)
end

function GuildMemberManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    if is_options(id) then
        local options = id
        if options.user ~= nil then
            return self:fetch(self:resolveId(options.user), callback)
        elseif options.query ~= nil then
            return self:search(options, callback)
        end
        return self:list(options, callback)
    end
    if id == nil then
        return self:list({ limit = 1000 }, callback)
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, Routes().guildMember(self.guild.id, id), callback)
end

local function members_callback(self, callback)
    return function(err, data, response)
        if err then
            if callback then
                callback(err, nil, response)
            end
            return
        end
        local members = {}
        if type(data) == "table" then
            for _, item in ipairs(data) do
                members[#members + 1] = self:_add(item)
            end
        end
        if callback then
            callback(nil, members, response)
        end
    end
end

function GuildMemberManager:list(options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local path = Routes().guildMembers(self.guild.id) .. "?limit=" .. Routes().encode(options.limit or 1000)
    if options.after ~= nil then
        path = path .. "&after=" .. Routes().encode(self:resolveId(options.after))
    end
    util.request(self.client, "GET", path, {}, members_callback(self, callback))
    return self
end

function GuildMemberManager:search(options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local path = Routes().guildMembersSearch(self.guild.id) .. "?query="
        .. Routes().encode(options.query or "") .. "&limit=" .. Routes().encode(options.limit or 1)
    util.request(self.client, "GET", path, {}, members_callback(self, callback))
    return self
end

function GuildMemberManager:edit(id, options, callback)
    local body = require("discord.typedefs").GuildMemberEditOptions(options or {})
    id = self:resolveId(id)
    self:_requestOne("PATCH", Routes().guildMember(self.guild.id, id), body, callback)
    return self
end

function GuildMemberManager:editMe(options, callback)
    local body = require("discord.typedefs").GuildMemberEditOptions(options or {})
    self:_requestOne("PATCH", Routes().guildMember(self.guild.id, "@me"), body, callback)
    return self
end

function GuildMemberManager:kick(id, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    id = self:resolveId(id)
    return self:_requestRaw("DELETE", Routes().guildMember(self.guild.id, id), { _reason = reason },
        callback)
end

function GuildMemberManager:addRole(userId, roleId, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return self:_requestRaw("PUT", Routes().guildMemberRole(self.guild.id, self:resolveId(userId),
        self:resolveId(roleId)), { _reason = reason }, callback)
end

function GuildMemberManager:removeRole(userId, roleId, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return self:_requestRaw("DELETE", Routes().guildMemberRole(self.guild.id,
        self:resolveId(userId), self:resolveId(roleId)), { _reason = reason }, callback)
end

function GuildMemberManager:me()
    local user = self.client and rawget(self.client, "user")
    if user == nil then
        return nil
    end
    return self:get(user.id)
end

function GuildMemberManager:fetchMe(callback)
    local user = self.client and rawget(self.client, "user")
    if user == nil then
        if callback then
            callback("Client user is not ready", nil)
        end
        return self
    end
    return self:fetch(user.id, callback)
end

return GuildMemberManager
