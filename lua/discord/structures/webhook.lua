-- Webhooks: `Webhook` (a webhook the API describes, acting through the bot's client),
-- `InteractionWebhook` (the follow-up webhook of an interaction) and `WebhookClient` (a webhook
-- used on its own, by URL or id and token, with neither a client nor the bot's token).
--
-- Invariants
--   * Ids and tokens enter paths as single percent-encoded segments, so a token can never add a
--     segment or a query to a request.
--   * `WebhookClient` sends through the `http` module only: no Authorization header, ever. A
--     message with files goes out as multipart/form-data (payload_json, then files[0], files[1],
--     ...), its attachment descriptors numbered like the file parts.
--   * A webhook's token is never part of its string form.

local base = require("discord.structures.base")
local util = require("discord.util")

local field = base.field

-- The REST API base of webhook URLs: the one the client handles use.
local api_base = util.api_base

local function Routes()
    return require("discord.rest").Routes
end

-- "/webhooks/{id}" plus "/{token}" when there is one.
local function webhook_path(id, token)
    if token ~= nil and token ~= "" then
        return Routes().webhook(id, token)
    end
    return Routes().webhook(id)
end

-- The URL of a webhook from its id and token (nil without an id).
local function webhook_url(id, token)
    if id == nil then
        return nil
    end
    return api_base() .. webhook_path(id, token)
end

-- The query of an execute or message request: thread_id, and wait for a created message.
local function message_query(options, wait)
    local thread = nil
    if type(options) == "table" then
        thread = options.threadId or options.thread_id
        if type(thread) == "table" then
            thread = thread.id
        end
        if options.wait ~= nil then
            wait = options.wait == true
        end
    end
    return Routes().orderedQuery({ { "wait", wait or nil }, { "thread_id", thread } })
end

-- The body of a webhook message: the message encoding, without the query-only options.
local function message_body(contentOrOptions)
    local body = util.encode_message(contentOrOptions)
    body.threadId, body.thread_id, body.wait = nil, nil, nil
    if body.threadName ~= nil then
        body.thread_name = body.thread_name or body.threadName
        body.threadName = nil
    end
    if body.appliedTags ~= nil then
        body.applied_tags = body.applied_tags or body.appliedTags
        body.appliedTags = nil
    end
    return body
end

local function Message()
    return require("discord.message")
end

---------------------------------------------------------------------------------------------------
-- Webhook
---------------------------------------------------------------------------------------------------

local Webhook = base.define("Webhook", {
    fields = base.fields({ "channelId", "guildId", "applicationId" }, {
        url = function(self)
            return field(self, "url") or webhook_url(rawget(self, "id"), rawget(self, "token"))
        end,
        owner = base.cached("owner", function(self)
            local data = field(self, "user")
            if type(data) ~= "table" then
                return nil
            end
            return require("discord.user").wrap(self.client, data)
        end),
        sourceGuild = "source_guild",
        sourceChannel = "source_channel",
    }),
    computed = { "owner" },
})

Webhook.ApiBase = DEFAULT_API_BASE
Webhook.apiBase = api_base

function Webhook.wrapMany(client, list)
    local Collection = require("discord.collection")
    local out = Collection.new()
    for _, item in ipairs(type(list) == "table" and list or {}) do
        local webhook = Webhook.wrap(client, item)
        if webhook ~= nil and rawget(webhook, "id") ~= nil then
            out:set(tostring(rawget(webhook, "id")), webhook)
        end
    end
    return out
end

function Webhook:path(suffix)
    return webhook_path(rawget(self, "id"), rawget(self, "token")) .. (suffix or "")
end

-- Sends a request through the client; with a callback the reply goes through wrap (when given).
local function request(self, method, path, body, callback, wrap)
    if callback == nil then
        self.client:_rest(method, path, body)
        return self
    end
    util.request(self.client, method, path, body, util.with_wrapped(self.client, wrap, callback))
    return self
end

local function wrap_message(client, data)
    return Message().wrap(client, data)
end

-- Executes the webhook. With a callback the created message is asked for (wait) and given.
function Webhook:send(contentOrOptions, callback)
    local path = self:path(message_query(contentOrOptions, callback ~= nil))
    return request(self, "POST", path, message_body(contentOrOptions), callback, wrap_message)
end

-- Edits the webhook: with its token when known; moving it to another channel needs the bot's
-- authorisation, so such an edit goes to the path without the token.
function Webhook:edit(options, callback)
    local body = require("discord.typedefs").WebhookEditOptions(options or {})
    local path = self:path()
    if body.channel_id ~= nil then
        path = webhook_path(rawget(self, "id"))
    end
    return request(self, "PATCH", path, body, callback, function(_, data)
        base.replace(self, data)
        return self
    end)
end

Webhook["delete"] = function(self, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return request(self, "DELETE", self:path(), { _reason = reason }, callback)
end

local function message_path(self, id, options)
    local query = ""
    if type(options) == "table" and (options.threadId or options.thread_id) ~= nil then
        query = message_query(options, false)
    end
    return self:path("/messages/" .. Routes().segment(id or "@original")) .. query
end

function Webhook:fetchMessage(id, callback, options)
    if type(id) == "table" then
        id = id.id
    end
    return request(self, "GET", message_path(self, id, options), "", callback, wrap_message)
end

function Webhook:editMessage(id, contentOrOptions, callback)
    if type(id) == "table" then
        id = id.id
    end
    return request(self, "PATCH", message_path(self, id, contentOrOptions),
        message_body(contentOrOptions), callback, wrap_message)
end

function Webhook:deleteMessage(id, callback, options)
    if type(id) == "table" then
        id = id.id
    end
    return request(self, "DELETE", message_path(self, id, options), {}, callback)
end

function Webhook:sendSlackMessage(body, callback)
    return request(self, "POST", self:path("/slack"), body or {}, callback)
end

function Webhook:isIncoming()
    return field(self, "type") == 1
end

function Webhook:isUserCreated()
    return field(self, "type") == 1 and field(self, "application_id") == nil
end

function Webhook:isApplicationCreated()
    return field(self, "application_id") ~= nil
end

function Webhook:isChannelFollower()
    return field(self, "type") == 2
end

function Webhook:avatarURL(options)
    local avatar = field(self, "avatar")
    if avatar == nil then
        return nil
    end
    return require("discord.cdn").new():avatar(rawget(self, "id"), avatar, options)
end

function Webhook:channel()
    local id = field(self, "channel_id")
    return id and self.client and self.client.channels:get(id) or nil
end

function Webhook:guild()
    local id = field(self, "guild_id")
    return id and self.client and self.client.guilds:get(id) or nil
end

function Webhook:createdTimestamp()
    return require("discord.snowflake").SnowflakeUtil.timestamp(rawget(self, "id"))
end

function Webhook:createdAt()
    return require("discord.snowflake").Snowflake.new(rawget(self, "id")):createdAt()
end

function Webhook:toJSON()
    return self.raw
end

Webhook.__tostring = function(self)
    return "Webhook(" .. tostring(rawget(self, "name") or rawget(self, "id")) .. ")"
end

---------------------------------------------------------------------------------------------------
-- InteractionWebhook
---------------------------------------------------------------------------------------------------

-- The webhook of an interaction: the application id and the interaction token.
local InteractionWebhook = base.define("InteractionWebhook", {
    fields = {
        url = function(self)
            return webhook_url(rawget(self, "id"), rawget(self, "token"))
        end,
    },
})

InteractionWebhook.path = Webhook.path
InteractionWebhook.send = Webhook.send
InteractionWebhook.fetchMessage = Webhook.fetchMessage
InteractionWebhook.editMessage = Webhook.editMessage
InteractionWebhook.deleteMessage = Webhook.deleteMessage

InteractionWebhook.__tostring = function(self)
    return "InteractionWebhook(" .. tostring(rawget(self, "id")) .. ")"
end

---------------------------------------------------------------------------------------------------
-- WebhookClient
---------------------------------------------------------------------------------------------------

local WebhookClient = util.class("WebhookClient")

-- new(url) / new({ url }) / new({ id, token }) / new(id, token).
function WebhookClient.new(idOrOptions, token)
    local self = setmetatable({}, WebhookClient)
    if type(idOrOptions) == "table" then
        self.options = idOrOptions
        self.id, self.token, self.url = idOrOptions.id, idOrOptions.token, idOrOptions.url
    elseif token == nil and type(idOrOptions) == "string" and idOrOptions:find("/webhooks/", 1, true) then
        self.options = { url = idOrOptions }
        self.url = idOrOptions
    else
        self.id, self.token = idOrOptions, token
    end
    if self.url ~= nil and (self.id == nil or self.token == nil) then
        local parsed = util.parseWebhookURL(self.url)
        if parsed then
            self.id = self.id or parsed.id
            self.token = self.token or parsed.token
        end
    end
    if self.id ~= nil and type(self.id) == "number" then
        self.id = string.format("%d", math.tointeger(self.id) or 0)
    end
    if self.url == nil and self.id ~= nil and self.token ~= nil then
        self.url = webhook_url(self.id, self.token)
    end
    self.rest = require("discord.rest")
    return self
end

WebhookClient.__tostring = function(self)
    return "WebhookClient(" .. tostring(self.id) .. ")"
end

local function noop() end

local function base_url(self, level)
    local url = self.url
    if type(url) ~= "string" or url == "" then
        error("WebhookClient needs a URL, or an id and a token", level + 1)
    end
    -- A query or fragment given with the URL is not part of the webhook's path.
    return (url:gsub("[?#].*$", ""):gsub("/+$", ""))
end

-- A boundary that appears in none of the texts.
local function boundary_for(texts)
    local boundary = "----RavelinWebhookBoundary7MA4YWxkTrZu0gW"
    local function clashes()
        for _, text in ipairs(texts) do
            if text:find(boundary, 1, true) then
                return true
            end
        end
        return false
    end
    while clashes() do
        boundary = boundary .. string.format("%08x", math.random(0, 0x7fffffff))
    end
    return boundary
end

local function header_safe(text)
    return (tostring(text):gsub('[\r\n"]', "_"))
end

-- The files of a message body that carry data, in order, each with the id of the attachment
-- descriptor the message encoder gave it ("0", "1", ... over the file tables).
local function upload_files(files)
    local kept = {}
    local tableIndex = 0
    for _, file in ipairs(type(files) == "table" and files or {}) do
        if type(file) == "table" then
            local data = file.data
            if data == nil then
                data = file.source
            end
            if (type(data) == "string" or type(data) == "number") and tostring(data) ~= "" then
                local filename = file.filename or file.name
                if type(filename) ~= "string" or filename == "" then
                    filename = "file" .. (#kept + 1)
                end
                kept[#kept + 1] = {
                    descriptor = tostring(tableIndex),
                    filename = filename,
                    data = tostring(data),
                    contentType = file.contentType or file.content_type,
                    description = file.description,
                }
            end
            tableIndex = tableIndex + 1
        end
    end
    return kept, tableIndex
end

-- The multipart/form-data form of a message body with files: (body text, Content-Type).
function WebhookClient.multipart(body)
    local json = require("json")
    local files, described = upload_files(body.files)
    local payload = {}
    for key, value in pairs(body) do
        payload[key] = value
    end
    payload.files = nil
    -- The encoder described every file table at the end of `attachments`; keep the descriptors of
    -- the files that are sent, numbered by their part.
    local attachments = util.array()
    local given = type(body.attachments) == "table" and body.attachments or {}
    local firstDescriptor = #given - described + 1
    local position = {}
    for index, file in ipairs(files) do
        position[file.descriptor] = index - 1
    end
    for i, entry in ipairs(given) do
        if i < firstDescriptor then
            attachments[#attachments + 1] = entry
        elseif type(entry) == "table" and position[entry.id] ~= nil then
            local copy = {}
            for key, value in pairs(entry) do
                copy[key] = value
            end
            copy.id = tostring(position[entry.id])
            attachments[#attachments + 1] = copy
        end
    end
    if #given > 0 or #files > 0 then
        payload.attachments = attachments
    end
    local payloadJson = json.encode(payload)
    local texts = { payloadJson }
    for _, file in ipairs(files) do
        texts[#texts + 1] = file.data
    end
    local boundary = boundary_for(texts)
    local out = {
        "--", boundary, "\r\n",
        'Content-Disposition: form-data; name="payload_json"\r\n',
        "Content-Type: application/json\r\n\r\n",
        payloadJson, "\r\n",
    }
    for index, file in ipairs(files) do
        out[#out + 1] = "--" .. boundary .. "\r\n"
        out[#out + 1] = 'Content-Disposition: form-data; name="files[' .. (index - 1)
            .. ']"; filename="' .. header_safe(file.filename) .. '"\r\n'
        out[#out + 1] = "Content-Type: "
            .. tostring(file.contentType or "application/octet-stream"):gsub("[\r\n]", "")
            .. "\r\n\r\n"
        out[#out + 1] = file.data
        out[#out + 1] = "\r\n"
    end
    out[#out + 1] = "--" .. boundary .. "--\r\n"
    return table.concat(out), "multipart/form-data; boundary=" .. boundary
end

-- Sends one request through the http module; the callback gets (err, response) as it gives them.
local function send_http(self, method, url, body, callback)
    local options = { method = method, url = url, headers = {} }
    if type(body) == "table" and type(body.files) == "table" and #body.files > 0 then
        local text, contentType = WebhookClient.multipart(body)
        options.body = text
        options.headers["Content-Type"] = contentType
    elseif body ~= nil then
        options.body = body
    end
    require("http").request(options, type(callback) == "function" and callback or noop)
    return self
end

function WebhookClient:send(contentOrOptions, callback)
    local url = base_url(self, 2) .. message_query(contentOrOptions, false)
    return send_http(self, "POST", url, message_body(contentOrOptions), callback)
end

local function client_message_url(self, id, options)
    if type(id) == "table" then
        id = id.id
    end
    local query = ""
    if type(options) == "table" and (options.threadId or options.thread_id) ~= nil then
        query = message_query(options, false)
    end
    return base_url(self, 3) .. "/messages/" .. Routes().segment(id or "@original") .. query
end

function WebhookClient:editMessage(id, contentOrOptions, callback)
    return send_http(self, "PATCH", client_message_url(self, id, contentOrOptions),
        message_body(contentOrOptions), callback)
end

function WebhookClient:deleteMessage(id, callback)
    return send_http(self, "DELETE", client_message_url(self, id), nil, callback)
end

function WebhookClient:fetchMessage(id, callback)
    return send_http(self, "GET", client_message_url(self, id), nil, callback)
end

function WebhookClient:fetch(callback)
    return send_http(self, "GET", base_url(self, 2), nil, callback)
end

function WebhookClient:edit(options, callback)
    local body = require("discord.typedefs").WebhookEditOptions(options or {})
    return send_http(self, "PATCH", base_url(self, 2), body, callback)
end

WebhookClient["delete"] = function(self, callback)
    return send_http(self, "DELETE", base_url(self, 2), nil, callback)
end

function WebhookClient:sendSlackMessage(body, callback)
    return send_http(self, "POST", base_url(self, 2) .. "/slack", body or {}, callback)
end

base.addAccessors(Webhook)
base.addAccessors(InteractionWebhook)

WebhookClient.WebhookClient = WebhookClient
WebhookClient.Webhook = Webhook
WebhookClient.InteractionWebhook = InteractionWebhook

return WebhookClient
