import { describe } from "vitest";
import { startFakeCloud } from "../test-support/fakeCloud";
import type { WindowLabel } from "../test-support/permissionTable";
import { windowConfigs } from "../test-support/repoSources";
import { expect, test } from "./fixture";

const harness = "/e2e/harness/harness.html";

describe("pages in the browser", () => {
  test.for(windowConfigs().map((w) => [w.label as WindowLabel, w.title] as const))(
    "%s boots against the fake core under the shell's policy",
    async ([label, title], { app }) => {
      const window = await app.open(label);
      await expect.poll(() => window.page.title()).toBe(title);
      // The companion pages draw only what their events tell them.
      const listens: Partial<Record<WindowLabel, string>> = {
        hud: "dictation:level",
        pointer: "pointer:clear",
        walkthrough: "walkthrough:state",
      };
      const event = listens[label];
      if (event) await app.core.whenListening(event, label);
      else await expect.poll(() => window.page.locator("h1").textContent()).toBe(title);
    },
  );

  test("the main page boots to sign-in, asking the core for the stored session as the main window", async ({ app }) => {
    const main = await app.open("main");
    await expect.poll(() => main.page.textContent("body")).toContain("Talk to your computer.");
    expect(app.core.calls.filter((c) => c.command === "session_load")).toEqual([
      { window: "main", command: "session_load", args: {} },
    ]);
  });

  test("a window gets only its own commands, and events reach the windows they are sent to", async ({ app }) => {
    const main = await app.open("main", { path: harness });
    const assistant = await app.open("assistant");
    const hud = await app.open("hud");

    const refused = await hud.page.evaluate(() =>
      window.__TESSIK_SHELL__!.invoke("status", {}).then(
        () => "answered",
        (error: unknown) => error,
      ),
    );
    expect(refused).toBe("Command status not allowed by ACL");
    const missing = await main.page.evaluate(() =>
      window.tessik.bridge.coreCommands.approvals().then(
        () => "answered",
        (error: unknown) => [window.tessik.bridge.isMissingCommand(error), window.tessik.bridge.errorText(error)],
      ),
    );
    expect(missing).toEqual([true, "Command approvals not found"]);

    // The assistant panel and the heads-up both listen; the main page
    // sends one event to the panel only, then one to every window.
    for (const page of [assistant.page, hud.page]) {
      await page.evaluate(() => {
        const seen: unknown[] = [];
        (window as unknown as { seen: unknown[] }).seen = seen;
        const shell = window.__TESSIK_SHELL__!;
        return shell.invoke("plugin:event|listen", {
          event: "assistant:killed",
          target: { kind: "Any" },
          handler: shell.callback((record) => seen.push(record.payload)),
        });
      });
    }
    await main.page.evaluate(() => window.tessik.bridge.emitToWindow("assistant", "assistant:killed", true));
    await main.page.evaluate(() => window.tessik.bridge.emitEvent("assistant:killed", false));
    await app.core.delivered();
    const seen = (page: typeof hud.page) => page.evaluate(() => (window as unknown as { seen: unknown[] }).seen);
    expect(await seen(assistant.page)).toEqual([true, false]);
    expect(await seen(hud.page)).toEqual([false]);

    // A core event, heard through the bridge's payload listener.
    await main.page.evaluate(() => {
      const w = window as unknown as { activity: unknown[] };
      w.activity = [];
      return window.tessik.bridge.onPayload("activity", (entry) => w.activity.push(entry));
    });
    app.core.emit("activity", { atMs: 1, kind: "stopped", ok: false, detail: "this Mac was unpaired" });
    await app.core.delivered();
    expect(await main.page.evaluate(() => (window as unknown as { activity: unknown[] }).activity)).toEqual([
      { atMs: 1, kind: "stopped", ok: false, detail: "this Mac was unpaired" },
    ]);
  });

  // The longest sentence the core sends the strip (it cuts at 300
  // characters) is read whole in the strip's 260 by 64 points: every line
  // of it inside the window, none cut off, in type that can still be read.
  test.for([
    ["a short reason", "No microphone is available: connect one, or choose it as the input in your sound settings."],
    [
      "the longest reason",
      "Could not clean up the dictation: the local model qwen3:4b did not answer within 30 seconds at " +
        "http://localhost:11434. Start Ollama (ollama serve) or choose cloud transcription in Settings, then " +
        "dictate again. Your words were kept in the dictation history, so nothing you said is lost. Try it again.",
    ],
  ] as const)("the heads-up strip shows %s whole", async ([, reason], { app }) => {
    expect(reason.length).toBeLessThanOrEqual(300);
    const hud = await app.open("hud");
    await app.core.whenListening("dictation:state", "hud");
    app.core.emitTo("hud", "dictation:state", { id: "", mode: "dictate", state: "error", message: reason });
    await app.core.delivered();
    await expect.poll(() => hud.page.textContent("[role=alert]")).toBe(reason);
    const shown = await hud.page.evaluate(() => {
      const words = document.querySelector("[role=alert] p") as HTMLElement;
      const range = document.createRange();
      range.selectNodeContents(words);
      const lines = [...range.getClientRects()];
      const box = (words.parentElement as HTMLElement).getBoundingClientRect();
      const inside = (r: DOMRect) =>
        r.top >= Math.max(0, box.top) - 0.5 && r.bottom <= Math.min(window.innerHeight, box.bottom) + 0.5 &&
        r.left >= -0.5 && r.right <= window.innerWidth + 0.5;
      return {
        lines: lines.length,
        outside: lines.filter((r) => !inside(r)).length,
        px: parseFloat(getComputedStyle(words).fontSize),
        clamped: getComputedStyle(words).webkitLineClamp,
      };
    });
    expect(shown.lines).toBeGreaterThan(0);
    expect(shown.outside).toBe(0);
    expect(shown.px).toBeGreaterThanOrEqual(8);
    expect(shown.clamped).toBe("none");
  });

  test("a reloaded page starts with no listeners", async ({ app }) => {
    const main = await app.open("main", { path: harness });
    await main.page.evaluate(() => window.tessik.bridge.listenEvent("paired", () => undefined));
    expect(app.core.listening("paired", "main")).toBe(1);
    await main.page.reload();
    await expect.poll(() => main.page.textContent("#harness")).toBe("ready");
    expect(app.core.listening("paired", "main")).toBe(0);
  });

  test("the policy lets pages reach every loopback name and nothing else over plain http", async ({ app }) => {
    const main = await app.open("main", { path: harness });
    // The fake cloud of the fixture listens on "localhost"; the other name
    // gets a cloud of its own. ("[::1]" cannot be named in a policy: both
    // engines drop an IPv6 source as invalid.)
    const servers = [app.cloud, await startFakeCloud({ host: "127.0.0.1", origins: [app.origin] })];
    // The browser logs every error reply (401 here) as an error.
    app.allowProblems(/status of 401/);
    try {
      for (const server of servers) {
        const status = await main.page.evaluate(
          (url) =>
            fetch(`${url}/api/v1/workspaces`).then(
              (r) => r.status,
              (e: Error) => e.message,
            ),
          server.url,
        );
        expect(status, server.url).toBe(401);
      }
      app.allowProblems(/Content Security Policy/);
      const blocked = await main.page.evaluate(() =>
        fetch("http://127.0.0.2:9/").then(
          () => "reached",
          (e: Error) => e.name,
        ),
      );
      expect(blocked).toBe("TypeError");
      expect(app.problems.some((p) => p.includes("Content Security Policy"))).toBe(true);
    } finally {
      await servers[1].close();
    }
  });

  test("navigator.onLine follows the test, not the network", async ({ app }) => {
    const main = await app.open("main", { path: harness, online: false });
    expect(await main.page.evaluate(() => window.tessik.online())).toBe(false);
    await main.page.evaluate(() => {
      const w = window as unknown as { heard: string[] };
      w.heard = [];
      window.addEventListener("online", () => w.heard.push("online"));
    });
    await main.setOnline(true);
    expect(
      await main.page.evaluate(() => [window.tessik.online(), (window as unknown as { heard: string[] }).heard]),
    ).toEqual([true, ["online"]]);
  });
});
