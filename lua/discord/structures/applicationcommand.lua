-- ApplicationCommand: a registered slash or context-menu command.

local base = require("discord.structures.base")

local field = base.field

local function localized(key, localizations)
    return function(self)
        local value = field(self, key)
        if value ~= nil then
            return value
        end
        local map = field(self, localizations)
        return type(map) == "table" and map["en-US"] or nil
    end
end

local ApplicationCommand = base.define("ApplicationCommand", {
    fields = base.fields({ "applicationId", "guildId", "nameLocalizations",
        "descriptionLocalizations", "defaultMemberPermissions", "dmPermission", "integrationTypes" },
        {
            options = function(self)
                return field(self, "options") or setmetatable({}, { __jsontype = "array" })
            end,
            nsfw = base.bool("nsfw"),
            nameLocalized = localized("name_localized", "name_localizations"),
            descriptionLocalized = localized("description_localized",
                "description_localizations"),
            permissions = function(self)
                local guildId = field(self, "guild_id")
                if guildId == nil then
                    return nil
                end
                local Manager = require("discord.managers.application_command_permissions")
                local guild = self.client and self.client.guilds:get(guildId)
                local made = Manager.new(self.client, guild, self)
                rawset(self, "permissions", made)
                return made
            end,
        }),
    own = { "permissions" },
})

function ApplicationCommand:manager()
    local guildId = field(self, "guild_id")
    local client = self.client
    local guild = guildId and client and client.guilds:get(guildId)
    if guild ~= nil then
        return guild.commands
    end
    local application = client and rawget(client, "application")
    return application and application.commands or nil
end

local function path_of(self)
    local Routes = require("discord.rest").Routes
    local guildId = field(self, "guild_id")
    if guildId ~= nil then
        return Routes.applicationGuildCommand(field(self, "application_id"), guildId, self.id)
    end
    return Routes.applicationCommand(field(self, "application_id"), self.id)
end

function ApplicationCommand:edit(options, callback)
    local manager = self:manager()
    if manager ~= nil then
        manager:edit(self.id, options, callback)
        return self
    end
    self.client:_rest("PATCH", path_of(self), require("discord.managers.application_command")
        .encode(options))
    return self
end

ApplicationCommand["delete"] = function(self, callback)
    local manager = self:manager()
    if manager ~= nil then
        manager:delete(self.id, callback)
        return self
    end
    self.client:_rest("DELETE", path_of(self), {})
    return self
end

function ApplicationCommand:setName(name) return self:edit({ name = name }) end
function ApplicationCommand:setDescription(text) return self:edit({ description = text }) end
function ApplicationCommand:setDefaultMemberPermissions(permissions)
    if type(permissions) == "table" and permissions.bitfield ~= nil then
        permissions = permissions.bitfield
    end
    return self:edit({ default_member_permissions = permissions ~= nil and tostring(permissions)
        or require("discord.util").null })
end
function ApplicationCommand:setDMPermission(allowed) return self:edit({ dm_permission = allowed }) end
function ApplicationCommand:setNameLocalizations(map) return self:edit({ name_localizations = map }) end
function ApplicationCommand:setDescriptionLocalizations(map)
    return self:edit({ description_localizations = map })
end
function ApplicationCommand:setOptions(options)
    return self:edit({ options = require("discord.util").array_of(options) })
end

-- Same count of options and, position by position, the same name and type.
function ApplicationCommand.optionsEqual(a, b)
    a, b = a or {}, b or {}
    if #a ~= #b then
        return false
    end
    for i = 1, #a do
        if a[i].name ~= b[i].name or a[i].type ~= b[i].type then
            return false
        end
    end
    return true
end

function ApplicationCommand:equals(other)
    if type(other) ~= "table" then
        return false
    end
    return tostring(other.id) == tostring(self.id) and other.name == self.name
        and other.description == self.description
        and ApplicationCommand.optionsEqual(self.options, other.options)
end

base.addAccessors(ApplicationCommand, { "guild" })

return ApplicationCommand
