import { describe, expect, it } from "vitest";
import {
  endMessages,
  idleWalkthrough,
  reduceWalkthrough,
  walkthroughView,
  type Point,
  type Running,
  type WalkthroughEffect,
  type WalkthroughEvent,
  type WalkthroughState,
} from "../src/main/walkthrough/reducer";
import { walkthroughStepPrompt } from "../src/main/walkthrough/stepPrompt";
import { classifyUtterance } from "../src/main/walkthrough/words";

// Runs the events from the state; the state and every effect on the way.
function play(state: WalkthroughState, events: WalkthroughEvent[]) {
  const effects: WalkthroughEffect[] = [];
  for (const event of events) {
    const reduced = reduceWalkthrough(state, event);
    state = reduced.state;
    effects.push(...reduced.effects);
  }
  return { state, effects };
}

const types = (effects: WalkthroughEffect[]) =>
  effects.map((e) => (e.type === "log" ? `log ${e.entry} ${e.step}${e.reason ? ` ${e.reason}` : ""}` : e.type));

const confirmed = (goal = "Turn on dark mode") =>
  play(idleWalkthrough, [
    { type: "begin", goal, target: "screen" },
    { type: "confirm", preflight: null, at: 1000 },
  ]);

// Through capture and reply to "waiting" at the current step.
const stepDone = (text: string, point?: Point): WalkthroughEvent[] => [
  { type: "captured" },
  ...(point ? [{ type: "pointed" as const, point }] : []),
  { type: "run_completed", text },
  { type: "speech_done", at: 2000 },
];

const at = (n: number): Point => ({ x: 100 + n, y: 100 - n, label: "File menu" });

describe("walkthrough goals and words", () => {
  it.each([
    ["😀".repeat(500), null],
    ["😀".repeat(501), "Keep the goal under 501 characters."],
    ["two\nlines", "The goal must be plain text on one line."],
    ["   ", "Say what you want to be taught."],
  ])("a goal of %#", (goal, refusal) => {
    const { state, effects } = play(idleWalkthrough, [{ type: "begin", goal, target: "frontmost_window" }]);
    if (refusal === null) expect(state).toMatchObject({ phase: "confirming", target: "frontmost_window" });
    else expect({ state, effects }).toEqual({ state: idleWalkthrough, effects: [{ type: "notice", text: refusal }] });
  });

  it.each([
    ["Next.", "next"],
    ["  NEXT  ", "next"],
    ["go on!", "next"],
    ["next please", "other"],
    ["Stop walkthrough", "stop"],
    ["cancel", "stop"],
    [`next${" ".repeat(61)}`, "other"],
  ])("%j is %s", (text, kind) => {
    expect(classifyUtterance(text)).toBe(kind);
  });
});

describe("the walkthrough reducer", () => {
  it("starts with the controls and a log entry, then captures and runs the step", () => {
    const { state, effects } = play(confirmed().state, [{ type: "captured" }]);
    expect(types(confirmed().effects)).toEqual(["controls", "log start 1", "clear_marker", "capture"]);
    expect(confirmed().effects[3]).toEqual({ type: "capture", step: 1, target: "screen" });
    expect(state).toMatchObject({ phase: "thinking", step: 1, goal: "Turn on dark mode" });
    expect(effects).toEqual([{ type: "run_step", step: 1, goal: "Turn on dark mode", earlier: [] }]);
  });

  it("ends on a preflight failure without a log entry", () => {
    const { state, effects } = play(idleWalkthrough, [
      { type: "begin", goal: "x", target: "screen" },
      { type: "confirm", preflight: "All Mac actions are paused by the kill switch.", at: 0 },
    ]);
    expect(state).toMatchObject({ phase: "ended", reason: "preflight", step: 0 });
    expect(types(effects)).toEqual(["cancel_run", "stop_speech", "clear_marker", "controls"]);
  });

  it("returns to idle on stop while confirming, and logs the step when stopped later", () => {
    const begun = play(idleWalkthrough, [{ type: "begin", goal: "x", target: "screen" }]).state;
    expect(play(begun, [{ type: "utterance", text: "Stop", at: 0 }])).toEqual({ state: idleWalkthrough, effects: [] });
    expect(play(begun, [{ type: "cancel" }])).toEqual({ state: idleWalkthrough, effects: [] });
    const third = play(confirmed().state, [
      ...stepDone("Open Settings."),
      { type: "next", at: 3000 },
      ...stepDone("Click Appearance."),
      { type: "utterance", text: "next", at: 4000 },
      { type: "captured" },
      { type: "stop" },
    ]);
    expect(third.state).toMatchObject({ phase: "ended", reason: "stopped", step: 3, message: endMessages.stopped });
    expect(types(third.effects).slice(-5)).toEqual([
      "cancel_run",
      "stop_speech",
      "clear_marker",
      "controls",
      "log end 3 stopped",
    ]);
  });

  it("ends with no progress when three steps running point at the same place", () => {
    const near = [
      { x: 100, y: 100, label: "File menu" },
      { x: 110, y: 110, label: "file menu!" },
      { x: 105, y: 95, label: "File Menu" },
    ];
    const { state, effects } = play(confirmed().state, [
      ...stepDone("Open File.", near[0]),
      { type: "next", at: 0 },
      ...stepDone("Open File.", near[1]),
      { type: "next", at: 0 },
      { type: "captured" },
      { type: "pointed", point: near[2] },
    ]);
    expect(state).toMatchObject({ phase: "ended", reason: "no_progress", step: 3 });
    expect(effects.slice(-3)).toEqual([
      { type: "controls", show: false },
      { type: "speak", text: endMessages.no_progress },
      { type: "log", entry: "end", step: 3, reason: "no_progress" },
    ]);
  });

  it("goes on when a step in between points nowhere, and counts two points of one step once", () => {
    const { state } = play(confirmed().state, [
      ...stepDone("a", at(0)),
      { type: "next", at: 0 },
      ...stepDone("b", at(1)),
      { type: "next", at: 0 },
      ...stepDone("c"),
      { type: "next", at: 0 },
      { type: "captured" },
      { type: "pointed", point: at(2) },
      { type: "pointed", point: { x: 900, y: 900, label: "Elsewhere" } },
      { type: "pointed", point: at(3) },
    ]);
    expect(state).toMatchObject({ phase: "pointing", step: 4, points: [{ step: 1 }, { step: 2 }, { step: 4 }] });
    expect((state as Running).points.at(-1)?.point).toEqual(at(3));
  });

  it("handles what is said during a step", () => {
    const speaking = play(confirmed().state, [
      { type: "captured" },
      { type: "run_completed", text: "Click File." },
    ]).state;
    expect(speaking.phase).toBe("speaking");
    expect(play(speaking, [{ type: "utterance", text: "next", at: 5 }])).toEqual({ state: speaking, effects: [] });
    const asked = play(speaking, [{ type: "utterance", text: "Which one?", at: 5 }]);
    expect(asked.state).toMatchObject({ phase: "waiting", waitingSince: 5, clarifications: 1 });
    expect(asked.effects).toEqual([
      { type: "stop_speech" },
      { type: "cancel_run" },
      { type: "chat", text: "Which one?", clarification: true },
    ]);
    const more = play(
      asked.state,
      ["b", "c", "d", "e"].map((text) => ({ type: "utterance" as const, text, at: 6 })),
    );
    expect(more.effects).toEqual([
      { type: "chat", text: "b", clarification: true },
      { type: "chat", text: "c", clarification: true },
      { type: "speak", text: "Say next to continue or stop to end." },
    ]);
    const capturing = play(asked.state, [{ type: "next", at: 7 }]).state;
    expect(capturing).toMatchObject({ phase: "capturing", step: 2, clarifications: 0 });
    expect(play(capturing, [{ type: "utterance", text: "hello", at: 8 }]).effects).toEqual([
      { type: "notice", text: "Wait for this step to finish, or stop the walkthrough." },
    ]);
  });

  it("ends after step 15 on next, speaking why", () => {
    let state = confirmed().state;
    for (let step = 1; step <= 15; step++) {
      expect(state).toMatchObject({ phase: "capturing", step });
      state = play(state, [...stepDone(`Step ${step}.`), { type: "next", at: 0 }]).state;
    }
    expect(state).toMatchObject({ phase: "ended", reason: "step_cap", step: 15, message: endMessages.step_cap });
  });

  it.each([
    ["WALKTHROUGH_DONE: You're all set.", "completed", "You're all set."],
    [" WALKTHROUGH_DONE:", "completed", "That is everything for this goal."],
    ["Click File. WALKTHROUGH_DONE: done", "speaking", "Click File. WALKTHROUGH_DONE: done"],
    ["   ", "failed", "The model gave no instruction for this step."],
  ])("takes the reply %j", (reply, outcome, text) => {
    const { state, effects } = play(confirmed().state, [{ type: "captured" }, { type: "run_completed", text: reply }]);
    if (outcome === "speaking") {
      expect(state).toMatchObject({ phase: "speaking", text, earlier: [{ step: 1, text, point: null }] });
      expect(effects.slice(1)).toEqual([{ type: "await_speech" }, { type: "log", entry: "step", step: 1 }]);
    } else {
      expect(state).toMatchObject({ phase: "ended", reason: outcome, message: text });
      expect(types(effects).includes("cancel_run")).toBe(outcome !== "completed");
    }
  });

  it("keeps five earlier steps, each cut to 200 code points", () => {
    let state = confirmed().state;
    for (let step = 1; step <= 6; step++)
      state = play(state, [...stepDone(`${step} ${"😀".repeat(250)}`), { type: "next", at: 0 }]).state;
    const earlier = (state as Running).earlier;
    expect(earlier.map((e) => e.step)).toEqual([2, 3, 4, 5, 6]);
    expect([...earlier[0].text]).toHaveLength(200);
    expect(earlier[0].text.endsWith("…")).toBe(true);
  });

  it("ends after five idle minutes of waiting, and on the kill switch from any running phase", () => {
    const waiting = play(confirmed().state, stepDone("Click File.")).state;
    expect(play(waiting, [{ type: "tick", at: 2000 + 299_999 }]).state).toBe(waiting);
    expect(play(waiting, [{ type: "tick", at: 2000 + 300_000 }]).state).toMatchObject({ reason: "idle_timeout" });
    const thinking = play(confirmed().state, [{ type: "captured" }]).state;
    const killed = play(thinking, [{ type: "kill_switch" }]);
    expect(killed.state).toMatchObject({ phase: "ended", reason: "kill_switch", message: endMessages.kill_switch });
    expect(types(killed.effects)).toEqual([
      "cancel_run",
      "stop_speech",
      "clear_marker",
      "controls",
      "log end 1 kill_switch",
    ]);
    expect(play(idleWalkthrough, [{ type: "kill_switch" }]).effects).toEqual([]);
  });

  it("refuses a second walkthrough while one runs, and starts anew once one ended", () => {
    const thinking = play(confirmed().state, [{ type: "captured" }]).state;
    expect(play(thinking, [{ type: "begin", goal: "y", target: "screen" }]).effects).toEqual([
      { type: "notice", text: "A walkthrough is already running." },
    ]);
    const ended = play(thinking, [{ type: "stop" }]).state;
    expect(play(ended, [{ type: "begin", goal: "y", target: "screen" }]).state).toEqual({
      phase: "confirming",
      goal: "y",
      target: "screen",
    });
    expect(play(ended, [{ type: "utterance", text: "hi", at: 0 }]).effects).toEqual([
      { type: "chat", text: "hi", clarification: false },
    ]);
  });

  it("shows each phase to the screens", () => {
    const speaking = play(confirmed().state, [
      { type: "captured" },
      { type: "run_completed", text: "Click File." },
    ]).state;
    expect(walkthroughView(idleWalkthrough)).toEqual({
      phase: "idle",
      goal: "",
      step: 0,
      text: "",
      reason: null,
      maxSteps: 15,
    });
    expect(walkthroughView(speaking)).toEqual({
      phase: "speaking",
      goal: "Turn on dark mode",
      step: 1,
      text: "Click File.",
      reason: null,
      maxSteps: 15,
    });
    expect(walkthroughView(play(speaking, [{ type: "stop" }]).state)).toMatchObject({
      phase: "ended",
      text: "Walkthrough stopped.",
      reason: "stopped",
    });
  });
});

describe("the step prompt", () => {
  it("names the step, the goal and the earlier steps", () => {
    expect(walkthroughStepPrompt(1, "Mute", [])).toBe(
      "[Walkthrough step 1 of 15. This message comes from the Teach me harness, not from the user.]\nGoal: Mute\nThe user did the last step and asked for the next one. Look at the new screenshot and give step 1.",
    );
    expect(
      walkthroughStepPrompt(3, "Mute", [
        { step: 1, text: "Open Settings.", point: { x: 1, y: 2, label: "Settings" } },
        { step: 2, text: "Click Sound.", point: null },
      ]).split("\n"),
    ).toEqual([
      "[Walkthrough step 3 of 15. This message comes from the Teach me harness, not from the user.]",
      "Goal: Mute",
      "Earlier steps:",
      "1. Open Settings. (pointed at: Settings)",
      "2. Click Sound.",
      "The user did the last step and asked for the next one. Look at the new screenshot and give step 3.",
    ]);
  });
});
