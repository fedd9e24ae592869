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
    prepare = function(self)
        -- Permission maths reads the integer bits on every call: read them once here.
        rawset(self, "permissionsInteger", integer_of(rawget(self, "_permissions")))
    end,
})

-- The integer permission bits of a role: a Role (read once from its payload and kept), or any
-- table with `permissions`.
function Role.bitsOf(role)
    if type(role) ~= "table" then
        return 0
    end
    local bits = rawget(role, "permissionsInteger")
    if bits ~= nil then
        return bits
    end
    if base.isInstance(role) then
        bits = integer_of(base.own(role, "permissions"))
        rawset(role, "permissionsInteger", bits)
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

local function id_key(id)
    if type(id) == "number" then
        return string.format("%d", math.tointeger(id) or 0)
    end
    return id
end

-- Whether the bot may edit this role: not managed, not @everyone, in a cached guild, below the
-- bot's highest role, and the bot holds ManageRoles (Administrator or owning the guild counts).
function Role:editable()
    if self.managed then
        return false
    end
    local guild = self:guild()
    if guild == nil or id_key(self.id) == id_key(guild.id) then
        return false
    end
    local me = self.client and rawget(self.client, "user")
    if me ~= nil and id_key(field(guild, "owner_id")) == id_key(me.id) then
        return true
    end
    local member = guild:me()
    if member == nil then
        return false
    end
    local highest = member.roles:highest()
    local position = tonumber(type(highest) == "table" and highest.position or 0) or 0
    if position <= (tonumber(field(self, "position")) or 0) then
        return false
    end
    return member:_basePermissions():has("ManageRoles")
end

-- The cached members that have this role.
function Role:members()
    local Collection = require("discord.collection")
    local out = Collection.new()
    local guild = self:guild()
    if guild == nil then
        return out
    end
    local id = id_key(self.id)
    for key, member in pairs(guild.members.cache) do
        local ids = member:_currentRoleIds()
        for i = 1, #ids do
            if id_key(ids[i]) == id then
                out:set(key, member)
                break
            end
        end
    end
    return out
end

function Role:permissionsIn(channel, checkAdmin)
    return channel:permissionsFor(self, checkAdmin)
end

function Role:iconURL(options)
    local icon = field(self, "icon")
    if icon == nil then
        return nil
    end
    return require("discord.cdn").new():roleIcon(self.id, icon, options)
end

local function Routes()
    return require("discord.rest").Routes
end

local function manager_of(self)
    local guild = self:guild()
    return guild and guild.roles or nil
end

function Role:edit(options, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:edit(self, options, callback)
        return self
    end
    local body = require("discord.typedefs").RoleEditOptions(options or {})
    require("discord.util").request(self.client, "PATCH",
        Routes().guildRole(field(self, "guild_id"), self.id), body, callback)
    return self
end

function Role:setName(name, callback) return self:edit({ name = name }, callback) end
function Role:setColor(color, callback) return self:edit({ color = color }, callback) end
function Role:setColors(colors, callback) return self:edit({ colors = colors }, callback) end
function Role:setHoist(hoist, callback) return self:edit({ hoist = hoist == true }, callback) end
function Role:setIcon(icon, callback) return self:edit({ icon = icon }, callback) end

function Role:setMentionable(mentionable, callback)
    return self:edit({ mentionable = mentionable == true }, callback)
end

function Role:setUnicodeEmoji(emoji, callback)
    return self:edit({ unicode_emoji = emoji }, callback)
end

function Role:setPermissions(permissions, callback)
    local bits = require("discord.bitfield").BitField.resolve_bits(permissions,
        require("discord.enums").PermissionFlagsBits)
    return self:edit({ permissions = string.format("%d", bits) }, callback)
end

function Role:setPosition(position, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:setPosition(self, position, callback)
        return self
    end
    local util = require("discord.util")
    util.request(self.client, "PATCH", Routes().guildRoles(field(self, "guild_id")),
        util.array_of({ { id = self.id, position = position } }), callback)
    return self
end

Role["delete"] = function(self, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local manager = manager_of(self)
    if manager ~= nil then
        manager:delete(self, reason, callback)
        return self
    end
    require("discord.util").request(self.client, "DELETE",
        Routes().guildRole(field(self, "guild_id"), self.id), { _reason = reason }, callback)
    return self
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
