-- Entitlement: a user's or guild's access to a premium offering (SKU).

local base = require("discord.structures.base")
local util = require("discord.util")

local field = base.field

local Entitlement = base.define("Entitlement", {
    fields = base.fields({ "skuId", "applicationId", "userId", "guildId", "startsAt", "endsAt" }, {
        deleted = base.bool("deleted"),
        consumed = base.bool("consumed"),
        startsTimestamp = function(self) return util.iso_ms(field(self, "starts_at")) end,
        endsTimestamp = function(self) return util.iso_ms(field(self, "ends_at")) end,
    }),
})

function Entitlement:isUserSubscription()
    return field(self, "type") == 8 and field(self, "guild_id") == nil
end

function Entitlement:isGuildSubscription()
    return field(self, "type") == 8 and field(self, "guild_id") ~= nil
end

function Entitlement:isTest()
    return field(self, "type") == 4
end

function Entitlement:isUserPurchase()
    local kind = field(self, "type")
    return kind == 1 or kind == 8
end

function Entitlement:isActive()
    if self.deleted or self.consumed then
        return false
    end
    local ends = self.endsTimestamp
    return ends == nil or ends > util.now_ms()
end

return Entitlement
