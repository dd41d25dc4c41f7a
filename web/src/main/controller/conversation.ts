// The conversation's effects: every timeline change goes through here and
// is stored (a text delta alone waits for the next change), notices, the
// title, and deleting the conversation from the cloud.

import { errorText } from "../../shared/bridge";
import { ApiError } from "../cloud/errors";
import { conversationTitle, type TimelineAction, type TimelineEntry } from "../conversation/timeline";
import { newConversationMeta } from "../conversation/store";
import type { ControllerDependencies, Tone } from "./dependencies";

export type Conversation = ReturnType<typeof conversationEffects>;

export function conversationEffects(deps: ControllerDependencies) {
  const { store, storage } = deps;

  function persist(): void {
    const { meta, entries } = store.model.conversation;
    storage.saveConversation({ meta, entries });
    storage.setCurrentId(meta.id);
    storage.prune();
  }

  function change(action: TimelineAction): void {
    store.dispatch({ type: "conversation/timeline", action });
    if (!(action.type === "event" && action.event.type === "text.delta")) persist();
  }

  function notice(text: string, tone: Tone = "error"): void {
    const before = store.model.conversation.entries;
    store.dispatch({ type: "conversation/notice", entry: { kind: "notice", id: `n-${deps.uuid()}`, tone, text, at: deps.now() } });
    if (store.model.conversation.entries !== before) persist();
  }

  return {
    persist,
    change,
    notice,

    entry(id: string): TimelineEntry | undefined {
      return store.model.conversation.entries.find((e) => e.id === id);
    },

    // The first user message names the conversation.
    titleFrom(text: string): void {
      store.dispatch({ type: "conversation/titled", title: conversationTitle(text) });
      persist();
    },

    linkCloud(cloudConversationId: string): void {
      store.dispatch({ type: "conversation/cloud-linked", cloudConversationId });
      persist();
    },

    startNew(): void {
      store.dispatch({ type: "conversation/new", meta: newConversationMeta(deps.uuid(), deps.now()) });
      persist();
    },

    setUnsent(text: string | null): void {
      store.dispatch({ type: "conversation/unsent", text });
    },

    // Deletes the conversation from the cloud, then starts a new one; the
    // message for the dialog, or null.
    async deleteFromCloud(startNew: () => void): Promise<string | null> {
      const { meta } = store.model.conversation;
      const cloudId = meta.cloudConversationId;
      if (!cloudId) return "This conversation is not stored in the cloud.";
      const manager = store.model.session.manager;
      const workspaceId = manager?.session.workspaceId;
      if (!manager || !workspaceId) return "Sign in to delete this conversation.";
      try {
        await manager.client().deleteConversation(workspaceId, cloudId);
      } catch (failure) {
        if (failure instanceof ApiError && failure.status === 409)
          return "A reply is still being written in this conversation. Cancel it or wait for it to finish, then delete the conversation.";
        if (!(failure instanceof ApiError && failure.status === 404))
          return `Could not delete the conversation: ${errorText(failure)}`;
      }
      storage.remove(meta.id);
      startNew();
      return null;
    },
  };
}
