import { describe, expect, it, vi } from "vitest";
import {
  editFailedMessage,
  handleTranscript,
  noSelectionMessage,
  nothingLeftMessage,
  transcribeInCloud,
  type CloudDictation,
  type TranscriptContext,
  type TranscriptPayload,
} from "../src/main/dictation/cleanup";
import { cloudForCleanup } from "../src/main/dictation/service";
import { defaultDictationSettings, type DictationVocabulary } from "../src/shared/contracts";
import type { DictationSettings } from "../src/shared/contracts/dictation";
import type { CloudApiClient } from "../src/main/cloud/client";
import { says, scriptedModel, type ScriptedStep } from "../test-support/scriptedModel";

type Fixture = {
  settings?: Partial<DictationSettings>;
  model?: ScriptedStep[];
  cloud?: Partial<CloudDictation> | null;
  vocabulary?: DictationVocabulary;
  styles?: Record<string, "auto" | "formal" | "casual" | "raw">;
  insertFails?: boolean;
};

function dictation(payload: Partial<TranscriptPayload>): TranscriptPayload {
  return { id: "d1", mode: "dictate", text: "", selection: null, appKey: null, appName: "", durationMs: 1200, ...payload };
}

async function run(payload: TranscriptPayload, fixture: Fixture = {}) {
  const model = scriptedModel(fixture.model ?? [{ fail: "Could not reach Ollama." }]);
  const inserted: string[] = [];
  const failed: string[] = [];
  const remembered: unknown[] = [];
  const context: TranscriptContext = {
    provider: () => model,
    model: () => "qwen3:4b-instruct",
    settings: () => ({ ...defaultDictationSettings, ...fixture.settings }),
    vocabulary: () => fixture.vocabulary ?? { terms: [], snippets: [] },
    styles: () => fixture.styles ?? {},
    cloud: () =>
      fixture.cloud === undefined || fixture.cloud === null
        ? null
        : ({
            cleanup: () => Promise.reject(new Error("unused")),
            command: () => Promise.reject(new Error("unused")),
            ...fixture.cloud,
          } as CloudDictation),
    insert: async (_id, _mode, text) => {
      if (fixture.insertFails) throw "paste failed";
      inserted.push(text);
    },
    fail: async (_id, _mode, message) => void failed.push(message),
    remember: (entry) => void remembered.push(entry),
    now: () => 1_000,
  };
  await handleTranscript(payload, context);
  return { inserted, failed, remembered, model };
}

describe("dictate mode", () => {
  it("pastes the transcript untouched with clean-up off", async () => {
    const { inserted, model } = await run(dictation({ text: "um send it" }), { settings: { cleanup: false } });
    expect(inserted).toEqual(["um send it"]);
    expect(model.requests).toHaveLength(0);
  });

  it.each([
    ["model unreachable", [{ fail: "Could not reach Ollama." }] as ScriptedStep[]],
    ["answer refused", [says("Sure! I can help with that request of yours right away.")]],
  ])("falls back to the deterministic clean-up when the %s", async (_name, steps) => {
    const { inserted } = await run(dictation({ text: "um deploy to cube a net is now" }), {
      model: steps,
      vocabulary: { terms: [{ phrase: "cube a net is", replacement: "Kubernetes" }], snippets: [] },
    });
    expect(inserted).toEqual(["Deploy to Kubernetes now."]);
  });

  it("applies the terms before the model sees the text and again to its answer", async () => {
    const { inserted, model } = await run(dictation({ text: "ship the iphone app", appName: "Mail" }), {
      model: [says("Here is the cleaned text: ship the iphone app")],
      vocabulary: { terms: [{ phrase: "iPhone", replacement: null }], snippets: [] },
    });
    expect(model.requests[0].messages[0].parts[0]).toEqual({
      type: "text",
      text: "<transcript>\nship the iPhone app\n</transcript>\n/no_think",
    });
    expect(model.requests[0].system).toContain("Target app: Mail.");
    expect(inserted).toEqual(["Ship the iPhone app."]);
  });

  it.each([
    ["COM.APPLE.MAIL", {}, "formal"],
    ["com.apple.mail", { "com.apple.mail": "casual" }, "casual"],
    ["org.example.unknown", {}, "auto"],
    [null, {}, "auto"],
  ] as const)("sends app %s with overrides %j to the cloud as style %s", async (appKey, styles, style) => {
    const cleanup = vi.fn(async () => ({ text: "Done.", cleanedByModel: true }));
    const { inserted } = await run(dictation({ text: "done", appKey }), { cloud: { cleanup }, styles });
    expect(inserted).toEqual(["Done."]);
    expect(cleanup).toHaveBeenCalledWith(expect.objectContaining({ style, transcript: "done" }));
    const request = cleanup.mock.calls[0] as unknown as [Record<string, unknown>];
    expect("appKey" in request[0]).toBe(appKey !== null);
  });

  it("falls back to the local model when the cloud did not clean up", async () => {
    const { inserted } = await run(dictation({ text: "hello there" }), {
      cloud: { cleanup: async () => ({ text: "ignored", cleanedByModel: false }) },
      model: [says("Hello there")],
    });
    expect(inserted).toEqual(["Hello there."]);
  });

  it("fails when nothing is left, also from the cloud", async () => {
    const cloudEmpty = await run(dictation({ text: "hmm" }), {
      cloud: { cleanup: async () => ({ text: " ", cleanedByModel: true }) },
    });
    expect(cloudEmpty.failed).toEqual([nothingLeftMessage]);
    const localEmpty = await run(dictation({ text: "um uh" }));
    expect(localEmpty.failed).toEqual([nothingLeftMessage]);
    expect(localEmpty.inserted).toEqual([]);
  });

  it("remembers a successful paste, and a refused one's words with the reason", async () => {
    const ok = await run(dictation({ text: "hello", appName: "Editor" }), { settings: { cleanup: false } });
    expect(ok.remembered).toEqual([
      { id: "d1", at: 1_000, mode: "dictate", text: "hello", appName: "Editor", durationMs: 1200 },
    ]);
    const refused = await run(dictation({ text: "hello" }), { settings: { cleanup: false }, insertFails: true });
    expect(refused.remembered).toEqual([
      { id: "d1", at: 1_000, mode: "dictate", text: "hello", appName: "", durationMs: 1200, notInserted: "paste failed" },
    ]);
    expect(refused.failed).toEqual([]);
  });
});

describe("command mode", () => {
  const command = (selection: string | null, text = "make it shorter") =>
    dictation({ mode: "command", selection, text });

  it.each([null, "  "])("needs a selection (%j)", async (selection) => {
    expect((await run(command(selection))).failed).toEqual([noSelectionMessage]);
  });

  it("fails when neither the cloud nor the local model can edit", async () => {
    const { failed } = await run(command("A long sentence."), {
      cloud: { command: async () => ({ text: "x", cleanedByModel: false }) },
      model: [{ fail: "Could not reach Ollama." }],
    });
    expect(failed).toEqual([editFailedMessage]);
  });

  it("edits with clean-up off and pastes the local answer unchanged", async () => {
    const { inserted, model } = await run(command("A long sentence here."), {
      settings: { cleanup: false },
      model: [says("<output>short one</output>")],
    });
    expect(inserted).toEqual(["short one"]);
    expect(model.requests[0].system).toMatch(/^You edit a piece of text/);
  });

  it("refuses an assistant-like answer unless the selection opens the same way", async () => {
    expect((await run(command("Plain text."), { model: [says("Sure, here you go")] })).failed).toEqual([
      editFailedMessage,
    ]);
    expect((await run(command("Sure, fine."), { model: [says("Sure, here you go")] })).inserted).toEqual([
      "Sure, here you go",
    ]);
  });

  it("takes the cloud's edit as it came", async () => {
    const { inserted } = await run(command("text"), {
      cloud: { command: async () => ({ text: "  Edited ", cleanedByModel: true }) },
    });
    expect(inserted).toEqual(["  Edited "]);
  });
});

describe("choosing the cloud", () => {
  const client = { dictation: () => ({ cleanup: vi.fn(), command: vi.fn() }) } as unknown as CloudApiClient;
  it.each([
    [null, false, false],
    [{ cloudModels: false }, false, false],
    [{ cloudModels: true }, true, false],
    [{ cloudModels: true }, false, true],
  ])("account %j, privacy %s: cloud %s", (account, privacy, expected) => {
    const chosen = cloudForCleanup(account && { client, workspaceId: "w1", ...account }, {
      ...defaultDictationSettings,
      privacyMode: privacy,
    });
    expect(chosen !== null).toBe(expected);
  });
});

describe("cloud transcription", () => {
  function audioContext(transcribe: (file: File) => Promise<{ text: string }>) {
    const calls: string[] = [];
    let clock = 100;
    return {
      calls,
      context: {
        transcribe,
        deliver: async (id: string, text: string, ms: number) => void calls.push(`deliver ${id} ${text} ${ms}`),
        transcribeLocally: async (id: string) => void calls.push(`local ${id}`),
        notice: (text: string) => void calls.push(`notice ${text}`),
        now: () => (clock += 250),
      },
    };
  }

  it("decodes the recording and delivers the transcript with its time", async () => {
    let seen: File | null = null;
    const { calls, context } = audioContext(async (file) => {
      seen = file;
      return { text: "hello" };
    });
    await transcribeInCloud({ id: "d2", audioBase64: btoa("RIFFdata"), mimeType: "audio/wav" }, context);
    expect(calls).toEqual(["deliver d2 hello 250"]);
    expect(seen!.name).toBe("dictation.wav");
    expect(new TextDecoder().decode(await seen!.arrayBuffer())).toBe("RIFFdata");
  });

  it("falls back to this computer with a notice naming why", async () => {
    const { calls, context } = audioContext(() => Promise.reject(new Error("sign in to use cloud speech")));
    await transcribeInCloud({ id: "d3", audioBase64: "", mimeType: "audio/wav" }, context);
    expect(calls).toEqual([
      "notice Cloud speech was unavailable (sign in to use cloud speech); transcribed on this computer instead.",
      "local d3",
    ]);
  });
});
