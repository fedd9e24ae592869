'use strict';
// The voice gateway's side of DAVE's MLS group, for the MLS interoperability tests: it plays the
// external sender (a P-256 key of its own, announced as an ExternalSender) and hosts any number of
// independent group members made with @snazzah/davey.
//
// Protocol: one JSON object per line on standard input (a command), one JSON object per line on
// standard output (its answer, in order). Byte strings are lower-case hex. The first output line
// is {"event":"ready","external_sender":HEX,"davey":VERSION}. Every answer carries "ok"; a failed
// command answers {"ok":false,"error":TEXT}. Answers of proposals, commit and welcome also carry
// "ms": the time davey took, measured around its call alone (for the benchmark). The driver exits
// when its standard input closes.
//
// Commands ("cmd"):
//   member        {name, user_id, channel_id}      new davey member that knows the external sender
//   key_package   {name}                           -> {key_package}
//   add           {group_id, epoch, key_packages}  external Add proposals -> {payload, refs}
//   remove        {group_id, epoch, leaves}        external Remove proposals -> {payload, refs}
//   revoke        {refs}                           revoke payload -> {payload}
//   proposals     {name, payload, recognized}      davey processes an op 27 payload
//                                                  -> {commit, welcome} (null when absent)
//   commit        {name, commit}                   davey processes an op 29 commit
//   welcome       {name, welcome}                  davey processes an op 30 welcome
//   state         {name} -> {epoch, leaf, user_ids, status, ready, epoch_authenticator}
//   encrypt       {name, frame}                    davey encrypts an Opus frame -> {frame}
//   decrypt       {name, user_id, frame}           davey decrypts a frame -> {frame}
//   passthrough   {name, on, expiry}               davey's decryptors take plain frames (on) or,
//                                                  after `expiry` seconds, no longer (off)
//
// The op 27 payload ("payload") is what follows the sequence number and opcode: the operation
// type byte and the vector of proposal messages (append) or proposal references (revoke).
// Proposals are PublicMessages from sender {external, 0}, signed over "MLS 1.0 FramedContentTBS"
// (see lib/dave-external-sender.js).

const readline = require('readline');
const davey = require('@snazzah/davey');
const { createExternalSender, appendPayload, revokePayload } = require('./lib/dave-external-sender');

const sender = createExternalSender();
const externalSender = sender.package;

// --- Members ----------------------------------------------------------------------------------

const members = new Map();

function member(name) {
  const session = members.get(name);
  if (!session) throw new Error('no member ' + name);
  return session;
}

// Runs one davey call and measures it.
function timed(call) {
  const start = process.hrtime.bigint();
  const result = call();
  return { result, ms: Number(process.hrtime.bigint() - start) / 1e6 };
}

function hex(buffer) {
  return buffer ? Buffer.from(buffer).toString('hex') : null;
}

function bytes(text) {
  return Buffer.from(text || '', 'hex');
}

const commands = {
  member(c) {
    const session = new davey.DAVESession(1, c.user_id, c.channel_id);
    session.setExternalSender(externalSender);
    members.set(c.name, session);
    return {};
  },
  key_package(c) {
    return { key_package: hex(member(c.name).getSerializedKeyPackage()) };
  },
  add(c) {
    const proposals = c.key_packages.map((kp) => sender.add(c.group_id, c.epoch, bytes(kp)));
    return { payload: hex(appendPayload(proposals)), refs: proposals.map((p) => hex(p.ref)) };
  },
  remove(c) {
    const proposals = c.leaves.map((leaf) => sender.remove(c.group_id, c.epoch, leaf));
    return { payload: hex(appendPayload(proposals)), refs: proposals.map((p) => hex(p.ref)) };
  },
  revoke(c) {
    return { payload: hex(revokePayload(c.refs.map(bytes))) };
  },
  proposals(c) {
    const payload = bytes(c.payload);
    const session = member(c.name);
    const { result, ms } = timed(() =>
      session.processProposals(payload[0], payload.subarray(1), c.recognized));
    return { commit: hex(result.commit), welcome: hex(result.welcome), ms };
  },
  commit(c) {
    const commit = bytes(c.commit);
    const session = member(c.name);
    return { ms: timed(() => session.processCommit(commit)).ms };
  },
  welcome(c) {
    const welcome = bytes(c.welcome);
    const session = member(c.name);
    return { ms: timed(() => session.processWelcome(welcome)).ms };
  },
  state(c) {
    const session = member(c.name);
    return {
      epoch: session.epoch === null ? null : Number(session.epoch),
      leaf: session.ownLeafIndex,
      user_ids: session.getUserIds(),
      status: session.status,
      ready: session.ready,
      epoch_authenticator: hex(session.getEpochAuthenticator()),
    };
  },
  encrypt(c) {
    return { frame: hex(member(c.name).encryptOpus(bytes(c.frame))) };
  },
  decrypt(c) {
    return { frame: hex(member(c.name).decrypt(c.user_id, 0, bytes(c.frame))) };
  },
  passthrough(c) {
    member(c.name).setPassthroughMode(Boolean(c.on), c.expiry === undefined ? 10 : c.expiry);
    return {};
  },
};

function answer(line) {
  let command;
  try {
    command = JSON.parse(line);
    const handler = commands[command.cmd];
    if (!handler) throw new Error('unknown command ' + command.cmd);
    return Object.assign({ ok: true }, handler(command));
  } catch (error) {
    return { ok: false, error: String(error && error.message ? error.message : error) };
  }
}

process.stdout.write(JSON.stringify({
  event: 'ready',
  external_sender: hex(externalSender),
  davey: davey.VERSION,
}) + '\n');

const input = readline.createInterface({ input: process.stdin });
input.on('line', (line) => {
  if (line.trim() === '') return;
  process.stdout.write(JSON.stringify(answer(line)) + '\n');
});
input.on('close', () => process.exit(0));
process.on('SIGTERM', () => process.exit(0));
