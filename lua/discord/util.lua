-- General helpers of the library: the class maker, JSON null and JSON arrays, request-body
-- encoders, resolvers for colours, emojis, codes and images, text helpers and the REST entry used
-- by structure methods.

local enums = require("discord.enums")
local errors = require("discord.errors")

local util = {}

local MessageFlags = enums.MessageFlags
local AttachmentFlags = enums.AttachmentFlags

---------------------------------------------------------------------------------------------------
-- Classes
---------------------------------------------------------------------------------------------------

-- Makes a class: a table that is the metatable of its instances, indexes itself, prints as its
-- name and is callable as its `new` function. With a base class, lookups that miss the class
-- continue in the base.
function util.class(name, base)
    local class = {}
    class.__name = name
    class.__index = class
    class.__tostring = function() return name end
    class.new = function()
        return setmetatable({}, class)
    end
    return setmetatable(class, {
        __index = base,
        __call = function(self, ...) return self.new(...) end,
        __tostring = function() return name end,
    })
end

-- Makes a subclass of a plain structure class: its own __index, lookups continuing in the base.
function util.subclass(base, name)
    local class = { __name = name }
    class.__index = class
    return setmetatable(class, { __index = base })
end

function util.is_builder(value)
    return type(value) == "table" and type(value.toJSON) == "function"
end

---------------------------------------------------------------------------------------------------
-- JSON null and JSON arrays
---------------------------------------------------------------------------------------------------

-- The value that the json module writes as JSON null. It is read-only so that no caller can turn
-- the shared sentinel into something else.
util.null = setmetatable({ __json_null = true }, {
    __newindex = function() error("util.null is read-only", 2) end,
    __tostring = function() return "null" end,
})

function util.is_json_null(value)
    if value == false or value == util.null then
        return true
    end
    return type(value) == "table" and value.__json_null == true
end

-- A table with this metatable is always written as a JSON array, so an empty list reaches the
-- wire as [] instead of {}.
local ArrayMeta = { __jsontype = "array" }
util.ArrayMeta = ArrayMeta

-- Marks t (or a new empty table) as a JSON array and returns it. A table that already carries an
-- unrelated metatable is copied instead of having its metatable replaced.
function util.array(t)
    if t == nil then
        return setmetatable({}, ArrayMeta)
    end
    local meta = getmetatable(t)
    if meta == nil then
        return setmetatable(t, ArrayMeta)
    end
    if meta.__jsontype == "array" then
        return t
    end
    local copy = {}
    for i = 1, #t do
        copy[i] = t[i]
    end
    return setmetatable(copy, ArrayMeta)
end

function util.is_array(t)
    local meta = type(t) == "table" and getmetatable(t)
    return meta ~= nil and meta ~= false and meta.__jsontype == "array"
end

-- One shared, read-only empty JSON array.
util.emptyArray = setmetatable({}, {
    __jsontype = "array",
    __newindex = function() error("util.emptyArray is read-only", 2) end,
})

-- Copies the list part of a table into a new JSON array, mapping each item through fn.
local function array_of(list, fn)
    local out = setmetatable({}, ArrayMeta)
    if type(list) ~= "table" then
        return out
    end
    for i = 1, #list do
        local item = list[i]
        if fn then
            item = fn(item)
        end
        if item ~= nil then
            out[#out + 1] = item
        end
    end
    return out
end
util.array_of = array_of

---------------------------------------------------------------------------------------------------
-- Encoders
---------------------------------------------------------------------------------------------------

function util.encode_one(value)
    if util.is_builder(value) then
        return value:toJSON()
    end
    return value
end

function util.encode_list(list)
    if type(list) ~= "table" or util.is_json_null(list) then
        return list
    end
    local out = setmetatable({}, ArrayMeta)
    for i = 1, #list do
        out[i] = util.encode_one(list[i])
    end
    return out
end

local function first_of(t, ...)
    for i = 1, select("#", ...) do
        local value = t[select(i, ...)]
        if value ~= nil then
            return value
        end
    end
    return nil
end

local function flag_value(value)
    if type(value) == "table" and value.bitfield ~= nil then
        return math.tointeger(value.bitfield) or 0
    end
    local number = tonumber(value)
    return number and math.tointeger(number) or 0
end

-- An id from an id, or from an object that carries one.
local function id_of(value)
    if type(value) == "table" then
        return value.id
    end
    return value
end

local function id_list(list)
    if util.is_json_null(list) then
        return list
    end
    return array_of(list, function(item)
        local id = id_of(item)
        return id ~= nil and tostring(id) or nil
    end)
end

-- Allowed mentions, from either spelling of each key.
function util.encode_allowed_mentions(options)
    if type(options) ~= "table" or util.is_json_null(options) then
        return options
    end
    local out = {}
    if options.parse ~= nil then
        out.parse = util.is_json_null(options.parse) and options.parse or array_of(options.parse)
    end
    if options.roles ~= nil then
        out.roles = id_list(options.roles)
    end
    if options.users ~= nil then
        out.users = id_list(options.users)
    end
    local replied = first_of(options, "replied_user", "repliedUser")
    if replied ~= nil then
        out.replied_user = replied == true
    end
    return out
end

-- A message reference from an id, a message object, or reference options in either spelling.
function util.encode_message_reference(reference, failIfNotExists)
    if reference == nil or util.is_json_null(reference) then
        return reference
    end
    local out = {}
    if type(reference) ~= "table" then
        out.message_id = tostring(reference)
    elseif first_of(reference, "message_id", "messageId") ~= nil then
        -- Reference options.
        out.message_id = first_of(reference, "message_id", "messageId")
        out.channel_id = first_of(reference, "channel_id", "channelId")
        out.guild_id = first_of(reference, "guild_id", "guildId")
        out.fail_if_not_exists = first_of(reference, "fail_if_not_exists", "failIfNotExists")
        out.type = reference.type
    else
        -- A message object: its own id, channel and guild (its `type` is the message's type, not
        -- a reference type, so it is not copied).
        out.message_id = reference.id
        out.channel_id = first_of(reference, "channel_id", "channelId")
        out.guild_id = first_of(reference, "guild_id", "guildId")
    end
    if out.fail_if_not_exists == nil and failIfNotExists ~= nil then
        out.fail_if_not_exists = failIfNotExists == true
    end
    return out
end

local function encode_attachment_descriptor(file, index)
    local flags = 0
    if file.flags ~= nil then
        flags = flag_value(file.flags)
    end
    if file.spoiler == true then
        flags = flags | AttachmentFlags.IsSpoiler
    end
    return {
        id = tostring(index),
        filename = file.filename or file.name,
        description = file.description,
        title = file.title,
        waveform = file.waveform,
        duration_secs = first_of(file, "duration", "duration_secs"),
        flags = flags ~= 0 and flags or nil,
    }
end

local function encode_shared_client_theme(theme)
    if util.is_builder(theme) then
        return theme:toJSON()
    end
    if type(theme) ~= "table" or util.is_json_null(theme) then
        return theme
    end
    return {
        colors = theme.colors,
        gradient_angle = first_of(theme, "gradientAngle", "gradient_angle"),
        base_mix = first_of(theme, "baseMix", "base_mix"),
        base_theme = first_of(theme, "baseTheme", "base_theme"),
    }
end

-- Moves a camelCase option to its API name unless the API name is already set.
local function rename(body, from, to, transform)
    local value = body[from]
    body[from] = nil
    if body[to] == nil and value ~= nil then
        body[to] = transform and transform(value) or value
    elseif body[to] ~= nil and transform then
        body[to] = transform(body[to])
    end
end

-- Turns message options (or a plain string) into a REST body.
function util.encode_message(contentOrOptions)
    local input = contentOrOptions
    if type(input) == "string" or type(input) == "number" then
        return { content = tostring(input) }
    end
    if type(input) ~= "table" then
        return {}
    end
    local body = {}
    for key, value in pairs(input) do
        body[key] = value
    end

    if body.flags ~= nil and not util.is_json_null(body.flags) then
        body.flags = flag_value(body.flags)
    end
    if body.embeds ~= nil then
        body.embeds = util.encode_list(body.embeds)
    end
    if body.components ~= nil then
        body.components = util.encode_list(body.components)
    end

    if type(body.files) == "table" then
        body.files = util.encode_list(body.files)
        local descriptors = {}
        local voice = false
        for i = 1, #body.files do
            local file = body.files[i]
            if type(file) == "table" then
                descriptors[#descriptors + 1] = encode_attachment_descriptor(file, #descriptors)
                if file.waveform ~= nil or file.duration ~= nil or file.duration_secs ~= nil then
                    voice = true
                end
            end
        end
        if #descriptors > 0 then
            local attachments = setmetatable({}, ArrayMeta)
            if type(body.attachments) == "table" and not util.is_json_null(body.attachments) then
                for i = 1, #body.attachments do
                    attachments[#attachments + 1] = body.attachments[i]
                end
            end
            for _, descriptor in ipairs(descriptors) do
                attachments[#attachments + 1] = descriptor
            end
            body.attachments = attachments
        end
        if voice then
            body.flags = flag_value(body.flags) | MessageFlags.IsVoiceMessage
        end
    elseif type(body.attachments) == "table" and not util.is_json_null(body.attachments) then
        body.attachments = array_of(body.attachments)
    end

    if body.sharedClientTheme ~= nil then
        if body.shared_client_theme == nil then
            body.shared_client_theme = encode_shared_client_theme(body.sharedClientTheme)
        end
        body.sharedClientTheme = nil
    end
    if type(body.poll) == "table" and not util.is_json_null(body.poll) then
        body.poll = util.encode_poll(body.poll)
    end

    rename(body, "allowedMentions", "allowed_mentions", util.encode_allowed_mentions)
    rename(body, "stickers", "sticker_ids", id_list)
    rename(body, "enforceNonce", "enforce_nonce")
    rename(body, "avatarURL", "avatar_url")

    -- A reply option ({ messageReference, failIfNotExists }) names the referenced message too.
    local reply = body.reply
    body.reply = nil
    local failIfNotExists = first_of(body, "fail_if_not_exists", "failIfNotExists")
    local reference = first_of(body, "message_reference", "messageReference")
    if reference == nil and type(reply) == "table" then
        reference = first_of(reply, "messageReference", "message_reference", "message")
        local replyFail = first_of(reply, "failIfNotExists", "fail_if_not_exists")
        if replyFail ~= nil then
            failIfNotExists = replyFail
        end
    end
    body.messageReference = nil
    if reference ~= nil then
        body.message_reference = util.encode_message_reference(reference, failIfNotExists)
        -- The flag now lives inside the reference, where the API reads it.
        body.failIfNotExists = nil
        body.fail_if_not_exists = nil
    end
    return body
end

function util.encode_poll_media(media)
    if type(media) == "string" then
        return { text = media }
    end
    if type(media) ~= "table" then
        return media
    end
    local out = { text = media.text }
    local emoji = media.emoji
    if type(emoji) == "string" then
        if emoji:match("^%d+$") then
            out.emoji = { id = emoji }
        else
            out.emoji = { name = emoji }
        end
    elseif type(emoji) == "table" then
        out.emoji = { id = emoji.id, name = emoji.name }
    end
    return out
end

function util.encode_poll_answer(answer)
    if type(answer) == "string" then
        return { poll_media = { text = answer } }
    end
    if type(answer) ~= "table" then
        return answer
    end
    local media = first_of(answer, "poll_media", "pollMedia")
    if media ~= nil then
        return { poll_media = util.encode_poll_media(media) }
    end
    return { poll_media = util.encode_poll_media({ text = answer.text, emoji = answer.emoji }) }
end

function util.encode_poll(options)
    if util.is_builder(options) then
        return options:toJSON()
    end
    return {
        question = util.encode_poll_media(options.question),
        answers = array_of(options.answers, util.encode_poll_answer),
        duration = options.duration,
        allow_multiselect = first_of(options, "allow_multiselect", "allowMultiselect"),
        layout_type = first_of(options, "layout_type", "layoutType"),
    }
end

---------------------------------------------------------------------------------------------------
-- Colours
---------------------------------------------------------------------------------------------------

function util.parse_hex(text)
    if type(text) ~= "string" then
        return nil
    end
    local digits = text:match("^#?(%x+)$")
    if not digits then
        return nil
    end
    if #digits == 3 then
        digits = digits:gsub("(%x)", "%1%1")
    elseif #digits ~= 6 then
        return nil
    end
    return tonumber(digits, 16)
end

function util.resolveColor(color)
    local kind = type(color)
    if color == nil then
        return 0
    elseif kind == "number" then
        return math.tointeger(color) or color
    elseif kind == "table" then
        if type(color[1]) == "number" then
            local r, g, b = color[1], tonumber(color[2]) or 0, tonumber(color[3]) or 0
            local value = r * 65536 + g * 256 + b
            return math.tointeger(value) or value
        end
        local value = tonumber(color.bitfield) or tonumber(color.color)
        return value and (math.tointeger(value) or value) or 0
    elseif kind == "string" then
        local named = enums.Colors[color]
        if type(named) == "number" then
            return named
        end
        -- A plain run of digits is a decimal number unless it has exactly six digits, which is
        -- read as a hex colour written without "#".
        local digits_only = color:match("^%d+$") ~= nil
        if not digits_only or #color == 6 then
            local hex = util.parse_hex(color)
            if hex then
                return hex
            end
        end
        local number = tonumber(color)
        if number then
            return math.tointeger(number) or number
        end
        return 0
    end
    return 0
end

function util.resolveRoleColor(value)
    if util.is_json_null(value) then
        return util.null
    end
    return util.resolveColor(value)
end

function util.resolveRoleColors(colors)
    if type(colors) ~= "table" then
        return {}
    end
    local out = {}
    local primary = first_of(colors, "primaryColor", "primary_color", "primary")
    local secondary = first_of(colors, "secondaryColor", "secondary_color")
    local tertiary = first_of(colors, "tertiaryColor", "tertiary_color")
    if primary ~= nil then
        out.primary_color = util.is_json_null(primary) and 0 or util.resolveColor(primary)
    end
    if secondary ~= nil then
        out.secondary_color = util.resolveRoleColor(secondary)
    end
    if tertiary ~= nil then
        out.tertiary_color = util.resolveRoleColor(tertiary)
    end
    return out
end

function util.encodeRoleOptions(options)
    local out = {}
    if type(options) ~= "table" then
        return out
    end
    for key, value in pairs(options) do
        out[key] = value
    end
    if out.colors ~= nil then
        out.colors = util.resolveRoleColors(out.colors)
    elseif out.color ~= nil then
        out.colors = {
            primary_color = util.resolveColor(out.color),
            secondary_color = util.null,
            tertiary_color = util.null,
        }
        out.color = nil
    end
    return out
end

---------------------------------------------------------------------------------------------------
-- Codes, images and emojis
---------------------------------------------------------------------------------------------------

local function last_path_segment(text)
    local trimmed = text:gsub("/+$", "")
    return trimmed:match("([^/]+)$")
end

function util.resolveCode(data, pattern)
    if type(data) ~= "string" then
        return data
    end
    local captured = pattern and data:match(pattern)
    if captured then
        return captured
    end
    return last_path_segment(data) or data
end

function util.resolveInviteCode(data)
    if type(data) ~= "string" then
        return data
    end
    return data:match("discord%.gg/([%w%-]+)")
        or data:match("discord%.com/invite/([%w%-]+)")
        or data:match("discordapp%.com/invite/([%w%-]+)")
        or data:match("invite/([%w%-]+)")
        or last_path_segment(data)
        or data
end

function util.resolveGuildTemplateCode(data)
    if type(data) ~= "string" then
        return data
    end
    return data:match("discord%.new/([%w%-]+)")
        or data:match("discord%.com/template/([%w%-]+)")
        or data:match("template/([%w%-]+)")
        or last_path_segment(data)
        or data
end

function util.resolveBase64(data)
    if type(data) == "string" and data:sub(1, 5) == "data:" then
        return data
    end
    return "data:image/jpeg;base64," .. tostring(data)
end

function util.resolveImage(image)
    if image == nil then
        return nil
    end
    if util.is_builder(image) then
        image = image:toJSON()
    end
    if type(image) == "table" then
        return image.url or image.attachment or image
    end
    if type(image) == "string" and image:match("^[Hh][Tt][Tt][Pp][Ss]?://") then
        return image
    end
    return util.resolveBase64(image)
end

function util.parseEmoji(text)
    if type(text) ~= "string" then
        return util.resolvePartialEmoji(text)
    end
    local animated, name, id = text:match("^<(a?):([%w_]+):(%d+)>$")
    if name then
        return { animated = animated == "a", name = name, id = id }
    end
    return { animated = false, name = text, id = nil }
end

function util.resolvePartialEmoji(emoji)
    if type(emoji) == "table" then
        return { id = emoji.id, name = emoji.name, animated = emoji.animated == true }
    end
    if type(emoji) == "string" then
        return util.parseEmoji(emoji)
    end
    return { animated = false }
end

function util.resolveGuildEmoji(guild, emoji)
    local partial = util.resolvePartialEmoji(emoji)
    local manager = type(guild) == "table" and guild.emojis
    if partial.id ~= nil and type(manager) == "table" then
        local cache = manager.cache or manager
        if type(cache) == "table" and type(cache.get) == "function" then
            local cached = cache:get(partial.id)
            if cached ~= nil then
                return cached
            end
        end
    end
    return partial
end

---------------------------------------------------------------------------------------------------
-- Errors
---------------------------------------------------------------------------------------------------

function util.makeError(data)
    data = type(data) == "table" and data or {}
    return {
        name = data.name or "Error",
        message = data.message or "",
        stack = data.stack,
        code = data.code,
    }
end

function util.makePlainError(err)
    if type(err) ~= "table" then
        return { name = "Error", message = tostring(err) }
    end
    return {
        name = err.name or "Error",
        message = err.message or tostring(err),
        stack = err.stack,
    }
end

function util.public_error(err)
    return errors.public_message(err)
end

---------------------------------------------------------------------------------------------------
-- Text
---------------------------------------------------------------------------------------------------

function util.toSnakeCase(text)
    local out = tostring(text):gsub("%u", function(c) return "_" .. c:lower() end)
    out = out:gsub("%s+", "_")
    out = out:gsub("^_", "")
    return out
end

-- Copies obj one level flat: nested plain tables are spread into "outer.inner" keys.
function util.flatten(obj, props)
    local out = {}
    if type(obj) ~= "table" then
        return out
    end
    for key, value in pairs(obj) do
        if type(value) == "table" and value.__index == nil then
            for inner, inner_value in pairs(value) do
                out[tostring(key) .. "." .. tostring(inner)] = inner_value
            end
        else
            out[key] = value
        end
    end
    if type(props) == "table" then
        local listed = {}
        if #props > 0 then
            listed = props
        else
            for key in pairs(props) do
                listed[#listed + 1] = key
            end
        end
        for _, key in ipairs(listed) do
            out[key] = obj[key]
        end
    end
    return out
end

function util.verifyString(data, errorType, errorMessage, allowEmpty)
    if type(data) ~= "string" then
        error(errorMessage or "Expected a string", 2)
    end
    if data == "" and allowEmpty ~= true then
        error(errorMessage or "Expected a non-empty string", 2)
    end
    return data
end

function util.basename(path, ext)
    local base = tostring(path):match("([^/\\]*)$") or ""
    if type(ext) == "string" and ext ~= "" and #base >= #ext and base:sub(-#ext) == ext then
        base = base:sub(1, #base - #ext)
    end
    return base
end

function util.findName(data)
    if type(data) == "string" then
        return util.basename(data)
    end
    if type(data) == "table" then
        if data.name ~= nil then
            return data.name
        end
        if data.filename ~= nil then
            return data.filename
        end
        local path = data.path or data.attachment
        if type(path) == "string" then
            return util.basename(path)
        end
    end
    return "file"
end

function util.cleanContent(text, context)
    if type(text) == "table" and type(text.cleanContent) == "function" then
        return text:cleanContent()
    end
    text = tostring(text or "")
    local users = type(context) == "table" and type(context.mentions) == "table"
        and context.mentions.users
    if type(users) == "table" and type(users.get) == "function" then
        return (text:gsub("<@!?(%d+)>", function(id)
            local user = users:get(id)
            if user == nil then
                return nil
            end
            return "@" .. tostring(user.globalName or user.username or id)
        end))
    end
    text = text:gsub("<@!?(%d+)>", "@%1")
    text = text:gsub("<@&(%d+)>", "@%1")
    text = text:gsub("<#(%d+)>", "#%1")
    return text
end

function util.cleanCodeBlockContent(text)
    return (tostring(text):gsub("```", "`\u{200B}``"))
end

function util.parseWebhookURL(url)
    if type(url) ~= "string" then
        return false
    end
    local id, token = url:match("/webhooks/(%d+)/([%w_%-]+)")
    if not id then
        return false
    end
    return { id = id, token = token }
end

function util.join_args(args, startIndex, fallback)
    local parts = {}
    if type(args) == "table" then
        for i = startIndex or 1, #args do
            parts[#parts + 1] = tostring(args[i])
        end
    end
    local text = table.concat(parts, " ")
    if text == "" then
        return fallback
    end
    return text
end

function util.permission_name(bit)
    local value = bit
    if type(bit) == "string" then
        value = enums.PermissionFlagsBits[bit] or tonumber(bit)
    end
    for name, flag in pairs(enums.PermissionFlagsBits) do
        if flag == value then
            return (name:gsub("(%l)(%u)", "%1 %2"))
        end
    end
    return "that permission"
end

---------------------------------------------------------------------------------------------------
-- Channels and sorting
---------------------------------------------------------------------------------------------------

function util.getSortableGroupTypes(channelType)
    local T = enums.ChannelType
    if channelType == T.GuildText or channelType == T.GuildAnnouncement
        or channelType == T.GuildForum or channelType == T.GuildMedia then
        return { T.GuildText, T.GuildAnnouncement, T.GuildForum, T.GuildMedia }
    end
    if channelType == T.GuildVoice or channelType == T.GuildStageVoice then
        return { T.GuildVoice, T.GuildStageVoice }
    end
    return { channelType }
end

function util.moveElementInArray(array, element, newIndex, offset)
    if type(array) ~= "table" then
        return -1
    end
    local index
    for i = 1, #array do
        if array[i] == element then
            index = i
            break
        end
    end
    if not index then
        return -1
    end
    local target = offset and (index + newIndex) or newIndex
    table.remove(array, index)
    target = math.max(1, math.min(#array + 1, math.floor(target)))
    table.insert(array, target, element)
    return target
end

local function values_of(collection)
    local values = {}
    if type(collection) ~= "table" then
        return values
    end
    if type(collection.values) == "function" then
        return collection:values()
    end
    for _, value in pairs(collection) do
        values[#values + 1] = value
    end
    return values
end

function util.discordSort(collection)
    local values = values_of(collection)
    local sorted = {}
    for i = 1, #values do
        sorted[i] = values[i]
    end
    local function position(value)
        return tonumber(value.rawPosition) or tonumber(value.position) or 0
    end
    table.sort(sorted, function(a, b)
        local pa, pb = position(a), position(b)
        if pa ~= pb then
            return pa < pb
        end
        return tostring(a.id) < tostring(b.id)
    end)
    return sorted
end

function util.transformResolved(resolved)
    local out = {}
    if type(resolved) == "table" then
        for key, value in pairs(resolved) do
            out[key] = value
        end
    end
    return out
end

function util.resolveSKUId(sku)
    if type(sku) == "table" then
        return sku.id
    end
    return sku
end

function util.count(value)
    if type(value) ~= "table" then
        return 0
    end
    if type(value.size) == "function" then
        local ok, size = pcall(value.size, value)
        if ok and type(size) == "number" then
            return size
        end
    end
    if type(value._size) == "number" then
        return value._size
    end
    return #value
end

---------------------------------------------------------------------------------------------------
-- REST
---------------------------------------------------------------------------------------------------

-- Adapts a (error, value, response) user callback to a raw REST callback, wrapping the decoded
-- data into a structure when wrap_fn succeeds.
function util.with_wrapped(client, wrap_fn, callback)
    if type(callback) ~= "function" then
        return nil
    end
    return function(err, data, response)
        if err then
            return callback(err, nil, response)
        end
        local result = data
        if type(data) == "table" and type(wrap_fn) == "function" then
            local ok, wrapped = pcall(wrap_fn, client, data)
            if ok and wrapped ~= nil then
                result = wrapped
            end
        end
        return callback(nil, result, response)
    end
end

function util.request(client, method, path, body, callback)
    if client == nil then
        error("util.request requires a client", 2)
    end
    if body == nil then
        body = {}
    end
    if callback ~= nil then
        return client:fetch(method, path, body, callback)
    end
    return client:_rest(method, path, body)
end

-- Scans a JSON text for the end of a string that starts at i (the opening quote); returns the
-- index of the closing quote.
local function skip_string(text, i)
    local j = i + 1
    local n = #text
    while j <= n do
        local c = text:byte(j)
        if c == 92 then -- backslash
            j = j + 2
        elseif c == 34 then -- quote
            return j
        else
            j = j + 1
        end
    end
    return n
end

-- The value of the key "id" that belongs to the object itself (not to one nested in it), when it
-- is a string of digits.
local function own_id(object_text)
    local depth = 0
    local i = 1
    local n = #object_text
    while i <= n do
        local c = object_text:byte(i)
        if c == 34 then
            local close = skip_string(object_text, i)
            if depth == 1 and object_text:sub(i, close) == '"id"' then
                local value = object_text:match('^%s*:%s*"(%d+)"', close + 1)
                if value then
                    return value
                end
            end
            i = close + 1
        else
            if c == 123 or c == 91 then
                depth = depth + 1
            elseif c == 125 or c == 93 then
                depth = depth - 1
            end
            i = i + 1
        end
    end
    return nil
end

-- Message ids of a JSON array of messages read as text. Only each message's own "id" counts, so
-- ids of mentioned users or nested objects that come before it are never taken for it.
function util.message_ids_from_json(body)
    local ids = util.array()
    if type(body) ~= "string" then
        return ids
    end
    local start = body:find("%S")
    if not start or body:sub(start, start) ~= "[" then
        return ids
    end
    local seen = {}
    local depth = 0
    local object_start
    local i = start
    local n = #body
    while i <= n do
        local c = body:byte(i)
        if c == 34 then
            i = skip_string(body, i)
        elseif c == 91 or c == 123 then
            depth = depth + 1
            if c == 123 and depth == 2 then
                object_start = i
            end
        elseif c == 93 or c == 125 then
            if c == 125 and depth == 2 and object_start then
                local object_text = body:sub(object_start, i)
                if object_text:find('"channel_id"', 1, true) then
                    local id = own_id(object_text)
                    if id and not seen[id] then
                        seen[id] = true
                        ids[#ids + 1] = id
                    end
                end
                object_start = nil
            end
            depth = depth - 1
            if depth == 0 then
                break
            end
        end
        i = i + 1
    end
    return ids
end

---------------------------------------------------------------------------------------------------
-- Durations
---------------------------------------------------------------------------------------------------

local UNIT_SECONDS = { [""] = 1, s = 1, m = 60, h = 3600, d = 86400, w = 604800 }

function util.parse_duration_ms(value)
    if type(value) == "number" then
        return value
    end
    if type(value) ~= "string" then
        return nil
    end
    local digits, unit = value:match("^%s*(%d+)%s*(%a?)%s*$")
    if not digits then
        return nil
    end
    local seconds = UNIT_SECONDS[unit:lower()]
    if not seconds then
        return nil
    end
    return tonumber(digits) * seconds * 1000
end

util.MAX_TIMEOUT_MS = 28 * 86400 * 1000

local function iso_utc(seconds)
    return os.date("!%Y-%m-%dT%H:%M:%S+00:00", seconds)
end
util.iso_utc = iso_utc

-- The time at which a member timeout of the given length ends, as the API expects it.
function util.timeout_until(duration)
    if duration == nil or duration == false or duration == 0 then
        return util.null
    end
    if type(duration) == "string" and duration:find("T", 1, true) then
        return duration
    end
    local ms = util.parse_duration_ms(duration)
    if type(ms) ~= "number" or ms < 1 then
        return nil
    end
    if ms > util.MAX_TIMEOUT_MS then
        ms = util.MAX_TIMEOUT_MS
    end
    return iso_utc(os.time() + math.floor(ms / 1000))
end

-- Days from 1970-01-01 to a civil date (proleptic Gregorian calendar), without the C library's
-- local time zone.
local function days_from_civil(y, m, d)
    if m <= 2 then
        y = y - 1
    end
    local era = (y >= 0 and y or y - 399) // 400
    local yoe = y - era * 400
    local mp = (m + 9) % 12
    local doy = (153 * mp + 2) // 5 + d - 1
    local doe = yoe * 365 + yoe // 4 - yoe // 100 + doy
    return era * 146097 + doe - 719468
end

-- Milliseconds since the Unix epoch of an ISO 8601 time such as "2024-05-01T12:00:00.123+02:00":
-- the fraction is kept as milliseconds and an offset ("Z", "+02:00", "-0530") is applied, so
-- the result never depends on the machine's time zone. A number is taken as milliseconds
-- already; anything else gives nil.
function util.iso_ms(value)
    if type(value) == "number" then
        return value
    end
    if type(value) ~= "string" then
        return nil
    end
    local y, mo, d, rest = value:match("^%s*(%d%d%d%d)%-(%d%d)%-(%d%d)(.*)$")
    if not y then
        return nil
    end
    local h, mi, s = 0, 0, 0
    local time_h, time_mi, time_s, after = rest:match("^[Tt ](%d%d):(%d%d):?(%d?%d?)(.*)$")
    if time_h then
        h, mi, s = tonumber(time_h), tonumber(time_mi), tonumber(time_s) or 0
        rest = after
    end
    local ms = 0
    local fraction, after_fraction = rest:match("^[%.,](%d+)(.*)$")
    if fraction then
        ms = tonumber((fraction .. "00"):sub(1, 3))
        rest = after_fraction
    end
    local offset = 0
    local sign, oh, om = rest:match("^([%+%-])(%d%d):?(%d%d)")
    if sign then
        offset = tonumber(oh) * 60 + tonumber(om)
        if sign == "-" then
            offset = -offset
        end
    end
    local days = days_from_civil(tonumber(y), tonumber(mo), tonumber(d))
    return ((days * 86400 + h * 3600 + mi * 60 + s) - offset * 60) * 1000 + ms
end

-- The UTC text ("%Y-%m-%dT%H:%M:%S+00:00") of a time in milliseconds, nil for a non-number.
function util.iso_from_ms(ms)
    if type(ms) ~= "number" then
        return nil
    end
    return os.date("!%Y-%m-%dT%H:%M:%S+00:00", ms // 1000)
end

-- The current time in milliseconds (whole seconds times 1000).
function util.now_ms()
    return os.time() * 1000
end

-- The REST API base that the client handles use: KILN_DISCORD_API when it passes the native
-- checks (a value that is set but unusable raises the handle's error), else Discord's. Requests
-- made outside a handle (webhooks, the recommended shard count) go to the same host, so a token
-- never leaves for a base the handles would refuse.
function util.api_base()
    local native = package.loaded["_discord"]
    if type(native) ~= "table" then
        local ok, loaded = pcall(require, "_discord")
        native = ok and loaded or nil
    end
    if type(native) == "table" and type(native.api_base) == "function" then
        return native.api_base()
    end
    return "https://discord.com/api/v10"
end

return util
