-- ReactionUserManager: the users who reacted with one emoji.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local ReactionUserManager = CachedManager.extend("ReactionUserManager")

function ReactionUserManager.new(client, reaction)
    local self = setmetatable({ reaction = reaction }, ReactionUserManager)
    return CachedManager.init(self, client, require("discord.user"))
end

local function emoji_text(self)
    local Message = require("discord.message")
    return Message.reactionEmoji(rawget(self.reaction, "emoji"))
end

function ReactionUserManager:fetch(options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local message = rawget(self.reaction, "message")
    if message == nil then
        if callback then
            callback("Reaction is missing a message", nil)
        end
        return self
    end
    local Routes = require("discord.rest").Routes
    local path = Routes.channelMessageAllReactions(message.channelId, message.id) .. "/"
        .. Routes.segment(emoji_text(self)) .. "?limit=" .. Routes.encode(options.limit or 100)
    if options.after ~= nil then
        path = path .. "&after=" .. Routes.encode(options.after)
    end
    self:_requestMany("GET", path, callback)
    return self
end

function ReactionUserManager:remove(user, callback)
    local message = rawget(self.reaction, "message")
    if message == nil then
        if callback then
            callback("Reaction is missing a message", nil)
        end
        return self
    end
    local Routes = require("discord.rest").Routes
    local id = user ~= nil and self:resolveId(user) or "@me"
    if id ~= "@me" then
        self:_remove(id)
    end
    local path = Routes.channelMessageUserReaction(message.channelId, message.id,
        emoji_text(self), id)
    if callback then
        util.request(self.client, "DELETE", path, {}, callback)
    else
        self.client:_rest("DELETE", path, {})
    end
    return self
end

return ReactionUserManager
