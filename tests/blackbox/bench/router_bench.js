// Router benchmark (not run by the tests): the same chat requests sent
// straight to a fake upstream and through the router, pass-through and
// translated, whole and streamed. Prints the router's added latency at p50
// and p99 (requests one at a time) and its throughput with 32 connections.
//
//   node bench/router_bench.js [requests per case, default 2000] [seconds of load, default 3]
// Build the router host first (a Release build: build/agent/router_host).
import http from 'node:http';

import { FakeUpstream } from '../lib/fake_upstream.js';
import { RouterHost } from '../lib/router.js';

const N = Number(process.argv[2] ?? 2000);
const LOAD_SECONDS = Number(process.argv[3] ?? 3);
const CONNECTIONS = 32;

const upstream = await new FakeUpstream({ ollamaModels: ['llama3'] }).start();
const router = await RouterHost.start({
  threads: Number(process.env.ROUTER_THREADS ?? 2),
  limits: {},
  settings: {
    ollamaUrl: `http://127.0.0.1:${upstream.port}`,
    // A plain-HTTP connection on this machine, so both paths pay the same transport.
    connections: [{ id: 'conn-00000001', label: 'Bench', kind: 'openai_compatible',
      baseUrl: `http://127.0.0.1:${upstream.port}/v1`, models: ['gpt-bench'] }],
  },
  connectionKeys: { 'conn-00000001': 'sk-bench-0123456789' },
});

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

const messages = [{ role: 'system', content: 'You are terse.' }, { role: 'user', content: 'Say hello to the benchmark.' }];
const auth = { authorization: `Bearer ${router.key}` };
const cases = [
  { name: 'pass-through, whole', stream: false,
    direct: [upstream.port, '/v1/chat/completions', {}, { model: 'llama3', messages }],
    routed: [router.port, '/v1/chat/completions', auth, { model: 'llama3', messages }] },
  { name: 'pass-through, streamed', stream: true,
    direct: [upstream.port, '/v1/chat/completions', {}, { model: 'llama3', messages, stream: true }],
    routed: [router.port, '/v1/chat/completions', auth, { model: 'llama3', messages, stream: true }] },
  // An Anthropic client served by the OpenAI-format upstream: what the router sends there is the direct request.
  { name: 'translated, whole', stream: false,
    direct: [upstream.port, '/v1/chat/completions', {}, { model: 'gpt-bench', messages, stream: true,
      stream_options: { include_usage: true } }],
    routed: [router.port, '/v1/messages', auth, { model: 'gpt-bench', max_tokens: 100, system: 'You are terse.',
      messages: [messages[1]] }] },
  { name: 'translated, streamed', stream: true,
    direct: [upstream.port, '/v1/chat/completions', {}, { model: 'gpt-bench', messages, stream: true,
      stream_options: { include_usage: true } }],
    routed: [router.port, '/v1/messages', auth, { model: 'gpt-bench', max_tokens: 100, system: 'You are terse.',
      messages: [messages[1]], stream: true }] },
];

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

async function throughput([port, path, headers, body]) {
  const text = JSON.stringify(body);
  const end = Date.now() + LOAD_SECONDS * 1000;
  let done = 0;
  await Promise.all(Array.from({ length: CONNECTIONS }, async () => {
    while (Date.now() < end) {
      await post(port, path, headers, text);
      done++;
    }
  }));
  return done / LOAD_SECONDS;
}

const fmt = (ms) => `${ms.toFixed(3)} ms`;
console.log(`${N} sequential requests per case, then ${LOAD_SECONDS} s with ${CONNECTIONS} connections`);
for (const c of cases) {
  // Interleaved rounds, so drift in the machine's load hits both sides alike.
  const direct = await latencies(c.direct);
  const routed = await latencies(c.routed);
  const directRate = await throughput(c.direct);
  const routedRate = await throughput(c.routed);
  const p50 = percentile(routed, 0.5) - percentile(direct, 0.5);
  const p99 = percentile(routed, 0.99) - percentile(direct, 0.99);
  console.log(`${c.name.padEnd(24)} added p50 ${fmt(p50)}  p99 ${fmt(p99)}  ` +
    `(direct p50 ${fmt(percentile(direct, 0.5))}, routed p50 ${fmt(percentile(routed, 0.5))})  ` +
    `throughput ${routedRate.toFixed(0)} req/s (direct ${directRate.toFixed(0)} req/s)`);
}

agent.destroy();
await router.stop();
await upstream.stop();
