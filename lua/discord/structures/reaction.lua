-- MessageReaction: one emoji's reactions on a message. `wrap(client, data, message)`.

local base = require("discord.structures.base")

local field = base.field

local MessageReaction = base.define("MessageReaction", {
    fields = {
        count = function(self) return field(self, "count") or 0 end,
        me = base.bool("me"),
        meBurst = base.bool("me_burst"),
        countDetails = "count_details",
        burstColors = "burst_colors",
        partial = function(self)
            local emoji = rawget(self, "emoji")
            return type(emoji) ~= "table"
        end,
        users = base.cached("users", function(self)
            local ReactionUserManager = require("discord.managers.reaction_user")
            return ReactionUserManager.new(self.client, self)
        end),
    },
    own = { "users", "message" },
    prepare = function(self, client, message)
        if message ~= nil then
            rawset(self, "message", message)
        end
        local emoji = rawget(self, "emoji")
        if type(emoji) == "table" and not base.isInstance(emoji) then
            local ReactionEmoji = require("discord.structures.emoji").ReactionEmoji
            -- This reaction has no metatable yet, so the emoji is told about it here.
            emoji = ReactionEmoji.wrap(client, emoji)
            rawset(emoji, "reaction", self)
            rawset(self, "emoji", emoji)
        end
    end,
})

-- The cache key of a reaction's emoji: its id, else its name.
function MessageReaction.emojiKey(emoji)
    if type(emoji) ~= "table" then
        return emoji ~= nil and tostring(emoji) or nil
    end
    local id = emoji.id
    if id ~= nil then
        return tostring(id)
    end
    return emoji.name
end

function MessageReaction:key()
    return MessageReaction.emojiKey(rawget(self, "emoji"))
end

function MessageReaction:react()
    local message = rawget(self, "message")
    if message ~= nil then
        message:react(rawget(self, "emoji"))
    end
    return self
end

-- Removes a user's reaction (users:remove), or, without a user, this emoji's reactions of
-- everyone.
function MessageReaction:remove(user, callback)
    if type(user) == "function" then
        user, callback = nil, user
    end
    if user ~= nil then
        self.users:remove(user, callback)
        return self
    end
    local message = rawget(self, "message")
    if message == nil then
        if callback then
            callback("Reaction is missing a message", nil)
        end
        return self
    end
    local Routes = require("discord.rest").Routes
    local Message = require("discord.message")
    local path = Routes.channelMessageAllReactions(message.channelId, message.id) .. "/"
        .. Routes.segment(Message.reactionEmoji(rawget(self, "emoji")))
    require("discord.util").request(self.client, "DELETE", path, {}, callback)
    return self
end

-- Fetches the message again and gives its reaction of the same emoji (else this one).
function MessageReaction:fetch(callback)
    local message = rawget(self, "message")
    if message == nil then
        if callback then
            callback("Reaction is missing a message", nil)
        end
        return self
    end
    local key = self:key()
    message:fetch(function(err, fresh, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        local reactions = type(fresh) == "table" and fresh.reactions
        local reaction = reactions and key and reactions:get(key) or nil
        callback(nil, reaction or self, response)
    end)
    return self
end

MessageReaction.__tostring = function(self)
    local emoji = rawget(self, "emoji")
    return "MessageReaction(" .. tostring(emoji and (emoji.name or emoji.id)) .. ")"
end

return MessageReaction
