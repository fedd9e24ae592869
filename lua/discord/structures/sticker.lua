-- Sticker: a guild or standard sticker. `wrap(client, data, guild)`.

local base = require("discord.structures.base")

local field = base.field

local FORMAT_EXTENSION = { [1] = "png", [2] = "png", [3] = "json", [4] = "gif" }

local Sticker = base.define("Sticker", {
    fields = base.fields({ "formatType", "packId", "sortValue" }, {
        format = "format_type",
        available = base.notFalse("available"),
        guildId = function(self)
            local id = field(self, "guild_id")
            if id ~= nil then
                return id
            end
            local guild = rawget(self, "guild")
            return guild and guild.id
        end,
        partial = function(self) return field(self, "name") == nil end,
    }),
    own = { "guild" },
    prepare = function(self, client, guild, copied)
        if type(guild) == "table" then
            rawset(self, "guild", guild)
        end
        local user = rawget(self, "user")
        if type(user) == "table" and not base.isInstance(user) then
            local User = require("discord.user")
            rawset(self, "user", copied and User.wrap(client, user) or base.adopt(User, client, user))
        end
    end,
})

function Sticker:imageURL()
    local extension = FORMAT_EXTENSION[field(self, "format_type")] or "png"
    return require("discord.cdn").DefaultBase .. "/stickers/" .. tostring(self.id) .. "."
        .. extension
end
Sticker.url = Sticker.imageURL

function Sticker:createdTimestamp()
    return require("discord.snowflake").SnowflakeUtil.timestamp(rawget(self, "id"))
end

return Sticker
