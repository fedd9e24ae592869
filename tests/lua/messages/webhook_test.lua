-- WebhookClient over a stub `http` module (no client, no bot token), the interaction webhook and
-- the webhooks channels and guilds fetch.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local json = require("json")

-- The stub http module: records each request and answers it later, as the native module does.
local requests = {}
local answer = { status = 204, statusText = "No Content", body = "", headers = {} }
package.loaded.http = {
    request = function(options, callback)
        assert(type(callback) == "function", "http.request needs a callback")
        requests[#requests + 1] = options
        require("runtime").setTimeout(function()
            callback(answer.err, answer.err == nil and answer or nil)
        end, 0)
        return true
    end,
}

local ID, TOKEN = "280000000000000001", "tok_EN-123"
local BASE = "https://discord.com/api/v10/webhooks/" .. ID .. "/" .. TOKEN

local function last()
    return requests[#requests]
end

t.describe("WebhookClient", function()
    t.cases("URL from id and token, from a URL, from options", {
        { name = "id and token", make = function() return discord.WebhookClient(ID, TOKEN) end,
          want = { ID, TOKEN, BASE } },
        { name = "a URL", make = function()
            return discord.WebhookClient("https://discord.com/api/webhooks/" .. ID .. "/" .. TOKEN)
        end, want = { ID, TOKEN, "https://discord.com/api/webhooks/" .. ID .. "/" .. TOKEN } },
        { name = "options with a URL", make = function()
            return discord.WebhookClient({ url = "https://ptb.discord.com/api/webhooks/" .. ID
                .. "/" .. TOKEN })
        end, want = { ID, TOKEN, "https://ptb.discord.com/api/webhooks/" .. ID .. "/" .. TOKEN } },
        { name = "options with id and token", make = function()
            return discord.WebhookClient({ id = ID, token = TOKEN })
        end, want = { ID, TOKEN, BASE } },
        { name = "a token that would leave the path", make = function()
            return discord.WebhookClient(ID, "a/../b?c")
        end, want = { ID, "a/../b?c",
            "https://discord.com/api/v10/webhooks/" .. ID .. "/a%2F..%2Fb%3Fc" } },
    }, function(case)
        local webhook = case.make()
        t.eq({ webhook.id, webhook.token, webhook.url }, case.want)
        t.same(webhook.rest, require("discord.rest"))
        t.eq(tostring(webhook):find(TOKEN, 1, true), nil, "no token in the string form")
    end)

    -- The base comes from the native module, which checks KILN_DISCORD_API as the client
    -- handles do: a base it refuses is never used with a webhook token.
    t.cases("URL base from the native module", {
        { name = "an override that passes", api_base = function() return "https://127.0.0.1:9/api" end,
          want = "https://127.0.0.1:9/api/webhooks/" .. ID .. "/" .. TOKEN },
        { name = "an override that is refused", api_base = function()
            error("api_base: Invalid KILN_DISCORD_API: plain http is only allowed on loopback")
        end, raises = "Invalid KILN_DISCORD_API" },
    }, function(case)
        local saved = package.loaded["_discord"]
        package.loaded["_discord"] = { api_base = case.api_base }
        local ok, result = pcall(discord.WebhookClient, ID, TOKEN)
        package.loaded["_discord"] = saved
        if case.raises then
            t.eq(ok, false)
            t.truthy(tostring(result):find(case.raises, 1, true), tostring(result))
        else
            t.eq(ok, true, tostring(result))
            t.eq(result.url, case.want)
        end
    end)

    -- call(webhook) -> want { method, url, body (table compared with the JSON sent, or a string) }
    t.cases("requests go straight through http, without authorisation", {
        { name = "send", call = function(w) return w:send("hello") end,
          want = { "POST", BASE, { content = "hello" } } },
        { name = "send into a thread", call = function(w) return w:send({ content = "x",
            threadId = "130000000000000010", username = "Bot", avatarURL = "https://a/b.png" }) end,
          want = { "POST", BASE .. "?thread_id=130000000000000010",
                   { content = "x", username = "Bot", avatar_url = "https://a/b.png" } } },
        { name = "editMessage", call = function(w) return w:editMessage("710000000000000001", "new") end,
          want = { "PATCH", BASE .. "/messages/710000000000000001", { content = "new" } } },
        { name = "deleteMessage", call = function(w) return w:deleteMessage({ id = "7" }) end,
          want = { "DELETE", BASE .. "/messages/7" } },
        { name = "fetchMessage", call = function(w) return w:fetchMessage("7") end,
          want = { "GET", BASE .. "/messages/7" } },
        { name = "fetch", call = function(w) return w:fetch() end, want = { "GET", BASE } },
        { name = "edit", call = function(w) return w:edit({ name = "renamed" }) end,
          want = { "PATCH", BASE, { name = "renamed" } } },
        { name = "delete", call = function(w) return w:delete() end, want = { "DELETE", BASE } },
        { name = "slack", call = function(w) return w:sendSlackMessage({ text = "hi" }) end,
          want = { "POST", BASE .. "/slack", { text = "hi" } } },
    }, function(case)
        local webhook = discord.WebhookClient(ID, TOKEN)
        local result = case.call(webhook)
        t.same(result, webhook, "returns the webhook client")
        local request = last()
        t.eq({ request.method, request.url }, { case.want[1], case.want[2] })
        if case.want[3] ~= nil then
            t.eq(type(request.body), "table", "a table body, sent as JSON by the http module")
            t.eq(request.body, case.want[3])
        else
            t.eq(request.body, nil)
        end
        for name in pairs(request.headers or {}) do
            t.ne(name:lower(), "authorization")
        end
    end)

    t.async("the callback gets the http module's (err, response) as they are", function(ctx)
        local webhook = discord.WebhookClient(ID, TOKEN)
        answer = { status = 404, statusText = "Not Found", body = '{"code": 10015}', headers = {} }
        webhook:fetch(ctx:wrap(function(err, response, extra)
            t.eq(err, nil)
            t.same(response, answer)
            t.eq(extra, nil)
            answer = { err = "Runtime Error\n\nModule: http\n" }
            webhook:send("x", ctx:wrap(function(err2, response2)
                t.eq(err2, answer.err)
                t.eq(response2, nil)
                ctx:done()
            end))
        end))
    end)

    t.it("files go out as multipart: payload_json, then files[0] and files[1]", function()
        local webhook = discord.WebhookClient(ID, TOKEN)
        webhook:send({ content = "two files", files = {
            discord.AttachmentBuilder("first\r\n--bytes", "a \"quoted\".txt"):setDescription("one"),
            { data = "\0\1\2binary", filename = "b.bin", contentType = "application/x-thing" },
            { filename = "empty.txt" },
        } })
        local request = last()
        t.eq(type(request.body), "string")
        local contentType = request.headers["Content-Type"]
        local boundary = contentType:match("^multipart/form%-data; boundary=(.+)$")
        t.ne(boundary, nil, contentType)
        local parts = {}
        local body = request.body
        local delimiter = "--" .. boundary
        local pos = body:find(delimiter, 1, true)
        while pos do
            local start = pos + #delimiter
            if body:sub(start, start + 1) == "--" then
                break
            end
            local next_pos = body:find("\r\n" .. delimiter, start, true)
            local part = body:sub(start + 2, next_pos - 1)
            local head, data = part:match("^(.-)\r\n\r\n(.*)$")
            parts[#parts + 1] = { head = head, data = data }
            pos = next_pos + 2
        end
        t.eq(#parts, 3, "payload and two files; a file without data is left out")
        t.contains(parts[1].head, 'name="payload_json"')
        local payload = json.decode(parts[1].data)
        t.eq(payload.content, "two files")
        t.eq(payload.files, nil, "file bytes never enter the JSON")
        t.eq(payload.attachments, { { id = "0", filename = "a \"quoted\".txt", description = "one" },
            { id = "1", filename = "b.bin" } })
        t.contains(parts[2].head, 'name="files[0]"; filename="a _quoted_.txt"')
        t.eq(parts[2].data, "first\r\n--bytes")
        t.contains(parts[3].head, 'name="files[1]"; filename="b.bin"')
        t.contains(parts[3].head, "Content-Type: application/x-thing")
        t.eq(parts[3].data, "\0\1\2binary")
    end)

    t.it("a client without a URL refuses requests with a clear error", function()
        local webhook = discord.WebhookClient({ id = ID })
        t.raises(function() webhook:send("x") end, "WebhookClient needs a URL, or an id and a token")
    end)
end)

t.describe("interaction and channel webhooks", function()
    local function setup()
        local client, handle = kit.client()
        kit.ready(client)
        kit.guild(client, kit.fixture("guild_full"))
        return client, handle
    end

    t.it("Interaction:webhook gives an InteractionWebhook that sends follow-ups", function()
        local client, handle = setup()
        local interaction = discord.Interaction.wrap(client, kit.fixture("interaction_slash"))
        local webhook = interaction:webhook()
        t.eq(require("discord.structures.base").classOf(webhook), discord.InteractionWebhook)
        local appId = kit.fixture("interaction_slash").application_id
        local token = kit.fixture("interaction_slash").token
        t.eq(webhook.id, appId)
        t.eq(webhook.url, "https://discord.com/api/v10/webhooks/" .. appId .. "/" .. token)
        t.eq(tostring(webhook):find(token, 1, true), nil, "the token stays out of the string")
        webhook:send("follow-up")
        t.eq(handle:last_rest().method, "POST")
        t.eq(handle:last_rest().path, "/webhooks/" .. appId .. "/" .. token)
        webhook:editMessage("@original", "edited")
        t.eq(handle:last_rest().path, "/webhooks/" .. appId .. "/" .. token .. "/messages/@original")
        webhook:deleteMessage("710000000000000001")
        t.eq({ handle:last_rest().method, handle:last_rest().path },
            { "DELETE", "/webhooks/" .. appId .. "/" .. token .. "/messages/710000000000000001" })
    end)

    t.async("channel and guild webhook lists and a created webhook are Webhooks", function(ctx)
        local client, handle = setup()
        local structures = kit.fixture("structures")
        handle:on_rest("GET", "/channels/130000000000000001/webhooks",
            { json = { structures.webhook_incoming } })
        handle:on_rest("GET", "/guilds/110000000000000001/webhooks",
            { json = { structures.webhook_incoming, structures.webhook_follower } })
        handle:on_rest("POST", "/channels/130000000000000001/webhooks",
            { json = structures.webhook_incoming })
        local channel = client.channels:get("130000000000000001")
        channel:fetchWebhooks(ctx:wrap(function(err, hooks)
            t.eq(err, nil)
            t.eq(require("discord.structures.base").classOf(hooks:get("280000000000000001")),
                discord.Webhook)
            client.guilds:get("110000000000000001"):fetchWebhooks(ctx:wrap(function(_, all)
                t.eq(all:get("280000000000000002"):isChannelFollower(), true)
                channel:createWebhook({ name = "new" }, ctx:wrap(function(_, created)
                    t.eq(created:isIncoming(), true)
                    t.eq(created.owner.username, "admin")
                    ctx:done()
                end))
            end))
        end))
    end)

    t.async("Message:fetchWebhook asks the client for the message's webhook", function(ctx)
        local client, handle = setup()
        handle:on_rest("GET", "/webhooks/280000000000000001", { json = { id = "280000000000000001",
            type = 1, name = "test webhook" } })
        local message = discord.Message.wrap(client, { id = "1", channel_id = "130000000000000001",
            webhook_id = "280000000000000001", content = "from a hook" })
        message:fetchWebhook(ctx:wrap(function(err, hook)
            t.eq(err, nil)
            t.eq(hook.name, "test webhook")
            ctx:done()
        end))
    end)
end)

t.run()
