-- ThreadMemberManager: the members of one thread, keyed by user id.

local CachedManager = require("discord.managers.base")

local ThreadMemberManager = CachedManager.extend("ThreadMemberManager")

local function Routes()
    return require("discord.rest").Routes
end

function ThreadMemberManager.new(client, thread)
    local self = setmetatable({ thread = thread }, ThreadMemberManager)
    return CachedManager.init(self, client, require("discord.structures.thread_member"))
end

function ThreadMemberManager:_add(data, extra)
    return CachedManager._add(self, data, extra or self.thread)
end

function ThreadMemberManager:_keyOf(entry)
    return CachedManager.key_of(entry.userId)
end

function ThreadMemberManager:resolveId(x)
    if type(x) == "table" then
        return x.userId or x.id
    end
    return x
end

local function base_path(self)
    return Routes().threadMembers(self.thread.id)
end

function ThreadMemberManager:fetch(userId, callback)
    if type(userId) == "function" then
        userId, callback = nil, userId
    end
    if userId == nil then
        self:_requestMany("GET", base_path(self) .. "?with_member=true", callback)
        return self
    end
    userId = self:resolveId(userId)
    return self:_fetchOne(userId, base_path(self) .. "/" .. Routes().segment(userId)
        .. "?with_member=true", callback)
end

local function is_me(self, user)
    if user == nil then
        return true
    end
    local me = self.client and rawget(self.client, "user")
    local id = self:resolveId(user)
    return id == "@me" or (me ~= nil and tostring(id) == tostring(me.id))
end

function ThreadMemberManager:add(user)
    local target = is_me(self, user) and "@me" or self:resolveId(user)
    self.client:_rest("PUT", base_path(self) .. "/" .. Routes().segment(target), {})
    return self
end

function ThreadMemberManager:remove(user)
    local target = user == nil and "@me" or self:resolveId(user)
    if target ~= "@me" then
        self:_remove(target)
    end
    self.client:_rest("DELETE", base_path(self) .. "/" .. Routes().segment(target), {})
    return self
end

function ThreadMemberManager:me()
    local me = self.client and rawget(self.client, "user")
    return me and self:get(me.id) or nil
end

function ThreadMemberManager:fetchMe(callback)
    local me = self.client and rawget(self.client, "user")
    if me == nil then
        if callback then
            callback("ThreadMemberManager:fetchMe requires a ready client user", nil)
        end
        return self
    end
    return self:fetch(me.id, callback)
end

return ThreadMemberManager
