-- CategoryChannelChildManager: the channels of one category. Calling the manager syncs it and
-- returns it, so `category:children()` gives the synced manager.

local Collection = require("discord.collection")

local CategoryChannelChildManager = {}
CategoryChannelChildManager.__index = CategoryChannelChildManager
CategoryChannelChildManager.__name = "CategoryChannelChildManager"
CategoryChannelChildManager.__tostring = function(self)
    return "CategoryChannelChildManager(" .. tostring(self.cache._size) .. ")"
end
CategoryChannelChildManager.__call = function(self)
    return self:sync()
end

function CategoryChannelChildManager.new(client, channel)
    return setmetatable({ client = client, channel = channel, cache = Collection.new() },
        CategoryChannelChildManager)
end

-- Refills the cache with every channel whose parent is the category: from the guild's cache
-- first, then the client's, each once.
function CategoryChannelChildManager:sync()
    local cache = self.cache
    cache:clear()
    local id = tostring(self.channel.id)
    local function take(channels)
        if channels == nil then
            return
        end
        for key, channel in pairs(channels.cache) do
            if channel.parentId ~= nil and tostring(channel.parentId) == id and not cache:has(key) then
                cache:set(key, channel)
            end
        end
    end
    local guild = self.channel:guild()
    take(guild and rawget(guild, "channels"))
    take(self.client and self.client.channels)
    return self
end

function CategoryChannelChildManager:get(id)
    self:sync()
    if type(id) == "number" then
        id = string.format("%d", math.tointeger(id) or 0)
    end
    return self.cache:get(id)
end

-- Creates a channel in the category (through the guild's channel manager when the guild is
-- cached); callback(err, channel).
function CategoryChannelChildManager:create(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local copy = {}
    for key, value in pairs(type(options) == "table" and options or {}) do
        copy[key] = value
    end
    local category = self.channel
    copy.parentId = copy.parentId or copy.parent_id or category.id
    copy.parent_id = nil
    local guild = category:guild()
    if guild ~= nil then
        guild.channels:create(copy, function(err, channel, response)
            if channel ~= nil then
                self.cache:set(tostring(channel.id), channel)
            end
            if callback then
                callback(err, channel, response)
            end
        end)
        return self
    end
    local util = require("discord.util")
    local Routes = require("discord.rest").Routes
    local body = require("discord.typedefs").GuildChannelCreateOptions(copy)
    util.request(self.client, "POST", Routes.guildChannels(category.guildId), body,
        function(err, data, response)
            local channel
            if not err and type(data) == "table" then
                channel = self.client.channels:_add(data)
                if channel ~= nil then
                    self.cache:set(tostring(channel.id), channel)
                end
            end
            if callback then
                callback(err, channel, response)
            end
        end)
    return self
end

return CategoryChannelChildManager
