-- Invite and its variants, and InviteStageInstance.

local base = require("discord.structures.base")

local field = base.field

local INVITE_BASE = "https://discord.gg/"

local function object_id(self, key, object)
    local id = field(self, key)
    if id ~= nil then
        return id
    end
    local value = field(self, object)
    return type(value) == "table" and value.id or nil
end

local InviteStageInstance = base.define("InviteStageInstance", {
    fields = base.fields({ "channelId", "topic", "participantCount", "speakerCount" }, {
        guildId = function(self)
            local id = field(self, "guild_id")
            if id ~= nil then
                return id
            end
            local invite = rawget(self, "invite")
            return invite and invite.guildId
        end,
        members = base.cached("members", function(self)
            local Collection = require("discord.collection")
            local Member = require("discord.member")
            local out = Collection.new()
            for _, data in ipairs(base.own(self, "members") or {}) do
                local member = Member.wrap(self.client, data)
                if member ~= nil and member.id ~= nil then
                    out:set(tostring(member.id), member)
                end
            end
            return out
        end),
    }),
    own = { "invite", "members" },
    prepare = function(self, _, invite)
        if invite ~= nil then
            rawset(self, "invite", invite)
        end
    end,
})

function InviteStageInstance:channel()
    local id = self.channelId
    return id and self.client and self.client.channels:get(id) or nil
end

function InviteStageInstance:guild()
    local id = self.guildId
    local cached = id and self.client and self.client.guilds:get(id)
    if cached ~= nil then
        return cached
    end
    local invite = rawget(self, "invite")
    return invite and invite.guild
end

local Invite = base.define("Invite", {
    fields = base.fields({ "targetType", "targetApplication", "guildScheduledEvent",
        "approximatePresenceCount", "approximateMemberCount", "expiresAt", "maxAge", "maxUses" }, {
        guildId = function(self) return object_id(self, "guild_id", "guild") end,
        channelId = function(self) return object_id(self, "channel_id", "channel") end,
        inviter = base.cached("inviter", function(self)
            local data = base.own(self, "inviter")
            if type(data) ~= "table" or data.id == nil then
                return nil
            end
            return require("discord.user").wrap(self.client, data)
        end),
        inviterId = function(self)
            local id = field(self, "inviter_id")
            if id ~= nil then
                return id
            end
            local data = base.own(self, "inviter")
            return type(data) == "table" and data.id or nil
        end,
        targetUser = base.cached("targetUser", function(self)
            return require("discord.user").wrap(self.client, field(self, "target_user"))
        end),
        presenceCount = "approximate_presence_count",
        memberCount = "approximate_member_count",
        expiresTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "expires_at"))
        end,
        temporary = base.bool("temporary"),
        flags = function(self)
            return require("discord.bitfield").InviteFlagsBitField.new(base.own(self, "flags") or 0)
        end,
        createdTimestamp = function(self)
            return require("discord.util").iso_ms(field(self, "created_at"))
        end,
        url = function(self) return INVITE_BASE .. tostring(rawget(self, "code")) end,
        stageInstance = base.cached("stageInstance", function(self)
            local data = field(self, "stage_instance")
            if type(data) ~= "table" then
                return nil
            end
            return InviteStageInstance.wrap(self.client, data, self)
        end),
    }),
    own = { "inviter", "flags", "url" },
})

Invite.InviteBase = INVITE_BASE
Invite.InvitesPattern = "discord%.gg/([%w%-]+)"
Invite.InviteStageInstance = InviteStageInstance
Invite.BaseInvite = base.subclass(Invite, "BaseInvite")
Invite.GuildInvite = base.subclass(Invite, "GuildInvite")
Invite.GroupDMInvite = base.subclass(Invite, "GroupDMInvite")
Invite.Invite = Invite

function Invite:isGuest()
    local enums = require("discord.enums")
    local bits = math.tointeger(base.own(self, "flags") or 0) or 0
    return bits & enums.InviteFlags.IsGuestInvite ~= 0
end

function Invite:deletable()
    return rawget(self, "code") ~= nil
end

function Invite:createdAt()
    return require("discord.util").iso_from_ms(self.createdTimestamp)
end

function Invite:toString()
    return self.url
end

Invite["delete"] = function(self, callback)
    local guildId = self.guildId
    local guild = guildId and self.client.guilds:get(guildId)
    if guild ~= nil then
        guild.invites:delete(self, callback)
        return self
    end
    local Routes = require("discord.rest").Routes
    require("discord.util").request(self.client, "DELETE", Routes.invite(rawget(self, "code")), {},
        callback)
    return self
end

Invite.__tostring = function(self)
    return "Invite(" .. tostring(rawget(self, "code")) .. ")"
end

base.addAccessors(Invite)
base.addAccessors(InviteStageInstance)

return Invite
