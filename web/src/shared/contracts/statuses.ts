// The status words of runs, tool calls and the voice engine, in order.

export const runStatuses = [
  "queued",
  "running",
  "awaiting_approval",
  "awaiting_tool",
  "completed",
  "failed",
  "cancelled",
] as const;
export type RunStatus = (typeof runStatuses)[number];

// A run that has not ended.
export const activeRunStatuses = ["queued", "running", "awaiting_approval", "awaiting_tool"] as const;

export function isActiveRunStatus(status: unknown): boolean {
  return (activeRunStatuses as readonly unknown[]).includes(status);
}

export const toolCallStatuses = [
  "pending_approval",
  "approved",
  "denied",
  "dispatched",
  "succeeded",
  "failed",
  "expired",
] as const;
export type ToolCallStatus = (typeof toolCallStatuses)[number];

export const voiceStates = ["idle", "listening", "transcribing", "thinking", "speaking", "error"] as const;
export type VoiceStateWord = (typeof voiceStates)[number];
