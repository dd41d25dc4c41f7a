// The dictation heads-up strip's state, from "dictation:state" and
// "dictation:level", and what it draws.

import { forPerson } from "../shared/words";

export const hudPhases = ["idle", "listening", "transcribing", "cleaning", "done", "cancelled", "error"] as const;
export type HudPhase = (typeof hudPhases)[number];
export type HudMode = "dictate" | "command";

export type HudState = { id: string; mode: HudMode; phase: HudPhase; message: string | null; level: number };

export const initialHud: HudState = { id: "", mode: "dictate", phase: "idle", message: null, level: 0 };

// Quiet speech still moves the bars: the square root of a third of full scale.
export function levelCurve(level: unknown): number {
  if (typeof level !== "number" || !Number.isFinite(level) || level <= 0) return 0;
  return Math.min(1, Math.sqrt(level / 0.3));
}

export function applyLevel(state: HudState, payload: unknown): HudState {
  const { id, level } = (payload ?? {}) as { id?: unknown; level?: unknown };
  if (id !== state.id || state.phase !== "listening") return state;
  return { ...state, level: levelCurve(level) };
}

// A late event of an older dictation is ignored; a new dictation's
// "listening" takes over.
export function applyState(state: HudState, payload: unknown): HudState {
  const { id, mode, state: phase, message } = (payload ?? {}) as Record<string, unknown>;
  if (!(hudPhases as readonly unknown[]).includes(phase) || (mode !== "dictate" && mode !== "command")) return state;
  const given = typeof id === "string" && id !== "" ? id : null;
  if (state.id !== "" && given !== null && given !== state.id && phase !== "listening") return state;
  const next = phase as HudPhase;
  return {
    id: given ?? state.id,
    mode,
    phase: next,
    message: typeof message === "string" ? message : null,
    level: next === "listening" ? state.level : 0,
  };
}

export function hudText(state: HudState): string {
  const command = state.mode === "command";
  switch (state.phase) {
    case "listening":
      return command ? "Say how to change the selection…" : "Listening…";
    case "transcribing":
      return "Transcribing…";
    case "cleaning":
      return command ? "Editing…" : "Polishing…";
    case "done":
      return "Done";
    case "cancelled":
      return forPerson(state.message || "Cancelled");
    case "error":
      return forPerson(state.message || "Something went wrong");
    case "idle":
      return "";
  }
}

export const barWeights = [0.55, 0.8, 1, 0.8, 0.55] as const;

// Each bar's height in per cent of the bar area.
export function barHeights(state: HudState): number[] {
  const v = state.phase === "listening" ? state.level : 0.15;
  return barWeights.map((weight) => Math.max(12, Math.round(v * weight * 10_000) / 100));
}
