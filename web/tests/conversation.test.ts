import { describe, expect, it } from "vitest";
import {
  ConversationStore,
  defaultPrefs,
  maxStoredTimelineChars,
  newConversationMeta,
  storageKeys,
  type StoredConversation,
} from "../src/main/conversation/store";
import {
  conversationTitle,
  pendingApprovals,
  reduceTimeline,
  type NoticeEntry,
  type TimelineAction,
  type TimelineEntry,
} from "../src/main/conversation/timeline";
import type { RunEvent, ToolCallRecord } from "../src/main/model/runEvents";
import { MemoryStorage } from "../test-support/memoryStorage";

const notice = (id: string, text = "x"): NoticeEntry => ({ kind: "notice", id, tone: "info", text, at: 1 });
const conversation = (id: string, updatedAt: number, entries: TimelineEntry[] = []): StoredConversation => ({
  meta: { ...newConversationMeta(id, updatedAt) },
  entries,
});

describe("conversation store", () => {
  it("merges stored preferences over the defaults, key by key", () => {
    const storage = new MemoryStorage();
    storage.setItem(
      storageKeys.prefs,
      JSON.stringify({ runtime: "cloud", offline: "yes", assistantId: "a1", extra: 1 }),
    );
    const store = new ConversationStore(() => storage);
    expect(store.prefs()).toEqual({ ...defaultPrefs, runtime: "cloud", assistantId: "a1" });
    expect(store.savePrefs({ ...store.prefs(), setupDone: true })).toBe(true);
    expect(JSON.parse(storage.getItem(storageKeys.prefs) ?? "")).toEqual({
      ...defaultPrefs,
      runtime: "cloud",
      assistantId: "a1",
      setupDone: true,
    });
  });

  it("keeps the current id as plain text and the consent as JSON true", () => {
    const storage = new MemoryStorage();
    const store = new ConversationStore(() => storage);
    expect(store.currentId()).toBeNull();
    store.setCurrentId("c-1");
    expect(storage.getItem(storageKeys.current)).toBe("c-1");
    expect(store.cloudCaptureConsent()).toBe(false);
    storage.setItem(storageKeys.cloudCaptureConsent, '"true"');
    expect(store.cloudCaptureConsent()).toBe(false);
    store.saveCloudCaptureConsent();
    expect(store.cloudCaptureConsent()).toBe(true);
  });

  it.each([
    ["another id in its meta", { meta: { id: "b" }, entries: [] }],
    ["entries that are not a list", { meta: { id: "a" }, entries: {} }],
    ["text that is not JSON", "{meta"],
  ])("reads a conversation with %s as missing", (_case, stored) => {
    const storage = new MemoryStorage();
    storage.setItem(`${storageKeys.conversationPrefix}a`, typeof stored === "string" ? stored : JSON.stringify(stored));
    expect(new ConversationStore(() => storage).conversation("a")).toBeNull();
  });

  it("answers nothing and fails quietly when the storage cannot be reached", () => {
    const storage = new MemoryStorage();
    storage.broken = true;
    const store = new ConversationStore(() => storage);
    expect(store.prefs()).toEqual(defaultPrefs);
    expect(store.currentId()).toBeNull();
    expect(store.list()).toEqual([]);
    expect(store.saveConversation(conversation("a", 1))).toBe(false);
    expect(() => store.setCurrentId("a")).not.toThrow();
    const unreachable = new ConversationStore(() => {
      throw new DOMException("denied", "SecurityError");
    });
    expect(unreachable.prefs()).toEqual(defaultPrefs);
    expect(unreachable.savePrefs(defaultPrefs)).toBe(false);
  });

  it("trims a long timeline by the oldest tenth, but keeps a single huge entry", () => {
    const storage = new MemoryStorage();
    const store = new ConversationStore(() => storage);
    const big = "x".repeat(10_000);
    const entries = Array.from({ length: 40 }, (_, i) => notice(`n${i}`, big));
    expect(store.saveConversation(conversation("a", 1, entries))).toBe(true);
    const kept = store.conversation("a")?.entries ?? [];
    expect(JSON.stringify(kept).length).toBeLessThanOrEqual(maxStoredTimelineChars);
    // 40 → 36 → 32 → 28 → 25: the first count that fits.
    expect(kept.map((e) => e.id)).toEqual(entries.slice(15).map((e) => e.id));

    const huge = [notice("only", "y".repeat(maxStoredTimelineChars + 1))];
    store.saveConversation(conversation("b", 2, huge));
    expect(store.conversation("b")?.entries).toEqual(huge);
  });

  it("gives up older conversations one at a time, oldest first, when the storage is full", () => {
    const entry = (id: string) => [notice(id, "z".repeat(300))];
    const storage = new MemoryStorage(1500);
    const store = new ConversationStore(() => storage);
    store.saveConversation(conversation("old", 1, entry("1")));
    store.saveConversation(conversation("mid", 2, entry("2")));
    store.saveConversation(conversation("new", 3, entry("3")));
    expect(store.list().map((m) => m.id)).toEqual(["new", "mid", "old"]);

    expect(store.saveConversation(conversation("now", 4, entry("4")))).toBe(true);
    expect(store.list().map((m) => m.id)).toEqual(["now", "new", "mid"]);

    const tooBig = [notice("5", "w".repeat(2000))];
    expect(store.saveConversation(conversation("huge", 5, tooBig))).toBe(false);
    expect(store.list()).toEqual([]);
  });

  it("prunes all but the 20 newest", () => {
    const storage = new MemoryStorage();
    const store = new ConversationStore(() => storage);
    for (let i = 0; i < 23; i++) store.saveConversation(conversation(`c${i}`, i));
    store.prune();
    const ids = store.list().map((m) => m.id);
    expect(ids).toHaveLength(20);
    expect(ids.at(-1)).toBe("c3");
  });
});

const toolCall = (
  id: string,
  status: ToolCallRecord["status"],
  result: ToolCallRecord["result"] = null,
): ToolCallRecord => ({
  id,
  runId: "r1",
  tool: "open_app",
  risk: "write",
  args: { name: "Mail" },
  status,
  deviceId: null,
  result,
  createdAt: "2030-01-01T00:00:00Z",
  decidedAt: null,
  expiresAt: null,
});

const event = (e: RunEvent, at = 10, cloud?: boolean): TimelineAction => ({ type: "event", event: e, at, cloud });
const run = (actions: TimelineAction[], start: TimelineEntry[] = []) => actions.reduce(reduceTimeline, start);

describe("timeline", () => {
  it("streams text into one entry per model message, numbered per run", () => {
    const entries = run([
      event({ type: "text.delta", runId: "r1", messageId: null, delta: "Hel" }),
      event({ type: "text.delta", runId: "r1", messageId: null, delta: "" }),
      event({ type: "text.delta", runId: "r1", messageId: null, delta: "lo" }),
      event({ type: "text.done", runId: "r1", messageId: null, text: "" }),
      event({ type: "text.delta", runId: "r1", messageId: null, delta: "Again" }),
      event({ type: "text.done", runId: "r1", messageId: null, text: "Again, in full." }),
    ]);
    expect(entries).toEqual([
      { kind: "assistant", id: "a-r1-0", runId: "r1", text: "Hello", streaming: false, at: 10 },
      { kind: "assistant", id: "a-r1-1", runId: "r1", text: "Again, in full.", streaming: false, at: 10 },
    ]);
  });

  it("adds a finished entry for text.done without a streaming entry", () => {
    expect(run([event({ type: "text.done", runId: "r1", messageId: null, text: "" })])).toEqual([]);
    expect(run([event({ type: "text.done", runId: "r1", messageId: null, text: "Hi" })])).toMatchObject([
      { kind: "assistant", text: "Hi", streaming: false },
    ]);
  });

  it("keeps a tool entry in place: its first time, its earlier result, and the cloud mark", () => {
    const entries = run([
      event({ type: "text.delta", runId: "r1", messageId: null, delta: "Opening" }),
      event({ type: "tool.result", runId: "r1", toolCall: toolCall("t1", "succeeded", { output: "ok" }) }, 11, true),
      event({ type: "tool.call", runId: "r1", toolCall: toolCall("t1", "failed") }, 12),
    ]);
    expect(entries[0]).toMatchObject({ kind: "assistant", streaming: false });
    expect(entries[1]).toEqual({
      kind: "tool",
      id: "t1",
      runId: "r1",
      tool: "open_app",
      risk: "write",
      args: { name: "Mail" },
      status: "failed",
      result: { output: "ok" },
      cloud: true,
      at: 11,
    });
    expect(entries).toHaveLength(2);
  });

  it.each([
    ['{"image_png_base64":"AAAA","width":800,"height":600}', "Screenshot attached, 800x600."],
    ['{"image_png_base64":"AAAA"}', "Screenshot attached."],
    ["image_png_base64 garbled", "Screenshot attached."],
  ])("keeps no screenshot pixels: %s", (output, line) => {
    const shot = { ...toolCall("s1", "succeeded", { output }), tool: "take_screenshot", risk: "read" as const };
    const [entry] = run([event({ type: "tool.result", runId: "r1", toolCall: shot })]);
    expect(entry).toMatchObject({ result: { output: line } });
  });

  it("settles open tool calls when a run fails or is cancelled", () => {
    const start = run([
      event({ type: "tool.call", runId: "r1", toolCall: toolCall("p", "pending_approval") }),
      event({ type: "tool.call", runId: "r1", toolCall: toolCall("a", "approved") }),
      event({ type: "tool.call", runId: "r1", toolCall: toolCall("d", "dispatched") }),
      event({ type: "tool.result", runId: "r1", toolCall: toolCall("s", "succeeded", { output: "" }) }),
      event({ type: "tool.call", runId: "r2", toolCall: { ...toolCall("other", "pending_approval"), runId: "r2" } }),
    ]);
    const statuses = (entries: TimelineEntry[]) => entries.map((e) => (e.kind === "tool" ? e.status : e.kind));
    const failed = reduceTimeline(start, event({ type: "run.failed", runId: "r1", error: "It broke." }));
    expect(statuses(failed)).toEqual(["failed", "failed", "failed", "succeeded", "pending_approval", "notice"]);
    expect(failed.at(-1)).toEqual({ kind: "notice", id: "n-r1-failed", tone: "error", text: "It broke.", at: 10 });
    const cancelled = reduceTimeline(start, event({ type: "run.cancelled", runId: "r1" }));
    expect(statuses(cancelled)).toEqual(["expired", "expired", "expired", "succeeded", "pending_approval"]);
    expect(pendingApprovals(cancelled).map((e) => e.id)).toEqual(["other"]);
  });

  it("shows a completed run's output only when nothing was streamed", () => {
    const completed = (output: string): RunEvent => ({
      type: "run.completed",
      runId: "r1",
      output,
      usage: { inputTokens: 0, outputTokens: 0 },
    });
    const streamed = run([
      event({ type: "text.delta", runId: "r1", messageId: null, delta: "Done" }),
      event(completed("Done")),
    ]);
    expect(streamed).toEqual([
      { kind: "assistant", id: "a-r1-0", runId: "r1", text: "Done", streaming: false, at: 10 },
    ]);
    expect(run([event(completed("Only output"))])).toMatchObject([{ kind: "assistant", text: "Only output" }]);
    // A stream cut short: the record's output brings the rest, never twice.
    const cut = run([
      event({ type: "text.delta", runId: "r1", messageId: null, delta: "Half " }),
      event(completed("Half way")),
    ]);
    expect(cut).toEqual([{ kind: "assistant", id: "a-r1-0", runId: "r1", text: "Half way", streaming: false, at: 10 }]);
    expect(run([event({ type: "text.delta", runId: "r1", messageId: null, delta: "Other" }), event(completed("Half way"))]))
      .toMatchObject([{ text: "Other" }]);
    expect(run([event(completed(""))])).toEqual([]);
  });

  it("ignores status and heartbeat events", () => {
    const start = [notice("n")];
    expect(
      run(
        [
          event({ type: "heartbeat", runId: "r1" }),
          event({ type: "run.status", runId: "r1", status: "running", steps: 1 }),
        ],
        start,
      ),
    ).toEqual(start);
  });

  it("places captures, updates and removes entries, and replaces a walkthrough entry", () => {
    const capture = {
      kind: "capture" as const,
      id: "c",
      runId: "page-run",
      source: "user" as const,
      target: "screen" as const,
      width: 10,
      height: 5,
      at: 1,
    };
    const walk = {
      kind: "walkthrough" as const,
      id: "w",
      goal: "g",
      step: 1,
      maxSteps: 15,
      text: "t",
      status: "active",
      at: 1,
    };
    const entries = run(
      [
        { type: "capture", entry: capture, after: "u" },
        { type: "capture", entry: { ...capture, id: "c2" }, after: "missing" },
        { type: "capture-update", id: "c", patch: { imageId: "img", conversationId: "cc" } },
        { type: "walkthrough", entry: walk },
        { type: "walkthrough", entry: { ...walk, step: 2 } },
        { type: "remove", ids: ["n2"] },
      ],
      [{ kind: "user", id: "u", text: "hi", at: 1, via: "text" }, notice("n2")],
    );
    expect(entries.map((e) => e.id)).toEqual(["u", "c", "c2", "w"]);
    expect(entries[1]).toMatchObject({ imageId: "img", conversationId: "cc" });
    expect(entries[3]).toMatchObject({ step: 2 });
  });

  it("keeps the last 400 entries", () => {
    const start = Array.from({ length: 400 }, (_, i) => notice(`n${i}`));
    const next = reduceTimeline(start, { type: "notice", entry: notice("n400") });
    expect(next).toHaveLength(400);
    expect(next[0].id).toBe("n1");
    expect(start).toHaveLength(400);
  });

  it.each([
    ["  Book   a\ttable\n for two ", "Book a table for two"],
    ["a".repeat(48), "a".repeat(48)],
    ["a".repeat(49), `${"a".repeat(47)}…`],
    ["   ", "New conversation"],
  ])("titles %j", (text, title) => {
    expect(conversationTitle(text)).toBe(title);
  });
});
