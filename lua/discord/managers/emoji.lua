-- BaseGuildEmojiManager: a guild's emojis, or, without a guild, every cached guild's emojis (the
-- client's `emojis`).

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance
local util = require("discord.util")

local BaseGuildEmojiManager = CachedManager.extend("BaseGuildEmojiManager")

local function Routes()
    return require("discord.rest").Routes
end

function BaseGuildEmojiManager.new(client, guild)
    local self = setmetatable({ guild = guild }, BaseGuildEmojiManager)
    return CachedManager.init(self, client, require("discord.structures.emoji"))
end

function BaseGuildEmojiManager:_add(data, extra)
    if type(data) == "table" and self.guild ~= nil and data.guild_id == nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra or self.guild)
end

local function emoji_path(self, id)
    if self.guild == nil then
        return "/emojis/" .. Routes().segment(id)
    end
    return Routes().emoji(self.guild.id, id)
end

function BaseGuildEmojiManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    if id == nil then
        if self.guild == nil then
            error("EmojiManager:fetch requires a guild to list emojis", 2)
        end
        self:_requestMany("GET", Routes().guildEmojis(self.guild.id), callback)
        return self
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, emoji_path(self, id), callback)
end

function BaseGuildEmojiManager:create(options, callback)
    if self.guild == nil then
        error("EmojiManager:create requires a guild", 2)
    end
    self:_requestOne("POST", Routes().guildEmojis(self.guild.id), options or {}, callback)
    return self
end

function BaseGuildEmojiManager:edit(id, options, callback)
    local guildId = self.guild and self.guild.id
    if guildId == nil then
        local emoji = self:get(self:resolveId(id))
        guildId = emoji and emoji.guildId
    end
    self:_requestOne("PATCH", Routes().emoji(guildId, self:resolveId(id)), options or {}, callback)
    return self
end

BaseGuildEmojiManager["delete"] = function(self, id, callback)
    if self.guild == nil then
        error("EmojiManager:delete requires a guild", 2)
    end
    id = self:resolveId(id)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().emoji(self.guild.id, id), {}, callback)
end

function BaseGuildEmojiManager:fetchAuthor(emoji, callback)
    local resolved = self:resolve(emoji)
    if type(resolved) == "table" and type(resolved.fetchAuthor) == "function" then
        return resolved:fetchAuthor(callback)
    end
    local id = self:resolveId(emoji)
    local guildId = (self.guild and self.guild.id) or (type(resolved) == "table" and resolved.guildId)
    if guildId == nil or id == nil then
        if callback then
            callback("EmojiManager:fetchAuthor requires a guild emoji", nil)
        end
        return self
    end
    util.request(self.client, "GET", Routes().emoji(guildId, id), {}, function(err, data, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        local author = type(data) == "table" and data.user or nil
        callback(nil, author and require("discord.user").wrap(self.client, author), response)
    end)
    return self
end

function BaseGuildEmojiManager:resolveIdentifier(emoji)
    if type(emoji) == "table" then
        if emoji.id ~= nil then
            return (emoji.animated and "a:" or "") .. tostring(emoji.name) .. ":" .. tostring(emoji.id)
        end
        return emoji.name
    end
    return emoji
end

return BaseGuildEmojiManager
