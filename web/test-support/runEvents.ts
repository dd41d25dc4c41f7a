// Run events and tool-call records for tests, as the cloud sends them.

import type { RunEvent, ToolCallRecord } from "../src/main/model/runEvents";

export function toolCallRecord(
  id: string,
  runId: string,
  status: ToolCallRecord["status"],
  fields: Partial<ToolCallRecord> = {},
): ToolCallRecord {
  return {
    id,
    runId,
    tool: "open_app",
    risk: "write",
    args: { name: "Calendar" },
    status,
    deviceId: "device-1",
    result: null,
    createdAt: "2030-01-01T00:00:00.000Z",
    decidedAt: null,
    expiresAt: null,
    ...fields,
  };
}

export const runEvent = {
  delta: (runId: string, delta: string): RunEvent => ({ type: "text.delta", runId, messageId: "m1", delta }),
  textDone: (runId: string, text: string): RunEvent => ({ type: "text.done", runId, messageId: "m1", text }),
  toolCall: (runId: string, toolCall: ToolCallRecord): RunEvent => ({ type: "tool.call", runId, toolCall }),
  toolResult: (runId: string, toolCall: ToolCallRecord): RunEvent => ({ type: "tool.result", runId, toolCall }),
  completed: (runId: string, output: string): RunEvent => ({
    type: "run.completed",
    runId,
    output,
    usage: { inputTokens: 12, outputTokens: 34 },
  }),
  failed: (runId: string, error: string): RunEvent => ({ type: "run.failed", runId, error }),
  cancelled: (runId: string): RunEvent => ({ type: "run.cancelled", runId }),
  heartbeat: (runId: string): RunEvent => ({ type: "heartbeat", runId }),
};
