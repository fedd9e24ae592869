-- The further structures (tests/lua/fixtures/structures.json, one documented payload per class):
-- their fields, their requests (method, path, wire JSON), the audit log and MessagePayload.
local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")
local kit = t.support("client_kit")
local discord = kit.discord()
local util = require("discord.util")

local G = "110000000000000001"
local GENERAL, LOUNGE, STAGE = "130000000000000001", "130000000000000002", "130000000000000007"
local OWNER, ADMIN, MOD, MUTED = "120000000000000001", "120000000000000002", "120000000000000003",
    "120000000000000004"
local BOT = "900000000000000001"
local CDN = "https://cdn.discordapp.com"

local function setup()
    local client, handle = kit.client()
    kit.ready(client)
    kit.guild(client, kit.fixture("guild_full"))
    return client, handle, client.guilds:get(G)
end

local function data(name)
    return kit.fixture("structures")[name]
end

local function wrap(class, client, name, extra)
    return class.wrap(client, data(name), extra)
end

t.describe("fields", function()
    t.it("application, its team and activity instance", function()
        local client = setup()
        local app = wrap(discord.ClientApplication, client, "application")
        t.eq({ app.name, app.botPublic, app.botRequireCodeGrant, app.customInstallURL,
            app.termsOfServiceURL, app.privacyPolicyURL, app.cover, app.verifyKey,
            app.approximateGuildCount, app.guildId, app.owner.username, app.partial,
            app.hook, app.flags.bitfield },
            { "Ravelin Test", true, false, "https://example.com/install",
              "https://example.com/tos", "https://example.com/privacy", "c0ffee", "abcdef", 12, G,
              "owner", false, false, 8978432 })
        t.eq(app:iconURL(), CDN .. "/app-icons/900000000000000099/a1b2c3.png")
        t.eq(app:coverURL({ size = 64 }), CDN .. "/app-assets/900000000000000099/c0ffee.png?size=64")
        local team = app.team
        t.eq({ team.ownerId, team.members:size(), team:owner().user.username,
            team.members:get("120000000000000066").id, team:iconURL() },
            { OWNER, 2, "owner", "120000000000000066", CDN .. "/team-icons/180000000000000001/7e4m.png" })
        t.eq(team:owner():toString(), "<@" .. OWNER .. ">")
        local instance = wrap(discord.ActivityInstance, client, "activity_instance")
        t.eq({ instance.instanceId, instance.launchId, instance.location.kind,
            instance.location.channelId, instance.users[1] },
            { "i-1234-5678", "9912345", "gc", LOUNGE, OWNER })
    end)

    t.it("application command", function()
        local client = setup()
        local command = wrap(discord.ApplicationCommand, client, "application_command")
        t.eq({ command.nameLocalized, command.descriptionLocalized, command.defaultMemberPermissions,
            command.nsfw, #command.options, command.guildId, command.version },
            { "ban", nil, "4", false, 1, G, "190000000000000002" })
        t.ne(command.permissions, nil, "a guild command has a permissions manager")
        t.same(command:guild(), client.guilds:get(G))
        t.eq(command:equals(wrap(discord.ApplicationCommand, client, "application_command")), true)
    end)

    t.cases("emoji", {
        { name = "custom animated", fixture = "emoji_custom",
          want = { "<a:party_blob:170000000000000001>", "a:party_blob:170000000000000001",
                   CDN .. "/emojis/170000000000000001.gif?size=64", true } },
        { name = "unicode", fixture = "emoji_unicode", want = { "🔥", "🔥", nil, true } },
        { name = "custom still", data = { id = "17", name = "blob" },
          want = { "<:blob:17>", "blob:17", CDN .. "/emojis/17.webp?size=64", true } },
    }, function(case)
        local client = setup()
        local emoji = discord.Emoji.wrap(client, case.data or data(case.fixture))
        t.eq({ emoji:toString(), emoji:identifier(),
            emoji:imageURL({ extension = "webp", size = 64 }), emoji:deletable() }, case.want)
    end)

    t.it("custom emoji details", function()
        local client = setup()
        local emoji = wrap(discord.Emoji, client, "emoji_custom", client.guilds:get(G))
        t.eq({ emoji.author.username, emoji.requiresColons, emoji.available, emoji.managed,
            emoji.guildId, emoji.roles.cache:has("140000000000000002") },
            { "admin", true, true, false, G, true })
        t.same(emoji:guild(), client.guilds:get(G))
    end)

    t.it("stickers and a sticker pack (banner of the sticker pack application)", function()
        local client = setup()
        local lottie = wrap(discord.Sticker, client, "sticker_lottie")
        t.eq({ lottie:imageURL(), lottie.packId, lottie.sortValue, lottie.format, lottie.partial },
            { CDN .. "/stickers/749054660769218631.json", "847199849233514549", 12, 3, false })
        local guildSticker = wrap(discord.Sticker, client, "sticker_guild")
        t.eq({ guildSticker:url(), guildSticker.user.username, guildSticker.guildId },
            { CDN .. "/stickers/160000000000000001.png", "admin", G })
        t.same(guildSticker:guild(), client.guilds:get(G))
        local pack = wrap(discord.StickerPack, client, "sticker_pack")
        t.eq({ pack.bannerId, pack:coverSticker().name, pack:bannerURL(), pack:bannerURL({ size = 1024 }) },
            { "761773777976819732", "Wave",
              CDN .. "/app-assets/710982414301790216/store/761773777976819732.png?size=512",
              CDN .. "/app-assets/710982414301790216/store/761773777976819732.png?size=1024" })
    end)

    t.it("invite and its stage instance", function()
        local client = setup()
        local invite = wrap(discord.Invite, client, "invite")
        t.eq({ invite.code, invite.url, invite:toString(), invite.guildId, invite.channelId,
            invite.inviter.username, invite.inviterId, invite.targetType, invite.presenceCount,
            invite.approximateMemberCount, invite.memberCount, invite.expiresTimestamp,
            invite.createdTimestamp, invite:createdAt(), invite.temporary, invite:isGuest(),
            invite:deletable(), invite.maxAge, invite.uses },
            { "0vCdhLbwjZZTWZLD", "https://discord.gg/0vCdhLbwjZZTWZLD",
              "https://discord.gg/0vCdhLbwjZZTWZLD", G, GENERAL, "admin", ADMIN, 1, 45, 100, 100,
              1717200000000, 1714521600000, "2024-05-01T00:00:00+00:00", true, true, true, 86400, 3 })
        local stage = invite.stageInstance
        t.eq({ stage.topic, stage.participantCount, stage.speakerCount, stage.guildId,
            stage.members:size() }, { "Town hall", 3, 1, G, 1 })
        t.same(stage:guild(), client.guilds:get(G))
    end)

    t.it("moderation records: rules, executions and bans", function()
        local client = setup()
        local rule = wrap(discord.AutoModerationRule, client, "automod_rule")
        t.eq({ rule.name, rule.enabled, rule.eventType, rule.triggerType, rule.exemptRoles,
            rule.triggerMetadata.allow_list }, { "Keyword Filter 1", true, 1, 1,
            { "140000000000000002" }, { "catapult" } })
        local execution = wrap(discord.AutoModerationActionExecution, client, "automod_execution")
        t.eq({ execution.matchedKeyword, execution.matchedContent, execution.ruleTriggerType,
            execution.alertSystemMessageId, execution:user().username, execution:member().id,
            execution:channel().id, execution:guild().id },
            { "cat*", "cat", 1, "710000000000000098", "muted", MUTED, GENERAL, G })
        local ban = wrap(discord.GuildBan, client, "ban", client.guilds:get(G))
        local partial = wrap(discord.GuildBan, client, "ban_partial", client.guilds:get(G))
        t.eq({ ban.reason, ban.partial, ban.user.username, partial.partial, partial.reason },
            { "mentioning b1nzy", false, "pardoned", true, nil })
    end)

    t.it("monetisation: entitlements, SKUs and subscriptions", function()
        local client = setup()
        local active = wrap(discord.Entitlement, client, "entitlement")
        local consumed = wrap(discord.Entitlement, client, "entitlement_consumed")
        t.eq({ active:isActive(), active:isUserSubscription(), active:isGuildSubscription(),
            active:isTest(), active.startsTimestamp, active.consumed },
            { true, true, false, false, 1704067200000, false })
        t.eq({ consumed:isActive(), consumed:isUserPurchase(), consumed.consumed },
            { false, true, true })
        local sku = wrap(discord.SKU, client, "sku")
        t.eq({ sku:isSubscription(), sku:isDurable(), sku.slug }, { true, false, "premium" })
        local subscription = wrap(discord.Subscription, client, "subscription")
        t.eq({ subscription:isActive(), subscription.currentPeriodStartTimestamp,
            subscription:currentPeriodStartAt(), subscription.entitlementIds, subscription.country },
            { true, 1724788124406, "2024-08-27T19:48:44+00:00", { "220000000000000001" }, "US" })
    end)

    t.it("presence, activity and assets", function()
        local client = setup()
        local presence = wrap(discord.Presence, client, "presence")
        local activity = presence.activities[1]
        t.eq({ presence.userId, presence.status, presence:member().id, activity.name,
            activity.createdTimestamp, activity:createdAt(), activity:toString(),
            activity.assets:largeImageURL(), activity.assets:smallImageURL() },
            { MOD, "online", MOD, "Rocket League", 1714550400000, "2024-05-01T08:00:00+00:00",
              "Rocket League", CDN .. "/app-assets/379286085710381999/351371005538729000.png?size=256",
              "https://example.com/small.png" })
    end)

    t.it("voice records: state, region, effect, typing", function()
        local client = setup()
        local state = wrap(discord.VoiceState, client, "voice_state")
        t.eq({ state.id, state.userId, state.channelId, state.deaf, state.serverMute, state.mute,
            state.selfMute, state.streaming, state.selfVideo, state.suppress,
            state:member().nickname, state:member().id, state:channel().id, state:user().id },
            { MUTED, MUTED, STAGE, false, true, true, true, true, false, true, nil, MUTED, STAGE,
              MUTED })
        t.eq(state.raw.member.user.id, MUTED, "the member stays in the payload")
        local region = wrap(discord.VoiceRegion, client, "voice_region")
        t.eq({ region.optimal, region.deprecated, region.name }, { true, false, "Rotterdam" })
        local effect = wrap(discord.VoiceChannelEffect, client, "voice_channel_effect")
        t.eq({ effect.soundVolume, effect.animationId, effect:channel().id, effect:user().id,
            effect:soundboardSound() }, { 0.5, 42, LOUNGE, MOD, nil })
        local typing = wrap(discord.Typing, client, "typing")
        t.eq({ typing.startedTimestamp, typing.startedAt, typing.user.id, typing:inGuild(),
            typing.channel.id }, { 1714564800000, "2024-05-01T12:00:00+00:00", MOD, true, GENERAL })
    end)

    t.it("event, stage and soundboard times and URLs", function()
        local client = setup()
        local event = wrap(discord.GuildScheduledEvent, client, "scheduled_event")
        t.eq({ event.scheduledStartTimestamp, event.scheduledStartAt, event.scheduledEndTimestamp,
            event:isScheduled(), event:url(), event:coverImageURL(), event.partial },
            { 1717228800000, "2024-06-01T10:00:00+02:00", 1717243200000, true,
              "https://discord.com/events/" .. G .. "/260000000000000001",
              CDN .. "/guild-events/260000000000000001/cafe01.png", false })
        local stage = wrap(discord.StageInstance, client, "stage_instance")
        t.eq({ stage.topic, stage.discoverableDisabled, stage:channel().id },
            { "Testing Testing, 123", false, STAGE })
        local sound = wrap(discord.SoundboardSound, client, "soundboard_sound")
        t.eq({ sound.id, sound.emoji, sound:url(), sound.available, sound.user.username,
            sound:equals({ soundId = "250000000000000001" }) },
            { "250000000000000001", { name = "🦆" }, CDN .. "/soundboard-sounds/250000000000000001",
              true, "admin", true })
        local member = wrap(discord.ThreadMember, client, "thread_member")
        t.eq({ member.id, member.threadId, member.flags, member:joinedAt(), member.partial },
            { MOD, "130000000000000010", 1, "2024-05-01T12:00:00+00:00", false })
    end)

    t.it("webhooks: URL from id and token, owner, kinds; the token stays out of the string", function()
        local client = setup()
        local hook = wrap(discord.Webhook, client, "webhook_incoming")
        local token = data("webhook_incoming").token
        t.eq({ hook.url, hook.owner.username, hook:isIncoming(), hook:isUserCreated(),
            hook:isChannelFollower(), hook:avatarURL(), hook:path("/slack"), tostring(hook) },
            { "https://discord.com/api/v10/webhooks/280000000000000001/" .. token, "admin", true, true,
              false, CDN .. "/avatars/280000000000000001/818c2c8d2e4f1b4d4a6b6c0d0e0f1a2b.png",
              "/webhooks/280000000000000001/" .. token .. "/slack", "Webhook(test webhook)" })
        local follower = wrap(discord.Webhook, client, "webhook_follower")
        t.eq({ follower:isChannelFollower(), follower.sourceGuild.name, follower.sourceChannel.name,
            follower.url }, { true, "Other", "news",
            "https://discord.com/api/v10/webhooks/280000000000000002" })
        local many = discord.Webhook.wrapMany(client, { data("webhook_incoming"),
            data("webhook_follower") })
        t.eq(many:size(), 2)
    end)

    t.it("the smaller classes", function()
        local client, _, guild = setup()
        local integration = wrap(discord.Integration, client, "integration", guild)
        t.eq({ integration.guildId, integration.enabled, integration.enableEmoticons,
            integration.syncedTimestamp, integration.application.name, integration.scopes[2],
            integration.user.username }, { G, true, true, 1714521600000, "Helper",
            "applications.commands", "admin" })
        t.same(integration:guild(), guild)
        local template = wrap(discord.GuildTemplate, client, "guild_template")
        t.eq({ template.url, template.unSynced, template.guildId, template.usageCount,
            template.createdTimestamp, template.creator.username },
            { "https://discord.new/hgM48av5Q69A", true, G, 49605, 1585861838000, "owner" })
        local widget = wrap(discord.Widget, client, "widget")
        t.eq({ widget.members:size(), widget.channels:get(LOUNGE).name, widget:imageURL(),
            widget.members:get("0").selfMute }, { 1, "Lounge",
            "/guilds/" .. G .. "/widget.png?style=shield", true })
        local screen = discord.WelcomeScreen.wrap(client, data("welcome_screen"), guild)
        local custom = screen.welcomeChannels:get("130000000000000008")
        t.eq({ screen.guildId, screen.enabled, screen.welcomeChannels:get(GENERAL).emoji,
            custom.emoji:toString(), custom:channel().name },
            { G, true, "👋", "<:party_blob:170000000000000001>", "help" })
        local onboarding = wrap(discord.GuildOnboarding, client, "onboarding")
        t.eq({ onboarding.enabled, onboarding.defaultChannels, onboarding.prompts[1].required,
            onboarding.prompts[1].options[1].channels, onboarding.prompts[1].options[1].roles },
            { true, { GENERAL }, true, { "130000000000000008" }, { "140000000000000003" } })
        local callback = wrap(discord.InteractionCallbackResponse, client,
            "interaction_callback_response")
        t.eq({ callback.interaction.responseMessageEphemeral, callback.interaction.responseMessageId,
            callback.resource.type, callback.resource.message.content },
            { true, "710000000000000100", 4, "pong" })
        local preview = wrap(discord.GuildPreview, client, "guild_preview")
        t.eq({ preview:iconURL(), preview:splashURL({ size = 256 }), preview:discoverySplashURL(),
            preview.emojis:get("170000000000000001").guildId, preview.features },
            { CDN .. "/icons/" .. G .. "/icon0.png", CDN .. "/splashes/" .. G .. "/spl1.png?size=256",
              nil, G, { "COMMUNITY" } })
        local metadata = discord.ApplicationRoleConnectionMetadata.wrap(client,
            data("role_connection_metadata")[1])
        t.eq({ metadata.key, metadata.nameLocalizations.fr }, { "verified", "Vérifié" })
    end)

    t.it("audit log: entries, kinds, targets and the users it caches", function()
        local client, _, guild = setup()
        local logs = discord.GuildAuditLogs.wrap(client, kit.fixture("rest_messages").audit_log, guild)
        t.eq({ logs.entries:size(), logs.users:size(), logs.webhooks:get("280000000000000001").name,
            logs.integrations:get("290000000000000001").type,
            logs.autoModerationRules:get("210000000000000001").name },
            { 5, 2, "test webhook", "twitch", "Keyword Filter 1" })
        t.eq(client.users:get("120000000000000099").username, "janitor", "users reach the cache")
        local function entry(id) return logs.entries:get(id) end
        local nick = entry("320000000000000001")
        t.eq({ nick.actionType, nick.action, nick.targetType, nick:isUpdate(), nick:isAction(24),
            nick.executor.username, nick.executorId, nick.reason, nick.changes[1].new_value,
            nick:target().id }, { 24, 24, "User", true, true, "admin", ADMIN, "too loud", "Quiet",
            MUTED })
        local deleted = entry("320000000000000002")
        t.eq({ deleted.targetType, deleted.extra.count, deleted.options.count,
            deleted.executor.username, #deleted.changes },
            { "Message", "3", "3", "janitor", 0 })
        t.eq(entry("320000000000000003").targetType, "AutoModeration")
        t.same(entry("320000000000000004"):target(), guild.roles:get("140000000000000003"))
        t.eq(entry("320000000000000005"):target(), nil, "no target id")
        t.eq({ discord.GuildAuditLogEntry.targetType(72), discord.GuildAuditLogEntry.targetType(145),
            discord.GuildAuditLogEntry.actionType(24), discord.GuildAuditLogEntry.actionType(72),
            discord.GuildAuditLogEntry.actionType(80), discord.GuildAuditLogEntry.actionType(145),
            discord.GuildAuditLogEntry.targetType(5), discord.GuildAuditLogEntry.targetType(190) },
            { "Message", "AutoModeration", "Update", "Delete", "Create", "All", "Guild", "All" })
        t.eq(discord.GuildAuditLogEntry.Targets.GuildOnboarding, "GuildOnboarding")
    end)

    t.it("ISO times are read as UTC whatever the offset", function()
        local client = setup()
        local event = discord.GuildScheduledEvent.wrap(client, { id = "1", guild_id = G,
            name = "x", scheduled_start_time = "2024-01-01T00:00:00-05:30" })
        t.eq(event.scheduledStartTimestamp, 1704087000000)
        local poll = discord.Poll.wrap(client, { question = { text = "?" },
            expiry = "2024-01-01T00:00:00Z" })
        t.eq(poll.expiresTimestamp, 1704067200000)
    end)
end)

-- call(client, guild) -> want { method, path, wire (whole JSON, or nil), text = { parts } }
local cases = {
    { name = "emoji edit through the guild's manager",
      call = function(c, g) wrap(discord.Emoji, c, "emoji_custom", g):setName("blob2", "tidy") end,
      want = { "PATCH", "/guilds/" .. G .. "/emojis/170000000000000001",
               { name = "blob2", _reason = "tidy" } } },
    { name = "application emoji edit",
      call = function(c)
          discord.Emoji.wrap(c, { id = "17", name = "x" }, c.application):edit({ name = "y" })
      end,
      want = { "PATCH", "/applications/" .. BOT .. "/emojis/17", { name = "y" } } },
    { name = "emoji author fetch",
      call = function(c) discord.Emoji.wrap(c, { id = "17", name = "x", guild_id = G })
          :fetchAuthor(function() end) end,
      want = { "GET", "/guilds/" .. G .. "/emojis/17" } },
    { name = "emoji delete", call = function(c, g) wrap(discord.Emoji, c, "emoji_custom", g):delete() end,
      want = { "DELETE", "/guilds/" .. G .. "/emojis/170000000000000001", {} } },
    { name = "sticker pack", call = function(c) wrap(discord.Sticker, c, "sticker_lottie")
          :fetchPack(function() end) end,
      want = { "GET", "/sticker-packs/847199849233514549" } },
    { name = "standard sticker fetch", call = function(c) wrap(discord.Sticker, c, "sticker_lottie")
          :fetch() end,
      want = { "GET", "/stickers/749054660769218631" } },
    { name = "guild sticker edit", call = function(c) wrap(discord.Sticker, c, "sticker_guild")
          :edit({ name = "party2", tags = "tada" }) end,
      want = { "PATCH", "/guilds/" .. G .. "/stickers/160000000000000001",
               { name = "party2", tags = "tada" } } },
    { name = "invite delete", call = function(c) wrap(discord.Invite, c, "invite"):delete() end,
      want = { "DELETE", "/invites/0vCdhLbwjZZTWZLD" } },
    { name = "rule keyword filter keeps the rest of the metadata",
      call = function(c) wrap(discord.AutoModerationRule, c, "automod_rule")
          :setKeywordFilter({ "bad" }) end,
      want = { "PATCH", "/guilds/" .. G .. "/auto-moderation/rules/210000000000000001",
               { trigger_metadata = { keyword_filter = { "bad" }, regex_patterns = { "(b|c)at" },
                 allow_list = { "catapult" } } } } },
    { name = "rule enabled", call = function(c) wrap(discord.AutoModerationRule, c, "automod_rule")
          :setEnabled(0) end,
      want = { "PATCH", "/guilds/" .. G .. "/auto-moderation/rules/210000000000000001",
               { enabled = false } } },
    { name = "rule delete", call = function(c) wrap(discord.AutoModerationRule, c, "automod_rule")
          :delete() end,
      want = { "DELETE", "/guilds/" .. G .. "/auto-moderation/rules/210000000000000001" } },
    { name = "ban removal", call = function(c, g) wrap(discord.GuildBan, c, "ban", g):remove("appeal") end,
      want = { "DELETE", "/guilds/" .. G .. "/bans/120000000000000006", { _reason = "appeal" } } },
    { name = "entitlement of another application is consumed by its route",
      call = function(c) wrap(discord.Entitlement, c, "entitlement"):consume() end,
      want = { "POST", "/applications/900000000000000099/entitlements/220000000000000001/consume" } },
    { name = "entitlement of the client's application goes through its manager",
      call = function(c)
          local payload = data("entitlement")
          payload.application_id = BOT
          discord.Entitlement.wrap(c, payload):consume(function() end)
      end,
      want = { "POST", "/applications/" .. BOT .. "/entitlements/220000000000000001/consume" } },
    { name = "the bot's own voice state goes to @me",
      call = function(c)
          local payload = data("voice_state")
          payload.user_id, payload.member = BOT, nil
          discord.VoiceState.wrap(c, payload):setRequestToSpeak(false)
      end,
      want = { "PATCH", "/guilds/" .. G .. "/voice-states/@me", { channel_id = STAGE },
               text = { '"request_to_speak_timestamp":null' } } },
    { name = "another member's suppress goes to its own voice state",
      call = function(c) wrap(discord.VoiceState, c, "voice_state"):setSuppressed(false) end,
      want = { "PATCH", "/guilds/" .. G .. "/voice-states/" .. MUTED,
               { channel_id = STAGE, suppress = false } } },
    { name = "another member's mute edits the member",
      call = function(c) wrap(discord.VoiceState, c, "voice_state"):setMute(true) end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MUTED, { mute = true } } },
    { name = "edit of another member without stage options edits the member",
      call = function(c) wrap(discord.VoiceState, c, "voice_state"):edit({ deaf = true,
          channel = LOUNGE }) end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MUTED,
               { deaf = true, channel_id = LOUNGE } } },
    { name = "a move sends the channel", call = function(c) wrap(discord.VoiceState, c, "voice_state")
          :setChannel(LOUNGE) end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MUTED, { channel_id = LOUNGE } } },
    { name = "disconnect sends a null channel",
      call = function(c) wrap(discord.VoiceState, c, "voice_state"):disconnect() end,
      want = { "PATCH", "/guilds/" .. G .. "/members/" .. MUTED, text = { '"channel_id":null' } } },
    { name = "voice state fetch", call = function(c) wrap(discord.VoiceState, c, "voice_state")
          :fetch(function() end) end,
      want = { "GET", "/guilds/" .. G .. "/voice-states/" .. MUTED } },
    { name = "event location keeps the metadata",
      call = function(c) wrap(discord.GuildScheduledEvent, c, "scheduled_event"):setLocation("Beach") end,
      want = { "PATCH", "/guilds/" .. G .. "/scheduled-events/260000000000000001",
               { entity_metadata = { location = "Beach" } } } },
    { name = "event status", call = function(c) wrap(discord.GuildScheduledEvent, c, "scheduled_event")
          :setStatus(2) end,
      want = { "PATCH", "/guilds/" .. G .. "/scheduled-events/260000000000000001", { status = 2 } } },
    { name = "event invite in a channel",
      call = function(c) wrap(discord.GuildScheduledEvent, c, "scheduled_event")
          :createInviteURL({ channelId = GENERAL, maxAge = 60 }) end,
      want = { "POST", "/channels/" .. GENERAL .. "/invites",
               { max_age = 60, unique = true, target_type = 1 } } },
    { name = "event subscribers", call = function(c) wrap(discord.GuildScheduledEvent, c,
          "scheduled_event"):fetchSubscribers({ limit = 10 }, function() end) end,
      want = { "GET", "/guilds/" .. G .. "/scheduled-events/260000000000000001/users?limit=10" } },
    { name = "stage topic", call = function(c) wrap(discord.StageInstance, c, "stage_instance")
          :setTopic("Q&A") end,
      want = { "PATCH", "/stage-instances/" .. STAGE, { topic = "Q&A" } } },
    { name = "stage delete", call = function(c) wrap(discord.StageInstance, c, "stage_instance")
          :delete() end,
      want = { "DELETE", "/stage-instances/" .. STAGE } },
    { name = "soundboard sound played in a channel",
      call = function(c) wrap(discord.SoundboardSound, c, "soundboard_sound"):send(LOUNGE) end,
      want = { "POST", "/channels/" .. LOUNGE .. "/send-soundboard-sound",
               { sound_id = "250000000000000001", source_guild_id = G } } },
    { name = "soundboard sound edit", call = function(c) wrap(discord.SoundboardSound, c,
          "soundboard_sound"):edit({ name = "honk", volume = 0.5 }) end,
      want = { "PATCH", "/guilds/" .. G .. "/soundboard-sounds/250000000000000001",
               { name = "honk", volume = 0.5 } } },
    { name = "thread member removal", call = function(c) wrap(discord.ThreadMember, c,
          "thread_member"):remove() end,
      want = { "DELETE", "/channels/130000000000000010/thread-members/" .. MOD } },
    { name = "integration delete puts the reason in the audit log",
      call = function(c, g) wrap(discord.Integration, c, "integration", g):delete("spam") end,
      want = { "DELETE", "/guilds/" .. G .. "/integrations/290000000000000001",
               { _reason = "spam" } } },
    { name = "template sync", call = function(c) wrap(discord.GuildTemplate, c, "guild_template")
          :sync() end,
      want = { "PUT", "/guilds/" .. G .. "/templates/hgM48av5Q69A" } },
    { name = "template edit", call = function(c) wrap(discord.GuildTemplate, c, "guild_template")
          :edit({ name = "Fam", description = "d" }) end,
      want = { "PATCH", "/guilds/" .. G .. "/templates/hgM48av5Q69A",
               { name = "Fam", description = "d" } } },
    { name = "guild from a template", call = function(c) wrap(discord.GuildTemplate, c,
          "guild_template"):createGuild({ name = "New" }) end,
      want = { "POST", "/guilds/templates/hgM48av5Q69A", { name = "New" } } },
    { name = "widget fetch", call = function(c) wrap(discord.Widget, c, "widget"):fetch() end,
      want = { "GET", "/guilds/" .. G .. "/widget.json" } },
    { name = "preview fetch", call = function(c) wrap(discord.GuildPreview, c, "guild_preview")
          :fetch() end,
      want = { "GET", "/guilds/" .. G .. "/preview" } },
    { name = "role connection metadata",
      call = function(c) wrap(discord.ClientApplication, c, "application")
          :fetchRoleConnectionMetadataRecords(function() end) end,
      want = { "GET", "/applications/900000000000000099/role-connections/metadata" } },
    { name = "role connection metadata replaced",
      call = function(c) wrap(discord.ClientApplication, c, "application")
          :editRoleConnectionMetadataRecords({ { type = 7, key = "k", name = "K",
              description = "d", nameLocalizations = { fr = "K" } } }) end,
      want = { "PUT", "/applications/900000000000000099/role-connections/metadata",
               { { type = 7, key = "k", name = "K", description = "d",
                   name_localizations = { fr = "K" } } } } },
    { name = "activity instance", call = function(c) wrap(discord.ClientApplication, c,
          "application"):fetchActivityInstance("i-1", function() end) end,
      want = { "GET", "/applications/900000000000000099/activity-instances/i-1" } },
    { name = "webhook send", call = function(c) wrap(discord.Webhook, c, "webhook_incoming")
          :send({ content = "hi", username = "Bot", avatarURL = "https://x/y.png" }) end,
      want = { "POST", "^/webhooks/280000000000000001/[%x]+$",
               { content = "hi", username = "Bot", avatar_url = "https://x/y.png" } } },
    { name = "webhook send with a callback waits for the message, into a thread",
      call = function(c) wrap(discord.Webhook, c, "webhook_incoming")
          :send({ content = "hi", threadId = "130000000000000010" }, function() end) end,
      want = { "POST", "^/webhooks/280000000000000001/[%x]+%?wait=true&thread_id=130000000000000010$",
               { content = "hi" } } },
    { name = "webhook message edit", call = function(c) wrap(discord.Webhook, c, "webhook_incoming")
          :editMessage("710000000000000001", "new") end,
      want = { "PATCH", "^/webhooks/280000000000000001/[%x]+/messages/710000000000000001$",
               { content = "new" } } },
    { name = "webhook slack", call = function(c) wrap(discord.Webhook, c, "webhook_incoming")
          :sendSlackMessage({ text = "hi" }) end,
      want = { "POST", "^/webhooks/280000000000000001/[%x]+/slack$", { text = "hi" } } },
    { name = "webhook moved to another channel drops the token from the path",
      call = function(c) wrap(discord.Webhook, c, "webhook_incoming"):edit({ channel = LOUNGE }) end,
      want = { "PATCH", "/webhooks/280000000000000001", { channel_id = LOUNGE } } },
}

t.cases("requests", cases, function(case)
    local client, handle, guild = setup()
    local before = #handle.rest_calls
    case.call(client, guild)
    t.eq(#handle.rest_calls, before + 1, "one request")
    local call = handle:last_rest()
    t.eq(call.method, case.want[1])
    if case.want[2]:sub(1, 1) == "^" then
        t.matches(call.path, case.want[2])
    else
        t.eq(call.path, case.want[2])
    end
    if case.want[3] ~= nil then
        t.eq(kit.wire(call) or {}, case.want[3])
    end
    for _, part in ipairs(case.want.text or {}) do
        t.contains(call.wire, part)
    end
end)

t.describe("refusals", function()
    t.it("callbacks name what is missing; soundboard edits without a guild raise", function()
        local client = setup()
        local seen = {}
        local function note(err) seen[#seen + 1] = err end
        discord.Emoji.wrap(client, { id = "1", name = "x" }):edit({ name = "y" }, note)
        discord.Emoji.wrap(client, { id = "1", name = "x" }):delete(note)
        discord.Emoji.wrap(client, { id = "1", name = "x" }):fetchAuthor(note)
        discord.Sticker.wrap(client, { id = "1", name = "x" }):fetchPack(note)
        discord.Sticker.wrap(client, { id = "1", name = "x" }):edit({}, note)
        discord.Sticker.wrap(client, { id = "1", name = "x" }):delete(note)
        discord.GuildBan.wrap(client, { user = { id = "1" } }):fetch(note)
        discord.GuildBan.wrap(client, { user = { id = "1" } }):remove(note)
        discord.Entitlement.wrap(client, { id = "1" }):fetchUser(note)
        discord.Integration.wrap(client, { id = "1" }):delete("why", note)
        t.eq(seen, { "Emoji:edit requires a guild or application",
            "Emoji:delete requires a guild or application",
            "Emoji:fetchAuthor requires a guild or application emoji",
            "Sticker:fetchPack requires packId", "Sticker:edit requires a guild sticker",
            "Sticker:delete requires a guild sticker", "GuildBan:fetch requires a guild and user",
            "GuildBan:remove requires a guild and user", "Entitlement:fetchUser requires a user id",
            "Integration:delete requires a guild" })
        local sound = discord.SoundboardSound.wrap(client, { sound_id = "1", name = "x" })
        t.raises(function() sound:edit({}) end, "SoundboardSound:edit requires a guild sound")
        t.raises(function() sound:delete() end, "SoundboardSound:delete requires a guild sound")
    end)

    t.it("an event without a channel gives its link instead of an invite", function()
        local client, handle = setup()
        local before = #handle.rest_calls
        local event = wrap(discord.GuildScheduledEvent, client, "scheduled_event")
        t.eq(event:createInviteURL(), "https://discord.com/events/" .. G .. "/260000000000000001")
        t.eq(#handle.rest_calls, before)
    end)

    t.async("an emoji's known author comes at once; a fetched one is remembered", function(ctx)
        local client, handle = setup()
        local known = wrap(discord.Emoji, client, "emoji_custom")
        local before = #handle.rest_calls
        local got
        known:fetchAuthor(function(_, user) got = user end)
        t.eq(got.username, "admin")
        t.eq(#handle.rest_calls, before)
        handle:on_rest("GET", "/guilds/" .. G .. "/emojis/17", { json = { id = "17", name = "x",
            user = { id = ADMIN, username = "admin" } } })
        local unknown = discord.Emoji.wrap(client, { id = "17", name = "x", guild_id = G })
        unknown:fetchAuthor(ctx:wrap(function(err, user)
            t.eq(err, nil)
            t.eq(user.username, "admin")
            t.eq(unknown.author.username, "admin")
            ctx:done()
        end))
    end)
end)

t.describe("MessagePayload", function()
    t.it("resolves the body and the files; an existing payload is kept", function()
        local payload = discord.MessagePayload.create(nil, { content = "hi", files = {
            "raw bytes", discord.AttachmentBuilder("data", "a.txt"), { data = "x", filename = "b" } } })
        t.eq(payload.body.content, "hi")
        t.eq(payload.body.attachments[1], { id = "0", filename = "a.txt" })
        t.eq(payload.files[1], { attachment = "raw bytes" })
        t.eq(payload.files[2].filename, "a.txt")
        t.eq(payload.files[3], { data = "x", filename = "b" })
        t.same(discord.MessagePayload.create(nil, payload), payload)
        t.eq(discord.MessagePayload.new(nil, "text").options, { content = "text" })
        t.eq(discord.MessagePayload.new(nil, { content = 5 }):makeContent(), "5")
        t.eq(discord.MessagePayload.new(nil, {}):makeContent(), nil)
    end)

    t.it("tells targets apart", function()
        local client = setup()
        local message = discord.Message.wrap(client, { id = "1", channel_id = GENERAL,
            content = "x", author = { id = MOD } })
        local webhook = wrap(discord.Webhook, client, "webhook_incoming")
        local user = discord.User.wrap(client, { id = MOD, username = "mod", discriminator = "0" })
        local function kinds(target)
            local p = discord.MessagePayload.new(target, {})
            return { p:isWebhook(), p:isUser(), p:isMessage(), p:isMessageManager(),
                p:isInteraction() }
        end
        t.eq(kinds(message), { false, false, true, false, false })
        t.eq(kinds(webhook), { true, false, false, false, false })
        t.eq(kinds(user), { false, true, false, false, false })
        t.eq(kinds(client.channels:get(GENERAL).messages), { false, false, false, true, false })
        t.eq(kinds(discord.InteractionWebhook.wrap(client, { id = "1", token = "t" })),
            { false, false, false, false, true })
    end)
end)

t.run()
