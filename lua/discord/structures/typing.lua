-- Typing: someone started typing in a channel.

local base = require("discord.structures.base")

local field = base.field

local Typing = base.define("Typing", {
    fields = base.fields({ "channelId", "guildId", "userId" }, {
        startedTimestamp = function(self)
            local seconds = field(self, "timestamp")
            if type(seconds) ~= "number" then
                return 0
            end
            return seconds * 1000
        end,
        startedAt = function(self)
            local ms = self.startedTimestamp
            if ms > 0 then
                return require("discord.util").iso_from_ms(ms)
            end
            return nil
        end,
        channel = function(self)
            local id = field(self, "channel_id")
            return id and self.client and self.client.channels:get(id) or nil
        end,
        guild = function(self)
            local id = field(self, "guild_id")
            return id and self.client and self.client.guilds:get(id) or nil
        end,
        user = base.cached("user", function(self)
            local id = field(self, "user_id")
            local cached = id and self.client and self.client.users:get(id)
            if cached ~= nil then
                return cached
            end
            local member = field(self, "member")
            local data = type(member) == "table" and member.user or nil
            if type(data) ~= "table" then
                data = base.own(self, "user")
            end
            if type(data) ~= "table" then
                data = { id = id }
            end
            return require("discord.user").wrap(self.client, data)
        end),
    }),
    own = { "channel", "guild", "user" },
})

function Typing:inGuild()
    return field(self, "guild_id") ~= nil
end

base.addAccessors(Typing)

return Typing
