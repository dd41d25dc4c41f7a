import { act, cleanup, fireEvent, screen } from "@testing-library/react";
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DictationHistory } from "../src/main/dictation/history";
import { startDictationService } from "../src/main/dictation/service";
import { DictationSections } from "../src/main/ui/settings/DictationSettings";
import { defaultDictationSettings } from "../src/shared/contracts";
import { FakeCore } from "../test-support/fakeCore";
import { showOnMainPage } from "../test-support/mainScreen";
import { scriptedModel } from "../test-support/scriptedModel";

// What the core answers when a latched modifier stops the paste.
const latched = "Ctrl is latched or locked (StickyKeys): release it, then ask again";

let core: FakeCore;

beforeEach(() => {
  localStorage.clear();
  core = new FakeCore()
    .reply("dictation_settings_get", { settings: defaultDictationSettings, hotkeyError: null })
    .handle("dictation_insert", (args) => {
      if ((args as { id: string }).id === "d1") throw latched;
      return null;
    });
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  cleanup();
  localStorage.clear();
  delete window.__TESSIK_SHELL__;
});

describe("a dictation that could not be inserted", () => {
  it("keeps its words with the reason, counts only what went in, and lets the person copy them", async () => {
    const history = new DictationHistory();
    const stop = startDictationService(
      { ollamaUrl: () => "http://localhost:1", account: () => null, notice: () => undefined },
      {
        history,
        provider: () => scriptedModel([{ fail: "Could not reach Ollama." }]),
        setInterval: () => 0,
        clearInterval: () => undefined,
      },
    );
    await core.whenListening("dictation:transcript", "main");
    const transcript = { mode: "dictate", selection: null, appKey: null, appName: "Editor", durationMs: 60_000 };
    core.emit("dictation:transcript", { ...transcript, id: "d1", text: "um send it" });
    await expect.poll(() => history.list(30).length).toBe(1);
    core.emit("dictation:transcript", { ...transcript, id: "d2", text: "and this one" });
    await expect.poll(() => history.list(30).length).toBe(2);
    stop();

    expect(history.list(30).map(({ id, text, notInserted }) => ({ id, text, notInserted }))).toEqual([
      { id: "d2", text: "And this one.", notInserted: undefined },
      { id: "d1", text: "Send it.", notInserted: latched },
    ]);
    expect(history.stats(30)).toEqual({ dictations: 1, words: 3, wordsPerMinute: 3 });

    await showOnMainPage(<DictationSections manager={null} />);
    expect(screen.getByText(`Not inserted: ${latched}`)).toBeTruthy();
    expect(screen.getAllByText(/^Not inserted:/)).toHaveLength(1);
    const copied: string[] = [];
    Object.defineProperty(navigator, "clipboard", {
      configurable: true,
      value: { writeText: async (text: string) => void copied.push(text) },
    });
    const sendIt = screen.getByText("Send it.").closest("li")!;
    await act(async () => fireEvent.click(sendIt.querySelector("button")!));
    expect(copied).toEqual(["Send it."]);
  });
});
