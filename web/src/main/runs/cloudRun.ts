// A cloud run: one answer of a workspace's cloud assistant to one user
// message. Posts the message (after storing an attached screenshot), then
// follows the run through its event stream, and asks for the run record
// once a second when the stream cannot be used or ends before the run does.
// Every event goes to `onEvent` in order; exactly one terminal event ends
// the events, and `done` always completes.

import { coreCommands, type CoreCommands } from "../../shared/bridge";
import { isActiveRunStatus } from "../../shared/contracts/statuses";
import { ApiError, failureMessage, isNetworkFailure } from "../cloud/errors";
import { segment } from "../cloud/client";
import type { SessionManager } from "../cloud/sessionManager";
import { imageBytes } from "../model/images";
import { readEventData } from "../model/eventStream";
import type { ImagePart } from "../model/records";
import {
  isFinalToolStatus,
  isTerminalEvent,
  runEventTypes,
  type RunEvent,
  type RunHandle,
  type RunOutcome,
  type ToolCallRecord,
} from "../model/runEvents";

export type CloudRunRequest = {
  workspaceId: string;
  conversationId: string;
  text: string;
  surface: "text" | "voice";
  // A screenshot the user attached, checked already, held as Base64 PNG.
  image?: ImagePart;
  // Told the service's reply once the image is stored.
  onImageStored?: (stored: { imageId: string }) => void;
};

// Waits, or ends early when the signal fires. Injected by tests.
export type Sleep = (ms: number, signal: AbortSignal) => Promise<void>;

export const pollIntervalMs = 1000;
// Stands for the run's id until the service has given one.
export const placeholderRunId = "cloud";

const realSleep: Sleep = (ms, signal) =>
  new Promise((resolve) => {
    if (signal.aborted) return resolve();
    const timer = setTimeout(done, ms);
    signal.addEventListener("abort", done, { once: true });
    function done() {
      clearTimeout(timer);
      signal.removeEventListener("abort", done);
      resolve();
    }
  });

// Stops the background work of a run: a failure that ends it.
class RunFailure extends Error {
  constructor(
    message: string,
    readonly notSent: boolean,
  ) {
    super(message);
  }
}

export function startCloudRun(
  sessions: SessionManager,
  request: CloudRunRequest,
  onEvent: (event: RunEvent) => void,
  options: { sleep?: Sleep; native?: Pick<CoreCommands, "toolInputWindow"> } = {},
): RunHandle {
  const sleep = options.sleep ?? realSleep;
  const native = options.native ?? coreCommands;
  const cancelled = new AbortController();
  const signal = cancelled.signal;
  const ws = request.workspaceId;
  let runId: string | null = null;
  let outcome: RunOutcome | null = null;
  // Tool calls whose decision was sent or is being sent.
  const decided = new Set<string>();
  let ended = false;

  const client = () => sessions.client();
  const runUrl = (id: string, tail: string) => client().url(`/workspaces/${segment(ws)}/runs/${segment(id)}${tail}`);

  function record(event: RunEvent): void {
    // After a terminal event (or the end of the run) nothing more is told.
    if (ended || outcome) return;
    onEvent(event);
    if (event.type === "run.completed") outcome = { status: "completed", output: event.output };
    else if (event.type === "run.failed") outcome = { status: "failed", output: "", error: event.error };
    else if (event.type === "run.cancelled") outcome = { status: "cancelled", output: "" };
  }

  async function storeImage(image: ImagePart): Promise<string> {
    try {
      const stored = await client()
        .conversations(ws)
        .uploadImage(request.conversationId, imageBytes(image), image.mediaType, signal);
      request.onImageStored?.(stored);
      return stored.imageId;
    } catch (failure) {
      if (signal.aborted) throw failure;
      throw new RunFailure(uploadMessage(failure), true);
    }
  }

  async function post(imageId: string | null): Promise<string> {
    try {
      const run = await client()
        .conversations(ws)
        .send(request.conversationId, {
          content: request.text,
          surface: request.surface,
          ...(imageId ? { imageIds: [imageId] } : {}),
        });
      if (typeof run?.id !== "string" || run.id === "") throw new Error("The cloud run failed.");
      return run.id;
    } catch (failure) {
      throw new RunFailure(failureMessage(failure) || "The cloud run failed.", request.image !== undefined);
    }
  }

  // True when the run is finished with; false when polling should take over.
  async function followStream(id: string): Promise<boolean> {
    let response: Response;
    try {
      response = await sessions.fetchWithAuth(runUrl(id, "/events"), {
        method: "GET",
        headers: { accept: "text/event-stream" },
        signal,
      });
    } catch (failure) {
      if (signal.aborted) return true;
      throw failure;
    }
    if (!response.ok || !response.body) {
      void response.body?.cancel().catch(() => undefined);
      return false;
    }
    try {
      for await (const text of readEventData(response.body)) {
        const event = runEventOf(text);
        if (!event) continue;
        record(event);
        if (isTerminalEvent(event)) return true;
      }
    } catch (failure) {
      if (signal.aborted) return true;
      if (isNetworkFailure(failure)) return false;
      throw failure;
    }
    return signal.aborted;
  }

  async function poll(id: string): Promise<void> {
    const last = new Map<string, string>();
    while (!signal.aborted) {
      let run: unknown;
      try {
        run = await client().runs(ws).get(id);
      } catch (failure) {
        if (signal.aborted) return;
        throw failure;
      }
      if (signal.aborted) return;
      const { status, output, error, toolCalls } = (run ?? {}) as Record<string, unknown>;
      for (const call of Array.isArray(toolCalls) ? (toolCalls as ToolCallRecord[]) : []) {
        if (last.get(call.id) === call.status) continue;
        last.set(call.id, call.status);
        record({ type: isFinalToolStatus(call.status) ? "tool.result" : "tool.call", runId: id, toolCall: call });
      }
      if (!isActiveRunStatus(status)) {
        if (status === "completed") {
          const text = typeof output === "string" ? output : "";
          record({ type: "run.completed", runId: id, output: text, usage: { inputTokens: 0, outputTokens: 0 } });
        } else if (status === "cancelled") {
          record({ type: "run.cancelled", runId: id });
        } else {
          const reason = typeof error === "string" && error !== "" ? error : "The run failed.";
          record({ type: "run.failed", runId: id, error: reason });
        }
        return;
      }
      await sleep(pollIntervalMs, signal);
    }
  }

  async function cancelOnService(id: string): Promise<void> {
    const response = await sessions.fetchWithAuth(runUrl(id, "/cancel"), { method: "POST" });
    void response.body?.cancel().catch(() => undefined);
    if (!response.ok && response.status !== 404)
      throw new ApiError(response.status, `Cancel failed (${response.status})`, null);
  }

  async function follow(): Promise<RunOutcome> {
    let imageId: string | null = null;
    try {
      if (request.image) {
        imageId = await storeImage(request.image);
        if (signal.aborted) return cancelledBeforeSending();
      }
      const id = await post(imageId);
      runId = id;
      if (signal.aborted) {
        await cancelOnService(id).catch(() => undefined);
      } else if (!(await followStream(id))) {
        await poll(id);
      }
      if (signal.aborted) record({ type: "run.cancelled", runId: id });
      return outcome ?? { status: "failed", output: "", error: "The run ended unexpectedly." };
    } catch (failure) {
      if (signal.aborted && runId === null) return cancelledBeforeSending();
      if (signal.aborted) {
        record({ type: "run.cancelled", runId: runId ?? placeholderRunId });
        return outcome ?? { status: "cancelled", output: "" };
      }
      const error = failureMessage(failure) || "The cloud run failed.";
      record({ type: "run.failed", runId: runId ?? placeholderRunId, error });
      const notSent = runId === null && failure instanceof RunFailure && failure.notSent;
      const failed = outcome ?? { status: "failed" as const, output: "" as const, error };
      return notSent ? { ...failed, notSent: true } : failed;
    }
  }

  function cancelledBeforeSending(): RunOutcome {
    record({ type: "run.cancelled", runId: placeholderRunId });
    return { status: "cancelled", output: "", notSent: true };
  }

  const done = follow()
    .catch((failure): RunOutcome => ({
      status: "failed",
      output: "",
      error: failureMessage(failure) || "The cloud run failed.",
    }))
    .then((result) => {
      ended = true;
      return result;
    });

  return {
    done,
    // One decision per call: a second one while the first is on its way or
    // after it was recorded is not sent; one that failed may be tried again.
    async decide(toolCallId, approve, inputWindow) {
      if (decided.has(toolCallId)) return;
      decided.add(toolCallId);
      try {
        // The gate learns the window the card named before the cloud can
        // hand the call to this computer.
        if (approve && inputWindow !== undefined) await native.toolInputWindow(toolCallId, inputWindow);
        await client()
          .toolCalls(ws)
          .decide(toolCallId, approve ? "approve" : "deny");
      } catch (failure) {
        decided.delete(toolCallId);
        throw failure;
      }
    },
    async cancel() {
      try {
        if (runId !== null) await cancelOnService(runId);
      } finally {
        cancelled.abort();
      }
    },
  };
}

// A data text as a run event; anything else is skipped.
function runEventOf(text: string): RunEvent | null {
  let value: unknown;
  try {
    value = JSON.parse(text);
  } catch {
    return null;
  }
  if (typeof value !== "object" || value === null || Array.isArray(value)) return null;
  const type = (value as { type?: unknown }).type;
  return typeof type === "string" && (runEventTypes as readonly string[]).includes(type) ? (value as RunEvent) : null;
}

function uploadMessage(failure: unknown): string {
  if (failure instanceof ApiError && failure.status === 402) return failure.message;
  const reason = failureMessage(failure).replace(/[.\s]+$/, "");
  return `Could not upload the screenshot: ${reason || "the connection failed"}. Try again.`;
}
