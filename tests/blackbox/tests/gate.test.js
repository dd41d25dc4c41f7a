// The request gate and the connection limits, with raw sockets and plain
// fetch: Host, Origin and key checks in both error styles, routes, the
// header time limit, oversized heads and the connection cap.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import { connect, rawRequest, readUntilClose } from '../lib/raw.js';
import { startWorld } from '../lib/setup.js';

let world;
before(async () => { world = await startWorld(); });
after(async () => world.stop());

function request({ method = 'GET', path = '/v1/models', host, headers = {}, body = '' } = {}) {
  const lines = [`${method} ${path} HTTP/1.1`, `Host: ${host ?? `127.0.0.1:${world.router.port}`}`, 'Connection: close'];
  for (const [k, v] of Object.entries(headers)) lines.push(`${k}: ${v}`);
  if (body) lines.push(`Content-Length: ${Buffer.byteLength(body)}`);
  return rawRequest(world.router.port, `${lines.join('\r\n')}\r\n\r\n${body}`);
}

const key = () => ({ authorization: `Bearer ${world.router.key}` });

test('the Host header must name the router itself', async () => {
  const port = world.router.port;
  const cases = [
    [`LOCALHOST:${port}`, 200], [` 127.0.0.1:${port} `, 200], ['127.0.0.1', 403], [`127.0.0.1:${port + 1}`, 403],
    [`[::1]:${port}`, 403], [`example.com:${port}`, 403],
  ];
  for (const [host, status] of cases) {
    const r = await request({ host, headers: key() });
    assert.equal(r.status, status, host);
  }
  const twice = await rawRequest(port,
    `GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:${port}\r\nHost: 127.0.0.1:${port}\r\nAuthorization: Bearer ${world.router.key}\r\nConnection: close\r\n\r\n`);
  assert.equal(twice.status, 403);
});

test('refusals in each style, in order: Host, Origin, key, then path and method', async () => {
  const cases = [
    // [request, status, body]
    [{ headers: { ...key(), origin: 'null' } }, 403,
      '{"error":{"code":"forbidden","message":"Request rejected.","param":null,"type":"permission_error"}}'],
    [{ headers: { ...key(), 'anthropic-version': '2023-06-01', origin: 'app://localhost' } }, 403,
      '{"error":{"message":"Request rejected.","type":"permission_error"},"type":"error"}'],
    [{ path: '/nowhere' }, 401,
      '{"error":{"code":"invalid_api_key","message":"Invalid or missing API key.","param":null,"type":"authentication_error"}}'],
    [{ path: '/v1/messages', headers: { authorization: 'Basic x' } }, 401,
      '{"error":{"message":"Invalid or missing API key.","type":"authentication_error"},"type":"error"}'],
    [{ path: '/v1/model', headers: key() }, 404,
      '{"error":{"code":"not_found","message":"Unknown path. This router serves /v1/chat/completions, /v1/messages and /v1/models.","param":null,"type":"not_found_error"}}'],
    [{ path: '/v1/models/', headers: key() }, 404, null],
    [{ method: 'POST', path: '/v1/models', headers: key() }, 405, null],
    [{ method: 'GET', path: '/v1/messages', headers: key() }, 405,
      '{"error":{"message":"Method not allowed for this path.","type":"invalid_request_error"},"type":"error"}'],
    [{ method: 'OPTIONS', path: '/v1/chat/completions', headers: { ...key(), origin: 'https://evil.example' } }, 403, null],
  ];
  for (const [req, status, body] of cases) {
    const r = await request(req);
    assert.equal(r.status, status, JSON.stringify(req));
    if (body) assert.equal(r.body, body);
    assert.match(r.head, /cache-control: no-store/i);
    assert.match(r.head, /x-content-type-options: nosniff/i);
    assert.doesNotMatch(r.head, /access-control/i);
  }
});

test('either key header admits, whatever the other holds', async () => {
  const cases = [
    [{ 'x-api-key': world.router.key, authorization: 'Bearer wrong' }, 200],
    [{ 'x-api-key': 'wrong', authorization: `BEARER   ${world.router.key}  ` }, 200],
    [{ authorization: world.router.key }, 401],
    [{}, 401],
  ];
  for (const [headers, status] of cases) assert.equal((await request({ headers })).status, status);
});

test('chat bodies are checked before any backend is asked', async () => {
  const post = (body, headers = {}) =>
    request({ method: 'POST', path: '/v1/chat/completions?x=1', headers: { ...key(), 'content-type': 'application/json', ...headers }, body });
  const cases = [
    ['[1,2]', 400, 'Request body must be a JSON object.'],
    ['{"model":5}', 400, 'The request needs a "model" string (use "auto" to let the router choose).'],
    ['{"model":""}', 400, 'The request needs a "model" string (use "auto" to let the router choose).'],
    [JSON.stringify({ model: 'é'.repeat(201) }), 400, 'The request needs a "model" string (use "auto" to let the router choose).'],
    ['{"model":"llama3","stream":"yes"}', 400, '"stream" must be true or false.'],
  ];
  for (const [body, status, message] of cases) {
    const r = await post(body);
    assert.equal(r.status, status, body.slice(0, 40));
    assert.equal(JSON.parse(r.body).error.message, message);
  }
  const tooLarge = await rawRequest(world.router.port,
    `POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:${world.router.port}\r\nx-api-key: ${world.router.key}\r\nContent-Length: 16777217\r\n\r\n`);
  assert.equal(tooLarge.status, 413);
  // A body that never arrives in full.
  const slow = await rawRequest(world.router.port,
    `POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:${world.router.port}\r\nx-api-key: ${world.router.key}\r\nContent-Length: 100\r\n\r\n{"mo`);
  assert.equal(slow.status, 408);
});

test('a head that never completes is dropped after the header limit, without a reply', async () => {
  const socket = await connect(world.router.port);
  socket.write('GET /v1/models HTTP/1.1\r\nHost: 127.0');
  const { data, closed, ms } = await readUntilClose(socket);
  assert.equal(data, '');
  assert.ok(closed);
  assert.ok(ms >= 900 && ms < 3000, `closed after ${ms} ms`);
});

test('oversized and malformed heads are refused by the HTTP layer', async () => {
  const big = await rawRequest(world.router.port,
    `GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:${world.router.port}\r\nX-Big: ${'a'.repeat(70000)}\r\n\r\n`);
  assert.equal(big.status, 431);
  const longTarget = await rawRequest(world.router.port, `GET /${'a'.repeat(70000)} HTTP/1.1\r\n\r\n`);
  assert.equal(longTarget.status, 414);
  const bad = await rawRequest(world.router.port, 'NOT HTTP AT ALL\r\n\r\n');
  assert.equal(bad.status, 400);
  const badLength = await rawRequest(world.router.port,
    `POST /v1/messages HTTP/1.1\r\nHost: 127.0.0.1:${world.router.port}\r\nContent-Length: 5\r\nContent-Length: 6\r\n\r\nhello`);
  assert.equal(badLength.status, 400);
});

test('the 33rd connection is closed at once; a freed slot admits the next', async () => {
  const held = [];
  for (let i = 0; i < 32; i++) held.push(await connect(world.router.port));
  await new Promise((r) => setTimeout(r, 50));
  const extra = await connect(world.router.port);
  const refused = await readUntilClose(extra, 800);
  assert.ok(refused.closed, 'closed by the router');
  assert.equal(refused.data, '', 'without a byte');
  held.pop().destroy();
  await new Promise((r) => setTimeout(r, 50));
  const next = await fetch(`${world.router.origin}/v1/models`, { headers: key() });
  assert.equal(next.status, 200);
  for (const s of held) s.destroy();
});

test('idle keep-alive connections are closed after the header limit', async () => {
  const socket = await connect(world.router.port);
  socket.write(`GET /v1/models HTTP/1.1\r\nHost: 127.0.0.1:${world.router.port}\r\nAuthorization: Bearer ${world.router.key}\r\n\r\n`);
  const { data, closed, ms } = await readUntilClose(socket);
  assert.match(data, /^HTTP\/1.1 200/);
  assert.ok(closed && ms >= 900 && ms < 3000, `closed after ${ms} ms`);
});

test('gate refusals and model lists leave no audit line', async () => {
  assert.equal(world.router.auditLines().length,
    world.router.auditLines().filter((l) => l.detail.startsWith('/v1/')).length);
});
