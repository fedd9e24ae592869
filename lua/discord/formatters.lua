-- Markdown, mention, link and timestamp formatting for message text.

local Formatters = {}

local WEB_BASE = "https://discord.com"
Formatters.WebBase = WEB_BASE

Formatters.HeadingLevel = { One = 1, Two = 2, Three = 3 }
Formatters.TimestampStyles = {
    ShortTime = "t",
    LongTime = "T",
    ShortDate = "d",
    LongDate = "D",
    ShortDateTime = "f",
    LongDateTime = "F",
    RelativeTime = "R",
}
Formatters.Faces = {
    Shrug = "¯\\_(ツ)_/¯",
    Tableflip = "(╯°□°)╯︵ ┻━┻",
    Unflip = "┬─┬ノ(º_ºノ)",
}

-- Mentions and links -----------------------------------------------------------------------------

function Formatters.userMention(id)
    return "<@" .. tostring(id) .. ">"
end

function Formatters.channelMention(id)
    return "<#" .. tostring(id) .. ">"
end

function Formatters.roleMention(id)
    return "<@&" .. tostring(id) .. ">"
end

function Formatters.slashCommandMention(name, id)
    return "</" .. tostring(name) .. ":" .. tostring(id) .. ">"
end

function Formatters.chatInputApplicationCommandMention(name, a, b, c)
    if c ~= nil then
        return "</" .. tostring(name) .. " " .. tostring(a) .. " " .. tostring(b) .. ":"
            .. tostring(c) .. ">"
    end
    if b ~= nil then
        return "</" .. tostring(name) .. " " .. tostring(a) .. ":" .. tostring(b) .. ">"
    end
    return Formatters.slashCommandMention(name, a)
end

function Formatters.channelLink(channelId, guildId)
    return WEB_BASE .. "/channels/" .. tostring(guildId or "@me") .. "/" .. tostring(channelId)
end

function Formatters.messageLink(channelId, messageId, guildId)
    return Formatters.channelLink(channelId, guildId) .. "/" .. tostring(messageId)
end

function Formatters.applicationDirectory(applicationId, skuId)
    local url = WEB_BASE .. "/application-directory/" .. tostring(applicationId)
    if skuId ~= nil then
        url = url .. "/store/" .. tostring(skuId)
    end
    return url
end

function Formatters.formatEmoji(name, id, animated)
    return "<" .. (animated and "a" or "") .. ":" .. tostring(name) .. ":" .. tostring(id) .. ">"
end
Formatters.emoji = Formatters.formatEmoji

-- Lists ------------------------------------------------------------------------------------------

local function render_list(items, ordered, start, level, lines)
    local number = start
    for _, item in ipairs(items) do
        if type(item) == "table" then
            render_list(item, ordered, 1, level + 1, lines)
        else
            local marker = ordered and (tostring(number) .. ". ") or "- "
            lines[#lines + 1] = string.rep("  ", level) .. marker .. tostring(item)
            number = number + 1
        end
    end
end

function Formatters.list(items, options)
    options = type(options) == "table" and options or {}
    local lines = {}
    render_list(type(items) == "table" and items or {}, options.ordered == true,
        tonumber(options.start) or 1, tonumber(options.indent) or 0, lines)
    return table.concat(lines, "\n")
end

function Formatters.orderedList(items, start)
    return Formatters.list(items, { ordered = true, start = start or 1 })
end

function Formatters.unorderedList(items)
    return Formatters.list(items, { ordered = false })
end

-- Timestamps -------------------------------------------------------------------------------------

function Formatters.time(t, style)
    local seconds
    if type(t) == "table" and type(t.getTime) == "function" then
        seconds = t:getTime() / 1000
    elseif type(t) == "number" then
        seconds = t > 100000000000 and t / 1000 or t
    else
        seconds = os.time()
    end
    local text = "<t:" .. string.format("%d", math.floor(seconds))
    if style ~= nil then
        text = text .. ":" .. tostring(style)
    end
    return text .. ">"
end
Formatters.timestamp = Formatters.time

-- Markdown ---------------------------------------------------------------------------------------

local function wrap(marker)
    return function(text)
        return marker .. tostring(text) .. marker
    end
end

Formatters.bold = wrap("**")
Formatters.italic = wrap("*")
Formatters.underline = wrap("__")
Formatters.underscore = Formatters.underline
Formatters.strikethrough = wrap("~~")
Formatters.spoiler = wrap("||")
Formatters.inlineCode = wrap("`")

function Formatters.codeBlock(languageOrText, text)
    if text == nil then
        return "```\n" .. tostring(languageOrText) .. "\n```"
    end
    return "```" .. tostring(languageOrText) .. "\n" .. tostring(text) .. "\n```"
end

function Formatters.quote(text)
    return "> " .. tostring(text)
end

function Formatters.blockQuote(text)
    return ">>> " .. tostring(text)
end

function Formatters.hyperlink(content, url)
    return "[" .. tostring(content) .. "](" .. tostring(url) .. ")"
end

function Formatters.hideLinkEmbed(url)
    return "<" .. tostring(url) .. ">"
end

function Formatters.heading(text, level)
    level = math.tointeger(tonumber(level) or 1) or 1
    level = math.max(1, math.min(3, level))
    return string.rep("#", level) .. " " .. tostring(text)
end

function Formatters.subtext(text)
    return "-# " .. tostring(text)
end

-- Escaping ---------------------------------------------------------------------------------------

-- Applies fn to every line of text, keeping the line breaks.
local function each_line(text, fn)
    local out = {}
    for line in (tostring(text) .. "\n"):gmatch("([^\n]*)\n") do
        out[#out + 1] = fn(line)
    end
    return table.concat(out, "\n")
end

function Formatters.escapeMarkdown(text)
    return (tostring(text):gsub("([\\`%*_~|])", "\\%1"))
end

function Formatters.escapeCodeBlock(text)
    return (tostring(text):gsub("```", "``\\`"))
end

function Formatters.escapeInlineCode(text)
    return (tostring(text):gsub("`", "\\`"))
end

function Formatters.escapeHeading(text)
    return each_line(text, function(line)
        return (line:gsub("^(%s*)(#+)", "%1\\%2"))
    end)
end

function Formatters.escapeBulletedList(text)
    return each_line(text, function(line)
        return (line:gsub("^(%s*)%- ", "%1\\- "))
    end)
end

function Formatters.escapeNumberedList(text)
    return each_line(text, function(line)
        return (line:gsub("^(%s*%d+)%. ", "%1\\. "))
    end)
end

function Formatters.escapeMaskedLink(text)
    return (tostring(text):gsub("([%[%]])", "\\%1"))
end

function Formatters.escapeBold(text)
    return (tostring(text):gsub("%*%*", "\\*\\*"))
end

function Formatters.escapeUnderline(text)
    return (tostring(text):gsub("__", "\\_\\_"))
end

function Formatters.escapeSpoiler(text)
    return (tostring(text):gsub("||", "\\|\\|"))
end

function Formatters.escapeStrikethrough(text)
    return (tostring(text):gsub("~~", "\\~\\~"))
end

function Formatters.escapeItalic(text)
    return (tostring(text):gsub("([%*_])", "\\%1"))
end

return Formatters
