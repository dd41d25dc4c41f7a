import { describe, expect, it } from "vitest";
import {
  buildActivitySummary,
  cutText,
  parseActivitySummary,
  parseBrandPayload,
  parsePanelCommand,
  reduceRunEventForPanel,
} from "../src/shared/panel/activity";
import {
  elapsedText,
  initialPanelView,
  levelBar,
  panelActionFor,
  reducePanel,
  type PanelAction,
  type PanelView,
} from "../src/shared/panel/panelState";

function run(view: PanelView, ...actions: (PanelAction | null)[]): PanelView {
  return actions.reduce<PanelView>((v, a) => (a ? reducePanel(v, a) : v), view);
}
const toolEvent = (id: string, status: string) => panelActionFor("assistant:run", { type: "tool.call", runId: "r", toolCall: { id, status } });

describe("panel state", () => {
  it("ignores runs and approvals while killed and shows idle; the next events show again once resumed", () => {
    const killed = run(initialPanelView, panelActionFor("assistant:killed", true), toolEvent("t1", "pending_approval"), panelActionFor("assistant:approvals", { pending: 2 }));
    expect(killed.shown).toBe("idle");
    expect(killed.awaiting).toEqual([]);
    const resumed = run(killed, panelActionFor("kill-switch", false), toolEvent("t1", "pending_approval"));
    expect(resumed.shown).toBe("awaiting_approval");
  });

  it("keeps an awaiting state on a zero approval count; only tool updates clear it", () => {
    const waiting = run(initialPanelView, toolEvent("t1", "pending_approval"));
    expect(panelActionFor("assistant:approvals", { pending: 0 })).toBeNull();
    expect(run(waiting, toolEvent("t1", "approved")).shown).toBe("working");
    expect(run(waiting, toolEvent("t1", "succeeded")).shown).toBe("thinking");
  });

  it("greets when shown after falling asleep, then returns to the derived state", () => {
    const asleep = run(initialPanelView, { type: "idle_timeout" });
    expect(asleep.shown).toBe("sleeping");
    const greeted = run(asleep, panelActionFor("assistant:shown", null));
    expect(greeted.shown).toBe("greeting");
    expect(run(greeted, { type: "oneshot_done" }).shown).toBe("idle");
  });

  it("ends a run with a one-shot success or error, and a cancel without one", () => {
    const thinking = run(initialPanelView, panelActionFor("assistant:run", { type: "text.delta", runId: "r" }));
    expect(thinking.shown).toBe("thinking");
    expect(run(thinking, panelActionFor("assistant:run", { type: "run.completed", runId: "r" })).shown).toBe("success");
    expect(run(thinking, panelActionFor("assistant:run", { type: "run.failed", runId: "r" })).shown).toBe("error");
    expect(run(thinking, panelActionFor("assistant:run", { type: "run.cancelled", runId: "r" })).shown).toBe("idle");
  });

  it.each([
    ["voice:state", { state: "speaking" }, true],
    ["voice:state", { state: "singing" }, false],
    ["kill-switch", "yes", false],
    ["assistant:run", { type: "run.status", runId: "r", status: "bogus" }, false],
    ["assistant:run", { type: "tool.call", runId: "r", toolCall: { id: 1, status: "approved" } }, false],
    ["assistant:run", { type: "heartbeat", runId: "r" }, false],
  ])("channel %s with %j is %s", (channel, payload, kept) => {
    expect(panelActionFor(channel, payload) !== null).toBe(kept);
  });

  it("shows elapsed time as minutes and seconds and level bars capped at full", () => {
    expect(elapsedText(1_000, 126_999)).toBe("02:05");
    expect(elapsedText(5_000, 1_000)).toBe("00:00");
    expect(levelBar(0.2)).toBe(1);
    expect(levelBar(0.1)).toBeCloseTo(0.7);
  });
});

describe("activity summary", () => {
  const user = { kind: "user", id: "u1", text: "Open   Calendar\nplease", at: 100, via: "text" };
  const tool = (id: string, name: string, status: string, at = 200) => ({ kind: "tool", id, tool: name, status, at });

  it("is empty without a user message", () => {
    expect(buildActivitySummary([], true)).toMatchObject({ request: null, steps: [], running: true });
  });

  it("lists the tool steps after an understood step, and the reply's first line as the result", () => {
    const summary = buildActivitySummary(
      [
        user,
        tool("t1", "open_app", "succeeded"),
        tool("t2", "mystery_tool", "pending_approval", 300),
        { kind: "assistant", text: "\n## Done: Calendar is open.\nMore.", streaming: false },
      ],
      false,
    );
    expect(summary).toEqual({
      request: "Open Calendar please",
      steps: [
        { id: "understood", label: "Understood your request", status: "done", at: 100 },
        { id: "t1", label: "Opened an app", status: "done", at: 200 },
        { id: "t2", label: "Using a connected tool", status: "pending", at: 300 },
      ],
      result: "Done: Calendar is open.",
      stopped: null,
      requestVia: "text",
      running: false,
      startedAt: 100,
      pendingApprovals: 1,
    });
  });

  it.each([
    ["typed", { via: "text" }, "text", "Clicking", null],
    ["spoken", { via: "voice" }, "voice", "Clicking", null],
    ["stopped by the person", { via: "text", stopped: "user" }, "text", "Clicking", "user"],
    ["stopped by the kill switch", { via: "voice", stopped: "kill_switch" }, "voice", "Clicking: stopped by the kill switch", "kill_switch"],
  ])("a request %s: how it was made, what its expired step says and who stopped it", (_name, fields, via, label, stopped) => {
    const reply = { kind: "assistant", text: "Mon Tue Wed Thu", streaming: false };
    const summary = buildActivitySummary([{ ...user, ...fields }, tool("t1", "ui_click", "expired"), tool("t2", "open_app", "succeeded"), reply], false);
    expect(summary.requestVia).toBe(via);
    expect(summary.steps.slice(1).map((s) => [s.label, s.status])).toEqual([
      [label, "failed"],
      ["Opened an app", "done"],
    ]);
    expect([summary.result, summary.stopped]).toEqual(["Mon Tue Wed Thu", stopped]);
    expect(parseActivitySummary(JSON.parse(JSON.stringify(summary)))).toMatchObject({ requestVia: via, stopped });
  });

  it("drops a stop mark that is no word it knows, or that comes with a running request", () => {
    const base = { steps: [], result: "Mon" };
    expect(parseActivitySummary({ ...base, running: false, stopped: "by-someone" })?.stopped).toBeNull();
    expect(parseActivitySummary({ ...base, running: true, stopped: "user" })?.stopped).toBeNull();
  });

  it("shows an understanding step while the run goes on without output", () => {
    expect(buildActivitySummary([user], true).steps).toEqual([
      { id: "understood", label: "Understanding your request", status: "active", at: 100 },
    ]);
  });

  it("cuts long texts with an ellipsis", () => {
    expect(cutText("a  b", 10)).toBe("a b");
    expect(cutText("abcdefghijk", 5)).toBe("abcd…");
  });

  it("parses a summary, keeping valid steps and ignoring one without a running flag", () => {
    expect(parseActivitySummary({ steps: [] })).toBeNull();
    const parsed = parseActivitySummary({
      steps: [{ id: "a", label: "x".repeat(90), status: "done", at: 1 }, { id: "b", label: "y", status: "odd", at: 2 }],
      running: true,
      request: "  ",
      pendingApprovals: 2.7,
    });
    expect(parsed?.steps).toHaveLength(1);
    expect(parsed?.steps[0].label).toHaveLength(80);
    expect(parsed).toMatchObject({ request: null, pendingApprovals: 2, startedAt: null });
  });

  it("sends no conversation text to the panel", () => {
    expect(reduceRunEventForPanel({ type: "text.delta", runId: "r", delta: "secret" })).toEqual({
      type: "text.delta",
      runId: "r",
      messageId: null,
      delta: "",
    });
    expect(reduceRunEventForPanel({ type: "text.done", runId: "r", text: "secret" })).toBeNull();
    expect(reduceRunEventForPanel({ type: "run.failed", runId: "r", error: "secret" })).toEqual({ type: "run.failed", runId: "r", error: "" });
  });
});

describe("panel commands and brand", () => {
  it.each([
    [{ kind: "send", text: "  hi  " }, { kind: "send", text: "hi" }],
    [{ kind: "send", text: "x".repeat(4001) }, null],
    [{ kind: "send", text: "   " }, null],
    [{ kind: "open", target: "settings" }, { kind: "open", target: "settings" }],
    [{ kind: "open", target: "files" }, null],
    [{ kind: "look", extra: 1 }, { kind: "look" }],
    ["send", null],
  ])("%j parses to %j", (value, expected) => {
    expect(parsePanelCommand(value)).toEqual(expected);
  });

  it("keeps a brand's name and colour but not an insecure logo", () => {
    expect(parseBrandPayload({ brand: { displayName: "Acme", primaryColor: "#123456", logoUrl: "http://x/logo.png" } })).toEqual({
      brand: { displayName: "Acme", primaryColor: "#123456", logoUrl: null },
    });
    expect(parseBrandPayload({ brand: { displayName: "Acme", primaryColor: "#123456", logoUrl: "https://u:p@x/l.png" } })?.brand?.logoUrl).toBeNull();
    expect(parseBrandPayload({ brand: null })).toEqual({ brand: null });
    expect(parseBrandPayload({})).toBeNull();
  });
});
