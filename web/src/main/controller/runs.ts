// The page's run and its effects: starting a chat run on the cloud or the
// local model, or a walkthrough step; passing its events to the voice, the
// timeline and the listeners; cancelling it; the user's decisions; and the
// kill switch.

import { coreCommands, errorText } from "../../shared/bridge";
import type { ImagePart } from "../model/records";
import { historyFromTimeline } from "../prompt/history";
import { placeholderRunId, startCloudRun } from "../runs/cloudRun";
import { startLocalRun } from "../runs/localRun";
import type { RunEvent, RunHandle, RunOutcome } from "../runs/runEvents";
import { newRunSpeech, type RunSpeech } from "../voice/spokenReply";
import type { StepInput } from "../walkthrough/controller";
import { startWalkthroughStep } from "../walkthrough/stepRun";
import type { Conversation } from "./conversation";
import type { ControllerDependencies } from "./dependencies";
import type { Screenshots } from "./screenshots";
import { assistantOf } from "./snapshot";
import type { Voice } from "./voice";

// On a card that waited for approval, and in the conversation.
export const stoppedByKillSwitch = "Stopped by the kill switch.";
export const replyStoppedByKillSwitch = "The reply was stopped by the kill switch.";

// A chat run to start: the message, where it goes and what goes with it.
export type ChatRun = {
  runId: string;
  text: string;
  runtime: "cloud" | "local";
  spoken: boolean;
  image: ImagePart | null;
  // The user's entry of the message.
  userId: string;
  // The user's capture entry of the attached screenshot.
  captureId: string | null;
};

// How a chat run ended: its outcome, or the failure that kept it from
// starting.
export type ChatEnd = { outcome: RunOutcome } | { failure: unknown };

export type Runs = ReturnType<typeof runEffects>;

export function runEffects(
  deps: ControllerDependencies,
  parts: { conversation: Conversation; screenshots: Screenshots; voice: Voice },
  hooks: { killSwitch(): void; refreshPolicy(): Promise<void> },
) {
  const { store } = deps;
  const { conversation, screenshots, voice } = parts;
  const listeners = new Set<(event: RunEvent) => void>();

  function onEvent(runId: string, event: RunEvent, cloud: boolean): void {
    if (event.type === "run.completed" || event.type === "run.failed" || event.type === "run.cancelled")
      screenshots.endLooking(runId);
    if (event.type === "run.failed" || event.type === "run.cancelled") voice.glue.clearCaption();
    const active = store.model.runs.active;
    if (active?.id === runId) {
      active.runIds.add(event.runId);
      voice.onRunEvent(active, event);
    }
    // A walkthrough step's run shows in the walkthrough's card, not as a reply.
    if (store.model.runs.stepRuns.includes(runId)) return;
    conversation.change({ type: "event", event, at: deps.now(), cloud });
    for (const listener of [...listeners]) listener(event);
    if (event.type === "tool.call" || event.type === "tool.result") screenshots.settleUploads(event.toolCall.id);
  }

  function begin(runId: string, speech: RunSpeech, step: boolean): void {
    void voice.glue.beginRun(runId);
    store.dispatch({ type: "runs/started", run: { id: runId, handle: null, speech, runIds: new Set([runId]) }, step });
  }

  // The run has ended: no longer the page's run, nor looking at the screen.
  function ended(runId: string): void {
    store.dispatch({ type: "runs/ended", runId });
    screenshots.endLooking(runId);
    void voice.glue.resumeListening(runId);
  }

  function localSettings(runId: string) {
    const model = store.model;
    const { prefs, localVision } = model.settings;
    return {
      runId,
      model: prefs.localModel,
      instructions: assistantOf(model)?.instructions ?? "",
      brand: store.snapshot().brand,
      workspaceName: model.session.workspaceName,
      surface: voice.listening() ? ("voice" as const) : ("text" as const),
      vision: localVision,
      unavailableTools: model.settings.computer?.unavailableTools ?? {},
    };
  }

  function startLocal(chat: ChatRun, sink: (event: RunEvent) => void): RunHandle {
    const model = store.model;
    return startLocalRun(
      {
        provider: deps.provider(model.settings.prefs.ollamaUrl),
        onCapture: (capture) => screenshots.recordRunCapture(chat.runId, capture),
      },
      {
        ...localSettings(chat.runId),
        surface: chat.spoken ? "voice" : "text",
        history: historyFromTimeline(model.conversation.entries, chat.runId),
        takenCallIds: model.conversation.entries.filter((e) => e.kind === "tool").map((e) => e.id),
        image: chat.image,
      },
      sink,
      (warning) => conversation.notice(warning),
    );
  }

  async function startCloud(chat: ChatRun, sink: (event: RunEvent) => void): Promise<RunHandle> {
    const manager = store.model.session.manager;
    const assistant = assistantOf(store.model);
    const workspaceId = manager?.session.workspaceId;
    if (!manager || !assistant || !workspaceId) throw new Error("Sign in and pick a workspace to use a cloud model.");
    let conversationId = store.model.conversation.meta.cloudConversationId;
    if (!conversationId) {
      const { title } = store.model.conversation.meta;
      const created = await manager.client().conversations(workspaceId).create({ assistantId: assistant.id, title });
      conversationId = created.id;
      conversation.linkCloud(conversationId);
    }
    const cloudId = conversationId;
    return startCloudRun(
      manager,
      {
        workspaceId,
        conversationId: cloudId,
        text: chat.text,
        surface: chat.spoken ? "voice" : "text",
        ...(chat.image ? { image: chat.image } : {}),
        onImageStored: ({ imageId }) => {
          if (chat.captureId)
            conversation.change({ type: "capture-update", id: chat.captureId, patch: { imageId, conversationId: cloudId } });
        },
      },
      sink,
    );
  }

  async function cancel(): Promise<void> {
    const active = store.model.runs.active;
    store.dispatch({ type: "runs/cancelling" });
    await voice.glue.clearSpeech().catch(() => undefined);
    if (active?.handle) {
      try {
        await active.handle.cancel();
        await active.handle.done;
      } catch (failure) {
        conversation.notice(`Could not cancel the run: ${errorText(failure)}`);
      }
    }
    if (active) screenshots.endLooking(active.id);
    store.dispatch({ type: "runs/idle" });
  }

  // The kill switch turned on: screenshots in flight are refused, the
  // attachment goes, the walkthrough ends, and the run is stopped.
  async function killed(): Promise<void> {
    store.dispatch({ type: "runs/killed" });
    hooks.killSwitch();
    const active = store.model.runs.active;
    if (active && !store.model.runs.stepRuns.includes(active.id)) {
      conversation.change({ type: "approvals-stopped", runIds: [...active.runIds], error: stoppedByKillSwitch });
      conversation.notice(replyStoppedByKillSwitch);
    }
    await cancel();
  }

  return {
    cancel,

    subscribe(listener: (event: RunEvent) => void): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },

    // Starts a chat run; resolves once it has started, with its end to come.
    async startChat(chat: ChatRun): Promise<{ ended: Promise<ChatEnd> }> {
      const { runId } = chat;
      const killEpoch = store.model.runs.killEpoch;
      begin(runId, newRunSpeech(runId, { spoken: chat.spoken }), false);
      const sink = (event: RunEvent) => {
        onEvent(runId, event.runId === placeholderRunId ? { ...event, runId } : event, chat.runtime === "cloud");
        // The stopped reply closes its message's turn before anything newer
        // is sent.
        if (event.type === "run.cancelled")
          conversation.change({
            type: "stopped",
            id: chat.userId,
            by: store.model.runs.killEpoch !== killEpoch ? "kill_switch" : "user",
          });
      };
      let handle: RunHandle;
      try {
        handle = chat.runtime === "cloud" ? await startCloud(chat, sink) : startLocal(chat, sink);
      } catch (failure) {
        ended(runId);
        return { ended: Promise.resolve({ failure }) };
      }
      store.dispatch({ type: "runs/handle", runId, handle });
      // Cancelled while it started.
      if (store.model.runs.active?.id !== runId) void handle.cancel();
      return {
        ended: handle.done.then(
          (outcome): ChatEnd => {
            ended(runId);
            return { outcome };
          },
          (failure): ChatEnd => {
            ended(runId);
            return { failure };
          },
        ),
      };
    },

    // A walkthrough step's run; its events go to the walkthrough first.
    async startStep(input: StepInput, onStepEvent: (event: RunEvent) => void): Promise<RunHandle> {
      await cancel();
      const runId = deps.uuid();
      begin(runId, newRunSpeech(runId, { spoken: voice.listening(), walkthrough: true }), true);
      screenshots.lookAt(runId);
      const handle = startWalkthroughStep(
        { provider: deps.provider(store.model.settings.prefs.ollamaUrl) },
        localSettings(runId),
        input,
        (event) => {
          onStepEvent(event);
          onEvent(runId, event, false);
        },
      );
      store.dispatch({ type: "runs/handle", runId, handle });
      void handle.done.then(() => ended(runId));
      return handle;
    },

    async decide(toolCallId: string, approve: boolean): Promise<void> {
      const handle = store.model.runs.active?.handle;
      if (!handle) return;
      try {
        await handle.decide(toolCallId, approve);
      } catch (failure) {
        conversation.notice(`Could not record your decision: ${errorText(failure)}`);
      }
    },

    async setKillSwitch(on: boolean): Promise<void> {
      try {
        await coreCommands.killSwitch(on);
        if (on) await killed();
      } catch (failure) {
        conversation.notice(`Kill switch failed: ${errorText(failure)}`);
      }
      await hooks.refreshPolicy();
    },

    // The core's "kill-switch" event.
    async onKillSwitch(on: boolean): Promise<void> {
      if (on) await killed();
      await hooks.refreshPolicy();
    },
  };
}
