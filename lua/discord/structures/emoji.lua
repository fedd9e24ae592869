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

return Emoji
