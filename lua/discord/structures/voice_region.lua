-- VoiceRegion: a voice server region.

local base = require("discord.structures.base")

return base.addAccessors(base.define("VoiceRegion", {
    fields = {
        deprecated = base.bool("deprecated"),
        optimal = base.bool("optimal"),
        custom = base.bool("custom"),
    },
}))
