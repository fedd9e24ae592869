-- ReactionManager: the reactions of one message, keyed by emoji id, else emoji name.

local CachedManager = require("discord.managers.base")

local ReactionManager = CachedManager.extend("ReactionManager")

function ReactionManager.new(client, message)
    local self = setmetatable({ message = message }, ReactionManager)
    return CachedManager.init(self, client, require("discord.structures.reaction"))
end

function ReactionManager:_add(data, extra)
    return CachedManager._add(self, data, extra or self.message)
end

function ReactionManager:_keyOf(entry)
    local MessageReaction = require("discord.structures.reaction")
    return MessageReaction.emojiKey(rawget(entry, "emoji"))
end

function ReactionManager:resolveId(x)
    if type(x) == "table" then
        local MessageReaction = require("discord.structures.reaction")
        local emoji = rawget(x, "emoji")
        if emoji ~= nil then
            return MessageReaction.emojiKey(emoji)
        end
        return MessageReaction.emojiKey(x)
    end
    return x
end

function ReactionManager:removeAll(callback)
    local Routes = require("discord.rest").Routes
    local message = self.message
    return self:_requestRaw("DELETE", Routes.channelMessageAllReactions(message.channelId,
        message.id), {}, callback)
end

return ReactionManager
