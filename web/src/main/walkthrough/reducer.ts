// "Teach me" as a pure reducer: the walkthrough's state and one event in,
// the new state and the effects to perform out. The controller performs
// the effects; nothing here waits or touches the outside.

import { walkthroughGoal } from "../../shared/contracts/walkthrough";
import { DoneMarkerFilter } from "../voice/doneMarker";
import { classifyUtterance, normalizeWords } from "./words";

export type Target = "frontmost_window" | "screen";
export type Point = { x: number; y: number; label: string };
export type EarlierStep = { step: number; text: string; point: Point | null };
export type PointRecord = { step: number; point: Point };

export type EndReason =
  "completed" | "stopped" | "failed" | "step_cap" | "no_progress" | "idle_timeout" | "kill_switch" | "preflight";

export type RunningPhase = "capturing" | "thinking" | "pointing" | "speaking" | "waiting";
export type Phase = "idle" | "confirming" | RunningPhase | "ended";

export type Running = {
  phase: RunningPhase;
  goal: string;
  target: Target;
  step: number;
  text: string;
  point: Point | null;
  earlier: EarlierStep[];
  points: PointRecord[];
  clarifications: number;
  waitingSince: number;
};

export type WalkthroughState =
  | { phase: "idle" }
  | { phase: "confirming"; goal: string; target: Target }
  | Running
  | { phase: "ended"; reason: EndReason; message: string; goal: string; step: number; target: Target };

export type WalkthroughEvent =
  | { type: "begin"; goal: string; target: Target }
  | { type: "utterance"; text: string; at: number }
  | { type: "stop" }
  | { type: "cancel" }
  | { type: "kill_switch" }
  | { type: "confirm"; preflight: string | null; at: number }
  | { type: "captured" }
  | { type: "capture_failed"; message: string }
  | { type: "pointed"; point: Point }
  | { type: "run_completed"; text: string }
  | { type: "run_failed"; message: string }
  | { type: "run_cancelled" }
  | { type: "speech_done"; at: number }
  | { type: "barge_in"; at: number }
  | { type: "next"; at: number }
  | { type: "tick"; at: number };

export type LogEntry = "start" | "step" | "end";

export type WalkthroughEffect =
  | { type: "controls"; show: boolean }
  | { type: "capture"; step: number; target: Target }
  | { type: "run_step"; step: number; goal: string; earlier: EarlierStep[] }
  | { type: "await_speech" }
  | { type: "speak"; text: string }
  | { type: "stop_speech" }
  | { type: "cancel_run" }
  | { type: "clear_marker" }
  | { type: "chat"; text: string; clarification: boolean }
  | { type: "notice"; text: string }
  | { type: "log"; entry: LogEntry; step: number; reason?: EndReason };

export type Reduced = { state: WalkthroughState; effects: WalkthroughEffect[] };

export const maxWalkthroughSteps = 15;
export const speechWaitMs = 60_000;
export const idleLimitMs = 300_000;
export const samePointPixels = 24;
export const maxClarifications = 3;
export const earlierTextCodePoints = 200;
export const earlierStepsKept = 5;

export const endMessages = {
  completed: "That is everything for this goal.",
  stopped: "Walkthrough stopped.",
  noInstruction: "The model gave no instruction for this step.",
  step_cap: "That is the most steps one walkthrough runs. Start another to keep going.",
  no_progress: "I am not getting anywhere on this one. Stopping.",
  idle_timeout: "Walkthrough stopped because nothing happened for 5 minutes.",
  kill_switch: "Walkthrough stopped by the kill switch.",
} as const;

export const alreadyRunning = "A walkthrough is already running.";
export const waitForStep = "Wait for this step to finish, or stop the walkthrough.";
export const sayNextOrStop = "Say next to continue or stop to end.";

export const idleWalkthrough: WalkthroughState = { phase: "idle" };

const runningPhases: readonly Phase[] = ["capturing", "thinking", "pointing", "speaking", "waiting"];

export function isRunning(state: WalkthroughState): state is Running {
  return runningPhases.includes(state.phase);
}

// Every phase but idle and ended, "confirming" included.
export function isActive(state: WalkthroughState): boolean {
  return state.phase !== "idle" && state.phase !== "ended";
}

const unchanged = (state: WalkthroughState): Reduced => ({ state, effects: [] });

function end(state: WalkthroughState, reason: EndReason, message: string, extra: WalkthroughEffect[] = []): Reduced {
  const running = isRunning(state) ? state : null;
  const step = running?.step ?? 0;
  const ended: WalkthroughState = {
    phase: "ended",
    reason,
    message,
    goal: "goal" in state ? state.goal : "",
    step,
    target: "target" in state ? state.target : "frontmost_window",
  };
  const effects: WalkthroughEffect[] = [];
  if (reason !== "completed") effects.push({ type: "cancel_run" }, { type: "stop_speech" });
  effects.push({ type: "clear_marker" }, { type: "controls", show: false }, ...extra);
  if (reason !== "preflight") effects.push({ type: "log", entry: "end", step, reason });
  return { state: ended, effects };
}

function startStep(state: Running, step: number): Reduced {
  const effects: WalkthroughEffect[] = [];
  if (step > 1) effects.push({ type: "cancel_run" }, { type: "stop_speech" });
  effects.push({ type: "clear_marker" }, { type: "capture", step, target: state.target });
  return { state: { ...state, phase: "capturing", step, point: null, clarifications: 0 }, effects };
}

function advance(state: Running): Reduced {
  if (state.step >= maxWalkthroughSteps)
    return end(state, "step_cap", endMessages.step_cap, [{ type: "speak", text: endMessages.step_cap }]);
  return startStep(state, state.step + 1);
}

function clarify(state: Running, text: string): Reduced {
  if (state.clarifications < maxClarifications)
    return {
      state: { ...state, clarifications: state.clarifications + 1 },
      effects: [{ type: "chat", text, clarification: true }],
    };
  if (state.clarifications === maxClarifications)
    return {
      state: { ...state, clarifications: state.clarifications + 1 },
      effects: [{ type: "speak", text: sayNextOrStop }],
    };
  return unchanged(state);
}

function utterance(state: WalkthroughState, text: string, at: number): Reduced {
  if (state.phase === "idle" || state.phase === "ended")
    return { state, effects: [{ type: "chat", text, clarification: false }] };
  const kind = classifyUtterance(text);
  if (kind === "stop")
    return state.phase === "confirming" ? unchanged(idleWalkthrough) : end(state, "stopped", endMessages.stopped);
  if (state.phase === "confirming")
    return kind === "next" ? unchanged(state) : { state, effects: [{ type: "chat", text, clarification: false }] };
  if (kind === "next") return state.phase === "waiting" ? advance(state) : unchanged(state);
  switch (state.phase) {
    case "waiting":
      return clarify(state, text);
    case "speaking": {
      const waited = clarify({ ...state, phase: "waiting", waitingSince: at }, text);
      return { state: waited.state, effects: [{ type: "stop_speech" }, { type: "cancel_run" }, ...waited.effects] };
    }
    default:
      return { state, effects: [{ type: "notice", text: waitForStep }] };
  }
}

// Two points name the same place when they are close and their labels
// read the same.
function samePlace(a: Point, b: Point): boolean {
  return Math.hypot(a.x - b.x, a.y - b.y) <= samePointPixels && normalizeWords(a.label) === normalizeWords(b.label);
}

function recordPoint(state: Running, point: Point): Reduced {
  const last = state.points.at(-1);
  const record = { step: state.step, point };
  const points = (last?.step === state.step ? [...state.points.slice(0, -1), record] : [...state.points, record]).slice(
    -3,
  );
  const stuck =
    points.length === 3 &&
    points[1].step === points[0].step + 1 &&
    points[2].step === points[1].step + 1 &&
    points.every((r) => samePlace(r.point, point));
  if (stuck)
    return end({ ...state, points }, "no_progress", endMessages.no_progress, [
      { type: "speak", text: endMessages.no_progress },
    ]);
  return { state: { ...state, phase: "pointing", point, points }, effects: [] };
}

function cutCodePoints(text: string, max: number): string {
  const points = [...text];
  return points.length > max ? `${points.slice(0, max - 1).join("")}…` : text;
}

// The model's reply to a step: the goal reached, no instruction, or the
// instruction to speak.
export function parseStepReply(reply: string): { done: boolean; text: string } {
  const filter = new DoneMarkerFilter();
  const text = (filter.push(reply) + filter.flush()).trim();
  return { done: filter.found, text };
}

function takeReply(state: Running, reply: string): Reduced {
  const { done, text } = parseStepReply(reply);
  if (done) return end(state, "completed", text === "" ? endMessages.completed : text);
  if (text === "") return end(state, "failed", endMessages.noInstruction);
  const earlier = [
    ...state.earlier,
    { step: state.step, text: cutCodePoints(text, earlierTextCodePoints), point: state.point },
  ].slice(-earlierStepsKept);
  return {
    state: { ...state, phase: "speaking", text, earlier },
    effects: [{ type: "await_speech" }, { type: "log", entry: "step", step: state.step }],
  };
}

export function reduceWalkthrough(state: WalkthroughState, event: WalkthroughEvent): Reduced {
  if (event.type === "begin") {
    if (isActive(state)) return { state, effects: [{ type: "notice", text: alreadyRunning }] };
    const goal = walkthroughGoal(event.goal);
    if (!goal.ok) return { state, effects: [{ type: "notice", text: goal.message }] };
    return unchanged({ phase: "confirming", goal: goal.goal, target: event.target });
  }
  if (event.type === "utterance") return utterance(state, event.text, event.at);
  if (state.phase === "idle" || state.phase === "ended") return unchanged(state);
  if (event.type === "stop" || (event.type === "cancel" && state.phase === "confirming"))
    return state.phase === "confirming" ? unchanged(idleWalkthrough) : end(state, "stopped", endMessages.stopped);
  if (event.type === "kill_switch") return end(state, "kill_switch", endMessages.kill_switch);

  if (state.phase === "confirming") {
    if (event.type !== "confirm") return unchanged(state);
    if (event.preflight !== null) return end(state, "preflight", event.preflight);
    const started = startStep(
      {
        phase: "capturing",
        goal: state.goal,
        target: state.target,
        step: 0,
        text: "",
        point: null,
        earlier: [],
        points: [],
        clarifications: 0,
        waitingSince: event.at,
      },
      1,
    );
    return {
      state: started.state,
      effects: [{ type: "controls", show: true }, { type: "log", entry: "start", step: 1 }, ...started.effects],
    };
  }

  const thinking = state.phase === "thinking" || state.phase === "pointing";
  switch (event.type) {
    case "captured":
      if (state.phase !== "capturing") break;
      return {
        state: { ...state, phase: "thinking" },
        effects: [{ type: "run_step", step: state.step, goal: state.goal, earlier: state.earlier }],
      };
    case "capture_failed":
      if (state.phase === "capturing") return end(state, "failed", event.message);
      break;
    case "pointed":
      if (thinking) return recordPoint(state, event.point);
      break;
    case "run_completed":
      if (thinking) return takeReply(state, event.text);
      break;
    case "run_failed":
      if (thinking) return end(state, "failed", event.message);
      break;
    case "run_cancelled":
      if (thinking) return end(state, "stopped", endMessages.stopped);
      break;
    case "speech_done":
      if (state.phase === "speaking") return unchanged({ ...state, phase: "waiting", waitingSince: event.at });
      break;
    case "barge_in":
      if (thinking || state.phase === "speaking")
        return {
          state: { ...state, phase: "waiting", waitingSince: event.at },
          effects: [{ type: "stop_speech" }, { type: "cancel_run" }],
        };
      break;
    case "next":
      if (state.phase === "waiting") return advance(state);
      break;
    case "tick":
      if (state.phase === "waiting" && event.at - state.waitingSince >= idleLimitMs)
        return end(state, "idle_timeout", endMessages.idle_timeout);
      break;
  }
  return unchanged(state);
}

export type WalkthroughView = {
  phase: Phase;
  goal: string;
  step: number;
  text: string;
  reason: EndReason | null;
  maxSteps: number;
};

// What the screens and the controls window show.
export function walkthroughView(state: WalkthroughState): WalkthroughView {
  const view = { phase: state.phase, goal: "", step: 0, text: "", reason: null, maxSteps: maxWalkthroughSteps };
  switch (state.phase) {
    case "idle":
      return view;
    case "confirming":
      return { ...view, goal: state.goal };
    case "ended":
      return { ...view, goal: state.goal, step: state.step, text: state.message, reason: state.reason };
    default:
      return { ...view, goal: state.goal, step: state.step, text: state.text };
  }
}
