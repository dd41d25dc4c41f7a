import { describe, expect, it } from "vitest";
import { initialRuns, reduceRuns, type RunAction, type RunSlice } from "../src/main/controller/runState";
import { newRunSpeech } from "../src/main/voice/spokenReply";

const started = (id: string, step: boolean): RunAction => ({
  type: "runs/started",
  run: { id, handle: null, speech: newRunSpeech(id, { spoken: false }) },
  conversationId: "c",
  userId: step ? null : "u",
  step,
});

const seen = (runId: string, eventRunId: string): RunAction => ({ type: "runs/seen", runId, eventRunId });

const reduceAll = (actions: RunAction[], from: RunSlice = initialRuns) => actions.reduce(reduceRuns, from);

describe("the page's runs", () => {
  it.each([
    { name: "a chat run", step: false },
    { name: "a walkthrough step's run", step: true },
    { name: "a stopped walkthrough step's run", step: true, stop: true },
  ])("leave no trace once $name ended", ({ step, stop }) => {
    const actions: RunAction[] = [started("r1", step)];
    if (stop) actions.push({ type: "runs/stopped", runId: "r1", by: "user" });
    actions.push({ type: "runs/seen", runId: "r1", eventRunId: "cloud-1" }, { type: "runs/ended", runId: "r1" });
    expect(reduceAll(actions)).toEqual(initialRuns);
  });

  it("records each id a run's events carry once, in a new slice", () => {
    const before = reduceAll([started("r1", false)]);
    const after = reduceAll(
      [
        { type: "runs/seen", runId: "r1", eventRunId: "cloud-1" },
        { type: "runs/seen", runId: "r1", eventRunId: "cloud-1" },
        { type: "runs/seen", runId: "gone", eventRunId: "cloud-2" },
      ],
      before,
    );
    expect(after.runs[0].runIds).toEqual(["r1", "cloud-1"]);
    expect(before.runs[0].runIds).toEqual(["r1"]);
    // An id already known, or a run already ended, changes nothing.
    expect(reduceRuns(after, seen("r1", "r1"))).toBe(after);
    expect(reduceRuns(after, seen("gone", "x"))).toBe(after);
  });
});
