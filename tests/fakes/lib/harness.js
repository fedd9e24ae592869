'use strict';
// Shared plumbing of the fake servers: command-line options, a TLS or plain TCP listener on a
// free loopback port, and the line protocol on standard output that the tests read.
//
// Every fake prints one JSON object per line on standard output. The first line is
// {"event":"listening","port":N}; later lines report what the server saw (requests, messages,
// close frames) so a test can assert on them. A fake exits when its standard input closes, so a
// test process that dies never leaves a server behind.

const fs = require('fs');
const net = require('net');
const tls = require('tls');

function parseOptions(argv) {
  const options = { tls: false, cert: null, key: null, host: '127.0.0.1', settings: {} };
  for (let i = 0; i < argv.length; i++) {
    const arg = argv[i];
    if (arg === '--tls') options.tls = true;
    else if (arg === '--plain') options.tls = false;
    else if (arg === '--cert') options.cert = argv[++i];
    else if (arg === '--key') options.key = argv[++i];
    else if (arg === '--host') options.host = argv[++i];
    else if (arg.startsWith('--') && arg.includes('=')) {
      const eq = arg.indexOf('=');
      options.settings[arg.slice(2, eq)] = arg.slice(eq + 1);
    } else {
      throw new Error('unknown argument: ' + arg);
    }
  }
  if (options.tls && (!options.cert || !options.key)) {
    throw new Error('--tls needs --cert and --key');
  }
  return options;
}

function emit(event) {
  process.stdout.write(JSON.stringify(event) + '\n');
}

function tlsContext(options) {
  return { cert: fs.readFileSync(options.cert), key: fs.readFileSync(options.key) };
}

// A raw TCP or TLS server; onConnection receives each (decrypted) socket.
function createStreamServer(options, onConnection) {
  if (options.tls) {
    const server = tls.createServer(tlsContext(options), onConnection);
    // Failed handshakes are part of some tests (bad certificates); they are not server errors.
    server.on('tlsClientError', () => {});
    return server;
  }
  return net.createServer(onConnection);
}

// Listens on a free port and announces it; also wires the exit conditions.
function listen(server, options, extra) {
  server.listen(0, options.host, () => {
    emit(Object.assign({ event: 'listening', port: server.address().port }, extra || {}));
  });
  process.stdin.on('end', () => process.exit(0));
  process.stdin.on('error', () => process.exit(0));
  process.stdin.resume();
  process.on('SIGTERM', () => process.exit(0));
  process.on('SIGINT', () => process.exit(0));
}

module.exports = { parseOptions, emit, tlsContext, createStreamServer, listen };
