-- What message actions, reactions, polls and the message manager send: method, path and the JSON
-- the handle would put on the wire; and the message cache's bound.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local json = require("json")

local G = "110000000000000001"
local GENERAL, STAFF = "130000000000000001", "130000000000000006"
local MUTED = "120000000000000004"
local REPLY, WELCOME = "710000000000000010", "710000000000000001"
local POLL = "710000000000000060"
local MESSAGES = "/channels/" .. GENERAL .. "/messages"
local THIS = MESSAGES .. "/" .. REPLY
local THUMBS = "%F0%9F%91%8D"

local function setup(options)
    local client, handle = kit.client(options)
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    local fixtures = kit.fixture("messages")
    kit.dispatch(client, "messageCreate", fixtures.guild_reply)
    kit.dispatch(client, "messageCreate", fixtures.poll)
    local messages = client.channels:get(GENERAL).messages
    return client, handle, messages:get(REPLY), messages
end

local REFERENCE = { message_id = REPLY, channel_id = GENERAL, guild_id = G }

-- call(client, message, messages) -> want { method, path, wire (the whole JSON body, or nil for
-- none), text = { substrings of the wire text } }
local cases = {
    { name = "reply adds a reference to this message",
      call = function(_, m) m:reply("hi") end,
      want = { "POST", MESSAGES, { content = "hi", message_reference = REFERENCE } } },
    { name = "reply keeps a reference it was given",
      call = function(_, m) m:reply({ content = "hi", messageReference = WELCOME }) end,
      want = { "POST", MESSAGES, { content = "hi", message_reference = { message_id = WELCOME } } } },
    { name = "edit", call = function(_, m) m:edit("changed") end,
      want = { "PATCH", THIS, { content = "changed" } } },
    { name = "delete", call = function(_, m) m:delete() end, want = { "DELETE", THIS, {} } },
    { name = "pin", call = function(_, m) m:pin() end,
      want = { "PUT", "/channels/" .. GENERAL .. "/pins/" .. REPLY, {} } },
    { name = "unpin", call = function(_, m) m:unpin() end,
      want = { "DELETE", "/channels/" .. GENERAL .. "/pins/" .. REPLY, {} } },
    { name = "crosspost", call = function(_, m) m:crosspost() end,
      want = { "POST", THIS .. "/crosspost", {} } },
    { name = "fetch", call = function(_, m) m:fetch(function() end) end,
      want = { "GET", THIS } },
    { name = "fetchReference", call = function(_, m) m:fetchReference(function() end) end,
      want = { "GET", MESSAGES .. "/" .. WELCOME } },
    { name = "startThread() defaults", call = function(_, m) m:startThread() end,
      want = { "POST", THIS .. "/threads", { name = "thread", auto_archive_duration = 1440 } } },
    { name = "startThread with options",
      call = function(_, m) m:startThread({ name = "talk", autoArchiveDuration = 60,
          rateLimitPerUser = 5, reason = "busy" }) end,
      want = { "POST", THIS .. "/threads", { name = "talk", auto_archive_duration = 60,
          rate_limit_per_user = 5, _reason = "busy" } } },
    { name = "suppressEmbeds sets the flag", call = function(_, m) m:suppressEmbeds() end,
      want = { "PATCH", THIS, { flags = 4 } } },
    { name = "suppressEmbeds(false) clears it, keeping other flags",
      call = function(c)
          discord.Message.wrap(c, { id = REPLY, channel_id = GENERAL, flags = 4 | 4096 })
              :suppressEmbeds(false)
      end,
      want = { "PATCH", THIS, { flags = 4096 } } },
    { name = "removeAttachments sends an empty list", call = function(_, m) m:removeAttachments() end,
      want = { "PATCH", THIS, { attachments = {} }, text = { '"attachments":[]' } } },
    { name = "forward to a channel object",
      call = function(c, m) m:forward(c.channels:get(STAFF)) end,
      want = { "POST", "/channels/" .. STAFF .. "/messages", { message_reference = {
          type = 1, message_id = REPLY, channel_id = GENERAL, guild_id = G } } } },
    { name = "forward to an id", call = function(_, m) m:forward("130000000000000099") end,
      want = { "POST", "/channels/130000000000000099/messages" } },
    { name = "react with a custom animated emoji",
      call = function(_, m) m:react({ id = "170000000000000001", name = "party_blob",
          animated = true }) end,
      want = { "PUT", THIS .. "/reactions/a%3Aparty_blob%3A170000000000000001/@me", {} } },
    { name = "react with a unicode emoji", call = function(_, m) m:react("👍") end,
      want = { "PUT", THIS .. "/reactions/" .. THUMBS .. "/@me", {} } },
    { name = "react with name:id and blanks", call = function(_, m) m:react(" blob : 17 ") end,
      want = { "PUT", THIS .. "/reactions/blob%3A17/@me", {} } },
    { name = "react with an emoji object of the library",
      call = function(c, m) m:react(discord.Emoji.wrap(c, { id = "17", name = "blob" })) end,
      want = { "PUT", THIS .. "/reactions/blob%3A17/@me", {} } },
    { name = "react with an emoji that would leave the path",
      call = function(_, m) m:react("../../x?y#z") end,
      want = { "PUT", THIS .. "/reactions/..%2F..%2Fx%3Fy%23z/@me", {} } },
    { name = "unreact", call = function(_, m) m:unreact("👍") end,
      want = { "DELETE", THIS .. "/reactions/" .. THUMBS .. "/@me", {} } },
    { name = "the manager's react",
      call = function(_, m, messages) messages:react(m, "👍") end,
      want = { "PUT", THIS .. "/reactions/" .. THUMBS .. "/@me", {} } },
    { name = "a reaction removes everyone's",
      call = function(c, m)
          discord.MessageReaction.wrap(c, { emoji = { name = "👍" }, count = 2 }, m):remove()
      end,
      want = { "DELETE", THIS .. "/reactions/" .. THUMBS, {} } },
    { name = "a reaction removes one user's",
      call = function(c, m)
          discord.MessageReaction.wrap(c, { emoji = { name = "👍" } }, m):remove(MUTED)
      end,
      want = { "DELETE", THIS .. "/reactions/" .. THUMBS .. "/" .. MUTED, {} } },
    { name = "a reaction's users, with a limit and after",
      call = function(c, m)
          discord.MessageReaction.wrap(c, { emoji = { id = "17", name = "blob" } }, m).users
              :fetch({ limit = 5, after = MUTED }, function() end)
      end,
      want = { "GET", THIS .. "/reactions/blob%3A17?limit=5&after=" .. MUTED } },
    { name = "the bot's own reaction through the users",
      call = function(c, m)
          discord.MessageReaction.wrap(c, { emoji = { name = "👍" } }, m).users:remove()
      end,
      want = { "DELETE", THIS .. "/reactions/" .. THUMBS .. "/@me", {} } },
    { name = "removeAll", call = function(_, m) m.reactions:removeAll() end,
      want = { "DELETE", THIS .. "/reactions", {} } },
    { name = "end a poll", call = function(_, _, messages) messages:get(POLL).poll:endPoll() end,
      want = { "POST", "/channels/" .. GENERAL .. "/polls/" .. POLL .. "/expire", {} } },
    { name = "Poll['end'] is endPoll",
      call = function(_, _, messages) messages:get(POLL).poll["end"](messages:get(POLL).poll) end,
      want = { "POST", "/channels/" .. GENERAL .. "/polls/" .. POLL .. "/expire", {} } },
    { name = "the manager ends a poll", call = function(_, _, messages) messages:endPoll(POLL) end,
      want = { "POST", "/channels/" .. GENERAL .. "/polls/" .. POLL .. "/expire", {} } },
    { name = "an answer's voters",
      call = function(_, _, messages)
          messages:get(POLL).poll.answers[2]:fetchVoters({ limit = 5, after = MUTED }, function() end)
      end,
      want = { "GET", "/channels/" .. GENERAL .. "/polls/" .. POLL .. "/answers/2?after=" .. MUTED
          .. "&limit=5" } },
    { name = "the manager's poll voters",
      call = function(_, _, messages)
          messages:fetchPollAnswerVoters({ messageId = POLL, answerId = 1 }, function() end)
      end,
      want = { "GET", "/channels/" .. GENERAL .. "/polls/" .. POLL .. "/answers/1" } },
    { name = "pins", call = function(_, _, messages) messages:fetchPins(function() end) end,
      want = { "GET", "/channels/" .. GENERAL .. "/pins" } },
    { name = "replyEmbed pings nobody",
      call = function(_, m) m:replyEmbed("done") end,
      want = { "POST", MESSAGES, { embeds = { { description = "done", color = 0x5865F2 } },
          allowed_mentions = { parse = {} }, message_reference = REFERENCE },
          text = { '"parse":[]' } } },
    { name = "replySuccess is green", call = function(_, m) m:replySuccess("ok") end,
      want = { "POST", MESSAGES, { embeds = { { description = "ok", color = 0x57F287 } },
          allowed_mentions = { parse = {} }, message_reference = REFERENCE } } },
    { name = "replyError shows the user-facing text in red",
      call = function(_, m)
          m:replyError("Runtime Error\n\nModule: discord\nFunction: Rest.request\n\nError:\n"
              .. 'Discord API returned 403: {"message": "Missing Permissions", "code": 50013}')
      end,
      want = { "POST", MESSAGES, { embeds = { { color = 0xED4245,
          description = "I don't have permission to do that. Move my role above the target, "
              .. "and make sure I have the required permission." } },
          allowed_mentions = { parse = {} }, message_reference = REFERENCE } } },
}

t.cases("requests", cases, function(case)
    local client, handle, message, messages = setup()
    local before = #handle.rest_calls
    case.call(client, message, messages)
    t.eq(#handle.rest_calls, before + 1, "one request")
    local call = handle:last_rest()
    t.eq(call.method, case.want[1])
    t.eq(call.path, case.want[2])
    if case.want[3] ~= nil then
        local wire = kit.wire(call) or {}
        if type(wire) == "table" and next(wire) == nil then
            wire = {}
        end
        t.eq(wire, case.want[3])
    end
    for _, part in ipairs(case.want.text or {}) do
        t.contains(call.wire, part)
    end
end)

t.describe("callbacks", function()
    t.async("reply and send replies are wrapped into the channel's cache", function(ctx)
        local client, handle, message, messages = setup()
        handle:on_rest("POST", MESSAGES, { json = { id = "710000000000000500", channel_id = GENERAL,
            content = "pong", author = { id = "900000000000000001", username = "ravelin-bot" } } })
        message:reply("pong", ctx:wrap(function(err, sent, response)
            t.eq(err, nil)
            t.eq(sent.content, "pong")
            t.same(messages:get("710000000000000500"), sent)
            t.eq(sent.guildId, G, "given the channel's guild")
            t.eq(response.status, 200)
            ctx:done()
        end))
    end)

    t.async("callback texts without what a method needs", function(ctx)
        local client = setup()
        local bare = discord.Message.wrap(client, { id = "1", channel_id = GENERAL, content = "x",
            author = { id = MUTED } })
        local seen = {}
        bare:fetchReference(function(err, value) seen[#seen + 1] = { err, value } end)
        bare:fetchWebhook(function(err, value) seen[#seen + 1] = { err, value } end)
        discord.MessageReaction.wrap(client, { emoji = { name = "x" } }):fetch(function(err)
            seen[#seen + 1] = { err }
        end)
        discord.MessageReaction.wrap(client, { emoji = { name = "x" } }).users:fetch(function(err)
            seen[#seen + 1] = { err }
        end)
        local poll = discord.Poll.wrap(client, { question = { text = "?" }, answers = {} })
        poll:fetch(function(err) seen[#seen + 1] = { err } end)
        poll:endPoll(function(err) seen[#seen + 1] = { err } end)
        t.eq(seen, { { "No message reference" }, { "Message was not sent by a webhook" },
            { "Reaction is missing a message" }, { "Reaction is missing a message" },
            { "Poll:fetch requires a message" }, { "Poll:end requires a message" } })
        t.raises(function()
            discord.PollAnswer.wrap(client, { answer_id = 1, poll_media = { text = "a" } }).voters
                :fetch({}, function() end)
        end, "PollAnswerVoterManager:fetch requires channel, message, and answer ids")
        ctx:done()
    end)

    t.async("poll voters are cached users; pins are wrapped from their items", function(ctx)
        local client, handle, _, messages = setup()
        local replies = kit.fixture("rest_messages")
        handle:on_rest("GET", "^/channels/%d+/polls/", { json = replies.poll_voters })
        handle:on_rest("GET", "/channels/" .. GENERAL .. "/pins", { json = replies.pins })
        messages:get(POLL).poll.answers[1]:fetchVoters(ctx:wrap(function(err, voters)
            t.eq(err, nil)
            t.eq(voters:size(), 2)
            t.eq(client.users:get("120000000000000066").username, "stranger")
            t.eq(messages:get(POLL).poll.answers[1].voters:has(MUTED), true)
            messages:fetchPinned(ctx:wrap(function(pinErr, pins)
                t.eq(pinErr, nil)
                t.eq(pins:get("710000000000000201").content, "first")
                t.eq(pins:get("710000000000000201").guildId, G)
                t.same(messages:get("710000000000000201"), pins:get("710000000000000201"))
                ctx:done()
            end))
        end))
    end)

    t.async("a reaction fetch gives the fresh reaction of the same emoji", function(ctx)
        local client, handle, message = setup()
        local fresh = message.raw
        fresh.reactions = { { count = 9, me = true, emoji = { id = nil, name = "👍" } } }
        handle:on_rest("GET", THIS, { json = fresh })
        discord.MessageReaction.wrap(client, { emoji = { name = "👍" }, count = 1 }, message)
            :fetch(ctx:wrap(function(err, reaction)
                t.eq(err, nil)
                t.eq({ reaction.count, reaction.me }, { 9, true })
                ctx:done()
            end))
    end)

    t.async("after(): the error or the success text, as replies", function(ctx)
        local _, handle, message = setup()
        local before = #handle.rest_calls
        message:after("Banned.")(nil)
        message:after("Banned.")("Runtime Error\n\nModule: discord\nFunction: Rest.request\n\n"
            .. "Error:\nDiscord API returned 404: {\"message\": \"Unknown Message\", \"code\": 10008}")
        message:after()(nil)
        t.eq(#handle.rest_calls, before + 2)
        t.eq(kit.wire(handle.rest_calls[before + 1]).embeds[1].description, "Banned.")
        t.eq(kit.wire(handle.rest_calls[before + 2]).embeds[1].description,
            "I couldn't find that message.")
        ctx:done()
    end)

    t.async("fetch of a message that is gone reports the REST error", function(ctx)
        local _, handle, message = setup()
        handle:on_rest("GET", THIS, { status = 404,
            json = kit.fixture("rest_messages").unknown_message })
        message:fetch(ctx:wrap(function(err, value)
            t.eq(value, nil)
            t.contains(err, "10008")
            t.eq(discord.errors.public_message(err), "I couldn't find that message.")
            ctx:done()
        end))
    end)
end)

t.describe("conveniences", function()
    local OWNER, ADMIN, MOD = "120000000000000001", "120000000000000002", "120000000000000003"
    local BOT, TIMEDOUT = "900000000000000001", "120000000000000005"

    local function command(client, authorId, content, extra)
        local data = { id = "719999999999999999", channel_id = GENERAL, guild_id = G,
            content = content, author = { id = authorId, username = "someone" } }
        local guild = client.guilds:get(G)
        local member = guild.members:get(authorId)
        if member ~= nil then
            data.member = member.raw
            data.member.user = nil
        end
        for key, value in pairs(extra or {}) do
            data[key] = value
        end
        return discord.Message.wrap(client, data)
    end

    local refusals = discord.Message.TargetRefusals
    -- author, content, args, options -> want (an id, or the refusal text)
    t.cases("resolveTarget", {
        { name = "nobody named", author = MOD, content = "!ban", want = refusals.none },
        { name = "the bot", author = MOD, content = "!ban <@" .. BOT .. ">", want = refusals.bot },
        { name = "the bot, allowed", author = OWNER, content = "!x <@" .. BOT .. ">",
          options = { allowBot = true }, want = refusals.botOutranked },
        { name = "oneself", author = MOD, content = "!ban <@" .. MOD .. ">", want = refusals.self },
        { name = "oneself, allowed", author = MOD, content = "!nick <@" .. MOD .. ">",
          options = { allowSelf = true }, want = MOD },
        { name = "the owner", author = ADMIN, content = "!ban <@" .. OWNER .. ">",
          want = refusals.owner },
        { name = "the bot outranked (the owner asks)", author = OWNER,
          content = "!ban <@" .. ADMIN .. ">", want = refusals.botOutranked },
        { name = "the author outranked", author = MUTED, content = "!ban <@" .. MOD .. ">",
          want = refusals.authorOutranked },
        { name = "the author lacks the permission", author = MUTED,
          content = "!ban " .. TIMEDOUT, args = { TIMEDOUT },
          options = { permission = "BanMembers" },
          want = "You need the Ban Members permission to do that." },
        { name = "permission as bits", author = MUTED, content = "!kick <@" .. TIMEDOUT .. ">",
          options = { permission = 2 }, want = "You need the Kick Members permission to do that." },
        { name = "Administrator counts", author = ADMIN, content = "!ban <@" .. MUTED .. ">",
          options = { permission = "BanMembers" }, want = MUTED },
        { name = "a moderator above the target", author = MOD, content = "!ban <@!" .. MUTED .. ">",
          options = { permission = "BanMembers" }, want = MUTED },
        { name = "an id of someone not cached", author = MOD, content = "!ban 120000000000000098",
          args = { "120000000000000098" }, want = "120000000000000098" },
        { name = "an author whose member is unknown", author = "120000000000000097",
          content = "!ban <@" .. MUTED .. ">", want = refusals.authorUnknown },
        { name = "the owner may act on anyone the bot outranks", author = OWNER,
          content = "!ban <@" .. MOD .. ">", options = { permission = "BanMembers" }, want = MOD },
    }, function(case)
        local client, handle = setup()
        local message = command(client, case.author, case.content)
        local before = #handle.rest_calls
        local id, user = message:resolveTarget(case.args or {}, case.options)
        if case.want:match("^%d+$") then
            t.eq(id, case.want)
            t.eq(user.id, case.want)
            t.eq(#handle.rest_calls, before, "nothing replied")
        else
            t.eq(id, nil)
            t.eq(#handle.rest_calls, before + 1, "one reply")
            t.eq(kit.wire(handle:last_rest()).embeds[1].description, case.want)
        end
    end)

    t.it("outside a guild only the first three checks apply", function()
        local client, handle = setup()
        local dm = discord.Message.wrap(client, { id = "1", channel_id = "150000000000000001",
            content = "!x <@" .. MOD .. ">", author = { id = MUTED } })
        t.eq(dm:resolveTarget({}), MOD)
        t.eq(dm:requireGuild(), nil)
        t.eq(kit.wire(handle:last_rest()).embeds[1].description,
            "This command only works in a server.")
    end)

    t.it("resolveUserId and resolveUser", function()
        local client = setup()
        local mention = command(client, MOD, "!who <@" .. MUTED .. ">")
        local id, user = mention:resolveUserId({})
        t.eq({ id, user.username }, { MUTED, "muted" })
        t.eq(command(client, MOD, "!who " .. MUTED):resolveUserId({ MUTED }), MUTED)
        t.eq(command(client, MOD, "!who x"):resolveUserId({ "x" }), nil)
        t.eq(command(client, MOD, "!who 1209"):resolveUser({ "1209" }),
            { id = "1209", username = "1209" })
        t.eq(command(client, MOD, "!who"):resolveUser({}).id, MOD)
        t.same(command(client, MOD, "!g"):requireGuild(), client.guilds:get(G))
    end)
end)

t.describe("message manager", function()
    t.cases("fetch clamps the limit", {
        { name = "500 asks for 100", options = { limit = 500 }, want = "?limit=100" },
        { name = "0 asks for 1", options = { limit = 0 }, want = "?limit=1" },
        { name = "none asks for 50", options = nil, want = "?limit=50" },
        { name = "fractions are floored", options = { limit = 7.9 }, want = "?limit=7" },
        { name = "before, after, around",
          options = { limit = 2, before = "9", after = "8", around = "7" },
          want = "?limit=2&before=9&after=8&around=7" },
    }, function(case)
        local _, handle, _, messages = setup()
        messages:fetch(case.options, function() end)
        local call = handle:last_rest()
        t.eq({ call.method, call.path, call.body }, { "GET", MESSAGES .. case.want, "" })
    end)

    t.async("a list reply is wrapped into the cache", function(ctx)
        local _, handle, _, messages = setup()
        handle:on_rest("GET", "^/channels/%d+/messages%?", { json = kit.fixture("rest_messages")
            .messages_list })
        messages:fetch({ limit = 3 }, ctx:wrap(function(err, fetched)
            t.eq(err, nil)
            t.eq(fetched:size(), 3)
            t.same(messages:get("710000000000000203"), fetched:get("710000000000000203"))
            t.eq(fetched:get("710000000000000203").mentions.users:has(MUTED), true)
            t.eq(fetched:get("710000000000000201").guildId, G)
            ctx:done()
        end))
    end)

    t.async("ids are read from a raw body that is not JSON", function(ctx)
        local _, handle, _, messages = setup()
        handle:on_rest("GET", "^/channels/%d+/messages%?", { body =
            '[{"id":"710000000000000301","channel_id":"' .. GENERAL .. '","author":{"id":"5"}},'
            .. '{"id":"710000000000000302","channel_id":"' .. GENERAL .. '","content":"cut' })
        messages:fetch(ctx:wrap(function(_, fetched)
            t.eq(fetched:get("710000000000000301"), { id = "710000000000000301",
                channel_id = GENERAL })
            t.eq(fetched:size(), 1, "an unfinished object is not read")
            ctx:done()
        end))
    end)

    t.async("a 204 and a reply that is not a list give an empty collection", function(ctx)
        local _, handle, _, messages = setup()
        handle:on_rest("GET", "^/channels/%d+/messages%?limit=1$", { status = 204, body = "" })
        handle:on_rest("GET", "^/channels/%d+/messages%?limit=2$", { body = "upstream error" })
        messages:fetch({ limit = 1 }, ctx:wrap(function(err, fetched)
            t.eq(fetched:size(), 0)
            messages:fetch({ limit = 2 }, ctx:wrap(function(err2, fetched2)
                t.eq(fetched2:size(), 0)
                t.ne(err2, nil, "a body that is not JSON is an error")
                ctx:done()
            end))
        end))
    end)

    t.it("forChannel picks the subclass", function()
        local client = setup()
        local Manager = discord.MessageManager
        local function class_of(data)
            return Manager.forChannel(client, discord.Channel.wrap(client, data)).__name
        end
        t.eq({ class_of({ id = "1", type = 3 }), class_of({ id = "1", type = 1 }),
            class_of({ id = "1", type = 0, guild_id = G }), class_of({ id = "1" }) },
            { "PartialGroupDMMessageManager", "DMMessageManager", "GuildMessageManager",
              "MessageManager" })
    end)

    -- A small random model of a channel's cache: whatever mix of gateway messages, fetched pages
    -- and single additions arrives, the cache holds the newest maxSize messages by id, always
    -- including the one just added.
    t.it("the cache stays within its limit, keeping the newest ids", function()
        local limit = 7
        local client = kit.client({ intents = 0, makeCache = discord.Options.cacheWithLimits({
            MessageManager = limit }) })
        kit.ready(client)
        kit.guild(client, kit.fixture("guild_full"))
        local messages = client.channels:get(GENERAL).messages
        math.randomseed(12345)
        local present = {}
        local function id_of(n)
            return string.format("7200000000000%05d", n)
        end
        local function check(just)
            local ids = {}
            for id in pairs(messages.cache) do
                ids[#ids + 1] = id
            end
            t.eq(#ids <= limit, true, "size " .. #ids)
            t.eq(messages:size(), #ids)
            t.eq(messages:has(just), true, "the message just added")
            -- Every id seen and not cached (other than removed ones) is older than every cached
            -- id except the one just added.
            local oldest
            for _, id in ipairs(ids) do
                if id ~= just and (oldest == nil or id < oldest) then
                    oldest = id
                end
            end
            for id in pairs(present) do
                if not messages:has(id) and oldest ~= nil then
                    t.eq(id < oldest, true, id .. " evicted while " .. oldest .. " kept")
                end
            end
        end
        for trial = 1, 400 do
            local n = math.random(1, 60)
            local id = id_of(n)
            local way = math.random(1, 4)
            if way == 1 then
                kit.dispatch(client, "messageCreate", { id = id, channel_id = GENERAL,
                    guild_id = G, content = "m" .. trial, author = { id = MUTED } })
            elseif way == 2 then
                messages:_add({ id = id, channel_id = GENERAL, content = "a" })
            elseif way == 3 then
                kit.dispatch(client, "messageUpdate", { id = id, channel_id = GENERAL,
                    content = "edited", author = { id = MUTED } })
                if not messages:has(id) then
                    messages:_add({ id = id, channel_id = GENERAL, content = "u" })
                end
            else
                if messages:has(id) and math.random() < 0.5 then
                    kit.dispatch(client, "messageDelete", { id = id, channel_id = GENERAL })
                    present[id] = nil
                    id = nil
                else
                    messages:_add({ id = id, channel_id = GENERAL, content = "b" })
                end
            end
            if id ~= nil then
                present[id] = true
                check(id)
            end
            -- Forget ids evicted for good, so later re-additions are judged afresh.
            for known in pairs(present) do
                if not messages:has(known) then
                    present[known] = nil
                end
            end
        end
    end)
end)

t.it("channel:send with files describes them as attachments 0 and 1", function()
    local client, handle = setup()
    client.channels:get(GENERAL):send({ content = "files", files = {
        discord.AttachmentBuilder("first bytes", "a.txt"),
        { data = "second", filename = "b.bin", description = "the second" } } })
    local call = handle:last_rest()
    t.eq(call.content_type, "multipart/form-data")
    t.eq(#call.files, 2)
    local wire = json.decode(call.wire)
    t.eq(wire.attachments, { { id = "0", filename = "a.txt" },
        { id = "1", filename = "b.bin", description = "the second" } })
end)

t.run()
