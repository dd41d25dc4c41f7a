// The conversation's effects: every timeline change goes through here and
// is stored (a text delta alone waits for the next change), notices (shown
// in the timeline while the page lives, never stored with it), the
// title, the link to the cloud's conversation, and deleting the
// conversation from the cloud. A change for a conversation that is no
// longer shown (a stopped reply's last events after a new conversation)
// goes to its stored copy.

import { errorText } from "../../shared/bridge";
import { ApiError } from "../cloud/errors";
import { conversationTitle, reduceTimeline, type TimelineAction, type TimelineEntry } from "../conversation/timeline";
import { newConversationMeta, type StoredConversation } from "../conversation/store";
import type { ControllerDependencies, Tone } from "./dependencies";

export type Conversation = ReturnType<typeof conversationEffects>;

export function conversationEffects(deps: ControllerDependencies) {
  const { store, storage } = deps;
  // The page's own notices: what went wrong now (a setting that did not
  // load, a window that did not open) is no part of what was said, and a
  // stored one would come back on every later start. A run's failure is
  // part of its conversation and is stored with it.
  const passing = new Set<string>();

  function persist(): void {
    const { meta } = store.model.conversation;
    const entries = store.model.conversation.entries.filter((e) => !passing.has(e.id));
    const saved = storage.saveConversation({ meta, entries }) && storage.setCurrentId(meta.id);
    storage.prune();
    deps.saving.report("conversation", saved, storage.writeFailure);
    deps.saving.checkSoon();
  }

  function change(action: TimelineAction): void {
    store.dispatch({ type: "conversation/timeline", action });
    if (!(action.type === "event" && action.event.type === "text.delta")) persist();
  }

  // Changes conversation `id` where it is kept now: shown, or stored.
  function changeStored(id: string, update: (kept: StoredConversation) => StoredConversation): void {
    const kept = storage.conversation(id);
    if (!kept) return;
    const saved = storage.saveConversation(update(kept));
    deps.saving.report("conversation", saved, storage.writeFailure);
  }

  function notice(text: string, tone: Tone = "error"): void {
    const id = `n-${deps.uuid()}`;
    passing.add(id);
    store.dispatch({ type: "conversation/notice", entry: { kind: "notice", id, tone, text, at: deps.now() } });
  }

  return {
    persist,
    change,
    notice,

    // A change to conversation `id`, shown or not.
    changeIn(id: string, action: TimelineAction): void {
      if (store.model.conversation.meta.id === id) return change(action);
      changeStored(id, (kept) => ({ meta: kept.meta, entries: reduceTimeline(kept.entries, action) }));
    },

    entry(id: string): TimelineEntry | undefined {
      return store.model.conversation.entries.find((e) => e.id === id);
    },

    // The first user message names the conversation.
    titleFrom(text: string): void {
      store.dispatch({ type: "conversation/titled", title: conversationTitle(text) });
      persist();
    },

    // Conversation `id` goes on in this cloud conversation of workspace
    // `workspaceId`, created for it.
    linkCloud(id: string, cloudConversationId: string, workspaceId: string): void {
      if (store.model.conversation.meta.id !== id)
        return changeStored(id, (kept) => ({ ...kept, meta: { ...kept.meta, cloudConversationId, cloudWorkspaceId: workspaceId } }));
      store.dispatch({ type: "conversation/cloud-linked", id, cloudConversationId, workspaceId });
      persist();
    },

    // The conversation left is stored with all it shows (text that streamed
    // since the last change too).
    startNew(): void {
      persist();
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
      if (!manager?.session.workspaceId) return "Sign in to delete this conversation.";
      // Deleted in the workspace it was made in (a link stored without one
      // was made in the session's).
      const workspaceId = meta.cloudWorkspaceId ?? manager.session.workspaceId;
      try {
        await manager.client().deleteConversation(workspaceId, cloudId);
      } catch (failure) {
        if (failure instanceof ApiError && failure.status === 409)
          return "A reply is still being written in this conversation. Cancel it or wait for it to finish, then delete the conversation.";
        if (!(failure instanceof ApiError && failure.status === 404))
          return `Could not delete the conversation: ${errorText(failure)}`;
      }
      startNew();
      storage.remove(meta.id);
      return null;
    },
  };
}
