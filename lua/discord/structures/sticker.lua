-- Sticker: a guild or standard sticker. `wrap(client, data, guild)`.

local base = require("discord.structures.base")

local field = base.field

local FORMAT_EXTENSION = { [1] = "png", [2] = "png", [3] = "json", [4] = "gif" }

local Sticker = base.define("Sticker", {
    fields = base.fields({ "formatType", "packId", "sortValue" }, {
        format = "format_type",
        available = base.notFalse("available"),
        guildId = "guild_id",
        partial = function(self) return field(self, "name") == nil end,
    }),
    prepare = function(self, client, guild, copied)
        -- The guild a sticker is made for gives its id; `guild()` looks the guild up.
        if type(guild) == "table" and rawget(self, "guild_id") == nil then
            rawset(self, "guild_id", guild.id)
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

local function Routes()
    return require("discord.rest").Routes
end

local function guild_of(self)
    local guildId = self.guildId
    local client = self.client
    return guildId, guildId and client and client.guilds:get(guildId) or nil
end

-- Fetches the sticker again and updates this object. callback(err, sticker).
function Sticker:fetch(callback)
    local guildId, guild = guild_of(self)
    local path = guildId ~= nil and Routes().guildSticker(guildId, self.id)
        or Routes().sticker(self.id)
    require("discord.util").request(self.client, "GET", path, "", function(err, data, response)
        if not err and type(data) == "table" then
            base.replace(self, data)
            local stickers = guild and rawget(guild, "stickers")
            if stickers ~= nil then
                stickers:_add(self)
            end
        end
        if callback then
            callback(err, not err and self or nil, response)
        end
    end)
    return self
end

-- The pack of a standard sticker, as a StickerPack.
function Sticker:fetchPack(callback)
    local packId = field(self, "pack_id")
    if packId == nil then
        if callback then
            callback("Sticker:fetchPack requires packId", nil)
        end
        return self
    end
    local client = self.client
    local StickerPack = require("discord.structures.other").StickerPack
    require("discord.util").request(client, "GET", Routes().stickerPack(packId), "",
        require("discord.util").with_wrapped(client, StickerPack.wrap, callback))
    return self
end

-- The user who uploaded a guild sticker: the known one at once, else fetched.
function Sticker:fetchUser(callback)
    local user = rawget(self, "user")
    if type(user) == "table" then
        if callback then
            callback(nil, user)
        end
        return self
    end
    local guildId = guild_of(self)
    if guildId == nil then
        return self:fetch(function(err, sticker, response)
            if callback then
                callback(err, sticker and rawget(sticker, "user") or nil, response)
            end
        end)
    end
    require("discord.util").request(self.client, "GET", Routes().guildSticker(guildId, self.id), "",
        function(err, data, response)
            if callback == nil then
                return
            end
            if err then
                return callback(err, nil, response)
            end
            local wrapped = nil
            if type(data) == "table" and type(data.user) == "table" then
                wrapped = require("discord.user").wrap(self.client, data.user)
                rawset(self, "user", wrapped)
            end
            callback(nil, wrapped, response)
        end)
    return self
end

function Sticker:edit(options, callback)
    local guildId, guild = guild_of(self)
    if guildId == nil then
        if callback then
            callback("Sticker:edit requires a guild sticker", nil)
        end
        return self
    end
    local body = require("discord.typedefs").GuildStickerEditOptions(options or {})
    if guild ~= nil then
        guild.stickers:edit(self, body, callback)
        return self
    end
    local util = require("discord.util")
    util.request(self.client, "PATCH", Routes().guildSticker(guildId, self.id), body,
        util.with_wrapped(self.client, function(_, data)
            base.replace(self, data)
            return self
        end, callback))
    return self
end

Sticker["delete"] = function(self, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local guildId, guild = guild_of(self)
    if guildId == nil then
        if callback then
            callback("Sticker:delete requires a guild sticker", nil)
        end
        return self
    end
    if guild ~= nil then
        guild.stickers:_remove(self.id)
    end
    require("discord.util").request(self.client, "DELETE", Routes().guildSticker(guildId, self.id),
        { _reason = reason }, callback)
    return self
end

function Sticker:guild()
    local _, guild = guild_of(self)
    return guild
end

function Sticker:createdAt()
    return require("discord.snowflake").Snowflake.new(rawget(self, "id")):createdAt()
end

Sticker.__tostring = function(self)
    return "Sticker(" .. tostring(field(self, "name") or rawget(self, "id")) .. ")"
end

function Sticker:createdTimestamp()
    return require("discord.snowflake").SnowflakeUtil.timestamp(rawget(self, "id"))
end

base.addAccessors(Sticker)

return Sticker
