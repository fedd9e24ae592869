-- A small slash-command bot on the Lua library: /upload replies with a file, /slow defers an
-- ephemeral reply and then edits it. It logs out once both answers went through. Driven by
-- tests/cli/discord_interaction_test.cpp with the gateway and REST fakes.
local discord = require("discord")

local client = discord.Client({ intents = { discord.GatewayIntentBits.Guilds } })
local pending = 2

local function finished(what, err)
    if err then
        print(what .. " failed: " .. tostring(err))
    else
        print(what .. " done")
    end
    pending = pending - 1
    if pending == 0 then
        client:destroy()
    end
end

client:on(discord.Events.InteractionCreate, function(interaction)
    if not interaction:isChatInputCommand() then
        return
    end
    print("command /" .. interaction.commandName .. " from " .. interaction.user.username)
    if interaction.commandName == "upload" then
        local file = discord.AttachmentBuilder.new("hello from a file\n", "hello.txt")
            :setDescription("a greeting")
        interaction:reply({ content = "here it is", files = { file } }, function(err)
            finished("upload", err)
        end)
    elseif interaction.commandName == "slow" then
        interaction:deferReply(true, function(err)
            if err then
                return finished("slow", err)
            end
            interaction:editReply("done thinking", function(editErr, message)
                if message then
                    print("edited reply " .. message.id)
                end
                finished("slow", editErr)
            end)
        end)
    end
end)

client:login(os.getenv("DISCORD_TOKEN"))
