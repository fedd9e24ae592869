-- ApplicationCommandPermissionsManager: the permissions of a guild's commands, or of one command.

local util = require("discord.util")

local ApplicationCommandPermissionsManager = {}
ApplicationCommandPermissionsManager.__index = ApplicationCommandPermissionsManager
ApplicationCommandPermissionsManager.__name = "ApplicationCommandPermissionsManager"
setmetatable(ApplicationCommandPermissionsManager, {
    __call = function(class, ...) return class.new(...) end,
    __tostring = function() return "ApplicationCommandPermissionsManager" end,
})

function ApplicationCommandPermissionsManager.new(client, guild, command)
    return setmetatable({
        client = client,
        guild = guild,
        command = command,
        commandId = command and command.id,
    }, ApplicationCommandPermissionsManager)
end

local function Routes()
    return require("discord.rest").Routes
end

function ApplicationCommandPermissionsManager:_ids()
    local client = self.client
    local application = client and rawget(client, "application")
    local command = self.command
    local applicationId = (application and application.id) or (command and command.applicationId)
    local guildId = (self.guild and self.guild.id) or (command and command.guildId)
    if applicationId == nil or guildId == nil then
        error("ApplicationCommandPermissionsManager requires application id and guild id", 3)
    end
    return applicationId, guildId
end

function ApplicationCommandPermissionsManager:_path(commandId)
    local applicationId, guildId = self:_ids()
    if commandId ~= nil then
        return Routes().applicationCommandPermissions(applicationId, guildId, commandId)
    end
    return Routes().guildApplicationCommandPermissions(applicationId, guildId)
end

local function id_of(value)
    if type(value) == "table" then
        return value.id
    end
    return value
end

function ApplicationCommandPermissionsManager:fetch(commandId, callback)
    if type(commandId) == "function" then
        commandId, callback = nil, commandId
    end
    commandId = id_of(commandId) or self.commandId
    util.request(self.client, "GET", self:_path(commandId), {}, callback)
    return self
end

function ApplicationCommandPermissionsManager:set(options, callback)
    options = type(options) == "table" and options or {}
    local commandId = id_of(options.command) or self.commandId
    if commandId ~= nil then
        local permissions = options.permissions or options
        util.request(self.client, "PUT", self:_path(commandId),
            { permissions = util.array_of(permissions) }, callback)
    else
        util.request(self.client, "PUT", self:_path(nil), util.array_of(options.permissions or options),
            callback)
    end
    return self
end

local function list_of(data)
    if type(data) == "table" and type(data.permissions) == "table" then
        return data.permissions
    end
    return {}
end

function ApplicationCommandPermissionsManager:add(permissions, callback)
    self:fetch(self.commandId, function(err, data)
        if err then
            if callback then
                callback(err, nil)
            end
            return
        end
        local merged = {}
        for _, entry in ipairs(list_of(data)) do
            merged[#merged + 1] = entry
        end
        for _, entry in ipairs(type(permissions) == "table" and (permissions.permissions or permissions)
            or {}) do
            merged[#merged + 1] = entry
        end
        self:set({ command = self.commandId, permissions = merged }, callback)
    end)
    return self
end

function ApplicationCommandPermissionsManager:remove(options, callback)
    options = type(options) == "table" and options or {}
    local commandId = id_of(options.command) or self.commandId
    local dropped = id_of(options.id or options.user or options.role)
    self:fetch(commandId, function(err, data)
        if err then
            if callback then
                callback(err, nil)
            end
            return
        end
        local kept = {}
        for _, entry in ipairs(list_of(data)) do
            if dropped == nil or tostring(entry.id) ~= tostring(dropped) then
                kept[#kept + 1] = entry
            end
        end
        self:set({ command = commandId, permissions = kept }, callback)
    end)
    return self
end

function ApplicationCommandPermissionsManager:has(permissionId, callback)
    permissionId = id_of(permissionId)
    self:fetch(self.commandId, function(err, data)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil)
        end
        local entries = list_of(data)
        if #entries == 0 and type(data) == "table" then
            for _, command in ipairs(data) do
                for _, entry in ipairs(list_of(command)) do
                    entries[#entries + 1] = entry
                end
            end
        end
        for _, entry in ipairs(entries) do
            if tostring(entry.id) == tostring(permissionId) then
                return callback(nil, entry.permission == true)
            end
        end
        callback(nil, false)
    end)
    return self
end

return ApplicationCommandPermissionsManager
