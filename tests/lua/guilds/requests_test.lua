-- The requests of channel, guild, member, user and role actions: method, path and the JSON the
-- handle would send (compared structurally; JSON null and empty lists checked in the text).
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local util = require("discord.util")

local G = "110000000000000001"
local BOT = "900000000000000001"
local GENERAL, NEWS, VOICE = "130000000000000001", "130000000000000005", "130000000000000002"
local STAGE, FORUM, THREAD = "130000000000000007", "130000000000000008", "130000000000000010"
local TEXT_CATEGORY = "130000000000000003"
local MOD, MUTED = "120000000000000003", "120000000000000004"
local ROLE_MOD, ROLE_MUTED = "140000000000000002", "140000000000000003"

local function setup()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    return client, handle, client.guilds:get(G)
end

local function channel(c, id) return c.channels:get(id) end
local function member(g, id) return g.members:get(id) end

-- call(client, guild) -> want { method, path, body (table compared with the decoded wire),
-- text (substrings of the wire text) }
local cases = {
    -- permission overwrites
    { name = "overwrite edit merges into the existing bits",
      call = function(c) channel(c, NEWS).permissionOverwrites:edit(MOD,
          { SendMessages = false, ViewChannel = true }) end,
      want = { "PUT", "/channels/" .. NEWS .. "/permissions/" .. MOD,
               { type = 1, allow = "1024", deny = "2048" } } },
    { name = "overwrite edit of a role keeps untouched denials",
      call = function(c) channel(c, GENERAL).permissionOverwrites:edit(ROLE_MUTED,
          { SendMessages = true, AttachFiles = false }) end,
      want = { "PUT", "/channels/" .. GENERAL .. "/permissions/" .. ROLE_MUTED,
               { type = 0, allow = "2048", deny = "32832" } } },
    { name = "JSON null clears a permission both ways",
      call = function(c) channel(c, GENERAL).permissionOverwrites:edit(ROLE_MUTED,
          { AddReactions = discord.null }, { reason = "calmer" }) end,
      want = { "PUT", "/channels/" .. GENERAL .. "/permissions/" .. ROLE_MUTED,
               { type = 0, allow = "0", deny = "2048", _reason = "calmer" } } },
    { name = "a new overwrite for a cached role is a role overwrite",
      call = function(c, g) channel(c, GENERAL).permissionOverwrites:create(g.roles:get(ROLE_MOD),
          { ManageMessages = true }) end,
      want = { "PUT", "/channels/" .. GENERAL .. "/permissions/" .. ROLE_MOD,
               { type = 0, allow = "8192", deny = "0" } } },
    { name = "a new overwrite for a member object is a member overwrite",
      call = function(c, g) channel(c, GENERAL).permissionOverwrites:edit(member(g, MUTED),
          { allow = "1024", deny = { "SendMessages" } }) end,
      want = { "PUT", "/channels/" .. GENERAL .. "/permissions/" .. MUTED,
               { type = 1, allow = "1024", deny = "2048" } } },
    { name = "overwrite delete with a reason",
      call = function(c) channel(c, GENERAL).permissionOverwrites:delete(ROLE_MUTED,
          { reason = "unmute" }) end,
      want = { "DELETE", "/channels/" .. GENERAL .. "/permissions/" .. ROLE_MUTED,
               { _reason = "unmute" } } },
    { name = "overwrite set with an empty list",
      call = function(c) channel(c, GENERAL).permissionOverwrites:set({}) end,
      want = { "PATCH", "/channels/" .. GENERAL, text = { '"permission_overwrites":[]' } } },
    { name = "overwrite set resolves ids, objects and option tables",
      call = function(c, g) channel(c, GENERAL).permissionOverwrites:set({
          { id = G, ViewChannel = false }, { id = member(g, MOD), SendMessages = true },
          channel(c, NEWS).permissionOverwrites:get(ROLE_MOD), "120000000000000099" }, "lock") end,
      want = { "PATCH", "/channels/" .. GENERAL, { _reason = "lock", permission_overwrites = {
          { id = G, type = 0, allow = "0", deny = "1024" },
          { id = MOD, type = 1, allow = "2048", deny = "0" },
          { id = ROLE_MOD, type = 0, allow = "0", deny = "2048" },
          { id = "120000000000000099", type = 1, allow = "0", deny = "0" } } } } },
    { name = "an overwrite object edits through its channel",
      call = function(c) channel(c, NEWS).permissionOverwrites:get(ROLE_MOD):edit({ SendMessages = true }) end,
      want = { "PUT", "/channels/" .. NEWS .. "/permissions/" .. ROLE_MOD,
               { type = 0, allow = "2048", deny = "0" } } },

    -- members
    { name = "setNickname('') clears the nickname",
      call = function(_, g) member(g, MOD):setNickname("") end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MOD, text = { '"nick":null' } } },
    { name = "the bot's own nickname goes to @me",
      call = function(_, g) member(g, BOT):setNickname("Ravelin", "rename") end,
      want = { "PATCH", "/guilds/" .. G .. "/members/@me", { nick = "Ravelin", _reason = "rename" } } },
    { name = "clearing the bot's nickname through the manager",
      call = function(_, g) g.members:setNickname(BOT, false) end,
      want = { "PATCH", "/guilds/" .. G .. "/members/@me", text = { '"nick":null' } } },
    { name = "removeTimeout sends null",
      call = function(_, g) member(g, "120000000000000005"):removeTimeout("served") end,
      want = { "PATCH", "/guilds/" .. G .. "/members/120000000000000005",
               text = { '"communication_disabled_until":null', '"_reason":"served"' } } },
    { name = "kick with a reason",
      call = function(_, g) member(g, MUTED):kick("spam\nagain") end,
      want = { "DELETE", "/guilds/" .. G .. "/members/" .. MUTED, { _reason = "spam\nagain" } } },
    { name = "ban with days of messages",
      call = function(_, g) member(g, MUTED):ban(7) end,
      want = { "PUT", "/guilds/" .. G .. "/bans/" .. MUTED, { delete_message_seconds = 604800 } } },
    { name = "ban with a reason",
      call = function(_, g) g:ban(MUTED, "raid") end,
      want = { "PUT", "/guilds/" .. G .. "/bans/" .. MUTED,
               { delete_message_seconds = 0, _reason = "raid" } } },
    { name = "unban", call = function(_, g) g.members:unban(MUTED, "appeal") end,
      want = { "DELETE", "/guilds/" .. G .. "/bans/" .. MUTED, { _reason = "appeal" } } },
    { name = "members:fetch({ query }) searches",
      call = function(_, g) g.members:fetch({ query = "mo d", limit = 5 }) end,
      want = { "GET", "/guilds/" .. G .. "/members/search?query=mo%20d&limit=5" } },
    { name = "members:fetch() lists up to 1000",
      call = function(_, g) g.members:fetch() end,
      want = { "GET", "/guilds/" .. G .. "/members?limit=1000" } },
    { name = "members:fetch({ limit, after })",
      call = function(_, g) g.members:fetch({ limit = 2, after = { id = MOD } }) end,
      want = { "GET", "/guilds/" .. G .. "/members?limit=2&after=" .. MOD } },
    { name = "member fetch refreshes a cached member",
      call = function(_, g) member(g, MOD):fetch(function() end) end,
      want = { "GET", "/guilds/" .. G .. "/members/" .. MOD } },
    { name = "member roles set to none",
      call = function(_, g) member(g, MOD).roles:set({}, "demote") end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MOD,
               text = { '"roles":[]', '"_reason":"demote"' } } },
    { name = "member roles set from objects",
      call = function(_, g) member(g, MUTED).roles:set({ g.roles:get(ROLE_MOD), "140000000000000003" }) end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MUTED,
               { roles = { ROLE_MOD, "140000000000000003" } } } },
    { name = "add a role", call = function(_, g) member(g, MUTED):addRole(ROLE_MOD, "promote") end,
      want = { "PUT", "/guilds/" .. G .. "/members/" .. MUTED .. "/roles/" .. ROLE_MOD,
               { _reason = "promote" } } },
    { name = "remove a role", call = function(_, g) member(g, MUTED):removeRole(ROLE_MUTED) end,
      want = { "DELETE", "/guilds/" .. G .. "/members/" .. MUTED .. "/roles/" .. ROLE_MUTED } },
    { name = "editMe options", call = function(_, g) g.members:editMe({ nickname = "R",
          about = "bio text", avatar = discord.null, flags = discord.GuildMemberFlagsBitField.new(0) }) end,
      want = { "PATCH", "/guilds/" .. G .. "/members/@me", { nick = "R", bio = "bio text", flags = 0 },
               text = { '"avatar":null' } } },
    { name = "prune", call = function(_, g) g.members:prune({ includeRoles = { g.roles:get(ROLE_MOD) } }) end,
      want = { "POST", "/guilds/" .. G .. "/prune", { days = 7, compute_prune_count = true,
               include_roles = { ROLE_MOD } } } },
    { name = "bulk ban of nobody sends an empty list",
      call = function(_, g) g.members:bulkBan({ users = {} }) end,
      want = { "POST", "/guilds/" .. G .. "/bulk-ban", text = { '"user_ids":[]' } } },
    { name = "setFlags", call = function(_, g) member(g, MOD):setFlags(discord.GuildMemberFlagsBitField.new(2)) end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MOD, { flags = 2 } } },

    -- channels
    { name = "setArchived() archives", call = function(c) channel(c, THREAD):setArchived() end,
      want = { "PATCH", "/channels/" .. THREAD, { archived = true } } },
    { name = "setArchived(false) unarchives", call = function(c) channel(c, THREAD):setArchived(false) end,
      want = { "PATCH", "/channels/" .. THREAD, { archived = false } } },
    { name = "setLocked()", call = function(c) channel(c, THREAD):setLocked() end,
      want = { "PATCH", "/channels/" .. THREAD, { locked = false } } },
    { name = "no applied tags is an empty list", call = function(c) channel(c, THREAD):setAppliedTags() end,
      want = { "PATCH", "/channels/" .. THREAD, text = { '"applied_tags":[]' } } },
    { name = "applied tags from tag objects",
      call = function(c) channel(c, THREAD):setAppliedTags({ channel(c, FORUM).availableTags:get("160000000000000002") }) end,
      want = { "PATCH", "/channels/" .. THREAD, { applied_tags = { "160000000000000002" } } } },
    { name = "pinning a post sets the flag", call = function(c) channel(c, THREAD):pin() end,
      want = { "PATCH", "/channels/" .. THREAD, { flags = 2 } } },
    { name = "unpinning clears it", call = function(c) channel(c, "130000000000000011"):unpin() end,
      want = { "PATCH", "/channels/130000000000000011", { flags = 0 } } },
    { name = "joining a thread", call = function(c) channel(c, THREAD):join() end,
      want = { "PUT", "/channels/" .. THREAD .. "/thread-members/@me" } },
    { name = "leaving a thread", call = function(c) channel(c, THREAD):leave() end,
      want = { "DELETE", "/channels/" .. THREAD .. "/thread-members/@me" } },
    { name = "the thread's starter message",
      call = function(c) channel(c, THREAD):fetchStarterMessage(function() end) end,
      want = { "GET", "/channels/" .. GENERAL .. "/messages/" .. THREAD } },
    { name = "no available tags is an empty list",
      call = function(c) channel(c, FORUM):setAvailableTags({}) end,
      want = { "PATCH", "/channels/" .. FORUM, text = { '"available_tags":[]' } } },
    { name = "a forum post", call = function(c) channel(c, FORUM):create({ name = "q",
          message = "help", appliedTags = {} }) end,
      want = { "POST", "/channels/" .. FORUM .. "/threads", { name = "q",
               message = { content = "help" } }, text = { '"applied_tags":[]' } } },
    { name = "setDefaultForumLayout", call = function(c) channel(c, FORUM):setDefaultForumLayout(2) end,
      want = { "PATCH", "/channels/" .. FORUM, { default_forum_layout = 2 } } },
    { name = "setUserLimit", call = function(c) channel(c, VOICE):setUserLimit(5) end,
      want = { "PATCH", "/channels/" .. VOICE, { user_limit = 5 } } },
    { name = "soundboard sound", call = function(c) channel(c, VOICE):sendSoundboardSound({
          soundId = "55", guildId = "66" }) end,
      want = { "POST", "/channels/" .. VOICE .. "/send-soundboard-sound",
               { sound_id = "55", source_guild_id = "66" } } },
    { name = "a stage instance on the stage", call = function(c) channel(c, STAGE):createStageInstance({ topic = "t" }) end,
      want = { "POST", "/stage-instances", { channel_id = STAGE, topic = "t" } } },
    { name = "crosspost", call = function(c) channel(c, NEWS):crosspost("150000000000000001") end,
      want = { "POST", "/channels/" .. NEWS .. "/messages/150000000000000001/crosspost" } },
    { name = "follow an announcement channel", call = function(c) channel(c, NEWS):addFollower(GENERAL) end,
      want = { "POST", "/channels/" .. NEWS .. "/followers", { webhook_channel_id = GENERAL } } },
    { name = "create a webhook", call = function(c) channel(c, GENERAL):createWebhook({ name = "hook" }) end,
      want = { "POST", "/channels/" .. GENERAL .. "/webhooks", { name = "hook" } } },
    { name = "fetch webhooks", call = function(c) channel(c, GENERAL):fetchWebhooks(function() end) end,
      want = { "GET", "/channels/" .. GENERAL .. "/webhooks" } },
    { name = "setPosition through the manager",
      call = function(c, g) g.channels:setPosition(channel(c, GENERAL), 3,
          { parentId = TEXT_CATEGORY, lockPermissions = true }) end,
      want = { "PATCH", "/channels/" .. GENERAL, { position = 3, parent_id = TEXT_CATEGORY,
               lock_permissions = true } } },
    { name = "clone keeps the overwrites", call = function(c) channel(c, GENERAL):clone() end,
      want = { "POST", "/guilds/" .. G .. "/channels", { name = "general", type = 0,
               topic = "General talk", nsfw = false, parent_id = TEXT_CATEGORY, position = 0,
               rate_limit_per_user = 0, permission_overwrites = {
                   { id = ROLE_MUTED, type = 0, allow = "0", deny = "2112" } } } } },
    { name = "clone options win", call = function(c) channel(c, "130000000000000006"):clone({
          name = "staff-2", permissionOverwrites = {}, nsfw = false, reason = "copy" }) end,
      want = { "POST", "/guilds/" .. G .. "/channels", { name = "staff-2", type = 0, nsfw = false,
               parent_id = TEXT_CATEGORY, position = 2, rate_limit_per_user = 10,
               _reason = "copy" }, text = { '"permission_overwrites":[]' } } },
    { name = "clone with overwrite objects", call = function(c) channel(c, GENERAL):clone({
          permissionOverwrites = { channel(c, NEWS).permissionOverwrites:get(ROLE_MOD) } }) end,
      want = { "POST", "/guilds/" .. G .. "/channels", { permission_overwrites = {
               { id = ROLE_MOD, type = 0, allow = "0", deny = "2048" } } } } },
    { name = "clone of a voice channel", call = function(c) channel(c, VOICE):clone({ name = "v2" }) end,
      want = { "POST", "/guilds/" .. G .. "/channels", { name = "v2", type = 2, nsfw = false,
               bitrate = 64000, user_limit = 2, video_quality_mode = 1, position = 0,
               rate_limit_per_user = 0, parent_id = "130000000000000004" },
               text = { '"permission_overwrites":[]' } } },
    { name = "a category creates its child", call = function(c)
          channel(c, TEXT_CATEGORY).children:create({ name = "new", rateLimitPerUser = 2 }) end,
      want = { "POST", "/guilds/" .. G .. "/channels", { name = "new", rate_limit_per_user = 2,
               parent_id = TEXT_CATEGORY } } },

    -- roles
    { name = "role position", call = function(_, g) g.roles:get(ROLE_MOD):setPosition(3) end,
      want = { "PATCH", "/guilds/" .. G .. "/roles", { { id = ROLE_MOD, position = 3 } } } },
    { name = "role permissions from names",
      call = function(_, g) g.roles:get(ROLE_MOD):setPermissions({ "ViewChannel", "SendMessages" }) end,
      want = { "PATCH", "/guilds/" .. G .. "/roles/" .. ROLE_MOD, { permissions = "3072" } } },
    { name = "role delete", call = function(_, g) g.roles:get(ROLE_MUTED):delete("cleanup") end,
      want = { "DELETE", "/guilds/" .. G .. "/roles/" .. ROLE_MUTED, { _reason = "cleanup" } } },
    { name = "role member counts", call = function(_, g) g.roles:fetchMemberCounts(function() end) end,
      want = { "GET", "/guilds/" .. G .. "/roles/member-counts" } },

    -- guild
    { name = "disableInvites adds the feature",
      call = function(_, g) g:disableInvites() end,
      want = { "PATCH", "/guilds/" .. G, { features = { "VIP_REGIONS", "COMMUNITY", "NEWS",
               "INVITES_DISABLED" } } } },
    { name = "disableInvites(false) on a guild without features sends an empty list",
      call = function(c) c.guilds:get("110000000000000002"):disableInvites(false) end,
      want = { "PATCH", "/guilds/110000000000000002", text = { '"features":[]' } } },
    { name = "setAFKChannel takes a channel", call = function(c, g) g:setAFKChannel(channel(c, VOICE)) end,
      want = { "PATCH", "/guilds/" .. G, { afk_channel_id = VOICE } } },
    { name = "setPremiumProgressBarEnabled()", call = function(_, g) g:setPremiumProgressBarEnabled() end,
      want = { "PATCH", "/guilds/" .. G, { premium_progress_bar_enabled = true } } },
    { name = "onboarding without default channels",
      call = function(_, g) g:editOnboarding({ defaultChannels = {}, enabled = true, mode = 0 }) end,
      want = { "PUT", "/guilds/" .. G .. "/onboarding", { enabled = true, mode = 0 },
               text = { '"default_channels":[]' } } },
    { name = "audit log query in order",
      call = function(_, g) g:fetchAuditLogs({ before = "9", limit = 5, type = 20,
          user = { id = MOD } }, function() end) end,
      want = { "GET", "/guilds/" .. G .. "/audit-logs?user_id=" .. MOD
               .. "&action_type=20&limit=5&before=9" } },
    { name = "MFA level", call = function(_, g) g:setMFALevel(1) end,
      want = { "POST", "/guilds/" .. G .. "/mfa", { level = 1 } } },
    { name = "template", call = function(_, g) g:createTemplate("base", "d") end,
      want = { "POST", "/guilds/" .. G .. "/templates", { name = "base", description = "d" } } },
    { name = "incident actions", call = function(_, g) g:setIncidentActions({
          invitesDisabledUntil = "2030-01-01T00:00:00Z", dmsDisabledUntil = discord.null }) end,
      want = { "PUT", "/guilds/" .. G .. "/incident-actions",
               { invites_disabled_until = "2030-01-01T00:00:00Z" },
               text = { '"dms_disabled_until":null' } } },
    { name = "leave", call = function(_, g) g:leave() end,
      want = { "DELETE", "/users/@me/guilds/" .. G } },
    { name = "a channel through the guild", call = function(_, g) g:createChannel({ name = "x", type = 2,
          userLimit = 3 }) end,
      want = { "POST", "/guilds/" .. G .. "/channels", { name = "x", type = 2, user_limit = 3 } } },

    -- users
    { name = "open a DM", call = function(c) c.users:get(MOD):createDM() end,
      want = { "POST", "/users/@me/channels", { recipient_id = MOD } } },
    { name = "a user's flags", call = function(c) c.users:get(MOD):fetchFlags(function() end) end,
      want = { "GET", "/users/" .. MOD } },
}

t.cases("requests", cases, function(case)
    local client, handle, guild = setup()
    kit.guild(client, kit.fixture("guild_late"))
    local before = #handle.rest_calls
    case.call(client, guild)
    t.eq(#handle.rest_calls, before + 1, "one request")
    local call = handle:last_rest()
    t.eq(call.method, case.want[1])
    t.eq(call.path, case.want[2])
    local body = case.want[3]
    if body ~= nil then
        local wire = kit.wire(call)
        for key, value in pairs(body) do
            t.eq(wire[key], value, key)
        end
    end
    for _, part in ipairs(case.want.text or {}) do
        t.contains(call.wire, part)
    end
end)

t.it("overwrite create refuses an id that has one; the cache follows upserts and deletes", function()
    local client = setup()
    local overwrites = channel(client, GENERAL).permissionOverwrites
    t.raises(function() overwrites:create(ROLE_MUTED, { SendMessages = true }) end,
        "A permission overwrite already exists for " .. ROLE_MUTED)
    overwrites:edit(ROLE_MUTED, { SendMessages = true })
    t.eq(overwrites:get(ROLE_MUTED):allowBits(), 2048)
    t.eq(overwrites:get(ROLE_MUTED):denyBits(), 64)
    overwrites:delete(ROLE_MUTED)
    t.eq(overwrites:get(ROLE_MUTED), nil)
    t.eq(channel(client, GENERAL):permissionsFor(MUTED):has("EmbedLinks"), true)
    overwrites:set({ { id = ROLE_MOD, type = 0, deny = "1024" } })
    t.eq(overwrites.cache:keys(), { ROLE_MOD }, "set replaces the cache")
    t.eq(discord.PermissionOverwriteManager.encode({ ViewChannel = true }, overwrites:get(ROLE_MOD)),
        { allow = 1024, deny = 0 })
end)

t.cases("timeouts", {
    { name = "ten minutes", duration = "10m", seconds = 600 },
    { name = "milliseconds", duration = 90000, seconds = 90 },
    { name = "more than 28 days is cut", duration = "40d", seconds = 28 * 86400 },
}, function(case)
    local _, handle, guild = setup()
    local before = os.time()
    member(guild, MUTED):timeout(case.duration, "cool down")
    local after = os.time()
    local call = handle:last_rest()
    t.eq(call.method, "PATCH")
    t.eq(call.path, "/guilds/" .. G .. "/members/" .. MUTED)
    local wire = kit.wire(call)
    t.eq(wire._reason, "cool down")
    local seconds = util.iso_ms(wire.communication_disabled_until) // 1000
    t.truthy(seconds >= before + case.seconds and seconds <= after + case.seconds,
        "about " .. case.seconds .. " s ahead")
end)

t.cases("timeouts that cannot be read raise", {
    { name = "a word, on the member", call = function(g) member(g, MUTED):timeout("soon") end,
      text = 'Member:timeout expected a duration in milliseconds, a string like "10m", or nil to remove' },
    { name = "a negative number, on the member", call = function(g) member(g, MUTED):timeout(-5) end,
      text = "Member:timeout expected" },
    { name = "a word, on the manager", call = function(g) g.members:timeout(MUTED, "later") end,
      text = 'timeout expected a duration in milliseconds, a string like "10m", or nil to remove' },
}, function(case)
    local _, handle, guild = setup()
    t.raises(function() case.call(guild) end, case.text)
    t.eq(#handle.rest_calls, 0)
end)

t.async("clone without a cached guild raises; with one the new channel is cached", function(ctx)
    local client, handle, guild = setup()
    local loose = discord.Channel.wrap(client, { id = "1", type = 0, guild_id = "42" })
    t.raises(function() loose:clone() end, "Channel:clone requires a guild channel")
    handle:on_rest("POST", "/guilds/" .. G .. "/channels", kit.fixture("rest_replies").channel_created)
    channel(client, GENERAL):clone({ name = "general-copy" }, ctx:wrap(function(err, copy)
        t.eq(err, nil)
        t.eq(copy.name, "general-copy")
        t.same(client.channels:get("130000000000000030"), copy)
        t.same(guild.channels:get("130000000000000030"), copy)
        t.eq(copy:permissionsFor(MUTED):has("SendMessages"), false, "the copy is as private")
        ctx:done()
    end))
end)

t.async("REST failures reach the callback; removals stay", function(ctx)
    local client, handle, guild = setup()
    local replies = kit.fixture("rest_replies")
    handle:on_rest("DELETE", "^/channels/", replies.unknown_channel)
    handle:on_rest("PUT", "^/channels/", replies.missing_permissions)
    local general = channel(client, GENERAL)
    general.permissionOverwrites:edit(ROLE_MOD, { ViewChannel = false }, ctx:wrap(function(err, value)
        t.contains(err, "50013")
        t.eq(value, nil)
        t.truthy(general.permissionOverwrites:get(ROLE_MOD), "the upsert stays cached")
        general:delete("gone", ctx:wrap(function(err2)
            t.contains(err2, "10003")
            t.eq(client.channels:get(GENERAL), nil)
            t.eq(guild.channels:get(GENERAL), nil)
            ctx:done()
        end))
    end))
end)

t.async("members:fetch() caches the listed members", function(ctx)
    local _, handle, guild = setup()
    handle:on_rest("GET", "/guilds/" .. G .. "/members?limit=1000", kit.fixture("rest_replies").member_list)
    guild.members:fetch(ctx:wrap(function(err, members)
        t.eq(err, nil)
        t.eq(#members, 2)
        t.eq(members[2].nickname, "B")
        t.same(guild.members:get("120000000000000012"), members[2])
        t.eq(members[2].roles:highest().name, "Moderator")
        ctx:done()
    end))
end)

t.async("role member counts from an object of id to count", function(ctx)
    local _, handle, guild = setup()
    handle:on_rest("GET", "/guilds/" .. G .. "/roles/member-counts",
        kit.fixture("rest_replies").role_member_counts)
    guild.roles:fetchMemberCounts(ctx:wrap(function(err, counts)
        t.eq(err, nil)
        t.eq(counts:get(ROLE_MUTED), 4)
        t.eq(counts:get(ROLE_MOD), 1)
        ctx:done()
    end))
end)

t.async("a member's DM: opened once, then sent through the cached channel", function(ctx)
    local client, handle, guild = setup()
    local dm = kit.fixture("dm_channels").dm
    handle:on_rest("POST", "/users/@me/channels", { json = dm })
    handle:on_rest("POST", "/channels/" .. dm.id .. "/messages", { json = { id = "150000000000000030",
        channel_id = dm.id, content = "hello", author = { id = BOT, username = "ravelin-bot" } } })
    member(guild, MUTED):send("hello", ctx:wrap(function(err, message)
        t.eq(err, nil)
        t.eq(message.content, "hello")
        t.eq(handle.rest_calls[1].path, "/users/@me/channels")
        t.eq(handle.rest_calls[2].path, "/channels/" .. dm.id .. "/messages")
        t.same(member(guild, MUTED):dmChannel(), client.channels:get(dm.id))
        client.users:get(MUTED):send("again")
        t.eq(handle:last_rest().path, "/channels/" .. dm.id .. "/messages")
        t.eq(#handle.rest_calls, 3)
        ctx:done()
    end))
end)

t.async("DM failures reach the callback", function(ctx)
    local client, handle = setup()
    handle:on_rest("POST", "/users/@me/channels", kit.fixture("rest_replies").missing_permissions)
    local userless = discord.Member.wrap(client, { user_id = "5", guild_id = G })
    userless:send("x", ctx:wrap(function(err)
        t.eq(err, "Member has no user to DM")
        client.users:deleteDM(MOD, ctx:wrap(function(err2)
            t.eq(err2, "No DM channel")
            client.users:get(MOD):send("x", ctx:wrap(function(err3, sent)
                t.contains(err3, "50013")
                t.eq(sent, nil)
                ctx:done()
            end))
        end))
    end))
end)

t.run()
