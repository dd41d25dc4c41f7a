// The page's run and its effects: starting a chat run on the cloud or the
// local model, or a walkthrough step; passing its events to the voice, its
// conversation and the listeners; cancelling it; the user's decisions; and
// the kill switch.
//
// One run at a time: a run starts only once every run before it has ended,
// and the page is busy from a run's start until that same run's end. A run
// that was stopped still reports how its calls ended and its end, to its own
// conversation only; nothing new it says is shown, and no card of it waits.

import { coreCommands, errorText } from "../../shared/bridge";
import type { ApprovedWindow } from "../../shared/coreRecords";
import type { ImagePart } from "../model/records";
import { historyFromTimeline } from "../prompt/history";
import { placeholderRunId, startCloudRun } from "../runs/cloudRun";
import { startLocalRun } from "../runs/localRun";
import { isFinalToolStatus, isTerminalEvent, type RunEvent, type RunHandle, type RunOutcome } from "../model/runEvents";
import type { StoppedBy } from "../conversation/timeline";
import { newRunSpeech, type RunSpeech } from "../voice/spokenReply";
import type { StepInput } from "../walkthrough/controller";
import { startWalkthroughStep } from "../walkthrough/stepRun";
import type { SessionManager } from "../cloud/sessionManager";
import type { Conversation } from "./conversation";
import type { ControllerDependencies } from "./dependencies";
import type { Model } from "./model";
import type { PageRun } from "./runState";
import type { Screenshots } from "./screenshots";
import { assistantOf } from "./snapshot";
import type { Voice } from "./voice";

// On a card that waited for approval, and in the conversation.
export const stoppedByKillSwitch = "Stopped by the kill switch.";
export const replyStoppedByKillSwitch = "The reply was stopped by the kill switch.";
export const stoppedByUser = "Stopped by you.";
export const replyStoppedByUser = "You stopped this reply.";
const stoppedNotes: Record<StoppedBy, { card: string; reply: string }> = {
  user: { card: stoppedByUser, reply: replyStoppedByUser },
  kill_switch: { card: stoppedByKillSwitch, reply: replyStoppedByKillSwitch },
};

// A chat run to start: the message, where it goes and what goes with it.
export type ChatRun = {
  runId: string;
  text: string;
  runtime: "cloud" | "local";
  spoken: boolean;
  image: ImagePart | null;
  // The conversation it answers in, and the user's entry of the message.
  conversationId: string;
  userId: string;
  // The user's capture entry of the attached screenshot.
  captureId: string | null;
};

// How a chat run ended: its outcome, or the failure that kept it from
// starting.
export type ChatEnd = { outcome: RunOutcome } | { failure: unknown };

export type Runs = ReturnType<typeof runEffects>;

// What a stopped run still shows: how its calls ended and its end, but no
// new text and no card that waits (one stopped says by whom).
function afterStop(event: RunEvent, by: StoppedBy): RunEvent | null {
  switch (event.type) {
    case "text.delta":
    case "text.done":
      return null;
    case "run.completed":
      return { ...event, output: "" };
    case "tool.call":
    case "tool.result": {
      if (isFinalToolStatus(event.toolCall.status)) return event;
      return { ...event, toolCall: { ...event.toolCall, status: "expired", result: { error: stoppedNotes[by].card } } };
    }
    default:
      return event;
  }
}

export function runEffects(
  deps: ControllerDependencies,
  parts: { conversation: Conversation; screenshots: Screenshots; voice: Voice },
  hooks: { killSwitch(): void; refreshPolicy(): Promise<void> },
) {
  const { store } = deps;
  const { conversation, screenshots, voice } = parts;
  const listeners = new Set<(event: RunEvent) => void>();

  const pageRun = (runId: string): PageRun | undefined => store.model.runs.runs.find((r) => r.id === runId);
  const isActive = (runId: string) => store.model.runs.active?.id === runId;

  // Resolves once none of these runs is left in the store's runs.
  function untilEnded(runIds: readonly string[]): Promise<void> {
    const left = (model: Model) => model.runs.runs.some((r) => runIds.includes(r.id));
    if (!left(store.model)) return Promise.resolve();
    return new Promise((resolve) => {
      const stop = store.watch((model) => {
        if (left(model)) return;
        stop();
        resolve();
      });
    });
  }

  function onEvent(runId: string, reported: RunEvent, cloud: boolean): void {
    const seen = pageRun(runId);
    // A run that ended says nothing more.
    if (!seen) return;
    const event = seen.stoppedBy ? afterStop(reported, seen.stoppedBy) : reported;
    if (!event) return;
    store.dispatch({ type: "runs/seen", runId, eventRunId: event.runId });
    const run = pageRun(runId) ?? seen;
    if (isTerminalEvent(event)) screenshots.endLooking(runId);
    const active = store.model.runs.active;
    // The caption is the page's run's (a stopped run's end leaves a newer
    // run's caption alone).
    if ((event.type === "run.failed" || event.type === "run.cancelled") && (!active || active.id === runId))
      voice.glue.clearCaption();
    if (active?.id === runId) voice.onRunEvent(active, event);
    // A walkthrough step's run shows in the walkthrough's card, not as a reply.
    if (run.step) return;
    const ending = isTerminalEvent(event);
    // The cards the stop left unfinished say who stopped them.
    if (ending && run.stoppedBy)
      conversation.changeIn(run.conversationId, {
        type: "calls-stopped",
        runIds: [...run.runIds],
        error: stoppedNotes[run.stoppedBy].card,
      });
    conversation.changeIn(run.conversationId, { type: "event", event, at: deps.now(), cloud });
    // The stopped reply closes its message's turn before anything newer is
    // sent, and says it was stopped.
    if (run.userId && ending && (run.stoppedBy || event.type === "run.cancelled"))
      conversation.changeIn(run.conversationId, {
        type: "stopped",
        id: run.userId,
        by: run.stoppedBy ?? "user",
        runIds: [...run.runIds],
        notice: run.stoppedBy ? stoppedNotes[run.stoppedBy].reply : null,
        at: deps.now(),
      });
    if (run.conversationId !== store.model.conversation.meta.id) return;
    for (const listener of [...listeners]) listener(event);
    if (event.type === "tool.call" || event.type === "tool.result") screenshots.settleUploads(event.toolCall.id);
  }

  function begin(
    runId: string,
    speech: RunSpeech,
    answers: { conversationId: string; userId: string | null },
    step: boolean,
  ): void {
    void voice.glue.beginRun(runId);
    store.dispatch({ type: "runs/started", run: { id: runId, handle: null, speech }, ...answers, step });
  }

  // The run has started its work; stopped meanwhile, it is cancelled at
  // once. Resolves when it has ended.
  function working(runId: string, handle: RunHandle): Promise<ChatEnd> {
    store.dispatch({ type: "runs/handle", runId, handle });
    if (!isActive(runId)) void handle.cancel().catch(() => undefined);
    return handle.done.then(
      (outcome): ChatEnd => {
        ended(runId);
        return { outcome };
      },
      (failure): ChatEnd => {
        ended(runId);
        return { failure };
      },
    );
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

  // Where a cloud run goes: the session's workspace and the cloud
  // conversation of the run's conversation there, created (and linked to
  // that conversation alone) when it has none in this workspace. A link
  // stored without its workspace (older builds did not record it) was made
  // in the session's: it goes on there, and now names it.
  async function cloudTarget(chat: ChatRun): Promise<{ manager: SessionManager; workspaceId: string; conversationId: string }> {
    const manager = store.model.session.manager;
    const assistant = assistantOf(store.model);
    const workspaceId = manager?.session.workspaceId;
    if (!manager || !assistant || !workspaceId) throw new Error("Sign in and pick a workspace to use a cloud model.");
    const { meta } = store.model.conversation;
    const linked = meta.cloudConversationId;
    if (meta.id === chat.conversationId && linked && (meta.cloudWorkspaceId ?? workspaceId) === workspaceId) {
      if (!meta.cloudWorkspaceId) conversation.linkCloud(chat.conversationId, linked, workspaceId);
      return { manager, workspaceId, conversationId: linked };
    }
    const created = await manager.client().conversations(workspaceId).create({ assistantId: assistant.id, title: meta.title });
    conversation.linkCloud(chat.conversationId, created.id, workspaceId);
    return { manager, workspaceId, conversationId: created.id };
  }

  function startCloud(
    chat: ChatRun,
    target: { manager: SessionManager; workspaceId: string; conversationId: string },
    sink: (event: RunEvent) => void,
  ): RunHandle {
    const { manager, workspaceId, conversationId } = target;
    return startCloudRun(
      manager,
      {
        workspaceId,
        conversationId,
        text: chat.text,
        surface: chat.spoken ? "voice" : "text",
        ...(chat.image ? { image: chat.image } : {}),
        onImageStored: ({ imageId }) => {
          if (chat.captureId)
            conversation.changeIn(chat.conversationId, {
              type: "capture-update",
              id: chat.captureId,
              patch: { imageId, conversationId },
            });
        },
      },
      sink,
    );
  }

  // Stops the page's run and waits until it, and every run stopped before
  // it, has ended.
  async function cancel(by: StoppedBy = "user"): Promise<void> {
    const active = store.model.runs.active;
    // Not a run that starts once these have ended.
    const before = untilEnded(store.model.runs.runs.map((run) => run.id));
    if (active) store.dispatch({ type: "runs/stopped", runId: active.id, by });
    await voice.glue.clearSpeech().catch(() => undefined);
    if (active?.handle) {
      try {
        await active.handle.cancel(by);
      } catch (failure) {
        conversation.notice(`Could not cancel the run: ${errorText(failure)}`);
      }
    }
    await before;
    if (active) screenshots.endLooking(active.id);
  }

  // Before a run starts: none is left (a run another caller started while
  // this one waited is stopped too).
  async function makeWay(): Promise<void> {
    do await cancel();
    while (store.model.runs.active !== null || store.model.runs.runs.length > 0);
  }

  // The kill switch turned on: screenshots in flight are refused, the
  // attachment goes, the walkthrough ends, and every run is stopped, its
  // cards saying so.
  async function killed(): Promise<void> {
    store.dispatch({ type: "runs/killed" });
    hooks.killSwitch();
    const { active, runs } = store.model.runs;
    for (const run of runs) {
      if (run.id !== active?.id) store.dispatch({ type: "runs/stopped", runId: run.id, by: "kill_switch" });
      if (run.step) continue;
      conversation.changeIn(run.conversationId, { type: "calls-stopped", runIds: [...run.runIds], error: stoppedByKillSwitch });
    }
    await cancel("kill_switch");
  }

  return {
    cancel: (): Promise<void> => cancel(),
    makeWay,

    subscribe(listener: (event: RunEvent) => void): () => void {
      listeners.add(listener);
      return () => void listeners.delete(listener);
    },

    // Starts a chat run; the caller has made way for it first (makeWay).
    // Resolves once it has started, with its end to come.
    async startChat(chat: ChatRun): Promise<{ ended: Promise<ChatEnd> }> {
      const { runId } = chat;
      const { conversationId, userId } = chat;
      begin(runId, newRunSpeech(runId, { spoken: chat.spoken }), { conversationId, userId }, false);
      const sink = (event: RunEvent) =>
        onEvent(runId, event.runId === placeholderRunId ? { ...event, runId } : event, chat.runtime === "cloud");
      let handle: RunHandle;
      try {
        handle = chat.runtime === "cloud" ? startCloud(chat, await cloudTarget(chat), sink) : startLocal(chat, sink);
      } catch (failure) {
        ended(runId);
        return { ended: Promise.resolve({ failure }) };
      }
      return { ended: working(runId, handle) };
    },

    // A walkthrough step's run; its events go to the walkthrough first.
    async startStep(input: StepInput, onStepEvent: (event: RunEvent) => void): Promise<RunHandle> {
      await makeWay();
      const runId = deps.uuid();
      const speech = newRunSpeech(runId, { spoken: voice.listening(), walkthrough: true });
      begin(runId, speech, { conversationId: store.model.conversation.meta.id, userId: null }, true);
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
      void working(runId, handle);
      return handle;
    },

    async decide(toolCallId: string, approve: boolean, inputWindow?: ApprovedWindow): Promise<void> {
      const handle = store.model.runs.active?.handle;
      if (!handle) return;
      try {
        await handle.decide(toolCallId, approve, inputWindow);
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
