-- PollAnswerVoterManager: the users who voted for one answer of a poll.

local CachedManager = require("discord.managers.base")
local util = require("discord.util")

local PollAnswerVoterManager = CachedManager.extend("PollAnswerVoterManager")

function PollAnswerVoterManager.new(client, answer)
    local self = setmetatable({ answer = answer }, PollAnswerVoterManager)
    return CachedManager.init(self, client, require("discord.user"))
end

local function ids_of(self)
    local answer = self.answer
    local poll = answer and rawget(answer, "poll")
    return poll and poll.channelId, poll and poll.messageId, answer and answer.id
end

-- fetch(options, callback): options { after, limit }. callback(err, Collection of users).
function PollAnswerVoterManager:fetch(options, callback)
    options, callback = CachedManager.options_and_callback(options, callback)
    local channelId, messageId, answerId = ids_of(self)
    if channelId == nil or messageId == nil or answerId == nil then
        error("PollAnswerVoterManager:fetch requires channel, message, and answer ids", 2)
    end
    local Routes = require("discord.rest").Routes
    local after = options.after
    if type(after) == "table" then
        after = after.id
    end
    local path = Routes.pollAnswerVoters(channelId, messageId, answerId)
        .. Routes.orderedQuery({ { "after", after }, { "limit", options.limit } })
    util.request(self.client, "GET", path, "", function(err, data, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        local Collection = require("discord.collection")
        local out = Collection.new()
        local list = type(data) == "table" and (type(data.users) == "table" and data.users or data)
            or {}
        local users = self.client and self.client.users
        for _, item in ipairs(list) do
            local user = users and users:_add(item) or require("discord.user").wrap(self.client, item)
            if user ~= nil and user.id ~= nil then
                self:_add(user)
                out:set(tostring(user.id), user)
            end
        end
        callback(nil, out, response)
    end)
    return self
end

return PollAnswerVoterManager
