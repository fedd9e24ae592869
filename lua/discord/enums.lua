-- Discord API enumerations, colour names and the library's event names.
--
-- Every enum is a plain table from member name to value (integer, bit mask or string). Flag enums
-- hold single bits. Values are Discord's own for the same concept unless noted.

local enums = {}

enums.Colors = {
    Default = 0x000000,
    White = 0xFFFFFF,
    Aqua = 0x1ABC9C,
    Green = 0x57F287,
    Blue = 0x3498DB,
    Yellow = 0xFEE75C,
    Purple = 0x9B59B6,
    LuminousVividPink = 0xE91E63,
    Fuchsia = 0xEB459E,
    Gold = 0xF1C40F,
    Orange = 0xE67E22,
    Red = 0xED4245,
    Grey = 0x95A5A6,
    Navy = 0x34495E,
    DarkAqua = 0x11806A,
    DarkGreen = 0x1F8B4C,
    DarkBlue = 0x206694,
    DarkPurple = 0x71368A,
    DarkVividPink = 0xAD1457,
    DarkGold = 0xC27C0E,
    DarkOrange = 0xA84300,
    DarkRed = 0x992D22,
    DarkGrey = 0x979C9F,
    DarkerGrey = 0x7F8C8D,
    LightGrey = 0xBCC0C0,
    DarkNavy = 0x2C3E50,
    Blurple = 0x5865F2,
    Greyple = 0x99AAB5,
    DarkButNotBlack = 0x2C2F33,
    NotQuiteBlack = 0x23272A,
}

-- Event names: the key with its first letter in lower case, apart from the renamed ones below.
do
    local keys = {
        "ClientReady", "Ready", "Error", "Warn", "Debug", "MessageCreate", "MessageUpdate",
        "MessageDelete", "MessageBulkDelete", "MessageDeleteBulk", "MessagePollVoteAdd",
        "MessagePollVoteRemove", "MessageReactionAdd", "MessageReactionRemove",
        "MessageReactionRemoveAll", "MessageReactionRemoveEmoji", "InteractionCreate", "GuildCreate",
        "GuildUpdate", "GuildDelete", "GuildAvailable", "GuildUnavailable", "GuildMemberAdd",
        "GuildMemberRemove", "GuildMemberUpdate", "GuildMemberAvailable", "GuildMembersChunk",
        "GuildBanAdd", "GuildBanRemove", "GuildRoleCreate", "GuildRoleUpdate", "GuildRoleDelete",
        "GuildIntegrationsUpdate", "GuildAuditLogEntryCreate", "GuildScheduledEventCreate",
        "GuildScheduledEventUpdate", "GuildScheduledEventDelete", "GuildScheduledEventUserAdd",
        "GuildScheduledEventUserRemove", "ChannelCreate", "ChannelUpdate", "ChannelDelete",
        "ChannelPinsUpdate", "ThreadCreate", "ThreadUpdate", "ThreadDelete", "ThreadListSync",
        "ThreadMemberUpdate", "ThreadMembersUpdate", "PresenceUpdate", "VoiceStateUpdate",
        "VoiceServerUpdate", "VoiceChannelEffectSend", "Resumed", "IntegrationCreate",
        "IntegrationUpdate", "IntegrationDelete", "TypingStart", "WebhooksUpdate", "WebhookUpdate",
        "InviteCreate", "InviteDelete", "UserUpdate", "EmojiCreate", "EmojiUpdate", "EmojiDelete",
        "StickerCreate", "StickerUpdate", "StickerDelete", "ApplicationCommandPermissionsUpdate",
        "AutoModerationActionExecution", "AutoModerationRuleCreate", "AutoModerationRuleDelete",
        "AutoModerationRuleUpdate", "EntitlementCreate", "EntitlementUpdate", "EntitlementDelete",
        "StageInstanceCreate", "StageInstanceUpdate", "StageInstanceDelete", "SubscriptionCreate",
        "SubscriptionUpdate", "SubscriptionDelete", "SoundboardSounds", "GuildSoundboardSoundCreate",
        "GuildSoundboardSoundUpdate", "GuildSoundboardSoundDelete", "GuildSoundboardSoundsUpdate",
        "ShardDisconnect", "ShardError", "ShardReady", "ShardReconnecting", "ShardResume",
        "ShardCreate", "Invalidated", "CacheSweep", "WebSocketShardClose", "WebSocketShardAllReady",
    }
    local renamed = {
        ClientReady = "ready",
        Ready = "ready",
        MessageBulkDelete = "messageDeleteBulk",
        MessageDeleteBulk = "messageDeleteBulk",
        GuildRoleCreate = "roleCreate",
        GuildRoleUpdate = "roleUpdate",
        GuildRoleDelete = "roleDelete",
        WebhookUpdate = "webhooksUpdate",
        WebhooksUpdate = "webhooksUpdate",
        WebSocketShardClose = "close",
        WebSocketShardAllReady = "allReady",
    }
    local events = {}
    for _, key in ipairs(keys) do
        events[key] = renamed[key] or (key:sub(1, 1):lower() .. key:sub(2))
    end
    enums.Events = events
end

-- Permission bits in bit order: member n is 1 << n. Bit 47 is not assigned by Discord.
do
    local names = {
        [0] = "CreateInstantInvite", "KickMembers", "BanMembers", "Administrator",
        "ManageChannels", "ManageGuild", "AddReactions", "ViewAuditLog", "PrioritySpeaker", "Stream",
        "ViewChannel", "SendMessages", "SendTTSMessages", "ManageMessages", "EmbedLinks",
        "AttachFiles", "ReadMessageHistory", "MentionEveryone", "UseExternalEmojis",
        "ViewGuildInsights", "Connect", "Speak", "MuteMembers", "DeafenMembers", "MoveMembers",
        "UseVAD", "ChangeNickname", "ManageNicknames", "ManageRoles", "ManageWebhooks",
        "ManageGuildExpressions", "UseApplicationCommands", "RequestToSpeak", "ManageEvents",
        "ManageThreads", "CreatePublicThreads", "CreatePrivateThreads", "UseExternalStickers",
        "SendMessagesInThreads", "UseEmbeddedActivities", "ModerateMembers",
        "ViewCreatorMonetizationAnalytics", "UseSoundboard", "CreateGuildExpressions",
        "CreateEvents", "UseExternalSounds", "SendVoiceMessages",
    }
    local bits = {}
    for n = 0, #names do
        bits[names[n]] = 1 << n
    end
    bits.SetVoiceChannelStatus = 1 << 48
    bits.SendPolls = 1 << 49
    bits.UseExternalApps = 1 << 50
    bits.PinMessages = 1 << 51
    bits.BypassSlowmode = 1 << 52
    enums.PermissionFlagsBits = bits
end

enums.AuditLogEvent = {
    GuildUpdate = 1,
    ChannelCreate = 10, ChannelUpdate = 11, ChannelDelete = 12,
    ChannelOverwriteCreate = 13, ChannelOverwriteUpdate = 14, ChannelOverwriteDelete = 15,
    MemberKick = 20, MemberPrune = 21, MemberBanAdd = 22, MemberBanRemove = 23, MemberUpdate = 24,
    MemberRoleUpdate = 25, MemberMove = 26, MemberDisconnect = 27, BotAdd = 28,
    RoleCreate = 30, RoleUpdate = 31, RoleDelete = 32,
    InviteCreate = 40, InviteUpdate = 41, InviteDelete = 42,
    WebhookCreate = 50, WebhookUpdate = 51, WebhookDelete = 52,
    EmojiCreate = 60, EmojiUpdate = 61, EmojiDelete = 62,
    MessageDelete = 72, MessageBulkDelete = 73, MessagePin = 74, MessageUnpin = 75,
    IntegrationCreate = 80, IntegrationUpdate = 81, IntegrationDelete = 82,
    StageInstanceCreate = 83, StageInstanceUpdate = 84, StageInstanceDelete = 85,
    StickerCreate = 90, StickerUpdate = 91, StickerDelete = 92,
    GuildScheduledEventCreate = 100, GuildScheduledEventUpdate = 101,
    GuildScheduledEventDelete = 102,
    ThreadCreate = 110, ThreadUpdate = 111, ThreadDelete = 112,
    ApplicationCommandPermissionUpdate = 121,
    AutoModerationRuleCreate = 140, AutoModerationRuleUpdate = 141, AutoModerationRuleDelete = 142,
    AutoModerationBlockMessage = 143, AutoModerationFlagToChannel = 144,
    AutoModerationUserCommunicationDisabled = 145,
}

-- Guild features: the member name in upper-case snake form.
do
    local members = {
        "AnimatedBanner", "AnimatedIcon", "ApplicationCommandPermissionsV2", "AutoModeration",
        "Banner", "Community", "CreatorMonetizableProvisional", "CreatorStorePage",
        "DeveloperSupportServer", "Discoverable", "Featurable", "HasDirectoryEntry", "Hub",
        "InvitesDisabled", "InviteSplash", "LinkedToHub", "MemberVerificationGateEnabled",
        "MoreSoundboard", "MonetizationEnabled", "MoreStickers", "News", "Partnered",
        "PreviewEnabled", "PrivateThreads", "RaidAlertsDisabled", "RelayEnabled", "RoleIcons",
        "RoleSubscriptionsAvailableForPurchase", "RoleSubscriptionsEnabled", "Soundboard",
        "TicketedEventsEnabled", "Verified", "WelcomeScreenEnabled", "GuildTags",
        "EnhancedRoleColors", "GuestsEnabled", "PinPermissionMigrationComplete",
    }
    local features = {}
    for _, name in ipairs(members) do
        features[name] = name:gsub("(%l)(%u)", "%1_%2"):gsub("(%l)(%d)", "%1_%2"):upper()
    end
    features.ApplicationCommandPermissionsV2 = "APPLICATION_COMMAND_PERMISSIONS_V2"
    features.VanityURL = "VANITY_URL"
    features.VIPRegions = "VIP_REGIONS"
    enums.GuildFeature = features
end

enums.ApplicationCommandOptionAllowedChannelTypes = { 0, 2, 4, 5, 13, 15, 16 }

-- Channels, messages and reactions.
enums.ChannelType = {
    GuildText = 0, DM = 1, GuildVoice = 2, GroupDM = 3, GuildCategory = 4, GuildAnnouncement = 5,
    AnnouncementThread = 10, PublicThread = 11, PrivateThread = 12, GuildStageVoice = 13,
    GuildDirectory = 14, GuildForum = 15, GuildMedia = 16,
}
enums.ChannelFlags = { Pinned = 2, RequireTag = 16, HideMediaDownloadOptions = 32768 }
enums.MessageType = {
    Default = 0, RecipientAdd = 1, RecipientRemove = 2, Call = 3, ChannelNameChange = 4,
    ChannelIconChange = 5, ChannelPinnedMessage = 6, UserJoin = 7, GuildBoost = 8, Reply = 19,
    ChatInputCommand = 20, ThreadStarterMessage = 21, ContextMenuCommand = 23,
}
enums.MessageFlags = {
    Crossposted = 1, IsCrosspost = 2, SuppressEmbeds = 4, SourceMessageDeleted = 8, Urgent = 16,
    HasThread = 32, Ephemeral = 64, Loading = 128, FailedToMentionSomeRolesInThread = 256,
    SuppressNotifications = 4096, IsVoiceMessage = 8192, IsComponentsV2 = 32768,
}
enums.MessageActivityType = { Join = 1, Spectate = 2, Listen = 3, JoinRequest = 5, StreamRequest = 6 }
enums.MessageReferenceType = { Default = 0, Forward = 1 }
enums.ReactionType = { Normal = 0, Burst = 1 }
enums.OverwriteType = { Role = 0, Member = 1 }
enums.ForumLayoutType = { NotSet = 0, ListView = 1, GalleryView = 2 }
enums.SortOrderType = { LatestActivity = 0, CreationDate = 1 }
enums.ThreadAutoArchiveDuration = { OneHour = 60, OneDay = 1440, ThreeDays = 4320, OneWeek = 10080 }
enums.ThreadMemberFlags = { HasInteracted = 1, AllMessages = 2, OnlyMentions = 4, NoMessages = 8 }
enums.VideoQualityMode = { Auto = 1, Full = 2 }
enums.AttachmentFlags = { IsClip = 1, IsThumbnail = 2, IsRemix = 4, IsSpoiler = 8, IsAnimated = 32 }
enums.StickerType = { Standard = 1, Guild = 2 }
enums.StickerFormatType = { PNG = 1, APNG = 2, Lottie = 3, GIF = 4 }
enums.PollLayoutType = { Default = 1 }
enums.WebhookType = { Incoming = 1, ChannelFollower = 2, Application = 3 }
enums.InviteType = { Guild = 0, GroupDM = 1, Friend = 2 }
enums.InviteTargetType = { Stream = 1, EmbeddedApplication = 2 }
enums.InviteFlags = { IsGuestInvite = 1 }
enums.SystemChannelFlags = {
    SuppressJoinNotifications = 1, SuppressPremiumSubscriptions = 2,
    SuppressGuildReminderNotifications = 4, SuppressJoinNotificationReplies = 8,
    SuppressRoleSubscriptionPurchaseNotifications = 16,
    SuppressRoleSubscriptionPurchaseNotificationReplies = 32,
}
enums.GuildSystemChannelFlags = enums.SystemChannelFlags

-- Guilds, members and moderation.
enums.GuildNSFWLevel = { Default = 0, Explicit = 1, Safe = 2, AgeRestricted = 3 }
enums.GuildVerificationLevel = { None = 0, Low = 1, Medium = 2, High = 3, VeryHigh = 4 }
enums.GuildExplicitContentFilter = { Disabled = 0, MembersWithoutRoles = 1, AllMembers = 2 }
enums.GuildDefaultMessageNotifications = { AllMessages = 0, OnlyMentions = 1 }
enums.GuildMFALevel = { None = 0, Elevated = 1 }
enums.GuildPremiumTier = { None = 0, Tier1 = 1, Tier2 = 2, Tier3 = 3 }
enums.GuildMemberFlags = {
    DidRejoin = 1, CompletedOnboarding = 2, BypassesVerification = 4, StartedOnboarding = 8,
    IsGuest = 16, StartedHomeActions = 32, CompletedHomeActions = 64,
    AutomodQuarantinedUsername = 128, DmSettingsUpsellAcknowledged = 512,
    AutomodQuarantinedBio = 1024,
}
enums.RoleFlags = { InPrompt = 1 }
enums.UserFlags = {
    Staff = 1, Partner = 2, Hypesquad = 4, BugHunterLevel1 = 8, HypesquadOnlineHouse1 = 64,
    HypesquadOnlineHouse2 = 128, HypesquadOnlineHouse3 = 256, PremiumEarlySupporter = 512,
    TeamPseudoUser = 1024, BugHunterLevel2 = 16384, VerifiedBot = 65536,
    VerifiedDeveloper = 131072, CertifiedModerator = 262144, BotHTTPInteractions = 524288,
    ActiveDeveloper = 4194304,
}
enums.AutoModerationRuleEventType = { MessageSend = 1, MemberUpdate = 2 }
enums.AutoModerationRuleTriggerType = {
    Keyword = 1, Spam = 3, KeywordPreset = 4, MentionSpam = 5, MemberProfile = 6,
}
enums.AutoModerationActionType = {
    BlockMessage = 1, SendAlertMessage = 2, Timeout = 3, BlockMemberInteraction = 4,
}
enums.AutoModerationRuleKeywordPresetType = { Profanity = 1, SexualContent = 2, Slurs = 3 }
enums.GuildScheduledEventStatus = { Scheduled = 1, Active = 2, Completed = 3, Canceled = 4 }
enums.GuildScheduledEventEntityType = { StageInstance = 1, Voice = 2, External = 3 }
enums.GuildScheduledEventPrivacyLevel = { GuildOnly = 2 }
enums.GuildScheduledEventRecurrenceRuleFrequency = { Yearly = 0, Monthly = 1, Weekly = 2, Daily = 3 }
enums.GuildScheduledEventRecurrenceRuleWeekday = {
    Monday = 0, Tuesday = 1, Wednesday = 2, Thursday = 3, Friday = 4, Saturday = 5, Sunday = 6,
}
enums.GuildScheduledEventRecurrenceRuleMonth = {
    January = 1, February = 2, March = 3, April = 4, May = 5, June = 6, July = 7, August = 8,
    September = 9, October = 10, November = 11, December = 12,
}
enums.StageInstancePrivacyLevel = { Public = 1, GuildOnly = 2 }
enums.GuildOnboardingMode = { OnboardingDefault = 0, OnboardingAdvanced = 1 }
enums.GuildOnboardingPromptType = { MultipleChoice = 0, Dropdown = 1 }
enums.GuildWidgetStyle = {
    Shield = "shield", Banner1 = "banner1", Banner2 = "banner2", Banner3 = "banner3",
    Banner4 = "banner4",
}
enums.IntegrationExpireBehavior = { RemoveRole = 0, Kick = 1 }
enums.NameplatePalette = {
    Crimson = "crimson", Berry = "berry", Sky = "sky", Teal = "teal", Forest = "forest",
    BubbleGum = "bubble_gum", Violet = "violet", Cobalt = "cobalt", Clover = "clover",
    Lemon = "lemon", White = "white",
}
enums.Locale = {
    EnglishUS = "en-US", EnglishGB = "en-GB", Turkish = "tr", German = "de", French = "fr",
    SpanishES = "es-ES", Japanese = "ja", Korean = "ko", Russian = "ru",
}

-- Interactions, applications and monetisation.
enums.InteractionType = {
    Ping = 1, ApplicationCommand = 2, MessageComponent = 3, ApplicationCommandAutocomplete = 4,
    ModalSubmit = 5,
}
enums.InteractionResponseType = {
    Pong = 1, ChannelMessageWithSource = 4, DeferredChannelMessageWithSource = 5,
    DeferredUpdateMessage = 6, UpdateMessage = 7, ApplicationCommandAutocompleteResult = 8,
    Modal = 9, LaunchActivity = 12, PremiumRequired = 10,
}
enums.ApplicationCommandType = { ChatInput = 1, User = 2, Message = 3, PrimaryEntryPoint = 4 }
enums.ApplicationCommandOptionType = {
    Subcommand = 1, SubcommandGroup = 2, String = 3, Integer = 4, Boolean = 5, User = 6,
    Channel = 7, Role = 8, Mentionable = 9, Number = 10, Attachment = 11,
}
enums.ApplicationCommandPermissionType = { Role = 1, User = 2, Channel = 3 }
enums.InteractionContextType = { Guild = 0, BotDM = 1, PrivateChannel = 2 }
enums.ApplicationIntegrationType = { GuildInstall = 0, UserInstall = 1 }
enums.ComponentType = {
    ActionRow = 1, Button = 2, StringSelect = 3, TextInput = 4, UserSelect = 5, RoleSelect = 6,
    MentionableSelect = 7, ChannelSelect = 8, Section = 9, TextDisplay = 10, Thumbnail = 11,
    MediaGallery = 12, File = 13, Separator = 14, ContentInventoryEntry = 16, Container = 17,
    Label = 18, FileUpload = 19, RadioGroup = 21, CheckboxGroup = 22, Checkbox = 23,
}
enums.ButtonStyle = { Primary = 1, Secondary = 2, Success = 3, Danger = 4, Link = 5, Premium = 6 }
enums.TextInputStyle = { Short = 1, Paragraph = 2 }
enums.EntryPointCommandHandlerType = { AppHandler = 1, DiscordLaunchActivity = 2 }
enums.ApplicationFlags = {
    ApplicationAutoModerationRuleCreateBadge = 64, GatewayPresence = 4096,
    GatewayPresenceLimited = 8192, GatewayGuildMembers = 16384, GatewayGuildMembersLimited = 32768,
    VerificationPendingGuildLimit = 65536, Embedded = 131072, GatewayMessageContent = 262144,
    GatewayMessageContentLimited = 524288, ApplicationCommandBadge = 8388608,
}
enums.ApplicationRoleConnectionMetadataType = {
    IntegerLessThanOrEqual = 1, IntegerGreaterThanOrEqual = 2, IntegerEqual = 3,
    IntegerNotEqual = 4, DatetimeLessThanOrEqual = 5, DatetimeGreaterThanOrEqual = 6,
    BooleanEqual = 7, BooleanNotEqual = 8,
}
enums.ApplicationWebhookEventStatus = { Disabled = 1, Enabled = 2, DisabledByDiscord = 3 }
enums.ApplicationWebhookEventType = {
    ApplicationAuthorized = "APPLICATION_AUTHORIZED",
    ApplicationDeauthorized = "APPLICATION_DEAUTHORIZED",
    EntitlementCreate = "ENTITLEMENT_CREATE",
    EntitlementUpdate = "ENTITLEMENT_UPDATE",
    EntitlementDelete = "ENTITLEMENT_DELETE",
    QuestUserEnrollment = "QUEST_USER_ENROLLMENT",
}
enums.OAuth2Scopes = {
    Bot = "bot", ApplicationsCommands = "applications.commands", Identify = "identify",
    Guilds = "guilds", Email = "email",
}
enums.TeamMemberMembershipState = { Invited = 1, Accepted = 2 }
enums.TeamMemberRole = { Admin = "admin", Developer = "developer", ReadOnly = "read_only" }
enums.EntitlementType = {
    Purchase = 1, PremiumSubscription = 2, DeveloperGift = 3, TestModePurchase = 4,
    FreePurchase = 5, UserGift = 6, PremiumPurchase = 7, ApplicationSubscription = 8,
}
enums.SKUType = { Durable = 2, Consumable = 3, Subscription = 5, SubscriptionGroup = 6 }
enums.SKUFlags = { Available = 4, GuildSubscription = 128, UserSubscription = 256 }
enums.SubscriptionStatus = { Active = 0, Ending = 1, Inactive = 2 }
enums.ActivityType = {
    Playing = 0, Streaming = 1, Listening = 2, Watching = 3, Custom = 4, Competing = 5,
}
enums.ActivityFlags = {
    Instance = 1, Join = 2, Spectate = 4, JoinRequest = 8, Sync = 16, Play = 32,
    PartyPrivacyFriends = 64, PartyPrivacyVoiceChannel = 128, Embedded = 256,
}
enums.ActivityLocationKind = { GuildChannel = "gc", PrivateChannel = "pc" }

-- Voice, gateway and library state.
enums.VoiceConnectionStatus = {
    Signalling = "signalling", Signaling = "signalling", Connecting = "connecting",
    Ready = "ready", Disconnected = "disconnected", Destroyed = "destroyed",
}
enums.AudioPlayerStatus = {
    Idle = "idle", Buffering = "buffering", Playing = "playing", Paused = "paused",
    AutoPaused = "autopaused",
}
enums.SpeakingFlags = { None = 0, Microphone = 1, Soundshare = 2, Priority = 4 }
enums.VoiceChannelEffectSendAnimationType = { Premium = 0, Basic = 1 }
enums.GatewayOpcodes = {
    Dispatch = 0, Heartbeat = 1, Identify = 2, PresenceUpdate = 3, VoiceStateUpdate = 4,
    Resume = 6, Reconnect = 7, RequestGuildMembers = 8, InvalidSession = 9, Hello = 10,
    HeartbeatAck = 11,
}
enums.GatewayCloseCodes = {
    UnknownError = 4000, UnknownOpcode = 4001, DecodeError = 4002, NotAuthenticated = 4003,
    AuthenticationFailed = 4004, AlreadyAuthenticated = 4005, InvalidSeq = 4007,
    RateLimited = 4008, SessionTimedOut = 4009, InvalidShard = 4010, ShardingRequired = 4011,
    InvalidAPIVersion = 4012, InvalidIntents = 4013, DisallowedIntents = 4014,
}
enums.Status = {
    Ready = 0, Connecting = 1, Reconnecting = 2, Idle = 3, Nearly = 4, Disconnected = 5,
    WaitingForGuilds = 6, Identifying = 7, Resuming = 8,
}
enums.WebSocketShardStatus = { Idle = 0, Connecting = 1, Resuming = 2, Ready = 3 }
enums.WebSocketShardEvents = {
    Ready = "ready", Closed = "close", Close = "close", AllReady = "allReady", Error = "error",
    Resumed = "resumed", HeartbeatComplete = "heartbeat",
}
enums.Partials = {
    User = 0, Channel = 1, GuildMember = 2, Message = 3, Reaction = 4, GuildScheduledEvent = 5,
    ThreadMember = 6, SoundboardSound = 7, Poll = 8, PollAnswer = 9,
    USER = 0, CHANNEL = 1, GUILD_MEMBER = 2, MESSAGE = 3, REACTION = 4, GUILD_SCHEDULED_EVENT = 5,
    THREAD_MEMBER = 6, SOUNDBOARD_SOUND = 7, POLL = 8, POLL_ANSWER = 9,
}

return enums
