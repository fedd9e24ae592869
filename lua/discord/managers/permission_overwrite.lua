-- PermissionOverwriteManager: the permission overwrites of one channel.

local CachedManager = require("discord.managers.base")

local PermissionOverwriteManager = CachedManager.extend("PermissionOverwriteManager")

function PermissionOverwriteManager.new(client, channel, overwrites)
    local self = setmetatable({ channel = channel }, PermissionOverwriteManager)
    CachedManager.init(self, client, require("discord.structures.permission_overwrite"))
    if type(overwrites) == "table" then
        for _, overwrite in ipairs(overwrites) do
            self:_add(overwrite)
        end
    end
    return self
end

function PermissionOverwriteManager:_add(data, extra)
    return CachedManager._add(self, data, extra or self.channel)
end

function PermissionOverwriteManager:resolveId(userOrRole)
    if type(userOrRole) == "table" then
        local id = userOrRole.id
        if id == nil and type(userOrRole.user) == "table" then
            id = userOrRole.user.id
        end
        return id ~= nil and tostring(id) or nil
    end
    return userOrRole ~= nil and tostring(userOrRole) or nil
end

return PermissionOverwriteManager
