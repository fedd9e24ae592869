-- Message and reaction gateway events (tests/lua/fixtures/messages.json, reactions.json): what
-- the client caches and emits.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()

local GENERAL = "130000000000000001"
local MOD, MUTED = "120000000000000003", "120000000000000004"
local REPLY = "710000000000000010"
local ANIMATED = "170000000000000001"

local function setup(options)
    local client, handle = kit.client(options)
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    local fixtures = kit.fixture("messages")
    kit.dispatch(client, "messageCreate", fixtures.guild_reply)
    kit.dispatch(client, "messageCreate", fixtures.attachments)
    return client, handle, client.channels:get(GENERAL).messages
end

local function reaction(name)
    return kit.fixture("reactions")[name]
end

t.describe("message events", function()
    t.it("a partial MESSAGE_UPDATE keeps what it lacks and emits the merged message", function()
        local client, _, messages = setup()
        local log = kit.record(client, { "messageUpdate" })
        kit.dispatch(client, "messageUpdate", kit.fixture("messages").update_partial)
        local updated = log[1].args[1]
        t.eq({ updated.content, updated.author.username, updated.embeds[1].title, updated.pinned },
            { kit.fixture("messages").guild_reply.content, "mod", "Example", true })
        t.same(messages:get(REPLY), updated)
    end)

    t.it("MESSAGE_DELETE and MESSAGE_DELETE_BULK uncache and emit what was known", function()
        local client, _, messages = setup()
        local log = kit.record(client, { "messageDelete", "messageDeleteBulk" })
        kit.dispatch(client, "messageDelete", kit.fixture("messages").delete)
        t.eq(log[1].args[1].content, kit.fixture("messages").guild_reply.content)
        t.eq(messages:has(REPLY), false)
        kit.dispatch(client, "messageDeleteBulk", kit.fixture("messages").delete_bulk)
        local deleted = log[2].args[1]
        t.eq(deleted:get("710000000000000040").attachments:size(), 3, "the cached message")
        t.eq(deleted:get("710000000000000999"), { id = "710000000000000999", channel_id = GENERAL,
            guild_id = "110000000000000001" })
        t.same(log[2].args[2], client.channels:get(GENERAL))
        t.eq(messages:size(), 0)
    end)
end)

t.describe("reaction events", function()
    t.it("a custom animated emoji: keyed by id, reacting again uses a:name:id", function()
        local client, handle, messages = setup()
        local log = kit.record(client, { "messageReactionAdd" })
        kit.dispatch(client, "messageReactionAdd", reaction("add_custom_animated"))
        local added, user = log[1].args[1], log[1].args[2]
        t.eq({ added.count, added.emoji.animated, added.emoji:toString(), user.id, added.partial },
            { 1, true, "<a:party_blob:" .. ANIMATED .. ">", MOD, false })
        t.same(messages:get(REPLY).reactions:get(ANIMATED), added)
        t.same(added.emoji.reaction, added)
        added:react()
        t.eq(handle:last_rest().path, "/channels/" .. GENERAL .. "/messages/" .. REPLY
            .. "/reactions/a%3Aparty_blob%3A" .. ANIMATED .. "/@me")
        kit.dispatch(client, "messageReactionRemove", reaction("remove_custom"))
        t.eq(messages:get(REPLY).reactions:has(ANIMATED), false)
    end)

    t.it("a unicode emoji is keyed by its name and percent-encoded in paths", function()
        local client, handle, messages = setup()
        kit.dispatch(client, "messageReactionAdd", reaction("add_unicode"))
        local thumbs = messages:get(REPLY).reactions:get("👍")
        t.eq({ thumbs.count, thumbs.users:has(MUTED), thumbs.emoji.id }, { 1, true, nil })
        thumbs.users:remove(MUTED)
        t.eq(handle:last_rest().path, "/channels/" .. GENERAL .. "/messages/" .. REPLY
            .. "/reactions/%F0%9F%91%8D/" .. MUTED)
        t.eq(thumbs.users:has(MUTED), false)
    end)

    t.cases("a reaction whose user and message are unknown", {
        { name = "without partials it is not emitted", partials = {}, want = 0 },
        { name = "with them it is", partials = { "Message", "User", "Reaction" }, want = 1 },
    }, function(case)
        local client = setup({ intents = 33281, partials = case.partials })
        local log = kit.record(client, { "messageReactionAdd" })
        kit.dispatch(client, "messageReactionAdd", reaction("add_no_user"))
        t.eq(#log, case.want)
        if case.want == 1 then
            local added, user = log[1].args[1], log[1].args[2]
            t.eq({ added.message.partial, added.message.id, user.id },
                { true, "710000000000000777", "120000000000000088" })
            t.same(client.channels:get("150000000000000001"), added.message.channel,
                "a stub channel for the DM")
        end
    end)

    t.it("remove-emoji drops one emoji; remove-all clears the rest", function()
        local client, _, messages = setup()
        kit.dispatch(client, "messageReactionAdd", reaction("add_unicode"))
        kit.dispatch(client, "messageReactionAdd", reaction("add_custom_animated"))
        local log = kit.record(client, { "messageReactionRemoveEmoji", "messageReactionRemoveAll" })
        kit.dispatch(client, "messageReactionRemoveEmoji", reaction("remove_emoji"))
        local reactions = messages:get(REPLY).reactions
        t.eq({ reactions:has("👍"), reactions:has(ANIMATED) }, { false, true })
        t.eq(log[1].args[1].emoji.name, "👍")
        kit.dispatch(client, "messageReactionRemoveAll", reaction("remove_all"))
        t.eq(reactions:size(), 0)
        t.eq(log[2].args[2]:size(), 1)
    end)
end)

t.describe("payload reactions", function()
    t.it("reactions of a fetched message are cached by emoji", function()
        local client = setup()
        local message = discord.Message.wrap(client, { id = "1", channel_id = GENERAL, content = "x",
            reactions = { { count = 2, me = true, me_burst = false,
                count_details = { burst = 0, normal = 2 }, burst_colors = {},
                emoji = { id = ANIMATED, name = "party_blob", animated = true } },
                { count = 1, me = false, emoji = { name = "🔥" } } } })
        local party = message.reactions:get(ANIMATED)
        t.eq({ party.count, party.me, party.meBurst, party.countDetails.normal,
            message.reactions:get("🔥").count, tostring(party) },
            { 2, true, false, 2, 1, "MessageReaction(party_blob)" })
    end)
end)

t.run()
