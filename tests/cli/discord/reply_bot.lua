-- A bot written directly against the native `_discord` module (no Lua library): it logs in, and
-- answers the first message with a JSON reply and then with a file upload, then logs out.
-- Driven by tests/cli/discord_handle_test.cpp with the gateway and REST fakes.
local native = require("_discord")

local handle = native.create_handle()
local client = {}
local replies = 0

local function reply(channel, body, after)
    handle:rest("POST", "/channels/" .. channel .. "/messages", body, function(err, response)
        if err then
            print("reply failed: " .. err)
            handle:logout()
            return
        end
        replies = replies + 1
        print(string.format("reply %d: status %d, id %s", replies, response.status,
                            tostring(response.json and response.json.id)))
        after()
    end)
end

function client:_dispatch(event, data, name)
    print("event " .. event .. " (" .. name .. ")")
    if event == "ready" then
        print("ready as " .. data.user.username .. ", handle ready: " .. tostring(handle:ready()))
    elseif event == "messageCreate" then
        print("message: " .. data.content)
        reply(data.channel_id, { content = "pong", message_reference = { message_id = data.id } },
              function()
                  reply(data.channel_id, {
                      content = "here is a file",
                      files = { { filename = "notes.txt", data = "line one\nline two\n",
                                  contentType = "text/plain", description = "notes" } },
                  }, function() handle:logout() end)
              end)
    end
end

function client:_emit(kind, text)
    print("emit " .. kind .. ": " .. text)
end

handle:bind(client)
handle:login(os.getenv("TEST_BOT_TOKEN"), native.intent_bit("GuildMessages") | native.intent_bit("MessageContent"))
print("logged in, ping " .. handle:ping() .. ", last ping " .. handle:lastPingTimestamp())
