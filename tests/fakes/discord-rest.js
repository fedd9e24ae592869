'use strict';
// Fake Discord REST API (HTTPS on Node's own http stack, or plain HTTP), scriptable per test.
//
// Usage:
//   node discord-rest.js [--tls --cert C --key K | --plain] [--scenario=FILE]
//                        [--token=TOKEN] [--gateway=URL] [--base=/api/v10]
//
//   --scenario=FILE  routes to load at start (same JSON as POST /_fake/routes below).
//   --token=TOKEN    when set, API requests without "Authorization: Bot TOKEN" get 401.
//   --gateway=URL    the "url" answered by GET /gateway and GET /gateway/bot.
//   --base=PATH      the API prefix (default "/api/v10"); routes are written without it, so
//                    KILN_DISCORD_API=https://127.0.0.1:<port>/api/v10 points a client here.
//
// Standard output (one JSON object per line, see lib/harness.js): first
//   {"event":"listening","port":N}
// then for every API request, printed before it is answered:
//   {"event":"request","seq":N,"time":<ms since 1970>,"method":"POST","path":"/api/v10/channels/1/messages",
//    "route":"/channels/1/messages","query":"a=1","headers":{"authorization":"Bot ...",...},
//    "rawHeaders":[[name,value],...],"bodyLength":N,"body":"<latin1 text, up to 1 MiB>",
//    "parts":[{"name":...,"filename":...,"contentType":...,"headers":{...},"data":"<latin1>"}],
//    "status":200}
// ("parts" only for multipart/form-data bodies; header names in "headers" are lower-case,
// "rawHeaders" keeps them as sent), and for control requests {"event":"control",...}.
//
// Routes. A route file or control body is {"routes":[RULE,...], "replace":false}. Later rules
// win over earlier ones; "replace" drops all earlier rules. A RULE:
//   {"method":"POST" | "*",                 (default "*")
//    "path":"/channels/1/messages",         exact path below the API prefix, or
//    "prefix":"/webhooks/",                 any path starting with this,
//    "responses":[RESPONSE,...],            used in order; the last one repeats
//    "bucket":{"id":"abc","limit":2,"windowMs":500,"global":false}}   optional, see below
// A RESPONSE:
//   {"status":200, "headers":{"x-ratelimit-remaining":"0",...},
//    "json":<any JSON value>  |  "body":"raw text"  |  "echo":true,
//    "delayMs":0, "close":false}
//   "echo" answers with the recorded request (the event object) as JSON; "close" drops the
//   connection without an answer (a transport failure); "delayMs" holds the answer back.
//   Statuses 204 and 304 are sent without a body.
//
// Buckets make the fake enforce a rate limit like Discord: every rule naming the same bucket id
// shares one window of "limit" requests per "windowMs". Answers carry x-ratelimit-limit,
// -remaining, -reset, -reset-after and -bucket headers; a request beyond the limit gets 429 with
// "retry-after" (fractional seconds), "x-ratelimit-scope", and the JSON body
// {"message":"You are being rate limited.","retry_after":S,"global":G}, where G (and
// "x-ratelimit-global: true") comes from the bucket's "global". The event of such a request has
// "limited":true. Scripted 429 RESPONSEs can carry the same headers by hand instead.
//
// Built in, below all rules: GET /gateway and /gateway/bot (the --gateway URL, 1 shard),
// GET /users/@me (a bot user). Anything else: 404 {"message":"404: Not Found","code":0}.
//
// Control (not under the API prefix, never recorded as requests):
//   POST /_fake/routes   body as above          -> {"rules":N}
//   POST /_fake/reset                           -> drops all rules and bucket windows
//   GET  /_fake/requests                        -> every recorded request event so far

const fs = require('fs');
const http = require('http');
const https = require('https');
const { parseOptions, emit, tlsContext, listen } = require('./lib/harness');

const options = parseOptions(process.argv.slice(2));
const settings = options.settings;
const apiBase = settings.base || '/api/v10';
const MAX_RECORDED_BODY = 1 << 20;

let rules = [];
let buckets = new Map();  // bucket id -> {windowStart, used}
let cursors = new Map();  // rule -> next response index
const recorded = [];
let seq = 0;

function addRoutes(plan) {
  if (plan.replace) {
    rules = [];
    cursors = new Map();
  }
  for (const rule of plan.routes || []) rules.push(rule);
  return rules.length;
}

if (settings.scenario) addRoutes(JSON.parse(fs.readFileSync(settings.scenario, 'utf8')));

function findRule(method, route) {
  for (let i = rules.length - 1; i >= 0; i--) {
    const rule = rules[i];
    const methodOk = !rule.method || rule.method === '*' || rule.method === method;
    const pathOk = rule.path !== undefined ? rule.path === route
                 : rule.prefix !== undefined ? route.startsWith(rule.prefix) : true;
    if (methodOk && pathOk) return rule;
  }
  return null;
}

function nextResponse(rule) {
  const list = rule.responses && rule.responses.length ? rule.responses : [{ status: 200 }];
  const index = cursors.get(rule) || 0;
  cursors.set(rule, index + 1);
  return list[Math.min(index, list.length - 1)];
}

function builtIn(method, route) {
  const gateway = settings.gateway || 'wss://127.0.0.1:1';
  if (method === 'GET' && route === '/gateway') return { status: 200, json: { url: gateway } };
  if (method === 'GET' && route === '/gateway/bot') {
    return { status: 200, json: { url: gateway, shards: 1, session_start_limit: {
      total: 1000, remaining: 999, reset_after: 14400000, max_concurrency: 1 } } };
  }
  if (method === 'GET' && route === '/users/@me') {
    return { status: 200, json: { id: '100000000000000001', username: 'ravelin-test',
                                  discriminator: '0', global_name: null, bot: true } };
  }
  return { status: 404, json: { message: '404: Not Found', code: 0 } };
}

// Applies a bucket's window to the response: rate-limit headers, or a 429 when it is used up.
function applyBucket(bucket, response) {
  const now = Date.now();
  let state = buckets.get(bucket.id);
  const windowMs = bucket.windowMs || 1000;
  if (!state || now >= state.windowStart + windowMs) {
    state = { windowStart: now, used: 0 };
    buckets.set(bucket.id, state);
  }
  const resetAfter = Math.max(0, state.windowStart + windowMs - now) / 1000;
  const common = {
    'x-ratelimit-bucket': bucket.id,
    'x-ratelimit-limit': String(bucket.limit),
    'x-ratelimit-reset': ((state.windowStart + windowMs) / 1000).toFixed(3),
    'x-ratelimit-reset-after': resetAfter.toFixed(3),
  };
  if (state.used >= bucket.limit) {
    const headers = Object.assign({}, common, {
      'x-ratelimit-remaining': '0',
      'retry-after': resetAfter.toFixed(3),
      'x-ratelimit-scope': bucket.global ? 'global' : 'user',
    });
    if (bucket.global) headers['x-ratelimit-global'] = 'true';
    return { limited: true, response: { status: 429, headers, json: {
      message: 'You are being rate limited.', retry_after: resetAfter, global: !!bucket.global } } };
  }
  state.used += 1;
  const headers = Object.assign({}, common,
                                { 'x-ratelimit-remaining': String(bucket.limit - state.used) });
  return { limited: false,
           response: Object.assign({}, response, {
             headers: Object.assign({}, headers, response.headers || {}) }) };
}

function parseMultipart(contentType, body) {
  const match = /boundary=(?:"([^"]+)"|([^;]+))/i.exec(contentType || '');
  if (!match) return undefined;
  const delimiter = Buffer.from('--' + (match[1] || match[2]));
  const parts = [];
  let at = body.indexOf(delimiter);
  while (at >= 0) {
    let start = at + delimiter.length;
    if (body.subarray(start, start + 2).toString() === '--') break;  // closing delimiter
    if (body.subarray(start, start + 2).toString() === '\r\n') start += 2;
    const next = body.indexOf(Buffer.concat([Buffer.from('\r\n'), delimiter]), start);
    if (next < 0) break;
    const part = body.subarray(start, next);
    const headEnd = part.indexOf('\r\n\r\n');
    const head = headEnd >= 0 ? part.subarray(0, headEnd).toString('latin1') : '';
    const data = headEnd >= 0 ? part.subarray(headEnd + 4) : Buffer.alloc(0);
    const headers = {};
    for (const line of head.split('\r\n')) {
      const colon = line.indexOf(':');
      if (colon > 0) headers[line.slice(0, colon).trim().toLowerCase()] = line.slice(colon + 1).trim();
    }
    const disposition = headers['content-disposition'] || '';
    const name = /\bname="([^"]*)"/.exec(disposition);
    const filename = /\bfilename="([^"]*)"/.exec(disposition);
    parts.push({ name: name ? name[1] : null, filename: filename ? filename[1] : null,
                 contentType: headers['content-type'] || null, headers,
                 data: data.toString('latin1') });
    at = next + 2;
  }
  return parts;
}

function pairs(rawHeaders) {
  const out = [];
  for (let i = 0; i + 1 < rawHeaders.length; i += 2) out.push([rawHeaders[i], rawHeaders[i + 1]]);
  return out;
}

function send(req, res, response, record) {
  const status = response.status || 200;
  const headers = Object.assign({}, response.headers || {});
  let body = '';
  if (response.echo) {
    body = JSON.stringify(record);
    headers['content-type'] = headers['content-type'] || 'application/json';
  } else if (response.json !== undefined) {
    body = JSON.stringify(response.json);
    headers['content-type'] = headers['content-type'] || 'application/json';
  } else if (response.body !== undefined) {
    body = String(response.body);
  }
  if (status === 204 || status === 304) body = '';
  const payload = Buffer.from(body, 'utf8');
  if (status !== 204 && status !== 304) headers['content-length'] = String(payload.length);
  res.writeHead(status, headers);
  res.end(payload);
}

function handleControl(req, res, url, body) {
  let reply = {};
  if (req.method === 'POST' && url.pathname === '/_fake/routes') {
    reply = { rules: addRoutes(JSON.parse(body.toString('utf8') || '{}')) };
  } else if (req.method === 'POST' && url.pathname === '/_fake/reset') {
    rules = [];
    cursors = new Map();
    buckets = new Map();
  } else if (req.method === 'GET' && url.pathname === '/_fake/requests') {
    reply = { requests: recorded };
  } else {
    res.writeHead(404, { 'content-type': 'application/json' });
    res.end('{"message":"no such control"}');
    return;
  }
  emit({ event: 'control', method: req.method, path: url.pathname });
  const text = JSON.stringify(reply);
  res.writeHead(200, { 'content-type': 'application/json',
                       'content-length': String(Buffer.byteLength(text)) });
  res.end(text);
}

function handleApi(req, res, url, body) {
  const route = url.pathname.startsWith(apiBase) ? url.pathname.slice(apiBase.length) || '/'
                                                 : url.pathname;
  const record = {
    event: 'request', seq: ++seq, time: Date.now(), method: req.method, path: url.pathname, route,
    query: url.search.startsWith('?') ? url.search.slice(1) : '',
    headers: req.headers, rawHeaders: pairs(req.rawHeaders), bodyLength: body.length,
    body: body.length <= MAX_RECORDED_BODY ? body.toString('latin1') : '',
  };
  const contentType = req.headers['content-type'] || '';
  if (contentType.toLowerCase().startsWith('multipart/form-data')) {
    record.parts = parseMultipart(contentType, body);
  }

  let response;
  const expected = settings.token ? 'Bot ' + settings.token : null;
  if (expected && req.headers.authorization !== expected) {
    response = { status: 401, json: { message: '401: Unauthorized', code: 0 } };
  } else {
    const rule = findRule(req.method, route);
    response = rule ? nextResponse(rule) : builtIn(req.method, route);
    if (rule && rule.bucket && !response.close) {
      const applied = applyBucket(rule.bucket, response);
      response = applied.response;
      if (applied.limited) record.limited = true;
    }
  }
  record.status = response.close ? 0 : (response.status || 200);
  recorded.push(record);
  emit(record);

  const answer = () => {
    if (response.close) req.socket.destroy();
    else send(req, res, response, record);
  };
  if (response.delayMs) setTimeout(answer, response.delayMs);
  else answer();
}

function onRequest(req, res) {
  const chunks = [];
  req.on('data', (chunk) => chunks.push(chunk));
  req.on('end', () => {
    const body = Buffer.concat(chunks);
    const url = new URL(req.url, 'http://fake');
    try {
      if (url.pathname.startsWith('/_fake/')) handleControl(req, res, url, body);
      else handleApi(req, res, url, body);
    } catch (error) {
      emit({ event: 'fake-error', message: String(error && error.stack || error) });
      if (!res.headersSent) res.writeHead(500, { 'content-type': 'text/plain' });
      res.end(String(error));
    }
  });
  req.on('error', () => {});
}

const server = options.tls ? https.createServer(tlsContext(options), onRequest)
                           : http.createServer(onRequest);
server.on('tlsClientError', () => {});
server.on('clientError', (error, socket) => socket.destroy());
// Our client opens a connection per request; keep none of them around.
server.keepAliveTimeout = 1;

listen(server, options);
