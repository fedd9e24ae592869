-- GuildForumTag: a tag of a forum or media channel. `wrap(client, data, channel)`.

local base = require("discord.structures.base")

local GuildForumTag = base.define("GuildForumTag", {
    fields = base.fields({ "emojiId", "emojiName" }, { moderated = base.bool("moderated") }),
    own = { "channel" },
    prepare = function(self, _, channel)
        if channel ~= nil then
            rawset(self, "channel", channel)
        end
    end,
})

function GuildForumTag:toJSON()
    return {
        id = rawget(self, "id"),
        name = rawget(self, "name"),
        moderated = self.moderated,
        emoji_id = self.emojiId,
        emoji_name = self.emojiName,
    }
end

base.addAccessors(GuildForumTag)

return GuildForumTag
