-- The recommended shard count: GET /gateway/bot on the REST base that the client handles use
-- (KILN_DISCORD_API when it passes its checks, else Discord), so the token only ever goes to
-- that host.

local recommended = {}

-- callback(err) or callback(nil, count, data).
function recommended.fetch(token, user_agent, callback)
    callback = callback or function() end
    local http = require("http")
    http.request({
        method = "GET",
        url = require("discord.util").api_base() .. "/gateway/bot",
        headers = {
            ["Authorization"] = "Bot " .. token,
            ["User-Agent"] = user_agent,
        },
    }, function(err, response)
        if err ~= nil then
            return callback(err)
        end
        if type(response) ~= "table" then
            return callback("Could not parse /gateway/bot")
        end
        local data = response.json
        if type(data) ~= "table" and type(response.body) == "string" then
            local ok, decoded = pcall(require("json").decode, response.body)
            data = ok and decoded or nil
        end
        local status = tonumber(response.status) or 200
        if status >= 400 then
            local errors = require("discord.errors")
            response.json = type(data) == "table" and data or nil
            return callback(errors.from_response("GET", "/gateway/bot", response))
        end
        if type(data) ~= "table" then
            return callback("Could not parse /gateway/bot")
        end
        local count = math.tointeger(tonumber(data.shards))
        return callback(nil, (count ~= nil and count >= 1) and count or 1, data)
    end)
end

return recommended
