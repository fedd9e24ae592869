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

local function guild_and_user(self)
    local guild = rawget(self, "guild")
    if guild == nil then
        guild = self.guild
    end
    local user = rawget(self, "user")
    local userId = type(user) == "table" and user.id or nil
    return guild, userId, base.field(self, "guild_id") or (guild and guild.id)
end

-- Fetches the ban again through the guild's ban manager. callback(err, ban).
function GuildBan:fetch(options, callback)
    if type(options) == "function" then
        options, callback = nil, options
    end
    local guild, userId = guild_and_user(self)
    if guild == nil or userId == nil then
        if callback then
            callback("GuildBan:fetch requires a guild and user", nil)
        end
        return self
    end
    local bans = guild.bans
    if type(options) == "table" and options.force and callback ~= nil then
        bans:_remove(userId)
    end
    bans:fetch(userId, callback)
    return self
end

-- Lifts the ban.
function GuildBan:remove(reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local guild, userId, guildId = guild_and_user(self)
    if guildId == nil or userId == nil then
        if callback then
            callback("GuildBan:remove requires a guild and user", nil)
        end
        return self
    end
    if guild ~= nil and guild.bans ~= nil then
        guild.bans:remove(userId, reason, callback)
        return self
    end
    local Routes = require("discord.rest").Routes
    require("discord.util").request(self.client, "DELETE", Routes.guildBan(guildId, userId),
        { _reason = reason }, callback)
    return self
end

GuildBan.__tostring = function(self)
    local user = rawget(self, "user")
    return "GuildBan(" .. tostring(user and user.id) .. ")"
end

base.addAccessors(GuildBan)

return GuildBan
