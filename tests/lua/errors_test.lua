local t = dofile(os.getenv("KILN_TEST_LUA_HELPERS") .. "/harness.lua")

local errors = require("discord.errors")
local fake = t.support("fake_handle")

-- The text a failed REST call hands to its callback.
local function rest_failure(status, body)
    return fake.error_block("discord", "Rest.request", "Discord API returned " .. status .. ": " .. body)
end

t.describe("error classes", function()
    t.it("carry name, message, extra and the common extra fields", function()
        local err = errors.APIError("Unknown Message", { code = 10008, status = 404, method = "GET",
                                                        path = "/x", retryAfter = 1, other = true })
        t.eq(err.name, "APIError")
        t.eq(err.message, "Unknown Message")
        t.eq({ err.code, err.status, err.method, err.path, err.retryAfter }, { 10008, 404, "GET", "/x", 1 })
        t.eq(err.extra.other, true)
        t.eq(tostring(err), "APIError: Unknown Message [10008] (HTTP 404)")
        t.eq(tostring(errors.APIError), "APIError")
        t.eq(errors.RuntimeError.new().message, "RuntimeError")
        t.eq(tostring(errors.GatewayError("closed")), "GatewayError: closed")
    end)

    t.it("raise throws the error object itself", function()
        local err = errors.ValidationError("bad input")
        local ok, caught = pcall(function() err:raise() end)
        t.eq(ok, false)
        t.same(caught, err)
    end)
end)

t.describe("from_response", function()
    t.cases("picks the class from the status", {
        { name = "429 rate limit", status = 429, json = { message = "You are being rate limited.", retry_after = 1.5, code = 0 },
          class = "RateLimitError", message = "You are being rate limited.", retryAfter = 1.5 },
        { name = "403 with 50013", status = 403, json = { message = "Missing Permissions", code = 50013 },
          class = "PermissionError", message = "Missing Permissions", code = 50013 },
        { name = "401", status = 401, json = { message = "401: Unauthorized", code = 0 },
          class = "AuthenticationError", message = "401: Unauthorized" },
        { name = "404", status = 404, json = { message = "Unknown Channel", code = 10003 },
          class = "APIError", message = "Unknown Channel", code = 10003 },
        { name = "502 with a text body", status = 502, body = "Bad Gateway",
          class = "HTTPError", message = "Bad Gateway" },
        { name = "no status", body = "",
          class = "APIError", message = "Request failed" },
    }, function(case)
        local err = errors.from_response("POST", "/channels/1/messages",
            { status = case.status, json = case.json, body = case.body })
        t.eq(err.name, case.class)
        t.same(getmetatable(err), errors[case.class])
        t.eq(err.message, case.message)
        t.eq(err.status, case.status or 0)
        t.eq(err.method, "POST")
        t.eq(err.path, "/channels/1/messages")
        if case.retryAfter then
            t.eq(err.retryAfter, case.retryAfter)
        end
        if case.code then
            t.eq(err.code, case.code)
        end
    end)

    t.it("reports a missing response as an empty HTTP response", function()
        local err = errors.from_response("GET", "/x", nil)
        t.eq(err.name, "HTTPError")
        t.eq(err.message, "Empty HTTP response")
        t.eq(err.path, "/x")
    end)
end)

t.describe("public_message", function()
    local PERMISSION = "I don't have permission to do that. Move my role above the target, "
        .. "and make sure I have the required permission."

    t.cases("texts", {
        { name = "nil", err = nil, want = "Something went wrong." },
        { name = "REST failure with code 50013", err = rest_failure(403, '{"message": "Missing Permissions", "code": 50013}'),
          want = PERMISSION },
        { name = "quoted code 50013 without a status", err = 'failed: {"code":50013}', want = PERMISSION },
        { name = "error object with status 403", err = errors.PermissionError("x", { status = 403 }), want = PERMISSION },
        { name = "missing access", err = { code = 50001 }, want = "I can't access that channel or member." },
        { name = "DM closed", err = rest_failure(400, '{"code": 50007}'), want = "I can't send a DM to that user." },
        { name = "unknown member", err = { code = 10007 }, want = "I couldn't find that member." },
        { name = "unknown ban", err = { code = 10026 }, want = "That user is not banned." },
        { name = "unknown message", err = { code = 10008 }, want = "I couldn't find that message." },
        { name = "rate limited", err = rest_failure(429, '{"retry_after": 1}'), want = "I'm being rate limited. Try again in a moment." },
        { name = "bad token", err = "HTTP 401 Unauthorized", want = "The bot token is invalid." },
        { name = "other REST failure: the line after Error:",
          err = rest_failure(400, '{"message": "Invalid Form Body", "code": 50035}'),
          want = 'Discord API returned 400: {"message": "Invalid Form Body", "code": 50035}' },
        { name = "runtime error without a message", err = fake.error_block("discord", "Rest.request", ""),
          want = "That action failed." },
        { name = "voice timeout", err = "Timed out waiting for a voice connection", want = "Voice connection timed out. Try !join again." },
        { name = "plain text", err = "custom failure", want = "custom failure" },
    }, function(case)
        t.eq(errors.public_message(case.err), case.want)
    end)
end)

t.describe("DiscordAPIErrorCodes", function()
    t.it("has the 26 documented codes", function()
        local count = 0
        for _ in pairs(errors.DiscordAPIErrorCodes) do
            count = count + 1
        end
        t.eq(count, 26)
        t.eq(errors.DiscordAPIErrorCodes.MissingPermissions, 50013)
        t.eq(errors.DiscordAPIErrorCodes.UnknownSKU, 10087)
    end)
end)

t.run()
