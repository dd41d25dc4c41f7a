// The conversation the home screen shows: its meta and timeline, the text
// to put back into the message field, and the count of messages sent.

import type { ConversationMeta } from "../conversation/store";
import { reduceTimeline, type NoticeEntry, type TimelineAction, type TimelineEntry } from "../conversation/timeline";

export type ConversationSlice = {
  meta: ConversationMeta;
  entries: TimelineEntry[];
  // Text for the message field (a message that was not sent), or null.
  unsent: string | null;
  // Grows with every message sent and every new conversation: a message
  // that ends unsent is put back only when no newer one was sent.
  sendEpoch: number;
};

export type ConversationAction =
  | { type: "conversation/timeline"; action: TimelineAction }
  // Added unless the latest notice says the same.
  | { type: "conversation/notice"; entry: NoticeEntry }
  | { type: "conversation/titled"; title: string }
  // Conversation `id` is linked to a cloud conversation made for it.
  | { type: "conversation/cloud-linked"; id: string; cloudConversationId: string; workspaceId: string }
  | { type: "conversation/new"; meta: ConversationMeta }
  | { type: "conversation/message-sent" }
  | { type: "conversation/unsent"; text: string | null };

export function initialConversation(meta: ConversationMeta, entries: TimelineEntry[]): ConversationSlice {
  return { meta, entries, unsent: null, sendEpoch: 0 };
}

export function reduceConversation(slice: ConversationSlice, action: { type: string }): ConversationSlice {
  const a = action as ConversationAction;
  switch (a.type) {
    case "conversation/timeline":
      return { ...slice, entries: reduceTimeline(slice.entries, a.action) };
    case "conversation/notice": {
      const last = latestNotice(slice.entries);
      if (last?.kind === "notice" && last.text === a.entry.text) return slice;
      return { ...slice, entries: reduceTimeline(slice.entries, { type: "notice", entry: a.entry }) };
    }
    case "conversation/titled":
      return { ...slice, meta: { ...slice.meta, title: a.title } };
    case "conversation/cloud-linked":
      if (slice.meta.id !== a.id) return slice;
      return {
        ...slice,
        meta: { ...slice.meta, cloudConversationId: a.cloudConversationId, cloudWorkspaceId: a.workspaceId },
      };
    case "conversation/new":
      return { ...slice, meta: a.meta, entries: [], sendEpoch: slice.sendEpoch + 1 };
    case "conversation/message-sent":
      return { ...slice, sendEpoch: slice.sendEpoch + 1 };
    case "conversation/unsent":
      return slice.unsent === a.text ? slice : { ...slice, unsent: a.text };
    default:
      return slice;
  }
}

function latestNotice(entries: readonly TimelineEntry[]): TimelineEntry | undefined {
  for (let i = entries.length - 1; i >= 0; i--) if (entries[i].kind === "notice") return entries[i];
  return undefined;
}
