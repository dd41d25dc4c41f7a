import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import { HudStrip } from "../src/hud/HudStrip";
import {
  applyLevel,
  applyState,
  barHeights,
  hudText,
  initialHud,
  levelCurve,
  type HudState,
} from "../src/hud/hudState";
import { estimatedChipSize, markerFromShow, placeChip } from "../src/pointer/marker";
import { PointerOverlay } from "../src/pointer/PointerOverlay";
import { nextEnabled, stripHeading, stripStateOf } from "../src/walkthrough/strip";
import { WalkthroughStrip } from "../src/walkthrough/WalkthroughStrip";
import { FakeCore } from "../test-support/fakeCore";

describe("heads-up state", () => {
  it.each([
    [0.3, 1],
    [0.9, 1],
    [0.075, 0.5],
    [0, 0],
    [-1, 0],
    [Number.NaN, 0],
    ["0.3", 0],
  ])("level %s draws %s", (level, curve) => {
    expect(levelCurve(level)).toBeCloseTo(curve);
  });

  const listening = applyState(initialHud, { id: "d2", mode: "dictate", state: "listening" });

  it("follows the level of its own dictation while listening only", () => {
    expect(applyLevel(listening, { id: "d2", level: 0.3 }).level).toBe(1);
    expect(applyLevel(listening, { id: "d1", level: 0.3 })).toBe(listening);
    const transcribing = applyState(listening, { id: "d2", mode: "dictate", state: "transcribing" });
    expect(applyLevel(transcribing, { id: "d2", level: 0.3 })).toBe(transcribing);
    expect(barHeights(applyLevel(listening, { id: "d2", level: 0.3 }))).toEqual([55, 80, 100, 80, 55]);
    expect(barHeights(applyLevel(listening, { id: "d2", level: 0.075 }))).toEqual([27.5, 40, 50, 40, 27.5]);
    expect(barHeights(transcribing)).toEqual([12, 12, 15, 12, 12]);
  });

  it("ignores a late event of an older dictation unless it starts listening", () => {
    expect(applyState(listening, { id: "d1", mode: "dictate", state: "done" })).toBe(listening);
    expect(applyState(listening, { id: "d1", mode: "command", state: "listening" })).toMatchObject({
      id: "d1",
      mode: "command",
    });
    expect(applyState(listening, { mode: "dictate", state: "cancelled" })).toMatchObject({
      id: "d2",
      phase: "cancelled",
    });
    expect(applyState(listening, { id: "d2", mode: "dictate", state: "bogus" })).toBe(listening);
  });

  it.each<[Partial<HudState>, string]>([
    [{ phase: "listening" }, "Listening…"],
    [{ phase: "listening", mode: "command" }, "Say how to change the selection…"],
    [{ phase: "transcribing" }, "Transcribing…"],
    [{ phase: "cleaning" }, "Polishing…"],
    [{ phase: "cleaning", mode: "command" }, "Editing…"],
    [{ phase: "done" }, "Done"],
    [{ phase: "cancelled" }, "Cancelled"],
    [{ phase: "cancelled", message: "Too short" }, "Too short"],
    [{ phase: "error" }, "Something went wrong"],
    // A sentence of the core is read in this computer's words.
    [
      { phase: "error", message: "No microphone is available." },
      "No microphone is available: connect one, or choose it as the input in your sound settings.",
    ],
    [{ phase: "idle" }, ""],
  ])("%j reads %j", (fields, text) => {
    expect(hudText({ ...initialHud, ...fields })).toBe(text);
  });
});

describe("pointer marker", () => {
  const show = { id: 7, x: 100, y: 200, label: "  File menu ", holdMs: 8000 };
  it("draws a valid marker with its label trimmed and ignores a bad one", () => {
    expect(markerFromShow(show)).toEqual({ id: 7, x: 100, y: 200, label: "File menu", holdMs: 8000 });
    for (const bad of [
      { holdMs: 0 },
      { holdMs: 60_001 },
      { id: 1.5 },
      { id: "7" },
      { label: "x".repeat(81) },
      { label: "a\u202Eb" },
      { x: -1 },
      { y: 16_385 },
    ])
      expect(markerFromShow({ ...show, ...bad }), JSON.stringify(bad)).toBeNull();
    expect(markerFromShow({ ...show, holdMs: 60_000, label: "x".repeat(80) })).not.toBeNull();
  });

  it("places the chip right, else left, below or above, else below pulled inside", () => {
    const chip = { w: 200, h: 54 };
    const screenSize = { w: 1440, h: 900 };
    expect(placeChip(100, 200, chip, screenSize)).toEqual({ side: "right", left: 132, top: 173 });
    expect(placeChip(1400, 200, chip, screenSize)).toEqual({ side: "left", left: 1168, top: 173 });
    expect(placeChip(100, 10, chip, screenSize)).toEqual({ side: "right", left: 132, top: 0 });
    const small = { w: 300, h: 120 };
    expect(placeChip(150, 20, chip, small)).toEqual({ side: "below", left: 50, top: 52 });
    expect(placeChip(150, 110, chip, small)).toEqual({ side: "above", left: 50, top: 24 });
    expect(placeChip(150, 60, chip, small)).toEqual({ side: "below", left: 50, top: 66 });
    expect(estimatedChipSize("File menu")).toEqual({ w: 96, h: 54 });
    expect(estimatedChipSize("x".repeat(80))).toEqual({ w: 280, h: 74 });
  });
});

describe("walkthrough strip text", () => {
  it("names the step and the phase, and allows Next only while waiting", () => {
    expect(stripHeading(null)).toBe("Teach me");
    const state = (phase: string, step = 2) => ({ phase, step, maxSteps: 15, text: "" });
    expect(stripHeading(state("waiting"))).toBe("Step 2 of 15 · Do it, then press Next");
    expect(stripHeading(state("confirming", 0))).toBe("Teach me · Waiting for you to start");
    expect(stripHeading(state("idle", 0))).toBe("Teach me");
    expect(stripHeading(state("pointing"))).toBe("Step 2 of 15 · Working out the next step");
    for (const phase of ["idle", "confirming", "capturing", "thinking", "pointing", "speaking", "ended"])
      expect(nextEnabled(state(phase))).toBe(false);
    expect(nextEnabled(state("waiting"))).toBe(true);
    expect(stripStateOf({ phase: "waiting", step: "2", maxSteps: 15, text: "" })).toBeNull();
  });
});

describe("the companion pages", () => {
  let core: FakeCore;
  beforeEach(() => {
    core = new FakeCore();
    window.__TESSIK_SHELL__ = core.shell("hud");
  });
  afterEach(() => {
    cleanup();
    vi.useRealTimers();
    delete window.__TESSIK_SHELL__;
  });

  async function emitTo(label: string, event: string, payload: unknown) {
    await act(async () => {
      core.emitTo(label, event, payload);
      await core.delivered();
    });
  }

  it("the heads-up shows the dictation as it goes", async () => {
    render(<HudStrip />);
    await act(() => core.whenListening("dictation:level", "hud"));
    await emitTo("hud", "dictation:state", { id: "d1", mode: "dictate", state: "listening" });
    await emitTo("hud", "dictation:level", { id: "d1", level: 0.3 });
    expect(screen.getByRole("status").textContent).toBe("Listening…");
    const bars = [...document.querySelectorAll<HTMLElement>("[data-bar]")].map((b) => b.style.height);
    expect(bars).toEqual(["55%", "80%", "100%", "80%", "55%"]);
    await emitTo("hud", "dictation:state", { id: "d1", mode: "dictate", state: "error" });
    expect(screen.getByRole("alert").textContent).toBe("Something went wrong");
  });

  it("the pointer shows a marker, clears it by id, and clears it itself after its hold", async () => {
    vi.useFakeTimers();
    window.__TESSIK_SHELL__ = core.shell("pointer");
    render(<PointerOverlay />);
    await act(() => core.whenListening("pointer:clear", "pointer"));
    await emitTo("pointer", "pointer:show", { id: 1, x: 50, y: 60, label: "Save", holdMs: 8000 });
    expect(document.querySelector("[data-chip]")?.textContent).toBe("TessikSave");
    await emitTo("pointer", "pointer:clear", { id: 2, reason: "replaced" });
    expect(document.querySelector("[data-chip]")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(8999));
    expect(document.querySelector("[data-chip]")).not.toBeNull();
    await act(() => vi.advanceTimersByTimeAsync(1));
    expect(document.querySelector("[data-chip]")).toBeNull();

    await emitTo("pointer", "pointer:show", { id: 3, x: 50, y: 60, label: "Save", holdMs: 8000 });
    await emitTo("pointer", "pointer:show", { id: 4, x: 50, y: 60, label: "Bad", holdMs: 0 });
    expect(document.querySelector("[data-chip]")?.textContent).toBe("TessikSave");
    await emitTo("pointer", "pointer:clear", { id: 3, reason: "escape" });
    expect(document.querySelector("[data-chip]")).toBeNull();
  });

  it("the walkthrough strip shows the step and sends next and stop", async () => {
    window.__TESSIK_SHELL__ = core.shell("walkthrough");
    const heard: string[] = [];
    const main = core.shell("main");
    for (const event of ["walkthrough:next", "walkthrough:stop"])
      await main.invoke("plugin:event|listen", {
        event,
        target: { kind: "Any" },
        handler: main.callback((record) => heard.push(record.event)),
      });
    render(<WalkthroughStrip />);
    await act(() => core.whenListening("walkthrough:state", "walkthrough"));
    const next = screen.getByRole("button", { name: "Next" }) as HTMLButtonElement;
    expect(screen.getByRole("region", { name: "Teach me controls" }).textContent).toContain("Teach me");
    expect(next.disabled).toBe(true);
    await emitTo("walkthrough", "walkthrough:state", {
      phase: "waiting",
      step: 3,
      maxSteps: 15,
      text: "Click Export.",
    });
    expect(screen.getByText("Step 3 of 15 · Do it, then press Next")).toBeTruthy();
    expect(screen.getByText("Click Export.")).toBeTruthy();
    expect(next.disabled).toBe(false);
    await act(async () => {
      fireEvent.click(next);
      fireEvent.click(screen.getByRole("button", { name: "Stop" }));
      await core.whenCalled("plugin:event|emit", 2);
      await core.delivered();
    });
    expect(heard).toEqual(["walkthrough:next", "walkthrough:stop"]);
    expect(core.callsOf("plugin:event|emit", "walkthrough").map((c) => c.payload)).toEqual([null, null]);
  });
});
