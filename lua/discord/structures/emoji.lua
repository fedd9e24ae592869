-- Emoji: guild, application and reaction emojis. Instances are the emoji payload itself, compact
-- (see discord.structures.base); `wrap(client, data, extra)` takes the guild, application or
-- reaction the emoji belongs to as extra.

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")

local field = base.field

local Emoji = base.define("Emoji", {
    fields = {
        animated = base.bool("animated"),
        available = base.notFalse("available"),
        managed = base.bool("managed"),
        requireColons = base.notFalse("require_colons"),
        requiresColons = base.notFalse("require_colons"),
        guildId = "guild_id",
        author = base.cached("author", function(self)
            local data = field(self, "user")
            if type(data) ~= "table" then
                data = field(self, "author")
            end
            if type(data) ~= "table" then
                return nil
            end
            return require("discord.user").wrap(self.client, data)
        end),
        roles = base.cached("roles", function(self)
            local GuildEmojiRoleManager = require("discord.managers.emoji_role")
            return GuildEmojiRoleManager.new(self.client, self, base.own(self, "roles"))
        end),
    },
    own = { "roles", "author", "reaction", "application" },
    prepare = function(self, _, extra)
        if type(extra) == "table" then
            local class = base.classOf(extra)
            local name = class and class.__name
            if name == "MessageReaction" then
                rawset(self, "reaction", extra)
            elseif name == "ClientApplication" or name == "IntegrationApplication" then
                rawset(self, "application", extra)
            elseif name == "Guild" and rawget(self, "guild_id") == nil then
                rawset(self, "guild_id", extra.id)
            end
        end
    end,
})

local ReactionEmoji = base.subclass(Emoji, "ReactionEmoji")
local GuildPreviewEmoji = base.subclass(Emoji, "GuildPreviewEmoji")
Emoji.Emoji = Emoji
Emoji.ReactionEmoji = ReactionEmoji
Emoji.GuildPreviewEmoji = GuildPreviewEmoji
Emoji.GuildEmoji = Emoji
Emoji.BaseGuildEmoji = Emoji
Emoji.ApplicationEmoji = Emoji

function Emoji:guild()
    local guildId = field(self, "guild_id")
    if guildId == nil or self.client == nil then
        return nil
    end
    return self.client.guilds:get(guildId)
end

function Emoji:toString()
    local id = rawget(self, "id")
    if id == nil then
        return tostring(rawget(self, "name"))
    end
    return "<" .. (self.animated and "a" or "") .. ":" .. tostring(rawget(self, "name") or "emoji")
        .. ":" .. tostring(id) .. ">"
end

function Emoji:identifier()
    local id = rawget(self, "id")
    if id == nil then
        return rawget(self, "name")
    end
    return (self.animated and "a:" or "") .. tostring(rawget(self, "name")) .. ":" .. tostring(id)
end

function Emoji:imageURL(options)
    local id = rawget(self, "id")
    if id == nil then
        return nil
    end
    options = type(options) == "table" and options or {}
    local url = require("discord.cdn").DefaultBase .. "/emojis/" .. tostring(id) .. "."
        .. (self.animated and "gif" or (options.extension or "png"))
    if options.size ~= nil then
        url = url .. "?size=" .. tostring(options.size)
    end
    return url
end
Emoji.url = Emoji.imageURL

function Emoji:deletable()
    return not self.managed
end

function Emoji:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(rawget(self, "id"))
end

function Emoji:createdAt()
    return snowflake.Snowflake.new(rawget(self, "id")):createdAt()
end

function Emoji:equals(other)
    return type(other) == "table" and other.id == self.id and other.name == self.name
        and other.animated == self.animated and other.managed == self.managed
end

---------------------------------------------------------------------------------------------------
-- Requests
---------------------------------------------------------------------------------------------------

local function Routes()
    return require("discord.rest").Routes
end

-- Where the emoji lives: ("guild", guild id, cached guild) or ("application", application id).
local function home(self)
    local guildId = field(self, "guild_id")
    local client = self.client
    if guildId ~= nil then
        return "guild", guildId, client and client.guilds:get(guildId) or nil
    end
    local application = rawget(self, "application")
    if application ~= nil and application.id ~= nil then
        return "application", application.id
    end
    return nil
end

local function emoji_route(kind, homeId, id)
    if kind == "guild" then
        return Routes().emoji(homeId, id)
    end
    return Routes().applicationEmoji(homeId, id)
end

-- Edits the emoji: name (and roles for a guild emoji). callback(err, emoji).
function Emoji:edit(options, callback)
    local kind, homeId, guild = home(self)
    if kind == nil then
        if callback then
            callback("Emoji:edit requires a guild or application", nil)
        end
        return self
    end
    local typedefs = require("discord.typedefs")
    if guild ~= nil then
        guild.emojis:edit(self, typedefs.GuildEmojiEditOptions(options or {}), callback)
        return self
    end
    local body = kind == "guild" and typedefs.GuildEmojiEditOptions(options or {})
        or typedefs.ApplicationEmojiEditOptions(options or {})
    require("discord.util").request(self.client, "PATCH", emoji_route(kind, homeId, self.id), body,
        function(err, data, response)
            if not err and type(data) == "table" then
                if data.name ~= nil then
                    rawset(self, "name", data.name)
                end
                if kind == "guild" then
                    if data.animated ~= nil then
                        rawset(self, "animated", data.animated)
                    end
                    if type(data.roles) == "table" then
                        rawset(self, "_roles", data.roles)
                        rawset(self, "roles", nil)
                    end
                end
            end
            if callback then
                callback(err, not err and self or nil, response)
            end
        end)
    return self
end

function Emoji:setName(name, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return self:edit({ name = name, reason = reason }, callback)
end

-- The user who uploaded the emoji: the known author at once, else fetched.
function Emoji:fetchAuthor(callback)
    local author = self.author
    if author ~= nil then
        if callback then
            callback(nil, author)
        end
        return self
    end
    local kind, homeId = home(self)
    if kind == nil or rawget(self, "id") == nil then
        if callback then
            callback("Emoji:fetchAuthor requires a guild or application emoji", nil)
        end
        return self
    end
    require("discord.util").request(self.client, "GET", emoji_route(kind, homeId, self.id), "",
        function(err, data, response)
            if callback == nil then
                return
            end
            if err then
                return callback(err, nil, response)
            end
            local user = type(data) == "table" and data.user or nil
            local wrapped = nil
            if type(user) == "table" then
                wrapped = require("discord.user").wrap(self.client, user)
                rawset(self, "author", wrapped)
            end
            callback(nil, wrapped, response)
        end)
    return self
end

Emoji["delete"] = function(self, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local kind, homeId, guild = home(self)
    if kind == nil then
        if callback then
            callback("Emoji:delete requires a guild or application", nil)
        end
        return self
    end
    if guild ~= nil and reason == nil then
        guild.emojis:delete(self, callback)
        return self
    end
    if guild ~= nil then
        guild.emojis:_remove(self.id)
    end
    require("discord.util").request(self.client, "DELETE", emoji_route(kind, homeId, self.id),
        { _reason = reason }, callback)
    return self
end

function Emoji:toJSON()
    return {
        id = rawget(self, "id"),
        name = rawget(self, "name"),
        animated = self.animated,
    }
end

Emoji.__tostring = function(self)
    return "Emoji(" .. tostring(rawget(self, "name") or rawget(self, "id")) .. ")"
end

base.addAccessors(Emoji)
base.addAccessors(ReactionEmoji)
base.addAccessors(GuildPreviewEmoji)

return Emoji
