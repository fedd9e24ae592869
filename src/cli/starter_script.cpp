#include "cli/starter_script.hpp"

namespace kiln {

// The bot written by `rvl init`: answers "!ping" with an embed. Byte-exact, line feeds only.
const std::string_view kStarterScript =
    "local discord = require(\"discord\")\n"
    "local Client = discord.Client\n"
    "local EmbedBuilder = discord.EmbedBuilder\n"
    "local GatewayIntentBits = discord.GatewayIntentBits\n"
    "local Events = discord.Events\n"
    "\n"
    "local client = Client({\n"
    "    intents = {\n"
    "        GatewayIntentBits.Guilds,\n"
    "        GatewayIntentBits.GuildMessages,\n"
    "        GatewayIntentBits.MessageContent,\n"
    "    }\n"
    "})\n"
    "\n"
    "client:on(Events.ClientReady, function()\n"
    "    print(\"Bot is ready.\")\n"
    "end)\n"
    "\n"
    "client:on(Events.MessageCreate, function(message)\n"
    "    if message.author and message.author.bot then\n"
    "        return\n"
    "    end\n"
    "    if message.content == \"!ping\" then\n"
    "        local embed = EmbedBuilder()\n"
    "            :setTitle(\"Pong\")\n"
    "            :setColor(discord.Colors.Gold)\n"
    "        message:reply({ embeds = { embed } })\n"
    "    end\n"
    "end)\n"
    "\n"
    "local token = os.getenv(\"DISCORD_TOKEN\")\n"
    "if not token or token == \"\" then\n"
    "    error(\"Set the DISCORD_TOKEN environment variable\")\n"
    "end\n"
    "\n"
    "client:login(token)\n";

}  // namespace kiln
