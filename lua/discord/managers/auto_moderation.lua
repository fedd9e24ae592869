-- AutoModerationRuleManager: a guild's auto-moderation rules.

local CachedManager = require("discord.managers.base")
local isInstance = require("discord.structures.base").isInstance

local AutoModerationRuleManager = CachedManager.extend("AutoModerationRuleManager")

local function Routes()
    return require("discord.rest").Routes
end

function AutoModerationRuleManager.new(client, guild)
    local self = setmetatable({ guild = guild }, AutoModerationRuleManager)
    return CachedManager.init(self, client,
        require("discord.structures.automod").AutoModerationRule)
end

function AutoModerationRuleManager:_add(data, extra)
    if type(data) == "table" and data.guild_id == nil and self.guild ~= nil
        and not isInstance(data) then
        data.guild_id = self.guild.id
    end
    return CachedManager._add(self, data, extra)
end

function AutoModerationRuleManager:fetch(id, callback)
    if type(id) == "function" then
        id, callback = nil, id
    end
    if type(id) == "table" and id.id == nil then
        id = nil
    end
    if id == nil then
        self:_requestMany("GET", Routes().autoModerationRules(self.guild.id), callback)
        return self
    end
    id = self:resolveId(id)
    return self:_fetchOne(id, Routes().autoModerationRule(self.guild.id, id), callback)
end

function AutoModerationRuleManager:create(options, callback)
    self:_requestOne("POST", Routes().autoModerationRules(self.guild.id), options or {}, callback)
    return self
end

function AutoModerationRuleManager:edit(rule, options, callback)
    self:_requestOne("PATCH", Routes().autoModerationRule(self.guild.id, self:resolveId(rule)),
        options or {}, callback)
    return self
end

AutoModerationRuleManager["delete"] = function(self, rule, callback)
    local id = self:resolveId(rule)
    self:_remove(id)
    return self:_requestRaw("DELETE", Routes().autoModerationRule(self.guild.id, id), {}, callback)
end

return AutoModerationRuleManager
