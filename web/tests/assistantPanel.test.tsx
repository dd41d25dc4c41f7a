import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { readFileSync } from "node:fs";
import { resolve } from "node:path";
import { afterEach, describe, expect, it } from "vitest";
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
  // the number of runs the avatar gives it instead ("" for none).
  function loops(state: ShownState): string[] {
    const { container } = render(<Avatar state={state} size={150} onOneShotEnd={() => undefined} />);
    return [...container.querySelectorAll("*")]
      .filter((e) => [...e.classList].some((c) => looping.has(c)))
      .map((e) => (e as HTMLElement).style.animationIterationCount);
  }

  it.each<[ShownState, "rests" | "moves"]>([
    ["idle", "rests"],
    ["sleeping", "rests"],
    ["awaiting_approval", "rests"],
    ["listening", "moves"],
    ["thinking", "moves"],
    ["speaking", "moves"],
    ["working", "moves"],
  ])("%s: %s", (state, expected) => {
    const counts = loops(state);
    expect(counts.length).toBeGreaterThan(0);
    if (expected === "rests") for (const count of counts) expect(Number(count)).toBeGreaterThan(0);
    else expect(counts).toContain("");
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
