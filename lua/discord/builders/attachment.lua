-- AttachmentBuilder: a file to upload with a message or interaction response. Its `toJSON()` is
-- the file entry that the message encoder describes in `attachments` and the native upload sends
-- as a multipart part.
--
-- Invariants
--   * A builder made from a lone string names a local file, read at construction; a file that
--     cannot be read raises, so no entry without content is ever made from it.
--   * A spoiler's filename starts with "SPOILER_".

local util = require("discord.util")
local enums = require("discord.enums")

local AttachmentBuilder = util.class("AttachmentBuilder")

local SPOILER_PREFIX = "SPOILER_"

local function spoiler_name(name)
    if type(name) == "string" and name:sub(1, #SPOILER_PREFIX) ~= SPOILER_PREFIX then
        return SPOILER_PREFIX .. name
    end
    return name
end

-- The bytes of a local file, or an error raised at the caller's caller.
local function read_file(path, level)
    local ok, content, err = pcall(function()
        return require("runtime").readFile(path)
    end)
    if not ok then
        err, content = content, nil
    end
    if type(content) ~= "string" then
        error("AttachmentBuilder.fromPath: " .. tostring(err or path), level + 1)
    end
    return content
end

local function make(data, name, level)
    local self = setmetatable({
        attachment = data,
        spoiler = false,
        data = {},
    }, AttachmentBuilder)
    if type(data) == "string" and name == nil then
        self.data.filename = util.basename(data)
        self.data.source = read_file(data, level + 1)
    else
        self.data.filename = name
        self.data.source = data
    end
    self.name = self.data.filename
    return self
end

-- new(data, name): bytes (or a table) with a name, or the path of a local file alone.
function AttachmentBuilder.new(data, name)
    return make(data, name, 2)
end

AttachmentBuilder.from = AttachmentBuilder.new

function AttachmentBuilder.fromPath(path, name)
    local content = read_file(path, 2)
    if name == nil then
        name = type(path) == "string" and util.basename(path) or ""
        if name == "" then
            name = "file"
        end
    end
    return make(content, name, 2)
end

function AttachmentBuilder:setName(name)
    if self.spoiler then
        name = spoiler_name(name)
    end
    self.data.filename = name
    self.name = name
    return self
end

function AttachmentBuilder:setDescription(description)
    self.data.description = description
    self.description = description
    return self
end

function AttachmentBuilder:setSpoiler(spoiler)
    self.spoiler = spoiler == true
    if self.spoiler then
        self.data.filename = spoiler_name(self.data.filename)
        self.name = self.data.filename
    end
    return self
end

function AttachmentBuilder:setFile(data)
    self.data.source = data
    self.attachment = data
    return self
end

function AttachmentBuilder:setTitle(title)
    self.data.title = title
    self.title = title
    return self
end

function AttachmentBuilder:setWaveform(waveform)
    self.data.waveform = waveform
    self.waveform = waveform
    return self
end

function AttachmentBuilder:setDuration(seconds)
    self.data.duration = seconds
    self.data.duration_secs = seconds
    self.duration = seconds
    return self
end

function AttachmentBuilder:setContentType(contentType)
    self.data.contentType = contentType
    return self
end

function AttachmentBuilder:toJSON()
    local data = self.data
    return {
        filename = data.filename,
        description = data.description,
        data = data.source ~= nil and data.source or data.data,
        contentType = data.contentType,
        title = data.title,
        waveform = data.waveform,
        duration = data.duration,
        duration_secs = data.duration_secs,
        spoiler = self.spoiler,
        flags = self.spoiler and enums.AttachmentFlags.IsSpoiler or nil,
    }
end

AttachmentBuilder.__tostring = function(self)
    return "AttachmentBuilder(" .. tostring(self.data.filename or "file") .. ")"
end

return AttachmentBuilder
