// What the main window tells the assistant panel: a short summary of the
// current request and its steps, the reduced run events, and the commands
// the panel queues for the main window. Shared by both pages.

import type { PanelCommand } from "../coreRecords";
import { runStatuses, toolCallStatuses } from "../contracts/statuses";
import { forPerson } from "../words";

export type StepStatus = "pending" | "active" | "done" | "failed";
export type ActivityStep = { id: string; label: string; status: StepStatus; at: number };
// Who ended the reply before it finished, if anyone did.
export type StoppedBy = "user" | "kill_switch";
export type ActivitySummary = {
  request: string | null;
  // How the request was made: spoken, or typed (in the panel or the chat).
  requestVia: "text" | "voice";
  steps: ActivityStep[];
  result: string | null;
  stopped: StoppedBy | null;
  running: boolean;
  startedAt: number | null;
  pendingApprovals: number;
};

export const emptySummary: ActivitySummary = {
  request: null,
  requestVia: "text",
  steps: [],
  result: null,
  stopped: null,
  running: false,
  startedAt: null,
  pendingApprovals: 0,
};

const stepLabels: Record<string, [string, string]> = {
  current_time: ["Checking the time", "Checked the time"],
  search_knowledge: ["Searching your knowledge", "Searched your knowledge"],
  open_url: ["Opening a web page", "Opened a web page"],
  open_app: ["Opening an app", "Opened an app"],
  list_directory: ["Looking in a folder", "Looked in a folder"],
  read_text_file: ["Reading a file", "Read a file"],
  write_text_file: ["Writing a file", "Wrote a file"],
  run_shortcut: ["Running a Shortcut", "Ran a Shortcut"],
  fetch_url: ["Fetching a web page", "Fetched a web page"],
  remember: ["Saving to memory", "Saved to memory"],
  forget: ["Removing a memory", "Removed a memory"],
  recall: ["Checking your memory", "Checked your memory"],
  handoff_to_human: ["Asking a person to help", "Asked a person to help"],
  save_file: ["Saving a file", "Saved a file"],
  list_files: ["Listing your files", "Listed your files"],
  read_file: ["Reading a file", "Read a file"],
  run_applescript: ["Running a script", "Ran a script"],
  run_jxa: ["Running a script", "Ran a script"],
  take_screenshot: ["Looking at your screen", "Looked at your screen"],
  point_on_screen: ["Pointing on your screen", "Pointed on your screen"],
  read_clipboard: ["Reading the clipboard", "Read the clipboard"],
  write_clipboard: ["Copying to the clipboard", "Copied to the clipboard"],
  list_running_apps: ["Checking open apps", "Checked open apps"],
  list_windows: ["Checking open windows", "Checked open windows"],
  focus_app: ["Switching apps", "Switched apps"],
  quit_app: ["Quitting an app", "Quit an app"],
  ui_describe: ["Reading the screen", "Read the screen"],
  ui_click: ["Clicking", "Clicked"],
  ui_type: ["Typing", "Typed"],
  press_keys: ["Pressing keys", "Pressed keys"],
  system_setting: ["Changing a setting", "Changed a setting"],
  calendar_list_events: ["Checking your calendar", "Checked your calendar"],
  calendar_create_event: ["Creating a calendar event", "Created a calendar event"],
  reminders_create: ["Creating a reminder", "Created a reminder"],
  notes_create: ["Creating a note", "Created a note"],
  mail_send: ["Sending an email", "Sent an email"],
  messages_send: ["Sending a message", "Sent a message"],
  spotlight_search: ["Searching your Mac", "Searched your Mac"],
};

const stoppedByKillSwitch = "stopped by the kill switch";

export function stepLabel(tool: string, done: boolean): string {
  const labels = Object.hasOwn(stepLabels, tool) ? stepLabels[tool] : ["Using a connected tool", "Used a connected tool"];
  return forPerson(labels[done ? 1 : 0]);
}

// Blanks collapsed and trimmed; a longer text keeps n - 1 characters and "…".
export function cutText(text: string, n: number): string {
  const flat = text.replace(/\s+/g, " ").trim();
  return flat.length > n ? `${flat.slice(0, n - 1).trimEnd()}…` : flat;
}

type TimelineLike =
  | { kind: "user"; id: string; text: string; at: number; via?: string; stopped?: string }
  | { kind: "assistant"; text: string; streaming: boolean }
  | { kind: "tool"; id: string; tool: string; status: string; at: number }
  | { kind: string };

function stepStatus(status: string): StepStatus {
  if (status === "pending_approval") return "pending";
  if (status === "approved" || status === "dispatched") return "active";
  if (status === "succeeded") return "done";
  return "failed";
}

export function buildActivitySummary(entries: readonly TimelineLike[], running: boolean): ActivitySummary {
  let userAt = -1;
  for (let i = entries.length - 1; i >= 0; i -= 1) {
    if (entries[i].kind === "user") {
      userAt = i;
      break;
    }
  }
  if (userAt < 0) return { ...emptySummary, running };
  const user = entries[userAt] as { id: string; text: string; at: number; via?: string; stopped?: string };
  const after = entries.slice(userAt + 1);
  const tools = after.filter((e): e is { kind: "tool"; id: string; tool: string; status: string; at: number } => e.kind === "tool");
  const assistants = after.filter((e): e is { kind: "assistant"; text: string; streaming: boolean } => e.kind === "assistant");
  const reply = assistants.at(-1) ?? null;
  // The kill switch ends the calls still under way as expired: say so, as a
  // failure alone would leave the person guessing.
  const killed = user.stopped === "kill_switch";
  const steps: ActivityStep[] = tools.map((tool) => {
    const label = stepLabel(tool.tool, tool.status === "succeeded");
    return {
      id: tool.id,
      label: killed && tool.status === "expired" ? `${label}: ${stoppedByKillSwitch}` : label,
      status: stepStatus(tool.status),
      at: tool.at,
    };
  });
  const replied = reply !== null && reply.text.trim() !== "";
  if (steps.length > 0 || replied || running) {
    const understood = steps.length > 0 || replied;
    steps.unshift({
      id: "understood",
      label: understood ? "Understood your request" : "Understanding your request",
      status: understood ? "done" : "active",
      at: user.at,
    });
  }
  let result: string | null = null;
  if (!running && reply && !reply.streaming) {
    const line = reply.text
      .split(/\r?\n/)
      .map((l) => l.replace(/^[\s#>*\-•]+/, ""))
      .find((l) => l.trim() !== "");
    if (line !== undefined) result = cutText(line, 200);
  }
  return {
    request: cutText(user.text, 280),
    requestVia: user.via === "voice" ? "voice" : "text",
    steps: steps.slice(-8),
    result,
    stopped: !running && isStoppedBy(user.stopped) ? user.stopped : null,
    running,
    startedAt: user.at,
    pendingApprovals: tools.filter((t) => t.status === "pending_approval").length,
  };
}

const isText = (value: unknown): value is string => typeof value === "string";
const isStoppedBy = (value: unknown): value is StoppedBy => value === "user" || value === "kill_switch";
const isRecord = (value: unknown): value is Record<string, unknown> =>
  typeof value === "object" && value !== null && !Array.isArray(value);

export function parseActivitySummary(value: unknown): ActivitySummary | null {
  if (!isRecord(value) || !Array.isArray(value.steps) || typeof value.running !== "boolean") return null;
  const statuses: readonly string[] = ["pending", "active", "done", "failed"];
  const steps = value.steps
    .filter(
      (s): s is ActivityStep =>
        isRecord(s) &&
        isText(s.id) &&
        isText(s.label) &&
        statuses.includes(s.status as string) &&
        typeof s.at === "number" &&
        Number.isFinite(s.at),
    )
    .map((s) => ({ id: s.id, label: cutText(s.label, 80), status: s.status, at: s.at }))
    .slice(-8);
  const textOr = (v: unknown, n: number) => (isText(v) && v.trim() !== "" ? cutText(v, n) : null);
  const pending = value.pendingApprovals;
  return {
    request: textOr(value.request, 280),
    requestVia: value.requestVia === "voice" ? "voice" : "text",
    steps,
    result: textOr(value.result, 200),
    stopped: !value.running && isStoppedBy(value.stopped) ? value.stopped : null,
    running: value.running,
    startedAt: typeof value.startedAt === "number" && Number.isFinite(value.startedAt) ? value.startedAt : null,
    pendingApprovals: typeof pending === "number" && Number.isFinite(pending) && pending > 0 ? Math.floor(pending) : 0,
  };
}

type RunEventLike = { type: string; runId: string; [field: string]: unknown };

// No text of the conversation reaches the panel.
export function reduceRunEventForPanel(event: RunEventLike): Record<string, unknown> | null {
  const { type, runId } = event;
  switch (type) {
    case "run.status":
      return { type, runId, status: event.status, steps: event.steps };
    case "tool.call":
    case "tool.result": {
      const call = (event.toolCall ?? {}) as Record<string, unknown>;
      return { type, runId, toolCall: { id: call.id, runId: call.runId, status: call.status } };
    }
    case "text.delta":
      return { type, runId, messageId: null, delta: "" };
    case "run.completed":
      return { type, runId, output: "", usage: { inputTokens: 0, outputTokens: 0 } };
    case "run.failed":
      return { type, runId, error: "" };
    case "run.cancelled":
      return { type, runId };
    default:
      return null;
  }
}

export function isPanelRunEvent(value: unknown): value is RunEventLike {
  if (!isRecord(value)) return false;
  switch (value.type) {
    case "run.status":
      return (runStatuses as readonly unknown[]).includes(value.status);
    case "tool.call":
    case "tool.result":
      return (
        isRecord(value.toolCall) &&
        isText(value.toolCall.id) &&
        (toolCallStatuses as readonly unknown[]).includes(value.toolCall.status)
      );
    case "text.delta":
    case "text.done":
    case "run.completed":
    case "run.failed":
    case "run.cancelled":
      return true;
    default:
      return false;
  }
}

export const maxPanelText = 4000;

export function parsePanelCommand(value: unknown): PanelCommand | null {
  if (!isRecord(value) || !isText(value.kind)) return null;
  switch (value.kind) {
    case "send": {
      if (!isText(value.text)) return null;
      const text = value.text.trim();
      return text.length >= 1 && text.length <= maxPanelText ? { kind: "send", text } : null;
    }
    case "cancel":
    case "stop-speaking":
    case "kill-switch":
    case "look":
    case "teach":
      return { kind: value.kind };
    case "open":
      return value.target === "chat" || value.target === "settings" ? { kind: "open", target: value.target } : null;
    default:
      return null;
  }
}

export type PanelBrand = { displayName: string; logoUrl: string | null; primaryColor: string };

export function isSafeLogoUrl(url: unknown): url is string {
  if (!isText(url)) return false;
  try {
    const parsed = new URL(url);
    return parsed.protocol === "https:" && parsed.username === "" && parsed.password === "";
  } catch {
    return false;
  }
}

export function parseBrandPayload(value: unknown): { brand: PanelBrand | null } | null {
  if (!isRecord(value) || !Object.hasOwn(value, "brand")) return null;
  const brand = value.brand;
  if (brand === null) return { brand: null };
  if (!isRecord(brand) || !isText(brand.displayName) || !isText(brand.primaryColor)) return null;
  return {
    brand: {
      displayName: brand.displayName,
      primaryColor: brand.primaryColor,
      logoUrl: isSafeLogoUrl(brand.logoUrl) ? brand.logoUrl : null,
    },
  };
}
