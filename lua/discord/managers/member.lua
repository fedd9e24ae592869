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

function GuildMemberManager:fetch(id, callback, force)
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
    return self:_fetchOne(id, Routes().guildMember(self.guild.id, id), callback, force)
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
    local body = GuildMemberManager.GuildMemberEditMeOptions(options or {})
    self:_requestOne("PATCH", Routes().guildMember(self.guild.id, "@me"), body, callback)
    return self
end

-- Adds a user to the guild with an OAuth2 access token; the member is cached.
function GuildMemberManager:add(userId, options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local body = require("discord.typedefs").AddGuildMemberOptions(options or {})
    self:_requestOne("PUT", Routes().guildMember(self.guild.id, self:resolveId(userId)), body,
        callback)
    return self
end

function GuildMemberManager:ban(id, options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    if type(options) == "number" then
        options = { deleteMessageDays = options }
    elseif type(options) == "string" then
        options = { reason = options }
    end
    self.guild.bans:create(self:resolveId(id), options, callback)
    return self
end

function GuildMemberManager:unban(id, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    self.guild.bans:remove(self:resolveId(id), reason, callback)
    return self
end

function GuildMemberManager:bulkBan(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local users = options.users or options.userIds or options.user_ids
    self.guild.bans:bulkCreate(users, options, callback)
    return self
end

local TIMEOUT_MESSAGE = "timeout expected a duration in milliseconds, a string like \"10m\", "
    .. "or nil to remove"

-- Times a member out for a duration (milliseconds or a string such as "10m"), until an ISO time,
-- or removes the timeout (nil).
function GuildMemberManager:timeout(id, duration, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local until_ = util.timeout_until(duration)
    if until_ == nil then
        error(TIMEOUT_MESSAGE, 2)
    end
    return self:edit(id, { communicationDisabledUntil = until_, reason = reason }, callback)
end

function GuildMemberManager:removeTimeout(id, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return self:edit(id, { communicationDisabledUntil = util.null, reason = reason }, callback)
end

-- Sets a member's nickname (nil, false or "" clears it); the bot's own through the route for
-- the current member.
function GuildMemberManager:setNickname(id, nick, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    if nick == nil or nick == false or nick == "" then
        nick = util.null
    end
    id = self:resolveId(id)
    local me = self.client and rawget(self.client, "user")
    if me ~= nil and id ~= nil and CachedManager.key_of(id) == CachedManager.key_of(me.id) then
        return self:editMe({ nick = nick, reason = reason }, callback)
    end
    return self:edit(id, { nick = nick, reason = reason }, callback)
end

-- Removes inactive members (or only counts them); callback(err, reply).
function GuildMemberManager:prune(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local roles = options.includeRoles or options.include_roles
    local body = {
        days = options.days or 7,
        compute_prune_count = options.computePruneCount ~= false,
        include_roles = roles ~= nil and util.array_of(roles, function(role)
            if type(role) == "table" then
                return role.id
            end
            return role
        end) or nil,
        _reason = options.reason,
    }
    return self:_requestRaw("POST", Routes().guildPrune(self.guild.id), body, callback)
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

---------------------------------------------------------------------------------------------------
-- Options of the current member's edit
---------------------------------------------------------------------------------------------------

local function null_or_image(value)
    if util.is_json_null(value) and value ~= false then
        return util.null
    end
    return util.resolveImage(value)
end

local function encode_edit_me(options)
    if type(options) ~= "table" then
        return {}
    end
    local out = {}
    local nick = options.nick
    if nick == nil then
        nick = options.nickname
    end
    out.nick = nick
    if options.avatar ~= nil then
        out.avatar = null_or_image(options.avatar)
    end
    if options.banner ~= nil then
        out.banner = null_or_image(options.banner)
    end
    local bio = options.bio
    if bio == nil then
        bio = options.about
    end
    out.bio = bio
    local flags = options.flags
    if type(flags) == "table" and flags.bitfield ~= nil then
        flags = flags.bitfield
    end
    out.flags = flags
    out._reason = options.reason
    return out
end

local EditMeOptions = {
    __name = "GuildMemberEditMeOptions",
    fields = { "nick", "nickname", "avatar", "banner", "bio", "about", "flags", "reason" },
    encode = encode_edit_me,
}
EditMeOptions.__index = EditMeOptions
GuildMemberManager.GuildMemberEditMeOptions = setmetatable(EditMeOptions, {
    __call = function(_, options) return encode_edit_me(options) end,
    __tostring = function() return "GuildMemberEditMeOptions" end,
})

return GuildMemberManager
