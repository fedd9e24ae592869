-- Application command builders: slash commands with their options, subcommands and groups, and
-- context-menu commands. Each keeps the command JSON in `data`; setters return the builder and
-- `toJSON()` returns `data` itself.

local util = require("discord.util")
local enums = require("discord.enums")

local OptionType = enums.ApplicationCommandOptionType
local CommandType = enums.ApplicationCommandType

local slash = {}

local function array(list)
    return setmetatable(list or {}, util.ArrayMeta)
end

-- The arguments as a list: one table argument is the list itself.
local function list_args(...)
    local only = ...
    if select("#", ...) == 1 and type(only) == "table" then
        local out = array()
        for i = 1, #only do
            out[i] = only[i]
        end
        return out
    end
    return array({ ... })
end

-- default_member_permissions travels as the decimal text of the bits; nil clears it.
local function permissions_text(value)
    if value == nil then
        return nil
    end
    if util.is_json_null(value) then
        return util.null
    end
    if type(value) == "table" and value.bitfield ~= nil then
        value = value.bitfield
    end
    if type(value) == "number" then
        local integer = math.tointeger(value)
        return integer ~= nil and tostring(integer) or tostring(value)
    end
    return tostring(value)
end

local function setter(class, method, key, transform)
    class[method] = function(self, value)
        if transform then
            value = transform(value)
        end
        self.data[key] = value
        return self
    end
end

local function is_true(value) return value == true end

local SlashCommandOptionBuilder = util.class("SlashCommandOptionBuilder")
slash.SlashCommandOptionBuilder = SlashCommandOptionBuilder

function SlashCommandOptionBuilder.new(optionType)
    return setmetatable({ data = { type = optionType, required = false } },
        SlashCommandOptionBuilder)
end

function SlashCommandOptionBuilder:toJSON()
    return self.data
end

setter(SlashCommandOptionBuilder, "setName", "name")
setter(SlashCommandOptionBuilder, "setDescription", "description")
setter(SlashCommandOptionBuilder, "setRequired", "required", function(v) return v ~= false end)
setter(SlashCommandOptionBuilder, "setMinValue", "min_value")
setter(SlashCommandOptionBuilder, "setMaxValue", "max_value")
setter(SlashCommandOptionBuilder, "setMinLength", "min_length")
setter(SlashCommandOptionBuilder, "setMaxLength", "max_length")
setter(SlashCommandOptionBuilder, "setAutocomplete", "autocomplete", is_true)
setter(SlashCommandOptionBuilder, "setNameLocalizations", "name_localizations")
setter(SlashCommandOptionBuilder, "setDescriptionLocalizations", "description_localizations")

function SlashCommandOptionBuilder:addChoices(...)
    local choices = self.data.choices
    if type(choices) ~= "table" then
        choices = array()
        self.data.choices = choices
    end
    local list = { ... }
    if #list == 1 and type(list[1]) == "table" and list[1].name == nil and #list[1] > 0 then
        list = list[1]
    end
    for _, choice in ipairs(list) do
        if type(choice) == "table" then
            choices[#choices + 1] = {
                name = choice.name,
                value = choice.value,
                name_localizations = choice.name_localizations or choice.nameLocalizations,
            }
        end
    end
    return self
end

function SlashCommandOptionBuilder:addChannelTypes(...)
    self.data.channel_types = list_args(...)
    return self
end

-- An option from a function (given a new option builder of the type), a builder (used as it
-- is) or a plain table (its keys copied into a new option builder of the type).
local function make_option(optionType, input)
    if type(input) == "function" then
        local made = SlashCommandOptionBuilder.new(optionType)
        local result = input(made)
        if util.is_builder(result) then
            return result:toJSON()
        end
        return made:toJSON()
    end
    if util.is_builder(input) then
        return input:toJSON()
    end
    local made = SlashCommandOptionBuilder.new(optionType)
    if type(input) == "table" then
        for key, value in pairs(input) do
            made.data[key] = value
        end
        made.data.type = optionType
    end
    return made:toJSON()
end

local OPTION_ADDERS = {
    addStringOption = OptionType.String,
    addIntegerOption = OptionType.Integer,
    addBooleanOption = OptionType.Boolean,
    addUserOption = OptionType.User,
    addChannelOption = OptionType.Channel,
    addRoleOption = OptionType.Role,
    addMentionableOption = OptionType.Mentionable,
    addNumberOption = OptionType.Number,
    addAttachmentOption = OptionType.Attachment,
    addSubcommand = OptionType.Subcommand,
}

local function add_option_adders(class, adders)
    for method, optionType in pairs(adders) do
        class[method] = function(self, input)
            local options = self.data.options
            if type(options) ~= "table" then
                options = array()
                self.data.options = options
            end
            options[#options + 1] = make_option(optionType, input)
            return self
        end
    end
end
add_option_adders(SlashCommandOptionBuilder, OPTION_ADDERS)

function slash.SlashCommandSubcommandBuilder()
    return SlashCommandOptionBuilder.new(OptionType.Subcommand)
end

function slash.SlashCommandSubcommandGroupBuilder()
    return SlashCommandOptionBuilder.new(OptionType.SubcommandGroup)
end

---------------------------------------------------------------------------------------------------
-- Commands
---------------------------------------------------------------------------------------------------

local function add_command_setters(class)
    setter(class, "setName", "name")
    setter(class, "setNSFW", "nsfw", is_true)
    setter(class, "setDefaultMemberPermissions", "default_member_permissions", permissions_text)
    setter(class, "setDMPermission", "dm_permission")
    setter(class, "setNameLocalizations", "name_localizations")
    function class:setContexts(...)
        self.data.contexts = list_args(...)
        return self
    end
    function class:setIntegrationTypes(...)
        self.data.integration_types = list_args(...)
        return self
    end
    function class:toJSON()
        return self.data
    end
end

local SlashCommandBuilder = util.class("SlashCommandBuilder")
slash.SlashCommandBuilder = SlashCommandBuilder

function SlashCommandBuilder.new()
    return setmetatable({ data = { type = CommandType.ChatInput, options = array() } },
        SlashCommandBuilder)
end

add_command_setters(SlashCommandBuilder)
setter(SlashCommandBuilder, "setDescription", "description")
setter(SlashCommandBuilder, "setDescriptionLocalizations", "description_localizations")
local command_adders = { addSubcommandGroup = OptionType.SubcommandGroup }
for method, optionType in pairs(OPTION_ADDERS) do
    command_adders[method] = optionType
end
add_option_adders(SlashCommandBuilder, command_adders)

SlashCommandBuilder.__tostring = function(self)
    return "SlashCommandBuilder(/" .. tostring(self.data.name or "?") .. ")"
end

local ContextMenuCommandBuilder = util.class("ContextMenuCommandBuilder")
slash.ContextMenuCommandBuilder = ContextMenuCommandBuilder

function ContextMenuCommandBuilder.new(commandType)
    return setmetatable({ data = { type = commandType or CommandType.User } },
        ContextMenuCommandBuilder)
end

add_command_setters(ContextMenuCommandBuilder)
setter(ContextMenuCommandBuilder, "setType", "type")

return slash
