-- UserManager: the client's users.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local UserManager = CachedManager.extend("UserManager")

local function Routes()
    return require("discord.rest").Routes
end

function UserManager.new(client)
    local self = setmetatable({}, UserManager)
    self._keepsSelf = true
    return CachedManager.init(self, client, require("discord.user"))
end

function UserManager:fetch(id, callback, force)
    id = self:resolveId(id)
    return self:_fetchOne(id, Routes().user(id), callback, force)
end

function UserManager:createDM(user, callback)
    local id = self:resolveId(user)
    util.request(self.client, "POST", Routes().userChannels(), { recipient_id = id },
        function(err, data, response)
            if err then
                if callback then
                    callback(err, nil, response)
                end
                return
            end
            local channel = self.client.channels:_add(data)
            if callback then
                callback(nil, channel, response)
            end
        end)
    return self
end

function UserManager:fetchFlags(user, callback)
    return self:fetch(self:resolveId(user), function(err, fetched, response)
        if callback then
            callback(err, fetched and fetched.flags, response)
        end
    end, true)
end

-- Deletes (closes) the user's cached DM channel.
function UserManager:deleteDM(user, callback)
    local id = self:resolveId(user)
    local cached = self:get(id)
    local User = require("discord.user")
    local target = cached or (type(user) == "table" and user.dmChannel and user)
        or User.wrap(self.client, { id = id })
    local channel = target and target:dmChannel()
    if channel == nil then
        if callback then
            callback("No DM channel", nil)
        end
        return self
    end
    self.client.channels:delete(channel, nil, callback)
    return self
end

function UserManager:send(user, contentOrOptions, callback)
    local id = self:resolveId(user)
    local target = self:get(id)
    if target == nil then
        target = require("discord.user").wrap(self.client, { id = id })
    end
    target:send(contentOrOptions, callback)
    return self
end

return UserManager
