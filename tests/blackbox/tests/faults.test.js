// Load and faults: upstreams that stall, reset or answer garbage, clients
// that stop reading or leave, the connection cap under load, a shutdown in
// the middle of a stream and a change of port. Afterwards the router still
// answers, and the audit lines add up to the chat requests made.
import assert from 'node:assert/strict';
import net from 'node:net';
import { after, before, test } from 'node:test';

import { connect, readUntilClose } from '../lib/raw.js';
import { RouterHost, TEST_LIMITS } from '../lib/router.js';
import { OPENAI_CONN, startWorld } from '../lib/setup.js';

let world;
let chats = 0;

before(async () => { world = await startWorld(); });
after(async () => world.stop());

const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function chat(model, { stream = false, anthropic = false, signal } = {}) {
  chats++;
  const path = anthropic ? '/v1/messages' : '/v1/chat/completions';
  const body = { model, stream, max_tokens: 50, messages: [{ role: 'user', content: 'hi' }] };
  return fetch(`${world.router.origin}${path}`, {
    method: 'POST', signal, body: JSON.stringify(body),
    headers: { 'content-type': 'application/json', authorization: `Bearer ${world.router.key}` },
  });
}

// A raw streamed chat request whose reader never reads.
async function stuckStream(model) {
  chats++;
  const socket = await connect(world.router.port);
  socket.pause();
  const body = JSON.stringify({ model, stream: true, messages: [{ role: 'user', content: 'hi' }] });
  socket.write(`POST /v1/chat/completions HTTP/1.1\r\nHost: 127.0.0.1:${world.router.port}\r\n` +
    `Authorization: Bearer ${world.router.key}\r\nContent-Type: application/json\r\n` +
    `Content-Length: ${Buffer.byteLength(body)}\r\n\r\n${body}`);
  return socket;
}

function lastAuditFor(lines, model) {
  return [...lines].reverse().find((l) => l.detail.includes(`model=${model} `));
}

test('upstreams that stall, reset or answer garbage fail over or fail cleanly', async () => {
  // Ollama and the Anthropic connection both stall: each attempt is cut at the first-byte limit.
  let r = await chat('stall-head');
  assert.equal(r.status, 502);
  const message = (await r.json()).error.message;
  assert.match(message, /^All 2 backend\(s\) failed: Ollama is not reachable at .*; Fake Anthropic did not answer in time$/);
  r = await chat('reset');
  assert.equal(r.status, 502);
  assert.match((await r.json()).error.message, /Fake Anthropic could not be reached|Fake Anthropic dropped the connection/);
  // A translated answer that cannot be decoded is the upstream's refusal.
  r = await chat('oa-garbage', { anthropic: true });
  assert.equal(r.status, 502);
  assert.equal((await r.json()).error.message, 'Fake OpenAI The backend sent a malformed stream event.');
});

test('once streaming, an upstream failure ends the stream with the error frame', async () => {
  for (const [model, anthropic] of [['reset-mid', false], ['stall-stream', true], ['oa-stall-stream', true]]) {
    const r = await chat(model, { stream: true, anthropic });
    assert.equal(r.status, 200, model);
    const text = await r.text();
    if (anthropic) {
      assert.match(text, /event: error\ndata: {"error":{"message":"The upstream stream was interrupted.","type":"api_error"},"type":"error"}\n\n$/);
    } else {
      assert.match(text, /data: {"error":{"code":"stream_interrupted","message":"The upstream stream was interrupted.","param":null,"type":"api_error"}}\n\n$/);
      assert.doesNotMatch(text, /\[DONE\]/);
    }
  }
  const lines = await world.router.waitForAudit(chats);
  for (const model of ['reset-mid', 'stall-stream', 'oa-stall-stream'])
    assert.match(lastAuditFor(lines, model).detail, /status=200 .* ended=stream_error$/);
});

test('a client that leaves while the router waits is recorded, and the upstream is closed', async () => {
  const abortedBefore = world.ollama.aborted;
  const controller = new AbortController();
  const pending = chat('stall-head', { signal: controller.signal }).catch((e) => e);
  await sleep(300);
  controller.abort();
  await pending;
  const lines = await world.router.waitForAudit(chats);
  assert.match(lastAuditFor(lines, 'stall-head').detail, /backend=- status=0 attempts=0 in=\? out=\? ms=\d+ ended=client_closed$/);
  for (let i = 0; i < 50 && world.ollama.aborted === abortedBefore; i++) await sleep(20);
  assert.equal(world.ollama.aborted, abortedBefore + 1, 'the upstream request was dropped');
});

test('the whole run is cut at its time limit with 504, and the upstream request is dropped', async () => {
  // A router of its own whose run limit comes long before the first-byte limit.
  const host = await RouterHost.start({
    settings: { ollamaUrl: `http://127.0.0.1:${world.ollama.port}` },
    limits: { ...TEST_LIMITS, 'first-byte': 5000, total: 400 },
  });
  try {
    const abortedBefore = world.ollama.aborted;
    const started = Date.now();
    const r = await fetch(`${host.origin}/v1/chat/completions`, {
      method: 'POST', body: JSON.stringify({ model: 'stall-head', messages: [{ role: 'user', content: 'hi' }] }),
      headers: { 'content-type': 'application/json', authorization: `Bearer ${host.key}` },
    });
    assert.equal(r.status, 504);
    const { error } = await r.json();
    assert.equal(error.message, 'No backend answered before the request timed out.');
    assert.equal(error.code, 'upstream_timeout');
    const took = Date.now() - started;
    assert.ok(took >= 350 && took < 3000, `after ${took} ms`);
    const lines = await host.waitForAudit(1);
    assert.equal(lines.length, 1);
    assert.match(lines[0].detail, /model=stall-head backend=- status=504 attempts=0 in=\? out=\? ms=\d+$/);
    for (let i = 0; i < 50 && world.ollama.aborted === abortedBefore; i++) await sleep(20);
    assert.equal(world.ollama.aborted, abortedBefore + 1, 'the upstream request was dropped');
  } finally {
    await host.stop();
  }
});

test('a client that stops reading a stream is cut off after the write limit', async () => {
  const abortedBefore = world.ollama.aborted;
  const before = chats;
  const started = Date.now();
  const socket = await stuckStream('long');
  // The router gives up on the write, drops the connection and records the
  // request; the unread socket itself cannot tell, so watch the record.
  const lines = await world.router.waitForAudit(before + 1, 25000);
  socket.destroy();
  const line = lastAuditFor(lines, 'long');
  assert.ok(line, 'the request was recorded');
  assert.match(line.detail, /status=200 .* ended=client_closed$/);
  const took = Date.now() - started;
  assert.ok(took < 25000, `after ${took} ms`);
  console.log(`stuck reader cut off after ${took} ms`);
  for (let i = 0; i < 50 && world.ollama.aborted === abortedBefore; i++) await sleep(20);
  assert.equal(world.ollama.aborted, abortedBefore + 1, 'the upstream stream was closed too');
});

test('33 concurrent connections: 32 are served, the 33rd is closed at once', async () => {
  const streams = [];
  for (let i = 0; i < 32; i++) streams.push(chat('slow', { stream: true }));
  await sleep(150);
  const extra = await connect(world.router.port);
  const refused = await readUntilClose(extra, 1000);
  assert.ok(refused.closed);
  assert.equal(refused.data, '');
  const bodies = await Promise.all(streams.map(async (p) => (await p).text()));
  for (const body of bodies) assert.match(body, /Hello from slow[\s\S]*data: \[DONE\]\n\n$/);
});

test('shutting down mid-stream closes the stream; the request is recorded as client_closed', async () => {
  const r = await chat('stall-stream', { stream: true });
  assert.equal(r.status, 200);
  const reader = r.body.getReader();
  await reader.read();  // the first event arrived
  assert.equal((await world.router.command('disable')).ok, true);
  await assert.rejects(async () => { for (;;) if ((await reader.read()).done) break; });
  const lines = await world.router.waitForAudit(chats);
  assert.match(lastAuditFor(lines, 'stall-stream').detail, /status=200 .* ended=client_closed$/);
  const enabled = await world.router.command('enable');
  assert.equal(enabled.ok, true);
});

test('a change of port binds the new port first and keeps the breaker open', async () => {
  // Three failures open the OpenAI connection's breaker; the fourth request finds no backend.
  for (let i = 0; i < 3; i++) assert.equal((await chat('oa-fail-503')).status, 502);
  let r = await chat('oa-fail-503');
  assert.equal(r.status, 503);
  assert.equal(r.headers.get('retry-after'), '60');
  const oldPort = world.router.port;
  const moved = await world.router.command('set-port 0');
  assert.equal(moved.ok, false, 'port 0 is refused by the port check');
  const freePort = await new Promise((resolve) => {
    const probe = net.createServer().listen(0, '127.0.0.1', () => {
      const { port } = probe.address();
      probe.close(() => resolve(port));
    });
  });
  const changed = await world.router.command(`set-port ${freePort}`);
  assert.equal(changed.ok, true, JSON.stringify(changed));
  assert.equal(world.router.port, freePort);
  r = await chat('oa-fail-503');
  assert.equal(r.status, 503, 'the breaker state came along');
  await assert.rejects(connect(oldPort), /ECONNREFUSED/, 'the old port is closed');
});

test('afterwards the router still answers and the audit lines add up', async () => {
  const r = await chat('llama3');
  assert.equal(r.status, 200);
  assert.equal((await r.json()).choices[0].message.content, 'Hello from llama3');
  const lines = await world.router.waitForAudit(chats);
  assert.equal(lines.length, chats);
  assert.equal(new Set(lines.map((l) => l.callId)).size, chats, 'one line per request id');
  assert.ok(lines.some((l) => l.detail.includes(`backend=- status=503`)));
  assert.ok(!lines.some((l) => l.detail.includes(OPENAI_CONN) && l.ok));
});
