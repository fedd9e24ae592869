// Local TLS server for the TLS client tests, built only on Node's own tls/net modules.
//
// Usage: node tls.js --cert server.pem --key server-key.pem [--mode MODE]
//                           [--size N] [--max-version TLSv1.2] [--host 127.0.0.1]
// Prints {"event":"listening","port":N} once it accepts connections (the line FakeServer in
// tests/support/fake_server.hpp waits for); exits when standard input closes.
//
// Modes (per connection):
//   echo          echo every byte back (default)
//   greet         send "hello from tls server" right after the handshake, then echo
//   big           send N (--size) bytes of the pattern i % 251, then close with close_notify
//   drop          send "partial data", then close the TCP connection without close_notify
//   silent        complete the handshake and send nothing
//   request-cert  ask the client for a certificate (not required), then echo
//   hangup        plain TCP: close the connection as soon as the client hello arrives
//   plaintext     plain TCP: answer the client hello with an HTTP error response
//   renegotiate   (TLS 1.2) send a HelloRequest, then "after renegotiation"
'use strict';

const fs = require('fs');
const net = require('net');
const tls = require('tls');

function parseArgs(argv) {
  const options = { mode: 'echo', size: 0, host: '127.0.0.1' };
  for (let i = 0; i < argv.length; i += 2) {
    const name = argv[i].replace(/^--/, '');
    options[name.replace(/-([a-z])/g, (_, c) => c.toUpperCase())] = argv[i + 1];
  }
  options.size = Number(options.size || 0);
  return options;
}

function pattern(size) {
  const data = Buffer.alloc(size);
  for (let i = 0; i < size; i++) data[i] = i % 251;
  return data;
}

function handleSecure(socket, options) {
  socket.on('error', () => {});
  switch (options.mode) {
    case 'greet':
      socket.write('hello from tls server');
      socket.pipe(socket);
      break;
    case 'big':
      socket.end(pattern(options.size));
      break;
    case 'silent':
      break;
    case 'renegotiate':
      socket.renegotiate({ rejectUnauthorized: false }, () => {});
      socket.write('after renegotiation');
      break;
    default:
      socket.pipe(socket);
  }
}

function main() {
  const options = parseArgs(process.argv.slice(2));
  let server;
  if (options.mode === 'hangup') {
    server = net.createServer((socket) => {
      socket.on('error', () => {});
      socket.once('data', () => socket.destroy());
    });
  } else if (options.mode === 'plaintext') {
    server = net.createServer((socket) => {
      socket.on('error', () => {});
      socket.once('data', () => socket.end('HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n'));
    });
  } else if (options.mode === 'drop') {
    // A plain TCP server that wraps each connection, so the raw socket can be destroyed under
    // the TLS layer.
    const context = tls.createSecureContext({
      cert: fs.readFileSync(options.cert),
      key: fs.readFileSync(options.key),
    });
    server = net.createServer((raw) => {
      raw.on('error', () => {});
      const socket = new tls.TLSSocket(raw, { isServer: true, secureContext: context });
      socket.on('error', () => {});
      socket.on('secure', () => {
        socket.write('partial data', () => setTimeout(() => raw.destroy(), 50));
      });
    });
  } else {
    const serverOptions = {
      cert: fs.readFileSync(options.cert),
      key: fs.readFileSync(options.key),
    };
    if (options.maxVersion) serverOptions.maxVersion = options.maxVersion;
    if (options.mode === 'renegotiate') serverOptions.maxVersion = 'TLSv1.2';
    if (options.mode === 'request-cert') {
      serverOptions.requestCert = true;
      serverOptions.rejectUnauthorized = false;
    }
    server = tls.createServer(serverOptions, (socket) => handleSecure(socket, options));
    server.on('tlsClientError', () => {});
  }
  server.listen(0, options.host, () => {
    process.stdout.write(JSON.stringify({ event: 'listening', port: server.address().port }) + '\n');
  });
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('close', () => process.exit(0));
  process.stdin.resume();
}

main();
