-- Polls: Poll and PollAnswer, and the poll option helpers (PollData, PollAnswerData,
-- PollQuestionMedia, FetchPollAnswerVotersOptions). `Poll.wrap(client, data, message)`.

local base = require("discord.structures.base")
local util = require("discord.util")

local field = base.field

local PollAnswer = base.define("PollAnswer", {
    fields = {
        id = function(self) return field(self, "answer_id") or base.own(self, "id") end,
        text = function(self)
            local media = field(self, "poll_media")
            if type(media) == "table" then
                return media.text
            end
            return base.own(self, "text")
        end,
        emoji = function(self)
            local media = field(self, "poll_media")
            if type(media) == "table" then
                return media.emoji
            end
            return base.own(self, "emoji")
        end,
        voteCount = function(self)
            return field(self, "count") or field(self, "vote_count") or 0
        end,
        partial = function(self) return self.text == nil end,
        voters = base.cached("voters", function(self)
            return require("discord.managers.poll_answer_voter").new(self.client, self)
        end),
    },
    own = { "poll", "text", "emoji", "voters" },
    prepare = function(self, _, poll)
        if poll ~= nil then
            rawset(self, "poll", poll)
        end
    end,
})

local Poll = base.define("Poll", {
    fields = {
        expiresAt = "expiry",
        expiresTimestamp = function(self) return util.iso_ms(field(self, "expiry")) end,
        allowMultiselect = base.bool("allow_multiselect"),
        layoutType = "layout_type",
        resultsFinalized = function(self)
            local results = field(self, "results")
            return type(results) == "table" and results.is_finalized == true
        end,
        channelId = function(self)
            local message = rawget(self, "message")
            return (message and message.channelId) or field(self, "channel_id")
        end,
        messageId = function(self)
            local message = rawget(self, "message")
            return (message and message.id) or field(self, "message_id")
        end,
        partial = function(self) return type(field(self, "question")) ~= "table" end,
        answers = base.cached("answers", function(self)
            local counts = {}
            local results = field(self, "results")
            if type(results) == "table" and type(results.answer_counts) == "table" then
                for _, entry in ipairs(results.answer_counts) do
                    if type(entry) == "table" and entry.id ~= nil then
                        counts[tostring(entry.id)] = entry.count
                    end
                end
            end
            local out = {}
            for _, data in ipairs(base.own(self, "answers") or {}) do
                if type(data) == "table" then
                    local copy = {}
                    for key, value in pairs(data) do
                        copy[key] = value
                    end
                    local id = copy.answer_id or copy.id
                    if copy.count == nil and copy.vote_count == nil and id ~= nil then
                        copy.count = counts[tostring(id)] or 0
                    end
                    out[#out + 1] = PollAnswer.wrap(self.client, copy, self)
                end
            end
            return out
        end),
    },
    own = { "answers", "message" },
    prepare = function(self, _, message)
        if message ~= nil then
            rawset(self, "message", message)
        end
    end,
})

function PollAnswer:fetchVoters(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    options = type(options) == "table" and options or {}
    return self.voters:fetch({ after = options.after, limit = options.limit }, callback)
end

PollAnswer.__tostring = function(self)
    return "PollAnswer(" .. tostring(self.text or self.id) .. ")"
end

function Poll:channel()
    local id = self.channelId
    local client = self.client
    return id and client and client.channels:get(id) or nil
end

local function Routes()
    return require("discord.rest").Routes
end

-- Fetches the message again and gives its poll (else this one).
function Poll:fetch(callback)
    local channelId, messageId = self.channelId, self.messageId
    if channelId == nil or messageId == nil then
        if callback then
            callback("Poll:fetch requires a message", nil)
        end
        return self
    end
    local client = self.client
    local function done(err, message, response)
        if callback == nil then
            return
        end
        if err then
            return callback(err, nil, response)
        end
        local poll = type(message) == "table" and message.poll or nil
        callback(nil, poll or self, response)
    end
    local channel = client.channels:get(channelId)
    local messages = channel and channel.messages
    if messages ~= nil then
        messages:fetch(messageId, done, true)
    else
        local Message = require("discord.message")
        util.request(client, "GET", Routes().channelMessage(channelId, messageId), "",
            util.with_wrapped(client, Message.wrap, done))
    end
    return self
end

-- Ends the poll now. With a callback the message with the final results is given.
function Poll:endPoll(callback)
    local channelId, messageId = self.channelId, self.messageId
    if channelId == nil or messageId == nil then
        if callback then
            callback("Poll:end requires a message", nil)
        end
        return self
    end
    local client = self.client
    local Message = require("discord.message")
    util.request(client, "POST", Routes().pollExpire(channelId, messageId), {},
        callback and util.with_wrapped(client, Message.wrap, callback))
    return self
end
Poll["end"] = Poll.endPoll

Poll.__tostring = function(self)
    local question = field(self, "question")
    return "Poll(" .. tostring(type(question) == "table" and question.text or self.messageId) .. ")"
end

local function option_helper(name, fields, encode)
    return setmetatable({ __name = name, fields = fields, encode = encode }, {
        __call = function(_, options) return encode(options) end,
        __tostring = function() return name end,
    })
end

Poll.Poll = Poll
Poll.PollAnswer = PollAnswer
Poll.PollData = option_helper("PollData",
        { "question", "answers", "duration", "allowMultiselect", "layoutType" }, util.encode_poll)
Poll.PollAnswerData = option_helper("PollAnswerData", { "text", "emoji" }, util.encode_poll_answer)
Poll.PollQuestionMedia = option_helper("PollQuestionMedia", { "text" }, util.encode_poll_media)
Poll.FetchPollAnswerVotersOptions = option_helper("FetchPollAnswerVotersOptions",
        { "after", "limit" }, function(options)
            options = type(options) == "table" and options or {}
            return { after = options.after, limit = options.limit }
        end)

return Poll
