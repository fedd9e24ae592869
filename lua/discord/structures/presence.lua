-- Presences and activities: Presence (and ClientPresence), Activity, RichPresenceAssets.

local base = require("discord.structures.base")

local field = base.field

local RichPresenceAssets = base.define("RichPresenceAssets", {
    fields = base.fields({ "largeText", "smallText", "largeImage", "smallImage" }),
    own = { "activity" },
    prepare = function(self, _, activity)
        if activity ~= nil then
            rawset(self, "activity", activity)
        end
    end,
})

local function asset_url(self, key, options)
    local image = field(self, key)
    if type(image) ~= "string" then
        return nil
    end
    if image:match("^https?://") then
        return image
    end
    local activity = rawget(self, "activity")
    local applicationId = activity and activity.applicationId
    if applicationId == nil then
        return nil
    end
    options = type(options) == "table" and options or {}
    return require("discord.cdn").DefaultBase .. "/app-assets/" .. tostring(applicationId) .. "/"
        .. image .. "." .. tostring(options.extension or "png") .. "?size="
        .. tostring(options.size or 256)
end

function RichPresenceAssets:smallImageURL(options)
    return asset_url(self, "small_image", options)
end

function RichPresenceAssets:largeImageURL(options)
    return asset_url(self, "large_image", options)
end

local Activity = base.define("Activity", {
    fields = base.fields({ "applicationId", "syncId" }, {
        assets = function(self)
            local data = base.own(self, "assets")
            if type(data) ~= "table" then
                return nil
            end
            local assets = RichPresenceAssets.wrap(self.client, data, self)
            rawset(self, "assets", assets)
            return assets
        end,
        createdTimestamp = function(self)
            local created = field(self, "created_at")
            if created ~= nil then
                return created
            end
            local timestamps = field(self, "timestamps")
            return type(timestamps) == "table" and timestamps.start or nil
        end,
    }),
    own = { "assets", "presence" },
    prepare = function(self, _, presence)
        if presence ~= nil then
            rawset(self, "presence", presence)
        end
    end,
})

function Activity:createdAt()
    return require("discord.util").iso_from_ms(self.createdTimestamp)
end

function Activity:equals(other)
    return type(other) == "table" and other.name == self.name and other.type == self.type
        and other.url == self.url and other.state == self.state
end

function Activity:toString()
    return tostring(rawget(self, "name"))
end

local Presence = base.define("Presence", {
    fields = base.fields({ "guildId", "clientStatus" }, {
        userId = function(self)
            local user = rawget(self, "user")
            if type(user) == "table" and user.id ~= nil then
                return user.id
            end
            return field(self, "user_id")
        end,
        activities = base.cached("activities", function(self)
            local out = {}
            local list = base.own(self, "activities")
            if type(list) == "table" then
                for _, item in ipairs(list) do
                    out[#out + 1] = Activity.wrap(self.client, item, self)
                end
            end
            return out
        end),
    }),
    own = { "activities" },
    prepare = function(self, client, _, copied)
        local user = rawget(self, "user")
        if type(user) == "table" and not base.isInstance(user) then
            local User = require("discord.user")
            rawset(self, "user", copied and User.wrap(client, user) or base.adopt(User, client, user))
        end
    end,
})

local ClientPresence = base.subclass(Presence, "ClientPresence")

function Presence:member()
    local guildId = field(self, "guild_id")
    local client = self.client
    local guild = guildId and client and client.guilds:get(guildId)
    return guild and guild.members:get(self.userId) or nil
end

function Presence:set(presence)
    if presence == nil then
        local activities = {}
        for _, activity in ipairs(self.activities) do
            activities[#activities + 1] = activity.raw
        end
        presence = { status = field(self, "status"), activities = activities }
    end
    self.client:setPresence(presence)
    return self
end

function Presence:equals(other)
    return type(other) == "table" and other.userId == self.userId and other.status == self.status
end

Presence.__tostring = function(self)
    return "Presence(" .. tostring(self.userId) .. ")"
end

base.addAccessors(Presence, { "guild" })
base.addAccessors(Activity)
base.addAccessors(RichPresenceAssets)

return {
    Presence = Presence,
    ClientPresence = ClientPresence,
    Activity = Activity,
    RichPresenceAssets = RichPresenceAssets,
}
