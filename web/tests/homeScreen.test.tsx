import { act, cleanup, fireEvent, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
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

  // The card's sentence once the window is known.
  async function sentence(window = "XTerm") {
    const said = screen.getByLabelText("What this call does");
    await vi.waitFor(() => expect(said.textContent).toContain(window));
    return said;
  }

  it.each([
    [
      "ui_type",
      { text: "echo first line", pressEnter: true },
      "Types “echo first line”, then presses Return into XTerm — “bash” (window 0x7), which is brought to the front first (Tessik's own window has the focus).",
    ],
    ["press_keys", { shortcut: "cmd+shift+t" }, "Presses Ctrl+Shift+T in XTerm — “bash” (window 0x7), which is brought to the front first (Tessik's own window has the focus)."],
    ["ui_click", { label: "OK", role: "AXButton" }, "Clicks the button labelled “OK” in XTerm — “bash” (window 0x7), which is brought to the front first (Tessik's own window has the focus)."],
  ])("%s: names the action and the window above Approve, the arguments below", async (tool, args, summary) => {
    core.reply("input_target", terminal);
    const controller = await home();
    pendingCall(controller, tool, args);
    await act(() => core.whenCalled("input_target"));
    const said = await sentence();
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
    ["another window", editor, "into Text Editor — “notes.txt” (window 0x8).", { window: 8, key: "k8" }],
    ["another program's window under the same id", impostor, "into XTerm — “root@server” (window 0x7).", { window: 7, key: "k7b" }],
  ])("approves for the window it named, and shows %s before approving", async (_, now, shown, approved) => {
    core.reply("input_target", terminal);
    const controller = await home();
    const decided: unknown[][] = [];
    controller.decide = async (...args: unknown[]) => {
      decided.push(args);
    };
    pendingCall(controller, "ui_type", { text: "ls" });
    await act(() => core.whenCalled("input_target"));
    await sentence("“bash”");

    core.reply("input_target", now);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Approve" })));
    expect(decided).toEqual([]);
    expect(screen.getByRole("status").textContent).toContain("changed");
    expect(screen.getByLabelText("What this call does").textContent).toContain(shown);

    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Approve" })));
    expect(decided).toEqual([["t1", true, approved]]);
  });

  // What the shell runs on Return is read whole before Approve: in a box of
  // its own above it that wraps and scrolls, its length in the sentence.
  it("shows a long text whole above Approve, wrapped and scrolling within the card, with its length", async () => {
    core.reply("input_target", terminal);
    const controller = await home();
    const text = `${"echo safe; ".repeat(272)}rm -rf ~/w`;
    expect(text).toHaveLength(3_002);
    pendingCall(controller, "ui_type", { text, pressEnter: true });
    await act(() => core.whenCalled("input_target"));
    expect((await sentence()).textContent).toBe(
      "Types the text below (3,002 characters), then presses Return into XTerm — “bash” (window 0x7), which is brought to the front first (Tessik's own window has the focus).",
    );
    const box = screen.getByRole("region", { name: "Text to type" });
    expect(box.textContent).toBe(text);
    expect(box.className).toMatch(/\bmax-h-\d+\b/);
    expect(box.className).toMatch(/\boverflow-y-auto\b/);
    expect(box.className).toMatch(/\bwhitespace-pre-wrap\b/);
    expect(box.className).toContain("[overflow-wrap:anywhere]");
    const approve = screen.getByRole("button", { name: "Approve" });
    expect(box.compareDocumentPosition(approve) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  // A typed text, a label or a window's title that holds a bidirectional
  // override cannot turn the card's own words around: the override is shown
  // as a mark, and each text from elsewhere is isolated from the sentence.
  it.each([
    ["the typed text", "ui_type", { text: "ls \u202enruteR", pressEnter: true }, terminal, "Types “ls [U+202E]nruteR”, then presses Return into XTerm"],
    ["a label", "ui_click", { label: "OK\u202e", role: "AXButton" }, terminal, "Clicks the button labelled “OK[U+202E]” in XTerm"],
    ["a window's title", "press_keys", { shortcut: "ctrl+c" }, { ...terminal, title: "\u2067bash\u202e" }, "Presses Ctrl+C in XTerm — “[U+2067]bash[U+202E]” (window 0x7)"],
  ])("%s with a bidi override cannot reorder the sentence", async (_, tool, args, target, begins) => {
    core.reply("input_target", target);
    const controller = await home();
    pendingCall(controller, tool, args);
    await act(() => core.whenCalled("input_target"));
    const said = await sentence();
    expect(said.textContent?.startsWith(begins)).toBe(true);
    expect(said.textContent).not.toMatch(/[\u202a-\u202e\u2066-\u2069]/);
    // Every text from elsewhere sits in an isolate of its own.
    const isolated = [...said.querySelectorAll("bdi")].map((bdi) => bdi.textContent);
    expect(isolated.length).toBeGreaterThan(0);
    for (const text of isolated) expect(said.textContent).toContain(text);
    expect([...said.childNodes].filter((n) => n.nodeType === Node.TEXT_NODE).map((n) => n.textContent).join(""))
      .not.toMatch(/U\+202E|U\+2067/);
  });

  // Two terminals of one application, both showing "bash": the card says
  // which one.
  it("tells apart two windows with the same application and title", async () => {
    const twin = { ...terminal, window: 0x3a00007, key: "k-twin" };
    const said: string[] = [];
    for (const target of [terminal, twin]) {
      core.reply("input_target", target);
      const controller = await home();
      pendingCall(controller, "press_keys", { shortcut: "ctrl+c" });
      await act(() => core.whenCalled("input_target"));
      said.push((await sentence()).textContent ?? "");
      cleanup();
    }
    expect(said[0]).toContain("XTerm — “bash”");
    expect(said[1]).toContain("XTerm — “bash”");
    expect(said[0]).not.toBe(said[1]);
    expect(said[1]).toContain("(window 0x3a00007)");
  });

  it("says before Approve that a call with no window to receive it will be refused", async () => {
    core.reply("input_target", null);
    const controller = await home();
    pendingCall(controller, "press_keys", { shortcut: "ctrl+s" });
    await act(() => core.whenCalled("input_target"));
    await sentence("No application window");
    const refusal = screen.getByText(/this call will be refused/);
    expect(refusal.textContent).toContain("No other application's window is open to receive the input");
    expect(refusal.compareDocumentPosition(screen.getByRole("button", { name: "Approve" })) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  it("shows a text with a line break as it is, and that it will be refused", async () => {
    core.reply("input_target", terminal);
    const controller = await home();
    pendingCall(controller, "ui_type", { text: "echo first line\nrm -i ~/notes.txt", pressEnter: true });
    await act(() => core.whenCalled("input_target"));
    const said = await sentence();
    expect(said.textContent).toContain("Types “echo first line\u21b5rm -i ~/notes.txt”");
    expect(screen.getByText(/this call will be refused/)).toBeTruthy();
  });
});

// A call that writes says, above Approve and in this computer's words, what
// it writes and all of where: a new file, or one of N bytes replaced, as
// the core's own checks find it; a call the tool will refuse says so and
// why before anything is approved.
describe("a write's approval card", () => {
  const path = "/home/ana/Documents/Work/reports/2026/december/out.txt";
  const preview = { path, contentBytes: 5, replacesBytes: null, refusal: null };

  function pendingCall(controller: MainController, tool: string, args: unknown) {
    act(() =>
      controller["conversation"].change({
        type: "event",
        event: { type: "tool.call", runId: "r1", toolCall: toolCallRecord("t1", "r1", "pending_approval", { tool, args }) },
        at: 1,
      }),
    );
  }

  async function sentence(settled: RegExp = /^(Creates|Replaces|Asks)/) {
    const said = screen.getByLabelText("What this call does");
    await vi.waitFor(() => expect(said.textContent).toMatch(settled));
    return said;
  }

  it.each([
    ["creates", preview, `Creates a new file at ${path} with “hello” (5 characters).`, null],
    [
      "replaces",
      { ...preview, replacesBytes: 1234 },
      `Replaces a file of 1,234 bytes at ${path} with “hello” (5 characters).`,
      null,
    ],
    [
      "is refused before Approve",
      { ...preview, path: "/etc/cron.d/out.txt", refusal: "path is outside the folders allowed on this Mac" },
      "Asks to write “hello” (5 characters) to /etc/cron.d/out.txt.",
      "This call will be refused before anything is written: the file is outside the folders you allow Tessik to use.",
    ],
  ])("a file that the call %s: the whole path, what it writes, above Approve", async (_, reply, said, refused) => {
    core.reply("tool_write_preview", reply);
    const opened: (string | undefined)[] = [];
    const controller = await home(new MemoryStorage(), (focus) => opened.push(focus));
    pendingCall(controller, "write_text_file", { path, content: "hello" });
    expect(await core.whenCalled("tool_write_preview")).toEqual({ args: { path, content: "hello" } });
    const shown = await sentence();
    expect(shown.textContent).toBe(said);
    const approve = screen.getByRole("button", { name: "Approve" });
    expect(shown.compareDocumentPosition(approve) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
    const refusal = screen.queryByText(/will be refused/);
    expect(refusal?.textContent?.replace("Choose allowed folders", "") ?? null).toBe(refused);
    if (refusal) {
      expect(refusal.compareDocumentPosition(approve) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
      fireEvent.click(screen.getByRole("button", { name: "Choose allowed folders" }));
      expect(opened).toEqual(["allowed-folders"]);
    }
  });

  it("says what it writes when the core cannot look at the file", async () => {
    core.fail("tool_write_preview", "Command tool_write_preview not found");
    const controller = await home();
    pendingCall(controller, "write_text_file", { path, content: "hello" });
    expect((await sentence(/could not/)).textContent).toBe(
      `Writes “hello” (5 characters) to ${path} (Tessik could not look at the file: Command tool_write_preview not found).`,
    );
  });

  it("shows a long text whole in a box that wraps and scrolls, and a path with an override as marks", async () => {
    const odd = "/home/ana/Work/\u202etxt.exe";
    const content = "line one\n".repeat(400);
    core.reply("tool_write_preview", { path: odd, contentBytes: 3600, replacesBytes: null, refusal: null });
    const controller = await home();
    pendingCall(controller, "write_text_file", [odd, content]);
    const shown = await sentence();
    expect(shown.textContent).toBe("Creates a new file at /home/ana/Work/[U+202E]txt.exe with the text below (3,600 characters).");
    expect(shown.querySelector("bdi")?.textContent).toBe("/home/ana/Work/[U+202E]txt.exe");
    const box = screen.getByRole("region", { name: "Text to write" });
    expect(box.textContent).toBe(content);
    expect(box.className).toMatch(/\boverflow-y-auto\b/);
    expect(box.compareDocumentPosition(screen.getByRole("button", { name: "Approve" })) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
  });

  // The file appeared between the card and Approve: the card says so and
  // the person approves what it says now.
  it("looks again on Approve and approves only what the card says", async () => {
    core.reply("tool_write_preview", preview);
    const controller = await home();
    const decided: unknown[][] = [];
    controller.decide = async (...args: unknown[]) => {
      decided.push(args);
    };
    pendingCall(controller, "write_text_file", { path, content: "hello" });
    await sentence(/^Creates/);
    core.reply("tool_write_preview", { ...preview, replacesBytes: 10 });
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Approve" })));
    expect(decided).toEqual([]);
    expect(screen.getByRole("status").textContent).toContain("changed");
    expect((await sentence()).textContent).toMatch(/^Replaces a file of 10 bytes at /);
    await act(async () => fireEvent.click(screen.getByRole("button", { name: "Approve" })));
    expect(decided).toEqual([["t1", true]]);
  });

  it.each([
    ["a text", { text: "hello" }, "Puts “hello” (5 characters) on the clipboard, in place of what is there.", null],
    [
      "too long a text",
      ["x".repeat(100_001)],
      "Puts the text below (100,001 characters) on the clipboard, in place of what is there.",
      "This call will be refused: the text is longer than 100,000 characters, the most the clipboard tool takes.",
    ],
  ])("the clipboard: %s", async (_, args, said, refused) => {
    const controller = await home();
    pendingCall(controller, "write_clipboard", args);
    expect((await sentence(/^Puts/)).textContent).toBe(said);
    expect(screen.queryByText(/will be refused/)?.textContent ?? null).toBe(refused);
  });
});

// The other tools that change something had their arguments alone on the
// card: each now says what it does above Approve, the texts it got shown
// with their marks.
describe("a change's approval card", () => {
  it.each([
    ["open_url", { url: "https://example.org/a?b=1" }, "Opens https://example.org/a?b=1 in your web browser."],
    ["quit_app", ["Text Editor"], "Quits “Text Editor” (its windows are asked to close)."],
    ["system_setting", { setting: "volume", value: 30 }, "Sets “volume” to “30”."],
    [
      "mail_send",
      { to: ["ana@example.org", "bo@example.org"], subject: "Re: \u202eplan", body: "Yes.", cc: ["cy@example.org"] },
      "Sends an e-mail to ana@example.org, bo@example.org (copy to cy@example.org) with the subject “Re: [U+202E]plan”: “Yes.”.",
    ],
    [
      "messages_send",
      { to: "+1 555 0100", text: "z".repeat(200) },
      `Sends a message to +1 555 0100: “${"z".repeat(160)}…” (200 characters in all).`,
    ],
  ])("%s says what it does above Approve", async (tool, args, said) => {
    const controller = await home();
    act(() =>
      controller["conversation"].change({
        type: "event",
        event: { type: "tool.call", runId: "r1", toolCall: toolCallRecord("t1", "r1", "pending_approval", { tool, args }) },
        at: 1,
      }),
    );
    const sentence = screen.getByLabelText("What this call does");
    expect(sentence.textContent).toBe(said);
    const approve = screen.getByRole("button", { name: "Approve" });
    expect(sentence.compareDocumentPosition(approve) & Node.DOCUMENT_POSITION_FOLLOWING).toBeTruthy();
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
