-- MessageMentions: who and what a message mentions. `wrap(client, data, message)` reads the
-- message payload's mention members and scans its content.

local Collection = require("discord.collection")

local MessageMentions = {}
MessageMentions.__index = MessageMentions
MessageMentions.__name = "MessageMentions"
MessageMentions.UsersPattern = "<@!?(%d+)>"
MessageMentions.RolesPattern = "<@&(%d+)>"
MessageMentions.ChannelsPattern = "<#(%d+)>"
MessageMentions.EveryonePattern = "@everyone"

MessageMentions.__tostring = function(self)
    return "MessageMentions(users=" .. tostring(self.users:size()) .. ")"
end

function MessageMentions.wrap(client, data, message)
    if type(data) ~= "table" then
        return nil
    end
    local User = require("discord.user")
    local Member = require("discord.member")
    local self = setmetatable({
        client = client,
        message = message,
        everyone = data.mention_everyone == true,
        users = Collection.new(),
        members = Collection.new(),
        roles = Collection.new(),
        channels = Collection.new(),
        crosspostedChannels = Collection.new(),
        parsedUsers = Collection.new(),
        raw = data,
    }, MessageMentions)
    local users = client and client.users
    local guild = data.guild_id and client and client.guilds:get(data.guild_id)
    for _, mention in ipairs(type(data.mentions) == "table" and data.mentions or {}) do
        if type(mention) == "table" and mention.id ~= nil then
            local id = tostring(mention.id)
            local userData = {}
            for key, value in pairs(mention) do
                if key ~= "member" then
                    userData[key] = value
                end
            end
            local user = User.wrap(client, userData)
            self.users:set(id, user)
            if type(mention.member) == "table" then
                local memberData = {}
                for key, value in pairs(mention.member) do
                    memberData[key] = value
                end
                memberData.user = user
                memberData.guild_id = memberData.guild_id or data.guild_id
                self.members:set(id, Member.wrap(client, memberData))
            end
        end
    end
    for _, id in ipairs(type(data.mention_roles) == "table" and data.mention_roles or {}) do
        local role = guild and guild.roles:get(id)
        self.roles:set(tostring(id), role or id)
    end
    for _, channel in ipairs(type(data.mention_channels) == "table" and data.mention_channels or {}) do
        if type(channel) == "table" and channel.id ~= nil then
            local id = tostring(channel.id)
            self.channels:set(id, client and client.channels:get(id) or channel)
            self.crosspostedChannels:set(id, channel)
        end
    end
    local replied = data.referenced_message
    if type(replied) == "table" and type(replied.author) == "table" then
        self.repliedUser = User.wrap(client, replied.author)
    end
    local content = type(data.content) == "string" and data.content or ""
    for id in content:gmatch(MessageMentions.UsersPattern) do
        local user = self.users:get(id) or (users and users:get(id))
            or User.wrap(client, { id = id })
        self.parsedUsers:set(id, user)
        if not self.users:has(id) then
            self.users:set(id, user)
        end
    end
    for id in content:gmatch(MessageMentions.ChannelsPattern) do
        if not self.channels:has(id) then
            self.channels:set(id, client and client.channels:get(id) or { id = id })
        end
    end
    for id in content:gmatch(MessageMentions.RolesPattern) do
        if not self.roles:has(id) then
            self.roles:set(id, id)
        end
    end
    return self
end

function MessageMentions:has(id)
    if type(id) == "table" then
        id = id.id
    end
    id = tostring(id)
    if self.users:has(id) or self.roles:has(id) or self.channels:has(id)
        or self.members:has(id) then
        return true
    end
    return self.repliedUser ~= nil and tostring(self.repliedUser.id) == id
end

return MessageMentions
