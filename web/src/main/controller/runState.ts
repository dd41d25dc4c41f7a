// The page's run: at most one at a time, a chat run or a walkthrough step.

import type { RunHandle } from "../runs/runEvents";
import type { RunSpeech } from "../voice/spokenReply";

export type ActiveRun = {
  // The id the page chose.
  id: string;
  // Null until the run has started.
  handle: RunHandle | null;
  speech: RunSpeech;
  // The page's id and the ids the run's events carry (a cloud run's own);
  // filled in as the events arrive.
  runIds: Set<string>;
};

export type RunSlice = {
  active: ActiveRun | null;
  // A run of this page is in progress.
  running: boolean;
  // Grows each time the kill switch turns on: a screenshot taken before is
  // refused when it arrives.
  killEpoch: number;
  // The runs that serve walkthrough steps.
  stepRuns: readonly string[];
};

export type RunAction =
  | { type: "runs/started"; run: ActiveRun; step: boolean }
  | { type: "runs/handle"; runId: string; handle: RunHandle }
  // The run ended (or failed to start): it is no longer the page's run,
  // unless a newer one took its place.
  | { type: "runs/ended"; runId: string }
  // A cancel forgets the run at once, and the page is idle once it ended.
  | { type: "runs/cancelling" }
  | { type: "runs/idle" }
  | { type: "runs/killed" };

export const initialRuns: RunSlice = { active: null, running: false, killEpoch: 0, stepRuns: [] };

export function reduceRuns(slice: RunSlice, action: { type: string }): RunSlice {
  const a = action as RunAction;
  switch (a.type) {
    case "runs/started":
      return {
        ...slice,
        active: a.run,
        running: true,
        stepRuns: a.step ? [...slice.stepRuns, a.run.id] : slice.stepRuns,
      };
    case "runs/handle":
      if (slice.active?.id !== a.runId) return slice;
      return { ...slice, active: { ...slice.active, handle: a.handle } };
    case "runs/ended":
      if (slice.active?.id !== a.runId) return slice;
      return { ...slice, active: null, running: false };
    case "runs/cancelling":
      return slice.active ? { ...slice, active: null } : slice;
    case "runs/idle":
      return slice.running ? { ...slice, running: false } : slice;
    case "runs/killed":
      return { ...slice, killEpoch: slice.killEpoch + 1 };
    default:
      return slice;
  }
}
