'use strict';
// Fake Discord gateway (API v10, JSON) on the `ws` package, plain or TLS. What it does on each
// connection is given by a plan: --plan=<JSON array>, one entry per connection in order (the last
// entry serves every later connection). An entry is an object:
//
//   hello     (default true)   send Hello on connect
//   interval  (default 41250)  heartbeat_interval in Hello
//   ack       (default true)   answer each heartbeat (op 1) with op 11
//   onOpen, onIdentify, onResume, onHeartbeat
//             action lists run when the connection opens, when Identify (op 2) or Resume (op 6)
//             arrives, and after each heartbeat. Defaults: onIdentify [{"ready":{}}],
//             onResume [{"resumed":true}]. A list of lists gives one list per occurrence on the
//             connection (the last one serves later occurrences).
//   voice     (optional) {"endpoint": "host:port/path", "token": "t", "session_id": "s"}: answer
//             each voice state update (op 4) as Discord does (see answerVoiceState)
//
// Actions (run in order; "delay" pauses the list):
//   {"ready": {"session_id": "s1", "resume": "/path", "query": true}}
//        READY with resume_gateway_url pointing back at this fake ("/resume" by default; with
//        query, the URL carries its own "?v=10&encoding=json&from=ready")
//   {"resumed": true}                      RESUMED dispatch
//   {"dispatch": "T", "d": {...}, "s": N}  a dispatch; "s" defaults to the next sequence number,
//                                          null sends "s": null
//   {"op": N, "d": ...}                    any other payload (7 reconnect, 9 invalid session, 1)
//   {"raw": "text"}                        a text frame as is (malformed payloads)
//   {"close": code, "reason": "text"}      close the connection
//   {"delay": ms}
//   {"flood": N, "size": bytes}            N MESSAGE_CREATE dispatches of about `size` bytes, as
//                                          fast as the socket takes them, then BENCH_DONE
//   {"flood": N, "size": bytes, "rich": true}   the same, each message also mentioning a user
//                                          (with member), a role and a channel in its content
//                                          and carrying two attachments
//   {"flood": N, "size": bytes, "varied": true} the same, the content drawn from 64 texts of
//                                          common words, so that compression meets real text
//   {"corrupt": true}                      (zlib-stream) a binary message that is not the
//                                          stream's continuation but ends with 00 00 FF FF
//
// zlib-stream: a connection whose query has "compress=zlib-stream" gets every payload deflated
// into one zlib stream (node:zlib), flushed after each payload and sent as binary messages; the
// entry's "split" (default 1) cuts each payload into that many messages. "raw" texts still go as
// text frames, in order with the rest.
//
// Events on standard output (one JSON line each; see lib/harness.js):
//   {"event":"connection","index":i,"path":...,"query":...}
//   {"event":"received","index":i,"op":N,"d":...}       every payload the client sent
//   {"event":"invalid","index":i,"text":...}             a client message that is not JSON
//   {"event":"close","index":i,"code":N,"reason":...,"at":ms}   the connection closed (with the
//                                                       client's code), at that wall-clock time
//   {"event":"flood","index":i,"count":N,"at":ms}       a flood starts
//   {"event":"flooded","index":i,"bytes":N}             a flood ended: the bytes of its frames
//
// Usage: node discord-gateway.js [--tls --cert C --key K | --plain] --plan='[...]'

const http = require('http');
const https = require('https');
const zlib = require('zlib');
const { WebSocketServer } = require('ws');
const { parseOptions, emit, tlsContext, listen } = require('./lib/harness');

const options = parseOptions(process.argv.slice(2));
const plan = JSON.parse(options.settings.plan || '[{}]');
const scheme = options.tls ? 'wss' : 'ws';
let connections = 0;
let port = 0;
// The user of READY (the bot itself), who joins voice channels.
const BOT_USER_ID = '1300000000000000099';

function planFor(index) {
  const entry = plan[Math.min(index, plan.length - 1)] || {};
  return Object.assign({ hello: true, interval: 41250, ack: true,
                         onIdentify: [{ ready: {} }], onResume: [{ resumed: true }] }, entry);
}

// The header of an unmasked text frame (or, with first byte 0x82, binary frame) with FIN set.
function frameHeader(length, first = 0x81) {
  if (length < 126) return Buffer.from([first, length]);
  if (length < 65536) return Buffer.from([first, 126, length >> 8, length & 0xff]);
  const header = Buffer.alloc(10);
  header[0] = first;
  header[1] = 127;
  header.writeBigUInt64BE(BigInt(length), 2);
  return header;
}

// A MESSAGE_CREATE body of roughly `size` bytes once serialised, shaped like Discord's.
function messageData(i, size) {
  const data = {
    id: String(1200000000000000000n + BigInt(i)),
    channel_id: '1100000000000000001',
    guild_id: '1000000000000000001',
    type: 0,
    tts: false,
    mention_everyone: false,
    pinned: false,
    flags: 0,
    timestamp: '2024-05-01T12:00:00.000000+00:00',
    edited_timestamp: null,
    nonce: String(900000 + i),
    author: { id: '1300000000000000001', username: 'someone', global_name: 'Someone',
              discriminator: '0', avatar: 'a1b2c3d4e5f60718293a4b5c6d7e8f90', public_flags: 0,
              bot: false },
    member: { roles: ['1400000000000000001', '1400000000000000002'], nick: null,
              joined_at: '2023-01-01T00:00:00.000000+00:00', deaf: false, mute: false,
              flags: 0, avatar: null, premium_since: null, pending: false },
    mentions: [], mention_roles: [], attachments: [], embeds: [], components: [],
    sticker_items: [],
    content: '',
  };
  const base = JSON.stringify(data).length;
  data.content = 'x'.repeat(Math.max(0, size - base));
  return data;
}

// The same with mentions and attachments, as a chatty guild sends them.
function richMessageData(i, size) {
  const data = messageData(i, 0);
  data.mentions = [{ id: '1300000000000000002', username: 'mentioned', global_name: 'Mentioned',
                     discriminator: '0', avatar: null, public_flags: 0,
                     member: { roles: ['1400000000000000001'], nick: null,
                               joined_at: '2023-01-01T00:00:00.000000+00:00', deaf: false,
                               mute: false, flags: 0 } }];
  data.mention_roles = ['1400000000000000002'];
  data.attachments = [1, 2].map((n) => ({
    id: String(1500000000000000000n + BigInt(n)), filename: 'file' + n + '.png', size: 1024 * n,
    url: 'https://cdn.discordapp.com/attachments/1/' + n + '/file' + n + '.png',
    proxy_url: 'https://media.discordapp.net/attachments/1/' + n + '/file' + n + '.png',
    content_type: 'image/png', width: 64, height: 64, flags: n === 2 ? 8 : 0 }));
  const prefix = 'hey <@1300000000000000002> see <#1100000000000000001> <@&1400000000000000002> ';
  data.content = prefix;
  const base = JSON.stringify(data).length;
  data.content = prefix + 'x'.repeat(Math.max(0, size - base));
  return data;
}

// 64 message texts of about `size` bytes made of common words (a fixed pseudo-random choice).
function variedContents(size) {
  const words = ('the of and to in is you that it he was for on are as with his they at be this ' +
    'have from or one had by word but not what all were we when your can said there use an each ' +
    'which she do how their if will up other about out many then them these so some her would ' +
    'make like him into time has look two more write go see number no way could people my than ' +
    'first water been call who oil its now find long down day did get come made may part lol gg ' +
    'server raid tonight anyone ping bot role channel voice queue play skip').split(' ');
  let state = 12345;
  const next = () => { state = (state * 1103515245 + 12345) % 2147483648; return state; };
  const texts = [];
  for (let t = 0; t < 64; t++) {
    let text = '';
    while (text.length < size) text += words[next() % words.length] + ' ';
    texts.push(text.slice(0, size));
  }
  return texts;
}

// One zlib stream of a connection (compress=zlib-stream): payloads are deflated in order, each
// flushed (Z_SYNC_FLUSH, so it ends with 00 00 FF FF) and sent as `split` binary messages. Every
// send, text frames and closes included, goes through one chain so the order is kept.
class ZlibStream {
  constructor(ws, split) {
    this.ws = ws;
    this.split = Math.max(1, split || 1);
    this.deflate = zlib.createDeflate();
    this.chunks = [];
    this.deflate.on('data', (chunk) => this.chunks.push(chunk));
    this.chain = Promise.resolve();
  }

  // The deflated bytes of one payload, in stream order.
  compress(text) {
    return new Promise((resolve) => {
      this.deflate.write(Buffer.from(text));
      this.deflate.flush(zlib.constants.Z_SYNC_FLUSH, () => {
        const bytes = Buffer.concat(this.chunks);
        this.chunks = [];
        resolve(bytes);
      });
    });
  }

  then(step) {
    this.chain = this.chain.then(step).catch(() => {});
    return this.chain;
  }

  send(text) {
    return this.then(async () => this.sendBytes(await this.compress(text)));
  }

  sendBytes(bytes) {
    const size = Math.ceil(bytes.length / this.split);
    for (let at = 0; at < bytes.length; at += size) {
      this.ws.send(bytes.subarray(at, Math.min(bytes.length, at + size)), { binary: true });
    }
  }

  close() {
    this.deflate.close();
  }
}

serve();

function serve() {
  const wss = new WebSocketServer({ noServer: true, perMessageDeflate: false });
  const server = options.tls ? https.createServer(tlsContext(options)) : http.createServer();
  server.on('tlsClientError', () => {});
  server.on('upgrade', (request, socket, head) => {
    socket.on('error', () => {});
    wss.handleUpgrade(request, socket, head, (ws) => session(ws, request));
  });
  server.on('listening', () => { port = server.address().port; });
  listen(server, options);
}

// The action list for the n-th occurrence of an event: a plain list serves every occurrence.
function occurrence(actions, n) {
  if (!Array.isArray(actions) || actions.length === 0 || !Array.isArray(actions[0])) {
    return actions;
  }
  return actions[Math.min(n, actions.length - 1)];
}

// Discord's answer to a voice state update (op 4): VOICE_STATE_UPDATE with the bot's new state
// (channel_id null when it left), and on a join VOICE_SERVER_UPDATE naming the voice server.
function answerVoiceState(voice, d, dispatch) {
  const request = d || {};
  const channelId = request.channel_id === undefined ? null : request.channel_id;
  dispatch('VOICE_STATE_UPDATE', {
    guild_id: request.guild_id, channel_id: channelId, user_id: BOT_USER_ID,
    session_id: voice.session_id || 'voice-session-1', deaf: false, mute: false,
    self_deaf: request.self_deaf === true, self_mute: request.self_mute === true,
    self_video: false, suppress: false, request_to_speak_timestamp: null,
  });
  if (channelId !== null) {
    dispatch('VOICE_SERVER_UPDATE', { token: voice.token || 'voice-token-1',
                                      guild_id: request.guild_id, endpoint: voice.endpoint });
  }
}

function session(ws, request) {
  const index = connections++;
  const url = new URL(request.url, 'http://fake');
  const entry = planFor(index);
  const zlibStream = url.searchParams.get('compress') === 'zlib-stream'
    ? new ZlibStream(ws, entry.split) : null;
  let seq = 0;
  let closed = false;
  const counts = { identify: 0, resume: 0 };
  emit({ event: 'connection', index, path: url.pathname, query: url.search });
  ws.on('error', () => {});

  const send = (payload) => {
    if (closed) return;
    if (zlibStream) zlibStream.send(JSON.stringify(payload));
    else ws.send(JSON.stringify(payload));
  };
  const dispatch = (t, d, s) => {
    const number = s === undefined ? ++seq : s;
    if (typeof number === 'number') seq = number;
    send({ op: 0, t, s: number, d });
  };

  async function run(actions) {
    for (const action of actions || []) {
      if (closed) return;
      if (action.delay !== undefined) {
        await new Promise((resolve) => setTimeout(resolve, action.delay));
      } else if (action.ready) {
        const path = action.ready.resume || '/resume';
        let resumeUrl = `${scheme}://127.0.0.1:${port}${path}`;
        if (action.ready.query) resumeUrl += '?v=10&encoding=json&from=ready';
        dispatch('READY', {
          v: 10,
          session_id: action.ready.session_id || 'session-1',
          resume_gateway_url: resumeUrl,
          user: { id: '1300000000000000099', username: 'fakebot', discriminator: '0',
                  bot: true },
          guilds: [{ id: '1000000000000000001', unavailable: true }],
          application: { id: '1300000000000000099', flags: 0 },
        }, action.s);
      } else if (action.resumed) {
        dispatch('RESUMED', null, action.s);
      } else if (action.dispatch) {
        dispatch(action.dispatch, action.d === undefined ? {} : action.d,
                 action.s === undefined ? undefined : action.s);
      } else if (action.op !== undefined) {
        send({ op: action.op, d: action.d === undefined ? null : action.d, s: null, t: null });
      } else if (action.raw !== undefined) {
        if (zlibStream) zlibStream.then(() => { if (!closed) ws.send(action.raw); });
        else if (!closed) ws.send(action.raw);
      } else if (action.corrupt && zlibStream) {
        zlibStream.then(() => zlibStream.sendBytes(Buffer.from('not the stream\x00\x00\xff\xff',
          'latin1')));
      } else if (action.close !== undefined) {
        if (zlibStream) await zlibStream.then(() => {});
        ws.close(action.close, action.reason || '');
        return;
      } else if (action.flood !== undefined) {
        const run = () => flood(action.flood, action.size || 1500, action.rich === true,
                                action.varied === true);
        // In a zlib stream nothing else may be deflated between the flood's payloads.
        if (zlibStream) await zlibStream.then(run);
        else await run();
      }
    }
  }

  // Sends n dispatches as fast as the socket takes them. The text is serialised once; each
  // dispatch only gets its own "s" and message id. Frames are built here (a server's frames are
  // not masked) and written in batches straight to the socket, which is several times faster
  // than one ws.send per message; nothing else writes to this connection meanwhile.
  async function flood(n, size, rich, varied) {
    const data = rich ? richMessageData(0, size) : messageData(0, size);
    data.id = '@ID@';
    if (varied) data.content = '@CONTENT@';
    const text = JSON.stringify({ op: 0, t: 'MESSAGE_CREATE', s: 424242424242, d: data });
    const [head, rest] = text.split('424242424242');
    let [middle, tail] = rest.split('"@ID@"');
    let contents = [''];
    if (varied) {
      const base = text.length - '@CONTENT@'.length;
      contents = variedContents(Math.max(0, size - base));
      [middle, tail] = [middle.split('@CONTENT@'), tail.split('@CONTENT@')];
    }
    const payloadText = (i) => {
      const id = '"' + (1200000000000000000n + BigInt(i)) + '"';
      if (!varied) return head + (++seq) + middle + id + tail;
      const content = contents[i % contents.length];
      return head + (++seq) + middle.join(content) + id + tail.join(content);
    };
    // Deflated payloads are made before the flood starts, so the fake's own compression does
    // not slow it down.
    let compressed = null;
    if (zlibStream) {
      compressed = [];
      for (let i = 0; i < n; i++) compressed.push(await zlibStream.compress(payloadText(i)));
    }
    const socket = ws._socket;
    const batch = 64;
    let bytes = 0;
    emit({ event: 'flood', index, count: n, at: Date.now() });
    for (let i = 0; i < n && !closed;) {
      const frames = [];
      for (const end = Math.min(n, i + batch); i < end; i++) {
        const payload = compressed ? compressed[i] : Buffer.from(payloadText(i));
        const header = frameHeader(payload.length, compressed ? 0x82 : 0x81);
        bytes += header.length + payload.length;
        frames.push(header, payload);
      }
      if (!socket.write(Buffer.concat(frames))) {
        await new Promise((resolve) => socket.once('drain', resolve));
      }
    }
    emit({ event: 'flooded', index, bytes });
    dispatch('BENCH_DONE', { count: n });
  }

  ws.on('message', (data, isBinary) => {
    const text = Buffer.from(data).toString('utf8');
    let payload;
    try {
      payload = JSON.parse(text);
    } catch (e) {
      emit({ event: 'invalid', index, text: text.slice(0, 256) });
      return;
    }
    emit({ event: 'received', index, op: payload.op, d: payload.d });
    if (payload.op === 1) {
      if (entry.ack) send({ op: 11 });
      run(entry.onHeartbeat);
    } else if (payload.op === 2) {
      seq = 0;
      run(occurrence(entry.onIdentify, counts.identify++));
    } else if (payload.op === 6) {
      if (typeof payload.d?.seq === 'number') seq = payload.d.seq;
      run(occurrence(entry.onResume, counts.resume++));
    } else if (payload.op === 4 && entry.voice) {
      answerVoiceState(entry.voice, payload.d, dispatch);
    }
  });
  ws.on('close', (code, reason) => {
    closed = true;
    if (zlibStream) zlibStream.close();
    emit({ event: 'close', index, code, reason: reason.toString('utf8'), at: Date.now() });
  });

  if (entry.hello) send({ op: 10, d: { heartbeat_interval: entry.interval }, s: null, t: null });
  run(entry.onOpen);
}
