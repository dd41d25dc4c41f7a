import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MainController } from "../src/main/controller/mainController";
import { ConversationStore } from "../src/main/conversation/store";
import { ControllerContext } from "../src/main/ui/controllerContext";
import { Home } from "../src/main/ui/Home";
import { FakeCore } from "../test-support/fakeCore";
import { MemoryStorage } from "../test-support/memoryStorage";
import { toolCallRecord } from "../test-support/runEvents";

let core: FakeCore;

const voiceSettings = {
  mode: "push_to_talk",
  sttModel: "base.en",
  ttsVoice: "af_heart",
  ttsSpeed: 1,
  language: "en",
  wakeWordEnabled: false,
  wakeWord: "hey tessik",
  endOfSpeechMs: 700,
  streamSpeech: true,
  bargeIn: false,
  echoCancellation: false,
  showCaptions: false,
};

beforeEach(() => {
  core = new FakeCore()
    .reply("tool_policy_get", { rules: {}, killSwitch: false })
    .reply("voice_status", {
      settings: voiceSettings,
      state: "idle",
      modelsReady: true,
      totalModelBytes: 1,
      installedModelBytes: 1,
      micPermission: "granted",
      onBuiltInSpeakers: false,
    })
    .reply("voice_start", null)
    .reply("voice_push_to_talk", null);
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  cleanup();
  delete window.__TESSIK_SHELL__;
});

async function home(storage = new MemoryStorage()) {
  const controller = new MainController({
    store: new ConversationStore(() => storage),
    listOllama: async () => ({ running: false, models: [] }),
  });
  await controller.init(null);
  await act(async () => {
    render(
      <ControllerContext.Provider value={controller}>
        <Home onSettings={() => undefined} />
      </ControllerContext.Provider>,
    );
  });
  return controller;
}

function toolCall(controller: MainController, id: string) {
  act(() =>
    controller["conversation"].change({
      type: "event",
      event: { type: "tool.call", runId: "r1", toolCall: toolCallRecord(id, "r1", "pending_approval") },
      at: 1,
    }),
  );
}

describe("home screen", () => {
  it("counts the actions waiting for approval, singular then plural", async () => {
    const controller = await home();
    toolCall(controller, "t1");
    expect(screen.getByText("1 action waiting for your approval")).toBeTruthy();
    toolCall(controller, "t2");
    expect(screen.getByText("2 actions waiting for your approval")).toBeTruthy();
  });

  it("holds Space to talk outside the message field only", async () => {
    const controller = await home();
    await act(() => controller.voice.start());
    fireEvent.keyDown(screen.getByLabelText("Message"), { code: "Space", key: " " });
    expect(core.callsOf("voice_push_to_talk")).toEqual([]);
    fireEvent.keyDown(document.body, { code: "Space", key: " " });
    fireEvent.keyDown(document.body, { code: "Space", key: " ", repeat: true });
    fireEvent.keyUp(document.body, { code: "Space", key: " " });
    await act(() => core.delivered());
    expect(core.callsOf("voice_push_to_talk")).toEqual([{ pressed: true }, { pressed: false }]);
  });
});

describe("conversation delete dialog", () => {
  it("cannot be closed while it deletes, and closes when done", async () => {
    const storage = new MemoryStorage();
    const meta = { id: "c1", title: "Plans", updatedAt: 1, cloudConversationId: "cloud-1" };
    storage.setItem("tessik.current", "c1");
    storage.setItem("tessik.conversation.c1", JSON.stringify({ meta, entries: [] }));
    const controller = await home(storage);
    let finish: (message: string | null) => void = () => undefined;
    controller.deleteConversation = () => new Promise((resolve) => (finish = resolve));
    fireEvent.click(screen.getByRole("button", { name: "Delete" }));
    const dialog = screen.getByRole("dialog", { name: "Delete this conversation?" });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Delete conversation" })));
    expect(screen.getByRole("button", { name: "Deleting…" })).toBeTruthy();
    fireEvent.keyDown(dialog, { key: "Escape" });
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("dialog")).toBeTruthy();
    await act(async () => finish(null));
    expect(screen.queryByRole("dialog")).toBeNull();
  });
});
