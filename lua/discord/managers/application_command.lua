-- ApplicationCommandManager: the application's commands, or one guild's
-- (GuildApplicationCommandManager).

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance
local util = require("discord.util")

local ApplicationCommandManager = CachedManager.extend("ApplicationCommandManager")
local GuildApplicationCommandManager = CachedManager.extend("GuildApplicationCommandManager",
    ApplicationCommandManager)
ApplicationCommandManager.GuildApplicationCommandManager = GuildApplicationCommandManager

local function Routes()
    return require("discord.rest").Routes
end

-- new(client, guild): the guild's commands; new(client, nil, application): the application's.
function ApplicationCommandManager.new(client, guild, application)
    local class = guild ~= nil and GuildApplicationCommandManager or ApplicationCommandManager
    local self = setmetatable({ guild = guild, application = application }, class)
    CachedManager.init(self, client, require("discord.structures.applicationcommand"),
        "ApplicationCommandManager")
    return self
end
GuildApplicationCommandManager.new = ApplicationCommandManager.new

-- A command (a builder gives its JSON) as the API body.
function ApplicationCommandManager.encode(command)
    return util.encode_one(command)
end

function ApplicationCommandManager:_applicationId()
    local client = self.client
    local application = client and rawget(client, "application")
    local id = application and application.id
    if id == nil then
        error("ApplicationCommandManager requires a ready application id", 3)
    end
    return id
end

function ApplicationCommandManager:_path(id)
    local applicationId = self:_applicationId()
    local path
    if self.guild ~= nil then
        path = Routes().applicationGuildCommands(applicationId, self.guild.id)
    else
        path = Routes().applicationCommands(applicationId)
    end
    if id ~= nil then
        path = path .. "/" .. Routes().segment(id)
    end
    return path
end

-- Entries get the manager's guild id and the application id where missing.
function ApplicationCommandManager:_add(data, extra)
    if type(data) == "table" and not isInstance(data) then
        if data.guild_id == nil and self.guild ~= nil then
            data.guild_id = self.guild.id
        end
        if data.application_id == nil then
            local application = self.client and rawget(self.client, "application")
            data.application_id = application and application.id
        end
    end
    return CachedManager._add(self, data, extra)
end

function ApplicationCommandManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    if id == nil then
        self:_requestMany("GET", self:_path(), callback)
        return self
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, self:_path(id), callback)
end

function ApplicationCommandManager:create(command, callback)
    self:_requestOne("POST", self:_path(), ApplicationCommandManager.encode(command), callback)
    return self
end

function ApplicationCommandManager:edit(id, options, callback)
    id = self:resolveId(id)
    self:_requestOne("PATCH", self:_path(id), ApplicationCommandManager.encode(options), callback)
    return self
end

ApplicationCommandManager["delete"] = function(self, id, callback)
    id = self:resolveId(id)
    self:_remove(id)
    return self:_requestRaw("DELETE", self:_path(id), {}, callback)
end

-- Replaces all commands. The cache is replaced by the reply's commands; a failed request leaves
-- the cache as it was.
function ApplicationCommandManager:set(commands, callback)
    local body = util.array()
    for _, command in ipairs(type(commands) == "table" and commands or {}) do
        body[#body + 1] = ApplicationCommandManager.encode(command)
    end
    util.request(self.client, "PUT", self:_path(), body, function(err, data, response)
        if err then
            if callback then
                callback(err, nil, response)
            end
            return
        end
        self:clear()
        local Collection = require("discord.collection")
        local out = Collection.new()
        for _, item in ipairs(type(data) == "table" and data or {}) do
            local command = self:_add(item)
            if command ~= nil and command.id ~= nil then
                out:set(tostring(command.id), command)
            end
        end
        if callback then
            callback(nil, out, response)
        end
    end)
    return self
end

-- The guild's manager has the command permissions of that guild.
function GuildApplicationCommandManager:_permissions()
    local made = rawget(self, "_permissionsManager")
    if made == nil then
        local Manager = require("discord.managers.application_command_permissions")
        made = Manager.new(self.client, self.guild)
        rawset(self, "_permissionsManager", made)
    end
    return made
end

GuildApplicationCommandManager.__index = function(self, key)
    if key == "permissions" then
        return GuildApplicationCommandManager._permissions(self)
    end
    return GuildApplicationCommandManager[key]
end

return ApplicationCommandManager
