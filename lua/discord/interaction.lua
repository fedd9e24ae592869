-- Interaction: an interaction (slash command, component, modal, autocomplete) as it arrives.
-- Instances are the interaction payload itself (see discord.structures.base).

local base = require("discord.structures.base")

local field = base.field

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

local Interaction = base.define("Interaction", {
    fields = base.fields({ "guildId", "channelId", "applicationId", "locale", "guildLocale",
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
        appPermissions = function(self)
            local bits = field(self, "app_permissions")
            if bits == nil then
                return nil
            end
            return require("discord.bitfield").PermissionsBitField.new(bits)
        end,
        memberPermissions = function(self)
            local member = rawget(self, "member")
            local bits = type(member) == "table" and base.field(member, "permissions") or nil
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
        components = function(self)
            local data = data_of(self)
            return (data and data.components) or setmetatable({}, { __jsontype = "array" })
        end,
        replied = function() return false end,
        deferred = function() return false end,
        responded = function() return false end,
    }),
    own = { "data", "user", "message", "replied", "deferred", "responded" },
    prepare = function(self, client, _, copied)
        local User = require("discord.user")
        local user = rawget(self, "_user")
        if type(user) == "table" and not base.isInstance(user) then
            rawset(self, "_user", copied and User.wrap(client, user) or base.adopt(User, client, user))
        end
        local member = rawget(self, "member")
        if type(member) == "table" and not base.isInstance(member) then
            if copied then
                local copy = {}
                for key, value in pairs(member) do
                    copy[key] = value
                end
                member = copy
            end
            if member.guild_id == nil then
                member.guild_id = rawget(self, "guild_id")
            end
            rawset(self, "member", base.adopt(require("discord.member"), client, member))
        end
    end,
})

Interaction.BaseInteraction = Interaction

return Interaction
