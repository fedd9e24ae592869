-- The `discord` package: one table that gathers every export of the library, so a bot needs only
-- `local discord = require("discord")`. `discord.use(...)` picks several exports at once.

local discord = {}

local function export(name, value)
    if value == nil then
        error("discord: export '" .. name .. "' has no value", 2)
    end
    local existing = rawget(discord, name)
    if existing ~= nil and existing ~= value then
        error("discord: export '" .. name .. "' is defined twice", 2)
    end
    discord[name] = value
end

-- Exports every member of a table whose name is not taken yet.
local function export_members(source, filter)
    local names = {}
    for name in pairs(source) do
        if type(name) == "string" then
            names[#names + 1] = name
        end
    end
    table.sort(names)
    for _, name in ipairs(names) do
        local value = source[name]
        if (filter == nil or filter(name, value)) and rawget(discord, name) == nil then
            discord[name] = value
        end
    end
end

---------------------------------------------------------------------------------------------------
-- Version
---------------------------------------------------------------------------------------------------

local Constants = require("discord.constants")
export("version", Constants.ModuleVersion)

---------------------------------------------------------------------------------------------------
-- Containers and ids
---------------------------------------------------------------------------------------------------

local Collection = require("discord.collection")
export("Collection", Collection)
export("LimitedCollection", Collection.LimitedCollection)

local snowflake = require("discord.snowflake")
export("Snowflake", snowflake.Snowflake)
export("SnowflakeUtil", snowflake.SnowflakeUtil)

---------------------------------------------------------------------------------------------------
-- Bit fields
---------------------------------------------------------------------------------------------------

local bitfield = require("discord.bitfield")
export_members(bitfield)

---------------------------------------------------------------------------------------------------
-- Errors
---------------------------------------------------------------------------------------------------

local errors = require("discord.errors")
export("errors", errors)
export("DiscordAPIErrorCodes", errors.DiscordAPIErrorCodes)
for _, name in ipairs({
    "RavelinError", "APIError", "HTTPError", "GatewayError", "AuthenticationError",
    "RateLimitError", "ValidationError", "PermissionError", "RuntimeError",
}) do
    export(name, errors[name])
end

---------------------------------------------------------------------------------------------------
-- Formatters
---------------------------------------------------------------------------------------------------

local Formatters = require("discord.formatters")
export("Formatters", Formatters)
export("TimestampStyles", Formatters.TimestampStyles)
export("HeadingLevel", Formatters.HeadingLevel)
export("Faces", Formatters.Faces)
export_members(Formatters, function(_, value) return type(value) == "function" end)

---------------------------------------------------------------------------------------------------
-- Helpers
---------------------------------------------------------------------------------------------------

local util = require("discord.util")
export("util", util)
export("null", util.null)
for _, name in ipairs({
    "parseEmoji", "resolvePartialEmoji", "resolveColor", "resolveImage", "resolveBase64",
    "resolveInviteCode", "resolveGuildTemplateCode", "resolveSKUId", "parseWebhookURL",
    "toSnakeCase", "flatten", "verifyString", "discordSort", "cleanContent",
    "cleanCodeBlockContent",
}) do
    export(name, util[name])
end

---------------------------------------------------------------------------------------------------
-- Constants
---------------------------------------------------------------------------------------------------

export("Constants", Constants)
for _, name in ipairs({
    "HolographicStyle", "SweeperKeys", "TextBasedChannelTypes", "VoiceBasedChannelTypes",
    "ThreadChannelTypes", "DMChannelTypes", "SelectMenuTypes", "MaxBulkDeletableMessageAge",
    "ModuleVersion",
}) do
    export(name, Constants[name])
end

---------------------------------------------------------------------------------------------------
-- Enums and intents
---------------------------------------------------------------------------------------------------

local Intents = require("discord.intents")
export("Intents", Intents)
export("GatewayIntentBits", Intents)

local enums = require("discord.enums")
for name, value in pairs(enums) do
    export(name, value)
end

---------------------------------------------------------------------------------------------------
-- CDN
---------------------------------------------------------------------------------------------------

local CDN = require("discord.cdn")
export("CDN", CDN)
export("cdn", CDN.new())

---------------------------------------------------------------------------------------------------
-- Client, REST and option definitions
---------------------------------------------------------------------------------------------------

local Client = require("discord.client")
export("Client", Client)
export("BaseClient", Client)
local Options = require("discord.client.options")
export("Options", Options)
export("ClientOptions", Options)

local rest = require("discord.rest")
export("Routes", rest.Routes)
export("REST", rest.REST)

-- Registered in the order they are defined, from BaseFetchOptions to ActionRowModalData.
local typedefs = require("discord.typedefs")
for name, definition in pairs(typedefs) do
    export(name, definition)
end

local ws = require("discord.ws")
export("WebSocketManager", ws.WebSocketManager)
export("WebSocketShard", ws.WebSocketShard)

---------------------------------------------------------------------------------------------------
-- Structures
---------------------------------------------------------------------------------------------------

export("User", require("discord.user"))
export("ClientUser", require("discord.structures.clientuser"))

local ClientApplication = require("discord.structures.application")
export("ClientApplication", ClientApplication)
export("Application", ClientApplication)
export("ActivityInstance", ClientApplication.ActivityInstance)
export("ActivityLocation", ClientApplication.ActivityLocation)
export("IntegrationApplication", ClientApplication.IntegrationApplication)

local Guild = require("discord.guild")
for _, name in ipairs({ "Guild", "BaseGuild", "AnonymousGuild", "OAuth2Guild", "InviteGuild" }) do
    export(name, Guild[name])
end

local Channel = require("discord.channel")
export("Channel", Channel)
export("BaseChannel", Channel)
for _, name in ipairs({
    "GuildChannel", "BaseGuildTextChannel", "BaseGuildVoiceChannel", "TextChannel", "NewsChannel",
    "AnnouncementChannel", "DMChannel", "PartialGroupDMChannel", "VoiceChannel", "StageChannel",
    "CategoryChannel", "ThreadChannel", "ForumChannel", "MediaChannel", "ThreadOnlyChannel",
    "DirectoryChannel",
}) do
    export(name, Channel[name])
end
export("TextBasedChannel", Channel.textBasedChannel())

export("Message", require("discord.message"))
local Member = require("discord.member")
export("Member", Member)
export("GuildMember", Member)
export("Role", require("discord.role"))

local Interaction = require("discord.interaction")
export("Interaction", Interaction)
export("BaseInteraction", Interaction)
for _, name in ipairs({
    "ChatInputCommandInteraction", "CommandInteraction", "UserContextMenuCommandInteraction",
    "MessageContextMenuCommandInteraction", "ContextMenuCommandInteraction",
    "PrimaryEntryPointCommandInteraction", "MessageComponentInteraction", "ButtonInteraction",
    "SelectMenuInteraction", "StringSelectMenuInteraction", "UserSelectMenuInteraction",
    "RoleSelectMenuInteraction", "MentionableSelectMenuInteraction",
    "ChannelSelectMenuInteraction", "ModalSubmitInteraction", "AutocompleteInteraction",
    "AuthorizingIntegrationOwners", "InteractionResponse",
}) do
    export(name, Interaction[name])
end
export("InteractionResponses", Interaction.InteractionResponses)

local resolvers = require("discord.structures.option_resolver")
for _, name in ipairs({ "CommandInteractionOptionResolver", "ModalSubmitFields",
    "ModalComponentResolver" }) do
    export(name, resolvers[name])
end

---------------------------------------------------------------------------------------------------
-- Builders and received components
---------------------------------------------------------------------------------------------------

local EmbedBuilder = require("discord.embed")
export("EmbedBuilder", EmbedBuilder)
export("Embed", EmbedBuilder)

local slash = require("discord.builders.slash")
for _, name in ipairs({ "SlashCommandBuilder", "SlashCommandOptionBuilder",
    "SlashCommandSubcommandBuilder", "SlashCommandSubcommandGroupBuilder",
    "ContextMenuCommandBuilder" }) do
    export(name, slash[name])
end

local componentBuilders = require("discord.builders.components")
for _, name in ipairs({
    "ActionRowBuilder", "ButtonBuilder", "StringSelectMenuBuilder", "StringSelectMenuOptionBuilder",
    "UserSelectMenuBuilder", "RoleSelectMenuBuilder", "MentionableSelectMenuBuilder",
    "ChannelSelectMenuBuilder", "TextInputBuilder", "ModalBuilder", "TextDisplayBuilder",
    "SeparatorBuilder", "FileBuilder", "ThumbnailBuilder", "MediaGalleryBuilder", "SectionBuilder",
    "ContainerBuilder", "LabelBuilder", "FileUploadBuilder", "RadioGroupBuilder",
    "RadioGroupOptionBuilder", "CheckboxGroupBuilder", "CheckboxGroupOptionBuilder",
    "CheckboxBuilder",
}) do
    export(name, componentBuilders[name])
end

export("AttachmentBuilder", require("discord.builders.attachment"))

local received = require("discord.structures.components")
for _, name in ipairs({
    "Component", "ButtonComponent", "TextInputComponent", "TextDisplayComponent",
    "SeparatorComponent", "ContainerComponent", "FileComponent", "SectionComponent",
    "MediaGalleryComponent", "ThumbnailComponent", "LabelComponent", "FileUploadComponent",
    "RadioGroupComponent", "CheckboxGroupComponent", "CheckboxComponent",
    "BaseSelectMenuComponent", "SelectMenuComponent", "StringSelectMenuComponent",
    "UserSelectMenuComponent", "RoleSelectMenuComponent", "MentionableSelectMenuComponent",
    "ChannelSelectMenuComponent", "MediaGalleryItem", "UnfurledMediaItem", "ActionRow",
}) do
    export(name, received[name])
end

local presence = require("discord.structures.presence")
for _, name in ipairs({ "Presence", "ClientPresence", "Activity", "RichPresenceAssets" }) do
    export(name, presence[name])
end
export("VoiceState", require("discord.structures.voicestate"))
export("VoiceRegion", require("discord.structures.voice_region"))
export("VoiceChannelEffect", require("discord.structures.voice_channel_effect"))
export("MessageReaction", require("discord.structures.reaction"))
export("GuildBan", require("discord.structures.ban"))
export("GuildScheduledEvent", require("discord.structures.scheduled_event"))
local automod = require("discord.structures.automod")
export("AutoModerationRule", automod.AutoModerationRule)
export("AutoModerationActionExecution", automod.AutoModerationActionExecution)
local Poll = require("discord.structures.poll")
for _, name in ipairs({ "Poll", "PollAnswer", "PollData", "PollAnswerData", "PollQuestionMedia",
    "FetchPollAnswerVotersOptions" }) do
    export(name, Poll[name])
end
export("ApplicationCommand", require("discord.structures.applicationcommand"))
export("Entitlement", require("discord.structures.entitlement"))
export("SKU", require("discord.structures.sku"))
local audit = require("discord.structures.audit_log")
export("GuildAuditLogEntry", audit.GuildAuditLogEntry)
export("GuildAuditLogsEntry", audit.GuildAuditLogEntry)
export("GuildAuditLogs", audit.GuildAuditLogs)
export("Typing", require("discord.structures.typing"))
export("StageInstance", require("discord.structures.stage_instance"))
export("Subscription", require("discord.structures.subscription"))
export("SoundboardSound", require("discord.structures.soundboard"))
export("ThreadMember", require("discord.structures.thread_member"))
export("GuildForumTag", require("discord.structures.forum_tag"))
export("Attachment", require("discord.structures.attachment"))
local Emoji = require("discord.structures.emoji")
for _, name in ipairs({ "Emoji", "GuildEmoji", "BaseGuildEmoji", "ApplicationEmoji", "ReactionEmoji",
    "GuildPreviewEmoji" }) do
    export(name, Emoji[name])
end
export("Sticker", require("discord.structures.sticker"))
local Invite = require("discord.structures.invite")
for _, name in ipairs({ "Invite", "InviteStageInstance", "BaseInvite", "GuildInvite",
    "GroupDMInvite" }) do
    export(name, Invite[name])
end
local webhook = require("discord.structures.webhook")
for _, name in ipairs({ "WebhookClient", "Webhook", "InteractionWebhook" }) do
    export(name, webhook[name])
end
export("MessageMentions", require("discord.structures.mentions"))
export("PermissionOverwrites", require("discord.structures.permission_overwrite"))
local other = require("discord.structures.other")
for _, name in ipairs({
    "Base", "ApplicationRoleConnectionMetadata", "Team", "TeamMember", "Integration",
    "GuildTemplate", "Widget", "WidgetMember", "WelcomeChannel", "WelcomeScreen", "GuildOnboarding",
    "GuildOnboardingPrompt", "GuildOnboardingPromptOption", "InteractionCallback",
    "InteractionCallbackResource", "InteractionCallbackResponse", "MessagePayload", "GuildPreview",
    "StickerPack",
}) do
    export(name, other[name])
end

---------------------------------------------------------------------------------------------------
-- Managers
---------------------------------------------------------------------------------------------------

local CachedManager = require("discord.managers.base")
export("CachedManager", CachedManager)
export("BaseManager", CachedManager.BaseManager)
export("DataManager", CachedManager.DataManager)
local ChannelManager = require("discord.managers.channel")
for _, name in ipairs({ "ChannelManager", "GuildChannelManager", "ThreadManager",
    "GuildForumThreadManager" }) do
    export(name, ChannelManager)
end
local BaseGuildEmojiManager = require("discord.managers.emoji")
export("BaseGuildEmojiManager", BaseGuildEmojiManager)
export("GuildEmojiManager", BaseGuildEmojiManager)
local MessageManager = require("discord.managers.message")
export("MessageManager", MessageManager)
export("DMMessageManager", MessageManager.DMMessageManager)
export("GuildMessageManager", MessageManager.GuildMessageManager)
export("PartialGroupDMMessageManager", MessageManager.PartialGroupDMMessageManager)
local ApplicationCommandManager = require("discord.managers.application_command")
export("ApplicationCommandManager", ApplicationCommandManager)
export("GuildApplicationCommandManager", ApplicationCommandManager.GuildApplicationCommandManager)
for name, module in pairs({
    GuildManager = "discord.managers.guild",
    UserManager = "discord.managers.user",
    GuildMemberManager = "discord.managers.member",
    RoleManager = "discord.managers.role",
    ReactionManager = "discord.managers.reaction",
    ReactionUserManager = "discord.managers.reaction_user",
    PermissionOverwriteManager = "discord.managers.permission_overwrite",
    ApplicationCommandPermissionsManager = "discord.managers.application_command_permissions",
    GuildMemberRoleManager = "discord.managers.member_role",
    GuildEmojiRoleManager = "discord.managers.emoji_role",
    ThreadMemberManager = "discord.managers.thread_member",
    AutoModerationRuleManager = "discord.managers.auto_moderation",
    GuildBanManager = "discord.managers.ban",
    GuildInviteManager = "discord.managers.invite",
    GuildStickerManager = "discord.managers.sticker",
    PresenceManager = "discord.managers.presence",
    GuildScheduledEventManager = "discord.managers.scheduled_event",
    EntitlementManager = "discord.managers.entitlement",
    SKUManager = "discord.managers.sku",
    SubscriptionManager = "discord.managers.subscription",
    ApplicationEmojiManager = "discord.managers.application_emoji",
    StageInstanceManager = "discord.managers.stage_instance",
    CategoryChannelChildManager = "discord.managers.category_child",
    VoiceStateManager = "discord.managers.voice_state",
    GuildSoundboardSoundManager = "discord.managers.soundboard",
    PollAnswerVoterManager = "discord.managers.poll_answer_voter",
}) do
    export(name, require(module))
end
export("GuildMemberEditMeOptions", require("discord.managers.member").GuildMemberEditMeOptions)

---------------------------------------------------------------------------------------------------
-- Collectors and sweepers
---------------------------------------------------------------------------------------------------

local collectors = require("discord.collectors")
for _, name in ipairs({ "Collector", "MessageCollector", "InteractionCollector",
    "ReactionCollector" }) do
    export(name, collectors[name])
end
export("Sweepers", require("discord.client.sweepers"))

---------------------------------------------------------------------------------------------------
-- Sharding
---------------------------------------------------------------------------------------------------

local sharding = require("discord.sharding")
export("ShardingManager", sharding.ShardingManager)
export("Shard", sharding.Shard)
export("ShardClientUtil", sharding.ShardClientUtil)
export("fetchRecommendedShardCount", sharding.fetchRecommendedShardCount)

---------------------------------------------------------------------------------------------------
-- Picking exports
---------------------------------------------------------------------------------------------------

-- Returns the named exports in order: `local Client, Events = discord.use("Client", "Events")`.
function discord.use(...)
    local count = select("#", ...)
    local values = {}
    for i = 1, count do
        local name = select(i, ...)
        local value = rawget(discord, name)
        if value == nil then
            error("discord.use: unknown export '" .. tostring(name) .. "'", 2)
        end
        values[i] = value
    end
    return table.unpack(values, 1, count)
end

return discord
