'use strict';
// @discordjs/ws side of bench/gateway_bench.sh: a WebSocketManager (one shard, JSON, no
// compression) with a counting dispatch listener, the Node.js counterpart of
// bench/gateway_bench.lua. The gateway URL comes from BENCH_GATEWAY in place of GET /gateway/bot.
// Destroys itself when the fake gateway says the flood is over.
const { WebSocketManager, WebSocketShardEvents } = require('@discordjs/ws');

const gatewayInformation = {
  url: process.env.BENCH_GATEWAY,
  shards: 1,
  session_start_limit: { total: 1000, remaining: 1000, reset_after: 60000, max_concurrency: 1 },
};

const manager = new WebSocketManager({
  token: 'b'.repeat(40),
  intents: 33281,
  rest: { get: async () => gatewayInformation },
});

let count = 0;
let cpuStart = null;
manager.on(WebSocketShardEvents.Dispatch, (payload) => {
  if (payload.t === 'MESSAGE_CREATE') {
    count += 1;
    if (count === 1) cpuStart = process.cpuUsage();
  } else if (payload.t === 'BENCH_DONE') {
    const cpu = cpuStart ? process.cpuUsage(cpuStart) : { user: 0, system: 0 };
    console.log(`delivered ${count} events, process CPU during the flood ` +
                `${((cpu.user + cpu.system) / 1e6).toFixed(3)} s`);
    manager.destroy().then(() => process.exit(0));
  }
});

manager.connect();
