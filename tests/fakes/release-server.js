'use strict';
// The project's release server: the update API's release manifest and the downloads it points
// at (runtime builds, tool builds, archives). HTTPS with the test certificate kit (--tls), or
// plain HTTP (--plain), on loopback.
//
// What each path answers comes from a plan file, read again for every request so that a test
// can change it between commands (--plan=FILE):
//
//   { "routes": { "/api/version": { "json": {...} },
//                 "/files/rvl.bin": { "file": "/path/to/file" },
//                 "/files/tool": { "body": "text", "status": 200,
//                                  "headers": { "X-Name": "value" },
//                                  "contentLength": 10,   // announce this instead
//                                  "untilClose": true,    // no length: the close ends the body
//                                  "hangUpAfter": 100 } } } // send that many body bytes, then close
//
// A route's body is "json" (serialised), "body" (UTF-8 text), "file" (bytes of a file, read at
// request time) or "bytes" (that many bytes of a pattern). Unknown paths answer 404. Every
// request is reported before it is answered:
// {"event":"request","method":...,"target":...,"accept":...,"userAgent":...}
//
// Usage: node release-server.js --plain --plan=FILE
//        node release-server.js --tls --cert FILE --key FILE --plan=FILE

const fs = require('fs');
const http = require('http');
const https = require('https');
const { parseOptions, emit, tlsContext, listen } = require('./lib/harness');

const options = parseOptions(process.argv.slice(2));
const planFile = options.settings.plan;
if (!planFile) throw new Error('--plan=FILE is required');

function bodyOf(route) {
  if (route.json !== undefined) return Buffer.from(JSON.stringify(route.json));
  if (route.file !== undefined) return fs.readFileSync(route.file);
  if (route.bytes !== undefined) {
    const bytes = Buffer.alloc(route.bytes);
    for (let i = 0; i < bytes.length; i++) bytes[i] = 97 + (i % 26);
    return bytes;
  }
  return Buffer.from(route.body || '');
}

function answer(response, route) {
  const body = bodyOf(route);
  const headers = Object.assign({}, route.headers || {});
  if (!route.untilClose) {
    headers['Content-Length'] = String(route.contentLength !== undefined ? route.contentLength
                                                                         : body.length);
  }
  headers['Connection'] = 'close';
  // Headers are written as given: the fake must be able to send a wrong Content-Length.
  response.socket.write(`HTTP/1.1 ${route.status || 200} Status\r\n` +
                        Object.entries(headers).map(([n, v]) => `${n}: ${v}\r\n`).join('') +
                        '\r\n');
  const sent = route.hangUpAfter !== undefined ? body.subarray(0, route.hangUpAfter) : body;
  response.socket.end(sent);
}

function handle(request, response) {
  emit({ event: 'request', method: request.method, target: request.url,
         accept: request.headers['accept'] || null,
         userAgent: request.headers['user-agent'] || null });
  const path = new URL(request.url, 'http://fake').pathname;
  let plan;
  try {
    plan = JSON.parse(fs.readFileSync(planFile, 'utf8'));
  } catch (error) {
    response.writeHead(500, { 'Content-Type': 'text/plain' });
    response.end('bad plan: ' + error.message);
    return;
  }
  const route = (plan.routes || {})[path];
  if (!route) {
    response.writeHead(404, { 'Content-Type': 'text/plain' });
    response.end('no route ' + path);
    return;
  }
  answer(response, route);
}

const server = options.tls ? https.createServer(tlsContext(options), handle)
                           : http.createServer(handle);
// Failed handshakes are part of some tests (an untrusted certificate); they are not server errors.
server.on('tlsClientError', () => {});
listen(server, options);
