-- Subscription: a user's subscription to an application's SKUs.

local base = require("discord.structures.base")
local util = require("discord.util")

local field = base.field

local Subscription = base.define("Subscription", {
    fields = base.fields({ "userId", "skuIds", "renewalSkuIds", "currentPeriodStart",
        "currentPeriodEnd", "canceledAt" }, {
        entitlementIds = function(self)
            return field(self, "entitlement_ids") or setmetatable({}, { __jsontype = "array" })
        end,
        currentPeriodStartTimestamp = function(self)
            return util.iso_ms(field(self, "current_period_start"))
        end,
        currentPeriodEndTimestamp = function(self)
            return util.iso_ms(field(self, "current_period_end"))
        end,
        canceledTimestamp = function(self) return util.iso_ms(field(self, "canceled_at")) end,
    }),
})

local function at(self, key)
    local ms = util.iso_ms(field(self, key))
    return ms and util.iso_from_ms(ms) or field(self, key)
end

function Subscription:currentPeriodStartAt() return at(self, "current_period_start") end
function Subscription:currentPeriodEndAt() return at(self, "current_period_end") end

function Subscription:isActive()
    local status = field(self, "status")
    return status == 0 or status == "active"
end

base.addAccessors(Subscription, { "user" })

return Subscription
