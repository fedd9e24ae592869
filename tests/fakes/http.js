'use strict';
// Scriptable HTTP/1.1 server on raw sockets (plain or TLS), so it can also answer with the
// malformed, truncated or stalled responses the client must survive. The request path selects
// the scenario; query parameters tune it. Every request is reported on standard output as
// {"event":"request","method":...,"target":...,"headers":[[name,value],...],"bodyLength":N,
//  "body":"..."} before it is answered.
//
// Usage: node http.js [--tls --cert C --key K | --plain]

const { parseOptions, emit, createStreamServer, listen } = require('./lib/harness');

const options = parseOptions(process.argv.slice(2));

function parseRequest(head) {
  const lines = head.split('\r\n');
  const [method, target, version] = lines[0].split(' ');
  const headers = [];
  for (const line of lines.slice(1)) {
    const colon = line.indexOf(':');
    if (colon > 0) headers.push([line.slice(0, colon), line.slice(colon + 1).trim()]);
  }
  return { method, target, version, headers };
}

function headerValue(request, name) {
  const found = request.headers.find(([n]) => n.toLowerCase() === name);
  return found ? found[1] : undefined;
}

function respond(socket, status, reason, headers, body) {
  let text = `HTTP/1.1 ${status} ${reason}\r\n`;
  for (const [name, value] of headers) text += `${name}: ${value}\r\n`;
  socket.write(text + '\r\n');
  if (body !== undefined && body.length > 0) socket.write(body);
}

function simple(socket, status, reason, body, extraHeaders) {
  const payload = Buffer.from(body || '');
  respond(socket, status, reason,
          [['Content-Length', String(payload.length)], ...(extraHeaders || [])], payload);
  socket.end();
}

// Writes `total` bytes of a repeating pattern, honouring back-pressure.
function streamBytes(socket, total, done) {
  const block = Buffer.alloc(1 << 20);
  for (let i = 0; i < block.length; i++) block[i] = 97 + (i % 26);
  let sent = 0;
  const pump = () => {
    while (sent < total) {
      const n = Math.min(block.length, total - sent);
      sent += n;
      if (!socket.write(n === block.length ? block : block.subarray(0, n))) {
        socket.once('drain', pump);
        return;
      }
    }
    done();
  };
  pump();
}

const scenarios = {
  // Echoes the request as JSON.
  '/echo': (socket, request, query, body) => {
    const reply = JSON.stringify({
      method: request.method, target: request.target, headers: request.headers,
      body: body.toString('latin1')
    });
    simple(socket, 200, 'OK', reply, [['Content-Type', 'application/json']]);
  },
  // Any status with an optional body: /status?code=404&body=missing
  '/status': (socket, request, query) => {
    const code = Number(query.get('code') || 200);
    simple(socket, code, query.get('reason') || 'Status', query.get('body') || '');
  },
  // Chunked body whose size lines carry extensions, delivered in several writes.
  '/chunked': (socket) => {
    respond(socket, 200, 'OK', [['Transfer-Encoding', 'chunked']]);
    const pieces = ['5;name=value\r\nhello\r\n', '1 ; ext\r\n \r\n',
                    '5;a=1;b="x;y"\r\nworld\r\n', '0\r\n', 'X-Trailer: yes\r\n\r\n'];
    let i = 0;
    const next = () => {
      if (i < pieces.length) {
        socket.write(pieces[i++]);
        setTimeout(next, 5);
      } else {
        socket.end();
      }
    };
    next();
  },
  '/bad-chunk': (socket) => {
    respond(socket, 200, 'OK', [['Transfer-Encoding', 'chunked']], 'zz\r\nhello\r\n0\r\n\r\n');
    socket.end();
  },
  // Chunked body cut off in the middle of a chunk.
  '/chunked-truncated': (socket) => {
    respond(socket, 200, 'OK', [['Transfer-Encoding', 'chunked']], 'a\r\nhel');
    socket.end();
  },
  // Content-Length 10, but only 4 bytes before the connection closes.
  '/truncated': (socket) => {
    respond(socket, 200, 'OK', [['Content-Length', '10']], 'abcd');
    socket.end();
  },
  // No length and no chunking: the body ends when the connection closes.
  '/until-close': (socket) => {
    respond(socket, 200, 'OK', [['Content-Type', 'text/plain']], 'first part, ');
    setTimeout(() => socket.end('second part'), 20);
  },
  // A body that looks like a chunk but is framed by Content-Length.
  '/length-looks-chunked': (socket) => {
    respond(socket, 200, 'OK', [['Content-Length', '10']], '5\r\nhello\r\n');
    socket.end();
  },
  // Content-Length 0 on a connection the server keeps open.
  '/empty-keepalive': (socket) => {
    respond(socket, 200, 'OK', [['Content-Length', '0']]);
  },
  // Responses for HEAD carry the length of the body they would have had, but no body.
  '/head': (socket) => {
    respond(socket, 200, 'OK', [['Content-Length', '1234']]);
  },
  '/continue': (socket) => {
    socket.write('HTTP/1.1 100 Continue\r\n\r\n');
    setTimeout(() => simple(socket, 200, 'OK', 'after continue'), 10);
  },
  // 204 on a connection left open: the client must not wait for more.
  '/no-content': (socket) => {
    respond(socket, 204, 'No Content', [['X-Note', 'empty']]);
  },
  '/duplicate-headers': (socket) => {
    respond(socket, 200, 'OK', [['Set-Cookie', 'a=1'], ['Set-Cookie', 'b=2'], ['X-Case', 'upper'],
                                ['x-case', 'lower'], ['Content-Length', '2']], 'ok');
    socket.end();
  },
  // /redirect?code=302&location=...
  '/redirect': (socket, request, query) => {
    const code = Number(query.get('code') || 302);
    const headers = [];
    if (query.has('location')) headers.push(['Location', query.get('location')]);
    simple(socket, code, 'Redirect', 'moved', headers);
  },
  // /chain?n=N redirects (relative Location) N times, then answers 200 "arrived".
  '/chain': (socket, request, query) => {
    const n = Number(query.get('n') || 0);
    if (n > 0) simple(socket, 302, 'Found', '', [['Location', `chain?n=${n - 1}`]]);
    else simple(socket, 200, 'OK', 'arrived');
  },
  // Reads the request and never answers.
  '/stall': () => {},
  // Sends part of the headers, then stalls.
  '/stall-headers': (socket) => {
    socket.write('HTTP/1.1 200 OK\r\nContent-Length: 5\r\n');
  },
  '/close-early': (socket) => {
    socket.end('HTTP/1.1 200 OK\r\nContent-');
  },
  '/empty-200': (socket) => {
    respond(socket, 200, 'OK', [['Content-Length', '0']]);
    socket.end();
  },
  // An endless body (no length, no chunking) until the client goes away; with ?chunked=1 the
  // same as endless chunks.
  '/endless': (socket, request, query) => {
    const chunked = query.get('chunked') === '1';
    respond(socket, 200, 'OK', chunked ? [['Transfer-Encoding', 'chunked']] : []);
    const block = Buffer.alloc(1 << 16, 0x61);
    const piece = chunked
      ? Buffer.concat([Buffer.from(block.length.toString(16) + '\r\n'), block,
                       Buffer.from('\r\n')])
      : block;
    const pump = () => {
      while (!socket.destroyed && socket.write(piece)) {}
      if (!socket.destroyed) socket.once('drain', pump);
    };
    socket.on('close', () => socket.removeAllListeners('drain'));
    pump();
  },
  // /bytes?n=N: N bytes with a Content-Length.
  '/bytes': (socket, request, query) => {
    const total = Number(query.get('n') || 0);
    respond(socket, 200, 'OK', [['Content-Length', String(total)],
                                ['Content-Type', 'application/octet-stream']]);
    streamBytes(socket, total, () => socket.end());
  },
};

function handle(socket, request, body) {
  emit({ event: 'request', method: request.method, target: request.target,
         headers: request.headers, bodyLength: body.length,
         body: body.length <= 65536 ? body.toString('latin1') : '' });
  const url = new URL(request.target, 'http://fake');
  const scenario = scenarios[url.pathname];
  if (!scenario) {
    simple(socket, 404, 'Not Found', 'no scenario ' + url.pathname);
    return;
  }
  scenario(socket, request, url.searchParams, body);
}

const server = createStreamServer(options, (socket) => {
  socket.on('error', () => {});
  let buffered = Buffer.alloc(0);
  let request = null;
  let needed = 0;
  socket.on('data', (chunk) => {
    buffered = Buffer.concat([buffered, chunk]);
    if (!request) {
      const end = buffered.indexOf('\r\n\r\n');
      if (end < 0) return;
      request = parseRequest(buffered.subarray(0, end).toString('latin1'));
      buffered = buffered.subarray(end + 4);
      needed = Number(headerValue(request, 'content-length') || 0);
    }
    if (request && buffered.length >= needed && !socket.handled) {
      socket.handled = true;
      handle(socket, request, buffered.subarray(0, needed));
    }
  });
});

listen(server, options);
