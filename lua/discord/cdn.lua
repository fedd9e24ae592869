-- Discord CDN URLs for avatars, icons, banners, emojis, stickers and other assets.

local util = require("discord.util")

local CDN = util.class("CDN")

CDN.DefaultBase = "https://cdn.discordapp.com"

-- The application that owns the banners of Discord's sticker packs, as Discord's image
-- formatting reference gives it.
CDN.StickerPackApplicationId = "710982414301790216"

function CDN.new(base)
    return setmetatable({ base = base or CDN.DefaultBase }, CDN)
end

-- base + path + "." + extension, with "?size=" + size when a size is given.
function CDN:format(path, options)
    options = type(options) == "table" and options or {}
    local extension = options.extension or options.ext or "png"
    local url = self.base .. path .. "." .. tostring(extension)
    if options.size ~= nil then
        url = url .. "?size=" .. tostring(options.size)
    end
    return url
end

function CDN:emoji(emojiId, options)
    return self:format("/emojis/" .. tostring(emojiId), options)
end

function CDN:avatar(id, hash, options)
    return self:format("/avatars/" .. tostring(id) .. "/" .. tostring(hash), options)
end

function CDN:defaultAvatar(index)
    return self.base .. "/embed/avatars/" .. tostring(index or 0) .. ".png"
end

function CDN:banner(id, hash, options)
    return self:format("/banners/" .. tostring(id) .. "/" .. tostring(hash), options)
end

function CDN:icon(id, hash, options)
    return self:format("/icons/" .. tostring(id) .. "/" .. tostring(hash), options)
end

function CDN:splash(guildId, hash, options)
    return self:format("/splashes/" .. tostring(guildId) .. "/" .. tostring(hash), options)
end

function CDN:discoverySplash(guildId, hash, options)
    return self:format("/discovery-splashes/" .. tostring(guildId) .. "/" .. tostring(hash), options)
end

function CDN:guildMemberAvatar(guildId, userId, hash, options)
    return self:format("/guilds/" .. tostring(guildId) .. "/users/" .. tostring(userId)
        .. "/avatars/" .. tostring(hash), options)
end

function CDN:guildMemberBanner(guildId, userId, hash, options)
    return self:format("/guilds/" .. tostring(guildId) .. "/users/" .. tostring(userId)
        .. "/banners/" .. tostring(hash), options)
end

function CDN:roleIcon(roleId, hash, options)
    return self:format("/role-icons/" .. tostring(roleId) .. "/" .. tostring(hash), options)
end

function CDN:sticker(stickerId, extension)
    return self.base .. "/stickers/" .. tostring(stickerId) .. "." .. tostring(extension or "png")
end

function CDN:stickerPackBanner(bannerId, options)
    return self:format("/app-assets/" .. CDN.StickerPackApplicationId .. "/store/"
        .. tostring(bannerId), options)
end

function CDN:appIcon(clientId, hash, options)
    return self:format("/app-icons/" .. tostring(clientId) .. "/" .. tostring(hash), options)
end

function CDN:appAsset(clientId, hash, options)
    return self:format("/app-assets/" .. tostring(clientId) .. "/" .. tostring(hash), options)
end

function CDN:avatarDecoration(asset)
    return self.base .. "/avatar-decoration-presets/" .. tostring(asset) .. ".png"
end

function CDN:channelIcon(channelId, hash, options)
    return self:format("/channel-icons/" .. tostring(channelId) .. "/" .. tostring(hash), options)
end

function CDN:guildScheduledEventCover(eventId, hash, options)
    return self:format("/guild-events/" .. tostring(eventId) .. "/" .. tostring(hash), options)
end

function CDN:guildTagBadge(guildId, hash, options)
    return self:format("/guild-tag-badges/" .. tostring(guildId) .. "/" .. tostring(hash), options)
end

function CDN:soundboardSound(soundId)
    return self.base .. "/soundboard-sounds/" .. tostring(soundId)
end

function CDN:teamIcon(teamId, hash, options)
    return self:format("/team-icons/" .. tostring(teamId) .. "/" .. tostring(hash), options)
end

return CDN
