import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MainController } from "../src/main/controller/mainController";
import { ConversationStore } from "../src/main/conversation/store";
import { ControllerContext } from "../src/main/ui/controllerContext";
import { Home } from "../src/main/ui/Home";
import { startPanelMirror } from "../src/main/controller/panelMirror";
import { App } from "../src/main/App";
import { computerStatus } from "../test-support/coreStatus";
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

const voiceStatusReply = {
  settings: voiceSettings,
  state: "idle",
  modelsReady: true,
  totalModelBytes: 1,
  installedModelBytes: 1,
  micPermission: "granted",
  onBuiltInSpeakers: false,
};

beforeEach(() => {
  core = new FakeCore()
    .reply("tool_policy_get", { rules: {}, killSwitch: false })
    .reply("voice_status", voiceStatusReply)
    .reply("voice_start", null)
    .reply("voice_push_to_talk", null);
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  cleanup();
  delete window.__TESSIK_SHELL__;
});

async function home(storage = new MemoryStorage(), onSettings: (focus?: string) => void = () => undefined) {
  const controller = new MainController({
    store: new ConversationStore(() => storage),
    listOllama: async () => ({ running: false, models: [] }),
  });
  await controller.init(null);
  await act(async () => {
    render(
      <ControllerContext.Provider value={controller}>
        <Home onSettings={onSettings} />
      </ControllerContext.Provider>,
    );
  });
  return controller;
}

// The window's whole page, signed out to the local model and set up, with
// the settings screen's code loaded (it is loaded apart from the page).
async function wholePage() {
    const storage = new MemoryStorage();
    storage.setItem("tessik.prefs", JSON.stringify({ offline: true, setupDone: true }));
    core.reply("session_load", null);
    const controller = new MainController({
      store: new ConversationStore(() => storage),
      listOllama: async () => ({ running: false, models: [] }),
    });
    render(
      <ControllerContext.Provider value={controller}>
        <App controller={controller} />
      </ControllerContext.Provider>,
    );
    // The settings screen is loaded apart from the page: have it loaded.
    await import("../src/main/ui/settings/Settings");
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

// Rules that did not read hold every action: the banner says why, names the
// file and the place, and goes once Resume has read the file.
describe("the paused banner", () => {
  const path = "/home/u/.config/com.tessik.desktop/policy.json";
  const unread = "policy file is invalid: trailing comma at line 3 column 1";
  const blocked = { rules: {}, killSwitch: true, policyFile: { path, unread, unknownTools: [] } };

  it("says why actions are paused until the rules file reads", async () => {
    core.reply("tool_policy_get", blocked).fail("kill_switch", `Actions stay paused: ${path} could not be read (${unread}).`);
    await home();
    const banner = () => screen.queryByRole("region", { name: "Why actions are paused" });
    expect(banner()?.textContent).toContain(path);
    expect(banner()?.textContent).toContain(unread);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Actions paused · Resume" }));
      await core.whenCalled("kill_switch");
    });
    expect(core.callsOf("kill_switch")).toEqual([{ enabled: false }]);
    expect(banner()).not.toBeNull();

    // Corrected, the file is read on the next Resume.
    const resumed = { rules: { read_clipboard: "deny" }, killSwitch: false };
    core.reply("kill_switch", resumed).reply("tool_policy_get", resumed);
    await act(async () => {
      fireEvent.click(screen.getByRole("button", { name: "Actions paused · Resume" }));
      await core.delivered();
    });
    expect(banner()).toBeNull();
    expect(screen.getByRole("button", { name: "Stop all actions" })).toBeTruthy();
  });
});

describe("the home screen's ways out", () => {
  it.each([
    ["no tray host", { trayHost: false, assistantShortcut: "Ctrl+Alt+Space" }, true],
    ["the panel's shortcut held by dictation", { trayHost: true, assistantShortcut: null }, true],
    ["a tray and a free shortcut", { trayHost: true, assistantShortcut: "Ctrl+Alt+Space" }, false],
  ])("offers the assistant panel with %s: %s", async (_, computer, offered) => {
    core.reply("status", computerStatus(computer)).reply("assistant_toggle", null);
    await home();
    const button = screen.queryByRole("button", { name: "Assistant panel" });
    expect(button !== null).toBe(offered);
    if (!button) return;
    await act(async () => {
      fireEvent.click(button);
      await core.whenCalled("assistant_toggle");
    });
    expect(core.callsOf("assistant_toggle", "main")).toHaveLength(1);
  });

  it("points a failed start of voice without its speech models to them, by name", async () => {
    core.reply("voice_status", { ...voiceStatusReply, modelsReady: false }).fail("voice_start", "model silero-vad is not downloaded");
    const opened: (string | undefined)[] = [];
    const controller = await home(new MemoryStorage(), (focus) => opened.push(focus));
    expect(screen.queryByRole("button", { name: "Set up the speech models" })).toBeNull();
    await act(() => controller.voice.start());
    expect(screen.getByText("The voice-activity model (Silero) is not downloaded yet: download it in Settings > Voice")).toBeTruthy();
    fireEvent.click(screen.getByRole("button", { name: "Set up the speech models" }));
    expect(opened).toEqual(["speech-models"]);
  });

  it("points a file refused outside the allowed folders to them, beside the tool's reply in this computer's words", async () => {
    const opened: (string | undefined)[] = [];
    const controller = await home(new MemoryStorage(), (focus) => opened.push(focus));
    const refused = "path is outside the folders allowed on this Mac";
    act(() => {
      for (const [id, error] of [
        ["t1", refused],
        ["t2", "the file is too large"],
      ])
        controller["conversation"].change({
          type: "event",
          event: {
            type: "tool.result",
            runId: "r1",
            toolCall: toolCallRecord(id, "r1", "failed", { tool: "read_text_file", result: { error } }),
          },
          at: 1,
        });
    });
    // The card says it the way it is true here; the run keeps the tool's
    // own wording, which is what the model was answered with.
    expect(screen.getByText("path is outside the folders allowed on this computer")).toBeTruthy();
    expect(screen.queryByText(refused)).toBeNull();
    const kept = controller.snapshot().entries.find((e) => e.id === "t1");
    expect(kept?.kind === "tool" && kept.result).toEqual({ error: refused });
    const pointers = screen.getAllByRole("button", { name: "Choose allowed folders" });
    expect(pointers).toHaveLength(1);
    fireEvent.click(pointers[0]);
    expect(opened).toEqual(["allowed-folders"]);
  });

  it("names why a call was refused, beside the reply the model got", async () => {
    const controller = await home();
    const reply = 'Tool "open_app" is not available to this assistant.';
    act(() =>
      controller["conversation"].change({
        type: "event",
        event: {
          type: "tool.result",
          runId: "r1",
          toolCall: toolCallRecord("t1", "r1", "failed", {
            result: { error: reply },
            cause: "All Mac actions are paused by the kill switch.",
          }),
        },
        at: 1,
      }),
    );
    expect(screen.getByText(reply)).toBeTruthy();
    expect(screen.getByText("All actions on this computer are paused by the kill switch.")).toBeTruthy();
  });
});

describe("a tool card in this computer's words", () => {
  const show = (controller: MainController, id: string, fields: Parameters<typeof toolCallRecord>[3]) =>
    act(() =>
      controller["conversation"].change({
        type: "event",
        event: { type: "tool.result", runId: "r1", toolCall: toolCallRecord(id, "r1", "succeeded", fields) },
        at: 1,
      }),
    );

  it("says what a tool that changes something did in this computer's words, and shows what a tool read as it came", async () => {
    const controller = await home();
    const pressed = 'Pressed AXButton "Press me" in Button.py';
    show(controller, "t1", { tool: "ui_click", risk: "write", args: { title: "Press me" }, result: { output: pressed } });
    show(controller, "t2", { tool: "read_clipboard", risk: "read", args: {}, result: { output: "AXButton on this Mac" } });
    expect(screen.getByText('Pressed button "Press me" in Button.py')).toBeTruthy();
    expect(screen.getByText("AXButton on this Mac")).toBeTruthy();
    // The run keeps the tool's own wording, which is what the model got.
    const kept = controller.snapshot().entries.find((e) => e.id === "t1");
    expect(kept?.kind === "tool" && kept.result).toEqual({ output: pressed });
  });

  // [the accessibility permission's state, or a core that cannot say; the card names it]
  it.each([
    ["granted", true, false],
    ["denied", true, true],
    ["unknown to the core", false, true],
  ] as const)("names the permission an input tool needs only when it is missing: %s", async (state, readable, named) => {
    if (readable) core.reply("permissions_status", [{ kind: "accessibility", state }]);
    else core.fail("permissions_status", "no core");
    const controller = await home();
    act(() =>
      controller["conversation"].change({
        type: "event",
        event: { type: "tool.call", runId: "r1", toolCall: toolCallRecord("t1", "r1", "pending_approval", { tool: "ui_type", args: { text: "hi" } }) },
        at: 1,
      }),
    );
    await act(() => core.whenCalled("permissions_status"));
    await act(async () => undefined);
    expect(screen.queryByText("Needs permission: accessibility") !== null).toBe(named);
  });
});

// An input tool's card says what will happen and where before Approve, in
// this computer's words; the approval names that window, and a window that
// changed meanwhile is shown before anything is approved.
describe("an input tool's approval card", () => {
  const terminal = { window: 7, app: "XTerm", title: "bash", broughtForward: true, key: "k7" };
  const editor = { window: 8, app: "Text Editor", title: "notes.txt", broughtForward: false, key: "k8" };
  // Another program's terminal that took the closed one's id.
  const impostor = { window: 7, app: "XTerm", title: "root@server", broughtForward: false, key: "k7b" };

  function pendingCall(controller: MainController, tool: string, args: Record<string, unknown>) {
    act(() =>
      controller["conversation"].change({
        type: "event",
        event: { type: "tool.call", runId: "r1", toolCall: toolCallRecord("t1", "r1", "pending_approval", { tool, args }) },
        at: 1,
      }),
    );
  }

  it.each([
    [
      "ui_type",
      { text: "echo first line", pressEnter: true },
      "Types “echo first line”, then presses Return into XTerm — “bash”, which is brought to the front first (Tessik's own window has the focus).",
    ],
    ["press_keys", { shortcut: "cmd+shift+t" }, "Presses Ctrl+Shift+T in XTerm — “bash”, which is brought to the front first (Tessik's own window has the focus)."],
    ["ui_click", { label: "OK", role: "AXButton" }, "Clicks the button labelled “OK” in XTerm — “bash”, which is brought to the front first (Tessik's own window has the focus)."],
  ])("%s: names the action and the window above Approve, the arguments below", async (tool, args, summary) => {
    core.reply("input_target", terminal);
    const controller = await home();
    pendingCall(controller, tool, args);
    await act(() => core.whenCalled("input_target"));
    const said = await screen.findByText(/in XTerm|into XTerm/);
    expect(said.textContent).toBe(summary);
    const approve = screen.getByRole("button", { name: "Approve" });
    const card = screen.getByRole("article", { name: `Tool ${tool}` });
    const argsBlock = card.querySelector("pre")!;
    // Tool name, summary and Approve come first; the arguments follow.
    expect(said.compareDocumentPosition(approve) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    expect(approve.compareDocumentPosition(argsBlock) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  // The person went to the editor and came back; or the terminal shown
  // closed and another program's took its id. Approve asks again, shows the
  // window that would get the input, and approves it only when asked again.
  it.each([
    ["another window", editor, "into Text Editor — “notes.txt”.", { window: 8, key: "k8" }],
    ["another program's window under the same id", impostor, "into XTerm — “root@server”.", { window: 7, key: "k7b" }],
  ])("approves for the window it named, and shows %s before approving", async (_, now, shown, approved) => {
    core.reply("input_target", terminal);
    const controller = await home();
    const decided: unknown[][] = [];
    controller.decide = async (...args: unknown[]) => {
      decided.push(args);
    };
    pendingCall(controller, "ui_type", { text: "ls" });
    await act(() => core.whenCalled("input_target"));
    await screen.findByText(/into XTerm — “bash”/);

    core.reply("input_target", now);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Approve" })));
    expect(decided).toEqual([]);
    expect(screen.getByRole("status").textContent).toContain("changed");
    expect(screen.getByLabelText("What this call does").textContent).toContain(shown);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Approve" })));
    expect(decided).toEqual([["t1", true, approved]]);
  });

  it("begins a long text and keeps Approve close", async () => {
    core.reply("input_target", terminal);
    const controller = await home();
    pendingCall(controller, "ui_type", { text: "a".repeat(2000), pressEnter: true });
    await act(() => core.whenCalled("input_target"));
    const said = await screen.findByText(/into XTerm/);
    expect(said.textContent).toBe(
      `Types “${"a".repeat(160)}…” (2,000 characters in all), then presses Return into XTerm — “bash”, which is brought to the front first (Tessik's own window has the focus).`,
    );
  });

  it("shows a text with a line break as it is, and that it will be refused", async () => {
    core.reply("input_target", terminal);
    const controller = await home();
    pendingCall(controller, "ui_type", { text: "echo first line\nrm -i ~/notes.txt", pressEnter: true });
    await act(() => core.whenCalled("input_target"));
    const said = await screen.findByText(/into XTerm/);
    expect(said.textContent).toContain("Types “echo first line\u21b5rm -i ~/notes.txt”");
    expect(screen.getByText(/this call will be refused/)).toBeTruthy();
  });
});

// The local model (qwen3:4b, the default) cannot read images: Teach me and
// Look at my screen, asked for from the tray or the panel, say so where the
// person is taken, with what to do.
describe("asked to look or teach while the model cannot read images", () => {
  const advice = "Install an Ollama model whose capabilities include vision.";
  // The panel queues the command; the core says so to the main page, which
  // takes it and shows its window.
  const fromPanel = (controller: MainController, kind: string) => async () => {
    stops.push(startPanelMirror(controller));
    core.reply("assistant_take_commands", [{ kind }]);
    await core.whenListening("assistant:command-ready", "main");
    core.emit("assistant:command-ready");
    await core.whenCalled("show_window");
    await core.delivered();
  };
  const stops: (() => void)[] = [];
  afterEach(() => {
    for (const stop of stops.splice(0)) stop();
  });

  beforeEach(() => {
    core
      .reply("tool_policy_get", { rules: { point_on_screen: "allow" }, killSwitch: false })
      .reply("show_window", null)
      .reply("assistant_hide", null);
  });

  it.each([
    ["the tray", (_: MainController) => async () => {
      await core.whenListening("walkthrough:open", "main");
      core.emit("walkthrough:open");
      await core.delivered();
    }],
    ["the panel", (controller: MainController) => fromPanel(controller, "teach")],
  ])("Teach me from %s says why it cannot start", async (_, ask) => {
    const opened: (string | undefined)[] = [];
    const controller = await home(new MemoryStorage(), (focus) => opened.push(focus));
    expect(screen.queryByRole("alert")).toBeNull();
    await act(ask(controller));
    expect(screen.getByRole("alert").textContent).toBe(
      `Teach me needs a model that can read images. qwen3:4b cannot read images. ${advice}`,
    );
    fireEvent.click(screen.getByRole("button", { name: "Open Settings" }));
    expect(opened).toEqual([undefined]);
    fireEvent.click(screen.getByRole("button", { name: "Close" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("Teach me from the tray while Settings is up brings the home screen back to say why", async () => {
    await wholePage();
    fireEvent.click(await screen.findByRole("button", { name: "Settings" }, { timeout: 15_000 }));
    await screen.findByRole("button", { name: "Done" }, { timeout: 15_000 });
    await act(async () => {
      await core.whenListening("walkthrough:open", "main");
      core.emit("walkthrough:open");
      await core.delivered();
    });
    const alerts = await screen.findAllByRole("alert");
    expect(alerts.map((a) => a.textContent)).toContain(
      `Teach me needs a model that can read images. qwen3:4b cannot read images. ${advice}`,
    );
    expect(screen.queryByRole("button", { name: "Done" })).toBeNull();
  });

  it("Look at my screen from the panel says the model cannot read images, not that the capture failed", async () => {
    const controller = await home();
    await act(fromPanel(controller, "look"));
    expect(screen.getByRole("alert").textContent).toBe(`Look at this is unavailable: qwen3:4b cannot read images. ${advice}`);
    expect(screen.queryByText(/Could not capture the screen/)).toBeNull();
    expect(core.callsOf("tool_execute")).toEqual([]);
    fireEvent.click(screen.getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByRole("alert")).toBeNull();
  });

  it("a look refused while blocked is not shown as a failed capture once the block has lifted", async () => {
    const controller = await home();
    await act(fromPanel(controller, "look"));
    expect(screen.getByRole("alert").textContent).toBe(`Look at this is unavailable: qwen3:4b cannot read images. ${advice}`);
    // The model turns out to read images after all.
    const { localModel, ollamaUrl } = controller["store"].model.settings.prefs;
    act(() => controller["store"].dispatch({ type: "settings/vision", check: { ok: true }, model: localModel, ollamaUrl }));
    expect(screen.queryByRole("alert")).toBeNull();
    expect(screen.queryByText(/Could not capture the screen/)).toBeNull();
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

describe("the message being typed", () => {
  // The window's page, past boot, on the home screen.
  async function page() {
    const controller = await wholePage();
    await screen.findByLabelText("Message", {}, { timeout: 15_000 });
    return controller;
  }

  const message = () => screen.getByLabelText<HTMLInputElement>("Message");
  const done = async () => {
    fireEvent.click(await screen.findByRole("button", { name: "Done" }, { timeout: 15_000 }));
    await screen.findByLabelText("Message");
  };

  it.each([
    ["Settings", async () => fireEvent.click(screen.getByRole("button", { name: "Settings" }))],
    [
      "Set up the speech models",
      async (controller: MainController) => {
        await act(() => controller.voice.start());
        fireEvent.click(screen.getByRole("button", { name: "Set up the speech models" }));
      },
    ],
  ])("stays in the field across a trip through %s", async (_, leave) => {
    core.reply("voice_status", { ...voiceStatusReply, modelsReady: false }).fail("voice_start", "model silero-vad is not downloaded");
    const controller = await page();
    fireEvent.change(message(), { target: { value: "draft to keep" } });
    await leave(controller);
    expect(screen.queryByLabelText("Message")).toBeNull();
    await done();
    expect(message().value).toBe("draft to keep");
  });

  // A message given back (its screenshot was not sent) while Settings is up:
  // [what was typed before, what the field shows back home]
  it.each([
    ["", "given back"],
    ["typed since", "typed since"],
  ])("given back while Settings is up, with %j typed, the field shows %j", async (typed, shown) => {
    const controller = await page();
    fireEvent.change(message(), { target: { value: typed } });
    fireEvent.click(screen.getByRole("button", { name: "Settings" }));
    await screen.findByRole("button", { name: "Done" }, { timeout: 15_000 });
    act(() => controller["conversation"].setUnsent("given back"));
    await done();
    expect(message().value).toBe(shown);
    expect(controller.snapshot().unsent).toBeNull();
  });
});
