// Screenshots' effects: attaching the screen to the next message, the
// captures a run took, screenshots the cloud's tool calls uploaded, stored
// screenshots loaded and deleted, and the tray's looking indicator.

import { coreCommands, errorText, isMissingCommand, onPayload, type Unlisten } from "../../shared/bridge";
import { ApiError } from "../cloud/errors";
import type { ImagePart } from "../model/records";
import {
  captureScreen,
  imageFromCapturedEvent,
  imageFromDownload,
  isScreenRecordingError,
  killSwitchMessage,
  type CaptureTarget,
} from "../runs/screenshots";
import type { CaptureNotice } from "../runs/localRun";
import type { Conversation } from "./conversation";
import type { ControllerDependencies } from "./dependencies";
import type { Model } from "./model";
import type { Upload } from "./screenshotState";
import { screenDenied } from "./snapshot";

export type StoredCapture = { state: "ready"; image: ImagePart } | { state: "gone" } | { state: "error"; message: string };

// The attachment as it went with a message.
export type Taken = { image: ImagePart; target: CaptureTarget; entryId: string; userId: string };

export type Screenshots = ReturnType<typeof screenshotEffects>;

export function screenshotEffects(deps: ControllerDependencies, conversation: Conversation) {
  const { store } = deps;
  const downloads = new Map<string, Promise<StoredCapture>>();
  const image = (id: string) => store.model.screenshots.captures.find(([known]) => known === id)?.[1] ?? null;
  const denied = () => screenDenied(store.model.settings.policy);
  const lookBlocked = () => store.snapshot().lookBlocked;

  // The tray shows that the screen is looked at while a screenshot is
  // attached or a run looks at one.
  let trayAsked = false;
  store.watch((model: Model) => {
    const looking = model.screenshots.attached !== null || model.screenshots.lookingRun !== null;
    if (looking === trayAsked) return;
    trayAsked = looking;
    coreCommands.trayLooking(looking).catch((failure) => {
      if (!isMissingCommand(failure)) conversation.notice(`Could not update the tray: ${errorText(failure)}`);
    });
  });

  function keep(id: string, kept: ImagePart): void {
    store.dispatch({ type: "screenshots/kept", id, image: kept });
  }

  // Puts an uploaded screenshot after its tool's entry; false while that
  // entry is not there yet.
  function place(upload: Upload): boolean {
    const tool = conversation.entry(upload.toolCallId);
    if (!tool || tool.kind !== "tool") return false;
    const { entries, meta } = store.model.conversation;
    if (entries.some((e) => e.kind === "capture" && e.imageId === upload.imageId)) return true;
    const id = `c-${deps.uuid()}`;
    if (upload.image) keep(id, upload.image);
    const args = (tool.args ?? {}) as { target?: unknown };
    conversation.change({
      type: "capture",
      after: tool.id,
      entry: {
        kind: "capture",
        id,
        runId: tool.runId,
        source: "model",
        target: args.target === "screen" ? "screen" : "frontmost_window",
        width: upload.width,
        height: upload.height,
        at: deps.now(),
        imageId: upload.imageId,
        ...(meta.cloudConversationId ? { conversationId: meta.cloudConversationId } : {}),
      },
    });
    return true;
  }

  function onCaptured(payload: Record<string, unknown>): void {
    const holdMs = typeof payload.holdMs === "number" && payload.holdMs > 0 ? payload.holdMs : 0;
    if (holdMs > 0) {
      store.dispatch({ type: "screenshots/look-held", held: true });
      deps.timers.setTimeout(() => store.dispatch({ type: "screenshots/look-held", held: false }), holdMs);
    }
    const { toolCallId, imageId, pngBase64, width, height } = payload;
    if (typeof toolCallId !== "string" || typeof imageId !== "string" || typeof pngBase64 !== "string") return;
    if (typeof width !== "number" || typeof height !== "number") return;
    if (store.model.conversation.entries.some((e) => e.kind === "capture" && e.imageId === imageId)) return;
    const upload: Upload = { toolCallId, imageId, width, height, image: imageFromCapturedEvent(pngBase64, width, height) };
    if (!place(upload)) store.dispatch({ type: "screenshots/upload-waiting", upload });
  }

  async function attachScreen(target: CaptureTarget): Promise<void> {
    const model = store.model;
    if (model.screenshots.capturing) return;
    const blocked = lookBlocked();
    if (blocked)
      return store.dispatch({
        type: "screenshots/capture-error",
        error: { message: blocked, screenRecording: false, blocked: true },
      });
    store.dispatch({ type: "screenshots/capturing", capturing: true });
    const epoch = model.runs.killEpoch;
    const failed = (message: string, screenRecording = false, blocked = false) =>
      store.dispatch({ type: "screenshots/capture-error", error: { message, screenRecording, blocked } });
    try {
      const policy = await coreCommands.toolPolicyGet();
      store.dispatch({ type: "settings/policy", policy });
      const result = await captureScreen(target, policy);
      if (!result.ok) failed(result.error, isScreenRecordingError(result.error));
      else if (epoch !== store.model.runs.killEpoch || denied()) failed(lookBlocked() ?? killSwitchMessage, false, true);
      else store.dispatch({ type: "screenshots/attached", image: result.image, target });
    } catch (failure) {
      failed(errorText(failure));
    } finally {
      store.dispatch({ type: "screenshots/capturing", capturing: false });
    }
  }

  return {
    attachScreen,
    onCaptured,
    denied,
    lookBlocked,

    attached(): ImagePart | null {
      return store.model.screenshots.attached?.image ?? null;
    },

    removeAttachment(): void {
      store.dispatch({ type: "screenshots/attachment-dropped" });
    },

    dismissCaptureError(): void {
      store.dispatch({ type: "screenshots/capture-error", error: null });
    },

    // The attachment goes with the message `userId` of run `runId`: the run
    // looks at the screen and the timeline gets the user's capture entry.
    take(runId: string, userId: string): Taken | null {
      const attached = store.model.screenshots.attached;
      if (!attached) return null;
      const entryId = `c-${deps.uuid()}`;
      store.dispatch({ type: "screenshots/attachment-taken", runId, entryId });
      const { target, width, height } = attached.attachment;
      conversation.change({
        type: "capture",
        entry: { kind: "capture", id: entryId, runId, source: "user", target, width, height, at: deps.now() },
      });
      return { image: attached.image, target, entryId, userId };
    },

    // A screenshot that run `runId` took, while it is the page's run.
    recordRunCapture(runId: string, capture: CaptureNotice): void {
      if (capture.runId !== store.model.runs.active?.id) return;
      const id = `c-${deps.uuid()}`;
      keep(id, capture.image);
      const { width, height } = capture.image;
      conversation.change({
        type: "capture",
        entry: { kind: "capture", id, runId, source: "model", target: capture.target, width: width ?? 0, height: height ?? 0, at: deps.now() },
      });
    },

    lookAt(runId: string): void {
      store.dispatch({ type: "screenshots/looking", runId });
    },

    endLooking(runId: string): void {
      store.dispatch({ type: "screenshots/looked", runId });
    },

    // Uploaded screenshots that waited for this tool call's entry.
    settleUploads(toolCallId: string): void {
      const waiting = store.model.screenshots.uploads.filter((u) => u.toolCallId === toolCallId);
      if (waiting.length === 0) return;
      store.dispatch({ type: "screenshots/uploads-placed", toolCallId });
      for (const upload of waiting) place(upload);
    },

    captureImage: image,

    drop(id: string): void {
      store.dispatch({ type: "screenshots/dropped", id });
    },

    loadStoredCapture(captureId: string): Promise<StoredCapture> {
      const kept = image(captureId);
      if (kept) return Promise.resolve({ state: "ready", image: kept });
      const running = downloads.get(captureId);
      if (running) return running;
      const entry = conversation.entry(captureId);
      const manager = store.model.session.manager;
      const workspaceId = manager?.session.workspaceId;
      if (!entry || entry.kind !== "capture" || !entry.imageId || !entry.conversationId || entry.deleted || !manager || !workspaceId)
        return Promise.resolve({ state: "gone" });
      const { imageId, conversationId, width, height } = entry;
      const download = (async (): Promise<StoredCapture> => {
        try {
          const bytes = await manager.client().conversations(workspaceId).image(conversationId, imageId);
          const loaded = imageFromDownload(bytes, width, height);
          if (!loaded) return { state: "error", message: "The stored screenshot could not be read." };
          keep(captureId, loaded);
          return { state: "ready", image: loaded };
        } catch (failure) {
          if (failure instanceof ApiError && failure.status === 404) return { state: "gone" };
          return { state: "error", message: errorText(failure) };
        } finally {
          downloads.delete(captureId);
        }
      })();
      downloads.set(captureId, download);
      return download;
    },

    async deleteCapture(captureId: string): Promise<string | null> {
      const entry = conversation.entry(captureId);
      if (!entry || entry.kind !== "capture" || !entry.imageId || !entry.conversationId)
        return "This screenshot is not stored in the cloud.";
      const manager = store.model.session.manager;
      const workspaceId = manager?.session.workspaceId;
      if (!manager || !workspaceId) return "Sign in to delete this screenshot.";
      try {
        await manager.client().conversations(workspaceId).deleteImage(entry.conversationId, entry.imageId);
      } catch (failure) {
        if (!(failure instanceof ApiError && failure.status === 404))
          return `Could not delete the screenshot: ${errorText(failure)}`;
      }
      store.dispatch({ type: "screenshots/dropped", id: captureId });
      conversation.change({ type: "capture-update", id: captureId, patch: { deleted: true } });
      return null;
    },

    // "screen:look" attaches that target and then shows the main window;
    // "screen:captured" holds the looking state and places an upload.
    listen(showMainWindow: () => Promise<void>): Promise<Unlisten>[] {
      return [
        onPayload<{ target?: unknown }>("screen:look", (payload) => {
          const target: CaptureTarget = payload?.target === "frontmost_window" ? "frontmost_window" : "screen";
          void attachScreen(target).finally(() => showMainWindow());
        }),
        onPayload<Record<string, unknown>>("screen:captured", (payload) => onCaptured(payload ?? {})),
      ];
    },
  };
}
