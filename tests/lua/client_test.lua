-- Client: options, listeners, login and session, REST doors, fetch helpers and cache control, on
-- the fake handle.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local json = t.json()

local TOKEN = string.rep("t", 30)

t.describe("options", function()
    t.it("resolves intents, partials and the message cache limit", function()
        local client = kit.client({ intents = { "Guilds", "GuildMessages", 32768 },
            partials = { "GUILD_MEMBER", "Message", 99 }, failIfNotExists = false })
        t.eq(client.intents, 1 | 512 | 32768)
        t.eq(tostring(getmetatable(client.options.intents)), "IntentsBitField")
        t.eq(client.options.intents.bitfield, client.intents)
        t.eq(client.options.messageCacheLimit, 200)
        t.eq(client.options.failIfNotExists, false)
        t.eq(client:allowsPartial("GuildMember"), true)
        t.eq(client:allowsPartial(3), true)
        t.eq(client:allowsPartial("User"), false)
        t.eq(client.options.sweepers, { threads = { interval = 3600, lifetime = 14400 } })
    end)

    t.cases("messageCacheLimit from makeCache", {
        { name = "default", options = {}, want = 200 },
        { name = "cacheEverything", options = { makeCache = discord.Options.cacheEverything() },
          want = 200 },
        { name = "a number", options = { makeCache = discord.Options.cacheWithLimits({
            MessageManager = 50 }) }, want = 50 },
        { name = "a table", options = { makeCache = function(name)
            return name == "MessageManager" and { maxSize = 7 } or nil end }, want = 7 },
    }, function(case)
        t.eq(kit.client(case.options).options.messageCacheLimit, case.want)
    end)

    t.it("Options.createDefault and cacheLimit", function()
        local defaults = discord.Options.createDefault()
        t.eq(defaults.closeTimeout, 5000)
        t.eq(defaults.waitGuildTimeout, 15000)
        t.eq(defaults.failIfNotExists, true)
        t.eq(defaults.partials, {})
        t.eq(discord.Options.cacheLimit(defaults, "MessageManager"), 200)
        t.eq(discord.Options.cacheLimit(defaults, "UserManager"), nil)
        t.same(discord.ClientOptions, discord.Options)
        t.same(discord.BaseClient, discord.Client)
    end)
end)

t.describe("listeners", function()
    t.it("refuses listeners that are not functions", function()
        local client = kit.client()
        t.raises(function() client:on("x", 1) end, "Client:on expects a function callback")
        t.raises(function() client:once("x") end, "Client:once expects a function callback")
    end)

    t.it("a once listener runs once, also when its event is emitted inside it", function()
        local client = kit.client()
        local calls = 0
        client:once("x", function()
            calls = calls + 1
            client:emit("x")
        end)
        client:on("x", function() end)
        t.eq(client:listenerCount("x"), 2)
        client:emit("x")
        client:emit("x")
        t.eq(calls, 1)
        t.eq(client:listenerCount("x"), 1)
    end)

    t.it("a raising listener does not keep the next one from running", function()
        local client = kit.client()
        local ran = false
        client:on("x", function() error("boom") end)
        client:on("x", function() ran = true end)
        t.eq(client:_emit("x"), true)
        t.eq(ran, true)
    end)

    t.it("emit reports whether the event ever had listeners", function()
        local client = kit.client()
        local fn = function() error("must not run") end
        t.eq(client:_emit("never"), false)
        client:on("x", fn)
        client:off("x")
        t.eq(client:_emit("x"), true)
        t.eq(client:listenerCount("x"), 0)
        client:on("y", fn):on("z", function() end)
        client:off("y", fn)
        t.eq(client:eventNames(), { "z" })
        client:removeAllListeners()
        t.eq(client:_emit("z"), false)
        client:setMaxListeners(5)
        t.eq(client:getMaxListeners(), 5)
    end)

    t.it("a listener removed during an emission is not called later in it", function()
        local client = kit.client()
        local second = function() error("removed before its turn") end
        client:on("x", function() client:off("x", second) end)
        client:on("x", second)
        client:emit("x")
        t.eq(client:listenerCount("x"), 1)
    end)
end)

t.describe("session", function()
    t.it("login refuses short tokens with an AuthenticationError before anything is sent", function()
        local client, handle = kit.client()
        local err = t.raises(function() client:login(string.rep("x", 19)) end)
        t.eq(getmetatable(err), discord.AuthenticationError)
        t.eq(err.message, "Invalid bot token")
        t.eq(err.path, "Client:login")
        t.eq(handle.login_count, 0)
        t.raises(function() client:login(12345678901234567890) end, "Invalid bot token")
    end)

    t.cases("login resolves the shard", {
        { name = "none", options = {}, want = { -1, 0 } },
        { name = "a number", options = { shards = 2, shardCount = 4 }, want = { 2, 4 } },
        { name = "a list without count", options = { shards = { 3, 4 } }, want = { 3, 1 } },
        { name = "auto", options = { shards = "auto" }, want = { -1, 0 } },
    }, function(case)
        local options = { intents = 513 }
        for key, value in pairs(case.options) do
            options[key] = value
        end
        local client, handle = kit.client(options)
        client:login(TOKEN)
        t.eq({ handle.shard_id, handle.shard_count }, case.want)
        t.eq(handle.token, TOKEN)
        t.eq(handle.intents, 513)
        t.eq(client.token, TOKEN)
        client:destroy()
    end)

    t.it("login switches the collector to generational mode", function()
        collectgarbage("incremental")
        local client = kit.client()
        client:login(TOKEN)
        t.eq(collectgarbage("incremental"), "generational")
        client:destroy()
    end)

    t.it("attaches a shard utility that reads no stdin without a manager's key", function()
        local module = package.loaded["_discord"]
        local saved_listen, saved_write = module.listen_stdin, module.write_stdout
        local listened, written = 0, {}
        module.listen_stdin = function() listened = listened + 1 end
        module.write_stdout = function(line) written[#written + 1] = line return true end
        local ok, err = pcall(function()
            local client = kit.client({ shards = 1, shardCount = 2 })
            client:login(TOKEN)
            t.eq(client.shard.id, 1)
            t.eq(client.shard.count, 2)
            t.eq(listened, 0, "shard variables alone never start a stdin reader")
            client:destroy()
            local utility = { listen = function(self) self.listened = true end }
            client = kit.client({ shards = 1, shardCount = 2, shard = utility })
            client:login(TOKEN)
            t.same(client.shard, utility)
            t.eq(utility.listened, true)
            client:destroy()
        end)
        module.listen_stdin, module.write_stdout = saved_listen, saved_write
        if not ok then
            error(err, 0)
        end
    end)

    t.it("sends the presence at login, starts and stops the sweepers", function()
        local client, handle = kit.client({ presence = { status = "idle" } })
        client:login(TOKEN)
        local sent = handle.presences[1]
        t.eq(sent.status, "idle")
        t.eq(sent.since, 0)
        t.eq(sent.afk, false)
        t.eq(json.encode(sent.activities), "[]", "an empty list goes out as []")
        t.truthy(client.sweepers.intervals.threads)
        client:setPresence({ name = "tests", status = "dnd" })
        t.eq(handle.presences[2].activities, { { name = "tests", type = 0 } })
        t.eq(client.presence.status, "dnd")
        client:destroy()
        t.eq(client.sweepers.intervals.threads, nil)
        t.eq(handle.logout_count, 1)
    end)

    t.it("ping, uptime and toJSON", function()
        local client, handle = kit.client()
        t.eq(client:uptime(), nil)
        t.eq(client:ping(), 0)
        client:login(TOKEN)
        handle:set_ping(42, 1700000000000)
        t.eq(client:ping(), 42)
        t.eq(client.pings:get(0), 42)
        t.eq(client.lastPingTimestamps:get(0), 1700000000000)
        t.eq(client.ws.ping, 42)
        kit.ready(client)
        t.is_type(client:uptime(), "number")
        t.eq(client:toJSON(), { readyTimestamp = client.readyTimestamp, user = "900000000000000001",
            application = "900000000000000001", guilds = 2, channels = 0, users = 1 })
        client:destroy()
    end)
end)

t.describe("REST doors", function()
    t.it("normalises bodies by method", function()
        local client, handle = kit.client()
        client:_rest("get", "/a", {})
        client:_rest("POST", "/b")
        client:request("DELETE", "/c", { _reason = "r" })
        t.eq(handle.rest_calls[1].body, "")
        t.eq(handle.rest_calls[2].body, {})
        t.eq(handle.rest_calls[2].wire, "{}")
        t.eq(handle.rest_calls[3].body, { _reason = "r" })
    end)
end)

t.async_cases("fetch decodes the reply", {
    { name = "json", plan = { json = { a = 1 } }, want = { a = 1 } },
    { name = "json text in an empty json", plan = { body = '{"b":2}', json = {} }, want = { b = 2 } },
    { name = "not json", plan = { body = "<html>" }, error = "" },
    { name = "a failure", plan = { status = 404, body = '{"message":"nope"}' },
      error = "Discord API returned 404" },
}, function(ctx, case)
    local client, handle = kit.client()
    handle:on_rest("POST", "/x", case.plan)
    client:fetch("POST", "/x", nil, ctx:wrap(function(err, data, response)
        if case.error then
            t.is_type(err, "string")
            t.contains(err, case.error)
        else
            t.eq(err, nil)
            t.eq(data, case.want)
            t.is_type(response.status, "number")
        end
        t.eq(handle:last_rest().body, {})
        ctx:done()
    end))
end)

t.describe("fetch helpers", function()
    t.it("answers a cached user before returning and sends nothing", function()
        local client, handle = kit.client()
        kit.ready(client)
        local got
        client:fetchUser("900000000000000001", function(err, user) got = { err, user } end)
        t.eq(got[1], nil)
        t.same(got[2], client.user)
        t.eq(#handle.rest_calls, 0)
    end)

    t.it("builds the helper paths", function()
        local client, handle = kit.client()
        client:fetchInvite("abc", { withExpiration = false, guildScheduledEvent = { id = "5" } })
        client:fetchInvite("https://x y")
        client:fetchWebhook("1", "tok", function() end)
        client:fetchWebhook("2", function() end)
        client:deleteWebhook("3")
        client:fetchGuildPreview("4")
        client:fetchGuildWidget("5")
        client:fetchVoiceRegions()
        client:fetchStickerPacks()
        local paths = {}
        for i, call in ipairs(handle.rest_calls) do
            paths[i] = call.method .. " " .. call.path
        end
        t.eq(paths, {
            "GET /invites/abc?with_counts=true&guild_scheduled_event_id=5",
            "GET /invites/https%3A%2F%2Fx%20y?with_counts=true&with_expiration=true",
            "GET /webhooks/1/tok",
            "GET /webhooks/2",
            "DELETE /webhooks/3",
            "GET /guilds/4/preview",
            "GET /guilds/5/widget.json",
            "GET /voice/regions",
            "GET /sticker-packs",
        })
    end)

    t.it("needs a ready application for invites, SKUs and command registration", function()
        local client, handle = kit.client()
        t.raises(function() client:generateInvite() end,
            "Client:generateInvite requires a ready application id or options.clientId")
        t.raises(function() client:fetchSKUs() end, "Client:fetchSKUs requires a ready application id")
        t.raises(function() client:registerCommands({}) end,
            "Client:registerCommands requires a ready application id")
        t.eq(client:generateInvite({ clientId = "12", permissions = discord.PermissionsBitField.new(8) }),
            "https://discord.com/oauth2/authorize?client_id=12&permissions=8&scope=bot%20applications.commands")
        kit.ready(client)
        t.eq(client:generateInvite({ scopes = { "bot" } }),
            "https://discord.com/oauth2/authorize?client_id=900000000000000001&permissions=0&scope=bot")
        client:registerCommands({})
        client:registerCommands({ { name = "ping", description = "p" } }, "100000000000000077")
        t.eq(handle.rest_calls[1].path, "/applications/900000000000000001/commands")
        t.eq(handle.rest_calls[1].wire, "[]", "an empty list goes out as []")
        t.eq(handle.rest_calls[2].path,
            "/applications/900000000000000001/guilds/100000000000000077/commands")
        t.eq(kit.wire(handle.rest_calls[2]), { { name = "ping", description = "p" } })
    end)
end)

t.describe("cache control", function()
    local function users(client, ids)
        for _, id in ipairs(ids) do
            kit.dispatch(client, "userUpdate", { id = id, username = "u" .. id })
        end
    end

    t.it("limits a manager by class name, evicting the oldest and keeping the bot's user", function()
        local client = kit.client({ makeCache = discord.Options.cacheWithLimits({ UserManager = 2 }) })
        kit.ready(client)
        users(client, { "1", "2", "3" })
        t.eq(client.users:size(), 2)
        t.truthy(client.users:get("900000000000000001"), "the bot's own user is always kept")
        t.truthy(client.users:get("3"))
        t.eq(client.users:get("1"), nil)
    end)

    t.it("0 keeps nothing but events still wrap and emit; the bot's member stays", function()
        local client = kit.client({ makeCache = discord.Options.cacheWithLimits({
            GuildMemberManager = 0, UserManager = { maxSize = 0 } }) })
        kit.ready(client)
        local log = kit.record(client, { "messageCreate", "guildAvailable" })
        kit.guild(client)
        local guild = client.guilds:get("100000000000000001")
        t.eq(guild.members:size(), 1)
        t.truthy(guild:me())
        kit.dispatch(client, "messageCreate", kit.fixture("message_create"))
        t.eq(log.names(), { "guildAvailable", "messageCreate" })
        t.eq(log[2].args[1].member.nickname, "Nick")
        t.eq(guild.members:size(), 1)
        t.eq(client.users:size(), 1)
    end)

    t.it("keepOverLimit keeps chosen entries over the limit", function()
        local client = kit.client({ makeCache = function(name)
            if name == "UserManager" then
                return { maxSize = 1, keepOverLimit = function(user) return user.username == "u1" end }
            end
        end })
        users(client, { "1", "2", "3" })
        t.truthy(client.users:get("1"))
        t.truthy(client.users:get("3"))
        t.eq(client.users:get("2"), nil)
    end)

    t.it("guild, channel and role caches cannot be limited", function()
        local client = kit.client({ makeCache = discord.Options.cacheWithLimits({
            GuildManager = 1, ChannelManager = 1, RoleManager = 1 }) })
        kit.ready(client)
        kit.guild(client)
        t.eq(client.guilds:size(), 2)
        t.eq(client.channels:size(), 4)
        t.eq(client.guilds:get("100000000000000001").roles:size(), 2)
    end)
end)

t.run()
