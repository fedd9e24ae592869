'use strict';
// discord.js side of bench/guild_bench.sh (run with --expose-gc). Mode "hydrate": CPU time of
// `guilds._add` (the path of its GUILD_CREATE) of the guild in FILE on a fresh client, REPEAT
// times, the median printed; JSON.parse is outside the timing. Mode "perms": calls per second of
// the text channel's permissionsFor(member) for the member MEMBER.
const fs = require('fs');
const { Client, GatewayIntentBits } = require('discord.js');

const [mode, file, extra] = process.argv.slice(2);
const text = fs.readFileSync(file, 'utf8');

function cpuSeconds() {
  const usage = process.cpuUsage();
  return (usage.user + usage.system) / 1e6;
}

function clientWith(payload) {
  const client = new Client({ intents: [GatewayIntentBits.Guilds, GatewayIntentBits.GuildMembers] });
  global.gc();
  const start = cpuSeconds();
  client.guilds._add(payload);
  return [client, cpuSeconds() - start];
}

function median(list) {
  list.sort((a, b) => a - b);
  return list[Math.floor((list.length - 1) / 2)];
}

if (mode === 'hydrate') {
  const repeat = Number(extra || 20);
  clientWith(JSON.parse(text));
  const times = [];
  let members = 0;
  for (let i = 0; i < repeat; i++) {
    const [client, seconds] = clientWith(JSON.parse(text));
    times.push(seconds);
    members = client.guilds.cache.first().members.cache.size;
  }
  console.log(`hydrate ms ${(median(times) * 1000).toFixed(3)} (members ${members})`);
} else {
  const [client] = clientWith(JSON.parse(text));
  const guild = client.guilds.cache.first();
  const channel = guild.channels.cache.get('1100000000000000001');
  const member = guild.members.cache.get(extra);
  if (channel.permissionOverwrites.cache.size !== 20) throw new Error('20 overwrites');
  const bits = channel.permissionsFor(member).bitfield;
  const calls = Number(process.env.BENCH_CALLS || 200000);
  const start = cpuSeconds();
  for (let i = 0; i < calls; i++) channel.permissionsFor(member);
  const seconds = cpuSeconds() - start;
  console.log(`perms calls/s ${(calls / seconds).toFixed(0)} (bits ${bits})`);
}
