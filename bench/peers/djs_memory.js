'use strict';
// discord.js side of bench/member_memory.sh (run with --expose-gc): V8 heap per cached member
// and its user after the GUILD_CREATE of a guild with N members, minus the same guild without
// them. The guilds go through the same path as the gateway's GUILD_CREATE (`guilds._add`).
const fs = require('fs');
const { Client, GatewayIntentBits } = require('discord.js');

const [withFile, withoutFile, countText] = process.argv.slice(2);
const count = Number(countText);

function heap() {
  for (let i = 0; i < 4; i++) global.gc();
  return process.memoryUsage().heapUsed;
}

const client = new Client({ intents: [GatewayIntentBits.Guilds, GatewayIntentBits.GuildMembers] });
// A first guild of five members loads the code paths the others use.
const warm = JSON.parse(fs.readFileSync(withFile, 'utf8'));
warm.id = '1000000000000000003';
warm.members = warm.members.slice(0, 5).map((m) => ({ ...m, user: { ...m.user, id: m.user.id + '0' } }));
client.guilds._add(warm);
const withoutText = fs.readFileSync(withoutFile, 'utf8');
const withText = fs.readFileSync(withFile, 'utf8');
// Each payload is parsed inside the window: what the client keeps of it stays, the rest is
// collected.
const start = heap();
const without = JSON.parse(withoutText);
without.id = '1000000000000000002';
client.guilds._add(without);
const afterEmpty = heap();
client.guilds._add(JSON.parse(withText));
const afterFull = heap();
const guild = client.guilds.cache.get('1000000000000000001');
if (guild.members.cache.size !== count) throw new Error('members not cached');
const perMember = ((afterFull - afterEmpty) - (afterEmpty - start)) / count;
console.log(`bytes per member ${perMember.toFixed(0)} (members ${guild.members.cache.size}, ` +
            `users ${client.users.cache.size - 5})`);
