-- Managers: the cache base, and each manager's requests (method, path, body), cache-first fetches
-- and error texts, on the fake handle.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()

local APP = "900000000000000001"
local GUILD = "100000000000000001"
local GENERAL = "500000000000000001"
local THREAD = "510000000000000001"

local function ready()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client)
    return client, handle, client.guilds:get(GUILD)
end

t.describe("CachedManager", function()
    t.it("stores an entry once under its string id; get and has take a number", function()
        local client = kit.client()
        local users = client.users
        local user = users:_add({ id = 123456789012345678, username = "n" })
        t.eq(users:size(), 1)
        t.eq(users.cache:keys(), { "123456789012345678" })
        t.same(users:get(123456789012345678), user)
        t.same(users:get("123456789012345678"), user)
        t.eq(users:has(123456789012345678), true)
        t.same(users:resolve({ id = "123456789012345678" }), user)
        t.eq(users:resolveId(user), 123456789012345678)
        t.eq(users:delete(123456789012345678), true)
        t.eq(users:size(), 0)
        t.eq(tostring(users), "CachedManager(0)")
    end)

    t.it("a manager with maxSize 2 that receives three entries keeps the last two", function()
        local manager = discord.CachedManager.new(nil, nil)
        manager:setLimit(2)
        for i = 1, 3 do
            manager:_add({ id = tostring(i) })
        end
        t.eq(manager:size(), 2)
        t.eq(manager:has("1"), false)
        t.eq(manager:has("3"), true)
        manager:_remove("2")
        manager:_add({ id = "4" })
        manager:_add({ id = "5" })
        t.eq(manager:has("3"), false)
        t.eq(manager:has("4"), true)
        t.eq(manager:has("5"), true)
    end)

    t.it("base classes", function()
        t.eq(discord.BaseManager.new("c").client, "c")
        local data = discord.DataManager.new(nil, nil)
        t.eq(tostring(data), "CachedManager(0)")
    end)
end)

-- A request case: call(client, guild, callback) must send `method path` with body `body`
-- (a table compared with the decoded wire JSON, or a string compared with the wire text).
local request_cases = {
    { name = "application command fetch", call = function(c) c.application.commands:fetch("5") end,
      want = { "GET", "/applications/" .. APP .. "/commands/5" } },
    { name = "application command create", call = function(c)
        c.application.commands:create({ name = "ping", description = "p" }) end,
      want = { "POST", "/applications/" .. APP .. "/commands", { name = "ping", description = "p" } } },
    { name = "guild command set empty", call = function(_, g) g.commands:set({}) end,
      want = { "PUT", "/applications/" .. APP .. "/guilds/" .. GUILD .. "/commands", "[]" } },
    { name = "guild command delete", call = function(_, g) g.commands:delete("7") end,
      want = { "DELETE", "/applications/" .. APP .. "/guilds/" .. GUILD .. "/commands/7" } },
    { name = "command permissions of the guild", call = function(_, g) g.commands.permissions:fetch() end,
      want = { "GET", "/applications/" .. APP .. "/guilds/" .. GUILD .. "/commands/permissions" } },
    { name = "command permissions set", call = function(_, g)
        g.commands.permissions:set({ command = "7", permissions = {} }) end,
      want = { "PUT", "/applications/" .. APP .. "/guilds/" .. GUILD .. "/commands/7/permissions",
               '{"permissions":[]}' } },
    { name = "application emojis", call = function(c) c.application.emojis:fetch() end,
      want = { "GET", "/applications/" .. APP .. "/emojis" } },
    { name = "auto-moderation edit", call = function(_, g) g.autoModerationRules:edit("3", { name = "r" }) end,
      want = { "PATCH", "/guilds/" .. GUILD .. "/auto-moderation/rules/3", { name = "r" } } },
    { name = "ban create", call = function(_, g) g.bans:create({ id = "9" }, { deleteMessageDays = 1,
        reason = "spam" }) end,
      want = { "PUT", "/guilds/" .. GUILD .. "/bans/9", { delete_message_seconds = 86400,
               _reason = "spam" } } },
    { name = "ban remove", call = function(_, g) g.bans:remove("9", "sorry") end,
      want = { "DELETE", "/guilds/" .. GUILD .. "/bans/9", { _reason = "sorry" } } },
    { name = "bulk ban", call = function(_, g) g.bans:bulkCreate({ "1", { id = "2" } }) end,
      want = { "POST", "/guilds/" .. GUILD .. "/bulk-ban", { user_ids = { "1", "2" },
               delete_message_seconds = 0 } } },
    { name = "guild emoji edit", call = function(_, g) g.emojis:edit("400000000000000001", { name = "n" }) end,
      want = { "PATCH", "/guilds/" .. GUILD .. "/emojis/400000000000000001", { name = "n" } } },
    { name = "entitlements with two SKUs", call = function(c)
        c.application.entitlements:fetch({ skuIds = { "1", "2" }, user = { id = "u" },
            excludeEnded = true }) end,
      want = { "GET", "/applications/" .. APP
               .. "/entitlements?user_id=u&sku_ids=1&sku_ids=2&exclude_ended=true" } },
    { name = "entitlement consume", call = function(c) c.application.entitlements:consume("e") end,
      want = { "POST", "/applications/" .. APP .. "/entitlements/e/consume" } },
    { name = "invite fetch", call = function(_, g) g.invites:fetch("c0de") end,
      want = { "GET", "/invites/c0de?with_counts=true" } },
    { name = "invite create on a channel", call = function(c)
        c.channels:get(GENERAL).invites:create({ maxAge = 0 }) end,
      want = { "POST", "/channels/" .. GENERAL .. "/invites", { max_age = 0 } } },
    { name = "scheduled event create", call = function(_, g) g.scheduledEvents:create({ name = "e",
        scheduledStartTime = "2030-01-01T00:00:00Z", entityType = 3 }) end,
      want = { "POST", "/guilds/" .. GUILD .. "/scheduled-events", { name = "e",
               scheduled_start_time = "2030-01-01T00:00:00Z", entity_type = 3,
               privacy_level = 2 } } },
    { name = "scheduled event list", call = function(_, g) g.scheduledEvents:fetch() end,
      want = { "GET", "/guilds/" .. GUILD .. "/scheduled-events?with_user_count=true" } },
    { name = "scheduled event subscribers", call = function(_, g)
        g.scheduledEvents:fetchSubscribers("6", { limit = 10, withMember = true }) end,
      want = { "GET", "/guilds/" .. GUILD .. "/scheduled-events/6/users?limit=10&with_member=true" } },
    { name = "SKU subscriptions", call = function(c)
        c.application.skus:fetchSubscriptions("s", { user = { id = "u" }, limit = 2 }) end,
      want = { "GET", "/skus/s/subscriptions?user_id=u&limit=2" } },
    { name = "soundboard list", call = function(_, g) g.soundboardSounds:fetch() end,
      want = { "GET", "/guilds/" .. GUILD .. "/soundboard-sounds" } },
    { name = "stage instance create", call = function(_, g)
        g.stageInstances:create({ channel = { id = "8" }, topic = "t" }) end,
      want = { "POST", "/stage-instances", { channel_id = "8", topic = "t" } } },
    { name = "sticker delete", call = function(_, g) g.stickers:delete("410000000000000001") end,
      want = { "DELETE", "/guilds/" .. GUILD .. "/stickers/410000000000000001" } },
    { name = "subscription fetch", call = function(c) c.application.subscriptions:fetch("s", "u") end,
      want = { "GET", "/skus/s/subscriptions/u" } },
    { name = "thread member add of the bot", call = function(c) c.channels:get(THREAD).members:add() end,
      want = { "PUT", "/channels/" .. THREAD .. "/thread-members/@me" } },
    { name = "thread member remove", call = function(c) c.channels:get(THREAD).members:remove("5") end,
      want = { "DELETE", "/channels/" .. THREAD .. "/thread-members/5" } },
    { name = "thread member fetch", call = function(c) c.channels:get(THREAD).members:fetch("5") end,
      want = { "GET", "/channels/" .. THREAD .. "/thread-members/5?with_member=true" } },
    { name = "voice state fetch", call = function(_, g) g.voiceStates:fetch("5") end,
      want = { "GET", "/guilds/" .. GUILD .. "/voice-states/5" } },
    { name = "member list", call = function(_, g) g.members:fetch() end,
      want = { "GET", "/guilds/" .. GUILD .. "/members?limit=1000" } },
    { name = "member search", call = function(_, g) g.members:fetch({ query = "a b" }) end,
      want = { "GET", "/guilds/" .. GUILD .. "/members/search?query=a%20b&limit=1" } },
    { name = "role create", call = function(_, g) g.roles:create({ name = "r", color = "#fff" }) end,
      want = { "POST", "/guilds/" .. GUILD .. "/roles", { name = "r", colors = {
               primary_color = 16777215 } } } },
    { name = "channel edit", call = function(c) c.channels:get(GENERAL):setRateLimitPerUser(5) end,
      want = { "PATCH", "/channels/" .. GENERAL, { rate_limit_per_user = 5 } } },
    { name = "message send", call = function(c) c.channels:get(GENERAL):send("hi") end,
      want = { "POST", "/channels/" .. GENERAL .. "/messages", { content = "hi" } } },
    { name = "message fetch clamps the limit", call = function(c)
        c.channels:get(GENERAL).messages:fetch({ limit = 500, before = "9" }) end,
      want = { "GET", "/channels/" .. GENERAL .. "/messages?limit=100&before=9" } },
    { name = "unicode reaction emoji is percent-encoded", call = function(c)
        c.channels:get(GENERAL).messages:react("7", "🔥 ") end,
      want = { "PUT", "/channels/" .. GENERAL .. "/messages/7/reactions/%F0%9F%94%A5/@me" } },
    { name = "custom animated reaction emoji", call = function(c)
        c.channels:get(GENERAL).messages:react("7", { id = "4", name = "party", animated = true }) end,
      want = { "PUT", "/channels/" .. GENERAL .. "/messages/7/reactions/a%3Aparty%3A4/@me" } },
}

t.cases("requests", request_cases, function(case)
    local client, handle, guild = ready()
    case.call(client, guild)
    local call = handle:last_rest()
    t.truthy(call, "a request was sent")
    t.eq(call.method, case.want[1])
    t.eq(call.path, case.want[2])
    local body = case.want[3]
    if type(body) == "string" then
        t.eq(call.wire, body)
    elseif type(body) == "table" then
        t.eq(kit.wire(call), body)
    end
end)

t.cases("refusals", {
    { name = "commands before ready", call = function(c)
        c.guilds:_add({ id = "1" }).commands:fetch() end,
      text = "ApplicationCommandManager requires a ready application id", fresh = true },
    { name = "listing the client's emojis", call = function(c) c.emojis:fetch() end,
      text = "EmojiManager:fetch requires a guild to list emojis" },
    { name = "creating an emoji without a guild", call = function(c) c.emojis:create({}) end,
      text = "EmojiManager:create requires a guild" },
    { name = "entitlements without an application", call = function(c)
        require("discord.managers.entitlement").new(c, nil):fetch() end,
      text = "EntitlementManager:fetch requires a ready application id", fresh = true },
    { name = "SKUs without an application", call = function(c)
        require("discord.managers.sku").new(c, nil):fetch() end,
      text = "SKUManager:fetch requires a ready application id", fresh = true },
    { name = "an invite without a channel", call = function(_, g) g.invites:create({ maxAge = 1 }) end,
      text = "GuildInviteManager:create requires a channel" },
    { name = "a subscription with one id", call = function(c)
        c.application.subscriptions:fetch("s", function() end) end,
      text = "SubscriptionManager:fetch requires skuId and subscriptionId" },
    { name = "a voice state without a user", call = function(_, g) g.voiceStates:fetch() end,
      text = "VoiceStateManager:fetch requires a user id" },
    { name = "listing the client's channels", call = function(c) c.channels:fetch() end,
      text = "ChannelManager:fetch requires a channel id when not bound to a guild" },
    { name = "command permissions without a guild", call = function(c)
        require("discord.managers.application_command_permissions").new(c):fetch() end,
      text = "ApplicationCommandPermissionsManager requires application id and guild id",
      fresh = true },
}, function(case)
    local client, guild
    if case.fresh then
        client = kit.client()
    else
        client, _, guild = ready()
    end
    t.raises(function() case.call(client, guild) end, case.text)
end)

t.cases("a cached entry answers before returning and sends nothing", {
    { name = "guild emoji", call = function(_, g, cb) g.emojis:fetch("400000000000000001", cb) end },
    { name = "channel", call = function(c, _, cb) c.channels:fetch(GENERAL, cb) end },
    { name = "member", call = function(_, g, cb) g.members:fetch("200000000000000001", cb) end },
    { name = "scheduled event", call = function(_, g, cb)
        g.scheduledEvents:fetch("600000000000000001", {}, cb) end },
    { name = "voice state", call = function(_, g, cb) g.voiceStates:fetch("200000000000000002", cb) end },
    { name = "guild", call = function(c, _, cb) c.guilds:fetch(GUILD, cb) end },
}, function(case)
    local client, handle, guild = ready()
    local got
    case.call(client, guild, function(err, value) got = { err = err, value = value } end)
    t.truthy(got, "called back before returning")
    t.eq(got.err, nil)
    t.truthy(got.value)
    t.eq(#handle.rest_calls, 0)
end)

t.it("force sends the request for a cached entry", function()
    local client, handle, guild = ready()
    guild.voiceStates:fetch("200000000000000002", { force = true }, function() end)
    t.eq(handle:last_rest().path, "/guilds/" .. GUILD .. "/voice-states/200000000000000002")
end)

t.async("ApplicationCommandManager:set replaces the cache, and keeps it when the request fails",
    function(ctx)
        local client, handle = ready()
        local commands = client.application.commands
        local path = "/applications/" .. APP .. "/commands"
        handle:on_rest("PUT", path, { json = { { id = "1", name = "a" }, { id = "2", name = "b" } } })
        commands:set({ { name = "a" }, { name = "b" } }, ctx:wrap(function(err, set)
            t.eq(err, nil)
            t.eq(set:size(), 2)
            t.eq(commands:size(), 2)
            t.eq(commands:get("1").applicationId, APP)
            handle:on_rest("PUT", path, { status = 500, body = "down" })
            commands:set({}, ctx:wrap(function(err2)
                t.contains(err2, "Discord API returned 500")
                t.eq(commands:size(), 2, "a failed set keeps the cache")
                ctx:done()
            end))
        end))
    end)

t.async("GuildBanManager:create caches a ban for a reply without a body", function(ctx)
    local _, handle, guild = ready()
    handle:on_rest("PUT", "/guilds/" .. GUILD .. "/bans/9", { status = 204, body = "" })
    guild.bans:create("9", { reason = "r" }, ctx:wrap(function(err, ban)
        t.eq(err, nil)
        t.eq(ban.user.id, "9")
        t.eq(ban.reason, "r")
        t.same(guild.bans:get("9"), ban)
        ctx:done()
    end))
end)

t.async("fetch without an id lists into a Collection keyed by id", function(ctx)
    local _, handle, guild = ready()
    handle:on_rest("GET", "/guilds/" .. GUILD .. "/auto-moderation/rules",
        { json = { { id = "1", name = "a" }, { id = "2", name = "b" } } })
    guild.autoModerationRules:fetch(ctx:wrap(function(err, rules)
        t.eq(err, nil)
        t.eq(rules:size(), 2)
        t.eq(rules:get("2").guildId, GUILD)
        t.eq(guild.autoModerationRules:size(), 2)
        ctx:done()
    end))
end)

t.async("EntitlementManager:consume gives the cached entitlement marked consumed", function(ctx)
    local client, handle = ready()
    local entitlements = client.application.entitlements
    entitlements:_add({ id = "e", sku_id = "s", type = 8 })
    handle:on_rest("POST", "/applications/" .. APP .. "/entitlements/e/consume", { status = 204 })
    entitlements:consume("e", ctx:wrap(function(err, entitlement)
        t.eq(err, nil)
        t.eq(entitlement.consumed, true)
        t.eq(entitlement:isActive(), false)
        t.same(entitlements:get("e"), entitlement)
        ctx:done()
    end))
end)

t.async("SKUManager:fetch with an id gives that SKU from the list", function(ctx)
    local client, handle = ready()
    handle:on_rest("GET", "/applications/" .. APP .. "/skus",
        { json = { { id = "1", name = "a", type = 5 }, { id = "2", name = "b", type = 2 } } })
    client.application.skus:fetch("2", ctx:wrap(function(err, sku)
        t.eq(err, nil)
        t.eq(sku.name, "b")
        t.eq(sku:isDurable(), true)
        t.eq(client.application.skus:size(), 2)
        ctx:done()
    end))
end)

t.run()
