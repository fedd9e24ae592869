'use strict';
// Fake Discord voice server: the voice gateway (version 8, JSON and binary DAVE frames) on the
// `ws` package over TLS or plain TCP, and the voice UDP server (IP discovery, encrypted RTP) on
// `dgram`. Media is sealed and opened with node's crypto (AES-256-GCM) and @noble/ciphers
// (XChaCha20-Poly1305), never with the client's code.
//
// The WebSocket path names the scenario ("wss://127.0.0.1:PORT/receive?v=8"):
//   handshake       Hello, Ready offering both modes, discovery, Session Description, then a
//                   binary frame (External Sender) with the next sequence number (the default)
//   any other name  like handshake, without the External Sender frame (plain media only)
//   modes-none      Ready offers only discontinued modes; modes-absent sends no "modes"
//   receive         after Session Description, sends a set of packets to the client (see
//                   sendReceiveSet)
// Any scenario name ending in "-xchacha" ("receive-xchacha") offers XChaCha20-Poly1305 alone.
//   throughput      after Session Description, 3 SSRCs x 50 packets in bursts
//   dave            after Session Description, DAVE ops: Prepare Transition 5 and 0, Prepare
//                   Epoch 2, short binary frames, External Sender, Execute Transition 5,
//                   Speaking of another user
//   dave-required   Session Description with "dave_protocol_version" 1
//   dave-call-NAME  an end-to-end encrypted call with @snazzah/davey members (lib/dave-call.js)
//   close-NNNN      closes with code NNNN when Identify arrives
//   late-close-NNNN closes with code NNNN 100 ms after Session Description
//   no-discovery    never answers IP discovery; discovery-unterminated answers with an address
//                   that fills bytes 8-71 without a terminating zero
//   resume-drop     drops the TCP connection (no close frame) once `dropAfter` media packets
//                   arrived (default 3); later connections expect op 7 and answer Hello, op 9 and
//                   a missed Speaking message
//   resume-4015     the same with close code 4015
//   resume-silent   stops acknowledging heartbeats on the first connection
//   resume-refused  like resume-drop, but later connections close with 4006 on op 7
//   bench-receive   (benchmark) after Session Description, "speakers" SSRCs (query, default 20)
//                   each send 50 packets/s for "seconds" (default 10); every payload starts with
//                   its send time (float64 little-endian, ms since the Unix epoch)
//   bench-sink      (benchmark) takes media without opening it or reporting it
//
// Settings: --interval=MS (heartbeat interval in Hello, default 41250), --dropAfter=N.
//
// Events on standard output (one JSON line each; see lib/harness.js):
//   {"event":"connection","index":i,"path":...,"query":...}
//   {"event":"received","index":i,"op":N,"d":...}         every JSON payload of the client
//   {"event":"binary","index":i,"opcode":N,"size":N}       every binary frame of the client
//   {"event":"close","index":i,"code":N}
//   {"event":"discovery","ssrc":N,"size":N,"port":P}       an IP discovery request (P: its source)
//   {"event":"media","sequence":N,"timestamp":N,"ssrc":N,"nonce":"hex","payload":"hex",
//    "header":"hex","mode":...}                           a client packet, opened
//   {"event":"media-rejected","size":N}                    a client packet that did not open
//   {"event":"sent-set","count":N}                         receive or throughput set sent

const crypto = require('crypto');
const dgram = require('dgram');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');
const { parseOptions, emit, tlsContext, listen } = require('./lib/harness');
const { DaveCall, isDaveCallScenario, daveCallName } = require('./lib/dave-call');

const AES = 'aead_aes256_gcm_rtpsize';
const XCHACHA = 'aead_xchacha20_poly1305_rtpsize';
const SERVER_SSRC = 4242;
const SECRET_KEY = Array.from({ length: 32 }, (_, i) => (i * 7 + 3) & 0xff);

const options = parseOptions(process.argv.slice(2));
const interval = Number(options.settings.interval || 41250);
const dropAfter = Number(options.settings.dropAfter || 3);

let xchacha20poly1305 = null;
let connections = 0;
let udp = null;
// The voice session, shared by the connections that resume it.
const session = { seq: 0, mode: AES, client: null, ready: false, media: 0, dropped: false };

function nextSeq() {
  session.seq += 1;
  return session.seq;
}

// --- transport encryption (rtpsize) ---

function nonceFor(mode, suffix) {
  const nonce = Buffer.alloc(mode === AES ? 12 : 24);
  suffix.copy(nonce, 0);
  return nonce;
}

function seal(mode, header, plaintext, suffix) {
  const key = Buffer.from(SECRET_KEY);
  const nonce = nonceFor(mode, suffix);
  if (mode === AES) {
    const cipher = crypto.createCipheriv('aes-256-gcm', key, nonce);
    cipher.setAAD(header);
    const body = Buffer.concat([cipher.update(plaintext), cipher.final()]);
    return Buffer.concat([header, body, cipher.getAuthTag(), suffix]);
  }
  const sealed = xchacha20poly1305(key, nonce, header).encrypt(plaintext);
  return Buffer.concat([header, Buffer.from(sealed), suffix]);
}

function open(mode, packet) {
  const header = packet.subarray(0, 12);
  const suffix = packet.subarray(packet.length - 4);
  const sealed = packet.subarray(12, packet.length - 4);
  const key = Buffer.from(SECRET_KEY);
  const nonce = nonceFor(mode, suffix);
  if (mode === AES) {
    const decipher = crypto.createDecipheriv('aes-256-gcm', key, nonce);
    decipher.setAAD(header);
    decipher.setAuthTag(sealed.subarray(sealed.length - 16));
    return Buffer.concat([decipher.update(sealed.subarray(0, sealed.length - 16)),
                          decipher.final()]);
  }
  return Buffer.from(xchacha20poly1305(key, nonce, header).decrypt(sealed));
}

// --- packets sent to the client ---

function rtpHeader({ ssrc, sequence, timestamp, csrcs = [], extensionWords = null }) {
  const parts = [];
  const fixed = Buffer.alloc(12);
  fixed[0] = 0x80 | (extensionWords !== null ? 0x10 : 0) | csrcs.length;
  fixed[1] = 120;
  fixed.writeUInt16BE(sequence & 0xffff, 2);
  fixed.writeUInt32BE(timestamp >>> 0, 4);
  fixed.writeUInt32BE(ssrc >>> 0, 8);
  parts.push(fixed);
  for (const csrc of csrcs) {
    const word = Buffer.alloc(4);
    word.writeUInt32BE(csrc, 0);
    parts.push(word);
  }
  if (extensionWords !== null) {
    const preamble = Buffer.from([0xbe, 0xde, 0, 0]);
    preamble.writeUInt16BE(extensionWords, 2);
    parts.push(preamble);
  }
  return Buffer.concat(parts);
}

let serverNonce = 0;
function packet(fields, opus, extensionBody = Buffer.alloc(0)) {
  const suffix = Buffer.alloc(4);
  suffix.writeUInt32BE(serverNonce++, 0);
  return seal(session.mode, rtpHeader(fields), Buffer.concat([extensionBody, Buffer.from(opus)]),
              suffix);
}

function sendTo(buffer) {
  if (session.client) udp.send(buffer, session.client.port, session.client.address);
}

// Delivered: plain, extension, csrcs, last. Dropped: the rest.
function sendReceiveSet(ownSsrc) {
  const set = [
    packet({ ssrc: 1001, sequence: 10, timestamp: 4800 }, 'opus-plain'),
    packet({ ssrc: 1002, sequence: 20, timestamp: 9600, extensionWords: 1 }, 'opus-extension',
           Buffer.from([0x10, 0xaa, 0x00, 0x00])),
    packet({ ssrc: 1003, sequence: 30, timestamp: 14400, csrcs: [7, 8] }, 'opus-csrcs'),
  ];
  // The extension announces 100 words, far more than was encrypted.
  set.push(packet({ ssrc: 1004, sequence: 40, timestamp: 0, extensionWords: 100 }, 'opus-long',
                  Buffer.from([1, 2, 3, 4])));
  // Two CSRCs announced, the packet ends inside them.
  const cut = rtpHeader({ ssrc: 1005, sequence: 50, timestamp: 0, csrcs: [1, 2] }).subarray(0, 14);
  set.push(cut);
  set.push(Buffer.concat([rtpHeader({ ssrc: 1006, sequence: 60, timestamp: 0 }),
                          Buffer.alloc(19, 0x55)]));  // 31 bytes
  set.push(packet({ ssrc: ownSsrc, sequence: 70, timestamp: 0 }, 'opus-own'));
  const tampered = packet({ ssrc: 1008, sequence: 80, timestamp: 0 }, 'opus-tampered');
  tampered[tampered.length - 5] ^= 0x01;  // last tag byte
  set.push(tampered);
  set.push(packet({ ssrc: 1009, sequence: 90, timestamp: 43200 }, 'opus-last'));
  for (const datagram of set) sendTo(datagram);
  emit({ event: 'sent-set', count: set.length });
}

async function sendThroughput() {
  const ssrcs = [2001, 2002, 2003];
  let count = 0;
  for (let burst = 0; burst < 10; burst++) {
    for (let i = 0; i < 5; i++) {
      const n = burst * 5 + i;
      for (const ssrc of ssrcs) {
        sendTo(packet({ ssrc, sequence: n, timestamp: n * 960 }, `t${ssrc}-${n}`));
        count++;
      }
    }
    await new Promise((resolve) => setTimeout(resolve, 30));
  }
  emit({ event: 'sent-set', count });
}

// Benchmark stream: every 20 ms one packet per speaker, paced against the start time so the
// rate holds on a busy machine.
function sendBenchStream(query) {
  const speakers = Number(query.get('speakers') || 20);
  const seconds = Number(query.get('seconds') || 10);
  const total = 50 * seconds;
  const filler = Buffer.alloc(112, 0x5a);  // a typical 20 ms Opus frame is 100-160 bytes
  const start = performance.now();
  let tick = 0;
  let count = 0;
  const step = () => {
    while (tick < total && performance.now() - start >= tick * 20) {
      for (let s = 0; s < speakers; s++) {
        const stamp = Buffer.alloc(8);
        stamp.writeDoubleLE(performance.timeOrigin + performance.now(), 0);
        sendTo(packet({ ssrc: 5000 + s, sequence: tick, timestamp: tick * 960 },
                      Buffer.concat([stamp, filler])));
        count++;
      }
      tick++;
    }
    if (tick < total) setTimeout(step, Math.max(0, start + tick * 20 - performance.now()));
    else emit({ event: 'sent-set', count });
  };
  step();
}

// --- DAVE calls ---

// Members' frames go out as the other SSRCs' packets, each SSRC counting its own sequence.
function newDaveCall(send, sendBinary, url) {
  const counters = new Map();
  const sendMedia = (ssrc, payload) => {
    const n = counters.get(ssrc) || 0;
    counters.set(ssrc, n + 1);
    sendTo(packet({ ssrc, sequence: n, timestamp: n * 960 }, payload));
  };
  const channelId = url.searchParams.get('channel') || '1100000000000000001';
  return new DaveCall({ send, sendBinary, sendMedia, emit, channelId });
}

// --- UDP ---

function onDatagram(message, rinfo, scenario) {
  if (message.length === 74 && message.readUInt16BE(0) === 1) {
    session.client = { address: rinfo.address, port: rinfo.port };
    emit({ event: 'discovery', ssrc: message.readUInt32BE(4), size: message.length,
           port: rinfo.port });
    if (scenario === 'no-discovery') return;
    const answer = Buffer.alloc(74);
    answer.writeUInt16BE(2, 0);
    answer.writeUInt16BE(70, 2);
    answer.writeUInt32BE(message.readUInt32BE(4), 4);
    if (scenario === 'discovery-unterminated') {
      answer.fill('1', 8, 72);
      answer.write('127.0.0.1', 8);
    } else {
      answer.write(rinfo.address, 8);
    }
    answer.writeUInt16BE(rinfo.port, 72);
    udp.send(answer, rinfo.port, rinfo.address);
    return;
  }
  if (scenario === 'bench-sink') return;
  try {
    const opus = open(session.mode, message);
    session.media++;
    emit({ event: 'media', sequence: message.readUInt16BE(2), timestamp: message.readUInt32BE(4),
           ssrc: message.readUInt32BE(8), nonce: message.subarray(message.length - 4).toString('hex'),
           header: message.subarray(0, 12).toString('hex'), payload: opus.toString('hex'),
           mode: session.mode });
    if (session.onMedia) session.onMedia();
    if (session.daveCall) session.daveCall.onClientMedia(opus);
  } catch (e) {
    emit({ event: 'media-rejected', size: message.length });
  }
}

// --- voice gateway ---

function nameOf(pathname) {
  return pathname.replace(/^\/+/, '').split('/')[0] || 'handshake';
}

function scenarioOf(pathname) {
  return nameOf(pathname).replace(/-xchacha$/, '') || 'handshake';
}

function modesFor(pathname) {
  const name = nameOf(pathname);
  if (name.endsWith('-xchacha')) return [XCHACHA];
  if (name === 'modes-none') return ['xsalsa20_poly1305', 'aead_aes256_gcm'];
  if (name === 'modes-absent') return undefined;
  return [AES, XCHACHA];
}

function connection(ws, request) {
  const index = connections++;
  const url = new URL(request.url, 'http://fake');
  const scenario = scenarioOf(url.pathname);
  let closed = false;
  emit({ event: 'connection', index, path: url.pathname, query: url.search });
  ws.on('error', () => {});

  const send = (op, d, withSeq = true) => {
    if (closed) return;
    const payload = { op, d };
    if (withSeq) payload.seq = nextSeq();
    ws.send(JSON.stringify(payload));
  };
  const sendBinary = (opcode, body, seq = nextSeq()) => {
    if (closed) return;
    const header = Buffer.alloc(3);
    header.writeUInt16BE(seq & 0xffff, 0);
    header[2] = opcode;
    ws.send(Buffer.concat([header, Buffer.from(body)]));
  };
  const close = (code, reason) => {
    if (!closed) ws.close(code, reason);
  };
  const daveCall = isDaveCallScenario(scenario) ? newDaveCall(send, sendBinary, url) : null;
  session.daveCall = daveCall;
  const resumable = scenario.startsWith('resume-');
  const silent = scenario === 'resume-silent' && index === 0;

  const afterReady = () => {
    session.ready = true;
    if (scenario === 'handshake') {
      sendBinary(25, [0xde, 0xad]);
    } else if (scenario === 'receive') {
      sendReceiveSet(SERVER_SSRC);
    } else if (scenario === 'throughput') {
      sendThroughput();
    } else if (scenario === 'bench-receive') {
      sendBenchStream(url.searchParams);
    } else if (scenario.startsWith('late-close-')) {
      setTimeout(() => close(Number(scenario.slice(11)), 'Disconnected'), 100);
    } else if (scenario === 'dave') {
      send(21, { transition_id: 5, protocol_version: 0 });
      send(21, { transition_id: 0, protocol_version: 0 });
      send(24, { epoch: 2, protocol_version: 1 });
      if (!closed) ws.send(Buffer.from([0x00, 0x01]));  // 2 bytes: ignored
      sendBinary(29, [0x07]);  // transition id cut short: ignored
      sendBinary(25, [1, 2, 3]);
      send(22, { transition_id: 5 });
      send(11, { user_ids: ['555', '556'] });
      send(5, { ssrc: 3003, user_id: '556', speaking: 1 });
    } else if (daveCall) {
      daveCall.run(daveCallName(scenario));
    } else if (resumable && index === 0) {
      if (scenario === 'resume-silent') return;
      session.onMedia = () => {
        if (session.media < dropAfter || session.dropped) return;
        session.dropped = true;
        if (scenario === 'resume-4015') close(4015, 'Voice server crashed');
        else ws._socket.destroy();
      };
    }
  };

  ws.on('message', (data, isBinary) => {
    if (isBinary) {
      const bytes = Buffer.from(data);
      emit({ event: 'binary', index, opcode: bytes[0], size: bytes.length });
      if (daveCall) daveCall.onClientBinary(bytes);
      return;
    }
    let payload;
    try {
      payload = JSON.parse(Buffer.from(data).toString('utf8'));
    } catch (e) {
      emit({ event: 'invalid', index });
      return;
    }
    emit({ event: 'received', index, op: payload.op, d: payload.d });
    if (daveCall) daveCall.onClientJson(payload);
    const d = payload.d || {};
    if (payload.op === 3) {
      if (!silent) send(6, { t: d.t }, false);
    } else if (payload.op === 0) {
      if (scenario.startsWith('close-')) {
        close(Number(scenario.slice(6)), 'Refused');
        return;
      }
      const ready = { ssrc: SERVER_SSRC, ip: '127.0.0.1', port: udp.address().port,
                      experiments: [] };
      const modes = modesFor(url.pathname);
      if (modes !== undefined) ready.modes = modes;
      send(2, ready);
    } else if (payload.op === 1) {
      session.mode = (d.data && d.data.mode) || AES;
      send(4, { mode: session.mode, secret_key: SECRET_KEY,
                dave_protocol_version: scenario === 'dave-required' || daveCall ? 1 : 0 });
      afterReady();
    } else if (payload.op === 7) {
      if (scenario === 'resume-refused') {
        close(4006, 'Session is no longer valid');
        return;
      }
      send(9, null);
      // A message the client missed while it was away.
      send(5, { ssrc: 3001, user_id: '777', speaking: 1 });
    }
  });
  ws.on('close', (code) => {
    closed = true;
    emit({ event: 'close', index, code });
  });

  send(8, { heartbeat_interval: interval, v: 8 }, false);
}

async function main() {
  ({ xchacha20poly1305 } = await import('@noble/ciphers/chacha.js'));
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  const server = options.tls ? https.createServer(tlsContext(options)) : http.createServer();
  server.on('tlsClientError', () => {});
  let scenario = 'handshake';
  server.on('upgrade', (request, socket, head) => {
    socket.on('error', () => {});
    scenario = scenarioOf(new URL(request.url, 'http://fake').pathname);
    wss.handleUpgrade(request, socket, head, (ws) => connection(ws, request));
  });
  udp = dgram.createSocket('udp4');
  udp.on('message', (message, rinfo) => onDatagram(message, rinfo, scenario));
  udp.on('error', () => {});
  udp.bind(0, '127.0.0.1', () => listen(server, options, { udpPort: udp.address().port }));
}

main();
