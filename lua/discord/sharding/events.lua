-- Listener tables for the sharding classes: `on` adds a listener, `emit` calls the listeners of an
-- event in order, each protected; a failing listener is logged and the others still run.

local events = {}

local function log_error(message)
    local ok, rt = pcall(require, "runtime")
    if ok and type(rt) == "table" and rt.log then
        rt.log("error", "discord", message)
    else
        io.stderr:write("[error] [discord] " .. message .. "\n")
    end
end

function events.on(self, event, fn)
    if type(fn) ~= "function" then
        error("listener must be a function", 3)
    end
    local listeners = self._listeners[event]
    if listeners == nil then
        listeners = {}
        self._listeners[event] = listeners
    end
    listeners[#listeners + 1] = fn
    return self
end

function events.emit(self, event, ...)
    local listeners = self._listeners[event]
    if listeners == nil then
        return false
    end
    local snapshot = table.move(listeners, 1, #listeners, 1, {})
    for _, fn in ipairs(snapshot) do
        local ok, err = xpcall(fn, debug.traceback, ...)
        if not ok then
            log_error("Listener of '" .. tostring(event) .. "' failed: " .. tostring(err))
        end
    end
    return true
end

-- Calls fn(...) protected, logging a failure with `what`.
function events.call(what, fn, ...)
    local ok, err = xpcall(fn, debug.traceback, ...)
    if not ok then
        log_error(what .. " failed: " .. tostring(err))
    end
end

events.log_error = log_error

return events
