-- SKUManager: the application's SKUs.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local SKUManager = CachedManager.extend("SKUManager")

local function Routes()
    return require("discord.rest").Routes
end

function SKUManager.new(client, application)
    local self = setmetatable({ application = application }, SKUManager)
    return CachedManager.init(self, client, require("discord.structures.sku"))
end

function SKUManager:_applicationId()
    local application = self.application or (self.client and rawget(self.client, "application"))
    return application and application.id
end

-- Always lists the SKUs; with an id the callback gets that one.
function SKUManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    local appId = self:_applicationId()
    if appId == nil then
        error("SKUManager:fetch requires a ready application id", 2)
    end
    self:_requestMany("GET", Routes().skus(appId), function(err, skus, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        if id ~= nil then
            local key = CachedManager.key_of(self:resolveId(id))
            return callback(nil, skus:get(key) or self:get(key), response)
        end
        callback(nil, skus, response)
    end)
    return self
end

function SKUManager:fetchSubscription(skuId, subscriptionId, callback)
    util.request(self.client, "GET", Routes().skuSubscription(self:resolveId(skuId),
        self:resolveId(subscriptionId)), {}, callback)
    return self
end

function SKUManager:fetchSubscriptions(skuId, options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local user = options.user or options.userId or options.user_id
    if type(user) == "table" then
        user = user.id
    end
    local query = Routes().orderedQuery({
        { "user_id", user }, { "before", options.before }, { "after", options.after },
        { "limit", options.limit },
    })
    util.request(self.client, "GET", Routes().skuSubscriptions(self:resolveId(skuId)) .. query, {},
        callback)
    return self
end

return SKUManager
