import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  coreCommands,
  emitEvent,
  emitToWindow,
  errorText,
  invokeCommand,
  isMissingCommand,
  listenEvent,
  onPayload,
  onRouterChanged,
} from "../src/shared/bridge";
import { FakeCore } from "../test-support/fakeCore";
import { coreCommandNames } from "../test-support/permissionTable";

let core: FakeCore;
beforeEach(() => {
  core = new FakeCore();
  window.__TESSIK_SHELL__ = core.shell("main");
});
afterEach(() => {
  delete window.__TESSIK_SHELL__;
});

const c = coreCommands;
const call = { id: "call-1", tool: "open_app", args: { name: "Calendar" }, risk: "write", status: "pending_approval" };

// Each wrapper, the command it sends and exactly the arguments on the wire.
const wrappers: [string, () => Promise<unknown>, string, Record<string, unknown>][] = [
  ["status", () => c.status(), "status", {}],
  [
    "startPairing",
    () => c.startPairing("https://api.tessik.app", "Desk"),
    "start_pairing",
    { apiUrl: "https://api.tessik.app", deviceName: "Desk" },
  ],
  ["setAllowedFolders", () => c.setAllowedFolders(["/home/a"]), "set_allowed_folders", { folders: ["/home/a"] }],
  ["startAgent", () => c.startAgent(), "start_agent", {}],
  ["stopAgent", () => c.stopAgent(), "stop_agent", {}],
  ["approvals", () => c.approvals(), "approvals", {}],
  ["decide", () => c.decide("t1", false), "decide", { id: "t1", approve: false }],
  ["activity", () => c.activity(), "activity", {}],
  ["unpair", () => c.unpair(), "unpair", {}],
  ["sessionSave", () => c.sessionSave('{"token":"x"}'), "session_save", { session: '{"token":"x"}' }],
  ["storageCheck", () => c.storageCheck(), "storage_check", {}],
  ["sessionLoad", () => c.sessionLoad(), "session_load", {}],
  ["sessionClear", () => c.sessionClear(), "session_clear", {}],
  ["killSwitch", () => c.killSwitch(true), "kill_switch", { enabled: true }],
  ["showWindow", () => c.showWindow(), "show_window", {}],
  ["assistantHide", () => c.assistantHide(), "assistant_hide", {}],
  ["talkToTessik", () => c.talkToTessik(), "talk_to_tessik", {}],
  ["assistantToggle", () => c.assistantToggle(), "assistant_toggle", {}],
  ["assistantPushToTalk", () => c.assistantPushToTalk(true), "assistant_push_to_talk", { pressed: true }],
  [
    "assistantCommand",
    () => c.assistantCommand({ kind: "send", text: "hi" }),
    "assistant_command",
    { command: { kind: "send", text: "hi" } },
  ],
  ["assistantTakeCommands", () => c.assistantTakeCommands(), "assistant_take_commands", {}],
  ["assistantSetActivity", () => c.assistantSetActivity({ a: 1 }), "assistant_set_activity", { activity: { a: 1 } }],
  ["assistantActivity", () => c.assistantActivity(), "assistant_activity", {}],
  ["trayLooking", () => c.trayLooking(false), "tray_looking", { active: false }],
  ["walkthroughSet", () => c.walkthroughSet(true), "walkthrough_set", { active: true }],
  [
    "walkthroughLog without a reason",
    () => c.walkthroughLog("step", 2),
    "walkthrough_log",
    { entry: "step", step: 2, reason: null },
  ],
  [
    "walkthroughLog with a reason",
    () => c.walkthroughLog("end", 3, "completed"),
    "walkthrough_log",
    { entry: "end", step: 3, reason: "completed" },
  ],
  [
    "userFilesSave",
    () => c.userFilesSave("site/index.html", "<p>"),
    "user_files_save",
    { path: "site/index.html", content: "<p>" },
  ],
  ["userFilesRead", () => c.userFilesRead("site/a.md"), "user_files_read", { path: "site/a.md" }],
  ["userFilesList without a folder", () => c.userFilesList(), "user_files_list", { folder: null }],
  ["userFilesList with a folder", () => c.userFilesList("site"), "user_files_list", { folder: "site" }],
  ["userFilesOpen", () => c.userFilesOpen("site/a.md"), "user_files_open", { path: "site/a.md" }],
  [
    "toolApprove of a whole call record",
    () => c.toolApprove(call),
    "tool_approve",
    { id: "call-1", tool: "open_app", args: { name: "Calendar" } },
  ],
  [
    "toolDeny of a whole call record",
    () => c.toolDeny(call),
    "tool_deny",
    { id: "call-1", tool: "open_app", args: { name: "Calendar" }, by: "user" },
  ],
  [
    "toolDeny of a call the page's gate refused",
    () => c.toolDeny(call, "gate"),
    "tool_deny",
    { id: "call-1", tool: "open_app", args: { name: "Calendar" }, by: "gate" },
  ],
  [
    "toolExecute without an approval",
    () => c.toolExecute({ id: "x", tool: "read_clipboard", args: {}, runId: "r1" }),
    "tool_execute",
    { id: "x", tool: "read_clipboard", args: {}, runId: "r1" },
  ],
  [
    "toolExecute with an approval",
    () => c.toolExecute({ id: "x", tool: "open_app", args: { name: "Mail" }, runId: "r1", approvalId: "x" }),
    "tool_execute",
    { id: "x", tool: "open_app", args: { name: "Mail" }, runId: "r1", approvalId: "x" },
  ],
  ["toolInterrupt", () => c.toolInterrupt("r1"), "tool_interrupt", { runId: "r1" }],
  ["inputTarget", () => c.inputTarget(), "input_target", {}],
  [
    "toolInputWindow",
    () => c.toolInputWindow("c1", { window: 7, key: "k7" }),
    "tool_input_window",
    { id: "c1", window: 7, key: "k7" },
  ],
  [
    "toolWritePreview",
    () => c.toolWritePreview({ path: "/a", content: "b" }),
    "tool_write_preview",
    { args: { path: "/a", content: "b" } },
  ],
  ["toolPolicyGet", () => c.toolPolicyGet(), "tool_policy_get", {}],
  ["toolPolicySet", () => c.toolPolicySet({ open_app: "ask" }), "tool_policy_set", { rules: { open_app: "ask" } }],
  ["pointerClear", () => c.pointerClear(), "pointer_clear", {}],
  ["permissionsStatus", () => c.permissionsStatus(), "permissions_status", {}],
  ["permissionsRequest", () => c.permissionsRequest("accessibility"), "permissions_request", { kind: "accessibility" }],
  ["localRouterStatus", () => c.localRouterStatus(), "local_router_status", {}],
  ["localRouterEnable", () => c.localRouterEnable(), "local_router_enable", {}],
  ["localRouterDisable", () => c.localRouterDisable(), "local_router_disable", {}],
  ["localRouterSetPort", () => c.localRouterSetPort(47832), "local_router_set_port", { port: 47832 }],
  [
    "localRouterSetOllamaUrl",
    () => c.localRouterSetOllamaUrl("http://localhost:11434"),
    "local_router_set_ollama_url",
    { url: "http://localhost:11434" },
  ],
  [
    "localRouterAddConnection",
    () =>
      c.localRouterAddConnection({
        label: "A",
        kind: "anthropic",
        baseUrl: "https://x",
        models: ["m"],
        prices: {},
        apiKey: "k",
      }),
    "local_router_add_connection",
    { connection: { label: "A", kind: "anthropic", baseUrl: "https://x", models: ["m"], prices: {}, apiKey: "k" } },
  ],
  [
    "localRouterRemoveConnection",
    () => c.localRouterRemoveConnection("c1"),
    "local_router_remove_connection",
    { id: "c1" },
  ],
  [
    "localRouterSetConnectionPricing",
    () =>
      c.localRouterSetConnectionPricing("c1", { m: { inputPerMTok: 1, outputPerMTok: 2 } }, { requestsPerMinute: 5 }),
    "local_router_set_connection_pricing",
    { id: "c1", prices: { m: { inputPerMTok: 1, outputPerMTok: 2 } }, limits: { requestsPerMinute: 5 } },
  ],
  ["localRouterListCombos", () => c.localRouterListCombos(), "local_router_list_combos", {}],
  [
    "localRouterAddCombo",
    () => c.localRouterAddCombo({ name: "n", strategy: "fallback", steps: [] }),
    "local_router_add_combo",
    { combo: { name: "n", strategy: "fallback", steps: [] } },
  ],
  [
    "localRouterUpdateCombo",
    () => c.localRouterUpdateCombo("n", { name: "m", strategy: "fallback", steps: [] }),
    "local_router_update_combo",
    { name: "n", combo: { name: "m", strategy: "fallback", steps: [] } },
  ],
  ["localRouterRemoveCombo", () => c.localRouterRemoveCombo("n"), "local_router_remove_combo", { name: "n" }],
  ["localRouterRotateKey", () => c.localRouterRotateKey(), "local_router_rotate_key", {}],
  ["localRouterRevealKey", () => c.localRouterRevealKey(), "local_router_reveal_key", {}],
  ["voiceStatus", () => c.voiceStatus(), "voice_status", {}],
  [
    "voiceSetSettings",
    () => c.voiceSetSettings({ mode: "off" } as never),
    "voice_set_settings",
    { settings: { mode: "off" } },
  ],
  ["voiceDownloadModels", () => c.voiceDownloadModels(), "voice_download_models", {}],
  ["voiceStart", () => c.voiceStart(), "voice_start", {}],
  ["voiceStop", () => c.voiceStop(), "voice_stop", {}],
  ["voicePushToTalk", () => c.voicePushToTalk(false), "voice_push_to_talk", { pressed: false }],
  [
    "voiceSpeak with only text, id and append",
    () => c.voiceSpeak("Hello.", "r1:1", false),
    "voice_speak",
    { text: "Hello.", utteranceId: "r1:1", append: false, voice: null, speed: null },
  ],
  [
    "voiceSpeak with a voice and speed",
    () => c.voiceSpeak("Hi", "r1:2", true, "af_heart", 1.1),
    "voice_speak",
    { text: "Hi", utteranceId: "r1:2", append: true, voice: "af_heart", speed: 1.1 },
  ],
  ["voiceStopSpeaking", () => c.voiceStopSpeaking(), "voice_stop_speaking", {}],
  ["voiceResumeListening", () => c.voiceResumeListening("r1"), "voice_resume_listening", { runId: "r1" }],
  ["voiceRunBegin", () => c.voiceRunBegin("r1"), "voice_run_begin", { runId: "r1" }],
  ["voiceFirstToken", () => c.voiceFirstToken("r1"), "voice_first_token", { runId: "r1" }],
  ["dictationSettingsGet", () => c.dictationSettingsGet(), "dictation_settings_get", {}],
  [
    "dictationSettingsSet",
    () => c.dictationSettingsSet({ enabled: false } as never),
    "dictation_settings_set",
    { settings: { enabled: false } },
  ],
  ["dictationBegin", () => c.dictationBegin("command"), "dictation_begin", { mode: "command" }],
  ["dictationEnd", () => c.dictationEnd(), "dictation_end", {}],
  ["dictationCancel", () => c.dictationCancel(), "dictation_cancel", {}],
  [
    "dictationInsert",
    () => c.dictationInsert("d1", "dictate", "Hello"),
    "dictation_insert",
    { id: "d1", mode: "dictate", text: "Hello" },
  ],
  [
    "dictationFail",
    () => c.dictationFail("d1", "command", "no"),
    "dictation_fail",
    { id: "d1", mode: "command", message: "no" },
  ],
  [
    "dictationCloudTranscript",
    () => c.dictationCloudTranscript("d1", "hi", 420),
    "dictation_cloud_transcript",
    { id: "d1", text: "hi", sttMs: 420 },
  ],
  ["dictationTranscribeLocal", () => c.dictationTranscribeLocal("d1"), "dictation_transcribe_local", { id: "d1" }],
];

describe("command wrappers", () => {
  it.each(wrappers)("%s sends its wire names", async (_name, send, command, args) => {
    // The page interface sees the very object the wrapper built.
    let sent: unknown;
    window.__TESSIK_SHELL__ = { ...core.shell("main"), invoke: async (_c, a) => void (sent = a) };
    await send();
    expect(sent).toStrictEqual(args);
    window.__TESSIK_SHELL__ = core.shell("main");
    await send().catch(() => undefined);
    expect(core.calls.at(-1)?.command).toBe(command);
  });

  it("has one wrapper for every core command but the two no page calls", async () => {
    for (const [, send] of wrappers) await send().catch(() => undefined);
    const wrapped = new Set(core.calls.map((call) => call.command));
    const expected = coreCommandNames.filter((name) => name !== "voice_transcribe_wav" && name !== "tool_audit");
    expect([...wrapped].sort()).toEqual([...expected].sort());
    expect(Object.keys(coreCommands)).toHaveLength(76);
  });

  it("hands back the reply untouched and the failure unchanged", async () => {
    core.reply("status", { paired: "not a boolean" }).fail("session_save", "session is too large");
    await expect(coreCommands.status()).resolves.toEqual({ paired: "not a boolean" });
    await expect(coreCommands.sessionSave("{}")).rejects.toBe("session is too large");
    await expect(coreCommands.activity()).rejects.toBe("Command activity not found");
  });

  it("reaches the shell's own commands through invokeCommand", async () => {
    core.reply("plugin:autostart|is_enabled", true);
    await expect(invokeCommand("plugin:autostart|is_enabled")).resolves.toBe(true);
    expect(core.calls.at(-1)).toEqual({ window: "main", command: "plugin:autostart|is_enabled", args: {} });
  });

  it("says so when the page runs outside the app", () => {
    delete window.__TESSIK_SHELL__;
    expect(() => coreCommands.status()).toThrow("This page runs outside the Tessik app.");
  });
});

describe("events", () => {
  it("listens with the whole record or the payload, and stops with the handle", async () => {
    const records: unknown[] = [];
    const payloads: unknown[] = [];
    const stopRecords = await listenEvent("activity", (record) => records.push(record));
    await onPayload("activity", (payload) => payloads.push(payload));
    expect(core.callsOf("plugin:event|listen")[0]).toEqual({ event: "activity", target: { kind: "Any" }, handler: 1 });

    core.emit("activity", { kind: "stopped" });
    await core.delivered();
    expect(records).toEqual([{ event: "activity", id: 1, payload: { kind: "stopped" } }]);
    expect(payloads).toEqual([{ kind: "stopped" }]);

    stopRecords();
    expect(core.callsOf("plugin:event|unlisten")).toEqual([{ event: "activity", eventId: 1 }]);
    core.emit("activity", { kind: "again" });
    await core.delivered();
    expect(records).toHaveLength(1);
    expect(payloads).toHaveLength(2);
  });

  it("follows the router's status", async () => {
    const seen: unknown[] = [];
    await onRouterChanged((status) => seen.push(status.port));
    core.emit("local-router:changed", { port: 47831 });
    await core.delivered();
    expect(seen).toEqual([47831]);
  });

  it("emits to every window or to one label", async () => {
    const assistant = core.shell("assistant");
    const heard: string[] = [];
    const listenAs = (page: typeof assistant, who: string, event: string) =>
      page.invoke("plugin:event|listen", {
        event,
        target: { kind: "Any" },
        handler: page.callback(() => heard.push(who)),
      });
    await listenAs(assistant, "assistant", "assistant:killed");
    await listenAs(window.__TESSIK_SHELL__ as typeof assistant, "main", "assistant:killed");

    await emitToWindow("assistant", "assistant:killed", true);
    await core.delivered();
    expect(heard).toEqual(["assistant"]);
    await emitEvent("assistant:killed");
    await core.delivered();
    expect(heard.sort()).toEqual(["assistant", "assistant", "main"]);
    expect(core.callsOf("plugin:event|emit_to")[0]).toEqual({
      target: { kind: "AnyLabel", label: "assistant" },
      event: "assistant:killed",
      payload: true,
    });
    expect(core.callsOf("plugin:event|emit")[0]).toEqual({ event: "assistant:killed", payload: null });
  });

  it("drops the page's handler when the shell refuses to listen", async () => {
    window.__TESSIK_SHELL__ = core.shell("nowhere");
    await expect(listenEvent("activity", () => undefined)).rejects.toBe(
      "Command plugin:event|listen not allowed by ACL",
    );
    expect(core.listening("activity")).toBe(0);
  });
});

describe("failure texts", () => {
  it.each([
    ["a text", "session is too large", "session is too large"],
    ["an error", new Error("boom"), "boom"],
    ["nothing", undefined, "Unexpected error"],
    ["a plain object", { message: "x" }, "Unexpected error"],
  ])("errorText of %s", (_name, failure, text) => {
    expect(errorText(failure)).toBe(text);
  });

  it.each([
    ["Command voice_status not found", true],
    ["Command local_router_status not found", true],
    ["command  not found", true],
    ["voice: Unknown Command voice_start", true],
    [new Error("UNKNOWN COMMAND"), true],
    ["Command status not allowed by ACL", false],
    ["not found", false],
    ["No file at site/a.md. not found", false],
    [undefined, false],
  ])("isMissingCommand of %j is %s", (failure, missing) => {
    expect(isMissingCommand(failure)).toBe(missing);
  });
});
