-- Member: a member of a guild. Instances are the member payload itself, compact (see
-- discord.structures.base), with the member's user stored as a `User`. `permissions` is computed
-- on access; calling a member returns the member itself.

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")

local field = base.field

local function user_of(self)
    local user = rawget(self, "user")
    if type(user) == "table" then
        return user
    end
    return nil
end

local Member = base.define("Member", {
    fields = {
        id = function(self)
            local user = user_of(self)
            if user ~= nil and user.id ~= nil then
                return user.id
            end
            return field(self, "user_id") or rawget(self, "id")
        end,
        nickname = "nick",
        joinedAt = "joined_at",
        premiumSince = "premium_since",
        pending = base.bool("pending"),
        communicationDisabledUntil = "communication_disabled_until",
        flags = function(self)
            return require("discord.bitfield").GuildMemberFlagsBitField.new(
                base.own(self, "flags") or 0)
        end,
        guildId = "guild_id",
        avatarDecorationData = "avatar_decoration_data",
        collectibles = function(self)
            local own = field(self, "collectibles")
            if own ~= nil then
                return own
            end
            local user = user_of(self)
            return user and user.collectibles
        end,
        roles = base.cached("roles", function(self)
            local GuildMemberRoleManager = require("discord.managers.member_role")
            return GuildMemberRoleManager.new(self.client, self, base.own(self, "roles"))
        end),
        presence = function(self)
            local data = base.own(self, "presence")
            if type(data) ~= "table" then
                return nil
            end
            local presence = require("discord.structures.presence").Presence.wrap(self.client, data)
            rawset(self, "presence", presence)
            return presence
        end,
        permissions = function(self) return self:_basePermissions() end,
    },
    own = { "roles", "flags", "permissions", "presence" },
    defaults = {
        { "deaf", false }, { "mute", false }, { "pending", false }, { "flags", 0 },
        { "roles", base.EMPTY_LIST },
    },
    prepare = function(self, client, _, copied)
        -- No metatable yet: plain indexing is raw.
        local user = self.user
        if user ~= nil and getmetatable(user) == nil and type(user) == "table" then
            local User = require("discord.user")
            if copied then
                self.user = User.wrap(client, user)
            else
                self.user = base.adopt(User, client, user)
            end
        end
    end,
})

Member.__call = function(self)
    return self
end

-- The role ids of the member's payload.
function Member:_roleIds()
    local ids = base.own(self, "roles")
    if type(ids) ~= "table" then
        return {}
    end
    return ids
end

function Member:guild()
    local guildId = field(self, "guild_id")
    if guildId == nil or self.client == nil then
        return nil
    end
    return self.client.guilds:get(guildId)
end

function Member:voice()
    local guild = self:guild()
    if guild == nil then
        return nil
    end
    return guild.voiceStates:get(self.id)
end

function Member:displayName()
    local nick = field(self, "nick")
    if type(nick) == "string" and nick ~= "" then
        return nick
    end
    local user = user_of(self)
    if user ~= nil then
        return user:displayName()
    end
    return "unknown"
end

function Member:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(self.id)
end

function Member:createdAt()
    return snowflake.Snowflake.new(self.id):createdAt()
end

function Member:joinedTimestamp()
    return require("discord.util").iso_ms(field(self, "joined_at"))
end

function Member:premiumSinceTimestamp()
    return require("discord.util").iso_ms(field(self, "premium_since"))
end

function Member:communicationDisabledUntilTimestamp()
    return require("discord.util").iso_ms(field(self, "communication_disabled_until"))
end

function Member:isCommunicationDisabled()
    local until_ = field(self, "communication_disabled_until")
    return until_ ~= nil and until_ ~= ""
end

function Member:partial()
    return field(self, "joined_at") == nil or user_of(self) == nil
end

function Member:isGuest()
    local enums = require("discord.enums")
    local bits = math.tointeger(base.own(self, "flags") or 0) or 0
    return bits & (enums.GuildMemberFlags.IsGuest or 0) ~= 0
end

-- Base permissions: everything for the owner, else the @everyone role's bits or-ed with the bits
-- of each of the member's cached roles.
function Member:_basePermissions()
    local bitfield = require("discord.bitfield")
    local Permissions = bitfield.PermissionsBitField
    local guild = self:guild()
    if guild ~= nil and guild.ownerId ~= nil and tostring(guild.ownerId) == tostring(self.id) then
        return Permissions.new(Permissions.All)
    end
    local bits = 0
    if guild ~= nil then
        local everyone = guild.roles:get(guild.id)
        if everyone ~= nil then
            bits = bits | everyone.permissions.bitfield
        end
        for _, id in ipairs(self:_roleIds()) do
            local role = guild.roles:get(id)
            if role ~= nil then
                bits = bits | role.permissions.bitfield
            end
        end
    end
    return Permissions.new(bits)
end

function Member:equals(other)
    return type(other) == "table" and tostring(other.id) == tostring(self.id)
        and tostring(other.guildId) == tostring(self.guildId)
end

function Member:toJSON()
    local roles = {}
    for _, id in ipairs(self:_roleIds()) do
        roles[#roles + 1] = id
    end
    return { id = self.id, guildId = self.guildId, nick = field(self, "nick"), roles = roles }
end

function Member:toString()
    return "<@" .. tostring(self.id) .. ">"
end

Member.__tostring = function(self)
    return "Member(" .. self:displayName() .. ")"
end

return Member
