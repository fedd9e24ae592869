-- Components received inside messages (and modal definitions): one class per component type,
-- picked by `Component.wrap` from the payload's type. Instances are the component payload itself
-- (see discord.structures.base); children, the nested component and gallery items are wrapped on
-- first use.

local base = require("discord.structures.base")
local enums = require("discord.enums")

local field = base.field
local ComponentType = enums.ComponentType

local out = {}

local function array()
    return setmetatable({}, { __jsontype = "array" })
end

local UnfurledMediaItem = base.define("UnfurledMediaItem", {
    fields = {
        data = function(self) return self.raw end,
    },
    own = { "data" },
})
out.UnfurledMediaItem = UnfurledMediaItem

function UnfurledMediaItem:toJSON()
    return self.raw
end

local MediaGalleryItem = base.define("MediaGalleryItem", {
    fields = {
        data = function(self) return self.raw end,
        spoiler = base.bool("spoiler"),
        media = base.cached("media", function(self)
            local media = base.own(self, "media")
            if type(media) ~= "table" then
                return media
            end
            return UnfurledMediaItem.wrap(self.client, media)
        end),
    },
    own = { "data", "media" },
})
out.MediaGalleryItem = MediaGalleryItem

function MediaGalleryItem:toJSON()
    return self.raw
end

local Component
local CLASS_BY_TYPE = {}

local function wrap_component(client, data)
    if type(data) ~= "table" then
        return nil
    end
    return base.wrap(CLASS_BY_TYPE[data.type] or Component, client, data)
end

Component = base.define("Component", {
    fields = base.fields({ "customId", "maxValues", "minValues", "channelTypes", "accentColor" }, {
        data = function(self) return self.raw end,
        disabled = base.bool("disabled"),
        spoiler = base.bool("spoiler"),
        required = base.bool("required"),
        default = base.bool("default"),
        component = base.cached("component", function(self)
            local child = base.own(self, "component")
            if type(child) ~= "table" then
                return child
            end
            return wrap_component(self.client, child)
        end),
        components = base.cached("components", function(self)
            local list = array()
            local children = base.own(self, "components")
            if type(children) == "table" then
                for _, child in ipairs(children) do
                    list[#list + 1] = wrap_component(self.client, child)
                end
            end
            return list
        end),
        items = base.cached("items", function(self)
            local list = array()
            local items = base.own(self, "items")
            if type(items) == "table" then
                for _, item in ipairs(items) do
                    list[#list + 1] = MediaGalleryItem.wrap(self.client, item)
                end
            end
            return list
        end),
    }),
    own = { "data", "component", "components", "items" },
})
out.Component = Component

function Component:equals(other)
    return type(other) == "table" and other.type == self.type and other.id == self.id
end

function Component:toJSON()
    return self.raw
end

Component.__tostring = function(self)
    local label = field(self, "custom_id") or rawget(self, "id") or rawget(self, "type")
    return base.classOf(self).__name .. "(" .. tostring(label) .. ")"
end

-- Component.wrap picks the class by type; so does the wrap of every subclass.
Component.wrap = wrap_component

local function define(name, componentType, parent)
    local class = base.subclass(parent or Component, name)
    class.wrap = wrap_component
    out[name] = class
    if componentType ~= nil then
        CLASS_BY_TYPE[componentType] = class
    end
    return class
end

define("ButtonComponent", ComponentType.Button)
define("TextInputComponent", ComponentType.TextInput)
define("TextDisplayComponent", ComponentType.TextDisplay)
define("SeparatorComponent", ComponentType.Separator)
local ContainerComponent = define("ContainerComponent", ComponentType.Container)
define("FileComponent", ComponentType.File)
define("SectionComponent", ComponentType.Section)
define("MediaGalleryComponent", ComponentType.MediaGallery)
define("ThumbnailComponent", ComponentType.Thumbnail)
define("LabelComponent", ComponentType.Label)
define("FileUploadComponent", ComponentType.FileUpload)
define("RadioGroupComponent", ComponentType.RadioGroup)
define("CheckboxGroupComponent", ComponentType.CheckboxGroup)
define("CheckboxComponent", ComponentType.Checkbox)
local ActionRow = define("ActionRow", ComponentType.ActionRow)
local BaseSelectMenuComponent = define("BaseSelectMenuComponent", nil)
local SelectMenuComponent = define("SelectMenuComponent", nil, BaseSelectMenuComponent)
define("StringSelectMenuComponent", ComponentType.StringSelect, SelectMenuComponent)
define("UserSelectMenuComponent", ComponentType.UserSelect, BaseSelectMenuComponent)
define("RoleSelectMenuComponent", ComponentType.RoleSelect, BaseSelectMenuComponent)
define("MentionableSelectMenuComponent", ComponentType.MentionableSelect, BaseSelectMenuComponent)
define("ChannelSelectMenuComponent", ComponentType.ChannelSelect, BaseSelectMenuComponent)

function ContainerComponent:hexAccentColor()
    local color = field(self, "accent_color")
    if type(color) ~= "number" then
        return nil
    end
    return string.format("#%06X", math.tointeger(color) or math.floor(color))
end

-- An action row without a client from a builder's JSON, a row, or a bare list of components.
function ActionRow.from(data)
    if type(data) == "table" and type(data.toJSON) == "function" and not base.isInstance(data) then
        data = data:toJSON()
    end
    if base.isInstance(data) then
        data = data.raw
    end
    if type(data) ~= "table" then
        return nil
    end
    if data.type == nil and data.components == nil then
        local components = array()
        for i = 1, #data do
            local child = data[i]
            if type(child) == "table" and type(child.toJSON) == "function"
                and not base.isInstance(child) then
                child = child:toJSON()
            elseif base.isInstance(child) then
                child = child.raw
            end
            components[i] = child
        end
        data = { type = ComponentType.ActionRow, components = components }
    end
    return base.wrap(ActionRow, nil, data)
end

return out
