-- User: a Discord user. Instances are the user payload itself, compact (see
-- discord.structures.base); the fields below are read through the metatable.

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")

local field = base.field

local function cdn()
    return require("discord.cdn").new()
end

local User = base.define("User", {
    fields = {
        globalName = "global_name",
        accentColor = "accent_color",
        bot = base.bool("bot"),
        system = base.bool("system"),
        flags = function(self)
            local bits = base.own(self, "flags")
            if bits == nil then
                bits = field(self, "public_flags")
            end
            return require("discord.bitfield").UserFlagsBitField.new(bits or 0)
        end,
        publicFlags = function(self)
            local bits = field(self, "public_flags")
            if bits == nil then
                bits = base.own(self, "flags")
            end
            return bits
        end,
        avatarDecoration = "avatar_decoration_data",
        avatarDecorationData = "avatar_decoration_data",
        partial = function(self) return field(self, "username") == nil end,
        primaryGuild = function(self)
            local guild = field(self, "primary_guild")
            if type(guild) ~= "table" then
                guild = field(self, "clan")
            end
            if type(guild) ~= "table" then
                return nil
            end
            return {
                identityGuildId = guild.identity_guild_id,
                identityEnabled = guild.identity_enabled == true,
                tag = guild.tag,
                badge = guild.badge,
            }
        end,
    },
    own = { "flags" },
    defaults = {
        { "public_flags", 0 }, { "flags", 0 }, { "discriminator", "0" }, { "bot", false },
        { "system", false },
    },
})

function User:tag()
    local discriminator = field(self, "discriminator")
    local username = rawget(self, "username")
    if discriminator ~= nil and discriminator ~= "0" and username ~= nil then
        return username .. "#" .. discriminator
    end
    return field(self, "global_name") or username or rawget(self, "id") or "unknown"
end

function User:displayName()
    return field(self, "global_name") or rawget(self, "username") or self:tag()
end

function User:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(rawget(self, "id"))
end

function User:createdAt()
    return snowflake.Snowflake.new(rawget(self, "id")):createdAt()
end

function User:equals(other)
    return type(other) == "table" and other.id ~= nil and tostring(other.id) == tostring(self.id)
end

function User:hexAccentColor()
    local color = field(self, "accent_color")
    if type(color) ~= "number" then
        return nil
    end
    return string.format("#%06X", math.tointeger(color) or 0)
end

function User:avatarURL(options)
    local avatar = rawget(self, "avatar")
    if avatar == nil then
        return nil
    end
    options = type(options) == "table" and options or {}
    return cdn():avatar(self.id, avatar, {
        extension = options.extension or options.ext or "png",
        size = options.size or 128,
    })
end

function User:defaultAvatarURL()
    local discriminator = field(self, "discriminator")
    local index
    if discriminator ~= nil and discriminator ~= "0" then
        index = (tonumber(discriminator) or 0) % 5
    else
        local id = snowflake.SnowflakeUtil.to_integer(rawget(self, "id")) or 0
        index = (id >> 22) % 6
    end
    return cdn():defaultAvatar(index)
end

function User:displayAvatarURL(options)
    return self:avatarURL(options) or self:defaultAvatarURL()
end

function User:bannerURL(options)
    local banner = rawget(self, "banner")
    if banner == nil then
        return nil
    end
    return cdn():banner(self.id, banner, options)
end

function User:avatarDecorationURL()
    local data = field(self, "avatar_decoration_data")
    if type(data) ~= "table" or data.asset == nil then
        return nil
    end
    return cdn():avatarDecoration(data.asset)
end

function User:guildTagBadgeURL(options)
    local guild = self.primaryGuild
    if guild == nil or guild.identityGuildId == nil or guild.badge == nil then
        return nil
    end
    return cdn():guildTagBadge(guild.identityGuildId, guild.badge, options)
end

function User:fetch(callback)
    return self.client.users:fetch(self.id, callback, true)
end

function User:fetchFlags(callback)
    return self.client.users:fetchFlags(self, callback)
end

-- The cached DM channel with this user: the first DM channel (not a group DM) whose recipient is
-- this user.
function User:dmChannel()
    local client = self.client
    if client == nil then
        return nil
    end
    local id = tostring(self.id)
    for _, channel in pairs(client.channels.cache) do
        if rawget(channel, "type") == 1 then
            for _, recipient in ipairs(channel.recipientIds) do
                if recipient == id then
                    return channel
                end
            end
        end
    end
    return nil
end

function User:createDM(callback)
    self.client.users:createDM(self, callback)
    return self
end

function User:deleteDM(callback)
    self.client.users:deleteDM(self, callback)
    return self
end

-- Sends a direct message: through the cached DM channel, else one opened first.
function User:send(contentOrOptions, callback)
    local channel = self:dmChannel()
    if channel ~= nil then
        channel:send(contentOrOptions, callback)
        return self
    end
    self.client.users:createDM(self, function(err, opened)
        if opened == nil or type(opened.send) ~= "function" then
            if callback then
                callback(err or "Could not open a DM", nil)
            end
            return
        end
        opened:send(contentOrOptions, callback)
    end)
    return self
end

function User:toJSON()
    return {
        id = self.id,
        username = rawget(self, "username"),
        discriminator = field(self, "discriminator"),
        global_name = field(self, "global_name"),
        bot = self.bot,
        flags = self.flags.bitfield,
        accent_color = field(self, "accent_color"),
    }
end

function User:toString()
    return "<@" .. tostring(self.id) .. ">"
end

User.__tostring = function(self)
    return "User(" .. self:tag() .. ")"
end

return User
