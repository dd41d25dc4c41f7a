// A fake of the cloud service's user API, on loopback, for the pages'
// tests: every endpoint the pages call, CORS for the page's origin, real
// access and refresh tokens with expiry, and runs whose event streams a
// test scripts frame by frame.
//
//   const cloud = await startFakeCloud();
//   cloud.addUser({ email: "ann@example.com", password: "secret-pass", name: "Ann" });
//   const ws = cloud.addWorkspace("Acme");
//   cloud.queueRun({ stream: { frames: [{ data: { type: "text.delta", ... } }, { gate: "go" }, ...] } });
//   ... cloud.release("go") ...
//   cloud.requestsTo("POST", "/auth/refresh")   // the request log
//   await cloud.close();
//
// Scripting, besides runs:
// - `script(method, path, reply)` answers the next matching request with a
//   scripted status and body (or holds it until a gate opens, or cuts the
//   connection with no reply) before the built-in behaviour;
// - `expireAccessTokens()` makes every token issued so far expired, and
//   `fail401(n)` answers the next n authorised requests with 401;
// - gates: `{ gate: "name" }` in a stream, or `hold` in a scripted reply,
//   waits for `release(name)`. The cloud opens "decision:{toolCallId}" when
//   a decision arrives and "cancel:{runId}" when a run is cancelled.
// Time is never waited for: everything that should happen later waits for
// a gate the test opens.
//
// Bodies the service would refuse (the request rules of the shared
// contracts) get 400, as the service answers them.

import { randomBytes, randomUUID } from "node:crypto";
import { createServer, type IncomingMessage, type Server, type ServerResponse } from "node:http";
import type { AddressInfo } from "node:net";
import type { z } from "zod";
import {
  dictationCleanupRequest,
  dictationCommandRequest,
  messageRequest,
  newConversationRequest,
  newDictionaryEntryRequest,
  registrationRequest,
  signInRequest,
  signOutRequest,
  tokenRenewalRequest,
  toolCallDecisionRequest,
} from "../src/shared/contracts/requests";

export type LoggedRequest = {
  method: string;
  path: string;
  headers: Record<string, string>;
  body: Buffer;
  // The body parsed as JSON; undefined when it is not JSON.
  json: unknown;
};

export type ScriptedReply = {
  status?: number;
  body?: unknown;
  headers?: Record<string, string>;
  // Wait for this gate before answering; a reply with nothing but this
  // delays the built-in answer.
  hold?: string;
  // Cut the connection instead of answering (no reply at all).
  destroy?: boolean;
};

export type StreamFrame =
  // One event whose data is the value's JSON text (or the text itself).
  | { data: unknown }
  // Bytes written as they are.
  | { raw: string }
  // A comment line (": text"), which only keeps the stream open.
  | { comment: string }
  // Wait until the gate opens.
  | { gate: string };

export type RunRecord = { status: string; output?: string; error?: string; toolCalls: unknown[] };

export type RunScript = {
  id?: string;
  stream?: {
    // A status outside 200-299 answers the stream request with that status.
    status?: number;
    frames?: StreamFrame[];
    // How the bytes between two gates are cut into writes: all at once
    // (default), in pieces of n bytes, or in pieces of these sizes in turn.
    chunks?: "whole" | number | number[];
    // After the frames: end the response (default), keep it open until the
    // run is cancelled, or cut the connection.
    end?: "close" | "hold" | "destroy";
  };
  // The replies of the run record, in turn; the last one repeats.
  records?: RunRecord[];
  // The cancel's status (default 200, which also ends an open stream with
  // "run.cancelled").
  cancelStatus?: number;
};

export type FakeUser = { id: string; email: string; password: string; name: string };

type Run = {
  id: string;
  script: RunScript;
  polls: number;
  cancelled: boolean;
  conversationId: string;
  message: unknown;
  openStreams: Set<ServerResponse>;
};

type Scripted = { method: string; path: string | RegExp; reply: ScriptedReply };

type Gate = { open: boolean; waiters: (() => void)[] };

type Route = {
  method: string;
  pattern: RegExp;
  auth: boolean;
  handle: (req: Request, params: string[]) => Promise<Reply | "handled"> | Reply | "handled";
};

type Request = { raw: IncomingMessage; res: ServerResponse; log: LoggedRequest };
type Reply = { status: number; body?: unknown; bytes?: Buffer; contentType?: string };

export type FakeCloudOptions = {
  // Origins allowed by CORS; any origin when not given.
  origins?: string[];
  // Lifetime of an access token, in seconds.
  tokenTtlSeconds?: number;
  // The service's clock (ms).
  now?: () => number;
  // The loopback name to listen on; "localhost", the name the pages use,
  // when not given.
  host?: string;
};

export async function startFakeCloud(options: FakeCloudOptions = {}): Promise<FakeCloud> {
  const cloud = new FakeCloud(options);
  await cloud.listen();
  return cloud;
}

export class FakeCloud {
  url = "";
  readonly requests: LoggedRequest[] = [];
  readonly users: FakeUser[] = [];
  readonly workspaces: { id: string; name: string; role: string }[] = [];
  readonly assistants = new Map<
    string,
    { id: string; name: string; model: string; instructions: string; brand?: unknown }[]
  >();
  readonly subscriptions = new Map<string, unknown>();
  readonly conversations = new Map<string, { id: string; workspaceId: string; assistantId: string; title?: string }>();
  readonly images = new Map<string, { bytes: Buffer; contentType: string; conversationId: string }>();
  readonly runs = new Map<string, Run>();
  readonly decisions: { toolCallId: string; decision: string }[] = [];
  readonly dictionary: { id: string; kind: string; phrase: string; replacement: string | null; scope: string }[] = [];
  vocabulary: unknown = { terms: [], snippets: [], styles: {} };
  transcript = "hello from the cloud";
  tokenTtlSeconds: number;

  private readonly server: Server;
  private readonly origins: string[] | null;
  private readonly now: () => number;
  private readonly host: string;
  private readonly accessTokens = new Map<string, { userId: string; expiresAtMs: number }>();
  private readonly refreshTokens = new Map<string, string>();
  private readonly runQueue: RunScript[] = [];
  private readonly scripted: Scripted[] = [];
  private readonly gates = new Map<string, Gate>();
  private forced401 = 0;
  private waiters: { matches: () => boolean; resolve: () => void }[] = [];
  private readonly routes: Route[];

  constructor(options: FakeCloudOptions = {}) {
    this.origins = options.origins ?? null;
    this.tokenTtlSeconds = options.tokenTtlSeconds ?? 900;
    this.now = options.now ?? Date.now;
    this.host = options.host ?? "localhost";
    this.routes = this.buildRoutes();
    this.server = createServer((raw, res) => void this.serve(raw, res));
  }

  // The cloud API address the pages are given.
  get apiUrl(): string {
    return this.url;
  }

  async listen(): Promise<void> {
    await new Promise<void>((resolve, reject) => {
      this.server.once("error", reject);
      this.server.listen(0, this.host, resolve);
    });
    const name = this.host.includes(":") ? `[${this.host}]` : this.host;
    this.url = `http://${name}:${(this.server.address() as AddressInfo).port}`;
  }

  async close(): Promise<void> {
    for (const run of this.runs.values()) for (const res of run.openStreams) res.destroy();
    for (const gate of this.gates.values()) for (const wake of gate.waiters.splice(0)) wake();
    this.server.closeAllConnections();
    await new Promise<void>((resolve) => this.server.close(() => resolve()));
  }

  addUser(user: Omit<FakeUser, "id"> & { id?: string }): FakeUser {
    const added = { id: user.id ?? randomUUID(), ...user, email: user.email.trim().toLowerCase() };
    this.users.push(added);
    return added;
  }

  addWorkspace(name: string, role = "owner"): string {
    const id = randomUUID();
    this.workspaces.push({ id, name, role });
    this.assistants.set(id, []);
    this.subscriptions.set(id, { planId: "pro", entitlements: { cloudModels: true } });
    return id;
  }

  addAssistant(ws: string, fields: { name: string; model?: string; instructions?: string; brand?: unknown }): string {
    const id = randomUUID();
    this.assistants.get(ws)?.push({ id, model: "claude-haiku-5-5", instructions: "", ...fields });
    return id;
  }

  // A conversation with the workspace's first assistant (one is added when
  // it has none).
  addConversation(ws: string): string {
    const assistantId = this.assistants.get(ws)?.[0]?.id ?? this.addAssistant(ws, { name: "Guide" });
    const id = randomUUID();
    this.conversations.set(id, { id, workspaceId: ws, assistantId });
    return id;
  }

  // The next message posted starts a run that follows this script.
  queueRun(script: RunScript = {}): string {
    const id = script.id ?? `run_${randomBytes(6).toString("hex")}`;
    this.runQueue.push({ ...script, id });
    return id;
  }

  // Answers the next request that matches (before the built-in behaviour).
  script(method: string, path: string | RegExp, reply: ScriptedReply): this {
    this.scripted.push({ method, path, reply });
    return this;
  }

  // Every access token issued so far is expired from now on.
  expireAccessTokens(): void {
    for (const token of this.accessTokens.values()) token.expiresAtMs = 0;
  }

  // The next n requests that need a token get 401 whatever they carry.
  fail401(n = 1): void {
    this.forced401 += n;
  }

  release(gate: string): void {
    const found = this.gate(gate);
    found.open = true;
    for (const wake of found.waiters.splice(0)) wake();
  }

  requestsTo(method: string, path: string | RegExp): LoggedRequest[] {
    return this.requests.filter((r) => r.method === method && matchesPath(path, r.path));
  }

  get refreshCount(): number {
    return this.requestsTo("POST", "/api/v1/auth/refresh").length;
  }

  // Resolves once `count` requests matched in all.
  whenRequested(method: string, path: string | RegExp, count = 1): Promise<LoggedRequest> {
    const ready = () => this.requestsTo(method, path).length >= count;
    const found = () => this.requestsTo(method, path)[count - 1];
    if (ready()) return Promise.resolve(found());
    return new Promise((resolve) => this.waiters.push({ matches: ready, resolve: () => resolve(found()) }));
  }

  // Every secret the cloud handed out or was given: tokens and passwords.
  secrets(): string[] {
    return [...this.accessTokens.keys(), ...this.refreshTokens.keys(), ...this.users.map((u) => u.password)];
  }

  // A user's session as sign-in would give it (for tests that start signed
  // in).
  issueSession(user: FakeUser): { token: string; refreshToken: string; expiresAt: number } {
    const issued = this.issueTokens(user.id);
    return { token: issued.token, refreshToken: issued.refreshToken, expiresAt: issued.expiresAt };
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
    const found = this.gate(name);
    if (found.open) return Promise.resolve();
    return new Promise((resolve) => found.waiters.push(resolve));
  }

  private issueTokens(userId: string) {
    const token = `at_${randomBytes(24).toString("hex")}`;
    const refreshToken = `rt_${randomBytes(24).toString("hex")}`;
    const expiresAtMs = this.now() + this.tokenTtlSeconds * 1000;
    this.accessTokens.set(token, { userId, expiresAtMs });
    this.refreshTokens.set(refreshToken, userId);
    return { token, refreshToken, expiresAt: Math.floor(expiresAtMs / 1000) };
  }

  private authReply(user: FakeUser) {
    const issued = this.issueTokens(user.id);
    return { ...issued, user: { id: user.id, email: user.email, name: user.name } };
  }

  private allowedOrigin(origin: string | undefined): string | null {
    if (!origin) return null;
    return !this.origins || this.origins.includes(origin) ? origin : null;
  }

  private async serve(raw: IncomingMessage, res: ServerResponse): Promise<void> {
    const chunks: Buffer[] = [];
    for await (const chunk of raw) chunks.push(chunk as Buffer);
    const body = Buffer.concat(chunks);
    const url = new URL(raw.url ?? "/", this.url);
    const headers = Object.fromEntries(
      Object.entries(raw.headers).map(([k, v]) => [k, Array.isArray(v) ? v.join(", ") : (v ?? "")]),
    );
    let json: unknown;
    try {
      json = body.length ? JSON.parse(body.toString("utf8")) : undefined;
    } catch {
      json = undefined;
    }
    const log: LoggedRequest = { method: raw.method ?? "GET", path: url.pathname, headers, body, json };
    this.requests.push(log);
    this.wake();

    const origin = this.allowedOrigin(headers.origin);
    if (origin) {
      res.setHeader("access-control-allow-origin", origin);
      res.setHeader("vary", "origin");
    }
    if (log.method === "OPTIONS") {
      if (origin) {
        res.setHeader("access-control-allow-methods", "GET, POST, PUT, PATCH, DELETE");
        res.setHeader("access-control-allow-headers", "authorization, content-type, accept");
        res.setHeader("access-control-max-age", "600");
      }
      res.writeHead(204).end();
      return;
    }

    const request: Request = { raw, res, log };
    const scripted = this.scripted.findIndex((s) => s.method === log.method && matchesPath(s.path, log.path));
    if (scripted >= 0) {
      const [{ reply }] = this.scripted.splice(scripted, 1);
      if (reply.hold) await this.waitFor(reply.hold);
      if (reply.destroy) return void res.destroy();
      // Only held: the built-in answer follows.
      const answers = reply.status !== undefined || reply.body !== undefined || reply.headers !== undefined;
      if (answers) {
        for (const [k, v] of Object.entries(reply.headers ?? {})) res.setHeader(k, v);
        return this.send(res, { status: reply.status ?? 200, body: reply.body });
      }
    }

    for (const route of this.routes) {
      if (route.method !== log.method) continue;
      const params = route.pattern.exec(log.path);
      if (!params) continue;
      if (route.auth && !this.authorised(headers.authorization)) {
        return this.send(res, { status: 401, body: { message: "Unauthorized" } });
      }
      const reply = await route.handle(request, params.slice(1).map(decodeURIComponent));
      if (reply !== "handled") this.send(res, reply);
      return;
    }
    this.send(res, { status: 404, body: { message: "Not found" } });
  }

  private authorised(header: string | undefined): boolean {
    if (this.forced401 > 0) {
      this.forced401--;
      return false;
    }
    const token = /^Bearer (.+)$/.exec(header ?? "")?.[1];
    const issued = token ? this.accessTokens.get(token) : undefined;
    return issued !== undefined && issued.expiresAtMs > this.now();
  }

  private send(res: ServerResponse, reply: Reply): void {
    if (reply.bytes) {
      res.writeHead(reply.status, { "content-type": reply.contentType ?? "application/octet-stream" });
      res.end(reply.bytes);
    } else if (reply.body === undefined) {
      res.writeHead(reply.status).end();
    } else {
      res.writeHead(reply.status, { "content-type": "application/json" }).end(JSON.stringify(reply.body));
    }
  }

  private wake(): void {
    const ready = this.waiters.filter((w) => w.matches());
    this.waiters = this.waiters.filter((w) => !ready.includes(w));
    for (const w of ready) w.resolve();
  }

  private buildRoutes(): Route[] {
    const open = (method: string, path: string, handle: Route["handle"]): Route => ({
      method,
      pattern: new RegExp(`^/api/v1${path}$`),
      auth: false,
      handle,
    });
    const authed = (method: string, path: string, handle: Route["handle"]): Route => ({
      ...open(method, path, handle),
      auth: true,
    });
    const id = "([^/]+)";
    const ws = `/workspaces/${id}`;
    return [
      open("POST", "/auth/login", (req) => {
        const body = refused(signInRequest, req.log.json);
        if ("status" in body) return body;
        const user = this.users.find((u) => u.email === body.email && u.password === body.password);
        if (!user) return { status: 401, body: { message: "Invalid email or password." } };
        return { status: 200, body: this.authReply(user) };
      }),
      open("POST", "/auth/register", (req) => {
        const body = refused(registrationRequest, req.log.json);
        if ("status" in body) return body;
        if (this.users.some((u) => u.email === body.email))
          return { status: 409, body: { message: "An account with this email already exists." } };
        return { status: 201, body: this.authReply(this.addUser(body)) };
      }),
      open("POST", "/auth/refresh", (req) => {
        const body = refused(tokenRenewalRequest, req.log.json);
        if ("status" in body) return { status: 401, body: { message: "Invalid refresh token." } };
        const userId = this.refreshTokens.get(body.refreshToken);
        const user = this.users.find((u) => u.id === userId);
        if (!user) return { status: 401, body: { message: "Invalid refresh token." } };
        // Refresh tokens are used once: a second renewal with the same one
        // is refused, as the service does.
        this.refreshTokens.delete(body.refreshToken);
        return { status: 200, body: this.authReply(user) };
      }),
      open("POST", "/auth/logout", (req) => {
        const body = refused(signOutRequest, req.log.json);
        if ("status" in body) return body;
        if (body.refreshToken) this.refreshTokens.delete(body.refreshToken);
        return { status: 204 };
      }),
      authed("GET", "/workspaces", () => ({ status: 200, body: this.workspaces })),
      authed("POST", "/workspaces", (req) => {
        const name = (req.log.json as { name?: unknown } | undefined)?.name;
        if (typeof name !== "string" || name.trim() === "")
          return { status: 400, body: { message: "name is required" } };
        return { status: 201, body: { id: this.addWorkspace(name.trim()) } };
      }),
      authed("GET", ws, (_req, [w]) => {
        const found = this.workspaces.find((x) => x.id === w);
        return found ? { status: 200, body: found } : notFound();
      }),
      authed("GET", `${ws}/subscription`, (_req, [w]) =>
        this.subscriptions.has(w) ? { status: 200, body: this.subscriptions.get(w) } : notFound(),
      ),
      authed("GET", `${ws}/assistants`, (_req, [w]) =>
        this.assistants.has(w) ? { status: 200, body: this.assistants.get(w) } : notFound(),
      ),
      authed("POST", `${ws}/conversations`, (req, [w]) => {
        const body = refused(newConversationRequest, req.log.json);
        if ("status" in body) return body;
        const conversation = { id: randomUUID(), workspaceId: w, ...body };
        this.conversations.set(conversation.id, conversation);
        return { status: 201, body: conversation };
      }),
      authed("DELETE", `${ws}/conversations/${id}`, (_req, [, c]) =>
        this.conversations.delete(c) ? { status: 204 } : notFound(),
      ),
      authed("POST", `${ws}/conversations/${id}/messages`, (req, [, c]) => {
        const body = refused(messageRequest, req.log.json);
        if ("status" in body) return body;
        if (!this.conversations.has(c)) return notFound();
        for (const imageId of body.imageIds ?? []) if (!this.images.has(imageId)) return notFound();
        const script = this.runQueue.shift() ?? { id: `run_${randomBytes(6).toString("hex")}` };
        const run: Run = {
          id: script.id ?? randomUUID(),
          script,
          polls: 0,
          cancelled: false,
          conversationId: c,
          message: body,
          openStreams: new Set(),
        };
        this.runs.set(run.id, run);
        return { status: 201, body: { id: run.id, status: "queued" } };
      }),
      authed("POST", `${ws}/conversations/${id}/images`, (req, [, c]) => {
        if (!this.conversations.has(c)) return notFound();
        const imageId = randomUUID();
        const contentType = req.log.headers["content-type"] ?? "application/octet-stream";
        this.images.set(imageId, { bytes: req.log.body, contentType, conversationId: c });
        return { status: 201, body: { imageId } };
      }),
      authed("GET", `${ws}/conversations/${id}/images/${id}`, (_req, [, , imageId]) => {
        const image = this.images.get(imageId);
        return image ? { status: 200, bytes: image.bytes, contentType: image.contentType } : notFound();
      }),
      authed("DELETE", `${ws}/conversations/${id}/images/${id}`, (_req, [, , imageId]) =>
        this.images.delete(imageId) ? { status: 204 } : notFound(),
      ),
      authed("GET", `${ws}/runs/${id}`, (_req, [, runId]) => {
        const run = this.runs.get(runId);
        if (!run) return notFound();
        const records = run.script.records ?? [{ status: "completed", output: "", toolCalls: [] }];
        const record = records[Math.min(run.polls, records.length - 1)];
        run.polls++;
        return { status: 200, body: { id: run.id, ...record } };
      }),
      authed("GET", `${ws}/runs/${id}/events`, (req, [, runId]) => {
        const run = this.runs.get(runId);
        if (!run) return notFound();
        const status = run.script.stream?.status ?? 200;
        if (status < 200 || status > 299) return { status, body: { message: "No event stream for this run." } };
        void this.stream(run, req.res);
        return "handled";
      }),
      authed("POST", `${ws}/runs/${id}/cancel`, (_req, [, runId]) => {
        const run = this.runs.get(runId);
        if (!run) return notFound();
        const status = run.script.cancelStatus ?? 200;
        if (status >= 200 && status <= 299) {
          run.cancelled = true;
          for (const res of run.openStreams) {
            res.end(sse({ data: { type: "run.cancelled", runId } }));
          }
          run.openStreams.clear();
        }
        this.release(`cancel:${runId}`);
        return status === 204 || status === 200 ? { status } : { status, body: { message: "Cannot cancel." } };
      }),
      authed("POST", `${ws}/tool-calls/${id}/decision`, (req, [, toolCallId]) => {
        const body = refused(toolCallDecisionRequest, req.log.json);
        if ("status" in body) return body;
        this.decisions.push({ toolCallId, decision: body.decision });
        this.release(`decision:${toolCallId}`);
        return { status: 204 };
      }),
      authed("GET", `${ws}/dictation/vocabulary`, () => ({ status: 200, body: this.vocabulary })),
      authed("GET", `${ws}/dictation/dictionary`, () => ({ status: 200, body: this.dictionary })),
      authed("POST", `${ws}/dictation/dictionary`, (req) => {
        const body = refused(newDictionaryEntryRequest, req.log.json);
        if ("status" in body) return body;
        const entry = { id: randomUUID(), ...body };
        this.dictionary.push(entry);
        return { status: 201, body: entry };
      }),
      authed("DELETE", `${ws}/dictation/dictionary/${id}`, (_req, [, entryId]) => {
        const at = this.dictionary.findIndex((e) => e.id === entryId);
        if (at < 0) return notFound();
        this.dictionary.splice(at, 1);
        return { status: 204 };
      }),
      authed("POST", `${ws}/dictation/transcriptions`, (req) =>
        /multipart\/form-data/.test(req.log.headers["content-type"] ?? "")
          ? { status: 200, body: { text: this.transcript } }
          : { status: 400, body: { message: "Send the audio as a form." } },
      ),
      authed("POST", `${ws}/dictation/cleanup`, (req) => {
        const body = refused(dictationCleanupRequest, req.log.json);
        if ("status" in body) return body;
        return { status: 200, body: { text: body.transcript.trim(), cleanedByModel: true } };
      }),
      authed("POST", `${ws}/dictation/command`, (req) => {
        const body = refused(dictationCommandRequest, req.log.json);
        if ("status" in body) return body;
        return { status: 200, body: { text: body.selection, cleanedByModel: true } };
      }),
    ];
  }

  // Writes the run's scripted frames, cut as the script says, waiting at
  // every gate.
  private async stream(run: Run, res: ServerResponse): Promise<void> {
    const script = run.script.stream ?? {};
    res.writeHead(200, { "content-type": "text/event-stream", "cache-control": "no-store" });
    res.flushHeaders();
    run.openStreams.add(res);
    res.on("close", () => run.openStreams.delete(res));
    let pending = "";
    // Each piece leaves as its own write, with a turn of the event loop
    // between two, so the client sees the boundaries.
    const flush = async () => {
      for (const piece of cut(Buffer.from(pending, "utf8"), script.chunks ?? "whole")) {
        res.write(piece);
        await new Promise((resolve) => setImmediate(resolve));
      }
      pending = "";
    };
    for (const frame of script.frames ?? []) {
      if ("gate" in frame) {
        await flush();
        await this.waitFor(frame.gate);
        if (!run.openStreams.has(res)) return;
      } else {
        pending += sse(frame);
      }
    }
    await flush();
    if (!run.openStreams.has(res)) return;
    const end = script.end ?? "close";
    if (end === "destroy") res.destroy();
    else if (end === "close") {
      run.openStreams.delete(res);
      res.end();
    }
  }
}

function matchesPath(pattern: string | RegExp, path: string): boolean {
  return typeof pattern === "string" ? path === pattern || path === `/api/v1${pattern}` : pattern.test(path);
}

function notFound(): Reply {
  return { status: 404, body: { message: "Not found" } };
}

// The body as the rule reads it, or the 400 the service answers.
function refused<T>(rule: z.ZodType<T>, body: unknown): T | { status: 400; body: unknown } {
  const parsed = rule.safeParse(body);
  if (parsed.success) return parsed.data;
  return { status: 400, body: { message: parsed.error.issues.map((i) => `${i.path.join(".")}: ${i.message}`) } };
}

// One frame in the event-stream format.
export function sse(frame: Exclude<StreamFrame, { gate: string }>): string {
  if ("raw" in frame) return frame.raw;
  if ("comment" in frame) return `: ${frame.comment}\n\n`;
  const text = typeof frame.data === "string" ? frame.data : JSON.stringify(frame.data);
  return `${text
    .split("\n")
    .map((line) => `data: ${line}`)
    .join("\n")}\n\n`;
}

function cut(bytes: Buffer, chunks: "whole" | number | number[]): Buffer[] {
  if (bytes.length === 0) return [];
  if (chunks === "whole") return [bytes];
  const sizes = typeof chunks === "number" ? [chunks] : chunks;
  const pieces: Buffer[] = [];
  for (let at = 0, i = 0; at < bytes.length; i++) {
    const size = Math.max(1, sizes[i % sizes.length]);
    pieces.push(bytes.subarray(at, at + size));
    at += size;
  }
  return pieces;
}
