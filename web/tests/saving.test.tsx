import { act, cleanup, render, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { App } from "../src/main/App";
import { MainController } from "../src/main/controller/mainController";
import { storeCheckEveryMs } from "../src/main/controller/saving";
import { ConversationStore } from "../src/main/conversation/store";
import { ControllerContext } from "../src/main/ui/controllerContext";
import { FakeCore } from "../test-support/fakeCore";
import { MemoryStorage } from "../test-support/memoryStorage";
import { says, scriptedModel } from "../test-support/scriptedModel";

let core: FakeCore;
let storage: MemoryStorage;
let clock: number;

beforeEach(() => {
  core = new FakeCore().reply("tool_policy_get", { rules: {}, killSwitch: false }).reply("storage_check", []);
  window.__TESSIK_SHELL__ = core.shell("main");
  storage = new MemoryStorage();
  clock = 1_000;
});

afterEach(() => {
  cleanup();
  delete window.__TESSIK_SHELL__;
});

let ids = 0;
function controller() {
  const model = scriptedModel([], says("Sure."));
  return new MainController({
    store: new ConversationStore(() => storage),
    uuid: () => `id-${++ids}`,
    now: () => clock,
    provider: () => model,
    listOllama: async () => ({ running: true, models: [{ name: "qwen3:4b", sizeBytes: 1 }] }),
  });
}

const notices = (c: MainController) =>
  c.snapshot().entries.flatMap((e) => (e.kind === "notice" ? [`${e.tone}: ${e.text}`] : []));

// Every reply already due has been handled.
const settled = () => new Promise<void>((resolve) => setTimeout(resolve, 0));

describe("what is not saved is said", () => {
  it("tells once that the conversation is not being saved, naming why, and again when it is", async () => {
    const c = controller();
    await c.init(null);
    storage.full = true;
    await c.send("first", "text");
    await c.send("second", "text");
    expect(notices(c)).toEqual([
      "error: This conversation is not being saved: the page's storage refused it (No space left on device.). " +
        "What you write now will be gone when Tessik closes; free some space on this computer to keep it.",
    ]);
    storage.full = false;
    await c.send("third", "text");
    expect(notices(c).at(-1)).toBe("info: This conversation is being saved again.");
    // What is stored now is the whole conversation, the lost turns too.
    const kept = new ConversationStore(() => storage).conversation(c.snapshot().conversation.id);
    expect(kept?.entries.filter((e) => e.kind === "user").map((e) => ("text" in e ? e.text : ""))).toEqual([
      "first",
      "second",
      "third",
    ]);
  });

  it("says when a changed setting was not saved", async () => {
    const c = controller();
    await c.init(null);
    storage.full = true;
    c.setPrefs({ localModel: "llama3.2" });
    // The notice itself is the page's own and is not stored, so it asks
    // for no room.
    expect(notices(c)).toEqual([
      "error: Your settings were not saved: the page's storage refused them (No space left on device.). " +
        "They apply until Tessik closes.",
    ]);
  });

  // The web view takes a write that the disk then refuses without a word:
  // only the core's look at the folder finds it.
  it.each([
    [
      "pages",
      "error: Conversations and page settings are not being saved: Tessik cannot write to its storage " +
        "(/home/p/.local/share/com.tessik.desktop/webview: No space left on device (os error 28)). " +
        "What you write now will be gone when Tessik closes; free some space on this computer to keep it.",
    ],
    [
      "settings",
      "error: Tessik cannot save its own files (/home/p/.local/share/com.tessik.desktop/webview: No space left " +
        "on device (os error 28)): changed settings and rules are not kept, and actions that must be written to " +
        "the audit log are refused.",
    ],
  ] as const)("tells what the core finds it cannot write in the %s store, asking again only after a while", async (store, notice) => {
    const c = controller();
    await c.init(null);
    const problem = {
      store,
      folder: "/home/p/.local/share/com.tessik.desktop/webview",
      error: "No space left on device (os error 28)",
    };
    core.reply("storage_check", [problem]);
    await c.send("first", "text");
    await settled();
    expect(notices(c)).toEqual([notice]);
    const asked = core.callsOf("storage_check").length;
    await c.send("second", "text");
    expect(core.callsOf("storage_check")).toHaveLength(asked);
    core.reply("storage_check", []);
    clock += storeCheckEveryMs;
    await c.send("third", "text");
    await settled();
    expect(notices(c)).toHaveLength(2);
    expect(notices(c)[1]).toMatch(/^info: /);
  });
});

describe("a start that cannot read its files", () => {
  async function start(c: MainController) {
    await act(async () => {
      render(
        <ControllerContext.Provider value={c}>
          <App controller={c} />
        </ControllerContext.Provider>,
      );
    });
  }

  it.each([
    [
      "the keyring does not read",
      () => void core.fail("session_load", "cannot read keychain: the collection is locked"),
      "Tessik could not read your sign-in from the keyring (cannot read keychain: the collection is locked).",
    ],
    [
      "the page storage does not read",
      () => {
        core.reply("session_load", null);
        storage.broken = true;
      },
      "Tessik could not read its page storage (The storage is not available.): your conversations and page " +
        "settings do not show.",
    ],
    [
      "the pages' store takes no write",
      () =>
        void core
          .reply("session_load", null)
          .reply("storage_check", [{ store: "pages", folder: "/w", error: "No space left on device (os error 28)" }]),
      "Conversations and page settings are not being saved: Tessik cannot write to its storage (/w: No space left " +
        "on device (os error 28)). What you write now will be gone when Tessik closes; free some space on this " +
        "computer to keep it.",
    ],
  ])("says so when %s, instead of asking to sign in as if new", async (_, arrange, said) => {
    arrange();
    await start(controller());
    expect(await screen.findByText(said)).toBeTruthy();
    expect(screen.queryByRole("button", { name: "Sign in" })).toBeNull();
  });

  it("goes on to the screen it would have shown when the person chooses to", async () => {
    core.fail("session_load", "cannot read keychain: the collection is locked");
    await start(controller());
    await act(async () => (await screen.findByRole("button", { name: "Go on anyway" })).click());
    expect(await screen.findByRole("button", { name: "Sign in" })).toBeTruthy();
  });

  it("starts as before when everything reads and takes a write", async () => {
    core.reply("session_load", null);
    await start(controller());
    expect(await screen.findByRole("button", { name: "Sign in" })).toBeTruthy();
  });
});
