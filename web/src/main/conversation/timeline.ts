// One conversation as a timeline of entries, and the reducer that applies
// every change and every run event to it. Plain data and pure functions.
//
// A cloud run's entries carry the cloud's run id, while capture entries and
// the page's active run use the page's own id: the two are kept apart on
// purpose, since the cloud's id is not known when a capture is taken.

import type { Risk } from "../../shared/contracts/tools";
import type { ToolCallStatus } from "../../shared/contracts/statuses";
import type { StoppedBy } from "../../shared/panel/activity";
import { isFinalToolStatus, type RunEvent, type ToolCallRecord } from "../model/runEvents";

// Who stopped the reply to a message before it finished: the user (Stop, a
// newer message, speaking over it) or the kill switch. The panel is told too.
export type { StoppedBy };

export type UserEntry = {
  kind: "user";
  id: string;
  text: string;
  at: number;
  via: "text" | "voice";
  // Set once the reply to this message was stopped.
  stopped?: StoppedBy;
};

export type AssistantEntry = {
  kind: "assistant";
  id: string;
  runId: string;
  text: string;
  streaming: boolean;
  at: number;
};

export type ToolEntry = {
  kind: "tool";
  id: string;
  runId: string;
  tool: string;
  risk: Risk;
  args: unknown;
  status: ToolCallStatus;
  result: ToolCallRecord["result"];
  // Why the page refused the call, for the person (the result keeps what
  // the model was told).
  cause?: string;
  cloud?: true;
  at: number;
};

export type CaptureEntry = {
  kind: "capture";
  id: string;
  runId: string;
  source: "user" | "model";
  target: "screen" | "frontmost_window";
  width: number;
  height: number;
  at: number;
  imageId?: string;
  conversationId?: string;
  deleted?: boolean;
};

export type NoticeEntry = { kind: "notice"; id: string; tone: "error" | "info"; text: string; at: number };

export type WalkthroughEntry = {
  kind: "walkthrough";
  id: string;
  goal: string;
  step: number;
  maxSteps: number;
  text: string;
  // "active", or the reason the walkthrough ended.
  status: string;
  at: number;
};

export type TimelineEntry = UserEntry | AssistantEntry | ToolEntry | CaptureEntry | NoticeEntry | WalkthroughEntry;

export type TimelineAction =
  | { type: "user"; entry: UserEntry }
  | { type: "notice"; entry: NoticeEntry }
  | { type: "capture"; entry: CaptureEntry; after?: string }
  | { type: "capture-update"; id: string; patch: Partial<Omit<CaptureEntry, "kind" | "id">> }
  // Tool calls that waited for approval or were being carried out when the
  // kill switch stopped their run: expired, with the reason as their result.
  | { type: "calls-stopped"; runIds: string[]; error: string }
  // The reply to this user entry (runs `runIds`) was stopped before it
  // finished: marked with `notice` after it when it showed anything, or was
  // stopped by the kill switch.
  | { type: "stopped"; id: string; by: StoppedBy; runIds: string[]; notice: string | null; at: number }
  | { type: "remove"; ids: string[] }
  | { type: "walkthrough"; entry: WalkthroughEntry }
  | { type: "event"; event: RunEvent; at: number; cloud?: boolean };

export const maxTimelineEntries = 400;

export function reduceTimeline(entries: readonly TimelineEntry[], action: TimelineAction): TimelineEntry[] {
  return apply(entries, action).slice(-maxTimelineEntries);
}

function apply(entries: readonly TimelineEntry[], action: TimelineAction): TimelineEntry[] {
  switch (action.type) {
    case "user":
    case "notice":
      return [...entries, action.entry];
    case "capture": {
      const at = action.after === undefined ? -1 : entries.findIndex((e) => e.id === action.after);
      if (at < 0) return [...entries, action.entry];
      return [...entries.slice(0, at + 1), action.entry, ...entries.slice(at + 1)];
    }
    case "capture-update":
      return entries.map((e) => (e.kind === "capture" && e.id === action.id ? { ...e, ...action.patch } : e));
    case "calls-stopped": {
      const runs = new Set(action.runIds);
      return entries.map((e) =>
        e.kind === "tool" && runs.has(e.runId) && !isFinalToolStatus(e.status)
          ? { ...e, status: "expired" as const, result: { error: action.error } }
          : e,
      );
    }
    case "stopped": {
      const marked = entries.map((e) => (e.kind === "user" && e.id === action.id ? { ...e, stopped: action.by } : e));
      const runs = new Set(action.runIds);
      const shown = entries.some((e) => (e.kind === "assistant" || e.kind === "tool") && runs.has(e.runId));
      const id = `n-${action.id}-stopped`;
      if (!action.notice || (!shown && action.by !== "kill_switch") || entries.some((e) => e.id === id)) return marked;
      return [...marked, { kind: "notice" as const, id, tone: "info" as const, text: action.notice, at: action.at }];
    }
    case "remove": {
      const gone = new Set(action.ids);
      return entries.filter((e) => !gone.has(e.id));
    }
    case "walkthrough": {
      const at = entries.findIndex((e) => e.kind === "walkthrough" && e.id === action.entry.id);
      if (at < 0) return [...entries, action.entry];
      return entries.map((e, i) => (i === at ? action.entry : e));
    }
    case "event":
      return applyRunEvent(entries, action.event, action.at, action.cloud === true);
  }
}

function applyRunEvent(
  entries: readonly TimelineEntry[],
  event: RunEvent,
  at: number,
  cloud: boolean,
): TimelineEntry[] {
  const runId = event.runId;
  switch (event.type) {
    case "text.delta": {
      if (event.delta === "") return [...entries];
      const last = entries.at(-1);
      if (isStreamingOf(last, runId)) return [...entries.slice(0, -1), { ...last, text: last.text + event.delta }];
      return [...entries, assistantEntry(entries, runId, event.delta, true, at)];
    }
    case "text.done": {
      const last = entries.at(-1);
      if (isStreamingOf(last, runId))
        return [
          ...entries.slice(0, -1),
          { ...last, streaming: false, text: event.text !== "" ? event.text : last.text },
        ];
      if (event.text === "") return [...entries];
      return [...entries, assistantEntry(entries, runId, event.text, false, at)];
    }
    case "tool.call":
    case "tool.result":
      return upsertTool(endStreaming(entries, runId), runId, event.toolCall, at, cloud);
    case "run.completed": {
      const ended = endStreaming(entries, runId);
      const own = ended.filter((e): e is AssistantEntry => e.kind === "assistant" && e.runId === runId);
      if (own.length === 0)
        return event.output === "" ? ended : [...ended, assistantEntry(ended, runId, event.output, false, at)];
      // A stream cut short leaves part of the answer; the run's record has
      // all of it, so the part that never arrived is added, once.
      const said = own.map((e) => e.text).join("");
      const last = own[own.length - 1];
      if (event.output.length <= said.length || !event.output.startsWith(said)) return ended;
      const rest = event.output.slice(said.length);
      return ended.map((e) => (e === last ? { ...last, text: last.text + rest } : e));
    }
    case "run.failed":
      return [
        ...settleTools(endStreaming(entries, runId), runId, "failed"),
        { kind: "notice" as const, id: `n-${runId}-failed`, tone: "error" as const, text: event.error, at },
      ];
    case "run.cancelled":
      return settleTools(endStreaming(entries, runId), runId, "expired");
    case "run.status":
    case "heartbeat":
      return [...entries];
  }
}

function isStreamingOf(entry: TimelineEntry | undefined, runId: string): entry is AssistantEntry {
  return entry?.kind === "assistant" && entry.runId === runId && entry.streaming;
}

function assistantEntry(
  entries: readonly TimelineEntry[],
  runId: string,
  text: string,
  streaming: boolean,
  at: number,
): AssistantEntry {
  const n = entries.filter((e) => e.kind === "assistant" && e.runId === runId).length;
  return { kind: "assistant", id: `a-${runId}-${n}`, runId, text, streaming, at };
}

function endStreaming(entries: readonly TimelineEntry[], runId: string): TimelineEntry[] {
  return entries.map((e) => (isStreamingOf(e, runId) ? { ...e, streaming: false } : e));
}

function settleTools(entries: TimelineEntry[], runId: string, status: ToolCallStatus): TimelineEntry[] {
  return entries.map((e) =>
    e.kind === "tool" && e.runId === runId && !isFinalToolStatus(e.status) ? { ...e, status } : e,
  );
}

function upsertTool(
  entries: TimelineEntry[],
  runId: string,
  call: ToolCallRecord,
  at: number,
  cloud: boolean,
): TimelineEntry[] {
  const index = entries.findIndex((e) => e.kind === "tool" && e.id === call.id);
  const old = index < 0 ? undefined : (entries[index] as ToolEntry);
  const result = screenshotSummary(call.tool, call.result ?? old?.result ?? null);
  const cause = call.cause ?? old?.cause;
  const entry: ToolEntry = {
    kind: "tool",
    id: call.id,
    runId,
    tool: call.tool,
    risk: call.risk,
    args: call.args,
    status: call.status,
    result,
    ...(cause !== undefined ? { cause } : {}),
    ...(cloud || old?.cloud ? { cloud: true as const } : {}),
    at: old?.at ?? at,
  };
  if (index < 0) return [...entries, entry];
  return entries.map((e, i) => (i === index ? entry : e));
}

// Screenshot pixels never enter a timeline: a screenshot's output is kept
// as a line that says what it was.
function screenshotSummary(tool: string, result: ToolCallRecord["result"]): ToolCallRecord["result"] {
  if (tool !== "take_screenshot" || !result || !("output" in result)) return result;
  if (typeof result.output !== "string" || !result.output.includes("image_png_base64")) return result;
  try {
    const shot = JSON.parse(result.output) as { width?: unknown; height?: unknown };
    if (typeof shot.width === "number" && typeof shot.height === "number")
      return { output: `Screenshot attached, ${shot.width}x${shot.height}.` };
  } catch {
    // Not JSON: the plain line below.
  }
  return { output: "Screenshot attached." };
}

// The title of a conversation whose first user message is the text.
export function conversationTitle(text: string): string {
  const title = text.trim().replace(/\s+/g, " ");
  if (title === "") return "New conversation";
  return title.length > 48 ? `${title.slice(0, 47)}…` : title;
}

// Tool calls that wait for the user's answer.
export function pendingApprovals(entries: readonly TimelineEntry[]): ToolEntry[] {
  return entries.filter((e): e is ToolEntry => e.kind === "tool" && e.status === "pending_approval");
}
