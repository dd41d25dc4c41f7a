import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { MainController } from "../src/main/controller/mainController";
import { ConversationStore } from "../src/main/conversation/store";
import { DictationHistory } from "../src/main/dictation/history";
import { startDictationService } from "../src/main/dictation/service";
import { FakeCore } from "../test-support/fakeCore";
import { MemoryStorage } from "../test-support/memoryStorage";

// What a command answered when it reached a core whose start-up had failed.
const notManaged =
  "state not managed for field `dictation` on command `dictation_settings_get`. You must call `.manage()` before using this command";

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().fail("dictation_settings_get", notManaged);
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  delete window.__TESSIK_SHELL__;
});

describe("a core command that fails while the core is not set up", () => {
  it("shows plain words for this session only: the conversation is stored without the notice", async () => {
    const storage = new MemoryStorage();
    const store = new ConversationStore(() => storage);
    const controller = new MainController({ store, listOllama: async () => ({ running: false, models: [] }) });
    await controller.init(null);
    const stop = startDictationService(
      { ollamaUrl: () => "http://localhost:1", account: () => null, notice: (text, tone) => controller.notice(text, tone) },
      { history: new DictationHistory(new MemoryStorage()), setInterval: () => 0, clearInterval: () => undefined },
    );
    const shown = () => controller.snapshot().entries.flatMap((e) => (e.kind === "notice" ? [e.text] : []));
    await expect.poll(shown).toEqual(["Dictation settings could not be loaded: Tessik did not start."]);
    stop();

    // The conversation is stored when it is left, with everything it holds.
    const left = controller.snapshot().conversation.id;
    controller.newConversation();
    const stored = store.conversation(left);
    expect(stored).not.toBeNull();
    expect(stored!.entries.filter((e) => e.kind === "notice")).toEqual([]);
    for (let i = 0; i < storage.length; i += 1) expect(storage.getItem(storage.key(i)!)).not.toMatch(/manage|did not start/);

    // Started again over the same storage, nothing of it comes back.
    const again = new MainController({ store, listOllama: async () => ({ running: false, models: [] }) });
    await again.init(null);
    expect(again.snapshot().entries).toEqual([]);
  });
});
