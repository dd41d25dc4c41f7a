// Router benchmark (not run by the tests): the same chat requests sent
// straight to a fake upstream, through the router, and through nginx as a
// plain keep-alive reverse proxy (the cost of one proxy hop on this machine),
// pass-through and translated, whole and streamed. For each case: the added
// latency at p50 and p99 (requests one at a time; added = through a proxy
// minus direct at the same percentile), the throughput and CPU per request
// with 32 connections, and the router/nginx ratios; the router's heap
// allocations per request (the whole process's, requests one at a time on a
// kept connection, when the router host counts them); then the cost per
// relayed event of a long stream. Rounds alternate the three paths, so drift in the
// machine's load hits all alike; ranges are over the rounds.
//
//   node bench/router_bench.js [requests per case, default 2000] [seconds of load, default 3] [rounds, default 3]
// Build the router host and the benchmark's fake upstream and load client
// first (a Release build: build/agent/router_host, build/agent/http_bench);
// nginx comes from scripts/setup (nginx-light). The router runs one thread
// per usable CPU (taskset decides which), or ROUTER_THREADS; nginx runs one
// worker, or NGINX_WORKERS (auto for one per core). Pin the whole run with
// taskset to compare on a given number of cores.
import { execFile, spawn } from 'node:child_process';
import { readFileSync } from 'node:fs';
import http from 'node:http';
import { availableParallelism } from 'node:os';
import { dirname, join } from 'node:path';
import { createInterface } from 'node:readline';
import { promisify } from 'node:util';

import { RouterHost, routerHostPath } from '../lib/router.js';
import { Nginx } from './nginx.js';

const N = Number(process.argv[2] ?? 2000);
const LOAD_SECONDS = Number(process.argv[3] ?? 3);
const ROUNDS = Number(process.argv[4] ?? 3);
const CONNECTIONS = 32;
const TICKS_PER_SECOND = 100;  // Linux's USER_HZ

// The fake upstream and the load client in C: in Node, either would be the bottleneck at 32 connections.
const HTTP_BENCH = join(dirname(routerHostPath()), 'http_bench');
const upstream = await (async () => {
  const child = spawn(HTTP_BENCH, ['upstream', '4'], { stdio: ['pipe', 'pipe', 'inherit'] });
  const first = await createInterface({ input: child.stdout })[Symbol.asyncIterator]().next();
  if (first.done) throw new Error(`${HTTP_BENCH} did not start`);
  return { port: Number(first.value), stop: () => child.stdin.end() };
})();
const ROUTER_THREADS = process.env.ROUTER_THREADS ? Number(process.env.ROUTER_THREADS) : null;
const router = await RouterHost.start({
  threads: ROUTER_THREADS,
  // Room for the benchmark's own connections beside the load, and for the long stream.
  limits: { 'max-connections': 128, 'max-upstream': 2 ** 30 },
  settings: {
    ollamaUrl: `http://127.0.0.1:${upstream.port}`,
    // A plain-HTTP connection on this machine, so both paths pay the same transport.
    connections: [{ id: 'conn-00000001', label: 'Bench', kind: 'openai_compatible',
      baseUrl: `http://127.0.0.1:${upstream.port}/v1`, models: ['gpt-bench'] }],
  },
  connectionKeys: { 'conn-00000001': 'sk-bench-0123456789' },
});
const nginx = await Nginx.start({ upstreamPort: upstream.port, workers: process.env.NGINX_WORKERS ?? 1 });

const agent = new http.Agent({ keepAlive: true, maxSockets: CONNECTIONS });

function post(port, path, headers, body) {
  return new Promise((resolve, reject) => {
    const req = http.request({ host: '127.0.0.1', port, path, method: 'POST', agent,
      headers: { 'content-type': 'application/json', 'content-length': Buffer.byteLength(body), ...headers } },
    (res) => {
      let bytes = 0;
      res.on('data', (d) => { bytes += d.length; });
      res.on('end', () => (res.statusCode === 200 ? resolve(bytes) : reject(new Error(`status ${res.statusCode}`))));
    });
    req.on('error', reject);
    req.end(body);
  });
}

// CPU time of processes so far, in seconds.
function cpuSeconds(pids) {
  let ticks = 0;
  for (const pid of pids) {
    try {
      const stat = readFileSync(`/proc/${pid}/stat`, 'utf8');
      const fields = stat.slice(stat.lastIndexOf(')') + 2).split(' ');
      ticks += Number(fields[11]) + Number(fields[12]);  // utime, stime
    } catch { /* gone */ }
  }
  return ticks / TICKS_PER_SECOND;
}

const messages = [{ role: 'system', content: 'You are terse.' }, { role: 'user', content: 'Say hello to the benchmark.' }];
const auth = { authorization: `Bearer ${router.key}` };
// `direct` is what reaches the upstream; nginx relays the same request unchanged.
const cases = [
  { name: 'pass-through, whole',
    direct: ['/v1/chat/completions', {}, { model: 'llama3', messages }],
    routed: ['/v1/chat/completions', auth, { model: 'llama3', messages }] },
  { name: 'pass-through, streamed',
    direct: ['/v1/chat/completions', {}, { model: 'llama3', messages, stream: true }],
    routed: ['/v1/chat/completions', auth, { model: 'llama3', messages, stream: true }] },
  // An Anthropic client served by the OpenAI-format upstream: what the router sends there is the direct request.
  { name: 'translated, whole',
    direct: ['/v1/chat/completions', {}, { model: 'gpt-bench', messages, stream: true,
      stream_options: { include_usage: true } }],
    routed: ['/v1/messages', auth, { model: 'gpt-bench', max_tokens: 100, system: 'You are terse.',
      messages: [messages[1]] }] },
  { name: 'translated, streamed',
    direct: ['/v1/chat/completions', {}, { model: 'gpt-bench', messages, stream: true,
      stream_options: { include_usage: true } }],
    routed: ['/v1/messages', auth, { model: 'gpt-bench', max_tokens: 100, system: 'You are terse.',
      messages: [messages[1]], stream: true }] },
];

const paths = {
  direct: (c) => [upstream.port, ...c.direct],
  router: (c) => [router.port, ...c.routed],
  nginx: (c) => [nginx.port, ...c.direct],
};
const processes = { direct: () => [], router: () => [router.child.pid], nginx: () => nginx.pids() };

function percentile(sorted, p) { return sorted[Math.min(sorted.length - 1, Math.floor(sorted.length * p))]; }

async function latencies([port, path, headers, body]) {
  const text = JSON.stringify(body);
  for (let i = 0; i < 200; i++) await post(port, path, headers, text);  // warm up
  const out = [];
  for (let i = 0; i < N; i++) {
    const start = process.hrtime.bigint();
    await post(port, path, headers, text);
    out.push(Number(process.hrtime.bigint() - start) / 1e6);
  }
  return out.sort((a, b) => a - b);
}

// Requests per second with 32 connections, and the proxy's CPU seconds per request.
async function throughput([port, path, headers, body], pids) {
  const args = ['load', String(port), String(LOAD_SECONDS), String(CONNECTIONS), path, JSON.stringify(body),
    ...Object.entries(headers).map(([k, v]) => `${k}: ${v}`)];
  const cpuBefore = cpuSeconds(pids);
  const { stdout } = await promisify(execFile)(HTTP_BENCH, args);
  const { requests, seconds } = JSON.parse(stdout);
  return { rate: requests / seconds, cpu: (cpuSeconds(pids) - cpuBefore) / requests };
}

const ms = (v) => v.toFixed(3);
const range = (values, f = ms) => {
  const lo = Math.min(...values), hi = Math.max(...values);
  return lo === hi ? f(lo) : `${f(lo)}-${f(hi)}`;
};
const ratio = (v) => v.toFixed(1);

console.log(`${N} sequential requests per case and path, then ${LOAD_SECONDS} s with ${CONNECTIONS} connections; ` +
  `${ROUNDS} rounds; ${availableParallelism()} usable CPUs; router threads ${ROUTER_THREADS ?? 'one per CPU'}, ` +
  `nginx workers ${process.env.NGINX_WORKERS ?? 1}`);
// Every path of every case once before anything is measured, so that no
// path pays for warming up Node's client or the processes' caches.
for (const c of cases) {
  for (const p of ['direct', 'router', 'nginx']) {
    const [port, path, headers, body] = paths[p](c);
    const text = JSON.stringify(body);
    for (let i = 0; i < 500; i++) await post(port, path, headers, text);
  }
}
const results = cases.map(() => []);
for (let round = 0; round < ROUNDS; round++) {
  for (const [i, c] of cases.entries()) {
    const lat = {}, load = {};
    // The order of the paths turns with the round.
    const order = ['direct', 'router', 'nginx'];
    for (let k = 0; k < round % 3; k++) order.push(order.shift());
    for (const p of order) lat[p] = await latencies(paths[p](c));
    for (const p of order) load[p] = await throughput(paths[p](c), processes[p]());
    const added = (p, q) => percentile(lat[p], q) - percentile(lat.direct, q);
    results[i].push({
      direct50: percentile(lat.direct, 0.5),
      router50: added('router', 0.5), router99: added('router', 0.99),
      nginx50: added('nginx', 0.5), nginx99: added('nginx', 0.99),
      routerRate: load.router.rate, nginxRate: load.nginx.rate, directRate: load.direct.rate,
      routerCpu: load.router.cpu * 1e6, nginxCpu: load.nginx.cpu * 1e6,
    });
  }
}
console.log('added latency in ms (router | nginx | ratio), throughput req/s (router | nginx | direct | ratio), ' +
  'CPU µs per request (router | nginx | ratio)');
for (const [i, c] of cases.entries()) {
  const r = results[i];
  const col = (k) => r.map((x) => x[k]);
  const div = (a, b) => r.map((x) => x[a] / x[b]);
  console.log(`${c.name.padEnd(24)} direct p50 ${range(col('direct50'))}\n` +
    `  p50  ${range(col('router50'))} | ${range(col('nginx50'))} | ${range(div('router50', 'nginx50'), ratio)}x\n` +
    `  p99  ${range(col('router99'))} | ${range(col('nginx99'))} | ${range(div('router99', 'nginx99'), ratio)}x\n` +
    `  rate ${range(col('routerRate'), (v) => v.toFixed(0))} | ${range(col('nginxRate'), (v) => v.toFixed(0))} | ` +
    `${range(col('directRate'), (v) => v.toFixed(0))} | ${range(div('routerRate', 'nginxRate'), (v) => v.toFixed(2))}x\n` +
    `  cpu  ${range(col('routerCpu'), (v) => v.toFixed(0))} | ${range(col('nginxCpu'), (v) => v.toFixed(0))} | ` +
    `${range(div('routerCpu', 'nginxCpu'), ratio)}x`);
}

// Heap allocations per request, counted by the router host around requests one at a time.
const ALLOCATION_REQUESTS = 1000;
const allocationLines = [];
for (const c of cases) {
  const [port, path, headers, body] = paths.router(c);
  const text = JSON.stringify(body);
  for (let i = 0; i < 50; i++) await post(port, path, headers, text);
  const started = await router.command('allocations start');
  if (!started.ok) break;  // a router host that does not count them
  for (let i = 0; i < ALLOCATION_REQUESTS; i++) await post(port, path, headers, text);
  const { allocations } = await router.command('allocations stop');
  if (allocations === undefined) break;
  allocationLines.push(`  ${c.name.padEnd(24)} ${(allocations / ALLOCATION_REQUESTS).toFixed(1)}`);
}
console.log(allocationLines.length ? `heap allocations per request in the router (${ALLOCATION_REQUESTS} requests one at a time)\n` +
  allocationLines.join('\n') : 'heap allocations per request: not counted by this router host');

// A long stream: 200,000 text events (the fake upstream's "long" answer),
// direct and through each proxy; the added time and the proxy's CPU time per event.
const longBody = JSON.stringify({ model: 'long', messages, stream: true });
const EVENTS = 200000;
const perEvent = { router: [], nginx: [] };
const cpuPerEvent = { router: [], nginx: [] };
for (let round = 0; round < ROUNDS; round++) {
  const took = {};
  for (const [p, port, headers] of [['direct', upstream.port, {}], ['router', router.port, auth], ['nginx', nginx.port, {}]]) {
    const cpuBefore = cpuSeconds(processes[p]());
    const start = process.hrtime.bigint();
    await post(port, '/v1/chat/completions', headers, longBody);
    took[p] = Number(process.hrtime.bigint() - start) / 1e3;
    if (p !== 'direct') cpuPerEvent[p].push((cpuSeconds(processes[p]()) - cpuBefore) * 1e6 / EVENTS);
  }
  perEvent.router.push((took.router - took.direct) / EVENTS);
  perEvent.nginx.push((took.nginx - took.direct) / EVENTS);
}
const us = (v) => v.toFixed(2);
console.log(`long stream (${EVENTS} events) per event: added µs router ${range(perEvent.router, us)}, ` +
  `nginx ${range(perEvent.nginx, us)}; CPU µs router ${range(cpuPerEvent.router, us)}, ` +
  `nginx ${range(cpuPerEvent.nginx, us)}`);

agent.destroy();
await nginx.stop();
await router.stop();
upstream.stop();
