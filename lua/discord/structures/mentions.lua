-- MessageMentions: who and what a message mentions. `wrap(client, data, message)` reads the
-- message payload's mention members and scans its content.

local Collection = require("discord.collection")
local base = require("discord.structures.base")

local find, byte = string.find, string.byte
local AT, AMPERSAND, HASH = byte("@"), byte("&"), byte("#")

local MessageMentions = {}
MessageMentions.__name = "MessageMentions"
MessageMentions.UsersPattern = "<@!?(%d+)>"
MessageMentions.RolesPattern = "<@&(%d+)>"
MessageMentions.ChannelsPattern = "<#(%d+)>"
MessageMentions.EveryonePattern = "@everyone"

-- The patterns above, anchored where a search starts.
local ANCHORED_USER = "^" .. MessageMentions.UsersPattern
local ANCHORED_ROLE = "^" .. MessageMentions.RolesPattern
local ANCHORED_CHANNEL = "^" .. MessageMentions.ChannelsPattern

-- The collections of a mentions object. Those a message leaves empty are made when first read,
-- so a message that mentions little costs little.
local COLLECTIONS = {
    users = true, members = true, roles = true, channels = true, crosspostedChannels = true,
    parsedUsers = true,
}

MessageMentions.__index = function(self, key)
    local member = MessageMentions[key]
    if member ~= nil then
        return member
    end
    if COLLECTIONS[key] then
        local collection = Collection.new()
        rawset(self, key, collection)
        return collection
    end
    return nil
end

MessageMentions.__tostring = function(self)
    return "MessageMentions(users=" .. tostring(self.users:size()) .. ")"
end

local set, has, get = Collection.set, Collection.has, Collection.get

-- The collection `name` of a mentions object being filled (made when missing).
local function filled(self, name)
    local collection = rawget(self, name)
    if collection == nil then
        collection = Collection.new()
        rawset(self, name, collection)
    end
    return collection
end

-- Whether the collection `name` holds id (false when it was never made).
local function holds(self, name, id)
    local collection = rawget(self, name)
    return collection ~= nil and has(collection, id)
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
        raw = data,
    }, MessageMentions)
    local users = client and client.users
    local guild = data.guild_id and client and client.guilds:get(data.guild_id)
    -- Each mention's user and member are fresh copies that nobody else holds, so the structures
    -- take them over instead of copying them again.
    local adoptUser = base.plainAdopterFor(User)
    local adoptMember = base.plainAdopterFor(Member)
    for _, mention in ipairs(type(data.mentions) == "table" and data.mentions or {}) do
        if type(mention) == "table" and mention.id ~= nil then
            local id = tostring(mention.id)
            local user
            if getmetatable(mention) ~= nil then
                user = User.wrap(client, mention)
            else
                local userData = {}
                for key, value in next, mention do
                    if key ~= "member" then
                        userData[key] = value
                    end
                end
                user = adoptUser(client, userData)
            end
            set(filled(self, "users"), id, user)
            local member = mention.member
            if type(member) == "table" then
                local memberData = {}
                for key, value in next, member do
                    memberData[key] = value
                end
                memberData.user = user
                memberData.guild_id = memberData.guild_id or data.guild_id
                set(filled(self, "members"), id, adoptMember(client, memberData))
            end
        end
    end
    for _, id in ipairs(type(data.mention_roles) == "table" and data.mention_roles or {}) do
        local role = guild and guild.roles:get(id)
        set(filled(self, "roles"), tostring(id), role or id)
    end
    for _, channel in ipairs(type(data.mention_channels) == "table" and data.mention_channels or {}) do
        if type(channel) == "table" and channel.id ~= nil then
            local id = tostring(channel.id)
            set(filled(self, "channels"), id, client and client.channels:get(id) or channel)
            set(filled(self, "crosspostedChannels"), id, channel)
        end
    end
    local replied = data.referenced_message
    if type(replied) == "table" and type(replied.author) == "table" then
        self.repliedUser = User.wrap(client, replied.author)
    end
    local content = type(data.content) == "string" and data.content or ""
    -- One pass over the marks: a plain search jumps from "<" to "<", and each mention pattern is
    -- tried only there, so long texts without mentions cost next to nothing.
    local at = find(content, "<", 1, true)
    while at ~= nil do
        local kind = byte(content, at + 1)
        local _, stop, id
        if kind == AT then
            if byte(content, at + 2) == AMPERSAND then
                _, stop, id = find(content, ANCHORED_ROLE, at)
                if id ~= nil and not holds(self, "roles", id) then
                    set(filled(self, "roles"), id, id)
                end
            else
                _, stop, id = find(content, ANCHORED_USER, at)
                if id ~= nil then
                    local known = rawget(self, "users")
                    local user = (known and get(known, id)) or (users and users:get(id))
                        or User.wrap(client, { id = id })
                    set(filled(self, "parsedUsers"), id, user)
                    if not holds(self, "users", id) then
                        set(filled(self, "users"), id, user)
                    end
                end
            end
        elseif kind == HASH then
            _, stop, id = find(content, ANCHORED_CHANNEL, at)
            if id ~= nil and not holds(self, "channels", id) then
                set(filled(self, "channels"), id, client and client.channels:get(id) or { id = id })
            end
        end
        at = find(content, "<", (stop or at) + 1, true)
    end
    return self
end

function MessageMentions:has(id)
    if type(id) == "table" then
        id = id.id
    end
    id = tostring(id)
    if holds(self, "users", id) or holds(self, "roles", id) or holds(self, "channels", id)
        or holds(self, "members", id) then
        return true
    end
    return self.repliedUser ~= nil and tostring(self.repliedUser.id) == id
end

return MessageMentions
