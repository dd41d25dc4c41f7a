import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { AssistantPanel } from "../src/assistant/AssistantPanel";
import { Avatar } from "../src/assistant/Avatar";
import { emptySummary, type ActivitySummary } from "../src/shared/panel/activity";
import type { ShownState } from "../src/shared/panel/panelState";
import { FakeCore } from "../test-support/fakeCore";
import { repoRoot } from "../test-support/repoSources";

afterEach(cleanup);

// The classes whose rule in the stylesheet repeats an animation for ever.
function loopingClasses(): Set<string> {
  const css = readFileSync(resolve(repoRoot, "web/src/shared/styles.css"), "utf8");
  const classes = new Set<string>();
  for (const [, selector, body] of css.matchAll(/([^{}]+)\{([^{}]*)\}/g)) {
    if (!/animation[^;]*\binfinite\b/.test(body)) continue;
    for (const [, name] of selector.matchAll(/\.([\w-]+)/g)) classes.add(name);
  }
  return classes;
}

describe("the panel's avatar", () => {
  const looping = loopingClasses();
  // Each element of the avatar that the stylesheet would move for ever, with
  // its inline iteration count ("" for none).
  function loops(container: HTMLElement): string[] {
    return [...container.querySelectorAll("*")]
      .filter((e) => [...e.classList].some((c) => looping.has(c)))
      .map((e) => (e as HTMLElement).style.animationIterationCount);
  }

  it.each<ShownState>(["listening", "thinking", "speaking", "working"])(
    "%s: moves for as long as the state lasts",
    (state) => {
      const { container } = render(<Avatar state={state} size={150} onOneShotEnd={() => undefined} />);
      expect(loops(container)).toContain("");
    },
  );

  describe("in the states where nothing is under way", () => {
    beforeEach(() => void vi.useFakeTimers());
    afterEach(() => void vi.useRealTimers());

    // What the avatar shows every 100 ms over `ms`: its scale, and whether
    // the blink frame shows.
    function watch(container: HTMLElement, ms: number) {
      const pose = container.querySelector<HTMLElement>(".tessik-pose")!;
      const frame = container.querySelector<HTMLElement>("img + img");
      const seen: { t: number; scale: string; blink: boolean }[] = [];
      for (let t = 100; t <= ms; t += 100) {
        act(() => void vi.advanceTimersByTime(100));
        seen.push({ t, scale: pose.style.transform, blink: frame?.style.opacity === "1" });
      }
      return seen;
    }

    it.each<[ShownState, number, boolean]>([
      ["idle", 3600, true],
      ["awaiting_approval", 3600, false],
      ["sleeping", 5000, false],
    ])("%s: breathes every %i ms in a few frames, three times, then keeps still", (state, period, blinks) => {
      const { container } = render(<Avatar state={state} size={150} onOneShotEnd={() => undefined} />);
      expect(loops(container)).toEqual([]);
      const seen = watch(container, 3 * period + 60_000);
      const scales = seen.map((s) => s.scale);
      const breath = scales.slice(0, period / 100);
      expect(new Set(breath).size).toBeGreaterThan(2);
      expect(new Set(breath).size).toBeLessThanOrEqual(8);
      expect(scales.slice(period / 100, (2 * period) / 100)).toEqual(breath);
      expect(new Set(scales.slice((3 * period) / 100))).toEqual(new Set(["scale(1)"]));
      // The blink frame shows briefly in a 4.8 s cycle that starts after 1.2 s.
      const shown = seen.filter((s) => s.blink).map((s) => s.t);
      if (!blinks) return expect(shown).toEqual([]);
      expect(shown.length).toBeGreaterThan(0);
      expect(shown.every((t) => (t - 1200) % 4800 >= 4400 && (t - 1200) % 4800 < 4800)).toBe(true);
      expect(new Set(shown.map((t) => Math.floor((t - 1200) / 4800))).size).toBe(2);
    });
  });
});

describe("the panel's request", () => {
  async function showSummary(summary: Partial<ActivitySummary>) {
    const core = new FakeCore().reply("assistant_activity", { ...emptySummary, ...summary });
    window.__TESSIK_SHELL__ = core.shell("assistant");
    render(<AssistantPanel />);
    await act(() => core.whenListening("assistant:activity-ready", "assistant"));
    await act(() => core.delivered());
  }

  it.each([
    ["text", "Typed"],
    ["voice", "Spoken"],
  ] as const)("made by %s is marked %s, and takes the idle hint's place", async (via, mark) => {
    await showSummary({ request: "open my calendar", requestVia: via, running: true, startedAt: 1 });
    expect(await screen.findByText("“open my calendar”")).toBeTruthy();
    expect(screen.getByRole("img", { name: mark })).toBeTruthy();
    expect(screen.queryByText("Hold the mic to talk, or type below.")).toBeNull();
  });

  it.each([
    ["finished", null, "Finished", null],
    ["stopped by the person", "user", "Stopped", "Stopped"],
    ["stopped by the kill switch", "kill_switch", "Stopped by the kill switch", "Stopped by the kill switch"],
  ] as const)("a reply %s is marked so beside what it said", async (_name, stopped, mark, label) => {
    await showSummary({ request: "name the weekdays", result: "Mon Tue Wed Thu", stopped, running: false, startedAt: 1 });
    expect(await screen.findByText("Mon Tue Wed Thu", { exact: false })).toBeTruthy();
    expect(screen.getAllByRole("img", { name: /^(Finished|Stopped.*)$/ }).map((e) => e.getAttribute("aria-label"))).toEqual([mark]);
    if (label) expect(screen.getByText(label)).toBeTruthy();
  });

  it("a reply stopped before it said anything still shows that it stopped", async () => {
    await showSummary({ request: "name the weekdays", result: null, stopped: "kill_switch", running: false, startedAt: 1 });
    expect(await screen.findByRole("img", { name: "Stopped by the kill switch" })).toBeTruthy();
  });
});

describe("the panel's microphone without what voice needs", () => {
  it("says why it cannot listen, in words a person knows, until voice listens", async () => {
    const core = new FakeCore().reply("assistant_activity", emptySummary).handle("assistant_push_to_talk", (args) => {
      // The core fails the press on its voice thread and says so as an event.
      if ((args as { pressed: boolean }).pressed) core.emit("voice:error", { message: "model silero-vad is not downloaded" });
      return null;
    });
    window.__TESSIK_SHELL__ = core.shell("assistant");
    render(<AssistantPanel />);
    await act(() => core.whenListening("voice:error", "assistant"));
    const mic = screen.getByRole("button", { name: "Hold to talk" });
    await act(async () => {
      fireEvent.keyDown(mic, { key: " " });
      fireEvent.keyUp(mic, { key: " " });
      await core.delivered();
    });
    expect(screen.getByRole("alert").textContent).toBe(
      "The voice-activity model (Silero) is not downloaded yet: download it in Settings > Voice",
    );
    // A download's failure is the main window's to show.
    await act(async () => {
      core.emit("voice:error", { message: "silero-vad: download failed: timed out", code: "download_failed" });
      await core.delivered();
    });
    expect(screen.getByRole("alert").textContent).toMatch(/^The voice-activity model/);
    await act(async () => {
      core.emit("voice:state", { state: "listening", atMs: 1 });
      await core.delivered();
    });
    expect(screen.queryByRole("alert")).toBeNull();
  });
});
