-- Component builders: the JSON of message components (buttons, select menus, rows, the layout
-- components) and of modals (text inputs, labels, file uploads, checkboxes, radio groups).
--
-- Invariants
--   * Every builder keeps the API object under construction in `data`; every setter stores one
--     API key (a few also the style that key implies) and returns the builder, so calls chain.
--   * `toJSON()` returns `data` itself, except `LabelBuilder`, which returns a fresh table.
--   * Lists reach the wire as JSON arrays, also when empty.
--   * `from(data)` accepts API data (snake_case, some keys also in camelCase) or another builder.

local util = require("discord.util")
local enums = require("discord.enums")

local ComponentType = enums.ComponentType
local ButtonStyle = enums.ButtonStyle

local components = {}

local function array(list)
    return setmetatable(list or {}, util.ArrayMeta)
end

local function encode(value)
    return util.encode_one(value)
end

-- The JSON of a builder, or the value itself.
local function json_of(value)
    if util.is_builder(value) then
        return value:toJSON()
    end
    return value
end

local function first(t, ...)
    for i = 1, select("#", ...) do
        local value = t[select(i, ...)]
        if value ~= nil then
            return value
        end
    end
    return nil
end

-- An emoji given as text: a custom emoji mention becomes { id, name, animated }, any other text
-- { name }. Tables are kept as they are.
local function emoji_of(emoji)
    if type(emoji) ~= "string" then
        return emoji
    end
    local parsed = util.parseEmoji(emoji)
    if parsed.id ~= nil then
        return { id = parsed.id, name = parsed.name, animated = parsed.animated }
    end
    return { name = emoji }
end
components.emojiOf = emoji_of

-- The arguments as a list: one plain array argument (not a builder, no label and value, no
-- type) is taken as the list itself.
local function list_args(...)
    local count = select("#", ...)
    local only = ...
    if count == 1 and type(only) == "table" and not util.is_builder(only) and only.type == nil
        and only.label == nil and only.value == nil and (#only > 0 or next(only) == nil) then
        return only
    end
    return { ... }
end

-- A builder class whose `new(...)` starts from the table `init(...)` returns.
local function builder(name, init, parent)
    local class = util.class(name, parent)
    class.new = function(...)
        return setmetatable({ data = init(...) }, class)
    end
    class.toJSON = class.toJSON or function(self) return self.data end
    components[name] = class
    return class
end

-- Adds a setter that stores its argument (through transform) under an API key.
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
local function not_false(value) return value ~= false end

local function copy_keys(target, source, keys)
    for _, pair in ipairs(keys) do
        local value
        if type(pair) == "table" then
            value = first(source, pair[1], pair[2])
            target[pair[1]] = value
        else
            target[pair] = source[pair]
        end
    end
    return target
end

---------------------------------------------------------------------------------------------------
-- Buttons
---------------------------------------------------------------------------------------------------

local ButtonBuilder = builder("ButtonBuilder", function(data)
    local out = { type = ComponentType.Button, style = ButtonStyle.Primary }
    if type(data) == "table" then
        for key, value in pairs(data) do
            out[key] = value
        end
    end
    return out
end)
setter(ButtonBuilder, "setCustomId", "custom_id")
setter(ButtonBuilder, "setLabel", "label")
setter(ButtonBuilder, "setStyle", "style")
setter(ButtonBuilder, "setEmoji", "emoji", emoji_of)
setter(ButtonBuilder, "setDisabled", "disabled", is_true)
setter(ButtonBuilder, "setId", "id")

function ButtonBuilder:setURL(url)
    self.data.url = url
    self.data.style = ButtonStyle.Link
    return self
end
ButtonBuilder.setUrl = ButtonBuilder.setURL

function ButtonBuilder:setSKUId(sku)
    self.data.sku_id = util.resolveSKUId(sku)
    self.data.style = ButtonStyle.Premium
    return self
end

function ButtonBuilder.from(data)
    data = json_of(data) or {}
    local button = ButtonBuilder.new()
    local out = button.data
    if data.style ~= nil then
        out.style = data.style
    end
    out.id = data.id
    out.label = data.label
    out.custom_id = first(data, "custom_id", "customId")
    out.url = data.url
    out.disabled = data.disabled
    out.sku_id = first(data, "sku_id", "skuId")
    out.emoji = emoji_of(data.emoji)
    return button
end

---------------------------------------------------------------------------------------------------
-- Select menus
---------------------------------------------------------------------------------------------------

local function option_json(option)
    if util.is_builder(option) then
        return option:toJSON()
    end
    if type(option) ~= "table" then
        return option
    end
    return {
        label = option.label,
        value = option.value,
        description = option.description,
        emoji = emoji_of(option.emoji),
        default = option.default == true,
    }
end

local StringSelectMenuOptionBuilder = builder("StringSelectMenuOptionBuilder", function(data)
    local out = {}
    if type(data) == "table" then
        for key, value in pairs(data) do
            out[key] = value
        end
    end
    return out
end)
setter(StringSelectMenuOptionBuilder, "setLabel", "label")
setter(StringSelectMenuOptionBuilder, "setValue", "value")
setter(StringSelectMenuOptionBuilder, "setDescription", "description")
setter(StringSelectMenuOptionBuilder, "setEmoji", "emoji", emoji_of)
setter(StringSelectMenuOptionBuilder, "setDefault", "default", is_true)

function StringSelectMenuOptionBuilder.from(data)
    data = json_of(data) or {}
    local option = StringSelectMenuOptionBuilder.new()
    copy_keys(option.data, data, { "label", "value", "description", "default" })
    option.data.emoji = emoji_of(data.emoji)
    return option
end

-- Only string selects carry options; the other select types take their choices from Discord.
local function select_init(kind)
    return function(selectType)
        local data = { type = selectType or kind }
        if data.type == ComponentType.StringSelect then
            data.options = array()
        end
        return data
    end
end

local StringSelectMenuBuilder = builder("StringSelectMenuBuilder",
    select_init(ComponentType.StringSelect))
setter(StringSelectMenuBuilder, "setCustomId", "custom_id")
setter(StringSelectMenuBuilder, "setPlaceholder", "placeholder")
setter(StringSelectMenuBuilder, "setMinValues", "min_values")
setter(StringSelectMenuBuilder, "setMaxValues", "max_values")
setter(StringSelectMenuBuilder, "setDisabled", "disabled", is_true)
setter(StringSelectMenuBuilder, "setRequired", "required", is_true)
setter(StringSelectMenuBuilder, "setId", "id")
setter(StringSelectMenuBuilder, "setDefaultValues", "default_values", function(list)
    return type(list) == "table" and array(list) or list
end)

function StringSelectMenuBuilder:addOptions(...)
    local options = self.data.options
    if type(options) ~= "table" then
        options = array()
        self.data.options = options
    end
    for _, option in ipairs(list_args(...)) do
        options[#options + 1] = option_json(option)
    end
    return self
end

function StringSelectMenuBuilder:setOptions(...)
    self.data.options = array()
    return self:addOptions(...)
end

function StringSelectMenuBuilder:addChannelTypes(...)
    local list = list_args(...)
    local out = array()
    for i = 1, #list do
        out[i] = list[i]
    end
    self.data.channel_types = out
    return self
end

local SELECT_KEYS = {
    { "custom_id", "customId" }, "id", "required", { "min_values", "minValues" },
    { "max_values", "maxValues" }, "placeholder", "disabled",
    { "default_values", "defaultValues" }, { "channel_types", "channelTypes" },
}

local function select_from(class)
    return function(data)
        data = json_of(data) or {}
        local menu = class.new(data.type)
        copy_keys(menu.data, data, SELECT_KEYS)
        if type(data.options) == "table" then
            menu:setOptions(data.options)
        end
        return menu
    end
end
StringSelectMenuBuilder.from = select_from(StringSelectMenuBuilder)

local function select_subclass(name, kind)
    local class = builder(name, select_init(kind), StringSelectMenuBuilder)
    class.from = select_from(class)
    return class
end
select_subclass("UserSelectMenuBuilder", ComponentType.UserSelect)
select_subclass("RoleSelectMenuBuilder", ComponentType.RoleSelect)
select_subclass("MentionableSelectMenuBuilder", ComponentType.MentionableSelect)
select_subclass("ChannelSelectMenuBuilder", ComponentType.ChannelSelect)

---------------------------------------------------------------------------------------------------
-- Text inputs, rows and modals
---------------------------------------------------------------------------------------------------

local TextInputBuilder = builder("TextInputBuilder", function()
    return { type = ComponentType.TextInput, style = enums.TextInputStyle.Short }
end)
setter(TextInputBuilder, "setCustomId", "custom_id")
setter(TextInputBuilder, "setLabel", "label")
setter(TextInputBuilder, "setStyle", "style")
setter(TextInputBuilder, "setPlaceholder", "placeholder")
setter(TextInputBuilder, "setRequired", "required", not_false)
setter(TextInputBuilder, "setMinLength", "min_length")
setter(TextInputBuilder, "setMaxLength", "max_length")
setter(TextInputBuilder, "setValue", "value")
setter(TextInputBuilder, "setId", "id")

local COMMON_KEYS = {
    { "custom_id", "customId" }, "id", "required", { "min_values", "minValues" },
    { "max_values", "maxValues" },
}

function TextInputBuilder.from(data)
    data = json_of(data) or {}
    local input = TextInputBuilder.new()
    copy_keys(input.data, data, COMMON_KEYS)
    if data.style ~= nil then
        input.data.style = data.style
    end
    copy_keys(input.data, data, { "label", "placeholder", "value", { "min_length", "minLength" },
        { "max_length", "maxLength" } })
    return input
end

-- Appends each argument (or the items of one plain list) to data[key], encoded.
local function appender(key)
    return function(self, ...)
        local list = self.data[key]
        if type(list) ~= "table" then
            list = array()
            self.data[key] = list
        end
        for _, item in ipairs(list_args(...)) do
            list[#list + 1] = encode(item)
        end
        return self
    end
end

local function replacer(key)
    local add = appender(key)
    return function(self, ...)
        self.data[key] = array()
        return add(self, ...)
    end
end

local ActionRowBuilder = builder("ActionRowBuilder", function()
    return { type = ComponentType.ActionRow, components = array() }
end)
ActionRowBuilder.addComponents = appender("components")
ActionRowBuilder.setComponents = replacer("components")
setter(ActionRowBuilder, "setId", "id")

function ActionRowBuilder.from(data)
    data = json_of(data) or {}
    local row = ActionRowBuilder.new()
    local list = data.components
    if list == nil and data.type == nil and #data > 0 then
        list = data
    else
        row.data.id = data.id
    end
    if type(list) == "table" then
        row:addComponents(list)
    end
    return row
end

local ModalBuilder = builder("ModalBuilder", function()
    return { custom_id = nil, title = nil, components = array() }
end)
setter(ModalBuilder, "setCustomId", "custom_id")
setter(ModalBuilder, "setTitle", "title")
ModalBuilder.addComponents = appender("components")
ModalBuilder.setComponents = replacer("components")

function ModalBuilder.from(data)
    data = json_of(data) or {}
    local modal = ModalBuilder.new()
    modal.data.custom_id = first(data, "custom_id", "customId")
    modal.data.title = data.title
    if type(data.components) == "table" then
        modal:addComponents(data.components)
    end
    return modal
end

---------------------------------------------------------------------------------------------------
-- Layout and content components
---------------------------------------------------------------------------------------------------

local TextDisplayBuilder = builder("TextDisplayBuilder", function()
    return { type = ComponentType.TextDisplay }
end)
setter(TextDisplayBuilder, "setContent", "content")
setter(TextDisplayBuilder, "setId", "id")

local SeparatorBuilder = builder("SeparatorBuilder", function()
    return { type = ComponentType.Separator }
end)
setter(SeparatorBuilder, "setDivider", "divider", not_false)
setter(SeparatorBuilder, "setSpacing", "spacing")
setter(SeparatorBuilder, "setId", "id")

local FileBuilder = builder("FileBuilder", function()
    return { type = ComponentType.File }
end)
setter(FileBuilder, "setURL", "file", function(url) return { url = url } end)
setter(FileBuilder, "setSpoiler", "spoiler", is_true)
setter(FileBuilder, "setId", "id")
FileBuilder.setUrl = FileBuilder.setURL

local ThumbnailBuilder = builder("ThumbnailBuilder", function()
    return { type = ComponentType.Thumbnail }
end)
setter(ThumbnailBuilder, "setURL", "media", function(url) return { url = url } end)
setter(ThumbnailBuilder, "setDescription", "description")
setter(ThumbnailBuilder, "setSpoiler", "spoiler", is_true)
setter(ThumbnailBuilder, "setId", "id")
ThumbnailBuilder.setUrl = ThumbnailBuilder.setURL

local MediaGalleryBuilder = builder("MediaGalleryBuilder", function()
    return { type = ComponentType.MediaGallery, items = array() }
end)
MediaGalleryBuilder.addItems = appender("items")
setter(MediaGalleryBuilder, "setId", "id")

local SectionBuilder = builder("SectionBuilder", function()
    return { type = ComponentType.Section, components = array() }
end)
SectionBuilder.addTextDisplayComponents = appender("components")
setter(SectionBuilder, "setThumbnailAccessory", "accessory", encode)
setter(SectionBuilder, "setButtonAccessory", "accessory", encode)
setter(SectionBuilder, "setId", "id")

local ContainerBuilder = builder("ContainerBuilder", function()
    return { type = ComponentType.Container, components = array() }
end)
ContainerBuilder.addComponents = appender("components")
setter(ContainerBuilder, "setAccentColor", "accent_color")
setter(ContainerBuilder, "setSpoiler", "spoiler", is_true)
setter(ContainerBuilder, "setId", "id")

---------------------------------------------------------------------------------------------------
-- Modal inputs: file uploads, checkboxes, radio and checkbox groups
---------------------------------------------------------------------------------------------------

local FileUploadBuilder = builder("FileUploadBuilder", function()
    return { type = ComponentType.FileUpload }
end)
setter(FileUploadBuilder, "setCustomId", "custom_id")
setter(FileUploadBuilder, "setMinValues", "min_values")
setter(FileUploadBuilder, "setMaxValues", "max_values")
setter(FileUploadBuilder, "setRequired", "required", is_true)
setter(FileUploadBuilder, "setId", "id")

function FileUploadBuilder.from(data)
    data = json_of(data) or {}
    local upload = FileUploadBuilder.new()
    copy_keys(upload.data, data, COMMON_KEYS)
    return upload
end

local CheckboxBuilder = builder("CheckboxBuilder", function()
    return { type = ComponentType.Checkbox }
end)
setter(CheckboxBuilder, "setCustomId", "custom_id")
setter(CheckboxBuilder, "setDefault", "default", is_true)
setter(CheckboxBuilder, "setId", "id")

function CheckboxBuilder.from(data)
    data = json_of(data) or {}
    local checkbox = CheckboxBuilder.new()
    copy_keys(checkbox.data, data, COMMON_KEYS)
    checkbox.data.default = data.default
    return checkbox
end

local function group_option_builder(name)
    local class = builder(name, function() return {} end)
    setter(class, "setLabel", "label")
    setter(class, "setValue", "value")
    setter(class, "setDescription", "description")
    setter(class, "setDefault", "default", is_true)
    function class.from(data)
        data = json_of(data) or {}
        local option = class.new()
        copy_keys(option.data, data, { "label", "value", "description", "default" })
        return option
    end
    return class
end
local RadioGroupOptionBuilder = group_option_builder("RadioGroupOptionBuilder")
local CheckboxGroupOptionBuilder = group_option_builder("CheckboxGroupOptionBuilder")

local function group_builder(name, kind, optionClass)
    local class = builder(name, function()
        return { type = kind, options = array() }
    end)
    setter(class, "setCustomId", "custom_id")
    setter(class, "setRequired", "required")
    setter(class, "setMinValues", "min_values")
    setter(class, "setMaxValues", "max_values")
    setter(class, "setId", "id")
    function class:addOptions(...)
        local options = self.data.options
        for _, option in ipairs(list_args(...)) do
            if util.is_builder(option) then
                options[#options + 1] = option:toJSON()
            elseif type(option) == "table" then
                options[#options + 1] = optionClass.from(option):toJSON()
            end
        end
        return self
    end
    function class:setOptions(...)
        self.data.options = array()
        return self:addOptions(...)
    end
    function class.from(data)
        data = json_of(data) or {}
        local group = class.new()
        copy_keys(group.data, data, COMMON_KEYS)
        if type(data.options) == "table" then
            group:addOptions(data.options)
        end
        return group
    end
    return class
end
group_builder("RadioGroupBuilder", ComponentType.RadioGroup, RadioGroupOptionBuilder)
group_builder("CheckboxGroupBuilder", ComponentType.CheckboxGroup, CheckboxGroupOptionBuilder)

---------------------------------------------------------------------------------------------------
-- Labels
---------------------------------------------------------------------------------------------------

local LabelBuilder = builder("LabelBuilder", function()
    return { type = ComponentType.Label }
end)
setter(LabelBuilder, "setLabel", "label")
setter(LabelBuilder, "setDescription", "description")
setter(LabelBuilder, "setId", "id")

function LabelBuilder:clearDescription()
    self.data.description = nil
    return self
end

function LabelBuilder:setComponent(component)
    self.data.component = component
    return self
end

-- setXComponent(builderOrFunction): a function receives a new builder of that kind and returns
-- it (a function that returns nothing keeps the builder it was given).
local LABEL_CHILDREN = {
    setTextInputComponent = "TextInputBuilder",
    setFileUploadComponent = "FileUploadBuilder",
    setStringSelectMenuComponent = "StringSelectMenuBuilder",
    setUserSelectMenuComponent = "UserSelectMenuBuilder",
    setRoleSelectMenuComponent = "RoleSelectMenuBuilder",
    setMentionableSelectMenuComponent = "MentionableSelectMenuBuilder",
    setChannelSelectMenuComponent = "ChannelSelectMenuBuilder",
    setCheckboxComponent = "CheckboxBuilder",
    setCheckboxGroupComponent = "CheckboxGroupBuilder",
    setRadioGroupComponent = "RadioGroupBuilder",
}
for method, className in pairs(LABEL_CHILDREN) do
    LabelBuilder[method] = function(self, value)
        if type(value) == "function" then
            local made = components[className].new()
            value = value(made) or made
        end
        self.data.component = value
        return self
    end
end

function LabelBuilder:toJSON()
    local data = self.data
    return {
        type = ComponentType.Label,
        id = data.id,
        label = data.label,
        description = data.description,
        component = encode(data.component),
    }
end

function LabelBuilder.from(data)
    data = json_of(data) or {}
    local label = LabelBuilder.new()
    copy_keys(label.data, data, { "id", "label", "description", "component" })
    return label
end

return components
