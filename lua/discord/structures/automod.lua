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

return {
    AutoModerationRule = AutoModerationRule,
    AutoModerationActionExecution = AutoModerationActionExecution,
}
