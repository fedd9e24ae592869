-- GuildBan: a ban of a user from a guild. `wrap(client, data, guild)`.

local base = require("discord.structures.base")

local GuildBan = base.define("GuildBan", {
    fields = {
        partial = function(self) return type(base.field(self, "reason")) ~= "string" end,
        guild = function(self)
            local id = base.field(self, "guild_id")
            return id and self.client and self.client.guilds:get(id) or nil
        end,
    },
    own = { "guild", "partial" },
    prepare = function(self, client, guild, copied)
        if guild ~= nil then
            rawset(self, "guild", guild)
        end
        local user = rawget(self, "user")
        if type(user) == "table" and not base.isInstance(user) then
            local User = require("discord.user")
            rawset(self, "user", copied and User.wrap(client, user) or base.adopt(User, client, user))
        end
    end,
})

GuildBan.__tostring = function(self)
    local user = rawget(self, "user")
    return "GuildBan(" .. tostring(user and user.id) .. ")"
end

return GuildBan
