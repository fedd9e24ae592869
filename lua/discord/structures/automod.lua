-- Auto-moderation: AutoModerationRule and AutoModerationActionExecution.

local base = require("discord.structures.base")

local AutoModerationRule = base.define("AutoModerationRule", {
    fields = base.fields({ "guildId", "creatorId", "eventType", "triggerType", "triggerMetadata",
        "exemptRoles", "exemptChannels" }, {
        enabled = base.bool("enabled"),
    }),
})

function AutoModerationRule:guild()
    local id = self.guildId
    return id and self.client and self.client.guilds:get(id) or nil
end

local function Routes()
    return require("discord.rest").Routes
end

-- Edits the rule through the guild's rule manager, else with a PATCH. callback(err, rule).
function AutoModerationRule:edit(options, callback)
    local body = require("discord.typedefs").AutoModerationRuleEditOptions(options or {})
    local guild = self:guild()
    if guild ~= nil then
        guild.autoModerationRules:edit(self, body, callback)
        return self
    end
    local util = require("discord.util")
    util.request(self.client, "PATCH", Routes().autoModerationRule(self.guildId, self.id), body,
        util.with_wrapped(self.client, function(_, data)
            base.replace(self, data)
            return self
        end, callback))
    return self
end

AutoModerationRule["delete"] = function(self, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local guild = self:guild()
    if guild ~= nil and reason == nil then
        guild.autoModerationRules:delete(self, callback)
        return self
    end
    if guild ~= nil then
        guild.autoModerationRules:_remove(self.id)
    end
    require("discord.util").request(self.client, "DELETE",
        Routes().autoModerationRule(self.guildId, self.id), { _reason = reason }, callback)
    return self
end

local SETTERS = {
    setName = "name", setEventType = "event_type", setActions = "actions",
    setExemptRoles = "exempt_roles", setExemptChannels = "exempt_channels",
}
for method, key in pairs(SETTERS) do
    AutoModerationRule[method] = function(self, value, reason, callback)
        if type(reason) == "function" then
            reason, callback = nil, reason
        end
        return self:edit({ [key] = value, reason = reason }, callback)
    end
end

function AutoModerationRule:setEnabled(enabled, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    return self:edit({ enabled = enabled == true, reason = reason }, callback)
end

-- Setters of one key of the trigger metadata: the rest of the metadata is kept.
local METADATA_SETTERS = {
    setKeywordFilter = "keyword_filter", setRegexPatterns = "regex_patterns",
    setPresets = "presets", setAllowList = "allow_list", setMentionTotalLimit = "mention_total_limit",
}
local function with_metadata(self, key, value, reason, callback)
    if type(reason) == "function" then
        reason, callback = nil, reason
    end
    local metadata = {}
    local current = base.field(self, "trigger_metadata")
    for k, v in pairs(type(current) == "table" and current or {}) do
        metadata[k] = v
    end
    metadata[key] = value
    return self:edit({ trigger_metadata = metadata, reason = reason }, callback)
end
for method, key in pairs(METADATA_SETTERS) do
    AutoModerationRule[method] = function(self, value, reason, callback)
        return with_metadata(self, key, value, reason, callback)
    end
end

function AutoModerationRule:setMentionRaidProtectionEnabled(enabled, reason, callback)
    return with_metadata(self, "mention_raid_protection_enabled", enabled == true, reason, callback)
end

local AutoModerationActionExecution = base.define("AutoModerationActionExecution", {
    fields = base.fields({ "guildId", "ruleId", "ruleTriggerType", "userId", "channelId",
        "messageId", "alertSystemMessageId", "matchedKeyword", "matchedContent" }),
})

function AutoModerationActionExecution:guild()
    local id = self.guildId
    return id and self.client and self.client.guilds:get(id) or nil
end

function AutoModerationActionExecution:channel()
    local id = self.channelId
    return id and self.client and self.client.channels:get(id) or nil
end

function AutoModerationActionExecution:user()
    local id = self.userId
    return id and self.client and self.client.users:get(id) or nil
end

function AutoModerationActionExecution:member()
    local guild = self:guild()
    return guild and guild.members:get(self.userId) or nil
end

function AutoModerationActionExecution:autoModerationRule()
    local guild = self:guild()
    local rules = guild and rawget(guild, "autoModerationRules")
    return rules and rules:get(self.ruleId) or nil
end

base.addAccessors(AutoModerationRule)
base.addAccessors(AutoModerationActionExecution)

return {
    AutoModerationRule = AutoModerationRule,
    AutoModerationActionExecution = AutoModerationActionExecution,
}
