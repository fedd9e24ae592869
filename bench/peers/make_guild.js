'use strict';
// Writes the GUILD_CREATE payloads of bench/member_memory.sh: one guild with N members of a
// realistic shape (about 450 bytes of JSON each, nulls included as Discord sends them) and the
// same guild without members. Deterministic for a given N.
//
// Usage: node make_guild.js N with_members.json without_members.json
const fs = require('fs');

const count = Number(process.argv[2] || 1000);
let seed = 12345;
function random() {
  seed = (seed * 1103515245 + 12345) % 2147483648;
  return seed / 2147483648;
}
function hex(n) {
  let out = '';
  for (let i = 0; i < n; i++) out += Math.floor(random() * 16).toString(16);
  return out;
}
function word(min, max) {
  const letters = 'abcdefghijklmnopqrstuvwxyz';
  const length = min + Math.floor(random() * (max - min + 1));
  let out = '';
  for (let i = 0; i < length; i++) out += letters[Math.floor(random() * letters.length)];
  return out;
}

const guildId = '1000000000000000001';
const roles = [{ id: guildId, name: '@everyone', permissions: '1071698660929', position: 0,
                 color: 0, hoist: false, managed: false, mentionable: false, flags: 0,
                 icon: null, unicode_emoji: null, description: null }];
for (let i = 1; i <= 20; i++) {
  roles.push({ id: String(1400000000000000000n + BigInt(i)), name: 'role-' + word(4, 10),
               permissions: '0', position: i, color: Math.floor(random() * 16777215),
               hoist: random() < 0.3, managed: false, mentionable: false, flags: 0, icon: null,
               unicode_emoji: null, description: null });
}

function member(i) {
  const id = String(1300000000000000000n + BigInt(i * 7919));
  const name = word(5, 12) + String(i);
  const memberRoles = [];
  const roleCount = Math.floor(random() * 4);
  for (let r = 0; r < roleCount; r++) memberRoles.push(roles[1 + Math.floor(random() * 20)].id);
  const month = 1 + Math.floor(random() * 12);
  const day = 1 + Math.floor(random() * 28);
  return {
    user: {
      username: name,
      public_flags: random() < 0.1 ? 64 : 0,
      primary_guild: null,
      id,
      global_name: random() < 0.8 ? word(4, 10) + ' ' + word(3, 8) : null,
      display_name_styles: null,
      discriminator: '0',
      collectibles: null,
      clan: null,
      bot: random() < 0.03 ? true : undefined,
      avatar_decoration_data: null,
      avatar: random() < 0.85 ? hex(32) : null,
    },
    roles: memberRoles,
    premium_since: null,
    pending: false,
    nick: random() < 0.25 ? word(4, 14) : null,
    mute: false,
    joined_at: `202${Math.floor(random() * 5)}-${String(month).padStart(2, '0')}-` +
               `${String(day).padStart(2, '0')}T${String(Math.floor(random() * 24)).padStart(2, '0')}:` +
               `${String(Math.floor(random() * 60)).padStart(2, '0')}:` +
               `${String(Math.floor(random() * 60)).padStart(2, '0')}.${String(Math.floor(random() * 1e6)).padStart(6, '0')}+00:00`,
    flags: 0,
    deaf: false,
    communication_disabled_until: null,
    banner: null,
    avatar: null,
  };
}

function guild(members) {
  return {
    id: guildId, name: 'Memory Guild', icon: null, owner_id: '1300000000000000007',
    afk_timeout: 300, verification_level: 1, default_message_notifications: 1,
    explicit_content_filter: 2, features: ['COMMUNITY'], mfa_level: 0, nsfw_level: 0,
    premium_tier: 0, system_channel_flags: 0, preferred_locale: 'en-US', emojis: [], stickers: [],
    large: true, unavailable: false, member_count: members.length,
    joined_at: '2024-01-01T00:00:00.000000+00:00', roles,
    channels: [{ id: '1100000000000000001', type: 0, name: 'general', position: 0,
                 permission_overwrites: [], nsfw: false, parent_id: null, topic: null,
                 last_message_id: null, rate_limit_per_user: 0 }],
    threads: [], presences: [], voice_states: [], members, stage_instances: [],
    guild_scheduled_events: [], soundboard_sounds: [],
  };
}

const members = [];
for (let i = 1; i <= count; i++) members.push(member(i));
const withText = JSON.stringify(guild(members));
fs.writeFileSync(process.argv[3], withText);
fs.writeFileSync(process.argv[4], JSON.stringify(guild([])));
const memberBytes = members.reduce((sum, m) => sum + JSON.stringify(m).length, 0) / count;
console.log(`members ${count}, JSON per member ${memberBytes.toFixed(0)} bytes`);
