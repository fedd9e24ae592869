'use strict';
// The voice gateway's side of DAVE's MLS group: its external sender (a P-256 key of its own,
// announced as an ExternalSender for op 25) and the external proposals it signs for op 27, built
// here with node's crypto from the MLS wire format, never with a client's code.
//
// An op 27 payload is what follows the sequence number and opcode: the operation type byte and
// the vector of proposal messages (append) or of proposal references (revoke). Proposals are
// PublicMessages from sender {external, 0}, signed over "MLS 1.0 FramedContentTBS".

const crypto = require('crypto');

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

// The length of the vector at `offset` and where its content starts; null when cut short.
function readVarint(bytes, offset) {
  if (offset >= bytes.length) return null;
  const prefix = bytes[offset] >> 6;
  const size = [1, 2, 4][prefix];
  if (size === undefined || offset + size > bytes.length) return null;
  let n = bytes[offset] & 0x3f;
  for (let i = 1; i < size; i++) n = n * 256 + bytes[offset + i];
  return { length: n, start: offset + size };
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
const CIPHER_SUITE = 2;
const SENDER_EXTERNAL = 2;
const CONTENT_PROPOSAL = 2;
const PROPOSAL_ADD = 1;
const PROPOSAL_REMOVE = 3;
const CREDENTIAL_BASIC = 1;
const APPEND = 0;
const REVOKE = 1;

function createExternalSender() {
  const { privateKey, publicKey } = crypto.generateKeyPairSync('ec', { namedCurve: 'P-256' });
  const signaturePublicKey = publicKey.export({ format: 'der', type: 'spki' }).subarray(-65);
  const packageBytes = Buffer.concat([
    vec(signaturePublicKey),
    u16(CREDENTIAL_BASIC),
    vec(Buffer.from('voice-gateway')),
  ]);

  function signWithLabel(label, content) {
    const signContent = Buffer.concat([vec(Buffer.from('MLS 1.0 ' + label)), vec(content)]);
    return crypto.sign('sha256', signContent, privateKey);
  }

  // One external proposal as an MLSMessage, and its ProposalRef.
  function proposal(groupId, epoch, body) {
    const framedContent = Buffer.concat([
      vec(u64(BigInt(groupId))),
      u64(epoch),
      u8(SENDER_EXTERNAL),
      u32(0),
      vec(Buffer.alloc(0)),
      u8(CONTENT_PROPOSAL),
      body,
    ]);
    const tbs = Buffer.concat([u16(MLS10), u16(WIRE_PUBLIC_MESSAGE), framedContent]);
    const auth = vec(signWithLabel('FramedContentTBS', tbs));
    const message = Buffer.concat([u16(MLS10), u16(WIRE_PUBLIC_MESSAGE), framedContent, auth]);
    const authenticatedContent = Buffer.concat([u16(WIRE_PUBLIC_MESSAGE), framedContent, auth]);
    return { message, ref: refHash('MLS 1.0 Proposal Reference', authenticatedContent) };
  }

  return {
    package: packageBytes,
    add: (groupId, epoch, keyPackage) =>
      proposal(groupId, epoch, Buffer.concat([u16(PROPOSAL_ADD), keyPackage])),
    remove: (groupId, epoch, leaf) =>
      proposal(groupId, epoch, Buffer.concat([u16(PROPOSAL_REMOVE), u32(leaf)])),
  };
}

function refHash(label, value) {
  const input = Buffer.concat([vec(Buffer.from(label)), vec(value)]);
  return crypto.createHash('sha256').update(input).digest();
}

// The op 27 payloads.
function appendPayload(proposals) {
  return Buffer.concat([u8(APPEND), vec(Buffer.concat(proposals.map((p) => p.message)))]);
}

function revokePayload(refs) {
  return Buffer.concat([u8(REVOKE), vec(Buffer.concat(refs.map((r) => vec(r))))]);
}

// Whether bytes[start, end) is a list of EncryptedGroupSecrets: a 32-byte KeyPackageRef, then
// the HPKE ciphertext's KEM output and ciphertext, each a vector.
function isGroupSecrets(bytes, start, end) {
  let at = start;
  while (at < end) {
    const ref = readVarint(bytes, at);
    if (!ref || ref.length !== 32) return false;
    at = ref.start + ref.length;
    for (let field = 0; field < 2; field++) {
      const v = readVarint(bytes, at);
      if (!v || v.start + v.length > end) return false;
      at = v.start + v.length;
    }
  }
  return at === end && end > start;
}

// An op 28 payload split into the commit MLSMessage and the bare Welcome that follows it (null
// when there is none): the Welcome is the suffix that reads exactly as one (cipher suite, group
// secrets, encrypted GroupInfo).
function splitCommitWelcome(payload) {
  const suite = u16(CIPHER_SUITE);
  for (let at = payload.indexOf(suite, 1); at > 0; at = payload.indexOf(suite, at + 1)) {
    const secrets = readVarint(payload, at + 2);
    if (!secrets || !isGroupSecrets(payload, secrets.start, secrets.start + secrets.length)) {
      continue;
    }
    const info = readVarint(payload, secrets.start + secrets.length);
    if (info && info.start + info.length === payload.length) {
      return { commit: payload.subarray(0, at), welcome: payload.subarray(at) };
    }
  }
  return { commit: payload, welcome: null };
}

module.exports = {
  APPEND,
  REVOKE,
  createExternalSender,
  appendPayload,
  revokePayload,
  splitCommitWelcome,
};
