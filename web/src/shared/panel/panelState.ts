// What the assistant panel shows: a small state machine over the voice
// state, the main window's run events and approvals, and the kill switch,
// with one-shot greetings, successes and errors and a sleep after a quiet
// while.

import { voiceStates, type VoiceStateWord } from "../contracts/statuses";
import { isPanelRunEvent } from "./activity";

export type PanelRun = "none" | "thinking" | "awaiting_approval" | "working";
export type Overlay = null | "greeting" | "success" | "error" | "sleeping";
export type ShownState =
  | "idle"
  | "greeting"
  | "listening"
  | "thinking"
  | "speaking"
  | "working"
  | "awaiting_approval"
  | "success"
  | "error"
  | "sleeping";

export const shownLabels: Record<ShownState, string> = {
  idle: "Ready",
  greeting: "Hello",
  listening: "Listening",
  thinking: "Thinking",
  speaking: "Speaking",
  working: "Working",
  awaiting_approval: "Waiting for your approval",
  success: "Done",
  error: "Something went wrong",
  sleeping: "Resting",
};

export const sleepAfterMs = 120_000;

export type PanelView = {
  voice: VoiceStateWord;
  run: PanelRun;
  awaiting: string[];
  running: string[];
  killed: boolean;
  overlay: Overlay;
  shown: ShownState;
};

export const initialPanelView: PanelView = {
  voice: "idle",
  run: "none",
  awaiting: [],
  running: [],
  killed: false,
  overlay: null,
  shown: "idle",
};

type RunEvent = { type: string; status?: unknown; toolCall?: { id: string; status: string } };

export type PanelAction =
  | { type: "wake" }
  | { type: "voice"; state: VoiceStateWord }
  | { type: "run"; event: RunEvent }
  | { type: "run_status"; status: string }
  | { type: "kill_switch"; on: boolean }
  | { type: "idle_timeout" }
  | { type: "oneshot_done" };

export function runFromStatus(status: unknown): PanelRun {
  if (status === "queued" || status === "running") return "thinking";
  if (status === "awaiting_approval") return "awaiting_approval";
  if (status === "awaiting_tool") return "working";
  return "none";
}

export function derivedState(view: PanelView): ShownState {
  if (view.killed) return "idle";
  if (view.awaiting.length > 0 || view.run === "awaiting_approval") return "awaiting_approval";
  if (view.voice === "listening" || view.voice === "transcribing") return "listening";
  if (view.voice === "speaking") return "speaking";
  if (view.voice === "error") return "error";
  if (view.running.length > 0 || view.run === "working") return "working";
  if (view.run === "thinking" || view.voice === "thinking") return "thinking";
  return "idle";
}

function settle(view: PanelView): PanelView {
  const derived = derivedState(view);
  const overlay = view.overlay === "sleeping" && derived !== "idle" ? null : view.overlay;
  return { ...view, overlay, shown: overlay ?? derived };
}

function reset(view: PanelView, overlay: Overlay): PanelView {
  return { ...view, run: "none", awaiting: [], running: [], overlay };
}

const wake = (view: PanelView): PanelView => (view.overlay === "sleeping" ? { ...view, overlay: null } : view);

function toolUpdate(view: PanelView, id: string, status: string): PanelView {
  const awaiting = view.awaiting.filter((x) => x !== id);
  const running = view.running.filter((x) => x !== id);
  let run = view.run;
  if (status === "pending_approval") awaiting.push(id);
  else if (status === "approved" || status === "dispatched") running.push(id);
  else run = "thinking";
  return { ...view, awaiting, running, run };
}

function applyRun(view: PanelView, event: RunEvent): PanelView {
  switch (event.type) {
    case "run.status":
      return wake({ ...view, run: runFromStatus(event.status) });
    case "tool.call":
    case "tool.result":
      return event.toolCall ? { ...toolUpdate(view, event.toolCall.id, event.toolCall.status), overlay: null } : view;
    case "text.delta":
      return wake({ ...view, run: view.run === "none" ? "thinking" : view.run });
    case "run.completed":
      return reset(view, "success");
    case "run.failed":
      return reset(view, "error");
    case "run.cancelled":
      return reset(view, null);
    default:
      return view;
  }
}

export function reducePanel(view: PanelView, action: PanelAction): PanelView {
  let next: PanelView;
  switch (action.type) {
    case "wake":
      next = { ...view, overlay: "greeting" };
      break;
    case "voice":
      next = { ...view, voice: action.state, overlay: action.state === "idle" ? view.overlay : null };
      break;
    case "run":
      next = view.killed ? view : applyRun(view, action.event);
      break;
    case "run_status":
      next = view.killed ? view : { ...view, run: runFromStatus(action.status) };
      break;
    case "kill_switch":
      next = action.on ? { ...reset(view, null), killed: true } : { ...view, killed: false };
      break;
    case "idle_timeout":
      next = derivedState(view) === "idle" && view.overlay === null ? { ...view, overlay: "sleeping" } : view;
      break;
    case "oneshot_done":
      next = view.overlay === "sleeping" ? view : { ...view, overlay: null };
      break;
  }
  return settle(next);
}

// What the panel does with an event on one of its channels.
export function panelActionFor(channel: string, payload: unknown): PanelAction | null {
  switch (channel) {
    case "voice:state": {
      const state = (payload as { state?: unknown } | null)?.state;
      return (voiceStates as readonly unknown[]).includes(state) ? { type: "voice", state: state as VoiceStateWord } : null;
    }
    case "kill-switch":
    case "assistant:killed":
      return typeof payload === "boolean" ? { type: "kill_switch", on: payload } : null;
    case "assistant:run":
      return isPanelRunEvent(payload) ? { type: "run", event: payload as RunEvent } : null;
    case "assistant:approvals": {
      const pending = (payload as { pending?: unknown } | null)?.pending;
      return typeof pending === "number" && pending > 0 ? { type: "run_status", status: "awaiting_approval" } : null;
    }
    case "assistant:shown":
      return { type: "wake" };
    default:
      return null;
  }
}

// Minutes and seconds since the start, two digits each.
export function elapsedText(startedAt: number, now: number): string {
  const seconds = Math.max(0, Math.floor((now - startedAt) / 1000));
  const pad = (n: number) => String(n).padStart(2, "0");
  return `${pad(Math.floor(seconds / 60))}:${pad(seconds % 60)}`;
}

export function levelBar(level: number): number {
  return Math.min(1, Math.max(0, level * 7));
}
