import { afterEach, beforeEach, describe, expect, it, vi } from "vitest";
import type { RunEvent } from "../src/main/model/runEvents";
import { codeAnnouncement } from "../src/main/voice/codeFenceFilter";
import { newRunSpeech, speakFrom, voiceOnRunEvent } from "../src/main/voice/spokenReply";
import { VoiceGlue, voiceUnavailable, type VoiceSnapshot } from "../src/main/voice/voiceGlue";
import { walkthroughSpeech } from "../src/main/walkthrough/coreServices";
import type { VoiceSettings } from "../src/shared/coreRecords";
import { FakeCore } from "../test-support/fakeCore";
import { voiceSettings as settings, voiceStatus as status } from "../test-support/voiceStatus";

let core: FakeCore;
let transcripts: string[];
let bargeIns: (string | null)[];
let snapshots: VoiceSnapshot[];
let glue: VoiceGlue;

beforeEach(() => {
  core = new FakeCore();
  window.__TESSIK_SHELL__ = core.shell("main");
  transcripts = [];
  bargeIns = [];
  snapshots = [];
  glue = new VoiceGlue({
    onTranscript: (t) => transcripts.push(t),
    onBargeIn: (r) => bargeIns.push(r),
    onChange: (s) => snapshots.push(s),
  });
});
afterEach(() => {
  glue.dispose();
  delete window.__TESSIK_SHELL__;
});

async function ready(fields: Partial<VoiceSettings> = {}) {
  core.reply("voice_status", status(fields));
  core.reply("voice_speak", null);
  core.reply("voice_stop_speaking", null);
  core.reply("voice_first_token", null);
  await glue.init();
}

async function emit(event: string, payload: unknown) {
  core.emit(event, payload);
  await core.delivered();
}

const spokenTexts = () => core.callsOf("voice_speak").map((c) => c.text);

describe("the voice glue", () => {
  it("numbers utterances with one counter for the page, appending within a run", async () => {
    await ready();
    expect(glue.snapshot).toMatchObject({ available: true, state: "listening", error: null });
    await glue.speak("One.", "r1", { voice: "af_sky", speed: 1.1 });
    await glue.speak("Two.", "r1");
    await glue.speak("Three.", "r2");
    expect(core.callsOf("voice_speak")).toEqual([
      { text: "One.", utteranceId: "r1:1", append: false, voice: "af_sky", speed: 1.1 },
      { text: "Two.", utteranceId: "r1:2", append: true, voice: null, speed: null },
      { text: "Three.", utteranceId: "r2:3", append: false, voice: null, speed: null },
    ]);
  });

  it("follows its own utterances: captions while spoken, idle once all are finished", async () => {
    await ready();
    await glue.speak("One.", "r");
    await glue.speak("Two.", "r");
    let idle = false;
    const waited = glue.speechIdle().then(() => (idle = true));
    await emit("voice:speaking", { utteranceId: "other:9", phase: "started" });
    expect(glue.snapshot.speaking).toBe(false);
    await emit("voice:speaking", { utteranceId: "r:1", phase: "started" });
    expect(glue.snapshot).toMatchObject({ speaking: true, spokenCaption: "One." });
    await emit("voice:speaking", { utteranceId: "r:1", phase: "finished" });
    expect(glue.snapshot.speaking).toBe(true);
    expect(idle).toBe(false);
    await emit("voice:speaking", { utteranceId: "r:2", phase: "started" });
    expect(glue.snapshot.spokenCaption).toBe("Two.");
    await emit("voice:speaking", { utteranceId: "r:2", phase: "finished" });
    await waited;
    expect(glue.snapshot).toMatchObject({ speaking: false, spokenCaption: "" });
  });

  it("drops what is queued when the engine is interrupted, and reports the barge-in", async () => {
    await ready();
    let release!: () => void;
    core.handle("voice_speak", () => new Promise<null>((resolve) => (release = () => resolve(null))));
    const first = glue.speak("One.", "r");
    const second = glue.speak("Two.", "r");
    await core.whenCalled("voice_speak");
    await emit("voice:speaking", { utteranceId: "r:1", phase: "interrupted" });
    release();
    core.reply("voice_speak", null);
    await Promise.all([first, second]);
    expect(spokenTexts()).toEqual(["One."]);
    expect(bargeIns).toEqual([null]);
    await glue.speechIdle();

    await glue.speak("Three.", "r");
    await emit("voice:run-cancelled", { runId: "r", reason: "barge_in" });
    expect(bargeIns).toEqual([null, "r"]);
    expect(glue.snapshot.speaking).toBe(false);
    // A new reply of the same run starts afresh.
    await glue.speak("Four.", "r");
    expect(core.callsOf("voice_speak").at(-1)).toMatchObject({ text: "Four.", append: false });
  });

  it("tries the next utterance when one cannot be spoken", async () => {
    await ready();
    core.handle("voice_speak", (args) => {
      if (args.text === "Bad.") throw "utterance id must be 1-100 characters";
      return null;
    });
    await glue.speak("Bad.", "r");
    await glue.speak("Good.", "r");
    expect(spokenTexts()).toEqual(["Bad.", "Good."]);
    expect(glue.snapshot.error).toEqual({ message: "utterance id must be 1-100 characters", code: null });
  });

  it("stops the engine only when something of this page is pending or spoken", async () => {
    await ready();
    await glue.clearSpeech();
    expect(core.callsOf("voice_stop_speaking")).toEqual([]);
    await glue.speak("One.", "r");
    await glue.clearSpeech();
    expect(core.callsOf("voice_stop_speaking")).toHaveLength(1);
    await glue.speechIdle();
  });

  it("speaks nothing without an engine, and reads a build without voice as unavailable", async () => {
    await glue.init();
    expect(glue.snapshot).toMatchObject({ available: false, error: { message: voiceUnavailable, code: null } });
    await glue.speak("Hello.", "r");
    await glue.speechIdle();
    expect(core.callsOf("voice_speak")).toEqual([]);
    await glue.beginRun("r");
    await glue.resumeListening("r");
    await glue.firstToken("r");
    expect(core.callsOf("voice_first_token")).toEqual([]);
    expect(glue.snapshot.error?.message).toBe(voiceUnavailable);

    core.fail("voice_run_begin", "runId must be 1-100 printable characters");
    await glue.beginRun("");
    expect(glue.snapshot.error?.message).toBe("runId must be 1-100 printable characters");
  });

  it("hands on final transcripts, follows downloads, errors and settings", async () => {
    await ready();
    await emit("voice:transcript", { text: "  open mail ", utteranceId: "u", durationMs: 1 });
    await emit("voice:transcript", { text: "   ", utteranceId: "u", durationMs: 1 });
    expect(transcripts).toEqual(["open mail"]);

    await emit("voice:models", { model: "stt", downloadedBytes: 5, totalBytes: 10, done: false });
    expect(glue.snapshot.download).toEqual({ model: "stt", downloadedBytes: 5, totalBytes: 10, done: false });
    await emit("voice:error", { message: "disk is full", code: "disk_full" });
    expect(glue.snapshot.error).toEqual({ message: "disk is full", code: "disk_full" });
    await emit("voice:models", { model: "stt", downloadedBytes: 10, totalBytes: 10, done: true });
    await core.whenCalled("voice_status", 2);
    expect(glue.snapshot.download).toBeNull();

    await emit("voice:state", { state: "speaking", atMs: 1 });
    expect(glue.snapshot.state).toBe("speaking");

    core.handle("voice_set_settings", (args) => ({ ...(args.settings as VoiceSettings), showCaptions: false }));
    await glue.speak("One.", "r");
    await emit("voice:speaking", { utteranceId: "r:1", phase: "started" });
    expect(glue.snapshot.spokenCaption).toBe("One.");
    await glue.setSettings({ ...settings, ttsSpeed: 1.5 });
    expect(glue.snapshot.spokenCaption).toBe("");
    expect(core.callsOf("voice_set_settings")).toEqual([{ settings: { ...settings, ttsSpeed: 1.5 } }]);
    expect(core.callsOf("voice_status")).toHaveLength(3);
  });

  it("keeps a failed download's reason and code when a status read of the model before lands after it", async () => {
    await ready();
    let answerStatus: () => void = () => undefined;
    core.handle("voice_status", () => new Promise((resolve) => (answerStatus = () => resolve(status()))));
    const message = "kokoro-int8-multi-lang-v1_0: download failed: Connection refused";
    core.handle("voice_download_models", async () => {
      core.emit("voice:models", { model: "whisper-small.en", downloadedBytes: 9, totalBytes: 9, done: true });
      await core.whenCalled("voice_status", 2);
      core.emit("voice:error", { message, code: "download_failed" });
      await core.delivered();
      throw message;
    });
    await glue.downloadModels();
    answerStatus();
    // The late status read clears the engine's error, never the download's.
    await vi.waitFor(() => expect(glue.snapshot.error).toBeNull());
    expect(glue.snapshot).toMatchObject({
      downloading: false,
      download: null,
      downloadError: { message, code: "download_failed" },
    });
  });

  it("lets an error go once the person moves on or acts; why voice is missing stays", async () => {
    await ready();
    core.reply("voice_start", null).fail("voice_push_to_talk", "the microphone is busy");
    await emit("voice:error", { message: "disk is full", code: "disk_full" });
    glue.clearError();
    expect(glue.snapshot.error).toBeNull();
    await emit("voice:error", { message: "disk is full", code: "disk_full" });
    await glue.start();
    expect(glue.snapshot.error).toBeNull();
    // A failed act leaves its own error.
    await glue.pushToTalk(true);
    expect(glue.snapshot.error?.message).toBe("the microphone is busy");

    const missing = new VoiceGlue({ onTranscript: () => {}, onBargeIn: () => {}, onChange: () => {} });
    core.fail("voice_status", "the speech engine library is missing: libsherpa-onnx-c-api.so");
    await missing.refresh();
    missing.clearError();
    expect(missing.snapshot.error?.message).toBe("the speech engine library is missing: libsherpa-onnx-c-api.so");
  });

  it("lets go of what it subscribed when the rest could not be", async () => {
    let n = 0;
    const native = {
      onPayload: async () => {
        if (++n === 4) throw "Command plugin:event|listen not allowed by ACL";
        return () => void n++;
      },
    } as unknown as ConstructorParameters<typeof VoiceGlue>[1];
    const partial = new VoiceGlue(
      { onTranscript: () => undefined, onBargeIn: () => undefined, onChange: () => undefined },
      native,
    );
    await partial.init();
    expect(partial.snapshot).toMatchObject({ available: false, error: { message: voiceUnavailable } });
    // Five subscriptions made, five let go.
    expect(n).toBe(11);
  });

  it("speaks a walkthrough's words under their own run ids while listening, else shows them", async () => {
    await ready();
    let listening = true;
    const shown: string[] = [];
    const speech = walkthroughSpeech(
      glue,
      () => listening,
      () => ({ voice: "af_sky", speed: 1 }),
      (t) => shown.push(t),
    );
    await speech.speak("Say next.");
    listening = false;
    await speech.speak("Stopped.");
    expect(core.callsOf("voice_speak")).toEqual([
      {
        text: "Say next.",
        utteranceId: expect.stringMatching(/^walkthrough-[0-9a-f-]{36}:1$/),
        append: false,
        voice: "af_sky",
        speed: 1,
      },
    ]);
    expect(shown).toEqual(["Stopped."]);
  });

  it("starts and stops listening", async () => {
    await ready();
    core.reply("voice_start", null).reply("voice_stop", null).reply("voice_push_to_talk", null);
    await glue.start();
    expect(glue.snapshot.active).toBe(true);
    await glue.pushToTalk(true);
    await glue.stop();
    expect(glue.snapshot.active).toBe(false);
    expect(core.callsOf("voice_push_to_talk")).toEqual([{ pressed: true }]);
    core.fail("voice_start", "no microphone");
    await glue.start();
    expect(glue.snapshot).toMatchObject({ active: false, error: { message: "no microphone" } });
  });
});

const delta = (runId: string, text: string): RunEvent => ({ type: "text.delta", runId, messageId: null, delta: text });
const done = (runId: string, text: string): RunEvent => ({ type: "text.done", runId, messageId: null, text });

describe("spoken replies", () => {
  it("speaks sentence by sentence while the reply streams", async () => {
    await ready();
    const run = newRunSpeech("r", { spoken: true });
    await speakFrom(glue, run, delta("r", "Hello there. How"));
    expect(spokenTexts()).toEqual(["Hello there."]);
    await speakFrom(glue, run, delta("r", " are you?"));
    await speakFrom(glue, run, done("r", "Hello there. How are you?"));
    expect(spokenTexts()).toEqual(["Hello there.", "How are you?"]);
  });

  it("waits for the whole text when streaming speech is off", async () => {
    await ready({ streamSpeech: false });
    const run = newRunSpeech("r", { spoken: true });
    await speakFrom(glue, run, delta("r", "One. Two. "));
    expect(spokenTexts()).toEqual([]);
    await speakFrom(glue, run, done("r", "One. Two. Three"));
    expect(spokenTexts()).toEqual(["One.", "Two.", "Three"]);
  });

  it("says code is on screen once, skips later code, and speaks text after it", async () => {
    await ready();
    const run = newRunSpeech("r", { spoken: true });
    const reply = "```js\nlet a = 1;\n```\nMore:\n```\nb()\n```\nThat is all.";
    for (const piece of reply.match(/.{1,5}/gs) ?? []) await speakFrom(glue, run, delta("r", piece));
    await speakFrom(glue, run, done("r", reply));
    expect(spokenTexts()).toEqual([codeAnnouncement, "More:", "That is all."]);
  });

  it("speaks the output of a run that streamed no text, and nothing of a run that is not spoken", async () => {
    await ready();
    const completed: RunEvent = {
      type: "run.completed",
      runId: "r",
      output: "Done. See https://www.example.com/x.",
      usage: { inputTokens: 0, outputTokens: 0 },
    };
    await speakFrom(glue, newRunSpeech("r", { spoken: false }), completed);
    expect(spokenTexts()).toEqual([]);
    await speakFrom(glue, newRunSpeech("r", { spoken: true }), completed);
    expect(spokenTexts()).toEqual(["Done.", "See a link to example.com."]);
  });

  it("never speaks the done marker of a walkthrough step, and looks at every message afresh", async () => {
    await ready();
    const run = newRunSpeech("w", { spoken: true, walkthrough: true });
    await speakFrom(glue, run, delta("w", "WALKTHROUGH_"));
    await speakFrom(glue, run, delta("w", "DONE: You are all set."));
    await speakFrom(glue, run, done("w", ""));
    expect(run.marker?.found).toBe(false);
    await speakFrom(glue, run, delta("w", "Click File."));
    await speakFrom(glue, run, done("w", ""));
    expect(spokenTexts()).toEqual(["You are all set.", "Click File."]);
  });

  it("tells the engine of the first output once and clears captions of a failed run", async () => {
    await ready();
    const run = newRunSpeech("r", { spoken: false });
    await voiceOnRunEvent(glue, run, { type: "run.status", runId: "r", status: "running", steps: 0 });
    expect(core.callsOf("voice_first_token")).toEqual([]);
    await voiceOnRunEvent(glue, run, delta("r", "a"));
    await voiceOnRunEvent(glue, run, done("r", "a"));
    expect(core.callsOf("voice_first_token")).toEqual([{ runId: "r" }]);
    await glue.speak("Caption.", "x");
    await emit("voice:speaking", { utteranceId: "x:1", phase: "started" });
    expect(glue.snapshot.spokenCaption).toBe("Caption.");
    await voiceOnRunEvent(glue, run, { type: "run.failed", runId: "r", error: "no" });
    expect(glue.snapshot.spokenCaption).toBe("");
  });
});
