-- Attachment: a file attached to a received message.

local base = require("discord.structures.base")

local field = base.field

local Attachment = base.define("Attachment", {
    fields = base.fields({ "contentType" }, {
        name = function(self) return field(self, "filename") or field(self, "name") end,
        proxyURL = "proxy_url",
        ephemeral = base.bool("ephemeral"),
        duration = "duration_secs",
        flags = function(self)
            return require("discord.bitfield").AttachmentFlagsBitField.new(
                base.own(self, "flags") or 0)
        end,
        spoiler = function(self) return self:isSpoiler() end,
    }),
    own = { "flags" },
})

function Attachment:isSpoiler()
    local enums = require("discord.enums")
    local bits = math.tointeger(base.own(self, "flags") or 0) or 0
    if bits & enums.AttachmentFlags.IsSpoiler ~= 0 then
        return true
    end
    local filename = field(self, "filename")
    return type(filename) == "string" and filename:sub(1, 8) == "SPOILER_"
end

function Attachment:isImage()
    local kind = field(self, "content_type")
    return type(kind) == "string" and kind:sub(1, 6) == "image/"
end

function Attachment:isVideo()
    local kind = field(self, "content_type")
    return type(kind) == "string" and kind:sub(1, 6) == "video/"
end

function Attachment:toJSON()
    local out = self.raw
    out.flags = math.tointeger(base.own(self, "flags") or 0) or 0
    return out
end

Attachment.__tostring = function(self)
    return "Attachment(" .. tostring(field(self, "filename") or rawget(self, "id")) .. ")"
end

return Attachment
