// A fake Ollama server on loopback (`localhost`, an ephemeral port) for the
// pages' tests: the model list, model descriptions, pulls streamed as
// NDJSON, and streamed chat completions in the OpenAI format with tool
// calls split across chunks and a usage chunk. CORS is answered the way
// Ollama answers it: the loopback origins and the app schemes (app://*
// among them) are allowed, any other origin is refused with 403.
//
//   const ollama = await startFakeOllama({ models: [{ name: "qwen3:4b" }] });
//   ollama.queueChat(chatFrames({ toolCalls: [{ name: "open_app", arguments: '{"name":"Calendar"}' }] }));
//   ollama.queueChat(chatFrames({ text: "Calendar is open." }));
//   ... ollama.chatRequests ...            // the bodies the page sent
//   await ollama.close();
//
// Nothing waits for time: a frame `{ gate: "name" }` holds the reply until
// the test calls `release(name)`.

import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";

export type OllamaModelEntry = { name: string; size?: number; capabilities?: string[] };

export type Frame =
  // One server-sent event (chat) or one NDJSON line (pull) of this value.
  | { data: unknown }
  // Bytes as they are.
  | { raw: string }
  // Hold the rest until the gate opens.
  | { gate: string };

export type ChatScript = {
  // An error status answers the request with `errorBody` instead.
  status?: number;
  errorBody?: unknown;
  frames?: Frame[];
  // Refuse a request that carries stream_options, as older servers do.
  refuseStreamOptions?: true;
};

export type PullScript = { status?: number; errorBody?: unknown; frames: Frame[] };

export type FakeOllamaOptions = {
  models?: OllamaModelEntry[];
  // The loopback name to listen on; "localhost" when not given.
  host?: string;
  // Extra allowed origins, as OLLAMA_ORIGINS adds them.
  origins?: string[];
};

export type OllamaRequest = { method: string; path: string; origin: string | null; json: unknown };

type Gate = { open: boolean; waiters: (() => void)[] };

// Ollama's own default list: loopback hosts with any port, and the schemes
// of desktop shells.
const defaultOrigins = [
  "http://localhost",
  "https://localhost",
  "http://localhost:*",
  "https://localhost:*",
  "http://127.0.0.1",
  "https://127.0.0.1",
  "http://127.0.0.1:*",
  "https://127.0.0.1:*",
  "http://0.0.0.0",
  "https://0.0.0.0",
  "http://0.0.0.0:*",
  "https://0.0.0.0:*",
  "app://*",
  "file://*",
  "tauri://*",
  "vscode-webview://*",
];

function originAllowed(origin: string, patterns: string[]): boolean {
  return patterns.some((pattern) => {
    const at = pattern.indexOf("*");
    if (at < 0) return origin === pattern;
    return origin.startsWith(pattern.slice(0, at)) && origin.endsWith(pattern.slice(at + 1));
  });
}

export async function startFakeOllama(options: FakeOllamaOptions = {}): Promise<FakeOllama> {
  const ollama = new FakeOllama(options);
  await ollama.listen();
  return ollama;
}

export class FakeOllama {
  url = "";
  models: OllamaModelEntry[];
  readonly requests: OllamaRequest[] = [];
  private readonly server: Server;
  private readonly host: string;
  private readonly origins: string[];
  private readonly chatQueue: ChatScript[] = [];
  private readonly pullQueue: PullScript[] = [];
  private readonly gates = new Map<string, Gate>();
  private readonly open = new Set<ServerResponse>();
  private waiters: { matches: () => boolean; resolve: () => void }[] = [];

  constructor(options: FakeOllamaOptions = {}) {
    this.models = [...(options.models ?? [])];
    this.host = options.host ?? "localhost";
    this.origins = [...defaultOrigins, ...(options.origins ?? [])];
    this.server = createServer((req, res) => void this.serve(req, res));
  }

  async listen(): Promise<void> {
    await new Promise<void>((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(0, this.host, resolve);
    });
    this.url = `http://${this.host}:${(this.server.address() as AddressInfo).port}`;
  }

  async close(): Promise<void> {
    for (const res of this.open) res.destroy();
    for (const gate of this.gates.values()) for (const wake of gate.waiters.splice(0)) wake();
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  // The next chat completion answers with this script; with none queued the
  // reply is one short text.
  queueChat(script: ChatScript | Frame[]): this {
    this.chatQueue.push(Array.isArray(script) ? { frames: script } : script);
    return this;
  }

  // The next pull answers with this script; with none queued a small pull
  // succeeds at once and adds the model.
  queuePull(script: PullScript): this {
    this.pullQueue.push(script);
    return this;
  }

  release(name: string): void {
    const gate = this.gate(name);
    gate.open = true;
    for (const wake of gate.waiters.splice(0)) wake();
  }

  // The bodies of the chat requests, in order.
  get chatRequests(): Record<string, unknown>[] {
    return this.requests
      .filter((r) => r.method === "POST" && r.path === "/v1/chat/completions")
      .map((r) => r.json as Record<string, unknown>);
  }

  requestsTo(method: string, path: string): OllamaRequest[] {
    return this.requests.filter((r) => r.method === method && r.path === path);
  }

  // Resolves once `count` requests of that method and path have arrived.
  whenRequested(method: string, path: string, count = 1): Promise<void> {
    return this.when(() => this.requestsTo(method, path).length >= count);
  }

  private async serve(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of req) chunks.push(chunk as Buffer);
    const text = Buffer.concat(chunks).toString("utf8");
    let json: unknown = undefined;
    try {
      json = text === "" ? undefined : JSON.parse(text);
    } catch {
      json = undefined;
    }
    const path = new URL(req.url ?? "/", "http://localhost").pathname;
    const origin = typeof req.headers.origin === "string" ? req.headers.origin : null;
    this.requests.push({ method: req.method ?? "GET", path, origin, json });
    this.wake();

    if (origin !== null) {
      if (!originAllowed(origin, this.origins)) return void res.writeHead(403).end();
      res.setHeader("access-control-allow-origin", origin);
      res.setHeader("vary", "Origin");
      if (req.method === "OPTIONS") {
        res.writeHead(204, {
          "access-control-allow-methods": "GET,POST,PUT,PATCH,DELETE,HEAD,OPTIONS",
          "access-control-allow-headers":
            "Authorization,Content-Type,User-Agent,Accept,X-Requested-With,OpenAI-Beta,x-stainless-arch,x-stainless-os,x-stainless-runtime",
          "access-control-max-age": "43200",
        });
        return void res.end();
      }
    }

    const body = (json ?? {}) as Record<string, unknown>;
    if (req.method === "GET" && path === "/api/tags") return this.tags(res);
    if (req.method === "POST" && path === "/api/show") return this.show(res, body);
    if (req.method === "POST" && path === "/api/pull") return this.pull(res, body);
    if (req.method === "POST" && path === "/v1/chat/completions") return this.chat(res, body);
    res.writeHead(404, { "content-type": "text/plain" }).end("404 page not found");
  }

  private tags(res: ServerResponse): void {
    const models = this.models.map((m) => ({
      name: m.name,
      model: m.name,
      modified_at: "2025-01-01T00:00:00Z",
      size: m.size ?? 2_500_000_000,
      digest: "0".repeat(64),
      details: { format: "gguf", family: m.name.split(":")[0] },
    }));
    json(res, 200, { models });
  }

  private show(res: ServerResponse, body: Record<string, unknown>): void {
    const found = this.models.find((m) => m.name === body.model || m.name === `${body.model}:latest`);
    if (!found) return json(res, 404, { error: `model '${String(body.model)}' not found` });
    json(res, 200, { modelfile: "", details: {}, capabilities: found.capabilities ?? ["completion", "tools"] });
  }

  private async pull(res: ServerResponse, body: Record<string, unknown>): Promise<void> {
    const model = String(body.model);
    const script = this.pullQueue.shift() ?? { frames: pullFrames(model) };
    if (script.status && script.status >= 400)
      return json(res, script.status, script.errorBody ?? { error: "pull failed" });
    res.writeHead(200, { "content-type": "application/x-ndjson" });
    await this.write(res, script.frames, (value) => `${JSON.stringify(value)}\n`);
    if (script.frames.some((f) => "data" in f && (f.data as { status?: unknown }).status === "success"))
      if (!this.models.some((m) => m.name === model)) this.models.push({ name: model });
  }

  private async chat(res: ServerResponse, body: Record<string, unknown>): Promise<void> {
    const script = this.chatQueue.shift() ?? { frames: chatFrames({ text: `Hello from ${String(body.model)}` }) };
    if (script.refuseStreamOptions && "stream_options" in body) {
      // The script stays for the second try.
      this.chatQueue.unshift({ ...script, refuseStreamOptions: undefined });
      return json(res, 400, {
        error: { message: 'json: unknown field "stream_options"', type: "invalid_request_error" },
      });
    }
    if (script.status && script.status >= 400) return json(res, script.status, script.errorBody ?? { error: "failed" });
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-cache" });
    await this.write(
      res,
      script.frames ?? [],
      (value) => `data: ${typeof value === "string" ? value : JSON.stringify(value)}\n\n`,
    );
  }

  // Writes the frames, each as soon as it is reached, waiting at gates.
  private async write(res: ServerResponse, frames: Frame[], encode: (value: unknown) => string): Promise<void> {
    this.open.add(res);
    try {
      for (const frame of frames) {
        if (res.destroyed) return;
        if ("gate" in frame) await this.waitFor(frame.gate);
        else res.write("raw" in frame ? frame.raw : encode(frame.data));
      }
      res.end();
    } finally {
      this.open.delete(res);
    }
  }

  private gate(name: string): Gate {
    let found = this.gates.get(name);
    if (!found) {
      found = { open: false, waiters: [] };
      this.gates.set(name, found);
    }
    return found;
  }

  private waitFor(name: string): Promise<void> {
    const gate = this.gate(name);
    if (gate.open) return Promise.resolve();
    return new Promise((resolve) => gate.waiters.push(resolve));
  }

  private when(matches: () => boolean): Promise<void> {
    if (matches()) return Promise.resolve();
    return new Promise((resolve) => this.waiters.push({ matches, resolve }));
  }

  private wake(): void {
    const ready = this.waiters.filter((w) => w.matches());
    this.waiters = this.waiters.filter((w) => !ready.includes(w));
    for (const w of ready) w.resolve();
  }
}

function json(res: ServerResponse, status: number, value: unknown): void {
  res.writeHead(status, { "content-type": "application/json; charset=utf-8" }).end(JSON.stringify(value));
}

export type ScriptedToolCall = { id?: string; name: string; arguments: string };

let completions = 0;

// The frames of one streamed completion as Ollama sends them: the text in
// the given pieces, each tool call's arguments cut into `argumentPieces`
// chunks after a first chunk with its id and name, a chunk with the finish
// reason, a usage chunk without choices, then [DONE]. Gates may be put
// between the text pieces with `gateAfterText`.
export function chatFrames(reply: {
  text?: string | string[];
  toolCalls?: ScriptedToolCall[];
  argumentPieces?: number;
  usage?: { prompt_tokens: number; completion_tokens: number };
  finishReason?: string;
  gateAfterText?: string;
}): Frame[] {
  const id = `chatcmpl-${++completions}`;
  const base = { id, object: "chat.completion.chunk", created: 1_700_000_000, model: "fake" };
  const choice = (delta: Record<string, unknown>, finish: string | null = null) => ({
    ...base,
    choices: [{ index: 0, delta, finish_reason: finish }],
  });
  const frames: Frame[] = [];
  const texts = reply.text === undefined ? [] : Array.isArray(reply.text) ? reply.text : [reply.text];
  for (const [i, text] of texts.entries())
    frames.push({ data: choice(i === 0 ? { role: "assistant", content: text } : { content: text }) });
  if (reply.gateAfterText) frames.push({ gate: reply.gateAfterText });
  for (const [index, call] of (reply.toolCalls ?? []).entries()) {
    frames.push({
      data: choice({
        tool_calls: [
          { index, id: call.id ?? `call_${index}`, type: "function", function: { name: call.name, arguments: "" } },
        ],
      }),
    });
    const pieces = Math.max(1, reply.argumentPieces ?? 3);
    const size = Math.ceil(call.arguments.length / pieces) || 1;
    for (let at = 0; at < call.arguments.length; at += size)
      frames.push({
        data: choice({ tool_calls: [{ index, function: { arguments: call.arguments.slice(at, at + size) } }] }),
      });
  }
  const finish = reply.finishReason ?? (reply.toolCalls?.length ? "tool_calls" : "stop");
  frames.push({ data: choice({}, finish) });
  frames.push({ data: { ...base, choices: [], usage: reply.usage ?? { prompt_tokens: 100, completion_tokens: 20 } } });
  frames.push({ data: "[DONE]" });
  return frames;
}

// The lines of a pull as Ollama streams them, with a gate after each
// progress line when `gates` is given ("{prefix}1", "{prefix}2", ...).
export function pullFrames(model: string, options: { total?: number; steps?: number; gates?: string } = {}): Frame[] {
  const total = options.total ?? 1000;
  const steps = options.steps ?? 2;
  const digest = `sha256:${"ab".repeat(32)}`;
  const frames: Frame[] = [{ data: { status: "pulling manifest" } }];
  for (let i = 1; i <= steps; i++) {
    frames.push({
      data: { status: `pulling ${digest.slice(7, 19)}`, digest, total, completed: Math.round((total * i) / steps) },
    });
    if (options.gates) frames.push({ gate: `${options.gates}${i}` });
  }
  frames.push(
    { data: { status: "verifying sha256 digest" } },
    { data: { status: "writing manifest" } },
    { data: { status: "success" } },
  );
  void model;
  return frames;
}
