'use strict';
// The DAVE part of the fake voice server: an end-to-end encrypted call in which independent
// @snazzah/davey sessions are the other members and the voice server is the MLS external sender.
// It plays the voice gateway's side of the protocol: op 25 external sender, op 27 proposals
// (append), the commit chosen from op 28 (split into commit and Welcome) or from a davey member,
// op 29 and op 30 with transition ids, op 11/13/5 for the members, op 21/22/24, and it takes op 23
// and op 31 from the client. Media: members' frames are encrypted by their davey session and sent
// to the client; the client's frames are opened by every member's davey session.
//
// Scenarios (the path "/dave-call-NAME"), each a script below:
//   we-create      the client commits bob's Add and creates the group; bob joins by Welcome
//   davey-creates  bob commits the client's Add; the client joins by Welcome
//   three          bob creates; carol joins by bob's commit; bob's frame of the previous epoch
//                  arrives after the transition; carol leaves by the client's commit
//   bad-input      a corrupted Welcome, then (after rejoining) a corrupted commit; each time the
//                  client rejoins by a new key package
//   transitions    downgrade (op 21 version 0, op 23, op 22), Prepare Epoch 1 and a new group
//                  made by the client, a downgrade by transition id 0, an execute of an unknown id
//   frames         silence, an SSRC that never spoke, a replayed frame, a plain frame
//
// Events (besides those of discord-voice.js):
//   {"event":"dave-phase","name":...}                        the script entered a phase
//   {"event":"dave-media","phase":...,"kind":K,"text":...,"readers":{member: text|null}}
//       a client frame: K is "silence", "plain" (a test frame "opus-..." as it is) or "e2ee";
//       readers: what each member in the group read of an "e2ee" frame (null: refused)
//   {"event":"dave-said","member":...,"text":...}            a member's frame sent to the client
//   {"event":"dave-done"} / {"event":"dave-failed","step":...,"error":...}

const davey = require('@snazzah/davey');
const { APPEND, createExternalSender, appendPayload, splitCommitWelcome } =
  require('./dave-external-sender');

const SILENCE = Buffer.from([0xf8, 0xff, 0xfe]);
const AUDIO = 0;
const STEP_TIMEOUT_MS = 10000;
const CLIENT = 'client';
const SCENARIO_PREFIX = 'dave-call-';

function u16(n) {
  const b = Buffer.alloc(2);
  b.writeUInt16BE(n);
  return b;
}

function corrupt(bytes, at) {
  const copy = Buffer.from(bytes);
  copy[at] ^= 0x01;
  return copy;
}

class DaveCall {
  // io: send(op, d), sendBinary(opcode, bytes), sendMedia(ssrc, payload), emit(event),
  // channelId (the group id).
  constructor(io) {
    this.io = io;
    this.sender = createExternalSender();
    this.members = new Map();  // name -> { userId, ssrc, session, inGroup }
    this.leaves = [];          // leaf index -> member name, CLIENT, or null (blank)
    this.epoch = 0;
    this.clientInGroup = false;
    this.clientUserId = null;
    this.phaseName = 'start';
    this.log = [];             // the client's messages and frames, in order
    this.waiters = [];
    this.nextTransition = 1;
    this.endsPlain = false;  // the call ends without end-to-end encryption
  }

  // --- what the client sends ---

  onClientJson(payload) {
    if (payload.op === 0 && payload.d) this.clientUserId = String(payload.d.user_id);
    this.record({ type: 'op', op: payload.op, d: payload.d || {} });
  }

  onClientBinary(bytes) {
    this.record({ type: 'binary', opcode: bytes[0], payload: Buffer.from(bytes.subarray(1)) });
  }

  onClientMedia(payload) {
    const event = { event: 'dave-media', phase: this.phaseName };
    if (payload.equals(SILENCE)) {
      event.kind = 'silence';
    } else if (payload.toString('latin1').startsWith('opus-')) {
      event.kind = 'plain';
      event.text = payload.toString('latin1');
    } else {
      event.kind = 'e2ee';
      event.readers = {};
      for (const [name, member] of this.members) {
        if (!member.inGroup) continue;
        event.readers[name] = this.read(member, payload);
      }
      for (const [name, member] of this.members) {
        if (member.inGroup || !member.wasInGroup) continue;
        event.readers[name] = this.read(member, payload);  // a member that left
      }
    }
    this.io.emit(event);
    this.record({ type: 'media', event });
  }

  read(member, payload) {
    try {
      return member.session.decrypt(this.clientUserId, AUDIO, payload).toString('latin1');
    } catch (e) {
      return null;
    }
  }

  record(entry) {
    this.log.push(entry);
    const waiting = this.waiters;
    this.waiters = [];
    for (const waiter of waiting) {
      if (!waiter.check()) this.waiters.push(waiter);
    }
  }

  // Resolves with the `nth` logged entry at or after `since` that matches; rejects after the
  // step timeout. `match` is asked again at every new entry, so it must keep no state.
  waitFor(what, match, since = 0, nth = 1) {
    return new Promise((resolve, reject) => {
      const waiter = {
        check: () => {
          let found = 0;
          for (let i = since; i < this.log.length; i++) {
            if (match(this.log[i]) && ++found === nth) {
              clearTimeout(waiter.timer);
              resolve(this.log[i]);
              return true;
            }
          }
          return false;
        },
      };
      if (waiter.check()) return;
      waiter.timer = setTimeout(() => {
        this.waiters = this.waiters.filter((w) => w !== waiter);
        reject(new Error('timed out waiting for ' + what));
      }, STEP_TIMEOUT_MS);
      this.waiters.push(waiter);
    });
  }

  waitOp(op, transitionId, since = 0) {
    return this.waitFor(`op ${op} (transition ${transitionId})`, (e) =>
      e.type === 'op' && e.op === op && e.d.transition_id === transitionId, since);
  }

  // The client's key package number `n` (1-based).
  async keyPackage(n) {
    const entry = await this.waitFor(`key package ${n}`, (e) =>
      e.type === 'binary' && e.opcode === 26, 0, n);
    return entry.payload;
  }

  keyPackageCount() {
    return this.log.filter((e) => e.type === 'binary' && e.opcode === 26).length;
  }

  // The `nth` next client frame (after now) that matches.
  nextFrame(what, match, nth = 1) {
    return this.waitFor(what, (e) => e.type === 'media' && match(e.event), this.log.length, nth);
  }

  // --- the call ---

  phase(name) {
    this.phaseName = name;
    this.io.emit({ event: 'dave-phase', name });
  }

  member(name, userId, ssrc) {
    const session = new davey.DAVESession(1, userId, this.io.channelId);
    session.setExternalSender(this.sender.package);
    this.members.set(name, { userId, ssrc, session, inGroup: false, wasInGroup: false });
    this.io.send(11, { user_ids: [userId] });
    this.io.send(5, { ssrc, user_id: userId, speaking: 1 });
    return session;
  }

  // A member's frame to the client: encrypted by its davey session unless `plain`; `payload`
  // sends bytes made earlier instead.
  say(name, text, { plain = false, payload = null, ssrc = null } = {}) {
    const member = this.members.get(name);
    const frame = payload || (plain ? Buffer.from(text) : this.encrypt(name, text));
    this.io.sendMedia(ssrc === null ? member.ssrc : ssrc, frame);
    this.io.emit({ event: 'dave-said', member: name, text });
    return frame;
  }

  encrypt(name, text) {
    return this.members.get(name).session.encryptOpus(Buffer.from(text));
  }

  recognized() {
    return [this.clientUserId, ...[...this.members.values()].map((m) => m.userId)];
  }

  inGroup(name) {
    return name === CLIENT ? this.clientInGroup : this.members.get(name).inGroup;
  }

  // One commit by `committer` adding `adds` and removing `removes` (names; CLIENT for the
  // client), announced with a new transition id. The client's Welcome or commit may be
  // corrupted; otherwise, when the client is in the group afterwards, its op 23 is awaited and
  // the transition executed. Answers the transition id.
  async commit({ committer, adds = [], removes = [], corruptWelcome = false,
                 corruptCommit = false }) {
    const creating = this.leaves.length === 0;
    const proposals = [];
    for (const name of removes) {
      proposals.push(this.sender.remove(this.io.channelId, this.epoch, this.leaves.indexOf(name)));
    }
    for (const name of adds) {
      const keyPackage = name === CLIENT ? await this.keyPackage(this.keyPackageCount())
                                         : this.members.get(name).session.getSerializedKeyPackage();
      proposals.push(this.sender.add(this.io.channelId, this.epoch, keyPackage));
    }
    const payload = appendPayload(proposals);
    const members = [...this.members.entries()].filter(([n, m]) =>
      (m.inGroup || (creating && n === committer)) && !removes.includes(n));

    // Everyone in the group (and a creator) takes the proposals; the committer's commit counts.
    const since = this.log.length;
    const clientTakes = committer === CLIENT || (this.clientInGroup && !removes.includes(CLIENT));
    if (clientTakes) this.io.sendBinary(27, payload);
    let commit = null;
    let welcome = null;
    for (const [name, member] of members) {
      const result = member.session.processProposals(APPEND, payload.subarray(1),
                                                     this.recognized());
      if (name === committer) {
        commit = result.commit;
        welcome = result.welcome;
      }
    }
    if (committer === CLIENT) {
      const entry = await this.waitFor('commit and Welcome (op 28)',
                                       (e) => e.type === 'binary' && e.opcode === 28, since);
      ({ commit, welcome } = splitCommitWelcome(entry.payload));
    }
    if (!commit) throw new Error(`${committer} made no commit`);

    const transitionId = this.nextTransition++;
    const withId = (bytes) => Buffer.concat([u16(transitionId), bytes]);
    for (const [, member] of members) member.session.processCommit(commit);
    const clientFollows = this.clientInGroup && !removes.includes(CLIENT);
    if (clientFollows || committer === CLIENT) {
      this.io.sendBinary(29, withId(corruptCommit ? corrupt(commit, commit.length - 1) : commit));
    }
    for (const name of adds) {
      if (name === CLIENT) {
        this.io.sendBinary(30, withId(corruptWelcome ? corrupt(welcome, welcome.length >> 1)
                                                     : welcome));
      } else {
        this.members.get(name).session.processWelcome(welcome);
      }
    }

    // The group as the server sees it.
    if (creating) this.leaves.push(committer);
    for (const name of removes) this.leaves[this.leaves.indexOf(name)] = null;
    for (const name of adds) {
      const blank = this.leaves.indexOf(null);
      if (blank >= 0) this.leaves[blank] = name;
      else this.leaves.push(name);
    }
    this.epoch += 1;
    for (const name of removes) {
      if (name === CLIENT) this.clientInGroup = false;
      else this.members.get(name).inGroup = false;
    }
    for (const name of [...(creating ? [committer] : []), ...adds]) {
      if (name === CLIENT) this.clientInGroup = true;
      else Object.assign(this.members.get(name), { inGroup: true, wasInGroup: true });
    }

    if (corruptCommit || corruptWelcome) {
      // The client tells us and starts over with a new key package.
      const packages = this.keyPackageCount();
      await this.waitOp(31, transitionId, since);
      await this.keyPackage(packages + 1);
      this.clientInGroup = false;
      return transitionId;
    }
    if (this.clientInGroup) {
      await this.waitOp(23, transitionId, since);
      this.io.send(22, { transition_id: transitionId });
    }
    return transitionId;
  }

  // Waits for a client frame that `readers` read and `refusers` refuse.
  e2ee(readers, refusers = []) {
    return this.nextFrame(`a frame read by ${readers} and refused by ${refusers}`, (e) =>
      e.kind === 'e2ee' && readers.every((n) => e.readers[n] && e.readers[n].startsWith('opus-')) &&
      refusers.every((n) => e.readers[n] === null));
  }

  // Waits for the client's Speaking (op 5): the test speaks once the member frame it waits for
  // has reached it, so the next step cannot overtake that frame.
  speaking() {
    return this.waitFor('the client speaking', (e) => e.type === 'op' && e.op === 5);
  }

  plain() {
    return this.nextFrame('a plain frame', (e) => e.kind === 'plain');
  }

  // Waits for `count` more client frames.
  frames(count) {
    return this.nextFrame(`${count} frames`, () => true, count);
  }

  // A group of the client and bob made by `creator`.
  async pair(creator) {
    this.member('bob', '1300000000000000002', 2002);
    await this.keyPackage(1);
    this.phase('joining');
    await this.commit(creator === CLIENT ? { committer: CLIENT, adds: ['bob'] }
                                         : { committer: 'bob', adds: [CLIENT] });
    this.phase('e2ee');
    await this.e2ee(['bob']);
  }

  async run(name) {
    const script = SCRIPTS[name];
    try {
      if (!script) throw new Error('no DAVE scenario ' + name);
      this.io.sendBinary(25, this.sender.package);
      await script(this);
      // The last frame shows the client took everything before it.
      if (this.members.has('bob')) this.say('bob', 'bob-end', { plain: this.endsPlain });
      this.io.emit({ event: 'dave-done' });
    } catch (error) {
      this.io.emit({ event: 'dave-failed', phase: this.phaseName, error: String(error.message) });
    }
  }
}

const SCRIPTS = {
  'we-create': async (c) => {
    await c.pair(CLIENT);
    c.say('bob', 'bob-1');
  },

  'davey-creates': async (c) => {
    await c.pair('bob');
    c.say('bob', 'bob-1');
  },

  three: async (c) => {
    await c.pair('bob');
    c.member('carol', '1300000000000000003', 2003);
    const previousEpoch = c.encrypt('bob', 'bob-previous-epoch');
    c.phase('three');
    await c.commit({ committer: 'bob', adds: ['carol'] });
    await c.e2ee(['bob', 'carol']);
    c.say('bob', 'bob-previous-epoch', { payload: previousEpoch });
    c.say('carol', 'carol-1');
    c.say('bob', 'bob-2');
    // Carol goes only once her frame reached the client.
    await c.speaking();
    c.phase('leaving');
    c.io.send(13, { user_id: c.members.get('carol').userId });
    await c.commit({ committer: CLIENT, removes: ['carol'] });
    c.phase('left');
    await c.e2ee(['bob'], ['carol']);
    await c.frames(5);
    c.say('bob', 'bob-3');
  },

  'bad-input': async (c) => {
    c.member('bob', '1300000000000000002', 2002);
    await c.keyPackage(1);
    c.phase('bad-welcome');
    await c.commit({ committer: 'bob', adds: [CLIENT], corruptWelcome: true });
    c.phase('rejoining');
    await c.commit({ committer: 'bob', removes: [CLIENT], adds: [CLIENT] });
    c.phase('e2ee');
    await c.e2ee(['bob']);
    c.member('carol', '1300000000000000003', 2003);
    c.phase('bad-commit');
    await c.commit({ committer: 'bob', adds: ['carol'], corruptCommit: true });
    c.phase('rejoining-again');
    await c.commit({ committer: 'bob', removes: [CLIENT], adds: [CLIENT] });
    c.phase('e2ee-again');
    await c.e2ee(['bob', 'carol']);
    c.say('bob', 'bob-1');
  },

  transitions: async (c) => {
    await c.pair('bob');
    // A downgrade: prepared, acknowledged, executed.
    c.phase('downgrade-prepared');
    const since = c.log.length;
    c.io.send(21, { transition_id: 50, protocol_version: 0 });
    await c.waitOp(23, 50, since);
    c.say('bob', 'bob-plain-while-prepared', { plain: true });
    await c.frames(5);
    c.phase('downgraded');
    c.io.send(22, { transition_id: 50 });
    await c.plain();
    // A new epoch: a new key package and a new group, made by the client. Frames sealed before
    // the client took op 24 may still be plain; from its first frame that is not, none may be.
    c.phase('new-epoch');
    const bob = c.members.get('bob');
    bob.session.reinit(1, bob.userId, c.io.channelId);
    bob.session.setExternalSender(c.sender.package);
    bob.inGroup = false;
    c.leaves = [];
    c.epoch = 0;
    c.clientInGroup = false;
    const packages = c.keyPackageCount();
    c.io.send(24, { epoch: 1, protocol_version: 1 });
    await c.keyPackage(packages + 1);
    await c.nextFrame('a frame after op 24 that is not plain', (e) => e.kind !== 'plain');
    c.phase('new-group');
    await c.commit({ committer: CLIENT, adds: ['bob'] });
    await c.e2ee(['bob']);
    c.say('bob', 'bob-1');
    await c.speaking();
    // Transition id 0 runs at once.
    c.phase('downgrade-at-once');
    c.io.send(21, { transition_id: 0, protocol_version: 0 });
    await c.plain();
    c.phase('unknown-execute');
    c.io.send(22, { transition_id: 4242 });
    await c.frames(3);
    c.endsPlain = true;
  },

  frames: async (c) => {
    await c.pair('bob');
    c.say('bob', 'silence', { payload: SILENCE });
    c.say('bob', 'ghost', { ssrc: 3333 });  // no Speaking for this SSRC
    const once = c.say('bob', 'bob-replayed');
    c.say('bob', 'bob-replayed', { payload: once });
    c.say('bob', 'bob-plain-refused', { plain: true });
  },
};

function isDaveCallScenario(scenario) {
  return scenario.startsWith(SCENARIO_PREFIX);
}

function daveCallName(scenario) {
  return scenario.slice(SCENARIO_PREFIX.length);
}

module.exports = { DaveCall, isDaveCallScenario, daveCallName };
