'use strict';
// discord.js side of bench/client_bench.sh: a Client with default options (caches, JSON, no
// compression) and a counting messageCreate listener; destroys itself when the fake gateway says
// the flood is over. REST (for /gateway/bot) points at the fake REST through BENCH_API.
const { Client, GatewayIntentBits, Events } = require('discord.js');

const client = new Client({
  intents: [GatewayIntentBits.Guilds, GatewayIntentBits.GuildMessages,
            GatewayIntentBits.MessageContent],
  rest: { api: process.env.BENCH_API },
});

let count = 0;
let cpuStart = null;
client.on(Events.MessageCreate, () => {
  count += 1;
  if (count === 1) cpuStart = process.cpuUsage();
});
client.on(Events.Raw, (packet) => {
  if (packet.t !== 'BENCH_DONE') return;
  const cpu = cpuStart ? process.cpuUsage(cpuStart) : { user: 0, system: 0 };
  const channel = client.channels.cache.get('1100000000000000001');
  console.log(`delivered ${count} events, process CPU during the flood ` +
              `${((cpu.user + cpu.system) / 1e6).toFixed(3)} s, ` +
              `cached messages ${channel ? channel.messages.cache.size : 0}`);
  client.destroy().then(() => process.exit(0));
});

client.login('b'.repeat(40));
