-- Route builders, query strings, REST request shaping and the option definitions.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local Routes, REST = discord.Routes, discord.REST
local json = t.json()

t.describe("Routes", function()
    t.cases("builders", {
        { "channelMessageReaction", { 1, "2", "👍" },
          "/channels/1/messages/2/reactions/%F0%9F%91%8D/@me" },
        { "applicationGuildCommand", { "a", "g", "c" }, "/applications/a/guilds/g/commands/c" },
        { "user", {}, "/users/@me" },
        { "user", { "5" }, "/users/5" },
        { "threadMember", { "t" }, "/channels/t/thread-members/@me" },
        { "guildVoiceState", { "g" }, "/guilds/g/voice-states/@me" },
        { "webhookMessage", { "app", "tok" }, "/webhooks/app/tok/messages/@original" },
        { "originalInteractionResponse", { "app", "tok" }, "/webhooks/app/tok/messages/@original" },
        { "webhook", { "1" }, "/webhooks/1" },
        { "webhook", { "1", "tok" }, "/webhooks/1/tok" },
        { "webhookPlatform", { "1", "tok", "github" }, "/webhooks/1/tok/github" },
        { "guildWidget", { "9" }, "/guilds/9/widget.json" },
        { "channelMessagesPin", { "1", "2" }, "/channels/1/messages/pins/2" },
        { "consumeEntitlement", { "a", "e" }, "/applications/a/entitlements/e/consume" },
        { "oauth2CurrentApplication", {}, "/oauth2/applications/@me" },
        { "guildEmoji", { "g", "e" }, "/guilds/g/emojis/e" },
        { "userMe", {}, "/users/@me" },
        { "guildMember", { 123456789012345678, "@me" }, "/guilds/123456789012345678/members/@me" },
        { "channelMessageUserReaction", { "1", "2", "name:3", "4" },
          "/channels/1/messages/2/reactions/name%3A3/4" },
        { "guildTemplate", { "a/b?c" }, "/guilds/templates/a%2Fb%3Fc" },
    }, function(case)
        t.eq(Routes[case[1]](table.unpack(case[2])), case[3])
    end)

    t.it("has every builder and alias", function()
        local count = 0
        for _, value in pairs(Routes) do
            if type(value) == "function" then
                count = count + 1
            end
        end
        -- 114 builders, 16 further names, and segment, encode, query, orderedQuery.
        t.eq(count, 114 + 16 + 4)
    end)

    t.cases("refuses values that would name another endpoint", {
        { value = ".." }, { value = "." }, { value = "" }, { value = nil },
    }, function(case)
        t.raises(function() Routes.channel(case.value) end, "Routes:")
    end)

    t.cases("query", {
        { name = "true and skipped values", params = { limit = 50, around = false },
          want = "?limit=50" },
        { name = "blank as %20", params = { q = "a b&c=d" }, want = "?q=a%20b%26c%3Dd" },
        { name = "true", params = { with_counts = true }, want = "?with_counts=true" },
        { name = "nothing", params = {}, want = "" },
    }, function(case)
        t.eq(Routes.query(case.params), case.want)
    end)

    t.it("query keeps every kept part", function()
        local text = Routes.query({ limit = 50, after = "1", around = false })
        t.truthy(text == "?limit=50&after=1" or text == "?after=1&limit=50", text)
    end)
end)

t.describe("REST", function()
    local function rest_with_handle()
        local client, handle = kit.client()
        return REST.new(client, { version = 9, token = "x" }), handle, client
    end

    t.it("requires a bound client", function()
        t.raises(function() REST.new(nil):request("GET", "/x") end,
            "REST:request requires a bound client")
    end)

    t.it("shapes bodies, queries and reasons", function()
        local rest, handle, client = rest_with_handle()
        rest:get("/users/@me")
        rest:request("GET", "/channels/1/messages", { query = { limit = 5 } })
        rest:post("/a", function() end)
        rest:delete("/b", { reason = "spam" })
        rest:request("GET", "/c", { reason = "why", body = { x = 1 } })
        rest:patch("/d", { name = "n" })
        local calls = handle.rest_calls
        t.eq({ calls[1].method, calls[1].path, calls[1].body }, { "GET", "/users/@me", "" })
        t.eq({ calls[2].path, calls[2].body }, { "/channels/1/messages?limit=5", "" })
        t.eq({ calls[3].method, calls[3].wire, calls[3].has_callback }, { "POST", "{}", true })
        t.eq(calls[4].body, { _reason = "spam" })
        t.eq(calls[5].body, { _reason = "why" })
        t.eq(calls[6].body, { name = "n" })
        rest:setToken("new")
        t.eq(client.token, "new")
        t.eq(rest.version, 9)
    end)
end)

t.describe("option definitions", function()
    t.it("has 110 definitions that print as their names and encode when called", function()
        local count = 0
        for name, definition in pairs(require("discord.typedefs")) do
            count = count + 1
            t.eq(tostring(definition), name)
            t.same(discord[name], definition, "exported " .. name)
            t.is_type(definition.fields, "table")
        end
        t.eq(count, 110)
    end)

    t.cases("encoders", {
        { "BanOptions", { deleteMessageDays = 7, reason = "r" },
          { delete_message_seconds = 604800, _reason = "r" } },
        { "BanOptions", nil, { delete_message_seconds = 0 } },
        { "InteractionReplyOptions", { content = "x", ephemeral = true }, { content = "x", flags = 64 } },
        { "InteractionReplyOptions", { content = "x", ephemeral = true, flags = 4 },
          { content = "x", flags = 68 } },
        { "InteractionDeferReplyOptions", true, { ephemeral = true } },
        { "GuildEditOptions", { icon = discord.null, afkChannel = { id = "5" }, reason = "r" },
          '{"_reason":"r","afk_channel_id":"5","icon":null}' },
        { "ClientFetchInviteOptions", nil, { withCounts = true, withExpiration = true } },
        { "GuildChannelCreateOptions", { name = "c", parent = { id = "9" }, rateLimitPerUser = 5,
            permissionOverwrites = {}, reason = "r" },
          '{"_reason":"r","name":"c","parent_id":"9","permission_overwrites":[],"rate_limit_per_user":5}' },
        { "InviteCreateOptions", { maxAge = 60, guest = true, targetUser = { id = "3" } },
          { max_age = 60, flags = 1, target_user_id = "3" } },
        { "GuildMemberEditOptions", { channel = { id = "8" }, communicationDisabledUntil = "x",
            roles = {}, reason = "r" },
          '{"_reason":"r","channel_id":"8","communication_disabled_until":"x","roles":[]}' },
        { "FetchEntitlementsOptions", { skus = { { id = "1" }, "2" }, user = { id = "u" } },
          { sku_ids = { "1", "2" }, user_id = "u" } },
        { "PresenceData", { activity = { name = "a" } }, { activities = { { name = "a" } } } },
        { "ForwardOptions", { message = { id = "1" }, channelId = "2" },
          { message_reference = { message_id = "1", channel_id = "2" } } },
        { "ThreadEditOptions", { archived = true, flags = discord.ChannelFlagsBitField.new(2),
            appliedTags = {} }, '{"applied_tags":[],"archived":true,"flags":2}' },
        { "ModalData", { customId = "m" }, { customId = "m" } },
        { "ModalData", nil, {} },
    }, function(case)
        local encoded = discord[case[1]](case[2])
        if type(case[3]) == "string" then
            t.eq(json.encode(encoded), case[3])
        else
            t.eq(encoded, case[3])
        end
    end)

    t.it("encoders pass unexpected values through without raising", function()
        for name, definition in pairs(require("discord.typedefs")) do
            for _, value in ipairs({ 42, "text", true }) do
                local ok, err = pcall(definition, value)
                t.truthy(ok, name .. ": " .. tostring(err))
            end
        end
    end)
end)

t.run()
