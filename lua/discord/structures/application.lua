-- The bot's application: ClientApplication (and IntegrationApplication), ActivityInstance and
-- ActivityLocation. A ClientApplication's managers (commands, entitlements, SKUs, subscriptions,
-- emojis) are made on first use.

local base = require("discord.structures.base")

local field = base.field

local function user_field(key)
    return base.cached(key, function(self)
        local data = base.own(self, key)
        if type(data) ~= "table" then
            return nil
        end
        return require("discord.user").wrap(self.client, data)
    end)
end

local function manager(name, module)
    return base.cached(name, function(self)
        return require(module).new(self.client, self)
    end)
end

local ClientApplication = base.define("ClientApplication", {
    fields = base.fields({ "botPublic", "botRequireCodeGrant", "installParams",
        "integrationTypesConfig", "customInstallURL", "approximateGuildCount",
        "approximateUserInstallCount", "approximateUserAuthorizationCount", "guildId",
        "interactionsEndpointURL", "roleConnectionsVerificationURL", "eventWebhooksURL",
        "eventWebhooksStatus", "eventWebhooksTypes", "termsOfServiceURL", "privacyPolicyURL",
        "rpcOrigins", "verifyKey" }, {
        flags = function(self)
            return require("discord.bitfield").ApplicationFlagsBitField.new(
                base.own(self, "flags") or 0)
        end,
        bot = user_field("bot"),
        owner = user_field("owner"),
        cover = "cover_image",
        hook = base.bool("hook"),
        partial = function(self) return field(self, "name") == nil end,
        team = base.cached("team", function(self)
            local data = base.own(self, "team")
            if type(data) ~= "table" then
                return nil
            end
            return require("discord.structures.other").Team.wrap(self.client, data)
        end),
        commands = base.cached("commands", function(self)
            return require("discord.managers.application_command").new(self.client, nil, self)
        end),
        entitlements = manager("entitlements", "discord.managers.entitlement"),
        skus = manager("skus", "discord.managers.sku"),
        subscriptions = manager("subscriptions", "discord.managers.subscription"),
        emojis = manager("emojis", "discord.managers.application_emoji"),
    }),
    own = { "flags", "bot", "owner", "team", "commands", "entitlements", "skus", "subscriptions",
        "emojis" },
})

local IntegrationApplication = base.subclass(ClientApplication, "IntegrationApplication")

function ClientApplication:fetch(callback)
    local Routes = require("discord.rest").Routes
    require("discord.util").request(self.client, "GET", Routes.oauth2Application(), {},
        function(err, data, response)
            if not err and type(data) == "table" then
                base.replace(self, data)
            end
            if callback then
                callback(err, not err and self or nil, response)
            end
        end)
    return self
end

function ClientApplication:edit(options, callback)
    local Routes = require("discord.rest").Routes
    local body = require("discord.typedefs").ClientApplicationEditOptions(options or {})
    require("discord.util").request(self.client, "PATCH", Routes.currentApplication(), body,
        function(err, data, response)
            if not err and type(data) == "table" then
                for _, key in ipairs({ "name", "description", "icon", "cover_image", "tags" }) do
                    if data[key] ~= nil then
                        rawset(self, key, data[key])
                    end
                end
            end
            if callback then
                callback(err, not err and self or nil, response)
            end
        end)
    return self
end

function ClientApplication:fetchSKUs(callback)
    return self.skus:fetch(nil, callback)
end

local function Routes()
    return require("discord.rest").Routes
end

local function metadata_list(client, data)
    local Metadata = require("discord.structures.other").ApplicationRoleConnectionMetadata
    local out = {}
    for _, item in ipairs(type(data) == "table" and data or {}) do
        out[#out + 1] = Metadata.wrap(client, item)
    end
    return out
end

-- The role-connection metadata records, as a list of ApplicationRoleConnectionMetadata.
function ClientApplication:fetchRoleConnectionMetadataRecords(callback)
    local client = self.client
    require("discord.util").request(client, "GET",
        Routes().applicationRoleConnectionMetadata(self.id), "", function(err, data, response)
            if callback then
                callback(err, not err and metadata_list(client, data) or nil, response)
            end
        end)
    return self
end

-- Replaces the role-connection metadata records (a list of records in either spelling).
function ClientApplication:editRoleConnectionMetadataRecords(records, callback)
    local util = require("discord.util")
    local client = self.client
    local body = util.array_of(records, function(record)
        if type(record) ~= "table" then
            return nil
        end
        return {
            type = record.type,
            key = record.key,
            name = record.name,
            name_localizations = record.nameLocalizations or record.name_localizations,
            description = record.description,
            description_localizations = record.descriptionLocalizations
                or record.description_localizations,
        }
    end)
    util.request(client, "PUT", Routes().applicationRoleConnectionMetadata(self.id), body,
        callback and function(err, data, response)
            callback(err, not err and metadata_list(client, data) or nil, response)
        end)
    return self
end

function ClientApplication:fetchActivityInstance(instanceId, callback)
    local util = require("discord.util")
    util.request(self.client, "GET", Routes().applicationActivityInstance(self.id, instanceId), "",
        util.with_wrapped(self.client, function(client, data)
            return ClientApplication.ActivityInstance.wrap(client, data)
        end, callback))
    return self
end

function ClientApplication:iconURL(options)
    local icon = field(self, "icon")
    if icon == nil then
        return nil
    end
    return require("discord.cdn").new():appIcon(self.id, icon, options)
end

function ClientApplication:coverURL(options)
    local cover = field(self, "cover_image")
    if cover == nil then
        return nil
    end
    return require("discord.cdn").new():appAsset(self.id, cover, options)
end

ClientApplication.__tostring = function(self)
    return "ClientApplication(" .. tostring(rawget(self, "name") or rawget(self, "id")) .. ")"
end

local ActivityLocation = base.define("ActivityLocation", {
    fields = base.fields({ "channelId", "guildId" }),
})

local ActivityInstance = base.define("ActivityInstance", {
    fields = base.fields({ "applicationId", "instanceId", "launchId" }, {
        location = base.cached("location", function(self)
            local data = base.own(self, "location")
            return ActivityLocation.wrap(self.client, data)
        end),
        users = function(self)
            return field(self, "users") or setmetatable({}, { __jsontype = "array" })
        end,
    }),
    own = { "location" },
})

ClientApplication.ClientApplication = ClientApplication
ClientApplication.Application = ClientApplication
ClientApplication.IntegrationApplication = IntegrationApplication
ClientApplication.ActivityInstance = ActivityInstance
ClientApplication.ActivityLocation = ActivityLocation

base.addAccessors(ClientApplication)
base.addAccessors(IntegrationApplication)
base.addAccessors(ActivityInstance)
base.addAccessors(ActivityLocation)

return ClientApplication
