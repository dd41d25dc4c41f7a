// Fake model servers on 127.0.0.1: an Ollama server (plain HTTP: /api/tags,
// /v1/chat/completions, /v1/messages) and a cloud provider (HTTPS:
// /v1/chat/completions for OpenAI-compatible, /v1/messages for Anthropic).
// What they do is chosen by the requested model name:
//   fail-503, fail-429, fail-400, fail-401  an error answer with that status
//   stall-head       never answers
//   stall-stream     sends the head and the first text, then nothing
//   reset            drops the connection before answering
//   reset-mid        sends the head and the first text, then drops the connection
//   garbage          200 with a body that is neither JSON nor an event stream
//   slow             streams its events 100 ms apart
//   long             streams 200000 events (for clients that stop reading)
//   anything else    a normal answer "Hello from {model}", whole or streamed
import http from 'node:http';
import https from 'node:https';

const TEXT = (model) => `Hello from ${model}`;
const sleep = (ms) => new Promise((r) => setTimeout(r, ms));

function openaiWhole(model) {
  return {
    id: 'chatcmpl-fake', object: 'chat.completion', created: 1, model,
    choices: [{ index: 0, message: { role: 'assistant', content: TEXT(model) }, finish_reason: 'stop' }],
    usage: { prompt_tokens: 12, completion_tokens: 5, total_tokens: 17 },
  };
}

function openaiEvents(model, count = 1) {
  const chunk = (delta, finish = null) =>
    ({ id: 'chatcmpl-fake', object: 'chat.completion.chunk', created: 1, model,
      choices: [{ index: 0, delta, finish_reason: finish }] });
  const events = [chunk({ role: 'assistant', content: '' })];
  for (let i = 0; i < count; i++) events.push(chunk({ content: count === 1 ? TEXT(model) : `w${i} ` }));
  events.push(chunk({}, 'stop'));
  events.push({ id: 'chatcmpl-fake', object: 'chat.completion.chunk', created: 1, model, choices: [],
    usage: { prompt_tokens: 12, completion_tokens: 5, total_tokens: 17 } });
  return events.map((e) => `data: ${JSON.stringify(e)}\n\n`).concat(['data: [DONE]\n\n']);
}

function anthropicWhole(model) {
  return {
    id: 'msg_fake', type: 'message', role: 'assistant', model,
    content: [{ type: 'text', text: TEXT(model) }], stop_reason: 'end_turn', stop_sequence: null,
    usage: { input_tokens: 12, output_tokens: 5 },
  };
}

function anthropicEvents(model, count = 1) {
  const ev = (type, data) => `event: ${type}\ndata: ${JSON.stringify({ type, ...data })}\n\n`;
  const out = [
    ev('message_start', { message: { id: 'msg_fake', type: 'message', role: 'assistant', model, content: [],
      stop_reason: null, stop_sequence: null, usage: { input_tokens: 12, output_tokens: 0 } } }),
    ev('content_block_start', { index: 0, content_block: { type: 'text', text: '' } }),
  ];
  for (let i = 0; i < count; i++)
    out.push(ev('content_block_delta', { index: 0, delta: { type: 'text_delta', text: count === 1 ? TEXT(model) : `w${i} ` } }));
  out.push(ev('content_block_stop', { index: 0 }));
  out.push(ev('message_delta', { delta: { stop_reason: 'end_turn', stop_sequence: null }, usage: { output_tokens: 5 } }));
  out.push(ev('message_stop', {}));
  return out;
}

// Many text events, made as they are sent.
function* longEvents(anthropic, model) {
  const all = anthropic ? anthropicEvents(model, 1) : openaiEvents(model, 1);
  yield* all.slice(0, anthropic ? 2 : 1);
  const text = anthropic
    ? `event: content_block_delta\ndata: ${JSON.stringify({ type: 'content_block_delta', index: 0, delta: { type: 'text_delta', text: 'w '.repeat(100) } })}\n\n`
    : `data: ${JSON.stringify({ id: 'chatcmpl-fake', object: 'chat.completion.chunk', created: 1, model, choices: [{ index: 0, delta: { content: 'w '.repeat(100) }, finish_reason: null }] })}\n\n`;
  for (let i = 0; i < 200000; i++) yield text;
  yield* all.slice(anthropic ? 3 : 2);
}

export class FakeUpstream {
  constructor({ tls = null, ollamaModels = [] } = {}) {
    this.ollamaModels = ollamaModels;
    this.requests = [];
    this.tagRequests = 0;
    this.openSockets = new Set();
    this.aborted = 0;  // answers whose connection closed before they finished
    const handler = (req, res) => this.handle(req, res);
    this.server = tls ? https.createServer({ key: tls.key, cert: tls.cert }, handler) : http.createServer(handler);
    this.server.keepAliveTimeout = 30000;
    this.server.on(tls ? 'secureConnection' : 'connection', (socket) => {
      this.openSockets.add(socket);
      socket.on('close', () => this.openSockets.delete(socket));
    });
  }

  async start() {
    await new Promise((resolve) => this.server.listen(0, '127.0.0.1', resolve));
    this.port = this.server.address().port;
    return this;
  }

  async stop() {
    for (const s of this.openSockets) s.destroy();
    await new Promise((resolve) => this.server.close(resolve));
  }

  last(path) {
    return [...this.requests].reverse().find((r) => !path || r.path === path);
  }

  async handle(req, res) {
    let body = '';
    for await (const piece of req) body += piece;
    if (req.method === 'GET' && req.url === '/api/tags') {
      this.tagRequests++;
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify({ models: this.ollamaModels.map((name) => ({ name })) }));
      return;
    }
    let parsed = {};
    try { parsed = JSON.parse(body); } catch { /* answered below */ }
    const record = { path: req.url, headers: req.headers, body: parsed, finished: false };
    this.requests.push(record);
    res.on('close', () => { if (!res.writableFinished) this.aborted++; });
    const anthropic = req.url.endsWith('/messages');
    // "oa-" names the same behaviour on the OpenAI-compatible connection.
    const model = String(parsed.model ?? '').replace(/^oa-/, '');
    const stream = parsed.stream === true;
    const sse = () => res.writeHead(200, { 'content-type': 'text/event-stream', 'cache-control': 'no-cache' });
    const events = (count) => (anthropic ? anthropicEvents(model, count) : openaiEvents(model, count));
    const errorBody = (message) => JSON.stringify(anthropic
      ? { type: 'error', error: { type: 'api_error', message } }
      : { error: { message, type: 'api_error', code: null } });

    const failing = /^fail-(\d+)$/.exec(model);
    if (failing) {
      const status = Number(failing[1]);
      const headers = { 'content-type': 'application/json' };
      if (status === 429) headers['retry-after'] = '7';
      res.writeHead(status, headers);
      res.end(errorBody(`fake failure ${status} with key ${req.headers['x-api-key'] ?? req.headers.authorization ?? ''}`));
      return;
    }
    switch (model) {
      case 'stall-head':
        return;  // never answers; the router gives up
      case 'reset':
        req.socket.destroy();
        return;
      case 'garbage':
        res.writeHead(200, { 'content-type': stream ? 'text/event-stream' : 'application/json' });
        res.end(stream ? 'data: {"this is": not json\n\n' : '<html>not json</html>');
        return;
      case 'stall-stream':
      case 'reset-mid': {
        sse();
        // Up to the first piece of text, so even a translated stream has begun.
        res.write(events(1).slice(0, anthropic ? 3 : 2).join(''));
        if (model === 'reset-mid') setTimeout(() => req.socket.destroy(), 50);
        return;  // stall-stream: nothing more, ever
      }
      default:
        break;
    }
    if (!stream) {
      res.writeHead(200, { 'content-type': 'application/json' });
      res.end(JSON.stringify(anthropic ? anthropicWhole(model) : openaiWhole(model)));
      record.finished = true;
      return;
    }
    sse();
    const all = model === 'long' ? longEvents(anthropic, model) : events(1);
    for (const e of all) {
      if (res.destroyed) return;
      if (!res.write(e)) await new Promise((r) => { res.once('drain', r); res.once('close', r); });
      if (model === 'slow') await sleep(100);
    }
    res.end();
    record.finished = true;
  }
}
