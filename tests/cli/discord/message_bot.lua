-- Answers "!files" with a message carrying two files, reacts to the command with a unicode emoji,
-- then posts two files through a WebhookClient (the http module, no bot token), and logs out.
-- Driven by tests/cli/discord_message_test.cpp with the gateway and REST fakes.
local discord = require("discord")

local client = discord.Client({ intents = { "Guilds", "GuildMessages", "MessageContent" } })

local function files()
    return {
        discord.AttachmentBuilder("alpha bytes", "a.txt"),
        discord.AttachmentBuilder("beta\r\nbytes", "b.bin"):setDescription("second file"),
    }
end

local function webhook_step()
    local webhook = discord.WebhookClient("280000000000000001", "webhook-token_1")
    webhook:send({ content = "from the webhook", files = files() }, function(err, response)
        if err then
            print("webhook failed: " .. err)
        else
            print("webhook status " .. tostring(response.status))
        end
        client:destroy()
    end)
end

client:on("messageCreate", function(message)
    if message.content ~= "!files" then
        return
    end
    message.channel:send({ content = "two files", files = files() }, function(err, sent)
        if err then
            print("send failed: " .. err)
            client:destroy()
            return
        end
        print("sent message " .. tostring(sent.id) .. " with " .. sent.attachments:size()
            .. " attachments")
        message:react("👍", function(reactErr)
            print(reactErr and ("react failed: " .. reactErr) or "reacted")
            webhook_step()
        end)
    end)
end)

client:login(os.getenv("DISCORD_TOKEN"))
