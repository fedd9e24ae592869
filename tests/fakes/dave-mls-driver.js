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
// Proposals are PublicMessages from sender {external, 0}, signed over "MLS 1.0 FramedContentTBS".

const crypto = require('crypto');
const readline = require('readline');
const davey = require('@snazzah/davey');

// --- TLS presentation with MLS variable-length vectors ----------------------------------------

function varint(n) {
  if (n < 0x40) return Buffer.from([n]);
  if (n < 0x4000) return Buffer.from([0x40 | (n >> 8), n & 0xff]);
  if (n < 0x40000000) {
    const b = Buffer.alloc(4);
    b.writeUInt32BE(n);
    b[0] |= 0x80;
    return b;
  }
  throw new Error('vector too long');
}

function vec(bytes) {
  return Buffer.concat([varint(bytes.length), bytes]);
}

function u8(n) {
  return Buffer.from([n]);
}

function u16(n) {
  const b = Buffer.alloc(2);
  b.writeUInt16BE(n);
  return b;
}

function u32(n) {
  const b = Buffer.alloc(4);
  b.writeUInt32BE(n);
  return b;
}

function u64(n) {
  const b = Buffer.alloc(8);
  b.writeBigUInt64BE(BigInt(n));
  return b;
}

// --- The external sender ----------------------------------------------------------------------

const MLS10 = 1;
const WIRE_PUBLIC_MESSAGE = 1;
const SENDER_EXTERNAL = 2;
const CONTENT_PROPOSAL = 2;
const PROPOSAL_ADD = 1;
const PROPOSAL_REMOVE = 3;
const CREDENTIAL_BASIC = 1;

const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
const signaturePublicKey = publicKey.export({ format: 'der', type: 'spki' }).subarray(-65);
const externalSender = Buffer.concat([
  vec(signaturePublicKey),
  u16(CREDENTIAL_BASIC),
  vec(Buffer.from('voice-gateway')),
]);

function signWithLabel(label, content) {
  const signContent = Buffer.concat([vec(Buffer.from('MLS 1.0 ' + label)), vec(content)]);
  return crypto.sign('sha256', signContent, privateKey);
}

function refHash(label, value) {
  const input = Buffer.concat([vec(Buffer.from(label)), vec(value)]);
  return crypto.createHash('sha256').update(input).digest();
}

// One external proposal as an MLSMessage, and its ProposalRef.
function externalProposal(groupId, epoch, proposal) {
  const framedContent = Buffer.concat([
    vec(groupId),
    u64(epoch),
    u8(SENDER_EXTERNAL),
    u32(0),
    vec(Buffer.alloc(0)),
    u8(CONTENT_PROPOSAL),
    proposal,
  ]);
  const tbs = Buffer.concat([u16(MLS10), u16(WIRE_PUBLIC_MESSAGE), framedContent]);
  const auth = vec(signWithLabel('FramedContentTBS', tbs));
  const message = Buffer.concat([u16(MLS10), u16(WIRE_PUBLIC_MESSAGE), framedContent, auth]);
  const authenticatedContent = Buffer.concat([u16(WIRE_PUBLIC_MESSAGE), framedContent, auth]);
  return { message, ref: refHash('MLS 1.0 Proposal Reference', authenticatedContent) };
}

function groupIdBytes(groupId) {
  return u64(BigInt(groupId));
}

function appendPayload(proposals) {
  return Buffer.concat([u8(0), vec(Buffer.concat(proposals.map((p) => p.message)))]);
}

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
    const proposals = c.key_packages.map((kp) =>
      externalProposal(groupIdBytes(c.group_id), c.epoch,
                       Buffer.concat([u16(PROPOSAL_ADD), bytes(kp)])));
    return { payload: hex(appendPayload(proposals)), refs: proposals.map((p) => hex(p.ref)) };
  },
  remove(c) {
    const proposals = c.leaves.map((leaf) =>
      externalProposal(groupIdBytes(c.group_id), c.epoch,
                       Buffer.concat([u16(PROPOSAL_REMOVE), u32(leaf)])));
    return { payload: hex(appendPayload(proposals)), refs: proposals.map((p) => hex(p.ref)) };
  },
  revoke(c) {
    const refs = Buffer.concat(c.refs.map((r) => vec(bytes(r))));
    return { payload: hex(Buffer.concat([u8(1), vec(refs)])) };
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
