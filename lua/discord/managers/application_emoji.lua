-- ApplicationEmojiManager: the emojis owned by the application.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local ApplicationEmojiManager = CachedManager.extend("ApplicationEmojiManager")

local function Routes()
    return require("discord.rest").Routes
end

function ApplicationEmojiManager.new(client, application)
    local self = setmetatable({ application = application }, ApplicationEmojiManager)
    return CachedManager.init(self, client, require("discord.structures.emoji"))
end

function ApplicationEmojiManager:_applicationId()
    local application = self.application or (self.client and rawget(self.client, "application"))
    return application and application.id
end

function ApplicationEmojiManager:_add(data, extra)
    return CachedManager._add(self, data, extra or self.application)
end

function ApplicationEmojiManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    local appId = self:_applicationId()
    if id == nil then
        self:_requestMany("GET", Routes().applicationEmojis(appId), callback,
            CachedManager.items_of)
        return self
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, Routes().applicationEmoji(appId, id), callback)
end

function ApplicationEmojiManager:create(options, callback)
    self:_requestOne("POST", Routes().applicationEmojis(self:_applicationId()), options or {},
        callback)
    return self
end

function ApplicationEmojiManager:edit(id, options, callback)
    self:_requestOne("PATCH", Routes().applicationEmoji(self:_applicationId(), self:resolveId(id)),
        options or {}, callback)
    return self
end

ApplicationEmojiManager["delete"] = function(self, id, callback)
    id = self:resolveId(id)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().applicationEmoji(self:_applicationId(), id), {},
        callback)
end

function ApplicationEmojiManager:fetchAuthor(emoji, callback)
    local cached = self:resolve(emoji)
    if type(cached) == "table" and type(cached.fetchAuthor) == "function" then
        return cached:fetchAuthor(callback)
    end
    local id = self:resolveId(emoji)
    util.request(self.client, "GET", Routes().applicationEmoji(self:_applicationId(), id), {},
        function(err, data, response)
            if callback == nil then
                return
            end
            if err then
                return callback(err, nil, response)
            end
            local author = type(data) == "table" and data.user or nil
            callback(nil, author and require("discord.user").wrap(self.client, author), response)
        end)
    return self
end

return ApplicationEmojiManager
