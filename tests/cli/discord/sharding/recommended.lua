-- Asks for the recommended shard count three times in a row and prints each outcome; the REST
-- fake answers a count, a 401 and a body that is not JSON.
local discord = require("discord")

local function describe(err)
    if type(err) == "table" then
        return tostring(err.name) .. ": " .. tostring(err.message)
    end
    return tostring(err)
end

local function ask(remaining)
    if remaining == 0 then
        return
    end
    discord.fetchRecommendedShardCount(os.getenv("DISCORD_TOKEN"), {}, function(err, count, data)
        if err ~= nil then
            print("error " .. describe(err))
        else
            print("count " .. tostring(count) .. " " .. tostring(data.session_start_limit ~= nil))
        end
        ask(remaining - 1)
    end)
end

ask(3)
