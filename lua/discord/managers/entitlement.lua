-- EntitlementManager: the application's entitlements.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local EntitlementManager = CachedManager.extend("EntitlementManager")

local function Routes()
    return require("discord.rest").Routes
end

function EntitlementManager.new(client, application)
    local self = setmetatable({ application = application }, EntitlementManager)
    return CachedManager.init(self, client, require("discord.structures.entitlement"))
end

function EntitlementManager:_applicationId()
    local application = self.application or (self.client and rawget(self.client, "application"))
    return application and application.id
end

local function id_of(value)
    if type(value) == "table" then
        return value.id
    end
    return value
end

local function first(t, ...)
    for i = 1, select("#", ...) do
        local value = t[select(i, ...)]
        if value ~= nil then
            return value
        end
    end
    return nil
end

function EntitlementManager:fetch(id, options, callback)
    if type(id) == "table" then
        id, options, callback = nil, id, options
    end
    options, callback = CachedManager.options_and_callback(options, callback)
    local appId = self:_applicationId()
    if appId == nil then
        error("EntitlementManager:fetch requires a ready application id", 2)
    end
    if id ~= nil then
        return self:_fetchOne(id, Routes().entitlement(appId, id), callback, options.force)
    end
    local parts = {}
    local user = first(options, "user", "userId", "user_id")
    if user ~= nil then
        parts[#parts + 1] = "user_id=" .. Routes().encode(id_of(user))
    end
    local skus = first(options, "skuIds", "sku_ids", "skus")
    if skus ~= nil then
        if type(skus) ~= "table" or skus.id ~= nil then
            skus = { skus }
        end
        for _, sku in ipairs(skus) do
            parts[#parts + 1] = "sku_ids=" .. Routes().encode(id_of(sku))
        end
    end
    local guild = first(options, "guild", "guildId", "guild_id")
    if guild ~= nil then
        parts[#parts + 1] = "guild_id=" .. Routes().encode(id_of(guild))
    end
    if options.excludeEnded or options.exclude_ended then
        parts[#parts + 1] = "exclude_ended=true"
    end
    local path = Routes().applicationEntitlements(appId)
    if #parts > 0 then
        path = path .. "?" .. table.concat(parts, "&")
    end
    self:_requestMany("GET", path, callback)
    return self
end

function EntitlementManager:createTest(options, callback)
    options = type(options) == "table" and options or {}
    local body = {
        sku_id = id_of(first(options, "sku", "skuId", "sku_id")),
        owner_id = id_of(first(options, "owner", "ownerId", "owner_id")),
        owner_type = first(options, "ownerType", "owner_type"),
    }
    self:_requestOne("POST", Routes().applicationEntitlements(self:_applicationId()), body,
        callback)
    return self
end

function EntitlementManager:deleteTest(id, callback)
    id = self:resolveId(id)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().entitlement(self:_applicationId(), id), {},
        callback)
end

function EntitlementManager:consume(id, callback)
    id = self:resolveId(id)
    util.request(self.client, "POST", Routes().consumeEntitlement(self:_applicationId(), id), {},
        function(err, data, response)
            if callback == nil then
                return
            end
            if err then
                return callback(err, nil, response)
            end
            local cached = self:get(id)
            if cached ~= nil then
                local raw = cached.raw
                raw.consumed = true
                cached = self:_add(raw)
                return callback(nil, cached, response)
            end
            callback(nil, data, response)
        end)
    return self
end

return EntitlementManager
