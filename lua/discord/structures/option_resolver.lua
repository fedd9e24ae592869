-- Readers of what a user submitted: `CommandInteractionOptionResolver` for the options of a
-- command (and autocomplete), `ModalSubmitFields` (and its alias class `ModalComponentResolver`)
-- for the fields of a submitted modal.
--
-- Invariants
--   * Resolved entries (users, members, roles, channels, attachments, messages) are wrapped each
--     time they are asked for; nothing here is cached on the client.
--   * A missing required option or field raises a ValidationError naming it; optional ones give
--     nil.

local util = require("discord.util")
local errors = require("discord.errors")
local enums = require("discord.enums")

local OptionType = enums.ApplicationCommandOptionType
local ComponentType = enums.ComponentType

local resolvers = {}

local function array()
    return setmetatable({}, util.ArrayMeta)
end

local function raise_validation(message, path)
    error(errors.ValidationError.new(message, { path = path }), 3)
end

local function entry(resolved, kind, id)
    local list = type(resolved) == "table" and resolved[kind]
    if type(list) ~= "table" or id == nil then
        return nil
    end
    return list[tostring(id)]
end
resolvers.resolvedEntry = entry

local function copy(t)
    local out = {}
    for key, value in pairs(t) do
        out[key] = value
    end
    return out
end

-- Wrappers of resolved entries. A member is given its user and the guild id; a role the guild id.
local wrap = {}

function wrap.user(client, resolved, id)
    local data = entry(resolved, "users", id)
    if type(data) ~= "table" then
        return nil
    end
    return require("discord.user").wrap(client, data)
end

function wrap.member(client, resolved, id, guildId)
    local data = entry(resolved, "members", id)
    if type(data) ~= "table" then
        return nil
    end
    data = copy(data)
    if data.user == nil then
        data.user = entry(resolved, "users", id) or { id = tostring(id) }
    end
    if data.guild_id == nil then
        data.guild_id = guildId
    end
    return require("discord.member").wrap(client, data)
end

function wrap.role(client, resolved, id, guildId)
    local data = entry(resolved, "roles", id)
    if type(data) ~= "table" then
        return nil
    end
    data = copy(data)
    if data.guild_id == nil then
        data.guild_id = guildId
    end
    return require("discord.role").wrap(client, data)
end

function wrap.channel(client, resolved, id, guildId)
    local data = entry(resolved, "channels", id)
    if type(data) ~= "table" then
        return nil
    end
    if data.guild_id == nil and guildId ~= nil then
        data = copy(data)
        data.guild_id = guildId
    end
    return require("discord.channel").wrap(client, data)
end

function wrap.attachment(client, resolved, id)
    local data = entry(resolved, "attachments", id)
    if type(data) ~= "table" then
        return nil
    end
    return require("discord.structures.attachment").wrap(client, data)
end

function wrap.message(client, resolved, id)
    local data = entry(resolved, "messages", id)
    if type(data) ~= "table" then
        return nil
    end
    return require("discord.message").wrap(client, data)
end
resolvers.wrapResolved = wrap

---------------------------------------------------------------------------------------------------
-- Command options
---------------------------------------------------------------------------------------------------

local CommandInteractionOptionResolver = util.class("CommandInteractionOptionResolver")
resolvers.CommandInteractionOptionResolver = CommandInteractionOptionResolver

function CommandInteractionOptionResolver.new(interaction)
    local data = type(interaction) == "table" and interaction.data or nil
    if type(data) ~= "table" then
        data = {}
    end
    return setmetatable({
        interaction = interaction,
        data = data,
        client = type(interaction) == "table" and interaction.client or nil,
        resolved = util.transformResolved(data.resolved),
    }, CommandInteractionOptionResolver)
end

local function top_options(self)
    local options = self.data.options
    return type(options) == "table" and options or {}
end

-- The first option for which test holds, depth first through nested options.
local function find(options, test)
    for _, option in ipairs(options) do
        if type(option) == "table" then
            if test(option) then
                return option
            end
            if type(option.options) == "table" then
                local found = find(option.options, test)
                if found ~= nil then
                    return found
                end
            end
        end
    end
    return nil
end

local function guild_id_of(self)
    local interaction = self.interaction
    return type(interaction) == "table" and interaction.guildId or nil
end

function CommandInteractionOptionResolver:get(name, required)
    local option = find(top_options(self), function(option) return option.name == name end)
    if option == nil and required then
        raise_validation("Missing required option '" .. tostring(name) .. "'",
            "CommandInteractionOptionResolver:get")
    end
    return option
end

local function value_of(self, name, required)
    local option = self:get(name, required)
    if option == nil then
        return nil
    end
    return option.value
end

function CommandInteractionOptionResolver:getString(name, required)
    return value_of(self, name, required)
end

function CommandInteractionOptionResolver:getNumber(name, required)
    local value = value_of(self, name, required)
    if value == nil then
        return nil
    end
    return tonumber(value)
end

function CommandInteractionOptionResolver:getInteger(name, required)
    local number = self:getNumber(name, required)
    if number == nil then
        return nil
    end
    return math.tointeger(number) or number
end

function CommandInteractionOptionResolver:getBoolean(name, required)
    local option = self:get(name, required)
    if option == nil then
        return nil
    end
    return option.value == true
end

local function resolved_getter(kind)
    return function(self, name, required)
        local value = value_of(self, name, required)
        if value == nil then
            return nil
        end
        return wrap[kind](self.client, self.resolved, value, guild_id_of(self))
    end
end

CommandInteractionOptionResolver.getUser = resolved_getter("user")
CommandInteractionOptionResolver.getMember = resolved_getter("member")
CommandInteractionOptionResolver.getRole = resolved_getter("role")
CommandInteractionOptionResolver.getChannel = resolved_getter("channel")
CommandInteractionOptionResolver.getAttachment = resolved_getter("attachment")

function CommandInteractionOptionResolver:getMentionable(name, required)
    return self:getUser(name, required) or self:getRole(name, required)
        or self:getMember(name, required)
end

function CommandInteractionOptionResolver:getSubcommand(required)
    for _, option in ipairs(top_options(self)) do
        if type(option) == "table" then
            if option.type == OptionType.Subcommand then
                return option.name
            end
            if option.type == OptionType.SubcommandGroup and type(option.options) == "table" then
                for _, inner in ipairs(option.options) do
                    if type(inner) == "table" and inner.type == OptionType.Subcommand then
                        return inner.name
                    end
                end
            end
        end
    end
    if required then
        raise_validation("Missing required subcommand",
            "CommandInteractionOptionResolver:getSubcommand")
    end
    return nil
end

function CommandInteractionOptionResolver:getSubcommandGroup(required)
    for _, option in ipairs(top_options(self)) do
        if type(option) == "table" and option.type == OptionType.SubcommandGroup then
            return option.name
        end
    end
    if required then
        raise_validation("Missing required subcommand group",
            "CommandInteractionOptionResolver:getSubcommandGroup")
    end
    return nil
end

function CommandInteractionOptionResolver:getFocused(getFull)
    local option = find(top_options(self), function(option) return option.focused == true end)
    if option == nil then
        if getFull then
            return nil
        end
        return ""
    end
    if getFull then
        return option
    end
    return option.value
end

function CommandInteractionOptionResolver:getMessage()
    local messages = self.resolved.messages
    if type(messages) ~= "table" then
        return nil
    end
    local id = next(messages)
    if id == nil then
        return nil
    end
    return wrap.message(self.client, self.resolved, id)
end

---------------------------------------------------------------------------------------------------
-- Modal fields
---------------------------------------------------------------------------------------------------

local ModalSubmitFields = util.class("ModalSubmitFields")
resolvers.ModalSubmitFields = ModalSubmitFields

-- Registers every component with a custom id, depth first through `components` and `component`.
local function register(self, list)
    if type(list) ~= "table" then
        return
    end
    for _, component in ipairs(list) do
        if type(component) == "table" then
            local customId = component.customId or component.custom_id
            if customId ~= nil then
                self.fields:set(customId, component)
                self.hoistedComponents[#self.hoistedComponents + 1] = component
                local value = component.value
                if value == nil then
                    value = component.values
                end
                self._values[customId] = value
            end
            if type(component.components) == "table" then
                register(self, component.components)
            end
            if type(component.component) == "table" then
                register(self, { component.component })
            end
        end
    end
end

local function init_fields(self, interaction)
    local data = type(interaction) == "table" and interaction.data or nil
    if type(data) ~= "table" then
        data = {}
    end
    self.interaction = interaction
    self.client = type(interaction) == "table" and interaction.client or nil
    self.data = data
    self.resolved = util.transformResolved(data.resolved)
    self.components = type(interaction) == "table" and interaction.components or array()
    self.fields = require("discord.collection").new()
    self.hoistedComponents = array()
    self._values = {}
    register(self, self.components)
    return self
end

function ModalSubmitFields.new(interaction)
    return init_fields(setmetatable({}, ModalSubmitFields), interaction)
end

function ModalSubmitFields:get(customId, required)
    local value = self._values[customId]
    if value == nil and required then
        raise_validation("Missing modal field '" .. tostring(customId) .. "'",
            "ModalSubmitFields:get")
    end
    return value
end

function ModalSubmitFields:getTextInputValue(customId, required)
    local value = self._values[customId]
    if value == nil and required then
        raise_validation("Missing modal field '" .. tostring(customId) .. "'",
            "ModalSubmitFields:get")
    end
    return value
end
ModalSubmitFields.getField = ModalSubmitFields.getTextInputValue

function ModalSubmitFields:getComponent(customId)
    return self.fields:get(customId)
end

local function selected_values(self, customId)
    local component = self.fields:get(customId)
    local values = type(component) == "table" and component.values or nil
    return type(values) == "table" and values or {}
end

function ModalSubmitFields:getStringSelectValues(customId)
    local component = self.fields:get(customId)
    local values = type(component) == "table" and component.values or nil
    return type(values) == "table" and values or array()
end

local function selected_entries(kind)
    return function(self, customId)
        local out = array()
        for _, id in ipairs(selected_values(self, customId)) do
            out[#out + 1] = entry(self.resolved, kind, id) or { id = id }
        end
        return out
    end
end

ModalSubmitFields.getSelectedUsers = selected_entries("users")
ModalSubmitFields.getSelectedRoles = selected_entries("roles")
ModalSubmitFields.getSelectedChannels = selected_entries("channels")
ModalSubmitFields.getSelectedMembers = selected_entries("members")
ModalSubmitFields.getUploadedFiles = selected_entries("attachments")

-- The selected users followed by the selected roles; a value resolved as neither comes last as
-- { id }.
function ModalSubmitFields:getSelectedMentionables(customId)
    local out, unknown = array(), {}
    local values = selected_values(self, customId)
    for _, id in ipairs(values) do
        local user = entry(self.resolved, "users", id)
        if user ~= nil then
            out[#out + 1] = user
        end
    end
    for _, id in ipairs(values) do
        local role = entry(self.resolved, "roles", id)
        if role ~= nil then
            out[#out + 1] = role
        elseif entry(self.resolved, "users", id) == nil then
            unknown[#unknown + 1] = { id = id }
        end
    end
    for _, item in ipairs(unknown) do
        out[#out + 1] = item
    end
    return out
end

local function component_of_type(self, customId, componentType)
    local component = self.fields:get(customId)
    if type(component) == "table" and component.type == componentType then
        return component
    end
    return nil
end

function ModalSubmitFields:getRadioGroup(customId, required)
    local component = component_of_type(self, customId, ComponentType.RadioGroup)
    if component ~= nil and component.value ~= nil then
        return component.value
    end
    return self:get(customId, required)
end

function ModalSubmitFields:getCheckboxGroup(customId)
    local component = component_of_type(self, customId, ComponentType.CheckboxGroup)
    if component ~= nil and type(component.values) == "table" then
        return component.values
    end
    local value = self._values[customId]
    if type(value) == "table" then
        return value
    end
    return array()
end

function ModalSubmitFields:getCheckbox(customId)
    local component = component_of_type(self, customId, ComponentType.Checkbox)
    local value
    if component ~= nil then
        value = component.value
    else
        value = self._values[customId]
    end
    return value == true
end

function ModalSubmitFields:toJSON()
    local out = {}
    for key, value in pairs(self._values) do
        out[key] = value
    end
    return out
end

local ModalComponentResolver = util.class("ModalComponentResolver", ModalSubmitFields)
resolvers.ModalComponentResolver = ModalComponentResolver

function ModalComponentResolver.new(interaction)
    return init_fields(setmetatable({}, ModalComponentResolver), interaction)
end

return resolvers
