// @vitest-environment node
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import {
  clearCapabilityCache,
  getOllamaCapabilities,
  hasOllamaModel,
  listOllamaModels,
  pullOllamaModel,
  pullPercent,
  type PullProgress,
} from "../src/main/model/ollama";
import { ollamaProvider } from "../src/main/model/openaiClient";
import type { StreamEvent } from "../src/main/model/records";
import { fakeFetch } from "../test-support/fakeFetch";
import { chatFrames, pullFrames, startFakeOllama, type FakeOllama } from "../test-support/fakeOllama";

let ollama: FakeOllama;
beforeAll(async () => {
  ollama = await startFakeOllama({
    models: [
      { name: "qwen3:4b", size: 2_500_000_000 },
      { name: "llava:latest", capabilities: ["completion", "vision"] },
    ],
  });
});
afterAll(() => ollama.close());
beforeEach(() => clearCapabilityCache());

describe("the model list", () => {
  it("lists the server's models, and reads a server it cannot use as not running", async () => {
    expect(await listOllamaModels(ollama.url)).toEqual({
      running: true,
      models: [
        { name: "qwen3:4b", sizeBytes: 2_500_000_000 },
        { name: "llava:latest", sizeBytes: 2_500_000_000 },
      ],
    });
    const odd = fakeFetch([{ body: ['{"models":[{"name":"a","size":"big"},{"name":7},null,{"name":"b","size":3}]}'] }]);
    expect(await listOllamaModels("http://x", undefined, odd)).toEqual({
      running: true,
      models: [
        { name: "a", sizeBytes: 0 },
        { name: "b", sizeBytes: 3 },
      ],
    });
    expect(await listOllamaModels("http://x", undefined, fakeFetch([{ body: ["{}"] }]))).toEqual({
      running: true,
      models: [],
    });
    for (const reply of [{ status: 500, body: ["{}"] }, { body: ["not json"] }, { refuse: true as const }])
      expect(await listOllamaModels("http://x", undefined, fakeFetch([reply]))).toEqual({ running: false, models: [] });
  });

  it.each([
    ["qwen3", ["qwen3:latest"], true],
    ["qwen3", ["qwen3:4b"], false],
    ["qwen3:4b", ["qwen3:4b"], true],
    ["Qwen3:4b", ["qwen3:4b"], false],
  ])("%s installed among %j: %s", (name, listed, expected) => {
    expect(
      hasOllamaModel(
        listed.map((n) => ({ name: n, sizeBytes: 0 })),
        name,
      ),
    ).toBe(expected);
  });
});

describe("model capabilities", () => {
  it("asks once per address and model, and asks again after an error or a cleared cache", async () => {
    expect(await getOllamaCapabilities("llava", ollama.url)).toEqual({ capabilities: ["completion", "vision"] });
    expect(await getOllamaCapabilities("llava", ollama.url)).toEqual({ capabilities: ["completion", "vision"] });
    expect(ollama.requestsTo("POST", "/api/show").map((r) => r.json)).toEqual([{ model: "llava" }]);

    expect(await getOllamaCapabilities("missing", ollama.url)).toEqual({
      error: "missing is not pulled in Ollama, so it cannot be checked.",
    });
    await getOllamaCapabilities("missing", ollama.url);
    expect(ollama.requestsTo("POST", "/api/show")).toHaveLength(3);

    clearCapabilityCache();
    await getOllamaCapabilities("llava", ollama.url);
    expect(ollama.requestsTo("POST", "/api/show")).toHaveLength(4);
  });

  it.each([
    ['{"capabilities":"vision"}', "Ollama did not list the capabilities of m."],
    ['{"capabilities":["vision",1]}', "Ollama did not list the capabilities of m."],
    ["{}", "Ollama did not list the capabilities of m."],
    ["not json", "Could not reach Ollama at http://x to check m."],
  ])("a description %s gives an error", async (body, error) => {
    expect(await getOllamaCapabilities("m", "http://x", undefined, fakeFetch([{ body: [body] }]))).toEqual({ error });
  });

  it("reads an unreachable server as an error", async () => {
    expect(await getOllamaCapabilities("m", "http://x", undefined, fakeFetch([{ refuse: true }]))).toEqual({
      error: "Could not reach Ollama at http://x to check m.",
    });
  });
});

describe("pulling a model", () => {
  it("reports every line and completes on success; the model is then listed", async () => {
    const seen: PullProgress[] = [];
    await pullOllamaModel("qwen3:8b", (p) => seen.push(p), ollama.url);
    expect(seen).toEqual([
      { status: "pulling manifest", completedBytes: 0, totalBytes: 0 },
      { status: "pulling abababababab", completedBytes: 500, totalBytes: 1000 },
      { status: "pulling abababababab", completedBytes: 1000, totalBytes: 1000 },
      { status: "verifying sha256 digest", completedBytes: 0, totalBytes: 0 },
      { status: "writing manifest", completedBytes: 0, totalBytes: 0 },
      { status: "success", completedBytes: 0, totalBytes: 0 },
    ]);
    expect(ollama.requestsTo("POST", "/api/pull").at(-1)?.json).toEqual({ model: "qwen3:8b", stream: true });
    expect(seen.map(pullPercent)).toEqual([0, 50, 100, 0, 0, 0]);
    expect(hasOllamaModel((await listOllamaModels(ollama.url)).models, "qwen3:8b")).toBe(true);
  });

  it("cuts the body into lines wherever its chunks end", async () => {
    const text = '{"status":"a","total":4,"completed":1}\n\n  \n{"status":"ü"}\n{"status":"success"}';
    const bytes = new TextEncoder().encode(text);
    for (let at = 1; at < bytes.length; at++) {
      const seen: string[] = [];
      const fetch = fakeFetch([{ body: [bytes.subarray(0, at), bytes.subarray(at)] }]);
      await pullOllamaModel("m", (p) => seen.push(p.status), "http://x", undefined, fetch);
      expect(seen, `cut at ${at}`).toEqual(["a", "ü", "success"]);
    }
  });

  it.each([
    // A refusal says the server's own reason: its JSON "error", or its text,
    // on one line without control characters, and never more than 200
    // characters of it.
    [{ status: 404, body: ['{"error":"not found"}'] }, /^Ollama could not pull m \(404: not found\)\.$/],
    [{ status: 500, body: ["internal\u0000 error\n\n here"] }, /^Ollama could not pull m \(500: internal error here\)\.$/],
    [{ status: 502, body: ["x".repeat(5000)] }, /^Ollama could not pull m \(502: x{199}…\)\.$/],
    [{ status: 404, body: ['{"message":"gone"}'] }, /^Ollama could not pull m \(404\)\.$/],
    [{ noBody: true as const }, "Ollama could not pull m (200)."],
    [{ body: ['{"status":"pulling"}\n{"error":"disk full"}\n{"status":"success"}\n'] }, /^Ollama could not pull m: disk full\.$/],
    [{ body: ['{"status":"pulling"}\n'] }, "Pulling m stopped before it finished."],
    [{ body: ['{"status":"pulling"}\nnot json\n'] }, /JSON/],
    [{ refuse: true as const }, "Could not reach Ollama at http://x to pull m."],
  ])("fails with a message the user can read: %j", async (reply, message) => {
    await expect(pullOllamaModel("m", () => undefined, "http://x", undefined, fakeFetch([reply]))).rejects.toThrow(
      message,
    );
  });

  it("a held pull reports progress as it comes", async () => {
    ollama.queuePull({ frames: pullFrames("m", { gates: "pull-" }) });
    const seen: number[] = [];
    let reported!: () => void;
    let next = new Promise<void>((r) => (reported = r));
    const pulled = pullOllamaModel(
      "m",
      (p) => {
        seen.push(pullPercent(p));
        reported();
      },
      ollama.url,
    );
    while (!seen.includes(50)) {
      await next;
      next = new Promise<void>((r) => (reported = r));
    }
    expect(seen).toEqual([0, 50]);
    ollama.release("pull-1");
    ollama.release("pull-2");
    await pulled;
    expect(seen).toEqual([0, 50, 100, 0, 0, 0]);
  });
});

describe("the fake server's chat stream through the client", () => {
  it("streams text, split tool calls and usage; refuses stream_options once when told to", async () => {
    ollama.queueChat({
      refuseStreamOptions: true,
      frames: chatFrames({
        text: ["Let me ", "look."],
        toolCalls: [{ id: "call_1", name: "take_screenshot", arguments: '{"target":"screen"}' }],
        argumentPieces: 4,
        usage: { prompt_tokens: 50, completion_tokens: 7 },
      }),
    });
    const events: StreamEvent[] = [];
    for await (const event of ollamaProvider(ollama.url).stream({
      model: "qwen3:4b",
      system: "",
      messages: [{ role: "user", parts: [{ type: "text", text: "hi" }] }],
      tools: [],
    }))
      events.push(event);
    expect(events.at(-1)).toEqual({
      type: "done",
      result: {
        message: {
          role: "assistant",
          parts: [
            { type: "text", text: "Let me look." },
            { type: "tool_call", id: "call_1", name: "take_screenshot", input: { target: "screen" } },
          ],
        },
        stopReason: "tool_use",
        usage: { inputTokens: 50, outputTokens: 7 },
      },
    });
    expect(ollama.chatRequests.slice(-2).map((r) => "stream_options" in r)).toEqual([true, false]);
  });

  it("answers CORS as Ollama does: app and loopback origins allowed, others refused", async () => {
    for (const origin of ["app://localhost", "http://localhost:5173", "http://127.0.0.1:1"]) {
      const preflight = await fetch(`${ollama.url}/v1/chat/completions`, {
        method: "OPTIONS",
        headers: { origin, "access-control-request-method": "POST", "access-control-request-headers": "content-type" },
      });
      expect(preflight.status, origin).toBe(204);
      expect(preflight.headers.get("access-control-allow-origin")).toBe(origin);
    }
    const foreign = await fetch(`${ollama.url}/api/tags`, { headers: { origin: "https://evil.example" } });
    expect(foreign.status).toBe(403);
    expect(foreign.headers.get("access-control-allow-origin")).toBeNull();
  });
});
