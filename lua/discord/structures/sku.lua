-- SKU: a premium offering of an application.

local base = require("discord.structures.base")

local SKU = base.define("SKU", { fields = base.fields({ "applicationId" }) })

function SKU:isDurable() return base.field(self, "type") == 2 end
function SKU:isConsumable() return base.field(self, "type") == 3 end
function SKU:isSubscription()
    local kind = base.field(self, "type")
    return kind == 5 or kind == 6
end

base.addAccessors(SKU)

return SKU
