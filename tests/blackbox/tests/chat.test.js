// Chat requests through the router with the official client libraries:
// passed through to Ollama, translated to and from the cloud connections,
// whole and streamed, with fallbacks; one audit line per request.
import assert from 'node:assert/strict';
import { after, before, test } from 'node:test';

import Anthropic from '@anthropic-ai/sdk';
import OpenAI from 'openai';

import { ANTHROPIC_CONN, ANTHROPIC_KEY, OPENAI_CONN, OPENAI_KEY, startWorld } from '../lib/setup.js';

let world;
let openai;
let anthropic;
let chats = 0;  // chat requests sent, each must leave one audit line

before(async () => {
  world = await startWorld({
    combos: [{ name: 'fallback', strategy: 'priority',
      steps: [{ connectionId: 'ollama', model: 'fail-503' }, { connectionId: ANTHROPIC_CONN, model: 'claude-fake' }] }],
  });
  openai = new OpenAI({ apiKey: world.router.key, baseURL: `${world.router.origin}/v1`, maxRetries: 0 });
  anthropic = new Anthropic({ apiKey: world.router.key, baseURL: world.router.origin, maxRetries: 0 });
});
after(async () => world.stop());

const ask = [{ role: 'user', content: 'Say hello' }];

async function openaiText(model, stream) {
  chats++;
  if (!stream) {
    const { data, response } = await openai.chat.completions.create({ model, messages: ask }).withResponse();
    return { text: data.choices[0].message.content, headers: response.headers, usage: data.usage };
  }
  const { data: events, response } = await openai.chat.completions
    .create({ model, messages: ask, stream: true, stream_options: { include_usage: true } }).withResponse();
  let text = '';
  let usage;
  for await (const chunk of events) {
    text += chunk.choices[0]?.delta?.content ?? '';
    if (chunk.usage) usage = chunk.usage;
  }
  return { text, headers: response.headers, usage };
}

async function anthropicText(model, stream) {
  chats++;
  if (!stream) {
    const { data, response } = await anthropic.messages.create({ model, max_tokens: 100, messages: ask }).withResponse();
    return { text: data.content.map((b) => b.text).join(''), headers: response.headers, usage: data.usage };
  }
  const events = anthropic.messages.stream({ model, max_tokens: 100, messages: ask });
  const message = await events.finalMessage();
  return { text: message.content.map((b) => b.text).join(''), usage: message.usage };
}

test('OpenAI clients reach Ollama unchanged, whole and streamed', async () => {
  for (const stream of [false, true]) {
    const { text, headers, usage } = await openaiText('llama3', stream);
    assert.equal(text, 'Hello from llama3');
    assert.equal(headers.get('x-tessik-provider'), 'ollama');
    assert.equal(headers.get('x-tessik-model'), 'llama3');
    assert.equal(headers.get('x-tessik-fallback-attempts'), '0');
    assert.equal(usage.prompt_tokens, 12);
    const upstream = world.ollama.last('/v1/chat/completions');
    assert.equal(upstream.body.model, 'llama3');
    assert.equal(upstream.headers.authorization, undefined, 'Ollama gets no key');
  }
});

test('Anthropic clients reach Ollama unchanged, whole and streamed', async () => {
  for (const stream of [false, true]) {
    const { text } = await anthropicText('qwen3:8b', stream);
    assert.equal(text, 'Hello from qwen3:8b');
    const upstream = world.ollama.last('/v1/messages');
    assert.equal(upstream.headers['anthropic-version'], '2023-06-01');
    assert.equal(upstream.headers['x-api-key'], undefined);
  }
});

test('OpenAI clients are translated to an Anthropic connection and back', async () => {
  for (const stream of [false, true]) {
    const { text, headers, usage } = await openaiText('claude-fake', stream);
    assert.equal(text, 'Hello from claude-fake');
    assert.equal(headers.get('x-tessik-provider'), ANTHROPIC_CONN);
    assert.equal(headers.get('content-type').split(';')[0], stream ? 'text/event-stream' : 'application/json');
    assert.equal(usage.completion_tokens, 5);
    const upstream = world.cloud.last('/v1/messages');
    assert.equal(upstream.headers['x-api-key'], ANTHROPIC_KEY);
    assert.equal(upstream.body.stream, true, 'upstreams are always asked for a stream');
  }
});

test('Anthropic clients are translated to an OpenAI-compatible connection and back', async () => {
  for (const stream of [false, true]) {
    const { text, usage } = await anthropicText('gpt-fake', stream);
    assert.equal(text, 'Hello from gpt-fake');
    assert.equal(usage.output_tokens, 5);
    const upstream = world.cloud.last('/v1/chat/completions');
    assert.equal(upstream.headers.authorization, `Bearer ${OPENAI_KEY}`);
    assert.equal(upstream.headers['x-api-key'], undefined);
  }
});

test('a failing first candidate falls back to the next', async () => {
  const { text, headers } = await openaiText('combo/fallback', false);
  assert.equal(text, 'Hello from claude-fake');
  assert.equal(headers.get('x-tessik-provider'), ANTHROPIC_CONN);
  assert.equal(headers.get('x-tessik-fallback-attempts'), '1');
});

test('errors come back in the client\'s own style', async () => {
  chats++;
  await assert.rejects(openai.chat.completions.create({ model: 'no-such-model', messages: ask }), (e) => {
    assert.equal(e.status, 404);
    assert.equal(e.code, 'model_not_found');
    assert.match(e.message, /No backend serves "no-such-model"/);
    return true;
  });
  chats++;
  await assert.rejects(anthropic.messages.create({ model: 'fail-400', max_tokens: 10, messages: ask }), (e) => {
    assert.equal(e.status, 400);
    assert.equal(e.error.error.type, 'invalid_request_error');
    return true;
  });
  // A key that an upstream echoes back never reaches the client.
  chats++;
  await assert.rejects(openai.chat.completions.create({ model: 'oa-fail-503', messages: ask }), (e) => {
    assert.equal(e.status, 502);
    assert.equal(e.code, 'upstream_failed');
    assert.ok(!e.message.includes(OPENAI_KEY), e.message);
    assert.match(e.message, /\[redacted\]/);
    return true;
  });
});

test('the model list shows aliases, Ollama models and connection models', async () => {
  const list = await openai.models.list();
  const owners = Object.fromEntries(list.data.map((m) => [m.id, m.owned_by]));
  assert.equal(owners.auto, 'tessik');
  assert.equal(owners['combo/fallback'], 'tessik');
  assert.equal(owners['llama3:latest'], 'ollama');
  assert.equal(owners['gpt-fake'], 'Fake OpenAI');
  assert.equal(owners['fail-503'], 'ollama', 'an Ollama model wins over a connection model of the same name');
  const page = await anthropic.models.list();
  assert.equal(page.data[0].id, 'auto');
  assert.equal(page.data[0].type, 'model');
});

test('every chat request left exactly one audit line', async () => {
  const lines = await world.router.waitForAudit(chats);
  assert.equal(lines.length, chats);
  for (const line of lines) {
    assert.equal(line.source, 'local-router');
    assert.equal(line.tool, 'router_request');
    assert.match(line.detail, /^\/v1\/(messages|chat\/completions) model=\S+ backend=\S+ status=\d+ attempts=\d+ in=\S+ out=\S+ ms=\d+/);
  }
  const ok = lines.filter((l) => l.ok);
  assert.ok(ok.every((l) => !l.detail.includes('ended=')));
  assert.ok(lines.some((l) => l.detail.includes(`backend=${ANTHROPIC_CONN} status=200 attempts=1`)));
  assert.ok(lines.some((l) => l.detail.includes(`backend=${OPENAI_CONN}`)));
});
