-- Interaction: an interaction (slash command, context menu, component, modal, autocomplete) as it
-- arrives, its kinds, and the responses to it. Instances are the interaction payload itself (see
-- discord.structures.base); `wrap` builds a plain Interaction and then gives it the class of the
-- first matching kind.
--
-- Invariants
--   * Every kind derives from Interaction directly; the kind only changes the metatable, so a
--     kind's instance keeps the storage (and the prepared member and user) of the plain one.
--   * Callback-route responses send { type, data } bodies. Files given to them travel at the top
--     level of the body (the native upload takes them out), their attachment descriptors inside
--     `data`, so Discord receives payload_json { type, data } and the parts files[0], files[1], ...
--   * Response methods never check `replied` or `deferred`; Discord's answer (for example an
--     expired or already acknowledged interaction) reaches the optional callback.

local base = require("discord.structures.base")
local util = require("discord.util")
local enums = require("discord.enums")
local snowflake = require("discord.snowflake")

local field = base.field
local InteractionType = enums.InteractionType
local CommandType = enums.ApplicationCommandType
local ComponentType = enums.ComponentType
local CallbackType = enums.InteractionResponseType
local EPHEMERAL = enums.MessageFlags.Ephemeral

local function Routes()
    return require("discord.rest").Routes
end

local function Collection()
    return require("discord.collection")
end

local function empty_array()
    return setmetatable({}, util.ArrayMeta)
end

local function data_of(self)
    local data = base.own(self, "data")
    if type(data) ~= "table" then
        return nil
    end
    return data
end

local function data_field(key)
    return function(self)
        local data = data_of(self)
        return data and data[key]
    end
end

local function resolved_of(self)
    local data = data_of(self)
    local resolved = data and data.resolved
    return type(resolved) == "table" and resolved or nil
end

local function cached_guild(self)
    local guildId = field(self, "guild_id")
    local client = self.client
    if guildId == nil or client == nil then
        return nil
    end
    return client.guilds:get(guildId)
end

-- The component of a message whose custom id matches, searched through its rows (and any layout
-- component that holds others).
local function find_component(list, customId)
    if type(list) ~= "table" then
        return nil
    end
    for _, component in ipairs(list) do
        if type(component) == "table" then
            if customId ~= nil and component.custom_id == customId then
                return component
            end
            local found = find_component(component.components, customId)
            if found == nil and type(component.accessory) == "table" then
                found = find_component({ component.accessory }, customId)
            end
            if found ~= nil then
                return found
            end
        end
    end
    return nil
end

local Interaction
Interaction = base.define("Interaction", {
    fields = base.fields({ "guildId", "channelId", "applicationId", "guildLocale",
        "attachmentSizeLimit" }, {
        data = function(self) return data_of(self) or {} end,
        user = function(self)
            local user = base.own(self, "user")
            if type(user) == "table" then
                return user
            end
            local member = rawget(self, "member")
            return type(member) == "table" and member.user or nil
        end,
        message = base.cached("message", function(self)
            local data = base.own(self, "message")
            if type(data) ~= "table" then
                return data
            end
            return require("discord.message").wrap(self.client, data)
        end),
        authorizingIntegrationOwners = base.cached("authorizingIntegrationOwners", function(self)
            return Interaction.AuthorizingIntegrationOwners.wrap(self.client,
                field(self, "authorizing_integration_owners"))
        end),
        entitlements = base.cached("entitlements", function(self)
            local Entitlement = require("discord.structures.entitlement")
            local out = Collection().new()
            local list = base.own(self, "entitlements")
            for _, item in ipairs(type(list) == "table" and list or {}) do
                local entitlement = Entitlement.wrap(self.client, item)
                if entitlement ~= nil and entitlement.id ~= nil then
                    out:set(tostring(entitlement.id), entitlement)
                end
            end
            return out
        end),
        appPermissions = function(self)
            local bits = field(self, "app_permissions")
            if bits == nil then
                return nil
            end
            return require("discord.bitfield").PermissionsBitField.new(bits)
        end,
        memberPermissions = function(self)
            local member = rawget(self, "member")
            local bits = type(member) == "table" and base.own(member, "permissions") or nil
            if bits == nil then
                return nil
            end
            return require("discord.bitfield").PermissionsBitField.new(bits)
        end,
        commandName = data_field("name"),
        commandId = data_field("id"),
        commandType = data_field("type"),
        targetId = data_field("target_id"),
        customId = data_field("custom_id"),
        componentType = data_field("component_type"),
        commandGuildId = function(self)
            local data = data_of(self)
            return (data and data.guild_id) or field(self, "guild_id")
        end,
        components = base.cached("components", function(self)
            local data = data_of(self)
            local list = data and data.components
            if rawget(self, "type") == InteractionType.ModalSubmit and type(list) == "table" then
                return Interaction.transformComponents(self, list)
            end
            return list or empty_array()
        end),
        component = base.cached("component", function(self)
            local data = data_of(self)
            if rawget(self, "type") ~= InteractionType.MessageComponent or data == nil
                or data.component_type ~= ComponentType.Button then
                return nil
            end
            local message = base.own(self, "message")
            if type(message) ~= "table" then
                return nil
            end
            return find_component(message.components, data.custom_id)
        end),
        options = base.cached("options", function(self)
            local resolvers = require("discord.structures.option_resolver")
            return resolvers.CommandInteractionOptionResolver.new(self)
        end),
        fields = base.cached("fields", function(self)
            if rawget(self, "type") ~= InteractionType.ModalSubmit then
                return nil
            end
            local resolvers = require("discord.structures.option_resolver")
            return resolvers.ModalSubmitFields.new(self)
        end),
        replied = function() return false end,
        deferred = function() return false end,
        responded = function() return false end,
        _ephemeral = function(self) return rawget(self, "ephemeralSent") == true end,
    }),
    own = { "data", "user", "message", "replied", "deferred", "responded", "channel", "guild",
        "entitlements" },
    computed = { "components", "component", "options", "fields" },
    prepare = function(self, client, _, copied)
        local User = require("discord.user")
        local user = rawget(self, "_user")
        if type(user) == "table" and not base.isInstance(user) then
            rawset(self, "_user", copied and User.wrap(client, user) or base.adopt(User, client, user))
        end
        local member = rawget(self, "member")
        if type(member) == "table" and not base.isInstance(member) then
            rawset(self, "member", require("discord.member")._adoptNested(client, member, copied,
                rawget(self, "guild_id")))
        end
    end,
})

Interaction.BaseInteraction = Interaction

---------------------------------------------------------------------------------------------------
-- Kinds
---------------------------------------------------------------------------------------------------

local function command_type(self)
    local data = data_of(self)
    return data and data.type
end

local function component_type(self)
    local data = data_of(self)
    return data and data.component_type
end

local function is_type(self, kind)
    return rawget(self, "type") == kind
end

local function kind(name)
    local class = base.subclass(Interaction, name)
    Interaction[name] = class
    return class
end

local ChatInputCommandInteraction = kind("ChatInputCommandInteraction")
local UserContextMenuCommandInteraction = kind("UserContextMenuCommandInteraction")
local MessageContextMenuCommandInteraction = kind("MessageContextMenuCommandInteraction")
local ButtonInteraction = kind("ButtonInteraction")
local StringSelectMenuInteraction = kind("StringSelectMenuInteraction")
local UserSelectMenuInteraction = kind("UserSelectMenuInteraction")
local RoleSelectMenuInteraction = kind("RoleSelectMenuInteraction")
local MentionableSelectMenuInteraction = kind("MentionableSelectMenuInteraction")
local ChannelSelectMenuInteraction = kind("ChannelSelectMenuInteraction")
local ModalSubmitInteraction = kind("ModalSubmitInteraction")
local AutocompleteInteraction = kind("AutocompleteInteraction")
local PrimaryEntryPointCommandInteraction = kind("PrimaryEntryPointCommandInteraction")
-- Classes that exist for scripts to refer to; no interaction is given them.
kind("ContextMenuCommandInteraction")
kind("MessageComponentInteraction")
kind("SelectMenuInteraction")
Interaction.CommandInteraction = ChatInputCommandInteraction

local function component_kind(componentType)
    return function(self)
        return is_type(self, InteractionType.MessageComponent)
            and component_type(self) == componentType
    end
end

-- The kinds in the order they are tested; the first match wins.
Interaction.kinds = {
    { ChatInputCommandInteraction, function(self)
        local commandType = command_type(self)
        return is_type(self, InteractionType.ApplicationCommand)
            and (commandType == nil or commandType == CommandType.ChatInput)
    end },
    { UserContextMenuCommandInteraction, function(self)
        return is_type(self, InteractionType.ApplicationCommand)
            and command_type(self) == CommandType.User
    end },
    { MessageContextMenuCommandInteraction, function(self)
        return is_type(self, InteractionType.ApplicationCommand)
            and command_type(self) == CommandType.Message
    end },
    { ButtonInteraction, component_kind(ComponentType.Button) },
    { StringSelectMenuInteraction, component_kind(ComponentType.StringSelect) },
    { UserSelectMenuInteraction, component_kind(ComponentType.UserSelect) },
    { RoleSelectMenuInteraction, component_kind(ComponentType.RoleSelect) },
    { MentionableSelectMenuInteraction, component_kind(ComponentType.MentionableSelect) },
    { ChannelSelectMenuInteraction, component_kind(ComponentType.ChannelSelect) },
    { ModalSubmitInteraction, function(self) return is_type(self, InteractionType.ModalSubmit) end },
    { AutocompleteInteraction, function(self)
        return is_type(self, InteractionType.ApplicationCommandAutocomplete)
    end },
    { PrimaryEntryPointCommandInteraction, function(self)
        return is_type(self, InteractionType.ApplicationCommand)
            and command_type(self) == CommandType.PrimaryEntryPoint
    end },
}

local function give_kind(self)
    if self == nil then
        return nil
    end
    for _, entry in ipairs(Interaction.kinds) do
        if entry[2](self) then
            return base.reclass(self, entry[1])
        end
    end
    return self
end

-- A new interaction of the matching kind from a payload (copied); nil for a non-table.
function Interaction.wrap(client, data)
    return give_kind(base.wrap(Interaction, client, data))
end

-- The same for a payload nobody else holds (the gateway's): the table is taken over.
function Interaction.adopt(client, data)
    return give_kind(base.adopt(Interaction, client, data))
end

for _, entry in ipairs(Interaction.kinds) do
    entry[1].wrap = Interaction.wrap
end

---------------------------------------------------------------------------------------------------
-- Tests and accessors
---------------------------------------------------------------------------------------------------

function Interaction:isChatInputCommand()
    local commandType = command_type(self)
    return is_type(self, InteractionType.ApplicationCommand)
        and (commandType == nil or commandType == CommandType.ChatInput)
end

function Interaction:isContextMenuCommand()
    local commandType = command_type(self)
    return is_type(self, InteractionType.ApplicationCommand)
        and (commandType == CommandType.User or commandType == CommandType.Message)
end

function Interaction:isUserContextMenuCommand()
    return is_type(self, InteractionType.ApplicationCommand) and command_type(self) == CommandType.User
end

function Interaction:isMessageContextMenuCommand()
    return is_type(self, InteractionType.ApplicationCommand)
        and command_type(self) == CommandType.Message
end

function Interaction:isPrimaryEntryPointCommand()
    return is_type(self, InteractionType.ApplicationCommand)
        and command_type(self) == CommandType.PrimaryEntryPoint
end

function Interaction:isCommand()
    return is_type(self, InteractionType.ApplicationCommand)
end

function Interaction:isAutocomplete()
    return is_type(self, InteractionType.ApplicationCommandAutocomplete)
end

function Interaction:isMessageComponent()
    return is_type(self, InteractionType.MessageComponent)
end

Interaction.isButton = component_kind(ComponentType.Button)
Interaction.isStringSelectMenu = component_kind(ComponentType.StringSelect)
Interaction.isUserSelectMenu = component_kind(ComponentType.UserSelect)
Interaction.isRoleSelectMenu = component_kind(ComponentType.RoleSelect)
Interaction.isMentionableSelectMenu = component_kind(ComponentType.MentionableSelect)
Interaction.isChannelSelectMenu = component_kind(ComponentType.ChannelSelect)

local SELECT_TYPES = {
    [ComponentType.StringSelect] = true, [ComponentType.UserSelect] = true,
    [ComponentType.RoleSelect] = true, [ComponentType.MentionableSelect] = true,
    [ComponentType.ChannelSelect] = true,
}

function Interaction:isAnySelectMenu()
    return is_type(self, InteractionType.MessageComponent)
        and SELECT_TYPES[component_type(self)] == true
end
Interaction.isSelectMenu = Interaction.isAnySelectMenu

function Interaction:isModalSubmit()
    return is_type(self, InteractionType.ModalSubmit)
end

function Interaction:isRepliable()
    return not is_type(self, InteractionType.Ping)
end

function Interaction:isFromMessage()
    return type(base.own(self, "message")) == "table"
end

function Interaction:inGuild()
    return field(self, "guild_id") ~= nil
end

function Interaction:inCachedGuild()
    return cached_guild(self) ~= nil
end

function Interaction:inRawGuild()
    return field(self, "guild_id") ~= nil and cached_guild(self) == nil
end

function Interaction:guild()
    return cached_guild(self)
end

function Interaction:channel()
    local channelId = field(self, "channel_id")
    local client = self.client
    if channelId ~= nil and client ~= nil then
        local channel = client.channels:get(channelId)
        if channel ~= nil then
            return channel
        end
    end
    return base.own(self, "channel")
end

-- The command: the guild's cached command, else the application's, else one made from the
-- interaction's own command fields.
function Interaction:command()
    local data = data_of(self)
    local commandId = data and data.id
    if commandId == nil then
        return nil
    end
    local guild = cached_guild(self)
    local manager = guild and guild.commands
    local command = manager and manager.cache and manager.cache:get(commandId)
    if command ~= nil then
        return command
    end
    local client = self.client
    local application = client and rawget(client, "application")
    manager = application and application.commands
    command = manager and manager.cache and manager.cache:get(commandId)
    if command ~= nil then
        return command
    end
    return require("discord.structures.applicationcommand").wrap(client, {
        id = commandId,
        application_id = field(self, "application_id"),
        guild_id = data.guild_id,
        name = data.name,
        type = data.type,
    })
end

function Interaction:ephemeral()
    return self._ephemeral
end

function Interaction:values()
    local data = data_of(self)
    local values = data and data.values
    if type(values) ~= "table" then
        return empty_array()
    end
    return values
end

function Interaction:createdTimestamp()
    return snowflake.SnowflakeUtil.timestamp(rawget(self, "id"))
end

function Interaction:createdAt()
    return snowflake.Snowflake.new(rawget(self, "id")):createdAt()
end

-- The application id of the webhook routes: the interaction's, else the ready application's.
local function application_id(self)
    local id = field(self, "application_id")
    if id ~= nil then
        return id
    end
    local client = self.client
    local application = client and rawget(client, "application")
    return application and application.id or nil
end

-- The follow-up webhook: the application id and this interaction's token.
function Interaction:webhook()
    local InteractionWebhook = require("discord.structures.webhook").InteractionWebhook
    return InteractionWebhook.wrap(self.client, { id = application_id(self),
        token = rawget(self, "token") })
end

function Interaction:toJSON()
    return {
        id = rawget(self, "id"),
        type = rawget(self, "type"),
        guild_id = field(self, "guild_id"),
        channel_id = field(self, "channel_id"),
        application_id = field(self, "application_id"),
        token = rawget(self, "token"),
        data = data_of(self),
    }
end

function Interaction:toString()
    local data = data_of(self)
    local label = (data and (data.name or data.custom_id)) or rawget(self, "id")
    return base.classOf(self).__name .. "(" .. tostring(label) .. ")"
end

Interaction.__tostring = function(self)
    return self:toString()
end

---------------------------------------------------------------------------------------------------
-- Option shortcuts
---------------------------------------------------------------------------------------------------

local OPTION_SHORTCUTS = {
    getOption = "get", getString = "getString", getInteger = "getInteger",
    getBoolean = "getBoolean", getNumber = "getNumber", getUser = "getUser",
    getMember = "getMember", getChannel = "getChannel", getRole = "getRole",
    getMentionable = "getMentionable", getAttachment = "getAttachment",
}
for method, target in pairs(OPTION_SHORTCUTS) do
    Interaction[method] = function(self, name, required)
        local options = self.options
        return options[target](options, name, required)
    end
end

function Interaction:getSubcommand(required)
    return self.options:getSubcommand(required)
end

function Interaction:getSubcommandGroup(required)
    return self.options:getSubcommandGroup(required)
end

function Interaction:getFocused(getFull)
    return self.options:getFocused(getFull)
end

function Interaction:getTextInputValue(customId, required)
    local fields = self.fields
    if fields == nil then
        return nil
    end
    return fields:getTextInputValue(customId, required)
end

---------------------------------------------------------------------------------------------------
-- Responses
---------------------------------------------------------------------------------------------------

local function typedefs()
    return require("discord.typedefs")
end

-- The body of a message response: the reply encoding, with any file entries moved out of the
-- message to the top level of the callback body.
local function callback_body(callbackType, message)
    local body = { type = callbackType, data = message }
    if type(message) == "table" then
        if message.files ~= nil then
            body.files = message.files
            message.files = nil
        end
        -- Options of the call itself, not of the message.
        message.fetchReply = nil
        message.withResponse = nil
    end
    return body
end

local function says_ephemeral(options, encoded)
    if type(options) == "table" and options.ephemeral == true then
        return true
    end
    local flags = type(encoded) == "table" and math.tointeger(tonumber(encoded.flags) or 0) or 0
    return flags ~= nil and flags & EPHEMERAL ~= 0
end

-- A trailing callback may stand where an optional argument is left out.
local function split_callback(value, callback)
    if callback == nil and type(value) == "function" then
        return nil, value
    end
    return value, callback
end

-- POSTs a callback body; the optional callback gets (err, response) of the native request.
local function post_callback(self, body, callback)
    local path = Routes().interactionCallback(rawget(self, "id"), rawget(self, "token"))
    if type(callback) == "function" then
        return self.client:_rest("POST", path, body, callback)
    end
    return self.client:_rest("POST", path, body)
end

function Interaction:reply(contentOrOptions, callback)
    local message = typedefs().InteractionReplyOptions.encode(contentOrOptions)
    self.replied = true
    if says_ephemeral(contentOrOptions, message) then
        rawset(self, "ephemeralSent", true)
    end
    return post_callback(self, callback_body(CallbackType.ChannelMessageWithSource, message),
        callback)
end

function Interaction:deferReply(ephemeral, callback)
    ephemeral, callback = split_callback(ephemeral, callback)
    local options = typedefs().InteractionDeferReplyOptions.encode(ephemeral)
    local data = {}
    local flags = options.flags
    if options.ephemeral and flags == nil then
        flags = EPHEMERAL
    end
    if flags ~= nil then
        if type(flags) == "table" and flags.bitfield ~= nil then
            flags = flags.bitfield
        end
        data.flags = flags
    end
    self.deferred = true
    if options.ephemeral then
        rawset(self, "ephemeralSent", true)
    end
    return post_callback(self, { type = CallbackType.DeferredChannelMessageWithSource, data = data },
        callback)
end

function Interaction:deferUpdate(options, callback)
    options, callback = split_callback(options, callback)
    self.deferred = true
    return post_callback(self, { type = CallbackType.DeferredUpdateMessage }, callback)
end

function Interaction:update(contentOrOptions, callback)
    local message = typedefs().InteractionReplyOptions.encode(contentOrOptions)
    return post_callback(self, callback_body(CallbackType.UpdateMessage, message), callback)
end

-- A modal builder gives its JSON; a plain table may use the camelCase custom id and hold builders.
local function modal_json(modal)
    if util.is_builder(modal) then
        return modal:toJSON()
    end
    if type(modal) ~= "table" then
        return modal
    end
    local out = {}
    for key, value in pairs(modal) do
        out[key] = value
    end
    if out.custom_id == nil and out.customId ~= nil then
        out.custom_id = out.customId
    end
    out.customId = nil
    if type(out.components) == "table" then
        out.components = util.encode_list(out.components)
    end
    return out
end

function Interaction:showModal(modal, callback)
    return post_callback(self, { type = CallbackType.Modal, data = modal_json(modal) }, callback)
end

function Interaction:respondAutocomplete(choices, callback)
    choices, callback = split_callback(choices, callback)
    local list = empty_array()
    if type(choices) == "table" then
        for i = 1, #choices do
            list[i] = util.encode_one(choices[i])
        end
    end
    self.responded = true
    return post_callback(self, {
        type = CallbackType.ApplicationCommandAutocompleteResult,
        data = { choices = list },
    }, callback)
end

function Interaction:launchActivity(options, callback)
    options, callback = split_callback(options, callback)
    self.replied = true
    return post_callback(self, { type = CallbackType.LaunchActivity }, callback)
end

function Interaction:sendPremiumRequired(callback)
    self.replied = true
    return post_callback(self, { type = CallbackType.PremiumRequired }, callback)
end

local function message_callback(self, callback)
    if type(callback) ~= "function" then
        return nil
    end
    return util.with_wrapped(self.client, function(client, data)
        return require("discord.message").wrap(client, data)
    end, callback)
end

local function webhook_request(self, method, path, body, callback)
    local adapted = message_callback(self, callback)
    if adapted ~= nil then
        return self.client:fetch(method, path, body, adapted)
    end
    return self.client:_rest(method, path, body)
end

function Interaction:followUp(contentOrOptions, callback)
    local body = typedefs().InteractionReplyOptions.encode(contentOrOptions)
    return webhook_request(self, "POST", Routes().webhook(application_id(self),
        rawget(self, "token")), body, callback)
end

local function message_path(self, messageId)
    return Routes().webhookMessage(application_id(self), rawget(self, "token"), messageId)
end

function Interaction:editReply(contentOrOptions, callback)
    local body = typedefs().InteractionEditReplyOptions.encode(contentOrOptions)
    return webhook_request(self, "PATCH", message_path(self, "@original"), body, callback)
end

function Interaction:deleteReply(callback)
    return util.request(self.client, "DELETE", message_path(self, "@original"), {}, callback)
end

function Interaction:fetchReply(callback)
    return webhook_request(self, "GET", message_path(self, "@original"), nil, callback)
end

function Interaction:editFollowUp(messageId, contentOrOptions, callback)
    local body = typedefs().InteractionEditReplyOptions.encode(contentOrOptions)
    return webhook_request(self, "PATCH", message_path(self, messageId), body, callback)
end

function Interaction:deleteFollowUp(messageId, callback)
    return util.request(self.client, "DELETE", message_path(self, messageId), {}, callback)
end

function Interaction:fetchFollowUp(messageId, callback)
    return util.request(self.client, "GET", message_path(self, messageId), nil, callback)
end

function Interaction:fetchResponse()
    return Interaction.InteractionResponse.new(self)
end

-- Waits for the submit of a modal this interaction showed: the first modal submit in this
-- channel by the same user (and accepted by options.filter) within options.time (15 s).
function Interaction:awaitModalSubmit(options, callback)
    options, callback = split_callback(options, callback)
    if type(callback) ~= "function" then
        error("Interaction:awaitModalSubmit expects a callback", 2)
    end
    options = type(options) == "table" and options or {}
    local userFilter = options.filter
    local user = self.user
    local userId = user and user.id
    local InteractionCollector = require("discord.collectors").InteractionCollector
    local collector = InteractionCollector.new(self.client, {
        time = options.time or 15000,
        max = 1,
        channelId = field(self, "channel_id"),
        guildId = field(self, "guild_id"),
        filter = function(interaction, ...)
            if type(interaction) ~= "table" or interaction.type ~= InteractionType.ModalSubmit then
                return false
            end
            local submitter = interaction.user
            if userId ~= nil and (submitter == nil or tostring(submitter.id) ~= tostring(userId)) then
                return false
            end
            if type(userFilter) == "function" then
                return userFilter(interaction, ...)
            end
            return true
        end,
    })
    collector:on("collect", function(interaction)
        callback(nil, interaction)
    end)
    collector:on("end", function(_, reason)
        if reason ~= "limit" then
            local errors = require("discord.errors")
            callback(errors.RuntimeError.new("Timed out waiting for a modal submit",
                { path = "Interaction:awaitModalSubmit" }))
        end
    end)
    return collector
end

-- The response methods, as a table scripts can copy onto classes of their own.
Interaction.InteractionResponses = {}
for _, name in ipairs({ "reply", "deferReply", "editReply", "deleteReply", "fetchReply", "followUp",
    "deferUpdate", "update", "showModal", "awaitModalSubmit", "sendPremiumRequired",
    "launchActivity" }) do
    Interaction.InteractionResponses[name] = Interaction[name]
end

---------------------------------------------------------------------------------------------------
-- Kind-specific methods
---------------------------------------------------------------------------------------------------

local function resolvers()
    return require("discord.structures.option_resolver")
end

local function wrap_resolved(self, kind, id)
    return resolvers().wrapResolved[kind](self.client, resolved_of(self), id,
        field(self, "guild_id"))
end

function UserContextMenuCommandInteraction:targetUser()
    return wrap_resolved(self, "user", self.targetId)
end

function UserContextMenuCommandInteraction:targetMember()
    return wrap_resolved(self, "member", self.targetId)
end

function MessageContextMenuCommandInteraction:targetMessage()
    return wrap_resolved(self, "message", self.targetId)
end

-- The resolved entries of one kind for the selected values, in value order.
local function selected(kind)
    return function(self)
        local out = empty_array()
        for _, id in ipairs(self:values()) do
            local made = wrap_resolved(self, kind, id)
            if made ~= nil then
                out[#out + 1] = made
            end
        end
        return out
    end
end

UserSelectMenuInteraction.users = selected("user")
UserSelectMenuInteraction.members = selected("member")
MentionableSelectMenuInteraction.users = selected("user")
MentionableSelectMenuInteraction.members = selected("member")
RoleSelectMenuInteraction.roles = selected("role")
MentionableSelectMenuInteraction.roles = selected("role")
ChannelSelectMenuInteraction.channels = selected("channel")

function ModalSubmitInteraction:getField(customId, required)
    return self.fields:getField(customId, required)
end

function ModalSubmitInteraction:getTextInputValue(customId, required)
    return self.fields:getTextInputValue(customId, required)
end

AutocompleteInteraction.respond = Interaction.respondAutocomplete

function AutocompleteInteraction:getFocused(getFull)
    return self.options:getFocused(getFull)
end

---------------------------------------------------------------------------------------------------
-- Modal components
---------------------------------------------------------------------------------------------------

local function resolved_collection(extra, kind, values)
    local resolved = extra.resolved
    local out = Collection().new()
    local list = type(resolved) == "table" and resolved[kind .. "s"]
    if type(list) ~= "table" then
        return out
    end
    for _, id in ipairs(values) do
        local made = resolvers().wrapResolved[kind](extra.client, resolved, id, extra.guildId)
        if made ~= nil then
            out:set(tostring(id), made)
        end
    end
    return out
end

-- One submitted component in the shape the modal readers use: layout components keep their
-- children (transformed), input components give their custom id (both spellings), value and
-- values, and, for selections, the resolved entries among their values.
function ModalSubmitInteraction.transformComponent(rawComponent, resolved, extra)
    if type(rawComponent) ~= "table" then
        return rawComponent
    end
    extra = type(extra) == "table" and extra or {}
    extra.resolved = resolved
    if type(rawComponent.components) == "table" then
        local children = empty_array()
        for i, child in ipairs(rawComponent.components) do
            children[i] = ModalSubmitInteraction.transformComponent(child, resolved, extra)
        end
        return { type = rawComponent.type, id = rawComponent.id, components = children }
    end
    if type(rawComponent.component) == "table" then
        return {
            type = rawComponent.type,
            id = rawComponent.id,
            component = ModalSubmitInteraction.transformComponent(rawComponent.component, resolved,
                extra),
        }
    end
    local customId = rawComponent.custom_id
    if customId == nil then
        customId = rawComponent.customId
    end
    local out = {
        type = rawComponent.type,
        id = rawComponent.id,
        customId = customId,
        custom_id = customId,
        value = rawComponent.value,
        values = rawComponent.values,
        default = rawComponent.default,
        required = rawComponent.required,
    }
    if type(out.values) == "table" and type(resolved) == "table" and next(resolved) ~= nil then
        out.users = resolved_collection(extra, "user", out.values)
        out.roles = resolved_collection(extra, "role", out.values)
        out.members = resolved_collection(extra, "member", out.values)
        out.channels = resolved_collection(extra, "channel", out.values)
        out.attachments = resolved_collection(extra, "attachment", out.values)
    end
    return out
end

function Interaction.transformComponents(self, list)
    local extra = {
        client = self.client,
        guild = cached_guild(self),
        guildId = field(self, "guild_id"),
    }
    local resolved = resolved_of(self)
    local out = empty_array()
    for i, component in ipairs(list) do
        out[i] = ModalSubmitInteraction.transformComponent(component, resolved, extra)
    end
    return out
end

---------------------------------------------------------------------------------------------------
-- Integration owners and responses
---------------------------------------------------------------------------------------------------

local AuthorizingIntegrationOwners = {}
AuthorizingIntegrationOwners.__index = AuthorizingIntegrationOwners
AuthorizingIntegrationOwners.__name = "AuthorizingIntegrationOwners"
Interaction.AuthorizingIntegrationOwners = AuthorizingIntegrationOwners

-- The owners of the installations that authorised an interaction: the guild (guild install) and
-- the user (user install), under names, under the numeric integration types and their texts.
function AuthorizingIntegrationOwners.wrap(client, data)
    if type(data) ~= "table" then
        return nil
    end
    local types = enums.ApplicationIntegrationType
    local function owner(kind)
        local value = data[tostring(kind)]
        if value == nil then
            value = data[kind]
        end
        return value
    end
    local guildId = owner(types.GuildInstall)
    local userId = owner(types.UserInstall)
    return setmetatable({
        client = client,
        guildId = guildId,
        userId = userId,
        [types.GuildInstall] = guildId,
        [types.UserInstall] = userId,
        [tostring(types.GuildInstall)] = guildId,
        [tostring(types.UserInstall)] = userId,
        raw = data,
    }, AuthorizingIntegrationOwners)
end

function AuthorizingIntegrationOwners:guild()
    local client = self.client
    if self.guildId == nil or client == nil then
        return nil
    end
    return client.guilds:get(self.guildId)
end

function AuthorizingIntegrationOwners:user()
    local client = self.client
    if self.userId == nil or client == nil then
        return nil
    end
    return client.users:get(self.userId)
end

function AuthorizingIntegrationOwners:toJSON()
    return { ["0"] = self.guildId, ["1"] = self.userId }
end

local InteractionResponse = util.class("InteractionResponse")
Interaction.InteractionResponse = InteractionResponse

function InteractionResponse.new(interaction, message)
    return setmetatable({
        interaction = interaction,
        client = interaction and interaction.client,
        id = (type(message) == "table" and message.id) or (interaction and interaction.id),
        message = message,
    }, InteractionResponse)
end

function InteractionResponse:createdTimestamp()
    local message = self.message
    if type(message) == "table" and message.id ~= nil then
        return snowflake.SnowflakeUtil.timestamp(message.id)
    end
    return self.interaction:createdTimestamp()
end

function InteractionResponse:createdAt()
    local message = self.message
    local id = type(message) == "table" and message.id or self.interaction.id
    return snowflake.Snowflake.new(id):createdAt()
end

function InteractionResponse:fetch(callback)
    local interaction = self.interaction
    if interaction ~= nil and type(interaction.fetchReply) == "function" then
        return interaction:fetchReply(callback)
    end
    if type(callback) == "function" then
        callback(nil, self.message)
    end
    return self
end

function InteractionResponse:edit(contentOrOptions, callback)
    return self.interaction:editReply(contentOrOptions, callback)
end

function InteractionResponse:delete(callback)
    return self.interaction:deleteReply(callback)
end

function InteractionResponse:createMessageComponentCollector(options)
    options = type(options) == "table" and options or {}
    local interaction = self.interaction
    local channel = interaction:channel()
    if type(channel) == "table" and type(channel.createMessageComponentCollector) == "function"
        and base.isInstance(channel) then
        return channel:createMessageComponentCollector(options)
    end
    local copy = {}
    for key, value in pairs(options) do
        copy[key] = value
    end
    copy.channelId = copy.channelId or interaction.channelId
    return require("discord.collectors").InteractionCollector.new(self.client, copy)
end

function InteractionResponse:awaitMessageComponent(options, callback)
    options, callback = split_callback(options, callback)
    local copy = {}
    for key, value in pairs(type(options) == "table" and options or {}) do
        copy[key] = value
    end
    if copy.max == nil then
        copy.max = 1
    end
    local collector = self:createMessageComponentCollector(copy)
    collector:on("end", function(collected)
        if type(callback) == "function" then
            callback(nil, collected)
        end
    end)
    return collector
end

return Interaction
