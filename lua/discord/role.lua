-- Role: a guild role. Instances are the role payload itself, compact (see
-- discord.structures.base).

local base = require("discord.structures.base")
local snowflake = require("discord.snowflake")

local field = base.field

local Role

-- The integer permission bits of a role payload value (a decimal string as the API sends it, a
-- number, or a bit-field object).
local function integer_of(value)
    if type(value) == "string" then
        local number = tonumber(value)
        if number ~= nil then
            return math.tointeger(number) or 0
        end
    elseif type(value) == "number" then
        return math.tointeger(value) or 0
    end
    if value == nil then
        return 0
    end
    return require("discord.bitfield").BitField.resolve_bits(value,
        require("discord.enums").PermissionFlagsBits)
end

Role = base.define("Role", {
    fields = {
        hoist = base.bool("hoist"),
        unicodeEmoji = "unicode_emoji",
        rawPosition = "position",
        permissions = function(self)
            return require("discord.bitfield").PermissionsBitField.new(Role.bitsOf(self))
        end,
        managed = base.bool("managed"),
        mentionable = base.bool("mentionable"),
        guildId = "guild_id",
        colors = function(self)
            local colors = base.own(self, "colors")
            local color = field(self, "color")
            if type(colors) ~= "table" then
                return { primaryColor = color }
            end
            local function pick(snake, camel)
                local value = colors[snake]
                if value == nil then
                    value = colors[camel]
                end
                return value
            end
            local primary = pick("primary_color", "primaryColor")
            if primary == nil then
                primary = color
            end
            return {
                primaryColor = primary,
                secondaryColor = pick("secondary_color", "secondaryColor"),
                tertiaryColor = pick("tertiary_color", "tertiaryColor"),
            }
        end,
        tags = function(self)
            local tags = base.own(self, "tags")
            if type(tags) ~= "table" then
                return tags
            end
            return {
                botId = tags.bot_id,
                integrationId = tags.integration_id,
                premiumSubscriber = tags.premium_subscriber ~= nil,
                subscriptionListingId = tags.subscription_listing_id,
                availableForPurchase = tags.available_for_purchase ~= nil,
                guildConnections = tags.guild_connections ~= nil,
            }
        end,
    },
    own = { "permissions", "colors", "tags" },
    defaults = { { "hoist", false }, { "managed", false }, { "mentionable", false } },
})

-- The integer permission bits of a role: a Role (read once from its payload and kept), or any
-- table with `permissions`.
function Role.bitsOf(role)
    if type(role) ~= "table" then
        return 0
    end
    if base.isInstance(role) then
        local bits = rawget(role, "permissionsInteger")
        if bits == nil then
            bits = integer_of(base.own(role, "permissions"))
            rawset(role, "permissionsInteger", bits)
        end
        return bits
    end
    return integer_of(role.permissions)
end

function Role:guild()
    local guildId = field(self, "guild_id")
    if guildId == nil or self.client == nil then
        return nil
    end
    return self.client.guilds:get(guildId)
end

function Role:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(self.id)
end

function Role:createdAt()
    return snowflake.Snowflake.new(self.id):createdAt()
end

function Role:equals(other)
    return type(other) == "table" and tostring(other.id) == tostring(self.id)
end

function Role:hexColor()
    return string.format("#%06X", math.tointeger(field(self, "color") or 0) or 0)
end

function Role:comparePositionTo(other)
    local mine = tonumber(field(self, "position")) or 0
    local theirs = type(other) == "table" and tonumber(other.position) or 0
    return mine - (theirs or 0)
end

function Role:toJSON()
    return {
        id = self.id,
        name = self.name,
        color = field(self, "color"),
        hoist = self.hoist,
        permissions = self.permissions.bitfield,
        mentionable = self.mentionable,
        position = field(self, "position"),
        guild_id = field(self, "guild_id"),
    }
end

function Role:toString()
    return "<@&" .. tostring(self.id) .. ">"
end

Role.__tostring = function(self)
    return "Role(" .. tostring(rawget(self, "name") or self.id) .. ")"
end

return Role
