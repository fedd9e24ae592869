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

local function Routes()
    return require("discord.rest").Routes
end

-- The application the entitlement belongs to and its entitlement manager (when it is the
-- client's application).
local function application_of(self)
    local client = self.client
    local application = client and rawget(client, "application")
    local appId = field(self, "application_id") or (application and application.id)
    if application ~= nil and appId ~= nil and tostring(application.id) == tostring(appId) then
        return appId, application.entitlements
    end
    return appId, nil
end

function Entitlement:fetchUser(callback)
    local userId = field(self, "user_id")
    if userId == nil then
        if callback then
            callback("Entitlement:fetchUser requires a user id", nil)
        end
        return self
    end
    self.client.users:fetch(userId, callback)
    return self
end

function Entitlement:consume(callback)
    local appId, manager = application_of(self)
    if manager ~= nil then
        manager:consume(self.id, callback)
        return self
    end
    util.request(self.client, "POST", Routes().consumeEntitlement(appId, self.id), {}, callback)
    return self
end

function Entitlement:fetch(callback)
    local appId, manager = application_of(self)
    if manager ~= nil then
        manager:fetch(self.id, { force = true }, callback)
        return self
    end
    util.request(self.client, "GET", Routes().entitlement(appId, self.id), "",
        util.with_wrapped(self.client, Entitlement.wrap, callback))
    return self
end

function Entitlement:guild()
    local id = field(self, "guild_id")
    return id and self.client and self.client.guilds:get(id) or nil
end

function Entitlement:user()
    local id = field(self, "user_id")
    return id and self.client and self.client.users:get(id) or nil
end

base.addAccessors(Entitlement)

return Entitlement
