-- ClientUser: the bot's own user, a User with its account flags and the client's presence.

local base = require("discord.structures.base")
local User = require("discord.user")

local ClientUser = base.subclass(User, "ClientUser", {
    fields = {
        verified = base.bool("verified"),
        mfaEnabled = base.bool("mfa_enabled"),
        presence = function(self) return self.client and self.client.presence end,
    },
    defaults = { { "verified", false }, { "mfa_enabled", false } },
})

local function edit_me(self, body)
    self.client:_rest("PATCH", "/users/@me", body)
    return self
end

function ClientUser:setUsername(name)
    return edit_me(self, { username = name })
end

function ClientUser:setAvatar(avatar)
    return edit_me(self, { avatar = require("discord.util").resolveImage(avatar) })
end

function ClientUser:setBanner(banner)
    return edit_me(self, { banner = require("discord.util").resolveImage(banner) })
end

function ClientUser:edit(options)
    return edit_me(self, type(options) == "table" and options or {})
end

function ClientUser:setPresence(presence)
    self.client:setPresence(presence)
    return self
end

local function current_presence(client)
    local presence = {}
    for key, value in pairs(client.presence or {}) do
        presence[key] = value
    end
    return presence
end

function ClientUser:setStatus(status)
    local presence = current_presence(self.client)
    presence.status = status
    self.client:setPresence(presence)
    return self
end

function ClientUser:setAFK(afk)
    local presence = current_presence(self.client)
    presence.afk = afk == true
    self.client:setPresence(presence)
    return self
end

function ClientUser:setActivity(name, activityType)
    local activity
    if type(name) == "table" then
        activity = name
    else
        activity = { name = name, type = activityType or 0 }
    end
    local status = (self.client.presence or {}).status
    self.client:setPresence({ status = status, activities = { activity } })
    return self
end

ClientUser.__tostring = function(self)
    return "ClientUser(" .. self:tag() .. ")"
end

return ClientUser
