// What a run of either kind (cloud or local) reports to its owner: the run
// events, the tool-call records inside them, the handle and the outcome.

import type { Risk } from "../../shared/contracts/tools";
import type { ApprovedWindow } from "../../shared/coreRecords";
import type { RunStatus, ToolCallStatus } from "../../shared/contracts/statuses";
import type { StoppedBy } from "../../shared/panel/activity";

export type TokenUsage = { inputTokens: number; outputTokens: number };

export type ToolCallRecord = {
  id: string;
  runId: string;
  tool: string;
  risk: Risk;
  args: unknown;
  status: ToolCallStatus;
  deviceId: string | null;
  result: { output: string } | { error: string } | null;
  createdAt: string;
  decidedAt: string | null;
  expiresAt: string | null;
  // Why the page refused the call, in words for the person; the result
  // keeps the wording the model was given. Only from a local run.
  cause?: string;
};

export type RunEvent =
  | { type: "run.status"; runId: string; status: RunStatus; steps: number }
  | { type: "text.delta"; runId: string; messageId: string | null; delta: string }
  | { type: "text.done"; runId: string; messageId: string | null; text: string }
  | { type: "tool.call"; runId: string; toolCall: ToolCallRecord }
  | { type: "tool.result"; runId: string; toolCall: ToolCallRecord }
  | { type: "run.completed"; runId: string; output: string; usage: TokenUsage }
  | { type: "run.failed"; runId: string; error: string }
  | { type: "run.cancelled"; runId: string }
  | { type: "heartbeat"; runId: string };

export type RunEventType = RunEvent["type"];

export const runEventTypes: readonly RunEventType[] = [
  "run.status",
  "text.delta",
  "text.done",
  "tool.call",
  "tool.result",
  "run.completed",
  "run.failed",
  "run.cancelled",
  "heartbeat",
];

// After one of these a run emits nothing more.
export function isTerminalEvent(event: { type: string }): boolean {
  return event.type === "run.completed" || event.type === "run.failed" || event.type === "run.cancelled";
}

// A call with one of these has its result; the others may still change.
export function isFinalToolStatus(status: ToolCallStatus): boolean {
  return status === "succeeded" || status === "failed" || status === "denied" || status === "expired";
}

export type RunOutcome =
  | { status: "completed"; output: string; notSent?: true }
  | { status: "failed"; output: ""; error: string; notSent?: true }
  | { status: "cancelled"; output: ""; notSent?: true };

export type RunHandle = {
  // Completes once with the outcome; never fails.
  done: Promise<RunOutcome>;
  // The user's answer on a tool call that waits for approval; an approval
  // of an input tool names the window its card showed as receiving the input.
  decide(toolCallId: string, approve: boolean, inputWindow?: ApprovedWindow): Promise<void>;
  // Ends the run as cancelled: the user stopped it (the default), or the
  // kill switch did.
  cancel(by?: StoppedBy): Promise<void>;
};
