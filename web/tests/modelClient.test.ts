// @vitest-environment node
import { afterEach, describe, expect, it, vi } from "vitest";
import { ollamaProvider } from "../src/main/model/openaiClient";
import type { ChatRequest, StreamEvent } from "../src/main/model/records";
import { ToolCallAssembler, type ToolCallDelta } from "../src/main/model/toolCallAssembler";
import { chunk, fakeFetch, sse, type ScriptedFetchReply } from "../test-support/fakeFetch";

const address = "http://ollama.test/";
const request: ChatRequest = { model: "qwen3:4b", system: "", messages: [], tools: [] };

async function collect(events: AsyncIterable<StreamEvent>): Promise<StreamEvent[]> {
  const out: StreamEvent[] = [];
  for await (const event of events) out.push(event);
  return out;
}

function client(replies: ScriptedFetchReply[]) {
  const fetch = fakeFetch(replies);
  return { fetch, ollama: ollamaProvider(address, { fetch }) };
}

async function failure(replies: ScriptedFetchReply[], req: ChatRequest = request): Promise<string> {
  const { ollama } = client(replies);
  return collect(ollama.stream(req)).then(
    () => "no failure",
    (e: Error) => `${e.name}: ${e.message}`,
  );
}

// A reply with text, two tool calls whose deltas are split, interleaved and
// partly without index, and a usage chunk after the finish reason.
const streamed = [
  ": keep-alive\n\n",
  sse(chunk({ role: "assistant", content: "Opening " })),
  sse(chunk({ content: "Calendar… 📅" })),
  sse(chunk({ tool_calls: [{ index: 0, id: "call_a", function: { name: "open_app", arguments: "" } }] })),
  sse(chunk({ tool_calls: [{ index: 0, function: { arguments: '{"na' } }] })),
  sse(chunk({ tool_calls: [{ id: "call_b", function: { name: "take_screenshot" } }] })),
  sse(chunk({ tool_calls: [{ function: { arguments: '{"target":"screen"}' } }] })),
  sse(chunk({ tool_calls: [{ id: "call_a", function: { name: "ignored", arguments: 'me":"Calendar"}' } }] })),
  sse(chunk({}, "tool_calls")),
  sse({ id: "chatcmpl-1", choices: [], usage: { prompt_tokens: 321, completion_tokens: 45 } }),
  "data: [DONE]\n\n",
].join("");

const expectedEvents: StreamEvent[] = [
  { type: "text_delta", text: "Opening " },
  { type: "text_delta", text: "Calendar… 📅" },
  { type: "tool_call_start", id: "call_a", name: "open_app" },
  { type: "tool_call_delta", id: "call_a", inputJson: '{"na' },
  { type: "tool_call_start", id: "call_b", name: "take_screenshot" },
  { type: "tool_call_delta", id: "call_b", inputJson: '{"target":"screen"}' },
  { type: "tool_call_delta", id: "call_a", inputJson: 'me":"Calendar"}' },
  { type: "tool_call_done", id: "call_a", name: "open_app", input: { name: "Calendar" } },
  { type: "tool_call_done", id: "call_b", name: "take_screenshot", input: { target: "screen" } },
  {
    type: "done",
    result: {
      message: {
        role: "assistant",
        parts: [
          { type: "text", text: "Opening Calendar… 📅" },
          { type: "tool_call", id: "call_a", name: "open_app", input: { name: "Calendar" } },
          { type: "tool_call", id: "call_b", name: "take_screenshot", input: { target: "screen" } },
        ],
      },
      stopReason: "tool_use",
      usage: { inputTokens: 321, outputTokens: 45 },
    },
  },
];

describe("streamed chat completions", () => {
  afterEach(() => void vi.useRealTimers());

  it("gives the same events and result for every cut of the stream into two pieces and for single bytes", async () => {
    const bytes = new TextEncoder().encode(streamed);
    const cuts: Uint8Array[][] = [[bytes]];
    for (let at = 1; at < bytes.length; at += 11) cuts.push([bytes.subarray(0, at), bytes.subarray(at)]);
    cuts.push([...bytes].map((b) => Uint8Array.of(b)));
    for (const pieces of cuts) {
      const { ollama } = client([{ body: pieces }]);
      expect(await collect(ollama.stream(request)), `${pieces.length} pieces`).toEqual(expectedEvents);
    }
  }, 30_000);

  it("sends the request in the wire's order and form", async () => {
    const { fetch, ollama } = client([{ body: [sse(chunk({}, "stop"))] }]);
    const image = { type: "image" as const, mediaType: "image/png" as const, width: 2, height: 1 };
    await collect(
      ollama.stream({
        model: "qwen3:8b",
        system: "Be brief.",
        tools: [{ name: "open_app", description: "Opens an app.", inputSchema: { type: "object" } }],
        messages: [
          {
            role: "user",
            parts: [
              { type: "text", text: "Open" },
              { type: "text", text: "Calendar" },
            ],
          },
          {
            role: "assistant",
            parts: [
              { type: "tool_call", id: "c1", name: "open_app", input: { name: "Calendar" } },
              { type: "tool_call", id: "c2", name: "open_app", input: "{broken" },
            ],
          },
          {
            role: "user",
            parts: [
              { type: "tool_result", toolCallId: "c1", content: "Opened", isError: false },
              { type: "tool_result", toolCallId: "c2", content: "Invalid", isError: true },
              { type: "text", text: "Screenshot from take_screenshot, 2x1." },
              { ...image, source: { kind: "base64", data: "iVBORw==" } },
            ],
          },
          { role: "assistant", parts: [{ type: "text", text: "Done." }] },
          { role: "user", parts: [{ type: "tool_result", toolCallId: "c3", content: "x", isError: false }] },
          { role: "user", parts: [{ type: "text", text: "" }] },
        ],
      }),
    );
    const [sent] = fetch.requests;
    expect(sent.url).toBe("http://ollama.test/v1/chat/completions");
    expect(sent.headers).toEqual({ "content-type": "application/json" });
    expect(Object.keys(sent.json as object)).toEqual([
      "model",
      "messages",
      "stream",
      "max_tokens",
      "tools",
      "stream_options",
    ]);
    expect(sent.json).toMatchObject({
      model: "qwen3:8b",
      stream: true,
      max_tokens: 1024,
      stream_options: { include_usage: true },
      tools: [
        {
          type: "function",
          function: { name: "open_app", description: "Opens an app.", parameters: { type: "object" } },
        },
      ],
    });
    expect((sent.json as { messages: unknown }).messages).toEqual([
      { role: "system", content: "Be brief." },
      { role: "user", content: "Open\nCalendar" },
      {
        role: "assistant",
        content: null,
        tool_calls: [
          { id: "c1", type: "function", function: { name: "open_app", arguments: '{"name":"Calendar"}' } },
          { id: "c2", type: "function", function: { name: "open_app", arguments: "{}" } },
        ],
      },
      { role: "tool", tool_call_id: "c1", content: "Opened" },
      { role: "tool", tool_call_id: "c2", content: "Invalid" },
      {
        role: "user",
        content: [
          { type: "text", text: "Screenshot from take_screenshot, 2x1." },
          { type: "image_url", image_url: { url: "data:image/png;base64,iVBORw==" } },
        ],
      },
      { role: "assistant", content: "Done." },
      { role: "tool", tool_call_id: "c3", content: "x" },
    ]);
  });

  it("asks once more without stream_options when the server names it, and retries nothing else", async () => {
    const refused = { status: 400, body: ['{"error":"unknown field STREAM_OPTIONS"}'] };
    const { fetch, ollama } = client([refused, { body: [sse(chunk({ content: "hi" }, "stop"))] }]);
    const events = await collect(ollama.stream(request));
    expect(events.at(-1)).toMatchObject({ type: "done", result: { stopReason: "end" } });
    expect(fetch.requests).toHaveLength(2);
    expect(fetch.requests[0].json).toHaveProperty("stream_options");
    expect(fetch.requests[1].json).not.toHaveProperty("stream_options");
    expect(Object.keys(fetch.requests[1].json as object)).not.toContain("tools");

    const twice = client([refused, refused]);
    await expect(collect(twice.ollama.stream(request))).rejects.toThrow(
      "Ollama error (400): unknown field STREAM_OPTIONS",
    );
    expect(twice.fetch.requests).toHaveLength(2);

    const other = client([{ status: 500, body: ["model crashed"] }]);
    await expect(collect(other.ollama.stream(request))).rejects.toThrow("Ollama error (500): model crashed");
    expect(other.fetch.requests).toHaveLength(1);
  });

  it.each([
    ["a refused key, body unread", { status: 401, body: ["secret body"] }, "ProviderError: Ollama error (401)."],
    ["a forbidden request, body unread", { status: 403, body: ["x"] }, "ProviderError: Ollama error (403)."],
    ["an empty error body", { status: 502, body: ["  \n"] }, "ProviderError: Ollama error (502)."],
    [
      "a long error body",
      { status: 500, body: [` ${"e".repeat(299)}xyz `] },
      `ProviderError: Ollama error (500): ${"e".repeat(299)}x…`,
    ],
    [
      "a key in the error body",
      { status: 400, body: ["bad key sk-ant-abcdefghijklmnopqrstuvwxyz012345"] },
      "ProviderError: Ollama error (400): bad key [REDACTED]",
    ],
    [
      "a model Ollama does not have",
      {
        status: 404,
        body: ['{"error":{"message":"model \\"qwen3:8b\\" not found, try pulling it first","type":"api_error","param":null,"code":null}}'],
      },
      "ProviderError: Ollama does not have the model qwen3:8b: it is not pulled yet. Pull it in Settings > Runtime, or pick a model that is installed.",
    ],
    [
      "an error body in JSON, as its sentence",
      { status: 500, body: ['{"error":{"message":"model requires more system memory (9.1 GiB) than is available"}}'] },
      "ProviderError: Ollama error (500): model requires more system memory (9.1 GiB) than is available",
    ],
    ["a success without a body", { noBody: true as const }, "ProviderError: Ollama returned an empty body."],
    ["an unreachable server", { refuse: true as const }, "ProviderError: Could not reach Ollama."],
    [
      "a stream cut before it finished",
      { body: [sse(chunk({ content: "half" }))] },
      "ProviderError: Ollama closed the stream before the response finished.",
    ],
    ["data that is not JSON", { body: ["data: {oops\n\n"] }, "ProviderError: Ollama sent a malformed stream event."],
    [
      "a field of the wrong type",
      { body: [sse({ choices: [{ delta: { content: 5 } }] })] },
      "ProviderError: Ollama sent an unexpected stream event.",
    ],
    [
      "a negative tool-call index",
      { body: [sse(chunk({ tool_calls: [{ index: -1 }] }))] },
      "ProviderError: Ollama sent an unexpected stream event.",
    ],
    ["a text error", { body: [sse({ error: "out of memory" })] }, "ProviderError: Ollama error: out of memory"],
    [
      "an error object",
      { body: [sse({ error: { message: "model not found" } })] },
      "ProviderError: Ollama error: model not found",
    ],
    [
      "an error object without a message",
      { body: [sse({ error: {} })] },
      "ProviderError: Ollama error: The model server reported an error.",
    ],
    [
      "a long error text",
      { body: [sse({ error: "x".repeat(400) })] },
      `ProviderError: Ollama error: ${"x".repeat(300)}`,
    ],
  ])("%s", async (_name, reply, expected) => {
    expect(await failure([reply])).toBe(expected);
  });

  it("ends at [DONE] whatever follows, completes on a finish reason without [DONE], and counts an empty error as none", async () => {
    const afterDone = await collect(
      client([{ body: [sse(chunk({ content: "a" })), "data: [DONE]\n\n", "data: {oops\n\n"] }]).ollama.stream(request),
    );
    expect(afterDone.at(-1)).toMatchObject({ type: "done", result: { message: { parts: [{ text: "a" }] } } });

    for (const [reason, stop] of [
      ["length", "max_tokens"],
      ["content_filter", "refusal"],
      ["stop", "end"],
    ]) {
      const events = await collect(
        client([{ body: [sse({ error: "", ...chunk({ content: "b" }, reason) })] }]).ollama.stream(request),
      );
      expect(events.at(-1)).toMatchObject({ type: "done", result: { stopReason: stop, usage: { inputTokens: 0 } } });
    }
  });

  it("fails a body that breaks, and gives the body up when the caller stops early", async () => {
    const { fetch, ollama } = client([{ open: true }]);
    const events = ollama.stream(request);
    const first = events.next();
    await vi.waitFor(() => fetch.open(0));
    fetch.open(0).push(sse(chunk({ content: "a" })));
    expect(await first).toEqual({ done: false, value: { type: "text_delta", text: "a" } });
    const second = events.next();
    fetch.open(0).fail();
    await expect(second).rejects.toThrow("Could not reach Ollama.");

    const early = client([{ body: [sse(chunk({ content: "a" })), sse(chunk({ content: "b" }, "stop"))] }]);
    for await (const event of early.ollama.stream(request)) if (event.type === "text_delta") break;
    expect(early.fetch.cancelled(0)).toBe(true);
  });

  it("refuses an image that is not held in memory", async () => {
    const released = {
      type: "image" as const,
      mediaType: "image/png" as const,
      width: 1,
      height: 1,
      source: { kind: "released" as const },
    };
    const req: ChatRequest = { ...request, messages: [{ role: "user", parts: [released] }] };
    expect(await failure([{ body: [] }], req)).toBe("ProviderError: An image was not loaded before the model call.");
  });

  it("times out after 180 s of silence, before the headers or between chunks, but not while chunks keep coming", async () => {
    vi.useFakeTimers();
    const silent = client([{ held: true }]);
    const headers = collect(silent.ollama.stream(request)).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(179_999);
    expect(silent.fetch.requests).toHaveLength(1);
    await vi.advanceTimersByTimeAsync(1);
    expect(await headers).toBe("Ollama timed out.");

    const slow = client([{ open: true }]);
    const events = collect(slow.ollama.stream(request)).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(0);
    for (let i = 0; i < 4; i++) {
      await vi.advanceTimersByTimeAsync(170_000);
      slow.fetch.open(0).push(sse(chunk({ content: `${i}` })));
    }
    await vi.advanceTimersByTimeAsync(179_999);
    slow.fetch.open(0).push(sse(chunk({}, "stop")));
    slow.fetch.open(0).close();
    const done = (await events) as StreamEvent[];
    expect(done.at(-1)).toMatchObject({ type: "done", result: { message: { parts: [{ text: "0123" }] } } });

    const stalled = client([{ open: true }]);
    const gap = collect(stalled.ollama.stream(request)).catch((e: Error) => e.message);
    await vi.advanceTimersByTimeAsync(100_000);
    stalled.fetch.open(0).push(sse(chunk({ content: "a" })));
    await vi.advanceTimersByTimeAsync(180_000);
    expect(await gap).toBe("Ollama timed out.");
    expect(vi.getTimerCount()).toBe(0);
  });

  it("says the request was cancelled when the caller cancels, before or during the call", async () => {
    const early = new AbortController();
    early.abort();
    const { fetch, ollama } = client([{ body: [] }]);
    await expect(collect(ollama.stream(request, early.signal))).rejects.toThrow("The request was cancelled.");
    expect(fetch.requests).toHaveLength(1);

    const late = new AbortController();
    const open = client([{ open: true }]);
    const events = collect(open.ollama.stream(request, late.signal));
    await vi.waitFor(() => open.fetch.open(0));
    late.abort();
    await expect(events).rejects.toThrow("The request was cancelled.");
    // A cancelled first attempt is not tried again, whatever it said.
    expect(open.fetch.requests).toHaveLength(1);
  });
});

describe("tool-call assembly", () => {
  const ids = () => {
    let n = 0;
    return () => `call_gen${++n}`;
  };
  const assemble = (deltas: ToolCallDelta[]) => {
    const assembler = new ToolCallAssembler(ids());
    const events = deltas.flatMap((d) => assembler.push(d));
    return { events, calls: assembler.finish() };
  };

  it.each<[string, ToolCallDelta[], unknown[]]>([
    [
      "deltas without index go to the call of their id, or to the last one used",
      [
        { index: 1, id: "b", function: { name: "two", arguments: "[1" } },
        { index: 0, id: "a", function: { name: "one" } },
        { id: "b", function: { arguments: ",2" } },
        { function: { arguments: "]" } },
      ],
      [
        { id: "a", name: "one", input: {} },
        { id: "b", name: "two", input: [1, 2] },
      ],
    ],
    [
      "a new id without index takes the next free index",
      [
        { index: 0, id: "a", function: { name: "one", arguments: "{}" } },
        { id: "z", function: { name: "two", arguments: '{"x":1}' } },
      ],
      [
        { id: "a", name: "one", input: {} },
        { id: "z", name: "two", input: { x: 1 } },
      ],
    ],
    [
      "arguments that are white space, broken JSON, or a call without a name",
      [
        { index: 0, function: { name: "blank", arguments: "  " } },
        { index: 1, id: "", function: { name: "bad", arguments: "{bad" } },
        { index: 2, id: "nameless", function: { arguments: "{}" } },
      ],
      [
        { id: "call_gen1", name: "blank", input: {} },
        { id: "call_gen2", name: "bad", input: "{bad" },
      ],
    ],
  ])("%s", (_name, deltas, calls) => {
    expect(assemble(deltas).calls).toEqual(calls);
  });

  it("starts a call when it gets its name, with the arguments received so far", () => {
    const { events } = assemble([
      { index: 0, id: "a", function: { arguments: '{"x"' } },
      { index: 0, function: { name: "late", arguments: ":" } },
      { index: 0, function: { arguments: "" } },
      { index: 0, function: { arguments: "1}" } },
    ]);
    expect(events).toEqual([
      { type: "tool_call_start", id: "a", name: "late" },
      { type: "tool_call_delta", id: "a", inputJson: '{"x":' },
      { type: "tool_call_delta", id: "a", inputJson: "1}" },
    ]);
  });

  it("makes an id for a call that has none", () => {
    const assembler = new ToolCallAssembler();
    assembler.push({ index: 0, function: { name: "x" } });
    expect(assembler.finish()[0].id).toMatch(/^call_[0-9a-f-]{36}$/);
  });
});
