// The conversation a local run sends: turns from the timeline, kept to the
// latest 30 and then to a budget of estimated tokens.

import { screenshotPlaceholder } from "../../shared/contracts/images";
import type { StoppedBy, TimelineEntry } from "../conversation/timeline";
import type { ImagePart, ModelMessage } from "../model/records";

export type HistoryTurn = { role: "user" | "assistant"; text: string };

export const maxHistoryTurns = 30;
export const localHistoryBudget = 6000;

// The reply of a stopped message closes its turn with one of these, so the
// model never reads the next message as more of the stopped request.
export const stoppedReplyNotes: Record<StoppedBy, string> = {
  user: "[The user stopped this reply before it finished.]",
  kill_switch: "[The kill switch stopped this reply before it finished.]",
};

// The turns of a conversation for the run with this id.
export function historyFromTimeline(entries: readonly TimelineEntry[], runId: string): HistoryTurn[] {
  const raw: HistoryTurn[] = [];
  // The note that ends the stopped reply before the next request.
  let closing: string | null = null;
  const close = () => {
    if (closing !== null) raw.push({ role: "assistant", text: closing });
    closing = null;
  };
  for (const entry of entries) {
    if (entry.kind === "user" || entry.kind === "walkthrough") close();
    if (entry.kind === "user") {
      raw.push({ role: "user", text: entry.text });
      closing = entry.stopped ? stoppedReplyNotes[entry.stopped] : null;
    } else if (entry.kind === "assistant") raw.push({ role: "assistant", text: entry.text });
    else if (entry.kind === "walkthrough") {
      raw.push({ role: "user", text: `Teach me: ${entry.goal}` });
      if (entry.text !== "")
        raw.push({ role: "assistant", text: `Step ${entry.step} of ${entry.maxSteps}: ${entry.text}` });
    } else if (entry.kind === "capture" && entry.source === "user" && entry.runId !== runId) {
      const last = raw.at(-1);
      if (last?.role === "user" && wasSent(entries, entry.runId)) last.text += `\n${screenshotPlaceholder}`;
    }
  }
  close();
  const turns: HistoryTurn[] = [];
  for (const turn of raw) {
    const text = turn.text.trim();
    if (text === "") continue;
    const last = turns.at(-1);
    if (last?.role === turn.role) last.text += `\n${text}`;
    else turns.push({ role: turn.role, text });
  }
  const kept = turns.slice(-maxHistoryTurns);
  while (kept.length && kept[0].role !== "user") kept.shift();
  return kept;
}

// A run reached the model unless it failed without answering anything.
function wasSent(entries: readonly TimelineEntry[], runId: string): boolean {
  const failed = entries.some((e) => e.kind === "notice" && e.id === `n-${runId}-failed`);
  const answered = entries.some((e) => (e.kind === "assistant" || e.kind === "tool") && e.runId === runId);
  return !failed || answered;
}

// One text message per turn; an attached image goes before the text of the
// last turn when that turn is the user's.
export function toModelMessages(turns: readonly HistoryTurn[], image?: ImagePart | null): ModelMessage[] {
  return turns.map((turn, i) => {
    const text = { type: "text" as const, text: turn.text };
    const withImage = image && i === turns.length - 1 && turn.role === "user";
    return { role: turn.role, parts: withImage ? [image, text] : [text] };
  });
}

// A third of the message's JSON length, plus one token per started
// 28-pixel tile in each direction for each image.
export function estimateTokens(message: ModelMessage): number {
  const images = message.parts.filter((p): p is ImagePart => p.type === "image");
  const rest = images.length ? { ...message, parts: message.parts.filter((p) => p.type !== "image") } : message;
  const text = Math.ceil(JSON.stringify(rest).length / 3);
  return images.reduce((sum, image) => sum + Math.ceil(image.width / 28) * Math.ceil(image.height / 28), text);
}

// A user message with text and no tool result begins a turn.
function startsTurn(message: ModelMessage): boolean {
  return (
    message.role === "user" &&
    message.parts.some((p) => p.type === "text") &&
    !message.parts.some((p) => p.type === "tool_result")
  );
}

// The newest whole turns that fit the budget; the newest turn always, even
// alone over budget; everything when no message begins a turn.
export function trimHistoryToBudget(messages: readonly ModelMessage[], budget: number): ModelMessage[] {
  let total = 0;
  let latest = -1;
  let cut = -1;
  for (let i = messages.length - 1; i >= 0; i--) {
    total += estimateTokens(messages[i]);
    if (!startsTurn(messages[i])) continue;
    if (latest < 0) latest = i;
    if (total > budget) break;
    cut = i;
  }
  if (cut >= 0) return messages.slice(cut);
  if (latest >= 0) return messages.slice(latest);
  return [...messages];
}
