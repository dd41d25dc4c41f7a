import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MainController, type ControllerOptions } from "../src/main/controller/mainController";
import { panelCommandRunner } from "../src/main/controller/panelCommands";
import { startPanelMirror } from "../src/main/controller/panelMirror";
import { ConversationStore, storageKeys } from "../src/main/conversation/store";
import { ApiError } from "../src/main/cloud/errors";
import { stoppedReplyNotes } from "../src/main/prompt/history";
import { replyStoppedByKillSwitch, replyStoppedByUser, stoppedByKillSwitch, stoppedByUser } from "../src/main/controller/runs";
import type { Decision } from "../src/shared/coreRecords";
import type { SessionManager } from "../src/main/cloud/sessionManager";
import { startFakeCloud, type FakeCloud } from "../test-support/fakeCloud";
import { FakeCore, type CommandHandler } from "../test-support/fakeCore";
import { manualClock } from "../test-support/manualClock";
import { MemoryStorage } from "../test-support/memoryStorage";
import { runEvent as ev, toolCallRecord } from "../test-support/runEvents";
import { calls, says, screenshotOutput, scriptedModel, type ScriptedStep } from "../test-support/scriptedModel";
import { signedIn } from "../test-support/sessions";
import { voiceStatus } from "../test-support/voiceStatus";

let core: FakeCore;
let storage: MemoryStorage;

beforeEach(() => {
  core = new FakeCore().reply("tool_policy_get", { rules: {}, killSwitch: false });
  window.__TESSIK_SHELL__ = core.shell("main");
  storage = new MemoryStorage();
});

afterEach(() => {
  delete window.__TESSIK_SHELL__;
});

let ids = 0;
let clock = 1_000;
function controllerWith(steps: ScriptedStep[] = [], fallback?: ScriptedStep, options: ControllerOptions = {}) {
  const model = scriptedModel(steps, fallback);
  const controller = new MainController({
    store: new ConversationStore(() => storage),
    uuid: () => `id-${++ids}`,
    now: () => clock++,
    provider: () => model,
    listOllama: async () => ({ running: true, models: [{ name: "qwen3:4b", sizeBytes: 1 }] }),
    ...options,
  });
  return { controller, model };
}

// A conversation as it is stored.
const stored = (id: string) => new ConversationStore(() => storage).conversation(id);

const kinds = (controller: MainController) => controller.snapshot().entries.map((e) => e.kind);
const shown = (controller: MainController) =>
  controller.snapshot().entries.map((e) => `${e.kind}:${"text" in e ? e.text : ""}`);

const mail = { to: ["bob@example.com"], subject: "Hi", body: "Hello" };

// Every reply and callback already due has run: the page's work between two
// of its event-loop turns.
const nextTurn = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("main page controller", () => {
  it("starts empty when the stored current conversation is missing or invalid", () => {
    storage.setItem(storageKeys.current, "gone");
    storage.setItem(`${storageKeys.conversationPrefix}other`, JSON.stringify({ meta: { id: "x" }, entries: [] }));
    const { controller } = controllerWith();
    expect(controller.snapshot().entries).toEqual([]);
    expect(controller.snapshot().conversation.title).toBe("New conversation");
  });

  it("sends nothing for blanks, titles the conversation by its first message only", async () => {
    const { controller, model } = controllerWith([says("One."), says("Two.")]);
    await controller.init(null);
    const createdAt = controller.snapshot().conversation.updatedAt;
    await controller.send("   ", "text");
    expect(model.requests).toHaveLength(0);
    await controller.send("  What is   on my calendar today?  ", "text");
    await controller.send("And tomorrow?", "text");
    const state = controller.snapshot();
    expect(state.conversation.title).toBe("What is on my calendar today?");
    expect(state.conversation.updatedAt).toBe(createdAt);
    expect(state.entries.filter((e) => e.kind === "assistant").map((e) => e.kind === "assistant" && e.text)).toEqual([
      "One.",
      "Two.",
    ]);
    // Stored as the current conversation.
    const stored = JSON.parse(storage.getItem(`${storageKeys.conversationPrefix}${state.conversation.id}`)!);
    expect(stored.entries).toHaveLength(state.entries.length);
    expect(storage.getItem(storageKeys.current)).toBe(state.conversation.id);
  });

  it("repeats a notice only after a different one", () => {
    const { controller } = controllerWith();
    controller.notice("Offline.");
    controller.notice("Offline.");
    controller.notice("Other.", "info");
    controller.notice("Offline.");
    controller.notice("Offline.", "info");
    expect(controller.snapshot().entries.map((e) => e.kind === "notice" && e.text)).toEqual(["Offline.", "Other.", "Offline."]);
  });

  it("cancels a running reply before sending the next message", async () => {
    const { controller, model } = controllerWith([{ text: ["Slow"], hold: true }, says("Fast.")]);
    await controller.init(null);
    const first = controller.send("first", "text");
    await model.whenAsked(1);
    expect(controller.snapshot().running).toBe(true);
    await controller.send("second", "text");
    await first;
    const state = controller.snapshot();
    expect(state.running).toBe(false);
    const texts = state.entries.map((e) => `${e.kind}:${"text" in e ? e.text : ""}`);
    expect(texts).toEqual(["user:first", "user:second", "assistant:Fast."]);
  });

  it("takes the kill switch to the core, cancels the run and reads the policy again", async () => {
    let killed = false;
    core.handle("kill_switch", (args) => {
      killed = args.enabled === true;
      return { rules: {}, killSwitch: killed };
    });
    core.handle("tool_policy_get", () => ({ rules: {}, killSwitch: killed }));
    const { controller } = controllerWith();
    await controller.init(null);
    await controller.setKillSwitch(true);
    expect(controller.snapshot().policy?.killSwitch).toBe(true);
    expect(controller.snapshot().lookBlocked).toBe("All actions on this computer are paused by the kill switch.");
    core.fail("kill_switch", "no core");
    await controller.setKillSwitch(false);
    expect(kinds(controller)).toEqual(["notice"]);
  });

  it("ends a card waiting for approval when the kill switch stops its run, and says so", async () => {
    core
      .reply("kill_switch", { rules: {}, killSwitch: true })
      .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }));
    const { controller } = controllerWith([calls({ id: "c1", name: "mail_send", input: mail })]);
    await controller.init(null);
    const sent = controller.send("Mail Bob", "text");
    await expect.poll(() => kinds(controller)).toContain("tool");
    await controller.setKillSwitch(true);
    await sent;
    const card = controller.snapshot().entries.find((e) => e.kind === "tool");
    expect(card).toMatchObject({ status: "expired", result: { error: "Stopped by the kill switch." } });
    expect(shown(controller).at(-1)).toBe("notice:The reply was stopped by the kill switch.");
    expect(core.callsOf("tool_execute")).toEqual([]);
    // The core keeps the dropped card as a call its gate refuses.
    const [{ id }] = core.callsOf("tool_deny");
    expect(id).toMatch(/^id-\d+:0$/);
    expect(core.callsOf("tool_deny")).toEqual([{ id, tool: "mail_send", args: mail, by: "gate" }]);
  });

  it("deletes only a conversation the cloud has, and a 404 still removes the local copy", async () => {
    const { controller } = controllerWith([says("Hi.")]);
    await controller.init(null);
    await controller.send("hello", "text");
    expect(await controller.deleteConversation()).toBe("This conversation is not stored in the cloud.");
    const before = controller.snapshot().conversation;
    const gone = { deleteConversation: () => Promise.reject(new ApiError(404, "Not found", null)) };
    const manager = { session: { workspaceId: "w1" }, client: () => gone } as unknown as SessionManager;
    controller["store"].dispatch({ type: "session/attached", manager });
    const id = controller.snapshot().conversation.id;
    controller["store"].dispatch({ type: "conversation/cloud-linked", id, cloudConversationId: "c1", workspaceId: "w1" });
    expect(await controller.deleteConversation()).toBeNull();
    expect(controller.snapshot().conversation.id).not.toBe(before.id);
    expect(storage.getItem(`${storageKeys.conversationPrefix}${before.id}`)).toBeNull();
  });
});

describe("assistant panel mirror", () => {
  // The kill switch, Stop and Stop speaking take effect at once, also while
  // a reply that the panel asked for waits for the model.
  it.each([
    ["kill-switch", () => core.callsOf("kill_switch").length === 1],
    ["stop-speaking", () => core.callsOf("voice_stop_speaking").length === 1],
    ["cancel", (controller: MainController) => !controller.snapshot().running],
  ] as const)("carries out %s while a reply from the panel runs", async (kind, done) => {
    const { controller, model } = controllerWith([{ text: ["Slow"], hold: true }]);
    core.reply("kill_switch", { rules: {}, killSwitch: true }).reply("voice_stop_speaking", null);
    let queued: unknown[] = [{ kind: "send", text: "Tell me a long story" }];
    core.handle("assistant_take_commands", () => queued.splice(0));
    await controller.init(null);
    const stop = startPanelMirror(controller);
    await core.whenListening("assistant:command-ready", "main");
    core.emitTo("main", "assistant:command-ready");
    await model.whenAsked(1);
    queued = [{ kind }];
    core.emitTo("main", "assistant:command-ready");
    await core.delivered();
    await nextTurn();
    expect(done(controller)).toBe(true);
    stop();
    model.release();
  });

  it("re-sends everything when the panel is ready, and runs only valid queued commands", async () => {
    const { controller, model } = controllerWith([says("Sure.")]);
    await controller.init(null);
    const stop = startPanelMirror(controller);
    await core.whenListening("assistant:ready", "main");
    controller.notice("changed");
    const activityCalls = () => core.callsOf("assistant_set_activity").length;
    const sentBefore = activityCalls();
    expect(sentBefore).toBe(1);
    core.emitTo("main", "assistant:ready");
    await core.delivered();
    await expect.poll(activityCalls).toBe(2);

    core.reply("assistant_take_commands", [
      { kind: "send", text: "x".repeat(4001) },
      { kind: "send", text: "   " },
      { kind: "send", text: " hi " },
    ]);
    core.emitTo("main", "assistant:command-ready");
    await core.delivered();
    await expect.poll(() => model.requests.length).toBe(1);
    await expect.poll(() => controller.snapshot().entries.filter((e) => e.kind === "user").map((e) => "text" in e && e.text)).toEqual(["hi"]);
    stop();
  });

  it("runs a batch in queue order: a Stop after a message stops that message's reply", async () => {
    const { controller } = controllerWith([{ text: ["Once upon"], hold: true }]);
    core.reply("assistant_take_commands", [{ kind: "send", text: "Tell me a long story" }, { kind: "cancel" }]);
    await controller.init(null);
    await panelCommandRunner(controller)();
    expect(controller.snapshot().running).toBe(false);
    expect(controller.snapshot().entries).toMatchObject([{ kind: "user", text: "Tell me a long story", stopped: "user" }]);
  });
});

describe("messages are never lost", () => {
  it("keeps both messages sent while a reply is being cancelled, in order, and answers the last", async () => {
    const { controller, model } = controllerWith([{ text: ["Slow"], hold: true }], says("Done."));
    await controller.init(null);
    const first = controller.send("first", "text");
    await model.whenAsked(1);
    const second = controller.send("second", "text");
    const third = controller.send("third", "text");
    await Promise.all([first, second, third]);
    const entries = shown(controller);
    expect(entries.filter((e) => e.startsWith("user:"))).toEqual(["user:first", "user:second", "user:third"]);
    expect(entries.slice(-2)).toEqual(["user:third", "assistant:Done."]);
    const asked = model.requests.at(-1)!.messages.map((m) => m.parts.map((p) => ("text" in p ? p.text : "")).join(""));
    expect(asked.join("\n")).toContain("second");
    expect(asked.at(-1)).toBe("third");
  });

  describe("a cloud message with a screenshot, stopped during the upload", () => {
    let cloud: FakeCloud;
    beforeEach(async () => {
      cloud = await startFakeCloud();
    });
    afterEach(async () => {
      cloud.release("upload");
      await cloud.close();
    });

    async function uploading() {
      const account = signedIn(cloud);
      cloud.addAssistant(account.workspaceId, { name: "Guide", model: "claude-sonnet-5-5" });
      storage.setItem(storageKeys.cloudCaptureConsent, "true");
      storage.setItem(storageKeys.prefs, JSON.stringify({ runtime: "cloud" }));
      core
        .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }))
        .handle("tool_execute", () => ({ ok: true, output: screenshotOutput(1200, 800) }))
        .reply("tray_looking", null);
      const { controller } = controllerWith();
      await controller.init(account.manager);
      await controller.attachScreen("screen");
      expect(controller.snapshot().attachment).toEqual({ target: "screen", width: 1200, height: 800 });
      cloud.script("POST", /\/images$/, { hold: "upload" });
      const sent = controller.send("What is this?", "text");
      await cloud.whenRequested("POST", /\/images$/);
      return { controller, sent };
    }

    it("gives the message and the screenshot back when the user cancels", async () => {
      const { controller, sent } = await uploading();
      await controller.cancel();
      await sent;
      const state = controller.snapshot();
      expect(shown(controller)).toEqual([]);
      expect(state.unsent).toBe("What is this?");
      expect(state.attachment).toEqual({ target: "screen", width: 1200, height: 800 });
      expect(cloud.requestsTo("POST", /\/messages$/)).toEqual([]);
    });

    it("says so when a newer message replaced it", async () => {
      const { controller, sent } = await uploading();
      cloud.queueRun({ id: "r2", stream: { frames: [{ data: ev.completed("r2", "Sure.") }] } });
      await Promise.all([sent, controller.send("Never mind", "text")]);
      expect(shown(controller)).toEqual([
        "user:What is this?",
        "notice:The screen capture was not sent with your earlier message, which a newer message replaced.",
        "user:Never mind",
        "assistant:Sure.",
      ]);
      expect(controller.snapshot().unsent).toBeNull();
    });
  });
});

describe("a walkthrough step", () => {
  it("is spoken while listening, reports its first output and looks at the screen, outside the timeline", async () => {
    for (const command of ["walkthrough_set", "pointer_clear", "walkthrough_log", "tray_looking", "voice_start"])
      core.reply(command, null);
    for (const command of ["voice_speak", "voice_first_token", "voice_run_begin", "voice_resume_listening"])
      core.reply(command, null);
    core
      .reply("tool_policy_get", { rules: { point_on_screen: "allow" }, killSwitch: false })
      .reply("voice_status", voiceStatus({ showCaptions: false }))
      .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }))
      .handle("tool_execute", () => ({ ok: true, output: screenshotOutput(800, 600) }));
    storage.setItem(storageKeys.prefs, JSON.stringify({ localModel: "llava:latest" }));
    const model = scriptedModel([says("Click the Mail icon in the dock.")]);
    const controller = new MainController({
      store: new ConversationStore(() => storage),
      provider: () => model,
      listOllama: async () => ({ running: true, models: [{ name: "llava:latest", sizeBytes: 1 }] }),
      capabilities: async () => ({ capabilities: ["completion", "vision"] }),
    });
    await controller.init(null);
    await controller.voice.start();
    expect(controller.snapshot().teachBlocked).toBeNull();

    await controller.beginWalkthrough("Open Mail", "screen");
    await controller.confirmWalkthrough();
    await expect.poll(() => core.callsOf("voice_speak").length).toBe(1);
    const [{ runId }] = core.callsOf("voice_run_begin") as { runId: string }[];
    expect(core.callsOf("voice_speak")[0]).toMatchObject({ text: "Click the Mail icon in the dock." });
    expect(String(core.callsOf("voice_speak")[0].utteranceId)).toMatch(new RegExp(`^${runId}:`));
    expect(core.callsOf("voice_first_token")).toEqual([{ runId }]);
    await expect.poll(() => core.callsOf("tray_looking")).toEqual([{ active: true }, { active: false }]);
    expect(kinds(controller)).toEqual(["walkthrough"]);
    controller.dispose();
  });
});

// A core whose commands can be held until the test answers them; the kill
// switch and an interrupt of the run stop a held `tool_execute`, as the
// core's gate does.
function stoppableCore(rules: Record<string, Decision> = {}) {
  const holding = new Set<string>();
  const waiting = new Map<string, (value: unknown) => void>();
  const release = (command: string, value?: unknown) => {
    waiting.get(command)?.(value);
    waiting.delete(command);
  };
  const answers: Record<string, CommandHandler> = {
    tool_policy_get: () => ({ rules, killSwitch: false }),
    tool_approve: (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }),
    tool_execute: (args) => ({ ok: true, output: `ran ${args.tool}` }),
    user_files_save: (args) => `/home/me/Documents/Tessik/${args.path}`,
    user_files_open: () => null,
    kill_switch: () => {
      release("tool_execute", { ok: false, error: "kill switch turned on: the running action was stopped" });
      return { rules, killSwitch: true };
    },
    tool_interrupt: () => {
      release("tool_execute", { ok: false, error: "stopped: the user interrupted the reply" });
      return null;
    },
  };
  for (const [command, answer] of Object.entries(answers))
    core.handle(command, async (args, call) => {
      if (holding.has(command)) {
        const given = await new Promise((resolve) => waiting.set(command, resolve));
        if (given !== undefined) return given;
      }
      return answer(args, call);
    });
  return { hold: (command: string) => holding.add(command), release };
}

const stops = [
  ["Stop", (controller: MainController) => controller.cancel(), stoppedReplyNotes.user],
  ["the kill switch", (controller: MainController) => controller.setKillSwitch(true), stoppedReplyNotes.kill_switch],
] as const;

const pendingCard = (controller: MainController) =>
  expect.poll(() => controller.snapshot().entries.some((e) => e.kind === "tool" && e.status === "pending_approval")).toBe(true);

describe("a stopped reply", () => {
  // [while, the reply's first model step, what it said before the stop, until then]
  const moments: [string, ScriptedStep, string, (controller: MainController) => Promise<unknown>][] = [
    ["a card waits", calls({ id: "c1", name: "mail_send", input: mail }), "", pendingCard],
    ["the core carries out a call", calls({ name: "list_windows" }), "", () => core.whenCalled("tool_execute")],
    [
      "the text streams",
      { text: ["Typing ", "it"], holdAfterText: true },
      "Typing it\n",
      (controller) =>
        expect.poll(() => controller.snapshot().entries.some((e) => e.kind === "assistant" && e.text === "Typing it")).toBe(true),
    ],
  ];
  const cases = moments.flatMap(([moment, step, said, until]) =>
    stops.map(([name, stop, note]) => [moment, name, step, said, until, stop, note] as const),
  );

  it.each(cases)("while %s, stopped by %s, stays closed: the next message is a turn of its own", async (_moment, _name, step, said, until, stop, note) => {
    stoppableCore().hold("tool_execute");
    const { controller, model } = controllerWith([step], says("It is noon."));
    await controller.init(null);
    const first = controller.send("type it", "text");
    await until(controller);
    await stop(controller);
    await first;
    await controller.send("what time is it", "text");
    const asked = model.requests.at(-1)!.messages.map(
      (m) => `${m.role}: ${m.parts.map((p) => ("text" in p ? p.text : "")).join("")}`,
    );
    expect(asked).toEqual(["user: type it", `assistant: ${said}${note}`, "user: what time is it"]);
    expect(shown(controller).at(-1)).toBe("assistant:It is noon.");
  });

  // The card the stop dropped is kept in the core's log once, with what
  // dropped it.
  it.each([
    [stops[0][0], stops[0][1], "stop"],
    [stops[1][0], stops[1][1], "gate"],
  ] as const)("keeps a waiting card %s dropped in the core's log as a refusal by %s", async (_name, stop, by) => {
    stoppableCore();
    core.reply("tool_deny", null);
    const { controller } = controllerWith([calls({ id: "c1", name: "mail_send", input: mail })]);
    await controller.init(null);
    const first = controller.send("send it", "text");
    await pendingCard(controller);
    await stop(controller);
    await first;
    const [{ id }] = core.callsOf("tool_deny");
    expect(id).toMatch(/^id-\d+:0$/);
    expect(core.callsOf("tool_deny")).toEqual([{ id, tool: "mail_send", args: mail, by }]);
    expect(core.callsOf("tool_approve")).toEqual([]);
  });

  it.each(cases)("while %s, stopped by %s, is marked so on screen", async (moment, name, step, _said, until, stop) => {
    stoppableCore().hold("tool_execute");
    const { controller } = controllerWith([step]);
    await controller.init(null);
    const first = controller.send("type it", "text");
    await until(controller);
    await stop(controller);
    await first;
    const [card, reply] = name === "Stop" ? [stoppedByUser, replyStoppedByUser] : [stoppedByKillSwitch, replyStoppedByKillSwitch];
    // A card that waited says who stopped it; a call the core carried out
    // keeps the core's own result.
    const tool = controller.snapshot().entries.find((e) => e.kind === "tool");
    if (tool && moment === "a card waits") expect(tool).toMatchObject({ status: "expired", result: { error: card } });
    expect(shown(controller).at(-1)).toBe(`notice:${reply}`);
    expect(shown(controller).filter((e) => e === `notice:${reply}`)).toHaveLength(1);
  });

  it("stays closed in a conversation read back from storage", async () => {
    stoppableCore();
    const { controller, model } = controllerWith([{ text: ["Slow"], hold: true }]);
    await controller.init(null);
    const first = controller.send("type it", "text");
    await model.whenAsked(1);
    await controller.cancel();
    await first;
    const again = controllerWith([says("Hi.")]);
    await again.controller.init(null);
    await again.controller.send("hello", "text");
    const asked = again.model.requests[0].messages.map((m) => m.role);
    expect(asked).toEqual(["user", "assistant", "user"]);
  });
});

describe("a call stopped between two of its steps", () => {
  // [sequence, rules, the model's call, the user approves its card, the step held, the step that must not follow]
  const sequences: [string, Record<string, Decision>, ScriptedStep, boolean, string, string][] = [
    ["Approve, then the approval is recorded", {}, calls({ id: "c1", name: "quit_app", input: { name: "Mail" } }), true, "tool_approve", "tool_execute"],
    ["an allow rule, then the approval is recorded", { quit_app: "allow" }, calls({ id: "c1", name: "quit_app", input: { name: "Mail" } }), false, "tool_approve", "tool_execute"],
    ["Approve on a web page to save, then it is saved", {}, calls({ id: "c1", name: "save_file", input: { path: "site/index.html", content: "<p>hi</p>" } }), true, "user_files_save", "user_files_open"],
  ];
  const cases = sequences.flatMap(([sequence, ...rest]) =>
    stops.map(([name, stop]) => [sequence, name, ...rest, stop] as const),
  );

  it.each(cases)("%s, stopped meanwhile by %s: nothing more is carried out", async (_s, _name, rules, step, approve, held, next, stop) => {
    const script = stoppableCore(rules);
    script.hold(held);
    const { controller, model } = controllerWith([step], says("never"));
    await controller.init(null);
    const sent = controller.send("Quit Mail", "text");
    let deciding = Promise.resolve();
    if (approve) {
      await pendingCard(controller);
      deciding = controller.decide("c1", true);
    }
    await core.whenCalled(held);
    const stopping = stop(controller);
    await nextTurn();
    script.release(held);
    await Promise.all([stopping, sent, deciding]);
    expect(core.callsOf(next)).toEqual([]);
    expect(model.requests).toHaveLength(1);
    expect(controller.snapshot().running).toBe(false);
  });

  it("Stop while the core carries out a call stops the call there", async () => {
    stoppableCore().hold("tool_execute");
    const { controller, model } = controllerWith([calls({ id: "c1", name: "list_windows" })], says("never"));
    await controller.init(null);
    const sent = controller.send("Which windows are open?", "text");
    const { runId } = await core.whenCalled("tool_execute");
    await controller.cancel();
    await sent;
    expect(core.callsOf("tool_interrupt")).toEqual([{ runId }]);
    expect(controller.snapshot().entries.find((e) => e.kind === "tool")).toMatchObject({
      status: "failed",
      result: { error: "stopped: the user interrupted the reply" },
    });
    expect(model.requests).toHaveLength(1);
  });
});

describe("runs and conversations that cross", () => {
  let cloud: FakeCloud;
  beforeEach(async () => {
    cloud = await startFakeCloud();
  });
  afterEach(async () => {
    await cloud.close();
  });

  // A controller signed in to a workspace with a cloud assistant, answering
  // on the cloud.
  async function onCloud(options: { account?: ReturnType<typeof signedIn>; consent?: boolean } = {}) {
    const account = options.account ?? signedIn(cloud);
    cloud.addAssistant(account.workspaceId, { name: "Guide", model: "claude-sonnet-5-5" });
    storage.setItem(storageKeys.prefs, JSON.stringify({ runtime: "cloud" }));
    if (options.consent !== false) storage.setItem(storageKeys.cloudCaptureConsent, "true");
    const { controller } = controllerWith();
    await controller.init(account.manager);
    return { controller, account };
  }

  const cards = (controller: MainController) => controller.snapshot().entries.filter((e) => e.kind === "tool");

  it("a message sent while a Stop is on its way starts once the stopped reply ended, and the page stays busy with it", async () => {
    const { controller } = await onCloud();
    cloud.queueRun({ id: "r1", stream: { frames: [{ data: ev.delta("r1", "Hel") }], end: "hold" } });
    cloud.queueRun({ id: "r2", stream: { frames: [{ data: ev.delta("r2", "Sure") }], end: "hold" } });
    cloud.script("POST", /\/runs\/r1\/cancel$/, { hold: "cancel-r1" });
    const first = controller.send("first", "text");
    await expect.poll(() => shown(controller)).toContain("assistant:Hel");
    const stopping = controller.cancel();
    await cloud.whenRequested("POST", /\/runs\/r1\/cancel$/);
    let cancelAnswered = false;
    const secondPosted = cloud.whenRequested("POST", /\/messages$/, 2).then(() => cancelAnswered);
    const second = controller.send("second", "text");
    await nextTurn();
    cancelAnswered = true;
    cloud.release("cancel-r1");
    await Promise.all([stopping, first]);
    expect(await secondPosted).toBe(true);
    await expect.poll(() => shown(controller)).toContain("assistant:Sure");
    expect(controller.snapshot().running).toBe(true);
    expect(shown(controller)).toEqual(["user:first", "assistant:Hel", "notice:You stopped this reply.", "user:second", "assistant:Sure"]);
    await controller.cancel();
    await second;
    expect(controller.snapshot().running).toBe(false);
  });

  it("a new conversation started while the cloud conversation is being created is not linked to it", async () => {
    const { controller } = await onCloud();
    cloud.script("POST", /\/conversations$/, { hold: "create" });
    const first = controller.send("one", "text");
    await cloud.whenRequested("POST", /\/conversations$/);
    const left = controller.snapshot().conversation.id;
    controller.newConversation();
    cloud.release("create");
    await first;
    const [firstCloudId] = cloud.conversations.keys();
    expect(controller.snapshot().conversation.cloudConversationId).toBeNull();
    expect(stored(left)?.meta.cloudConversationId).toBe(firstCloudId);
    cloud.queueRun({ id: "r2", stream: { frames: [{ data: ev.completed("r2", "Hi.") }] } });
    await controller.send("two", "text");
    expect(cloud.conversations.size).toBe(2);
    // Each message went to its own conversation's cloud conversation.
    const posted = cloud.requestsTo("POST", /\/messages$/).map((r) => [(r.json as { content: string }).content, r.path.split("/")[6]]);
    expect(posted).toEqual([
      ["one", firstCloudId],
      ["two", controller.snapshot().conversation.cloudConversationId],
    ]);
    expect(firstCloudId).not.toBe(controller.snapshot().conversation.cloudConversationId);
  });

  // A reply stopped by a new conversation: [how it goes on after the stop,
  // the run, what its own conversation holds in the end]
  it.each([
    [
      "a call the core was carrying out reports",
      async () => {
        stoppableCore().hold("tool_execute");
        const { controller } = controllerWith([calls({ id: "c1", name: "list_windows" })], says("never"));
        await controller.init(null);
        const sent = controller.send("Which windows are open?", "text");
        return { controller, sent, stopped: () => core.whenCalled("tool_execute").then(() => undefined), after: async () => undefined };
      },
      [
        { kind: "user", text: "Which windows are open?", stopped: "user" },
        { kind: "tool", status: "failed", result: { error: "stopped: the user interrupted the reply" } },
        { kind: "notice", text: "You stopped this reply." },
      ],
    ],
    [
      "the cloud streams more text before it confirms",
      async () => {
        const { controller } = await onCloud();
        cloud.queueRun({
          id: "r1",
          stream: {
            frames: [{ data: ev.delta("r1", "Hel") }, { gate: "more" }, { data: ev.delta("r1", "lo") }],
            end: "hold",
          },
        });
        cloud.script("POST", /\/runs\/r1\/cancel$/, { hold: "cancel" });
        const sent = controller.send("Say hello", "text");
        return {
          controller,
          sent,
          stopped: () => expect.poll(() => shown(controller)).toContain("assistant:Hel"),
          after: async () => {
            await cloud.whenRequested("POST", /\/runs\/r1\/cancel$/);
            cloud.release("more");
            // The cloud confirms the cancel after the text went out.
            await nextTurn();
            cloud.release("cancel");
          },
        };
      },
      [
        { kind: "user", text: "Say hello", stopped: "user" },
        { kind: "assistant", text: "Hel", streaming: false },
        { kind: "notice", text: "You stopped this reply." },
      ],
    ],
  ] as const)("a reply stopped by a new conversation, when %s, stays in its own conversation", async (_case, start, own) => {
    const { controller, sent, stopped, after } = await start();
    const left = controller.snapshot().conversation.id;
    await stopped();
    controller.newConversation();
    await after();
    await sent;
    cloud.release("cancel");
    expect(controller.snapshot().entries).toEqual([]);
    expect(stored(left)?.entries).toMatchObject(own);
  });

  it.each([
    ["accepted", (controller: MainController) => controller.acceptCloudConsent()],
    ["declined", (controller: MainController) => controller.declineCloudConsent()],
  ] as const)("the consent dialog holds every message sent while it is open, in order, when %s", async (answer, give) => {
    core
      .handle("tool_approve", (args) => ({ approvalId: `ap-${args.id}`, expiresAtMs: 0, argsSha256: "x" }))
      .handle("tool_execute", () => ({ ok: true, output: screenshotOutput(1200, 800) }))
      .reply("tray_looking", null);
    const { controller } = await onCloud({ consent: false });
    await controller.attachScreen("screen");
    await controller.send("What is this?", "text");
    expect(controller.snapshot().consentPrompt).toBe(true);
    await controller.send("And that?", "voice");
    cloud.queueRun({ id: "r1", stream: { frames: [{ data: ev.completed("r1", "A chart.") }] } });
    cloud.queueRun({ id: "r2", stream: { frames: [{ data: ev.completed("r2", "A map.") }] } });
    give(controller);
    if (answer === "declined") {
      expect(controller.snapshot().unsent).toBe("What is this?\nAnd that?");
      expect(cloud.requestsTo("POST", /\/messages$/)).toEqual([]);
      return;
    }
    // Each is answered in turn.
    await expect.poll(() => shown(controller).at(-1)).toBe("assistant:A map.");
    expect(shown(controller)).toEqual(["user:What is this?", "capture:", "assistant:A chart.", "user:And that?", "assistant:A map."]);
    expect(controller.snapshot().entries.filter((e) => e.kind === "user")).toMatchObject([{ via: "text" }, { via: "voice" }]);
    const posted = cloud.requestsTo("POST", /\/messages$/).map((r) => r.json as { content: string; imageIds?: string[] });
    expect(posted.map((m) => [m.content, m.imageIds?.length ?? 0])).toEqual([
      ["What is this?", 1],
      ["And that?", 0],
    ]);
  });

  // [the call, the stop, its card's status, arrives after the stop, what the card says]
  it.each([
    ["a call the device runs", "the kill switch", "dispatched", false, "Stopped by the kill switch."],
    ["a card that arrives late", "the kill switch", "pending_approval", true, "Stopped by the kill switch."],
    ["a card that arrives late", "Stop", "pending_approval", true, "Stopped by you."],
  ] as const)("when %s is stopped by %s, its card never waits and says why", async (_call, stop, status, late, says) => {
    core.reply("kill_switch", { rules: {}, killSwitch: true });
    const { controller } = await onCloud();
    const card = ev.toolCall("r1", toolCallRecord("c1", "r1", status));
    const frames = late ? [{ data: ev.delta("r1", "Let me") }, { gate: "late" }, { data: card }] : [{ data: card }];
    cloud.queueRun({ id: "r1", stream: { frames, end: "hold" } });
    cloud.script("POST", /\/runs\/r1\/cancel$/, { hold: "cancel" });
    const sent = controller.send("Open my calendar", "text");
    await expect.poll(() => kinds(controller)).toContain(late ? "assistant" : "tool");
    const stopping = stop === "Stop" ? controller.cancel() : controller.setKillSwitch(true);
    await cloud.whenRequested("POST", /\/runs\/r1\/cancel$/);
    cloud.release("late");
    await expect.poll(() => cards(controller)).toHaveLength(1);
    const stoppedCard = { status: "expired", result: says === null ? null : { error: says } };
    expect(cards(controller)[0]).toMatchObject(stoppedCard);
    cloud.release("cancel");
    await Promise.all([stopping, sent]);
    expect(cards(controller)[0]).toMatchObject(stoppedCard);
  });

  // [how Approve is pressed twice]
  it.each([
    ["at once", (decide: () => Promise<void>) => Promise.all([decide(), decide()])],
    ["one after the other", async (decide: () => Promise<void>) => {
      await decide();
      await decide();
    }],
    ["again after the first failed", async (decide: () => Promise<void>) => {
      cloud.script("POST", /\/decision$/, { status: 500, body: { message: "Try again." } });
      await decide();
      await decide();
    }],
  ] as const)("Approve pressed twice %s on a cloud card records one decision", async (_how, press) => {
    const { controller } = await onCloud();
    cloud.queueRun({
      id: "r1",
      stream: {
        frames: [
          { data: ev.toolCall("r1", toolCallRecord("c1", "r1", "pending_approval")) },
          { gate: "decision:c1" },
          { data: ev.toolResult("r1", toolCallRecord("c1", "r1", "succeeded", { result: { output: "Opened." } })) },
          { data: ev.completed("r1", "Done.") },
        ],
      },
    });
    const sent = controller.send("Open my calendar", "text");
    await pendingCard(controller);
    await press(() => controller.decide("c1", true));
    await sent;
    expect(cloud.decisions).toEqual([{ toolCallId: "c1", decision: "approve" }]);
  });

  it("a cloud link holds only in its workspace: after a change the next message starts a conversation in the new one", async () => {
    const first = signedIn(cloud);
    const { controller } = await onCloud({ account: first });
    cloud.queueRun({ id: "r1", stream: { frames: [{ data: ev.completed("r1", "One.") }] } });
    await controller.send("one", "text");
    const other = cloud.addWorkspace("Other");
    cloud.addAssistant(other, { name: "Helper", model: "claude-sonnet-5-5" });
    await controller.attachSession(signedIn(cloud, { session: { workspaceId: other } }).manager);
    cloud.queueRun({ id: "r2", stream: { frames: [{ data: ev.completed("r2", "Two.") }] } });
    await controller.send("two", "text");
    expect(cloud.requestsTo("POST", /\/conversations$/).map((r) => r.path)).toEqual([
      `/api/v1/workspaces/${first.workspaceId}/conversations`,
      `/api/v1/workspaces/${other}/conversations`,
    ]);
    const linked = controller.snapshot().conversation.cloudConversationId;
    expect(cloud.conversations.get(linked!)?.workspaceId).toBe(other);
    expect(cloud.requestsTo("POST", /\/messages$/).at(-1)?.path).toBe(
      `/api/v1/workspaces/${other}/conversations/${linked}/messages`,
    );
    expect(shown(controller).at(-1)).toBe("assistant:Two.");
  });

  it("a link stored without its workspace goes on in the session's: no second cloud conversation, and Delete deletes the one it has", async () => {
    const account = signedIn(cloud);
    const linked = cloud.addConversation(account.workspaceId);
    // Stored by a build that did not record the workspace of a link.
    const meta = { id: "old", title: "Plans", updatedAt: 1, cloudConversationId: linked };
    storage.setItem(storageKeys.current, "old");
    storage.setItem(`${storageKeys.conversationPrefix}old`, JSON.stringify({ meta, entries: [] }));
    const { controller } = await onCloud({ account });
    cloud.queueRun({ id: "r1", stream: { frames: [{ data: ev.completed("r1", "Again.") }] } });
    await controller.send("again", "text");
    expect(cloud.requestsTo("POST", /\/conversations$/)).toEqual([]);
    expect(cloud.requestsTo("POST", /\/messages$/).map((r) => r.path)).toEqual([
      `/api/v1/workspaces/${account.workspaceId}/conversations/${linked}/messages`,
    ]);
    // The link now names its workspace, as one made today does.
    expect(stored("old")?.meta).toMatchObject({ cloudConversationId: linked, cloudWorkspaceId: account.workspaceId });
    expect(await controller.deleteConversation()).toBeNull();
    expect(cloud.conversations.size).toBe(0);
  });
});

describe("the screen looked at", () => {
  it("stays looked at until the last of two overlapping holds ends", async () => {
    const time = manualClock(0);
    const { controller } = controllerWith([], undefined, { timers: time.timers });
    await controller.init(null);
    await core.whenListening("screen:captured", "main");
    const hold = async () => {
      core.emitTo("main", "screen:captured", { holdMs: 1000 });
      await core.delivered();
    };
    await hold();
    await time.advance(500);
    await hold();
    await time.advance(600);
    expect(controller.snapshot().looking).toBe(true);
    await time.advance(400);
    expect(controller.snapshot().looking).toBe(false);
  });
});
