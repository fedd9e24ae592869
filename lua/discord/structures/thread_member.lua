-- ThreadMember: a member of a thread. `wrap(client, data, thread)`. Its `id` is the user's id
-- (the payload's `id` is the thread's).

local base = require("discord.structures.base")

local field = base.field

local function member_payload(self)
    local member = rawget(self, "_member") or rawget(self, "member")
    return type(member) == "table" and member or nil
end

local ThreadMember = base.define("ThreadMember", {
    fields = {
        threadId = function(self)
            local id = base.own(self, "id")
            if id ~= nil then
                return id
            end
            local thread = rawget(self, "thread")
            return thread and thread.id
        end,
        id = function(self) return self.userId end,
        userId = function(self)
            local id = field(self, "user_id")
            if id ~= nil then
                return id
            end
            local member = member_payload(self)
            local user = member and member.user
            if type(user) == "table" and user.id ~= nil then
                return user.id
            end
            return base.own(self, "id")
        end,
        joinedTimestamp = "join_timestamp",
        flags = function(self) return field(self, "flags") or 0 end,
        user = base.cached("user", function(self)
            local data = base.own(self, "user")
            if type(data) ~= "table" then
                local member = member_payload(self)
                data = member and member.user
            end
            if type(data) ~= "table" then
                return nil
            end
            return require("discord.user").wrap(self.client, data)
        end),
        member = base.cached("member", function(self)
            local data = base.own(self, "member")
            if type(data) ~= "table" then
                return nil
            end
            local copy = {}
            for key, value in pairs(data) do
                copy[key] = value
            end
            copy.guild_id = copy.guild_id or self.guildId
            return require("discord.member").wrap(self.client, copy)
        end),
        guildId = function(self)
            local id = field(self, "guild_id")
            if id ~= nil then
                return id
            end
            local thread = rawget(self, "thread")
            return thread and thread.guildId
        end,
        partial = function(self) return field(self, "join_timestamp") == nil end,
    },
    own = { "id", "thread", "user", "member" },
    prepare = function(self, _, thread)
        if thread ~= nil then
            rawset(self, "thread", thread)
        end
    end,
})

function ThreadMember:guildMember()
    local member = self.member
    if member ~= nil then
        return member
    end
    local guildId = self.guildId
    local guild = guildId and self.client and self.client.guilds:get(guildId)
    return guild and guild.members:get(self.userId) or nil
end

function ThreadMember:joinedAt()
    local util = require("discord.util")
    return util.iso_from_ms(util.iso_ms(field(self, "join_timestamp")))
end

function ThreadMember:manageable()
    return true
end

function ThreadMember:remove()
    local Routes = require("discord.rest").Routes
    self.client:_rest("DELETE", Routes.threadMember(self.threadId, self.userId), {})
    return self
end

ThreadMember.__tostring = function(self)
    return "ThreadMember(" .. tostring(self.userId) .. ")"
end

base.addAccessors(ThreadMember)

return ThreadMember
