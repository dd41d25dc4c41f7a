// The words table, checked once: it agrees with the desktop's, what it
// gives is final, other words stay whole, and no page shows a word that is
// only true on a Mac, whichever of its screens is up.

import { act, cleanup, render } from "@testing-library/react";
import type { ReactNode } from "react";
import { afterEach, describe, expect, it } from "vitest";
import { AssistantPanel } from "../src/assistant/AssistantPanel";
import { HudStrip } from "../src/hud/HudStrip";
import { MainController } from "../src/main/controller/mainController";
import { Home } from "../src/main/ui/Home";
import { Setup } from "../src/main/ui/Setup";
import { SignIn } from "../src/main/ui/SignIn";
import { DeviceAgentSection } from "../src/main/ui/settings/DeviceAgent";
import { LocalRouterSection } from "../src/main/ui/settings/LocalRouter";
import Settings from "../src/main/ui/settings/Settings";
import { PointerOverlay } from "../src/pointer/PointerOverlay";
import { defaultDictationSettings } from "../src/shared/contracts";
import { forPerson, wordsTable } from "../src/shared/words";
import { WalkthroughStrip } from "../src/walkthrough/WalkthroughStrip";
import { computerStatus } from "../test-support/coreStatus";
import { FakeCore } from "../test-support/fakeCore";
import { showOnMainPage } from "../test-support/mainScreen";
import { cppWordsTable } from "../test-support/repoSources";
import { toolCallRecord } from "../test-support/runEvents";
import { voiceStatus } from "../test-support/voiceStatus";

// Words that name what this computer does not have.
const macOnly = /(?<![A-Za-z])Mac(?![A-Za-z])|macOS|Keychain|System Settings|menu bar|[⌘⌥⌃⇧]/g;

describe("the words table", () => {
  it("holds every row of the desktop's table, in the same order", () => {
    const desktop = cppWordsTable();
    const positions = desktop.map((row) => wordsTable.findIndex((r) => r.from === row.from));
    expect(desktop.filter((_, i) => positions[i] < 0)).toEqual([]);
    desktop.forEach((row, i) => expect(wordsTable[positions[i]].to, row.from).toBe(row.to));
    expect(positions).toEqual([...positions].sort((a, b) => a - b));
  });

  it("gives final texts: a second pass changes nothing", () => {
    for (const { to } of wordsTable) expect(forPerson(to), to).toBe(to);
    for (const { from } of wordsTable) expect(forPerson(forPerson(from))).toBe(forPerson(from));
  });

  it.each([
    ["⛔ Pause all Mac actions (⌘⇧Esc)", "⛔ Pause all actions on this computer (Ctrl+Shift+Escape)"],
    ["Talk to your Mac.", "Talk to your computer."],
    ["It stays in the macOS Keychain; only its last four characters are shown.", "It stays in the keyring; only its last four characters are shown."],
    ["Mac actions are paused. Resume them from the tray or in Tessik.", "Actions on this computer are paused. Resume them in Tessik."],
    ["Pause every Mac action immediately", "Pause every action on this computer immediately"],
    ["Paused on the Mac's built-in speakers", "Paused on this computer's built-in speakers"],
    ["macOS permissions", "Permissions"],
    ["Needs macOS permission: accessibility", "Needs permission: accessibility"],
    ["My Mac", "My computer"],
    // Other words stay whole, and so does what is not the table's.
    ["the Machine and the iMac, a Macintosh", "the Machine and the iMac, a Macintosh"],
    ["Kill switch on: Mac actions stopped", "Kill switch on: actions on this computer stopped"],
    ["", ""],
  ])("%j", (text, shown) => {
    expect(forPerson(text)).toBe(shown);
  });
});

// Everything a person reads of what is rendered: the text, the labels and
// hints only a pointer or a screen reader shows, and the fields' values.
function shownText(root: HTMLElement): string {
  const attributes = [...root.querySelectorAll("*")].flatMap((element) =>
    ["title", "aria-label", "placeholder", "alt"].map((name) => element.getAttribute(name) ?? ""),
  );
  const values = [...root.querySelectorAll<HTMLInputElement>("input, textarea")].map((field) => field.value);
  return [root.textContent ?? "", ...attributes, ...values].join("\n");
}

// What a core sentence says of the other system, on purpose.
const namesTheOtherSystem = /needs \/usr\/bin\/osascript, which only macOS has/g;

function macWordsIn(root: HTMLElement): string[] {
  return [...shownText(root).replace(namesTheOtherSystem, "").matchAll(macOnly)].map((m) => m[0]);
}

const settled = () => act(async () => new Promise((resolve) => setTimeout(resolve, 0)));

describe("the pages in this computer's words", () => {
  let core: FakeCore;
  afterEach(() => {
    cleanup();
    delete window.__TESSIK_SHELL__;
  });

  // The core of a computer with every sentence of the pages in view: the
  // kill switch on, no tray host, dictation holding the panel's key, tools
  // that cannot work here, permissions to ask for, speech models to install
  // by hand, the built-in speakers.
  function mainCore(): FakeCore {
    return new FakeCore()
      .reply("tool_policy_get", { rules: {}, killSwitch: true })
      .reply(
        "status",
        computerStatus({
          trayHost: false,
          assistantShortcut: null,
          unavailableTools: { mail_send: "needs /usr/bin/osascript, which only macOS has" },
        }),
      )
      .reply("voice_status", {
        ...voiceStatus({ echoCancellation: false }, "idle"),
        modelsReady: false,
        onBuiltInSpeakers: true,
        micPermission: "denied",
        models: [{ id: "silero-vad", folder: "silero-vad", installed: false, canDownload: false, bytes: 643854 }],
        modelsFolder: "/home/u/.local/share/com.tessik.desktop/models",
        downloadRefusal: "This build cannot download the speech model silero-vad.",
      })
      .reply("permissions_status", [
        {
          kind: "microphone",
          state: "denied",
          detail: "not granted; enable in System Settings > Privacy & Security > Microphone",
          place: null,
        },
        {
          kind: "accessibility",
          state: "denied",
          detail: "not granted; enable in System Settings > Privacy & Security > Accessibility",
          place: null,
        },
      ])
      .reply("dictation_settings_get", { settings: defaultDictationSettings, hotkeyError: null })
      .reply("local_router_status", {
        running: true,
        enabled: true,
        port: 5757,
        anthropicBaseUrl: "http://127.0.0.1:5757",
        openaiBaseUrl: "http://127.0.0.1:5757/v1",
        keyLastFour: "abcd",
        ollamaUrl: "http://localhost:11434",
        connections: [],
        combos: [],
        lastError: null,
        warnings: ["Work has no key in the Keychain and is skipped. Remove it and add it again."],
      })
      .reply("local_router_list_combos", [])
      .reply("plugin:autostart|is_enabled", false);
  }

  async function mainPage(page: (controller: MainController) => ReactNode, adjust: (core: FakeCore) => void = () => {}) {
    core = mainCore();
    adjust(core);
    window.__TESSIK_SHELL__ = core.shell("main");
    const shown = await showOnMainPage(page);
    await settled();
    return shown;
  }

  it("the main window's screens", async () => {
    const signIn = await mainPage(() => <SignIn onSignedIn={async () => undefined} onOffline={() => undefined} />);
    expect(shownText(signIn.root)).toContain("Talk to your computer.");
    expect(macWordsIn(signIn.root)).toEqual([]);
    cleanup();

    const setup = await mainPage(() => <Setup onDone={() => undefined} />);
    expect(shownText(setup.root)).toContain("Everything below runs on this computer.");
    expect(macWordsIn(setup.root)).toEqual([]);
    cleanup();

    const home = await mainPage(() => <Home onSettings={() => undefined} />);
    act(() => {
      home.controller.notice("Mac actions are unavailable in this build; answering without them.");
      home.controller["conversation"].change({
        type: "event",
        event: { type: "tool.call", runId: "r1", toolCall: { ...toolCallRecord("t1", "r1", "pending_approval"), tool: "ui_click" } },
        at: 1,
      });
    });
    expect(shownText(home.root)).toContain("Actions on this computer are unavailable");
    expect(macWordsIn(home.root)).toEqual([]);
    cleanup();

    const settings = await mainPage(() => (
      <Settings manager={null} onDone={() => undefined} onSignOut={async () => undefined} />
    ));
    await settled();
    expect(shownText(settings.root)).toContain("Pair this computer with a workspace");
    expect(macWordsIn(settings.root)).toEqual([]);
  });

  it("the settings' other states: paired, and without the local router", async () => {
    const paired = await mainPage(
      () => <DeviceAgentSection apiUrl="https://api.tessik.app" />,
      (core) =>
        core
          .reply("status", { paired: true, apiUrl: "https://api.tessik.app", deviceId: "d1", workspaceId: "w1", running: true, allowedFolders: [] })
          .reply("approvals", [])
          .reply("activity", []),
    );
    expect(shownText(paired.root)).toContain("Unpair this computer");
    expect(macWordsIn(paired.root)).toEqual([]);
    cleanup();

    core = new FakeCore();
    window.__TESSIK_SHELL__ = core.shell("main");
    const shown = render(<LocalRouterSection />);
    await settled();
    expect(shownText(shown.container)).toContain("part of the desktop app");
    expect(macWordsIn(shown.container)).toEqual([]);
  });

  it("the assistant panel, the heads-up strip, the walkthrough strip and the pointer", async () => {
    core = new FakeCore().reply("assistant_activity", null);
    window.__TESSIK_SHELL__ = core.shell("assistant");
    const panel = render(<AssistantPanel />);
    await act(() => core.whenListening("assistant:killed", "assistant"));
    await act(async () => {
      core.emitTo("assistant", "assistant:killed", true);
      await core.delivered();
    });
    expect(shownText(panel.container)).toContain("Actions on this computer are paused. Resume them in Tessik.");
    expect(macWordsIn(panel.container)).toEqual([]);
    cleanup();

    window.__TESSIK_SHELL__ = core.shell("hud");
    const hud = render(<HudStrip />);
    await act(() => core.whenListening("dictation:state", "hud"));
    await act(async () => {
      core.emitTo("hud", "dictation:state", {
        id: "",
        mode: "dictate",
        state: "error",
        message: "Microphone access is denied. Allow it in System Settings > Privacy & Security > Microphone.",
      });
      await core.delivered();
    });
    expect(macWordsIn(hud.container)).toEqual([]);
    cleanup();

    for (const [label, page] of [
      ["walkthrough", <WalkthroughStrip key="w" />],
      ["pointer", <PointerOverlay key="p" />],
    ] as const) {
      window.__TESSIK_SHELL__ = core.shell(label);
      const shown = render(page);
      await settled();
      expect(macWordsIn(shown.container)).toEqual([]);
      cleanup();
    }
  });
});
