// @vitest-environment node
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { startCloudRun, type CloudRunRequest, type Sleep } from "../src/main/runs/cloudRun";
import type { RunEvent } from "../src/main/model/runEvents";
import type { ApprovedWindow } from "../src/shared/coreRecords";
import { startFakeCloud, type FakeCloud, type RunScript } from "../test-support/fakeCloud";
import { runEvent as ev, toolCallRecord } from "../test-support/runEvents";
import { signedIn, type SignedIn } from "../test-support/sessions";

let cloud: FakeCloud;
let account: SignedIn;
let conversationId: string;
beforeEach(async () => {
  cloud = await startFakeCloud();
  account = signedIn(cloud);
  conversationId = cloud.addConversation(account.workspaceId);
});
afterEach(async () => {
  await cloud.close();
});

const png = {
  type: "image" as const,
  mediaType: "image/png" as const,
  width: 2,
  height: 1,
  source: { kind: "base64" as const, data: "iVBORw0KGgo=" },
};

// Poll waits that end only when the test says so.
function manualSleep() {
  const waiting: (() => void)[] = [];
  let onWait: (() => void) | null = null;
  const sleep: Sleep = (_ms, signal) =>
    new Promise((resolve) => {
      if (signal.aborted) return resolve();
      waiting.push(resolve);
      signal.addEventListener("abort", () => resolve(), { once: true });
      onWait?.();
    });
  return {
    sleep,
    tick: () => waiting.shift()?.(),
    whenWaiting: () => (waiting.length ? Promise.resolve() : new Promise<void>((r) => (onWait = r))),
  };
}

const noWait: Sleep = async () => undefined;

// The windows the core was told the cards named, in order.
const namedWindows: [string, ApprovedWindow][] = [];
const native = {
  toolInputWindow: async (id: string, window: ApprovedWindow) => {
    namedWindows.push([id, window]);
    return null;
  },
};

function start(script: RunScript | null, request: Partial<CloudRunRequest> = {}, sleep: Sleep = noWait) {
  namedWindows.length = 0;
  if (script) cloud.queueRun(script);
  const events: RunEvent[] = [];
  let heard: (() => void) | null = null;
  const handle = startCloudRun(
    account.manager,
    { workspaceId: account.workspaceId, conversationId, text: "Book a table", surface: "text", ...request },
    (e) => {
      events.push(e);
      heard?.();
    },
    { sleep, native },
  );
  // Resolves once the run has told its first event.
  const whenHeard = () => (events.length ? Promise.resolve() : new Promise<void>((resolve) => (heard = resolve)));
  return { handle, events, whenHeard };
}

const types = (events: RunEvent[]) => events.map((e) => e.type);

describe("cloud run, streamed", () => {
  it("passes every event on in order, skipping what is not a run event", async () => {
    const call = toolCallRecord("t1", "run1", "pending_approval");
    const { handle, events } = start({
      id: "run1",
      stream: {
        chunks: 3,
        frames: [
          { comment: "hello" },
          { data: ev.delta("run1", "Héllo, ") },
          { data: "not json" },
          { data: { type: "text.mystery", runId: "run1" } },
          { data: [1, 2] },
          { data: ev.heartbeat("run1") },
          { data: ev.delta("run1", "wörld 😀") },
          { data: ev.toolCall("run1", call) },
          { data: ev.completed("run1", "Héllo, wörld 😀") },
          { data: ev.delta("run1", "after the end") },
        ],
      },
    });
    await expect(handle.done).resolves.toEqual({ status: "completed", output: "Héllo, wörld 😀" });
    expect(events).toEqual([
      ev.delta("run1", "Héllo, "),
      ev.heartbeat("run1"),
      ev.delta("run1", "wörld 😀"),
      ev.toolCall("run1", call),
      ev.completed("run1", "Héllo, wörld 😀"),
    ]);
    expect(cloud.requestsTo("GET", /\/runs\/run1$/)).toEqual([]);
    expect(cloud.runs.get("run1")?.message).toEqual({ content: "Book a table", surface: "text" });
  });

  it("ends with the stream's failure", async () => {
    const { handle, events } = start({
      id: "r",
      stream: { frames: [{ data: ev.failed("r", "The model is overloaded.") }] },
    });
    await expect(handle.done).resolves.toEqual({ status: "failed", output: "", error: "The model is overloaded." });
    expect(types(events)).toEqual(["run.failed"]);
  });

  it("sends a decision and follows its effect", async () => {
    const pending = toolCallRecord("t1", "r", "pending_approval");
    const done = toolCallRecord("t1", "r", "succeeded", { result: { output: "Opened Calendar." } });
    const { handle, events } = start({
      id: "r",
      stream: {
        frames: [
          { data: ev.toolCall("r", pending) },
          { gate: "decision:t1" },
          { data: ev.toolResult("r", done) },
          { data: ev.completed("r", "Calendar is open.") },
        ],
      },
    });
    await cloud.whenRequested("GET", /\/runs\/r\/events$/);
    await handle.decide("t1", true);
    await handle.done;
    expect(cloud.decisions).toEqual([{ toolCallId: "t1", decision: "approve" }]);
    expect(types(events)).toEqual(["tool.call", "tool.result", "run.completed"]);
    expect(namedWindows).toEqual([]);
  });

  // The cloud hands an approved call to this computer's gate: the gate
  // learns the window the card named before the cloud hears the approval.
  it("tells the core the window an input tool's card named before approving in the cloud", async () => {
    const pending = toolCallRecord("t1", "r", "pending_approval", { tool: "ui_type", args: { text: "ls" } });
    const { handle } = start({
      id: "r",
      stream: { frames: [{ data: ev.toolCall("r", pending) }, { gate: "decision:t1" }, { data: ev.completed("r", "Done.") }] },
    });
    await cloud.whenRequested("GET", /\/runs\/r\/events$/);
    await handle.decide("t1", true, { window: 7, key: "k7" });
    await handle.done;
    expect(namedWindows).toEqual([["t1", { window: 7, key: "k7" }]]);
    expect(cloud.decisions).toEqual([{ toolCallId: "t1", decision: "approve" }]);
  });
});

describe("cloud run, polled", () => {
  it("polls at once when the stream is answered 404, emits every tool call once, and completes with usage 0", async () => {
    const { handle, events } = start({
      id: "r",
      stream: { status: 404 },
      records: [
        {
          status: "running",
          toolCalls: [toolCallRecord("a", "r", "succeeded"), toolCallRecord("b", "r", "dispatched")],
        },
        {
          status: "completed",
          output: "All done.",
          toolCalls: [toolCallRecord("a", "r", "succeeded"), toolCallRecord("b", "r", "dispatched")],
        },
      ],
    });
    await expect(handle.done).resolves.toEqual({ status: "completed", output: "All done." });
    expect(events).toEqual([
      ev.toolResult("r", toolCallRecord("a", "r", "succeeded")),
      ev.toolCall("r", toolCallRecord("b", "r", "dispatched")),
      { type: "run.completed", runId: "r", output: "All done.", usage: { inputTokens: 0, outputTokens: 0 } },
    ]);
  });

  it.each([
    ["ends without a terminal event", "close"],
    ["loses its connection", "destroy"],
  ] as const)("takes over when the stream %s, losing and doubling no text", async (_case, end) => {
    const call = toolCallRecord("t", "r", "succeeded");
    const { handle, events } = start({
      id: "r",
      stream: {
        end,
        chunks: [5, 1, 7],
        frames: [{ data: ev.delta("r", "Hi ") }, { data: ev.toolResult("r", call) }, { data: ev.delta("r", "there") }],
      },
      records: [{ status: "completed", output: "Hi there", toolCalls: [call] }],
    });
    await expect(handle.done).resolves.toEqual({ status: "completed", output: "Hi there" });
    expect(events).toEqual([
      ev.delta("r", "Hi "),
      ev.toolResult("r", call),
      ev.delta("r", "there"),
      // Polling begins with every call of the run, once.
      ev.toolResult("r", call),
      { type: "run.completed", runId: "r", output: "Hi there", usage: { inputTokens: 0, outputTokens: 0 } },
    ]);
  });

  it("fails a run whose stream request got no reply, with the run's id", async () => {
    cloud.script("GET", /\/runs\/r\/events$/, { destroy: true });
    const { handle, events } = start({ id: "r", records: [{ status: "completed", output: "Done", toolCalls: [] }] });
    await expect(handle.done).resolves.toEqual({ status: "failed", output: "", error: "fetch failed" });
    expect(events).toEqual([{ type: "run.failed", runId: "r", error: "fetch failed" }]);
    expect(cloud.requestsTo("GET", /\/runs\/r$/)).toEqual([]);
  });

  it("emits one event per change of a tool call", async () => {
    const at = (status: Parameters<typeof toolCallRecord>[2]) => ({
      status: "running",
      toolCalls: [toolCallRecord("t", "r", status)],
    });
    const { handle, events } = start({
      id: "r",
      stream: { status: 503 },
      records: [
        at("pending_approval"),
        at("pending_approval"),
        at("approved"),
        at("dispatched"),
        at("succeeded"),
        { status: "completed", toolCalls: [toolCallRecord("t", "r", "succeeded")] },
      ],
    });
    await handle.done;
    expect(types(events)).toEqual(["tool.call", "tool.call", "tool.call", "tool.result", "run.completed"]);
    expect(events.at(-1)).toMatchObject({ output: "" });
  });

  it.each([
    [{ status: "failed", toolCalls: [] }, ev.failed("r", "The run failed.")],
    [{ status: "failed", error: "Quota exceeded.", toolCalls: [] }, ev.failed("r", "Quota exceeded.")],
    [{ status: "cancelled", toolCalls: [] }, ev.cancelled("r")],
  ])("ends as the record says: %j", async (record, terminal) => {
    const { handle, events } = start({ id: "r", stream: { status: 404 }, records: [record] });
    await handle.done;
    expect(events).toEqual([terminal]);
  });

  it("fails when the run record cannot be read", async () => {
    cloud.script("GET", /\/runs\/r$/, { status: 500, body: { message: "Database unavailable" } });
    const { handle, events } = start({ id: "r", stream: { status: 404 } });
    await expect(handle.done).resolves.toEqual({ status: "failed", output: "", error: "Database unavailable" });
    expect(events).toEqual([ev.failed("r", "Database unavailable")]);
  });

  it("waits a second between two polls", async () => {
    const waits: number[] = [];
    const { handle } = start(
      {
        id: "r",
        stream: { status: 404 },
        records: [
          { status: "queued", toolCalls: [] },
          { status: "completed", toolCalls: [] },
        ],
      },
      {},
      async (ms) => void waits.push(ms),
    );
    await handle.done;
    expect(waits).toEqual([1000]);
  });
});

describe("cloud run, cancelled", () => {
  it("cancels on the service a run whose message post was in flight", async () => {
    cloud.script("POST", /\/messages$/, { hold: "posted" });
    const { handle, events } = start({ id: "r" });
    await cloud.whenRequested("POST", /\/messages$/);
    await handle.cancel();
    cloud.release("posted");
    await expect(handle.done).resolves.toEqual({ status: "cancelled", output: "" });
    expect(cloud.requestsTo("POST", /\/runs\/r\/cancel$/)).toHaveLength(1);
    expect(cloud.requestsTo("GET", /\/runs\/r\/events$/)).toEqual([]);
    expect(events).toEqual([ev.cancelled("r")]);
  });

  it("posts nothing when cancelled during the image upload, and gives the message back", async () => {
    cloud.script("POST", /\/images$/, { hold: "uploaded" });
    const { handle, events } = start(null, { image: png });
    await cloud.whenRequested("POST", /\/images$/);
    await handle.cancel();
    await expect(handle.done).resolves.toEqual({ status: "cancelled", output: "", notSent: true });
    expect(events).toEqual([ev.cancelled("cloud")]);
    cloud.release("uploaded");
    expect(cloud.requestsTo("POST", /\/messages$/)).toEqual([]);
    expect(cloud.requestsTo("POST", /\/cancel$/)).toEqual([]);
  });

  it("ends a streamed run as cancelled, with one terminal event", async () => {
    const { handle, events, whenHeard } = start({
      id: "r",
      stream: { frames: [{ data: ev.delta("r", "Thinking") }], end: "hold" },
    });
    await whenHeard();
    await handle.cancel();
    await expect(handle.done).resolves.toEqual({ status: "cancelled", output: "" });
    expect(types(events)).toEqual(["text.delta", "run.cancelled"]);
  });

  it("ends a polled run as cancelled", async () => {
    const clock = manualSleep();
    const { handle, events } = start(
      { id: "r", stream: { status: 404 }, records: [{ status: "running", toolCalls: [] }] },
      {},
      clock.sleep,
    );
    await clock.whenWaiting();
    await handle.cancel();
    await expect(handle.done).resolves.toEqual({ status: "cancelled", output: "" });
    expect(events).toEqual([ev.cancelled("r")]);
    expect(cloud.requestsTo("GET", /\/runs\/r$/)).toHaveLength(1);
  });

  it.each([
    [404, null],
    [500, "Cancel failed (500)"],
  ])("counts a cancel answered %i as %s, and the run ends cancelled either way", async (status, failure) => {
    const clock = manualSleep();
    const { handle, events } = start(
      { id: "r", stream: { status: 404 }, records: [{ status: "running", toolCalls: [] }], cancelStatus: status },
      {},
      clock.sleep,
    );
    await clock.whenWaiting();
    const cancelled = handle.cancel();
    if (failure) await expect(cancelled).rejects.toThrow(failure);
    else await expect(cancelled).resolves.toBeUndefined();
    await expect(handle.done).resolves.toEqual({ status: "cancelled", output: "" });
    expect(types(events)).toEqual(["run.cancelled"]);
  });

  it("still sends a cancel and a decision after the run has ended, but tells no event", async () => {
    const { handle, events } = start({ id: "r", stream: { frames: [{ data: ev.completed("r", "ok") }] } });
    await handle.done;
    await handle.cancel();
    await handle.decide("t9", false);
    expect(cloud.requestsTo("POST", /\/runs\/r\/cancel$/)).toHaveLength(1);
    expect(cloud.decisions).toEqual([{ toolCallId: "t9", decision: "deny" }]);
    expect(types(events)).toEqual(["run.completed"]);
  });
});

describe("cloud run, with a screenshot", () => {
  it("stores the image first and sends its id with the message", async () => {
    const stored: unknown[] = [];
    const { handle } = start(
      { id: "r", stream: { frames: [{ data: ev.completed("r", "I see it.") }] } },
      {
        image: png,
        onImageStored: (reply) => stored.push(reply),
      },
    );
    await handle.done;
    const [upload] = cloud.requestsTo("POST", /\/images$/);
    expect(upload.headers["content-type"]).toBe("image/png");
    expect([...upload.body]).toEqual([0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a]);
    const imageId = (stored[0] as { imageId: string }).imageId;
    expect(cloud.runs.get("r")?.message).toEqual({ content: "Book a table", surface: "text", imageIds: [imageId] });
  });

  it.each([
    [
      "refused with 402",
      { status: 402, body: { message: "Your plan has no screenshot minutes left." } },
      "Your plan has no screenshot minutes left.",
    ],
    [
      "refused otherwise",
      { status: 500, body: { message: "Storage is down." } },
      "Could not upload the screenshot: Storage is down. Try again.",
    ],
    ["without a reply", { destroy: true }, "Could not upload the screenshot: fetch failed. Try again."],
  ])("fails the run and gives the message back when the upload is %s", async (_case, reply, error) => {
    cloud.script("POST", /\/images$/, reply);
    const { handle, events } = start(null, { image: png });
    await expect(handle.done).resolves.toEqual({ status: "failed", output: "", error, notSent: true });
    expect(events).toEqual([ev.failed("cloud", error)]);
    expect(cloud.requestsTo("POST", /\/messages$/)).toEqual([]);
  });

  it("fails as an upload when the screenshot is no longer held", async () => {
    const { handle } = start(null, { image: { ...png, source: { kind: "released" } } });
    await expect(handle.done).resolves.toMatchObject({
      error: "Could not upload the screenshot: The screenshot is no longer in memory. Try again.",
      notSent: true,
    });
  });

  it("gives the message back when its post fails after the image was stored", async () => {
    cloud.script("POST", /\/messages$/, { status: 500, body: { message: "Try later." } });
    const { handle, events } = start(null, { image: png });
    await expect(handle.done).resolves.toEqual({ status: "failed", output: "", error: "Try later.", notSent: true });
    expect(events).toEqual([ev.failed("cloud", "Try later.")]);
    expect(cloud.images.size).toBe(1);
  });

  it("does not give a message without an image back when its post fails", async () => {
    cloud.script("POST", /\/messages$/, { status: 500, body: { message: "Try later." } });
    const { handle } = start(null);
    await expect(handle.done).resolves.toEqual({ status: "failed", output: "", error: "Try later." });
  });
});

describe("cloud run, session", () => {
  it("fails when the session ends while following", async () => {
    cloud.queueRun({ id: "r", stream: { frames: [] } });
    cloud.script("GET", /\/runs\/r\/events$/, { status: 401 });
    cloud.script("POST", "/auth/refresh", { status: 401, body: { message: "revoked" } });
    const { handle, events } = start(null);
    await expect(handle.done).resolves.toEqual({
      status: "failed",
      output: "",
      error: "Your session ended. Sign in again.",
    });
    expect(events).toEqual([ev.failed("r", "Your session ended. Sign in again.")]);
    expect(account.store.clears).toBe(1);
  });
});
