import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { DictationHistory } from "../src/main/dictation/history";
import { startDictationService } from "../src/main/dictation/service";
import type { CloudAccount } from "../src/main/dictation/vocabulary";
import { defaultDictationSettings } from "../src/shared/contracts";
import { FakeCore } from "../test-support/fakeCore";
import { MemoryStorage } from "../test-support/memoryStorage";
import { scriptedModel } from "../test-support/scriptedModel";

let core: FakeCore;

beforeEach(() => {
  core = new FakeCore().reply("dictation_insert", null);
  window.__TESSIK_SHELL__ = core.shell("main");
});

afterEach(() => {
  delete window.__TESSIK_SHELL__;
});

function start(account: CloudAccount | null = null) {
  const notices: string[] = [];
  const history = new DictationHistory(new MemoryStorage());
  const stop = startDictationService(
    { ollamaUrl: () => "http://localhost:1", account: () => account, notice: (text, tone) => void notices.push(`${tone ?? "error"}: ${text}`) },
    {
      history,
      provider: () => scriptedModel([{ fail: "Could not reach Ollama." }]),
      setInterval: () => 0,
      clearInterval: () => undefined,
    },
  );
  return { notices, history, stop };
}

const transcript = { id: "d1", mode: "dictate", text: "um send it", selection: null, appKey: null, appName: "", durationMs: 900 };

describe("dictation service", () => {
  it("says when the settings cannot be loaded and keeps the defaults until the core sends them", async () => {
    core.fail("dictation_settings_get", "no dictation here");
    const { notices, stop } = start();
    await core.whenListening("dictation:transcript", "main");
    await expect.poll(() => notices).toEqual(["error: Dictation settings could not be loaded: no dictation here"]);

    core.emit("dictation:transcript", transcript);
    await expect.poll(() => core.callsOf("dictation_insert")).toEqual([{ id: "d1", mode: "dictate", text: "Send it." }]);

    core.emit("dictation:settings", { ...defaultDictationSettings, cleanup: false, historyDays: 0 });
    core.emit("dictation:transcript", { ...transcript, id: "d2" });
    await expect.poll(() => core.callsOf("dictation_insert").length).toBe(2);
    expect(core.callsOf("dictation_insert")[1]).toEqual({ id: "d2", mode: "dictate", text: "um send it" });
    stop();
  });

  it("remembers pasted dictations and lets go of its listeners when stopped", async () => {
    core.reply("dictation_settings_get", { settings: defaultDictationSettings, hotkeyError: null });
    const { history, stop } = start();
    await core.whenListening("dictation:audio", "main");
    core.emit("dictation:transcript", transcript);
    await expect.poll(() => history.list(30).map((e) => e.text)).toEqual(["Send it."]);
    stop();
    await expect.poll(() => core.listening("dictation:transcript", "main")).toBe(0);
    expect(core.listening("dictation:audio", "main")).toBe(0);
    expect(core.listening("dictation:settings", "main")).toBe(0);
  });

  it("tells of a press of the dictation key that could not begin, and of nothing else the strip shows", async () => {
    core.reply("dictation_settings_get", { settings: defaultDictationSettings, hotkeyError: null });
    const { notices, stop } = start();
    await core.whenListening("dictation:state", "main");
    const why = "No microphone is available: connect one, or choose it as the input in your sound settings.";
    core.emit("dictation:state", { id: "d1", mode: "dictate", state: "error", message: "The transcript was empty." });
    core.emit("dictation:state", { id: "", mode: "dictate", state: "listening" });
    core.emit("dictation:state", { id: "", mode: "dictate", state: "error", message: why });
    await expect.poll(() => notices).toEqual([`error: The dictation key could not start a dictation: ${why}`]);
    stop();
  });

  it("cleans up the transcript the core answers a cloud transcript with, and nothing when it heard no speech", async () => {
    // The cloud hears words in the first recording (4 bytes) and none in the second.
    const account = {
      client: { dictation: () => ({ transcribe: async (file: File) => ({ text: file.size === 4 ? "um send it" : " " }) }) },
      workspaceId: "w1",
      cloudModels: false,
    } as unknown as CloudAccount;
    core
      .reply("dictation_settings_get", { settings: defaultDictationSettings, hotkeyError: null })
      .handle("dictation_cloud_transcript", (args) =>
        (args as { text: string }).text.trim() ? { ...transcript, id: "d4", text: (args as { text: string }).text } : null,
      );
    const { notices, stop } = start(account);
    await core.whenListening("dictation:audio", "main");
    core.emit("dictation:audio", { id: "d4", audioBase64: btoa("RIFF"), mimeType: "audio/wav" });
    core.emit("dictation:audio", { id: "d5", audioBase64: btoa("RIFF0"), mimeType: "audio/wav" });
    await expect.poll(() => core.callsOf("dictation_cloud_transcript").length).toBe(2);
    await expect.poll(() => core.callsOf("dictation_insert")).toEqual([{ id: "d4", mode: "dictate", text: "Send it." }]);
    expect(core.callsOf("dictation_transcribe_local")).toEqual([]);
    expect(notices).toEqual([]);
    stop();
  });

  it("falls back to this computer when cloud speech has no account", async () => {
    core.reply("dictation_settings_get", { settings: defaultDictationSettings, hotkeyError: null }).reply("dictation_transcribe_local", null);
    const { notices, stop } = start();
    await core.whenListening("dictation:audio", "main");
    core.emit("dictation:audio", { id: "d3", audioBase64: btoa("RIFF"), mimeType: "audio/wav" });
    await expect.poll(() => core.callsOf("dictation_transcribe_local")).toEqual([{ id: "d3" }]);
    expect(notices).toEqual([
      "info: Cloud speech was unavailable (sign in to use cloud speech); transcribed on this computer instead.",
    ]);
    stop();
  });
});
