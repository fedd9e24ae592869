-- EmbedBuilder: builds the JSON of one message embed. The embed object lives in `data`; setters
-- return the builder and `toJSON()` returns `data` itself.

local util = require("discord.util")
local enums = require("discord.enums")

local EmbedBuilder = util.class("EmbedBuilder")

-- Numbers above this are milliseconds rather than seconds (about the year 5138 in seconds).
local MILLISECONDS_ABOVE = 100000000000

function EmbedBuilder.new(data)
    local self = setmetatable({ data = {} }, EmbedBuilder)
    if util.is_builder(data) then
        data = data:toJSON()
    end
    if type(data) == "table" then
        for key, value in pairs(data) do
            self.data[key] = value
        end
    end
    return self
end

function EmbedBuilder.from(other)
    return EmbedBuilder.new(other)
end

function EmbedBuilder:toJSON()
    return self.data
end

local function set(key)
    return function(self, value)
        self.data[key] = value
        return self
    end
end

EmbedBuilder.setTitle = set("title")
EmbedBuilder.setDescription = set("description")
EmbedBuilder.setURL = set("url")
EmbedBuilder.setUrl = EmbedBuilder.setURL

-- A number as it is; a string as a colour name, else as hex; anything else clears the colour.
function EmbedBuilder:setColor(color)
    if type(color) == "number" then
        self.data.color = color
    elseif type(color) == "string" then
        local named = enums.Colors[color]
        if type(named) == "number" then
            self.data.color = named
        else
            self.data.color = util.parse_hex(color)
        end
    else
        self.data.color = nil
    end
    return self
end
EmbedBuilder.setColour = EmbedBuilder.setColor

-- Seconds or milliseconds since 1970, an ISO text as it is, or nothing for now.
function EmbedBuilder:setTimestamp(ts)
    if type(ts) == "string" then
        self.data.timestamp = ts
        return self
    end
    local seconds
    if type(ts) == "number" then
        seconds = ts
        if seconds > MILLISECONDS_ABOVE then
            seconds = seconds / 1000
        end
    else
        seconds = os.time()
    end
    self.data.timestamp = os.date("!%Y-%m-%dT%H:%M:%S+00:00", math.floor(seconds))
    return self
end

function EmbedBuilder:setFooter(footer)
    if type(footer) == "string" then
        footer = { text = footer }
    elseif type(footer) == "table" then
        footer = { text = footer.text, icon_url = footer.icon_url or footer.iconURL }
    end
    self.data.footer = footer
    return self
end

function EmbedBuilder:setAuthor(author)
    if type(author) == "string" then
        author = { name = author }
    elseif type(author) == "table" then
        author = { name = author.name, url = author.url,
            icon_url = author.icon_url or author.iconURL }
    end
    self.data.author = author
    return self
end

local function media(key)
    return function(self, value)
        if value ~= nil and type(value) ~= "table" then
            value = { url = value }
        end
        self.data[key] = value
        return self
    end
end

EmbedBuilder.setImage = media("image")
EmbedBuilder.setThumbnail = media("thumbnail")
EmbedBuilder.setVideo = media("video")

local function field_of(field)
    return { name = field.name, value = field.value, inline = field.inline == true }
end

-- The arguments as a field list: one array argument is the list itself.
local function field_list(...)
    local first = ...
    if select("#", ...) == 1 and type(first) == "table" and first.name == nil
        and first.value == nil and (#first > 0 or next(first) == nil) then
        return first
    end
    return { ... }
end

local function fields_of(self)
    local fields = self.data.fields
    if type(fields) ~= "table" then
        fields = setmetatable({}, util.ArrayMeta)
        self.data.fields = fields
    end
    return fields
end

function EmbedBuilder:addFields(...)
    local fields = fields_of(self)
    for _, field in ipairs(field_list(...)) do
        if type(field) == "table" then
            fields[#fields + 1] = field_of(field)
        end
    end
    return self
end

function EmbedBuilder:addField(name, value, inline)
    return self:addFields({ name = name, value = value, inline = inline })
end

function EmbedBuilder:spliceFields(index, deleteCount, ...)
    local fields = fields_of(self)
    index = math.max(1, math.tointeger(index) or 1)
    for _ = 1, math.max(0, math.tointeger(deleteCount) or 0) do
        if fields[index] == nil then
            break
        end
        table.remove(fields, index)
    end
    local at = math.min(index, #fields + 1)
    for _, field in ipairs({ ... }) do
        if type(field) == "table" then
            table.insert(fields, at, field_of(field))
            at = at + 1
        end
    end
    return self
end

function EmbedBuilder:setFields(list)
    self.data.fields = setmetatable({}, util.ArrayMeta)
    if type(list) == "table" then
        self:addFields(list)
    end
    return self
end

function EmbedBuilder:clearFields()
    self.data.fields = setmetatable({}, util.ArrayMeta)
    return self
end

for _, key in ipairs({ "title", "description", "url", "color", "timestamp", "thumbnail", "image",
    "video", "author", "provider", "footer", "fields" }) do
    EmbedBuilder[key] = function(self)
        return self.data[key]
    end
end

local function text_length(value)
    return type(value) == "string" and #value or 0
end

-- The embed's size as Discord counts it against its limit (bytes here).
function EmbedBuilder:length()
    local data = self.data
    local total = text_length(data.title) + text_length(data.description)
    if type(data.footer) == "table" then
        total = total + text_length(data.footer.text)
    end
    if type(data.author) == "table" then
        total = total + text_length(data.author.name)
    end
    for _, field in ipairs(type(data.fields) == "table" and data.fields or {}) do
        total = total + text_length(field.name) + text_length(field.value)
    end
    return total
end

function EmbedBuilder:hexColor()
    local color = self.data.color
    if type(color) ~= "number" then
        return nil
    end
    return string.format("#%06X", math.tointeger(color) or math.floor(color))
end

function EmbedBuilder:equals(other)
    if util.is_builder(other) then
        other = other:toJSON()
    end
    if type(other) ~= "table" then
        return false
    end
    local data = self.data
    return data.title == other.title and data.description == other.description
        and data.url == other.url and data.color == other.color
end

EmbedBuilder.__tostring = function(self)
    return "EmbedBuilder(" .. tostring(self.data.title or "untitled") .. ")"
end

EmbedBuilder.Embed = EmbedBuilder

return EmbedBuilder
