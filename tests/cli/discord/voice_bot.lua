-- A bot on the whole stack: it joins a voice channel with joinVoiceChannel once it is ready,
-- plays the PCM file named by VOICE_FIXTURE (decoded by the fake ffmpeg of tests/fakes/bin)
-- through an audio player, leaves the channel once the file has played, and logs out when the
-- gateway confirms that it left. Driven by tests/cli/discord_voice_stack_test.cpp with the
-- gateway and voice server fakes.
local discord = require("discord")
local voice = require("@discord/voice")
local Events = discord.Events
local GatewayIntentBits = discord.GatewayIntentBits

local GUILD = "1000000000000000001"
local CHANNEL = "1100000000000000002"

local client = discord.Client({
    intents = { GatewayIntentBits.Guilds, GatewayIntentBits.GuildVoiceStates },
})

local leaving = false

client:on(Events.VoiceStateUpdate, function(state)
    if leaving and state.userId == client.user.id and state.channelId == nil then
        print("gateway confirmed the leave")
        client:destroy()
    end
end)

client:on(Events.ClientReady, function()
    voice.joinVoiceChannel({ client = client, guildId = GUILD, channelId = CHANNEL },
        function(err, connection)
            if err then
                print("join failed: " .. tostring(err))
                client:destroy()
                return
            end
            print("joined " .. connection.channelId .. ", status " .. connection.status)
            local player = connection:subscribe(voice.createAudioPlayer())
            player:on("stateChange", function(old, new)
                print("player " .. old.status .. " -> " .. new.status)
            end)
            player:play(voice.createAudioResource(os.getenv("VOICE_FIXTURE")), function(failure)
                print("played: " .. tostring(failure))
                leaving = true
                print("left: " .. tostring(client.voice:leave(GUILD)))
            end)
        end)
end)

client:login(os.getenv("DISCORD_TOKEN"))
