-- SubscriptionManager: subscriptions to the application's SKUs.

local CachedManager = require("discord.managers.base")

local SubscriptionManager = CachedManager.extend("SubscriptionManager")

function SubscriptionManager.new(client, application)
    local self = setmetatable({ application = application }, SubscriptionManager)
    return CachedManager.init(self, client, require("discord.structures.subscription"))
end

function SubscriptionManager:fetch(skuId, subscriptionId, callback)
    if type(subscriptionId) == "function" or subscriptionId == nil or skuId == nil then
        error("SubscriptionManager:fetch requires skuId and subscriptionId", 2)
    end
    local Routes = require("discord.rest").Routes
    self:_requestOne("GET", Routes.skuSubscription(self:resolveId(skuId),
        self:resolveId(subscriptionId)), {}, callback)
    return self
end

return SubscriptionManager
