-- PermissionOverwrites: one permission overwrite of a channel. `wrap(client, data, channel)`.

local base = require("discord.structures.base")

local function bits(self, key)
    local Permissions = require("discord.bitfield").PermissionsBitField
    return Permissions.new(base.own(self, key) or 0):freeze()
end

local PermissionOverwrites = base.define("PermissionOverwrites", {
    fields = {
        id = function(self)
            local id = base.own(self, "id")
            return id ~= nil and tostring(id) or nil
        end,
        allow = function(self) return bits(self, "allow") end,
        deny = function(self) return bits(self, "deny") end,
    },
    own = { "allow", "deny", "channel" },
    prepare = function(self, _, channel)
        if channel ~= nil then
            rawset(self, "channel", channel)
        end
        local id = rawget(self, "id")
        if type(id) == "number" then
            rawset(self, "id", string.format("%d", math.tointeger(id) or 0))
        end
    end,
})

function PermissionOverwrites:allowBits()
    return self.allow.bitfield
end

function PermissionOverwrites:denyBits()
    return self.deny.bitfield
end

function PermissionOverwrites:isMember()
    return base.field(self, "type") == 1
end

function PermissionOverwrites:isRole()
    return base.field(self, "type") == 0
end

function PermissionOverwrites:toJSON()
    return {
        id = self.id,
        type = base.field(self, "type"),
        allow = tostring(self.allow.bitfield),
        deny = tostring(self.deny.bitfield),
    }
end

return PermissionOverwrites
