import { describe } from "vitest";
import { chatFrames, pullFrames } from "../test-support/fakeOllama";
import { screenshotOutput } from "../test-support/scriptedModel";
import { expect, test, type App } from "./fixture";

const harness = "/e2e/harness/harness.html";

// A core that approves and runs device tools the way the real one answers.
function deviceCore(app: App, rules: Record<string, string> = {}) {
  app.core
    .reply("tool_policy_get", { rules, killSwitch: false })
    .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }))
    .handle("tool_execute", (args) =>
      args.tool === "take_screenshot"
        ? { ok: true, output: screenshotOutput(1200, 800) }
        : { ok: true, output: `${args.tool} done` },
    );
}

describe("the local assistant in the browser", () => {
  test("a local run with one tool call the user approves", async ({ app }) => {
    deviceCore(app);
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.ollama.queueChat(
      chatFrames({
        text: "Opening Calendar.",
        toolCalls: [{ id: "call_1", name: "open_app", arguments: '{"name":"Calendar"}' }],
        argumentPieces: 4,
      }),
    );
    app.ollama.queueChat(
      chatFrames({ text: ["Calendar ", "is open."], usage: { prompt_tokens: 300, completion_tokens: 9 } }),
    );
    const main = await app.open("main", { path: harness });
    await main.page.evaluate((url) => void window.tessik.local.send(url, "Open Calendar"), app.ollama.url);

    await main.page.getByRole("button", { name: "Approve open_app" }).click();
    expect(await main.page.evaluate(() => window.tessik.flow.outcome())).toEqual({
      status: "completed",
      output: "Calendar is open.",
    });
    await expect.poll(() => main.page.textContent("#timeline")).toContain("assistant: Calendar is open.");
    expect(await main.page.textContent("#timeline")).toContain("open_app succeeded");

    // The core approved exactly the call it then ran, under an id of the
    // run's own (the model's "call_1" stays the model's).
    const [execute] = app.core.callsOf("tool_execute");
    expect(typeof execute.runId).toBe("string");
    const id = `${execute.runId}:0`;
    const [approve] = app.core.callsOf("tool_approve");
    expect(approve).toEqual({ id, tool: "open_app", args: { name: "Calendar" } });
    expect(execute).toMatchObject({ id, tool: "open_app", approvalId: `ap-${id}` });

    // What the browser sent: the offered tools and the usage option first,
    // then the conversation with the tool's result.
    const [first, second] = app.ollama.chatRequests;
    expect(first).toMatchObject({ model: "qwen3:4b", stream: true, stream_options: { include_usage: true } });
    expect((first.tools as { function: { name: string } }[]).map((t) => t.function.name)).toContain("open_app");
    expect((first.tools as { function: { name: string } }[]).map((t) => t.function.name)).not.toContain(
      "take_screenshot",
    );
    expect((second.messages as unknown[]).slice(-2)).toEqual([
      {
        role: "assistant",
        content: "Opening Calendar.",
        tool_calls: [
          { id: "call_1", type: "function", function: { name: "open_app", arguments: '{"name":"Calendar"}' } },
        ],
      },
      { role: "tool", tool_call_id: "call_1", content: "open_app done" },
    ]);
    // Every request came from the page's own origin, which Ollama allows.
    expect(new Set(app.ollama.requests.map((r) => r.origin))).toEqual(new Set([app.origin]));
  });

  test("a call the user denies on its card is recorded by the core and never run", async ({ app }) => {
    deviceCore(app);
    app.core.reply("tool_deny", null);
    app.ollama.models = [{ name: "qwen3:4b" }];
    app.ollama.queueChat(
      chatFrames({
        text: "Copying it.",
        toolCalls: [{ id: "call_9", name: "write_clipboard", arguments: '{"text":"secret plan"}' }],
      }),
    );
    app.ollama.queueChat(chatFrames({ text: "All right, I left the clipboard alone." }));
    const main = await app.open("main", { path: harness });
    await main.page.evaluate((url) => void window.tessik.local.send(url, "Copy my plan"), app.ollama.url);

    await main.page.getByRole("button", { name: "Deny write_clipboard" }).click();
    expect(await main.page.evaluate(() => window.tessik.flow.outcome())).toEqual({
      status: "completed",
      output: "All right, I left the clipboard alone.",
    });
    expect(await main.page.textContent("#timeline")).toContain("write_clipboard denied");
    // The core kept the decision for the audit log, and nothing was approved or run.
    expect(app.core.callsOf("tool_deny")).toEqual([
      { id: expect.stringMatching(/:0$/), tool: "write_clipboard", args: { text: "secret plan" }, by: "user" },
    ]);
    expect(app.core.callsOf("tool_approve")).toEqual([]);
    expect(app.core.callsOf("tool_execute")).toEqual([]);
    expect((app.ollama.chatRequests[1].messages as unknown[]).at(-1)).toEqual({
      role: "tool",
      tool_call_id: "call_9",
      content: "The user denied this action.",
    });
  });

  test("pulling a model shows its progress", async ({ app }) => {
    app.ollama.queuePull({ frames: pullFrames("qwen3:8b", { total: 4_000_000, steps: 2, gates: "pull-" }) });
    const main = await app.open("main", { path: harness });
    expect(await main.page.evaluate((url) => window.tessik.local.models(url), app.ollama.url)).toEqual({
      running: true,
      models: [],
    });
    const pulled = main.page.evaluate((url) => window.tessik.local.pull(url, "qwen3:8b"), app.ollama.url);
    await expect.poll(() => main.page.textContent("#pull")).toBe("pulling abababababab 50%");
    app.ollama.release("pull-1");
    await expect.poll(() => main.page.textContent("#pull")).not.toContain("50%");
    app.ollama.release("pull-2");
    expect(await pulled).toBe("pulled");
    expect(await main.page.evaluate((url) => window.tessik.local.models(url), app.ollama.url)).toMatchObject({
      models: [{ name: "qwen3:8b" }],
    });
  });

  test("a spoken reply goes to the voice engine sentence by sentence, its code as one line", async ({ app }) => {
    deviceCore(app);
    app.core
      .reply("voice_status", {
        settings: { streamSpeech: true, showCaptions: true },
        state: "listening",
        modelsReady: true,
      })
      .reply("voice_speak", null)
      .reply("voice_first_token", null);
    app.ollama.queueChat(
      chatFrames({
        text: ["Sure. Here", " is the code:\n```js\nconsole.log(1)", ";\n```\nRun it", " with Node. Done!"],
      }),
    );
    const main = await app.open("main", { path: harness });
    expect(await main.page.evaluate(() => window.tessik.local.voice())).toBe(true);
    const runId = await main.page.evaluate(
      (url) => window.tessik.local.send(url, "Show me", { spoken: true }),
      app.ollama.url,
    );
    await main.page.evaluate(() => window.tessik.flow.outcome());
    await app.core.whenCalled("voice_speak", 5);
    expect(app.core.callsOf("voice_speak")).toEqual(
      ["Sure.", "Here is the code:", "I've put the code on screen.", "Run it with Node.", "Done!"].map((text, i) => ({
        text,
        utteranceId: `${runId}:${i + 1}`,
        append: i > 0,
        voice: null,
        speed: null,
      })),
    );
    expect(app.core.callsOf("voice_first_token")).toEqual([{ runId }]);
    // The spoken surface told the model so.
    expect((app.ollama.chatRequests[0].messages as { content: string }[])[0].content).toContain(
      "Your reply will be spoken aloud.",
    );
  });

  test("Teach me: three steps that point at one place end with no progress", async ({ app }) => {
    deviceCore(app, { point_on_screen: "allow" });
    let marker = 0;
    app.core
      .reply("permissions_status", [{ kind: "screen_recording", state: "granted" }])
      .reply("walkthrough_set", null)
      .reply("walkthrough_log", null)
      .handle(
        "pointer_clear",
        () => void (marker && app.core.emitTo("pointer", "pointer:clear", { id: marker, reason: "dismissed" })),
      )
      .handle("tool_execute", (args) => {
        if (args.tool === "take_screenshot") return { ok: true, output: screenshotOutput(1200, 800) };
        const { x, y, label } = args.args as { x: number; y: number; label: string };
        app.core.emitTo("pointer", "pointer:show", { id: ++marker, x, y, label, holdMs: 30_000 });
        return { ok: true, output: `Marker shown at ${x},${y}.` };
      });
    app.ollama.models = [{ name: "llava:latest", capabilities: ["completion", "vision", "tools"] }];
    const step = (x: number, y: number, label: string, text: string) => {
      app.ollama.queueChat(
        chatFrames({ toolCalls: [{ name: "point_on_screen", arguments: JSON.stringify({ x, y, label }) }] }),
      );
      app.ollama.queueChat(chatFrames({ text }));
    };
    step(100, 100, "File menu", "Open the File menu.");
    step(110, 110, "file menu!", "Open the File menu, top left.");
    step(105, 95, "File Menu", "Open the File menu again.");

    const main = await app.open("main", { path: harness });
    const strip = await app.open("walkthrough");
    const pointer = await app.open("pointer");
    await app.core.whenListening("walkthrough:state", "walkthrough");
    await app.core.whenListening("pointer:clear", "pointer");
    const vision = await main.page.evaluate(
      (url) => window.tessik.local.teach(url, "llava", "Export a PDF", "frontmost_window"),
      app.ollama.url,
    );
    expect(vision).toEqual({ ok: true });

    const next = strip.page.getByRole("button", { name: "Next" });
    for (const n of [1, 2]) {
      await expect.poll(() => strip.page.textContent("section")).toContain(`Step ${n} of 15 · Do it, then press Next`);
      await expect.poll(() => pointer.page.textContent("#pointer")).toContain(n === 1 ? "File menu" : "file menu!");
      await next.click();
    }
    await expect.poll(() => strip.page.textContent("section")).toContain("Walkthrough ended");
    expect(await strip.page.textContent("section")).toContain("I am not getting anywhere on this one. Stopping.");
    expect(await next.isDisabled()).toBe(true);
    expect(await main.page.evaluate(() => window.tessik.local.walkthroughState())).toMatchObject({
      phase: "ended",
      reason: "no_progress",
      step: 3,
    });

    await app.core.whenCalled("walkthrough_log", 4);
    expect(app.core.callsOf("walkthrough_set")).toEqual([{ active: true }, { active: false }]);
    expect(app.core.callsOf("walkthrough_log")).toEqual([
      { entry: "start", step: 1, reason: null },
      { entry: "step", step: 1, reason: null },
      { entry: "step", step: 2, reason: null },
      { entry: "end", step: 3, reason: "no_progress" },
    ]);
    expect(app.core.callsOf("pointer_clear")).toHaveLength(4);
    // The last clear took the marker away.
    await expect.poll(() => pointer.page.textContent("#pointer")).toBe("");
    // Listening is off, so the closing words were shown, not spoken.
    expect(await main.page.evaluate(() => window.tessik.local.notices())).toEqual([
      "I am not getting anywhere on this one. Stopping.",
    ]);
    // Each step's model saw a fresh screenshot of the window and could only point.
    for (const request of app.ollama.chatRequests) {
      expect((request.tools as { function: { name: string } }[]).map((t) => t.function.name)).toEqual([
        "point_on_screen",
      ]);
    }
    const shots = app.core.callsOf("tool_execute").filter((c) => c.tool === "take_screenshot");
    expect(shots.map((c) => c.args)).toEqual(Array(3).fill({ target: "frontmost_window" }));
  });
});
