import { describe, expect, it } from "vitest";
import { FakeCore } from "../test-support/fakeCore";
import { allowed, coreCommandNames, shellCommandNames, windowLabels } from "../test-support/permissionTable";

const companions = ["hud", "pointer", "walkthrough"];

describe("permission sets (read from the desktop application's table)", () => {
  it("holds the core's 78 commands: 75 for the main window, 6 for the assistant panel, none for the others", () => {
    expect(coreCommandNames).toHaveLength(78);
    const count = (label: string) => coreCommandNames.filter((name) => allowed(label, name)).length;
    expect(count("main")).toBe(75);
    expect(count("assistant")).toBe(6);
    for (const label of companions) expect(count(label)).toBe(0);
  });

  // [command, windows that may call it]
  const cases: [string, string[]][] = [
    ["assistant_command", ["assistant"]],
    ["assistant_activity", ["assistant"]],
    ["assistant_push_to_talk", ["assistant"]],
    ["talk_to_tessik", ["main", "assistant"]],
    ["show_window", ["main", "assistant"]],
    ["assistant_hide", ["main", "assistant"]],
    ["status", ["main"]],
    ["tool_audit", ["main"]],
    ["voice_transcribe_wav", ["main"]],
    ["plugin:event|listen", [...windowLabels]],
    ["plugin:event|unlisten", [...windowLabels]],
    ["plugin:event|emit", [...windowLabels]],
    ["plugin:event|emit_to", [...windowLabels]],
    ["plugin:dialog|open", ["main"]],
    ["plugin:dialog|message", []],
    ["plugin:dialog|save", []],
    ["plugin:autostart|enable", ["main"]],
    ["plugin:autostart|disable", ["main"]],
    ["plugin:autostart|is_enabled", ["main"]],
    ["plugin:window|set_size", []],
    ["plugin:window|set_position", []],
    ["plugin:window|show", []],
    ["plugin:window|close", []],
    ["plugin:global-shortcut|register", []],
    ["no_such_command", []],
  ];
  it.each(cases)("%s is allowed to %j", (command, windows) => {
    for (const label of windowLabels) expect(allowed(label, command), label).toBe(windows.includes(label));
    expect(allowed("elsewhere", command)).toBe(false);
  });

  it("knows the shell commands the pages use", () => {
    expect(shellCommandNames.sort()).toEqual(
      [
        "plugin:autostart|disable",
        "plugin:autostart|enable",
        "plugin:autostart|is_enabled",
        "plugin:dialog|open",
        "plugin:event|emit",
        "plugin:event|emit_to",
        "plugin:event|listen",
        "plugin:event|unlisten",
      ].sort(),
    );
  });
});

describe("fake core", () => {
  it("refuses first, then says not found, then answers; and records every call", async () => {
    const core = new FakeCore().reply("status", { paired: false });
    await expect(core.call("assistant", "status", {})).resolves.toEqual({
      ok: false,
      error: "Command status not allowed by ACL",
    });
    await expect(core.call("main", "approvals", {})).resolves.toEqual({
      ok: false,
      error: "Command approvals not found",
    });
    await expect(core.call("main", "status", undefined)).resolves.toEqual({ ok: true, value: { paired: false } });
    expect(core.calls.map((c) => `${c.window}:${c.command}`)).toEqual([
      "assistant:status",
      "main:approvals",
      "main:status",
    ]);
  });

  it("fails a command with the handler's text and passes arguments as JSON does", async () => {
    const core = new FakeCore()
      .handle("decide", (args) => {
        throw new Error(`no pending call ${String(args.id)}`);
      })
      .handle("tool_execute", (args) => ({ ok: true, output: Object.keys(args).join(",") }));
    await expect(core.call("main", "decide", { id: "t1", approve: true })).resolves.toEqual({
      ok: false,
      error: "no pending call t1",
    });
    const reply = await core.call("main", "tool_execute", { id: "x", approvalId: undefined, args: {} });
    expect(reply).toEqual({ ok: true, value: { ok: true, output: "id,args" } });
  });

  it("checks event names and targets as the shell does", async () => {
    const core = new FakeCore();
    await expect(core.call("hud", "plugin:event|emit", { event: "bad name!" })).resolves.toEqual({
      ok: false,
      error: "Event name must include only alphanumeric characters, `-`, `/`, `:` and `_`.",
    });
    await expect(
      core.call("hud", "plugin:event|emit_to", { event: "x", target: { kind: "AnyLabel" } }),
    ).resolves.toMatchObject({ ok: false });
  });

  it("delivers to the pages of a window in order, and a reloaded page loses its listeners", async () => {
    const core = new FakeCore();
    const seen: unknown[] = [];
    const hud = core.shell("hud");
    const handler = hud.callback((record) => seen.push(record.payload));
    await hud.invoke("plugin:event|listen", { event: "dictation:level", target: { kind: "Any" }, handler });
    for (const level of [0.1, 0.2, 0.3]) core.emit("dictation:level", { level });
    await core.delivered();
    expect(seen).toEqual([{ level: 0.1 }, { level: 0.2 }, { level: 0.3 }]);

    core.shell("hud");
    core.emit("dictation:level", { level: 0.4 });
    await core.delivered();
    expect(seen).toHaveLength(3);
    expect(core.listening("dictation:level")).toBe(0);
  });

  it("wakes a test that waits for a call or a listener", async () => {
    const core = new FakeCore();
    const main = core.shell("main");
    const called = core.whenCalled("session_clear");
    const listening = core.whenListening("paired", "main");
    void main.invoke("session_clear").catch(() => undefined);
    await main.invoke("plugin:event|listen", { event: "paired", handler: main.callback(() => undefined) });
    await expect(called).resolves.toEqual({});
    await expect(listening).resolves.toBeUndefined();
  });
});
