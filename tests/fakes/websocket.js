'use strict';
// Scriptable WebSocket server (plain or TLS). Well-formed scenarios run on the `ws` package;
// scenarios that must misbehave (bad handshakes, oversized frames) write raw bytes. The upgrade
// path selects the scenario. Events on standard output:
//   {"event":"connection","path":...,"headers":[[name,value],...]}
//   {"event":"message","binary":bool,"data":"..."}      (first 256 bytes; not for /echo-quiet)
//   {"event":"pong","data":"..."}
//   {"event":"close","code":N,"reason":"..."}
//
// Usage: node websocket.js [--tls --cert C --key K | --plain]

const crypto = require('crypto');
const http = require('http');
const https = require('https');
const { WebSocketServer } = require('ws');
const { parseOptions, emit, tlsContext, listen } = require('./lib/harness');

const options = parseOptions(process.argv.slice(2));
const MiB = 1024 * 1024;

function acceptFor(key) {
  return crypto.createHash('sha1').update(key + '258EAFA5-E914-47DA-95CA-C5AB0DC85B11')
      .digest('base64');
}

// A server frame (never masked) with the given first byte.
function frameHeader(firstByte, length) {
  if (length < 126) return Buffer.from([firstByte, length]);
  if (length < 65536) return Buffer.from([firstByte, 126, length >> 8, length & 0xff]);
  const header = Buffer.alloc(10);
  header[0] = firstByte;
  header[1] = 127;
  header.writeBigUInt64BE(BigInt(length), 2);
  return header;
}

function frame(opcode, payload, fin = true) {
  const data = Buffer.from(payload);
  return Buffer.concat([frameHeader((fin ? 0x80 : 0) | opcode, data.length), data]);
}

function switchingProtocols(accept) {
  return 'HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n' +
         `Sec-WebSocket-Accept: ${accept}\r\n\r\n`;
}

// Raw scenarios: (request, socket) after the client's upgrade request.
const rawScenarios = {
  '/reject': (request, socket) => {
    socket.end('HTTP/1.1 403 Forbidden\r\nContent-Type: text/plain\r\nContent-Length: 9\r\n\r\n' +
               'forbidden');
  },
  '/bad-accept': (request, socket) => {
    socket.write(switchingProtocols(acceptFor('not the client key')));
  },
  // The first frame travels in the same write as the handshake response.
  '/early-frame': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(Buffer.concat([Buffer.from(switchingProtocols(accept)),
                                frame(1, 'early bird')]));
  },
  // Announces a frame one byte over 16 MiB; the client must refuse it before the payload.
  '/oversized': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(Buffer.concat([Buffer.from(switchingProtocols(accept)),
                                frameHeader(0x82, 16 * MiB + 1), Buffer.alloc(1024)]));
  },
  // Fragments that are each below the frame limit but add up to more than 16 MiB.
  '/over-total': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(switchingProtocols(accept));
    const piece = Buffer.alloc(8 * MiB, 0x61);
    socket.write(Buffer.concat([frameHeader(0x02, piece.length), piece]));
    socket.write(Buffer.concat([frameHeader(0x00, piece.length), piece]));
    socket.write(frame(0x00, 'x'));
  },
  // A message of exactly 16 MiB in two fragments (the largest one allowed), then "done".
  '/at-total': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(switchingProtocols(accept));
    const piece = Buffer.alloc(8 * MiB, 0x62);
    socket.write(Buffer.concat([frameHeader(0x02, piece.length), piece]));
    socket.write(Buffer.concat([frameHeader(0x80, piece.length), piece]));
    socket.write(frame(1, 'done'));
  },
  // A continuation frame with no message in progress.
  '/stray-continuation': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(Buffer.concat([Buffer.from(switchingProtocols(accept)), frame(0, 'orphan')]));
  },
  // A ping of 126 bytes (control frames carry at most 125), then a text frame.
  '/big-ping': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(Buffer.concat([Buffer.from(switchingProtocols(accept)),
                                frame(9, Buffer.alloc(126, 0x70)), frame(1, 'after')]));
  },
  // A ping without FIN (control frames are never fragmented).
  '/fragmented-ping': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(Buffer.concat([Buffer.from(switchingProtocols(accept)), frame(9, 'half', false),
                                frame(0, 'rest')]));
  },
  // Completes the handshake, then stops reading: the client's sends block once the buffers
  // between us are full.
  '/no-read': (request, socket) => {
    const accept = acceptFor(request.headers['sec-websocket-key']);
    socket.write(switchingProtocols(accept));
    socket.pause();
  },
  // Reads the upgrade request and never answers it.
  '/no-upgrade': () => {},
};

// `ws` scenarios: (websocket, request) once the connection is open.
const wsScenarios = {
  '/echo': (ws) => {
    ws.on('message', (data, isBinary) => ws.send(data, { binary: isBinary }));
  },
  // Text "Hel" + ping + continuation "lo", then "after pong" once the pong came back.
  '/fragmented': (ws) => {
    ws.on('pong', (data) => {
      emit({ event: 'pong', data: data.toString('latin1') });
      ws.send('after pong');
    });
    ws.send('Hel', { fin: false });
    ws.ping('are you there');
    ws.send('lo', { fin: true });
  },
  // /close?code=4004&reason=text  (no code: an empty close payload)
  '/close': (ws, request, query) => {
    if (query.has('code')) ws.close(Number(query.get('code')), query.get('reason') || '');
    else ws.close();
  },
  // Accepts and stays silent.
  '/stall': () => {},
  // Sends a message after a delay: /delayed?ms=300
  '/delayed': (ws, request, query) => {
    setTimeout(() => ws.send('late'), Number(query.get('ms') || 300));
  },
};

const quietPaths = new Set(['/echo']);

const wss = new WebSocketServer({ noServer: true, maxPayload: 64 * MiB, perMessageDeflate: false });
const server = options.tls ? https.createServer(tlsContext(options)) : http.createServer();
server.on('tlsClientError', () => {});
server.on('request', (req, res) => {
  res.writeHead(426, { 'Content-Type': 'text/plain' });
  res.end('upgrade required');
});
server.on('upgrade', (request, socket, head) => {
  socket.on('error', () => {});
  const url = new URL(request.url, 'http://fake');
  emit({ event: 'connection', path: url.pathname, target: request.url,
         headers: Object.entries(request.headers) });
  const raw = rawScenarios[url.pathname];
  if (raw) {
    raw(request, socket);
    return;
  }
  const scenario = wsScenarios[url.pathname];
  if (!scenario) {
    socket.end('HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n');
    return;
  }
  wss.handleUpgrade(request, socket, head, (ws) => {
    ws.on('error', () => {});
    if (!quietPaths.has(url.pathname)) {
      ws.on('message', (data, isBinary) => {
        emit({ event: 'message', binary: isBinary,
               data: Buffer.from(data).subarray(0, 256).toString('latin1') });
      });
    }
    ws.on('close', (code, reason) => {
      emit({ event: 'close', code, reason: reason.toString('latin1') });
    });
    scenario(ws, request, url.searchParams);
  });
});

listen(server, options);
