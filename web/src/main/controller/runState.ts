// The page's runs: at most one at a time is the page's run, a chat run or
// a walkthrough step; a run that was stopped stays known until it ended.

import type { StoppedBy } from "../conversation/timeline";
import type { RunHandle } from "../model/runEvents";
import type { RunSpeech } from "../voice/spokenReply";

export type ActiveRun = {
  // The id the page chose.
  id: string;
  // Null until the run has started.
  handle: RunHandle | null;
  speech: RunSpeech;
};

// A run from its start until it has ended, stopped or not.
export type PageRun = {
  id: string;
  // The conversation it answers in: its events reach that one only.
  conversationId: string;
  // The user entry of the message it answers (none for a walkthrough step).
  userId: string | null;
  // Set once the page stopped it (Stop, a newer message, a new
  // conversation, the voice, or the kill switch).
  stoppedBy: StoppedBy | null;
  // The page's id and the ids the run's events carry (a cloud run's own);
  // filled in as the events arrive.
  runIds: readonly string[];
  // A walkthrough step's run: its events show in the walkthrough's card.
  step: boolean;
};

export type RunSlice = {
  active: ActiveRun | null;
  // The runs that have not ended yet: the active one and those stopping.
  runs: readonly PageRun[];
  // The run that keeps the page busy, from its start until it ended; only
  // that run's end makes the page idle.
  running: string | null;
  // Grows each time the kill switch turns on: a screenshot taken before is
  // refused when it arrives.
  killEpoch: number;
};

export type RunAction =
  | { type: "runs/started"; run: ActiveRun; conversationId: string; userId: string | null; step: boolean }
  | { type: "runs/handle"; runId: string; handle: RunHandle }
  // One of the run's events carried this id.
  | { type: "runs/seen"; runId: string; eventRunId: string }
  // The page stopped the run: it is no longer the page's run, and what it
  // sends from now on is of a stopped run. The kill switch outranks Stop.
  | { type: "runs/stopped"; runId: string; by: StoppedBy }
  // The run ended (or never started): forgotten, and the page is idle
  // unless a newer run keeps it busy.
  | { type: "runs/ended"; runId: string }
  | { type: "runs/killed" };

export const initialRuns: RunSlice = { active: null, runs: [], running: null, killEpoch: 0 };

export function reduceRuns(slice: RunSlice, action: { type: string }): RunSlice {
  const a = action as RunAction;
  switch (a.type) {
    case "runs/started":
      return {
        ...slice,
        active: a.run,
        runs: [
          ...slice.runs,
          {
            id: a.run.id,
            conversationId: a.conversationId,
            userId: a.userId,
            stoppedBy: null,
            runIds: [a.run.id],
            step: a.step,
          },
        ],
        running: a.run.id,
      };
    case "runs/handle":
      if (slice.active?.id !== a.runId) return slice;
      return { ...slice, active: { ...slice.active, handle: a.handle } };
    case "runs/seen":
      if (!slice.runs.some((r) => r.id === a.runId && !r.runIds.includes(a.eventRunId))) return slice;
      return {
        ...slice,
        runs: slice.runs.map((r) => (r.id === a.runId ? { ...r, runIds: [...r.runIds, a.eventRunId] } : r)),
      };
    case "runs/stopped":
      if (!slice.runs.some((r) => r.id === a.runId)) return slice;
      return {
        ...slice,
        active: slice.active?.id === a.runId ? null : slice.active,
        runs: slice.runs.map((r) =>
          r.id === a.runId ? { ...r, stoppedBy: r.stoppedBy === "kill_switch" ? r.stoppedBy : a.by } : r,
        ),
      };
    case "runs/ended":
      if (!slice.runs.some((r) => r.id === a.runId)) return slice;
      return {
        ...slice,
        active: slice.active?.id === a.runId ? null : slice.active,
        runs: slice.runs.filter((r) => r.id !== a.runId),
        running: slice.running === a.runId ? null : slice.running,
      };
    case "runs/killed":
      return { ...slice, killEpoch: slice.killEpoch + 1 };
    default:
      return slice;
  }
}
