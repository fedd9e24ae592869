-- GuildManager: the client's guilds.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local GuildManager = CachedManager.extend("GuildManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildManager.new(client)
    local self = setmetatable({}, GuildManager)
    return CachedManager.init(self, client, require("discord.guild"))
end

function GuildManager:fetch(id, callback)
    id = self:resolveId(id)
    return self:_fetchOne(id, Routes().guild(id), callback)
end

function GuildManager:create(options, callback)
    local body = require("discord.typedefs").GuildCreateOptions(options or {})
    self:_requestOne("POST", Routes().guilds(), body, callback)
    return self
end

GuildManager["delete"] = function(self, guild, callback)
    local id = self:resolveId(guild)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().guild(id), {}, callback)
end

function GuildManager:widgetImageURL(guild, style)
    local id = self:resolveId(guild)
    return "https://discord.com/api/v10/guilds/" .. tostring(id) .. "/widget.png?style="
        .. tostring(style or "shield")
end

-- Pauses invites and direct messages until the given times (ISO texts or JSON null); the reply
-- is kept as the cached guild's `incidents_data`.
function GuildManager:setIncidentActions(guild, actions, callback)
    local id = self:resolveId(guild)
    actions = type(actions) == "table" and actions or {}
    local function pick(camel, snake)
        local value = actions[camel]
        if value == nil then
            value = actions[snake]
        end
        return value
    end
    local body = {
        invites_disabled_until = pick("invitesDisabledUntil", "invites_disabled_until"),
        dms_disabled_until = pick("dmsDisabledUntil", "dms_disabled_until"),
    }
    util.request(self.client, "PUT", Routes().guildIncidentActions(id), body,
        function(err, data, response)
            if not err and type(data) == "table" then
                local cached = self:get(id)
                if cached ~= nil then
                    rawset(cached, "incidents_data", data)
                end
            end
            if callback then
                callback(err, data, response)
            end
        end)
    return self
end

-- The soundboard sounds of several guilds (options.guildIds, else every cached guild) in one
-- Collection by sound id; callback(first error of any reply, Collection) after the last reply.
-- Returns the Collection being filled.
function GuildManager:fetchSoundboardSounds(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    local Collection = require("discord.collection")
    local sounds = Collection.new()
    local ids = {}
    local given = options.guildIds or options.guild_ids
    if type(given) == "table" then
        for _, guild in ipairs(given) do
            local id = self:resolveId(guild)
            if id ~= nil then
                ids[#ids + 1] = CachedManager.key_of(id)
            end
        end
    else
        for key in pairs(self.cache) do
            ids[#ids + 1] = key
        end
    end
    if #ids == 0 then
        if callback then
            callback(nil, sounds)
        end
        return sounds
    end
    local pending, firstError = #ids, nil
    for _, id in ipairs(ids) do
        util.request(self.client, "GET", Routes().guildSoundboardSounds(id), {},
            function(err, data)
                if err then
                    firstError = firstError or err
                else
                    local items = CachedManager.items_of(data)
                    local cached = self:get(id)
                    for _, item in ipairs(type(items) == "table" and items or {}) do
                        if type(item) == "table" then
                            if item.guild_id == nil then
                                item.guild_id = id
                            end
                            local sound = cached and cached.soundboardSounds:_add(item)
                                or require("discord.structures.soundboard").wrap(self.client, item)
                            local key = item.sound_id or item.id
                            if sound ~= nil and key ~= nil then
                                sounds:set(CachedManager.key_of(key), sound)
                            end
                        end
                    end
                end
                pending = pending - 1
                if pending == 0 and callback then
                    callback(firstError, sounds)
                end
            end)
    end
    return sounds
end

return GuildManager
