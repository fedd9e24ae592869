-- PermissionOverwriteManager: the permission overwrites of one channel.
--
-- Invariants
--   * An overwrite is cached under its id string. `edit`/`create` cache the new overwrite before
--     the request and `delete` removes it before the request; a failed request leaves the cache as
--     it is (the error reaches the callback).
--   * `set` replaces the whole cache: the channel then has exactly the overwrites sent.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local PermissionOverwriteManager = CachedManager.extend("PermissionOverwriteManager")

local function Routes()
    return require("discord.rest").Routes
end

local function Overwrites()
    return require("discord.structures.permission_overwrite")
end

function PermissionOverwriteManager.new(client, channel, overwrites)
    local self = setmetatable({ channel = channel }, PermissionOverwriteManager)
    CachedManager.init(self, client, Overwrites())
    if type(overwrites) == "table" then
        for _, overwrite in ipairs(overwrites) do
            self:_add(overwrite)
        end
    end
    return self
end

function PermissionOverwriteManager:_add(data, extra)
    return CachedManager._add(self, data, extra or self.channel)
end

function PermissionOverwriteManager:resolveId(userOrRole)
    if type(userOrRole) == "table" then
        local id = userOrRole.id
        if id == nil and type(userOrRole.user) == "table" then
            id = userOrRole.user.id
        end
        return id ~= nil and CachedManager.key_of(id) or nil
    end
    if userOrRole == nil then
        return nil
    end
    return CachedManager.key_of(userOrRole) or tostring(userOrRole)
end

-- The allow and deny bits of options over an existing overwrite: { allow = n, deny = n }.
function PermissionOverwriteManager.encode(options, existing)
    local allow, deny = Overwrites().resolveOverwriteOptions(options, existing)
    return { allow = allow, deny = deny }
end

local function guild_of(self)
    local channel = self.channel
    if channel == nil or type(channel.guild) ~= "function" then
        return nil
    end
    return channel:guild()
end

-- (extra table, callback) from the `extra` argument: a callback or { type, reason, callback }.
local function extra_and_callback(extra, callback)
    if type(extra) == "function" then
        return {}, extra
    end
    if type(extra) ~= "table" then
        return {}, callback
    end
    return extra, callback or extra.callback
end

local function upsert(self, userOrRole, options, extra, callback, refuseExisting)
    if type(options) == "function" then
        options, extra, callback = nil, options, extra
    end
    extra, callback = extra_and_callback(extra, callback)
    options = type(options) == "table" and options or {}
    local id = self:resolveId(userOrRole)
    if id == nil then
        error("PermissionOverwriteManager: a user or role is required", 3)
    end
    local existing = self:get(id)
    if refuseExisting and existing ~= nil then
        error("A permission overwrite already exists for " .. id, 3)
    end
    local allow, deny = Overwrites().resolveOverwriteOptions(options, existing)
    local kind = Overwrites().typeOf(extra.type)
    if kind == nil and existing ~= nil then
        kind = existing.type
    end
    if kind == nil then
        kind = Overwrites().guessType(id, guild_of(self))
    end
    local reason = extra.reason
    if reason == nil then
        reason = options.reason
    end
    local body = {
        type = kind,
        allow = string.format("%d", allow),
        deny = string.format("%d", deny),
        _reason = reason,
    }
    self:_add({ id = id, type = kind, allow = body.allow, deny = body.deny })
    local channel = self.channel
    util.request(self.client, "PUT", Routes().channelPermissions(channel.id, id), body,
        callback and function(err, _, response)
            callback(err, not err and channel or nil, response)
        end)
    return self
end

-- Creates or updates the overwrite of a user or role; options name permissions as true, false or
-- JSON null (or give `allow`/`deny` whole); `extra` is the callback or { type, reason, callback }.
function PermissionOverwriteManager:edit(userOrRole, options, extra, callback)
    return upsert(self, userOrRole, options, extra, callback, false)
end

-- As `edit`, but refuses a user or role that already has an overwrite here.
function PermissionOverwriteManager:create(userOrRole, options, extra, callback)
    return upsert(self, userOrRole, options, extra, callback, true)
end

PermissionOverwriteManager["delete"] = function(self, userOrRole, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    elseif type(reason) == "table" then
        reason, callback = reason.reason, callback or reason.callback
    end
    local id = self:resolveId(userOrRole)
    if id == nil then
        error("PermissionOverwriteManager: a user or role is required", 2)
    end
    self:_remove(id)
    local channel = self.channel
    util.request(self.client, "DELETE", Routes().channelPermissions(channel.id, id),
        { _reason = reason }, callback and function(err, _, response)
            callback(err, not err and channel or nil, response)
        end)
    return self
end

-- Replaces every overwrite of the channel with the given list (overwrite objects, ids, or
-- tables of id, type and permissions).
function PermissionOverwriteManager:set(overwrites, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local guild = guild_of(self)
    local list = util.array()
    local items = overwrites
    if type(overwrites) == "table" and type(overwrites.values) == "function"
        and rawget(overwrites, "_map") ~= nil then
        items = overwrites:values()
    end
    if type(items) == "table" then
        for _, overwrite in ipairs(items) do
            local resolved = Overwrites().resolve(overwrite, guild)
            if resolved ~= nil and resolved.id ~= nil then
                list[#list + 1] = resolved
            end
        end
    end
    self:clear()
    for _, resolved in ipairs(list) do
        self:_add({ id = resolved.id, type = resolved.type, allow = resolved.allow,
            deny = resolved.deny })
    end
    self.channel:edit({ permissionOverwrites = list, reason = reason }, callback)
    return self
end

return PermissionOverwriteManager
