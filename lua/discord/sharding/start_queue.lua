-- The order in which a sharding manager starts shard processes. Discord lets a bot identify
-- `max_concurrency` sessions per five seconds, one per bucket (shard id mod max_concurrency);
-- a crash loop or a burst of restarts must not exceed that, or the session start limit runs out.
--
-- Invariants
--   * Two starts of one bucket are at least `pace` ms apart (5.5 s: the identify follows the
--     start within the margin, so Discord sees them five seconds apart or more).
--   * An entry pushed with a gap keeps every later start at least that many ms behind it.
--   * Entries start in the order they were pushed, except that an entry whose bucket is held
--     lets later entries of free buckets go first. One id is queued at most once.

local util = require("discord.util")

local StartQueue = util.class("StartQueue")

StartQueue.IdentifyPace = 5500

local function timers()
    return require("discord.sharding.timers")
end

function StartQueue.new(concurrency)
    local self = setmetatable({}, StartQueue)
    self.pace = StartQueue.IdentifyPace
    self.concurrency = 1
    self._entries = {}
    self._held = {}
    self._gapTimer = nil
    self._timers = {}
    self:setConcurrency(concurrency)
    return self
end

function StartQueue:setConcurrency(concurrency)
    local n = math.tointeger(tonumber(concurrency))
    self.concurrency = (n ~= nil and n >= 1) and n or 1
end

local function bucket_of(self, id)
    local n = math.tointeger(tonumber(id)) or 0
    return n % self.concurrency
end

-- Queues `run` for shard `id` (replacing a queued entry of that id); `gap` ms must pass after it
-- before anything else starts.
function StartQueue:push(id, run, gap)
    self:remove(id)
    self._entries[#self._entries + 1] = { id = id, run = run, gap = tonumber(gap) or 0 }
    self:pump()
end

function StartQueue:remove(id)
    for i = #self._entries, 1, -1 do
        if self._entries[i].id == id then
            table.remove(self._entries, i)
        end
    end
end

function StartQueue:has(id)
    for _, entry in ipairs(self._entries) do
        if entry.id == id then
            return true
        end
    end
    return false
end

function StartQueue:size()
    return #self._entries
end

-- Forgets every queued start and stops its timers.
function StartQueue:clear()
    self._entries = {}
    for id in pairs(self._timers) do
        timers().cancel(id)
    end
    self._timers = {}
    self._held = {}
    self._gapTimer = nil
end

local function after(self, ms, fn)
    local id
    id = timers().after(ms, function()
        self._timers[id] = nil
        fn()
    end)
    self._timers[id] = true
    return id
end

local function hold(self, entry)
    -- A pace of 0 (a gateway proxy paces identifies itself) holds no bucket.
    if self.pace > 0 then
        local bucket = bucket_of(self, entry.id)
        self._held[bucket] = true
        after(self, self.pace, function()
            self._held[bucket] = nil
            self:pump()
        end)
    end
    if entry.gap > 0 then
        self._gapTimer = after(self, entry.gap, function()
            self._gapTimer = nil
            self:pump()
        end)
    end
end

-- Starts every entry that may start now. A start that raises stops the pump and raises on; the
-- entries behind it stay queued.
function StartQueue:pump()
    if self._pumping then
        self._again = true
        return
    end
    self._pumping = true
    repeat
        self._again = false
        local i = 1
        while i <= #self._entries and self._gapTimer == nil do
            local entry = self._entries[i]
            if self._held[bucket_of(self, entry.id)] then
                i = i + 1
            else
                table.remove(self._entries, i)
                hold(self, entry)
                local ok, err = pcall(entry.run)
                if not ok then
                    self._pumping = false
                    error(err, 0)
                end
                i = 1
            end
        end
    until not self._again
    self._pumping = false
end

return StartQueue
