'use strict';
// Fake Invidious instance (plain HTTP or TLS) for the music search fallback.
//
// Usage: node invidious.js [--plain | --tls --cert C --key K] [--mode=ok|error|empty|video-error]
//   ok           GET /api/v1/search answers a channel and then a video; GET /api/v1/videos/<id>
//                answers the video with several adaptive formats
//   error        every request gets 500
//   empty        the search finds nothing
//   video-error  the search finds a video, the video request gets 404
//
// Standard output (see lib/harness.js): {"event":"listening","port":N}, then for every request
// {"event":"request","method":"GET","path":"/api/v1/search","query":"type=video&q=...",
//  "headers":{...}} printed before it is answered.
const http = require('http');
const https = require('https');
const harness = require('./lib/harness');

const options = harness.parseOptions(process.argv.slice(2));
const mode = options.settings.mode || 'ok';

const searchResults = [
  { type: 'channel', author: 'Some channel' },
  { type: 'video', videoId: 'vid-_9', title: 'Search title', lengthSeconds: 61,
    author: 'Search author' },
];

const video = {
  title: 'Video title',
  lengthSeconds: 215,
  author: 'Video author',
  videoThumbnails: [{ url: 'https://img.example/maxres.jpg' }, { url: 'https://img.example/2.jpg' }],
  adaptiveFormats: [
    { type: 'video/mp4; codecs="avc1"', bitrate: '900000', url: 'https://media.example/video' },
    { type: 'audio/mp4; codecs="mp4a"', bitrate: '128000', url: 'https://media.example/a128' },
    { mimeType: 'audio/webm; codecs="opus"', bitrate: '160000', url: 'https://media.example/a160' },
    { type: 'audio/webm; codecs="opus"', bitrate: 160000, url: 'https://media.example/a160-late' },
  ],
};

function answer(response, status, body) {
  const text = JSON.stringify(body);
  response.writeHead(status, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(text) });
  response.end(text);
}

function handle(request, response) {
  const [path, query] = request.url.split('?');
  harness.emit({ event: 'request', method: request.method, path, query: query || '',
    headers: request.headers });
  if (mode === 'error') return answer(response, 500, { error: 'broken' });
  if (path === '/api/v1/search') return answer(response, 200, mode === 'empty' ? [] : searchResults);
  if (path.startsWith('/api/v1/videos/')) {
    if (mode === 'video-error') return answer(response, 404, { error: 'not found' });
    return answer(response, 200, Object.assign({ videoId: decodeURIComponent(path.slice(15)) }, video));
  }
  answer(response, 404, { error: 'unknown' });
}

const server = options.tls
  ? https.createServer(harness.tlsContext(options), handle)
  : http.createServer(handle);
harness.listen(server, options);
