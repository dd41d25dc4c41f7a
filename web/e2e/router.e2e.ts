// The pages' model client in front of the real local router
// (build/agent/router_host, found through ROUTER_HOST), with the fake
// Ollama behind the router. The router serves local programs only: it
// refuses every request that carries an Origin header, so a page never
// reaches it; the same client module, run as a local program with the
// router's key, streams through it.

import { existsSync } from "node:fs";
import { describe } from "vitest";
import { ollamaProvider, type Fetch } from "../src/main/model/openaiClient";
import type { StreamEvent } from "../src/main/model/records";
import { toolSpecs } from "../src/main/runs/toolGate";
import { chatFrames, startFakeOllama } from "../test-support/fakeOllama";
import { startRouterHost } from "../test-support/routerHost";
import { expect, test } from "./fixture";

const harness = "/e2e/harness/harness.html";
const routerHost = process.env.ROUTER_HOST ?? "";
const missing = routerHost === "" || !existsSync(routerHost);
const skipReason = `the router host is not built (ROUTER_HOST=${routerHost || "unset"}); build it with ninja -C build router_host`;

async function routerWithOllama() {
  // The router reaches Ollama by its numeric loopback address.
  const ollama = await startFakeOllama({ host: "127.0.0.1", models: [{ name: "qwen3:4b" }] });
  const router = await startRouterHost({ ollamaUrl: ollama.url });
  return {
    ollama,
    router,
    async stop() {
      await router.stop();
      await ollama.close();
    },
  };
}

describe("the real local router in front of the fake Ollama", () => {
  test("streams a tool call through the router to the pages' client, with the retry without stream_options", async ({
    skip,
  }) => {
    if (missing) return skip(skipReason);
    const world = await routerWithOllama();
    try {
      world.ollama.queueChat({
        refuseStreamOptions: true,
        frames: chatFrames({
          text: ["Let me ", "open it."],
          toolCalls: [{ id: "call_7", name: "open_app", arguments: '{"name":"Calendar"}' }],
          argumentPieces: 5,
          usage: { prompt_tokens: 42, completion_tokens: 7 },
        }),
      });
      const withKey: Fetch = (input, init) =>
        fetch(input, {
          ...init,
          headers: { ...(init.headers as Record<string, string>), authorization: `Bearer ${world.router.key}` },
        });
      const events: StreamEvent[] = [];
      for await (const event of ollamaProvider(world.router.origin, { fetch: withKey }).stream({
        model: "qwen3:4b",
        system: "Be brief.",
        messages: [{ role: "user", parts: [{ type: "text", text: "Open Calendar" }] }],
        tools: toolSpecs(["open_app"]),
      }))
        events.push(event);
      expect(events.at(-1)).toEqual({
        type: "done",
        result: {
          message: {
            role: "assistant",
            parts: [
              { type: "text", text: "Let me open it." },
              { type: "tool_call", id: "call_7", name: "open_app", input: { name: "Calendar" } },
            ],
          },
          stopReason: "tool_use",
          usage: { inputTokens: 42, outputTokens: 7 },
        },
      });
      // Ollama got the request twice: refused with stream_options, then
      // answered without it; the tools reached it as the page sent them.
      const [refused, answered] = world.ollama.chatRequests;
      expect("stream_options" in refused).toBe(true);
      expect("stream_options" in answered).toBe(false);
      expect(answered.tools).toEqual(refused.tools);
      expect((answered.tools as { function: { name: string } }[])[0].function.name).toBe("open_app");
    } finally {
      await world.stop();
    }
  });

  test("a page pointed at the router is refused, and says it cannot reach the model", async ({ app, skip }) => {
    if (missing) return skip(skipReason);
    const world = await routerWithOllama();
    // The browser reports each refused cross-origin request.
    app.allowProblems(/CORS|Failed to load resource|net::ERR_FAILED/);
    try {
      const main = await app.open("main", { path: harness });
      const origin = world.router.origin;
      expect(await main.page.evaluate((url) => window.tessik.local.models(url), origin)).toEqual({
        running: false,
        models: [],
      });
      app.core.reply("tool_policy_get", { rules: {}, killSwitch: false });
      await main.page.evaluate((url) => void window.tessik.local.send(url, "hello"), origin);
      expect(await main.page.evaluate(() => window.tessik.flow.outcome())).toEqual({
        status: "failed",
        output: "",
        error: "Could not reach Ollama.",
      });
      expect(world.ollama.requestsTo("POST", "/v1/chat/completions")).toEqual([]);
    } finally {
      await world.stop();
    }
  });
});
