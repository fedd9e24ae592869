-- GuildStickerManager: a guild's stickers.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance
local util = require("discord.util")

local GuildStickerManager = CachedManager.extend("GuildStickerManager")

local function Routes()
    return require("discord.rest").Routes
end

function GuildStickerManager.new(client, guild)
    local self = setmetatable({ guild = guild }, GuildStickerManager)
    return CachedManager.init(self, client, require("discord.structures.sticker"))
end

function GuildStickerManager:_add(data, extra)
    if type(data) == "table" and data.guild_id == nil and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra or self.guild)
end

local function sticker_path(self, id)
    if self.guild == nil then
        return Routes().sticker(id)
    end
    return Routes().guildSticker(self.guild.id, id)
end

function GuildStickerManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    if id == nil then
        if self.guild == nil then
            error("GuildStickerManager:fetch requires a guild to list stickers", 2)
        end
        self:_requestMany("GET", Routes().guildStickers(self.guild.id), callback)
        return self
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, sticker_path(self, id), callback)
end

function GuildStickerManager:create(options, callback)
    if self.guild == nil then
        error("GuildStickerManager:create requires a guild", 2)
    end
    self:_requestOne("POST", Routes().guildStickers(self.guild.id), options or {}, callback)
    return self
end

function GuildStickerManager:edit(id, options, callback)
    self:_requestOne("PATCH", sticker_path(self, self:resolveId(id)), options or {}, callback)
    return self
end

GuildStickerManager["delete"] = function(self, id, callback)
    id = self:resolveId(id)
    self:_remove(id)
    return self:_requestRaw("DELETE", sticker_path(self, id), {}, callback)
end

function GuildStickerManager:fetchUser(sticker, callback)
    local resolved = self:resolve(sticker)
    if type(resolved) == "table" and type(resolved.fetchUser) == "function" then
        return resolved:fetchUser(callback)
    end
    local id = self:resolveId(sticker)
    if self.guild == nil or id == nil then
        if callback then
            callback("GuildStickerManager:fetchUser requires a guild sticker", nil)
        end
        return self
    end
    util.request(self.client, "GET", sticker_path(self, id), {}, function(err, data, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        local user = type(data) == "table" and data.user or nil
        callback(nil, user and require("discord.user").wrap(self.client, user), response)
    end)
    return self
end

return GuildStickerManager
