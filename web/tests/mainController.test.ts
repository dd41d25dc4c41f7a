import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MainController } from "../src/main/controller/mainController";
import { startPanelMirror } from "../src/main/controller/panelMirror";
import { ConversationStore, storageKeys } from "../src/main/conversation/store";
import { ApiError } from "../src/main/cloud/errors";
import type { SessionManager } from "../src/main/cloud/sessionManager";
import { FakeCore } from "../test-support/fakeCore";
import { MemoryStorage } from "../test-support/memoryStorage";
import { says, scriptedModel, type ScriptedStep } from "../test-support/scriptedModel";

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
function controllerWith(steps: ScriptedStep[] = []) {
  const model = scriptedModel(steps);
  const controller = new MainController({
    store: new ConversationStore(() => storage),
    uuid: () => `id-${++ids}`,
    provider: () => model,
    listOllama: async () => ({ running: true, models: [{ name: "qwen3:4b", sizeBytes: 1 }] }),
  });
  return { controller, model };
}

const kinds = (controller: MainController) => controller.snapshot().entries.map((e) => e.kind);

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
    await controller.send("   ", "text");
    expect(model.requests).toHaveLength(0);
    await controller.send("  What is   on my calendar today?  ", "text");
    await controller.send("And tomorrow?", "text");
    const state = controller.snapshot();
    expect(state.conversation.title).toBe("What is on my calendar today?");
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
    expect(controller.snapshot().lookBlocked).toBe("All Mac actions are paused by the kill switch.");
    core.fail("kill_switch", "no core");
    await controller.setKillSwitch(false);
    expect(kinds(controller)).toEqual(["notice"]);
  });

  it("deletes only a conversation the cloud has, and a 404 still removes the local copy", async () => {
    const { controller } = controllerWith([says("Hi.")]);
    await controller.init(null);
    await controller.send("hello", "text");
    expect(await controller.deleteConversation()).toBe("This conversation is not stored in the cloud.");
    const before = controller.snapshot().conversation;
    const gone = { deleteConversation: () => Promise.reject(new ApiError(404, "Not found", null)) };
    const manager = { session: { workspaceId: "w1" }, client: () => gone } as unknown as SessionManager;
    (controller as unknown as { manager: SessionManager }).manager = manager;
    controller["update"]({ conversation: { ...before, cloudConversationId: "c1" } });
    expect(await controller.deleteConversation()).toBeNull();
    expect(controller.snapshot().conversation.id).not.toBe(before.id);
    expect(storage.getItem(`${storageKeys.conversationPrefix}${before.id}`)).toBeNull();
  });
});

describe("assistant panel mirror", () => {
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
});
