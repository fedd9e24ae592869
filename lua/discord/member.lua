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
    prepare = function(self, client, prepared, copied)
        -- No metatable yet: plain indexing is raw. `prepared` (the client's gateway path) says the
        -- user is a structure already.
        if prepared == true then
            return
        end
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

-- The member payload nested in another structure's payload (a message's, an interaction's, a
-- voice state's) as a Member: a copy of it when the outer payload is being copied, with the
-- guild id and the user it leaves out taken from the outer structure.
function Member._adoptNested(client, data, copied, guildId, user)
    if copied then
        local copy = {}
        for key, value in pairs(data) do
            copy[key] = value
        end
        data = copy
    end
    if data.user == nil then
        data.user = user
    end
    if data.guild_id == nil then
        data.guild_id = guildId
    end
    return base.adopt(Member, client, data)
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

-- Whether the member is timed out: communication disabled until a time still ahead (Discord
-- leaves a past time in place after a timeout ends).
function Member:isCommunicationDisabled()
    local until_ = field(self, "communication_disabled_until")
    if until_ == nil or until_ == "" or type(until_) == "table" then
        return false
    end
    local util = require("discord.util")
    local ms = util.iso_ms(until_)
    if ms == nil then
        return true
    end
    return ms > util.now_ms()
end

function Member:partial()
    return field(self, "joined_at") == nil or user_of(self) == nil
end

function Member:isGuest()
    local enums = require("discord.enums")
    local bits = math.tointeger(base.own(self, "flags") or 0) or 0
    return bits & (enums.GuildMemberFlags.IsGuest or 0) ~= 0
end

local function id_key(id)
    if type(id) == "number" then
        return string.format("%d", math.tointeger(id) or 0)
    end
    return id
end

-- The member's role ids: its role manager's cache once made, else the payload's list.
function Member:_currentRoleIds()
    local manager = rawget(self, "roles")
    if manager ~= nil then
        return manager.cache:keys()
    end
    return self:_roleIds()
end

local function owns_guild(guild, id)
    return guild ~= nil and id ~= nil and id_key(field(guild, "owner_id")) == id_key(id)
end

-- The integer base permissions: everything for the owner, else the @everyone role's bits or-ed
-- with the bits of each of the member's cached roles.
function Member:_baseBits()
    local Permissions = require("discord.bitfield").PermissionsBitField
    local guild = self:guild()
    if owns_guild(guild, self.id) then
        return Permissions.All
    end
    local bits = 0
    if guild ~= nil then
        local Role = require("discord.role")
        local roles = guild.roles
        local everyone = roles:get(id_key(guild.id))
        if everyone ~= nil then
            bits = Role.bitsOf(everyone)
        end
        local ids = self:_currentRoleIds()
        for i = 1, #ids do
            local role = roles:get(id_key(ids[i]))
            if role ~= nil then
                bits = bits | Role.bitsOf(role)
            end
        end
    end
    return bits
end

function Member:_basePermissions()
    return require("discord.bitfield").PermissionsBitField.new(self:_baseBits())
end

-- The permissions in a channel (an object or an id looked up in the guild's, then the client's,
-- channel cache).
function Member:permissionsIn(channel, checkAdmin)
    if type(channel) ~= "table" then
        local id = channel
        channel = nil
        local guild = self:guild()
        local channels = guild and rawget(guild, "channels")
        channel = channels and channels:get(id)
        if channel == nil and self.client ~= nil then
            channel = self.client.channels:get(id)
        end
        if channel == nil then
            return nil
        end
    end
    return channel:permissionsFor(self, checkAdmin)
end

local function role_color(role)
    return math.tointeger(tonumber(type(role) == "table" and role.color or 0) or 0) or 0
end

function Member:displayColor()
    return role_color(self.roles:color())
end

function Member:displayHexColor()
    return string.format("#%06X", self:displayColor())
end

---------------------------------------------------------------------------------------------------
-- Hierarchy and moderation tests
---------------------------------------------------------------------------------------------------

local function bot_id(self)
    local me = self.client and rawget(self.client, "user")
    return me and me.id
end

-- The position of a member's highest cached role (0 without roles).
local function highest_position(member)
    local highest = member.roles:highest()
    return tonumber(type(highest) == "table" and highest.position or 0) or 0
end

-- Whether the bot is above this member: false without a cached guild, for the owner and for the
-- bot itself; true when the bot's member is not cached.
function Member:manageable()
    local guild = self:guild()
    if guild == nil or owns_guild(guild, self.id) then
        return false
    end
    local myId = bot_id(self)
    if myId ~= nil and id_key(myId) == id_key(self.id) then
        return false
    end
    local me = guild:me()
    if me == nil then
        return true
    end
    return highest_position(me) > highest_position(self)
end

-- Whether the bot may act on this member with a permission: above it in the hierarchy (or the
-- owner) and holding the permission (Administrator counts).
local function can_moderate(self, permission)
    local guild = self:guild()
    if guild == nil or owns_guild(guild, self.id) then
        return false
    end
    local myId = bot_id(self)
    if myId ~= nil and id_key(myId) == id_key(self.id) then
        return false
    end
    local me = guild:me()
    if me == nil then
        return true
    end
    if owns_guild(guild, myId) then
        return true
    end
    if highest_position(me) <= highest_position(self) then
        return false
    end
    return me:_basePermissions():has(permission)
end

function Member:kickable()
    return can_moderate(self, "KickMembers")
end

function Member:bannable()
    return can_moderate(self, "BanMembers")
end

-- Timeouts do not apply to administrators.
function Member:moderatable()
    local flags = require("discord.enums").PermissionFlagsBits
    if self:_baseBits() & flags.Administrator ~= 0 then
        return false
    end
    return can_moderate(self, "ModerateMembers")
end

---------------------------------------------------------------------------------------------------
-- Images
---------------------------------------------------------------------------------------------------

local function cdn()
    return require("discord.cdn").new()
end

local function image_options(options)
    options = type(options) == "table" and options or {}
    return { extension = options.extension or options.ext or "png", size = options.size or 128 }
end

function Member:avatarURL(options)
    local avatar = field(self, "avatar")
    if avatar ~= nil then
        return cdn():guildMemberAvatar(field(self, "guild_id"), self.id, avatar,
            image_options(options))
    end
    local user = user_of(self)
    return user and user:avatarURL(options) or nil
end

function Member:displayAvatarURL(options)
    local own = field(self, "avatar")
    if own ~= nil then
        return self:avatarURL(options)
    end
    local user = user_of(self)
    return user and user:displayAvatarURL(options) or nil
end

function Member:bannerURL(options)
    local banner = field(self, "banner")
    if banner ~= nil then
        return cdn():guildMemberBanner(field(self, "guild_id"), self.id, banner, options)
    end
    local user = user_of(self)
    return user and user:bannerURL(options) or nil
end
Member.displayBannerURL = Member.bannerURL

function Member:avatarDecorationURL()
    local data = field(self, "avatar_decoration_data")
    if type(data) == "table" and data.asset ~= nil then
        return cdn():avatarDecoration(data.asset)
    end
    local user = user_of(self)
    return user and user:avatarDecorationURL() or nil
end
Member.displayAvatarDecorationURL = Member.avatarDecorationURL

---------------------------------------------------------------------------------------------------
-- Direct messages
---------------------------------------------------------------------------------------------------

function Member:send(contentOrOptions, callback)
    local user = user_of(self)
    if user == nil then
        if callback then
            callback("Member has no user to DM", nil)
        end
        return self
    end
    user:send(contentOrOptions, callback)
    return self
end

function Member:createDM(callback)
    local user = user_of(self)
    if user == nil then
        if callback then
            callback("Member has no user", nil)
        end
        return self
    end
    user:createDM(callback)
    return self
end

function Member:deleteDM(callback)
    local user = user_of(self)
    if user == nil then
        if callback then
            callback("Member has no user", nil)
        end
        return self
    end
    user:deleteDM(callback)
    return self
end

function Member:dmChannel()
    local user = user_of(self)
    return user and user:dmChannel() or nil
end

---------------------------------------------------------------------------------------------------
-- Actions
---------------------------------------------------------------------------------------------------

local function Routes()
    return require("discord.rest").Routes
end

-- The guild's member manager, or nil without a cached guild.
local function manager_of(self)
    local guild = self:guild()
    return guild and guild.members or nil
end

function Member:edit(options, callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:edit(self.id, options, callback)
        return self
    end
    local body = require("discord.typedefs").GuildMemberEditOptions(options or {})
    require("discord.util").request(self.client, "PATCH",
        Routes().guildMember(field(self, "guild_id"), self.id), body, callback)
    return self
end

-- Sets the member's nickname; nil, false or "" clears it. The bot's own nickname goes through
-- the route for the current member.
function Member:setNickname(nick, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local manager = manager_of(self)
    if manager ~= nil then
        manager:setNickname(self.id, nick, reason, callback)
        return self
    end
    local util = require("discord.util")
    if nick == nil or nick == false or nick == "" then
        nick = util.null
    end
    return self:edit({ nick = nick, reason = reason }, callback)
end

function Member:addRole(role, reason, callback)
    self.roles:add(role, reason, callback)
    return self
end

function Member:removeRole(role, reason, callback)
    self.roles:remove(role, reason, callback)
    return self
end

function Member:kick(reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local manager = manager_of(self)
    if manager ~= nil then
        manager:kick(self.id, reason, callback)
        return self
    end
    require("discord.util").request(self.client, "DELETE",
        Routes().guildMember(field(self, "guild_id"), self.id), { _reason = reason }, callback)
    return self
end

-- Bans the member: options may be a number (days of messages to delete), a reason, or
-- { deleteMessageSeconds, deleteMessageDays, reason }.
function Member:ban(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    if type(options) == "number" then
        options = { deleteMessageDays = options }
    elseif type(options) == "string" then
        options = { reason = options }
    end
    local manager = manager_of(self)
    if manager ~= nil then
        manager:ban(self.id, options, callback)
        return self
    end
    local body = require("discord.typedefs").BanOptions(options or {})
    require("discord.util").request(self.client, "PUT",
        Routes().guildBan(field(self, "guild_id"), self.id), body, callback)
    return self
end

local TIMEOUT_MESSAGE = "Member:timeout expected a duration in milliseconds, a string like "
    .. "\"10m\", or nil to remove"

-- Times the member out for a duration (milliseconds, or a string such as "10m"), until an ISO
-- time, or removes the timeout (nil).
function Member:timeout(duration, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local util = require("discord.util")
    local until_ = util.timeout_until(duration)
    if until_ == nil then
        error(TIMEOUT_MESSAGE, 2)
    end
    local manager = manager_of(self)
    if manager ~= nil then
        manager:timeout(self.id, duration, reason, callback)
        return self
    end
    return self:edit({ communicationDisabledUntil = until_, reason = reason }, callback)
end

function Member:disableCommunicationUntil(untilIso, reason, callback)
    return self:timeout(untilIso, reason, callback)
end

function Member:removeTimeout(reason, callback)
    return self:timeout(nil, reason, callback)
end

function Member:setFlags(flags, callback)
    if type(flags) == "table" and flags.bitfield ~= nil then
        flags = flags.bitfield
    end
    return self:edit({ flags = flags }, callback)
end

function Member:fetch(callback)
    local manager = manager_of(self)
    if manager ~= nil then
        manager:fetch(self.id, callback, true)
        return self
    end
    require("discord.util").request(self.client, "GET",
        Routes().guildMember(field(self, "guild_id"), self.id), {},
        require("discord.util").with_wrapped(self.client, Member.wrap, callback))
    return self
end

function Member:equals(other)
    return type(other) == "table" and tostring(other.id) == tostring(self.id)
        and tostring(other.guildId) == tostring(self.guildId)
end

function Member:toJSON()
    local roles = require("discord.util").array()
    for _, id in ipairs(self:_currentRoleIds()) do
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
