'use strict';
// Writes the guild of bench/guild_bench.sh's permission measure: the GUILD_CREATE written by
// make_guild.js with 20 permission overwrites on its text channel (@everyone, 18 roles and one
// member, the first member holding at least two roles, whose id is printed). Deterministic.
//
// Usage: node add_overwrites.js with_members.json out.json
const fs = require('fs');

const guild = JSON.parse(fs.readFileSync(process.argv[2], 'utf8'));
const target = guild.members.find((m) => m.roles.length >= 2);
const overwrites = [{ id: guild.id, type: 0, allow: '0', deny: String(1n << 13n) }];
for (let i = 1; i <= 18; i++) {
  const role = guild.roles[i];
  overwrites.push({ id: role.id, type: 0, allow: String(1n << BigInt(i % 12 + 10)),
                    deny: String(1n << BigInt((i + 5) % 12 + 10)) });
}
overwrites.push({ id: target.user.id, type: 1, allow: String(1n << 15n), deny: '0' });
guild.channels[0].permission_overwrites = overwrites;
fs.writeFileSync(process.argv[3], JSON.stringify(guild));
console.log(target.user.id);
