// An in-process `fetch` for unit tests of the model clients: each request
// gets the next scripted reply, whose body is handed out in the exact
// pieces the test chose (or pushed by the test while the reply is open).
// Aborting the request's signal fails the fetch or the body as a browser
// does, with an AbortError.
//
//   const fetch = fakeFetch([{ status: 200, body: ["data: {…}\n\n", "data: [DONE]\n\n"] }]);
//   const client = ollamaProvider("http://ollama.test", { fetch });
//   fetch.requests[0].json                       // what the client sent

export type OpenBody = {
  push(piece: string | Uint8Array): void;
  close(): void;
  // Fails the body as a broken connection does.
  fail(): void;
};

export type ScriptedFetchReply = {
  status?: number;
  // The body in these pieces, one per read; none means an empty body.
  body?: (string | Uint8Array)[];
  // The body stays open for the test to push into (see `open`).
  open?: true;
  // A reply without any body at all (null).
  noBody?: true;
  // The request fails before any reply, as an unreachable server does.
  refuse?: true;
  // The headers wait until the test calls `release` (or the request is aborted).
  held?: true;
};

export type FetchedRequest = { url: string; method: string; headers: Record<string, string>; json: unknown };

export type FakeFetch = ((input: string, init: RequestInit) => Promise<Response>) & {
  requests: FetchedRequest[];
  // The open body of the n-th request (0-based), once it has been asked for.
  open(n: number): OpenBody;
  // Answers a held request.
  release(n: number): void;
  // True when the client gave up the body of the n-th request.
  cancelled(n: number): boolean;
};

const encoder = new TextEncoder();
const bytes = (piece: string | Uint8Array) => (typeof piece === "string" ? encoder.encode(piece) : piece);

function abortError(): DOMException {
  return new DOMException("The operation was aborted.", "AbortError");
}

export function fakeFetch(replies: ScriptedFetchReply[]): FakeFetch {
  const bodies = new Map<number, OpenBody>();
  const releases = new Map<number, () => void>();
  const cancelled = new Set<number>();
  const requests: FetchedRequest[] = [];

  const fetcher = async (input: string, init: RequestInit): Promise<Response> => {
    const n = requests.length;
    const text = typeof init.body === "string" ? init.body : "";
    let json: unknown = undefined;
    try {
      json = text === "" ? undefined : JSON.parse(text);
    } catch {
      json = undefined;
    }
    requests.push({
      url: input,
      method: init.method ?? "GET",
      headers: Object.fromEntries(new Headers(init.headers).entries()),
      json,
    });
    const reply = replies[Math.min(n, replies.length - 1)];
    const signal = init.signal ?? undefined;
    if (signal?.aborted) throw abortError();
    if (reply.refuse) throw new TypeError("Failed to fetch");
    if (reply.held)
      await new Promise<void>((resolve, reject) => {
        releases.set(n, resolve);
        signal?.addEventListener("abort", () => reject(abortError()), { once: true });
      });

    let controller!: ReadableStreamDefaultController<Uint8Array>;
    const pieces = [...(reply.body ?? [])];
    const stream = new ReadableStream<Uint8Array>({
      start(c) {
        controller = c;
      },
      pull(c) {
        if (reply.open) return;
        const next = pieces.shift();
        if (next === undefined) c.close();
        else c.enqueue(bytes(next));
      },
      cancel() {
        cancelled.add(n);
      },
    });
    const fail = (error: unknown) => {
      try {
        controller.error(error);
      } catch {
        // Already closed.
      }
    };
    signal?.addEventListener("abort", () => fail(abortError()), { once: true });
    bodies.set(n, {
      push: (piece) => controller.enqueue(bytes(piece)),
      close: () => controller.close(),
      fail: () => fail(new TypeError("network error")),
    });
    return new Response(reply.noBody ? null : stream, { status: reply.status ?? 200 });
  };

  return Object.assign(fetcher, {
    requests,
    open(n: number) {
      const body = bodies.get(n);
      if (!body) throw new Error(`request ${n} has no body yet`);
      return body;
    },
    release(n: number) {
      releases.get(n)?.();
    },
    cancelled: (n: number) => cancelled.has(n),
  });
}

// A server-sent event whose data is the value's JSON text.
export function sse(value: unknown): string {
  return `data: ${typeof value === "string" ? value : JSON.stringify(value)}\n\n`;
}

// A streamed chat completion chunk of one choice.
export function chunk(delta: Record<string, unknown>, finishReason: string | null = null): Record<string, unknown> {
  return {
    id: "chatcmpl-1",
    object: "chat.completion.chunk",
    choices: [{ index: 0, delta, finish_reason: finishReason }],
  };
}
