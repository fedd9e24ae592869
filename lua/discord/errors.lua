-- The library's error model: error classes, Discord's JSON error codes, errors built from REST
-- responses and the user-facing text of an error.

local errors = {}

-- Every error class shares these methods. An instance keeps the given message (else the class
-- name), the extra table, and the fields of extra that callers most often inspect.
local ErrorMethods = {}

function ErrorMethods.raise(self, level)
    error(self, (level or 1) + 1)
end

local function error_to_string(self)
    local text = tostring(self.name) .. ": " .. tostring(self.message)
    if self.code ~= nil then
        text = text .. " [" .. tostring(self.code) .. "]"
    end
    if self.status ~= nil then
        text = text .. " (HTTP " .. tostring(self.status) .. ")"
    end
    return text
end

local COPIED_FIELDS = { "code", "status", "method", "path", "retryAfter" }

local function define(name)
    local class = { name = name, __name = name, __tostring = error_to_string }
    class.__index = class
    for method_name, method in pairs(ErrorMethods) do
        class[method_name] = method
    end
    function class.new(message, extra)
        local self = setmetatable({
            name = name,
            message = message ~= nil and tostring(message) or name,
            extra = extra,
        }, class)
        if type(extra) == "table" then
            for _, field in ipairs(COPIED_FIELDS) do
                self[field] = extra[field]
            end
        end
        return self
    end
    return setmetatable(class, {
        __call = function(_, message, extra) return class.new(message, extra) end,
        __tostring = function() return name end,
    })
end

errors.RavelinError = define("RavelinError")
errors.APIError = define("APIError")
errors.HTTPError = define("HTTPError")
errors.GatewayError = define("GatewayError")
errors.AuthenticationError = define("AuthenticationError")
errors.RateLimitError = define("RateLimitError")
errors.ValidationError = define("ValidationError")
errors.PermissionError = define("PermissionError")
errors.RuntimeError = define("RuntimeError")

errors.DiscordAPIErrorCodes = {
    GeneralError = 0,
    UnknownAccount = 10001,
    UnknownApplication = 10002,
    UnknownChannel = 10003,
    UnknownGuild = 10004,
    UnknownIntegration = 10005,
    UnknownInvite = 10006,
    UnknownMember = 10007,
    UnknownMessage = 10008,
    UnknownPermissionOverwrite = 10009,
    UnknownProvider = 10010,
    UnknownRole = 10011,
    UnknownToken = 10012,
    UnknownUser = 10013,
    UnknownEmoji = 10014,
    UnknownWebhook = 10015,
    UnknownWebhookService = 10016,
    UnknownSession = 10020,
    UnknownBan = 10026,
    UnknownEntitlement = 10029,
    UnknownSKU = 10087,
    UnknownCommand = 10063,
    MaximumGuilds = 30001,
    MissingAccess = 50001,
    InvalidToken = 50014,
    MissingPermissions = 50013,
}

-- Builds an error object from a REST response table ({ status, body, headers, json }).
function errors.from_response(method, path, response)
    if type(response) ~= "table" then
        return errors.HTTPError.new("Empty HTTP response", { method = method, path = path })
    end
    local status = tonumber(response.status) or 0
    local data = type(response.json) == "table" and response.json or {}
    local message = data.message
    if type(message) ~= "string" or message == "" then
        message = (type(response.body) == "string" and response.body ~= "") and response.body
            or "Request failed"
    end
    local extra = {
        code = data.code,
        status = status,
        method = method,
        path = path,
        retryAfter = data.retry_after,
        errors = data.errors,
        body = response.body,
    }
    local class
    if status == 401 then
        class = errors.AuthenticationError
    elseif status == 403 then
        class = errors.PermissionError
    elseif status == 429 then
        class = errors.RateLimitError
    elseif status >= 400 and status < 500 then
        class = errors.APIError
    elseif status >= 500 then
        class = errors.HTTPError
    else
        class = errors.APIError
    end
    return class.new(message, extra)
end

local function error_text(err)
    if type(err) == "string" then
        return err
    end
    if type(err) == "table" then
        local meta = getmetatable(err)
        if meta and meta.__tostring then
            return tostring(err)
        end
        if type(err.message) == "string" then
            return err.message
        end
    end
    return tostring(err)
end

local function first_line_after_error_heading(text)
    local rest = text:match("Error:[ \t]*\r?\n(.*)$")
    if not rest then
        return nil
    end
    for line in rest:gmatch("[^\n]+") do
        local trimmed = line:match("^%s*(.-)%s*$")
        if trimmed ~= "" then
            return trimmed
        end
    end
    return nil
end

local PERMISSION_TEXT = "I don't have permission to do that. Move my role above the target, "
    .. "and make sure I have the required permission."

-- The text a bot shows its users when an action failed.
function errors.public_message(err)
    if err == nil then
        return "Something went wrong."
    end
    local text = error_text(err)
    local code = type(err) == "table" and tonumber(err.code) or nil
    if code == nil then
        code = tonumber(text:match('"code"%s*:%s*(%d+)'))
    end
    local status = type(err) == "table" and tonumber(err.status) or nil
    if status == nil then
        status = tonumber(text:match("returned%s+(%d+)") or text:match("HTTP%s+(%d+)"))
    end

    if code == 50013 or status == 403 then
        return PERMISSION_TEXT
    elseif code == 50001 then
        return "I can't access that channel or member."
    elseif code == 50007 then
        return "I can't send a DM to that user."
    elseif code == 10007 then
        return "I couldn't find that member."
    elseif code == 10026 then
        return "That user is not banned."
    elseif code == 10008 then
        return "I couldn't find that message."
    elseif status == 429 or code == 20028 or code == 20029 then
        return "I'm being rate limited. Try again in a moment."
    elseif status == 401 or code == 50014 then
        return "The bot token is invalid."
    end
    if text:find("Runtime Error", 1, true) or text:find("Rest.request", 1, true)
        or text:find("Discord API returned", 1, true) then
        local line = first_line_after_error_heading(text)
        if line and line ~= "Unknown error" then
            return line
        end
        return "That action failed."
    end
    if text:find("Timed out waiting for a voice connection", 1, true) then
        return "Voice connection timed out. Try !join again."
    end
    return text
end

return errors
