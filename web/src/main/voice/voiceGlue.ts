// The main page's view of the voice engine in the core: a snapshot for the
// screens, the voice commands, final transcripts handed on as messages,
// and replies spoken as numbered utterances, one after another.

import {
  coreCommands,
  errorText,
  isMissingCommand,
  onPayload,
  type CoreCommands,
  type Unlisten,
} from "../../shared/bridge";
import type { VoiceSettings, VoiceState, VoiceStatus } from "../../shared/coreRecords";

export type VoiceDownload = { model: string; downloadedBytes: number; totalBytes: number; done: boolean };
export type VoiceError = { message: string; code: string | null };

export type VoiceSnapshot = {
  // The engine answered `voice_status`.
  available: boolean;
  state: VoiceState;
  // Listening was started from this page and not stopped.
  active: boolean;
  // One of this page's utterances is being spoken.
  speaking: boolean;
  // The text now spoken, while captions are on.
  spokenCaption: string;
  status: VoiceStatus | null;
  // The download command runs (from this page); `download` holds its
  // progress once the first model's bytes arrive.
  downloading: boolean;
  download: VoiceDownload | null;
  // Why the last download failed, with the code of its "voice:error", until
  // the next one starts. Kept apart from `error`, which a status read clears.
  downloadError: VoiceError | null;
  error: VoiceError | null;
};

export type VoiceCallbacks = {
  onTranscript(text: string): void;
  // The engine cancelled a reply (of this run, when it says which).
  onBargeIn(runId: string | null): void;
  onChange(snapshot: VoiceSnapshot): void;
};

export type VoiceOptions = { voice?: string | null; speed?: number | null };

export type VoiceNative = Pick<
  CoreCommands,
  | "voiceStatus"
  | "voiceStart"
  | "voiceStop"
  | "voicePushToTalk"
  | "voiceDownloadModels"
  | "voiceSetSettings"
  | "voiceRunBegin"
  | "voiceResumeListening"
  | "voiceFirstToken"
  | "voiceSpeak"
  | "voiceStopSpeaking"
> & { onPayload: typeof onPayload };

export const voiceUnavailable = "Voice engine unavailable in this build";

const defaultNative: VoiceNative = { ...coreCommands, onPayload };

export const initialVoiceSnapshot: VoiceSnapshot = {
  available: false,
  state: "idle",
  active: false,
  speaking: false,
  spokenCaption: "",
  status: null,
  downloading: false,
  download: null,
  downloadError: null,
  error: null,
};

type SpeakingPayload = { utteranceId?: unknown; phase?: unknown };

export class VoiceGlue {
  private snap: VoiceSnapshot = { ...initialVoiceSnapshot };
  private readonly pending = new Set<string>();
  private readonly sentences = new Map<string, string>();
  private sequence = 0;
  private speechQueue: Promise<void> = Promise.resolve();
  private speakingRun: string | null = null;
  private idleWaiters: (() => void)[] = [];
  private unlisteners: Unlisten[] = [];

  constructor(
    private readonly callbacks: VoiceCallbacks,
    private readonly native: VoiceNative = defaultNative,
  ) {}

  get snapshot(): VoiceSnapshot {
    return this.snap;
  }

  async init(): Promise<void> {
    const on = this.native.onPayload;
    const subscribed = await Promise.allSettled([
      on<{ state: VoiceState }>("voice:state", (p) => this.update({ state: p.state })),
      on<{ text?: unknown }>("voice:transcript", (p) => {
        const text = typeof p.text === "string" ? p.text.trim() : "";
        if (text !== "") this.callbacks.onTranscript(text);
      }),
      on<SpeakingPayload>("voice:speaking", (p) => this.onSpeaking(p)),
      on<VoiceDownload>("voice:models", (p) => {
        this.update({ download: p.done ? null : p, error: null });
        if (p.done) void this.refresh();
      }),
      on<{ message: string; code?: string | null }>("voice:error", (p) => {
        const error = { message: p.message, code: p.code ?? null };
        this.update(this.snap.downloading ? { error, downloadError: error } : { error });
      }),
      on<{ runId?: string | null }>("voice:run-cancelled", (p) => {
        this.dropSpeech();
        this.callbacks.onBargeIn(p.runId ?? null);
      }),
    ]);
    this.unlisteners = subscribed.flatMap((s) => (s.status === "fulfilled" ? [s.value] : []));
    if (this.unlisteners.length < subscribed.length) {
      // Half a voice is no voice: what was subscribed is let go.
      this.dispose();
      this.update({ available: false, error: { message: voiceUnavailable, code: null } });
      return;
    }
    await this.refresh();
  }

  dispose(): void {
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
  }

  async refresh(): Promise<void> {
    try {
      const status = await this.native.voiceStatus();
      this.update({ available: true, status, state: status.state, error: null });
    } catch (failure) {
      this.update({ available: false, status: null, error: this.errorOf(failure) });
    }
  }

  // The person left the screen of the error or acted: the error was read.
  // Why the engine is not available at all stays.
  clearError(): void {
    if (this.snap.available && this.snap.error) this.update({ error: null });
  }

  async start(): Promise<void> {
    this.clearError();
    if (await this.command(() => this.native.voiceStart())) this.update({ active: true, error: null });
  }

  async stop(): Promise<void> {
    this.clearError();
    await this.clearSpeech();
    if (await this.command(() => this.native.voiceStop())) this.update({ active: false });
  }

  async pushToTalk(pressed: boolean): Promise<void> {
    this.clearError();
    await this.command(() => this.native.voicePushToTalk(pressed));
  }

  // Fetches and installs the missing models. A failure ends with nothing in
  // progress and the reason in `downloadError`, so the download is offered
  // again; its code comes from the "voice:error" that announced it.
  async downloadModels(): Promise<void> {
    if (this.snap.downloading) return;
    this.update({ downloading: true, download: null, downloadError: null, error: null });
    try {
      await this.native.voiceDownloadModels();
      this.update({ downloading: false, download: null });
    } catch (failure) {
      const error = this.errorOf(failure);
      const announced = this.snap.downloadError?.message === error.message ? this.snap.downloadError : null;
      this.update({ downloading: false, download: null, downloadError: announced ?? error, error: announced ?? error });
      return;
    }
    await this.refresh();
  }

  async setSettings(settings: VoiceSettings): Promise<void> {
    this.clearError();
    let saved: VoiceSettings;
    try {
      saved = await this.native.voiceSetSettings(settings);
    } catch (failure) {
      this.update({ error: { message: errorText(failure), code: null } });
      return;
    }
    if (this.snap.status) this.update({ status: { ...this.snap.status, settings: saved } });
    if (!saved.showCaptions) this.clearCaption();
    await this.refresh();
  }

  async beginRun(runId: string): Promise<void> {
    await this.command(() => this.native.voiceRunBegin(runId), true);
  }

  async resumeListening(runId: string): Promise<void> {
    await this.command(() => this.native.voiceResumeListening(runId), true);
  }

  async firstToken(runId: string): Promise<void> {
    if (this.snap.available) await this.command(() => this.native.voiceFirstToken(runId));
  }

  // Queues the text as the next utterance of this run; resolves once it
  // (and everything queued before it) was handed to the engine or dropped.
  speak(text: string, runId: string, options: VoiceOptions = {}): Promise<void> {
    if (!this.snap.available) return Promise.resolve();
    const utteranceId = `${runId}:${++this.sequence}`;
    const append = this.speakingRun === runId;
    this.speakingRun = runId;
    this.pending.add(utteranceId);
    if (this.snap.status?.settings.showCaptions) this.sentences.set(utteranceId, text);
    const turn = this.speechQueue.then(async () => {
      if (!this.pending.has(utteranceId)) return;
      try {
        await this.native.voiceSpeak(text, utteranceId, append, options.voice ?? null, options.speed ?? null);
      } catch (failure) {
        this.pending.delete(utteranceId);
        this.sentences.delete(utteranceId);
        this.update({ error: this.errorOf(failure) });
        this.releaseWhenIdle();
      }
    });
    this.speechQueue = turn;
    return turn;
  }

  clearCaption(): void {
    this.sentences.clear();
    this.update({ spokenCaption: "" });
  }

  // Stops this page's speech: nothing queued is sent, the engine stops.
  async clearSpeech(): Promise<void> {
    this.speakingRun = null;
    this.sentences.clear();
    if (!this.pending.size && !this.snap.speaking) {
      this.update({ spokenCaption: "" });
      return;
    }
    this.dropSpeech();
    await this.command(() => this.native.voiceStopSpeaking());
  }

  // Resolves once nothing of this page is waiting to be spoken.
  speechIdle(): Promise<void> {
    if (!this.pending.size) return Promise.resolve();
    return new Promise((resolve) => this.idleWaiters.push(resolve));
  }

  private onSpeaking(payload: SpeakingPayload): void {
    const id = payload.utteranceId;
    if (typeof id !== "string" || !this.pending.has(id)) return;
    if (payload.phase === "started") {
      this.update({ speaking: true, spokenCaption: this.sentences.get(id) ?? "" });
    } else if (payload.phase === "finished") {
      this.pending.delete(id);
      this.sentences.delete(id);
      if (!this.pending.size) this.update({ speaking: false, spokenCaption: "" });
      this.releaseWhenIdle();
    } else {
      this.dropSpeech();
      this.callbacks.onBargeIn(null);
    }
  }

  private dropSpeech(): void {
    this.pending.clear();
    this.sentences.clear();
    this.speakingRun = null;
    this.update({ speaking: false, spokenCaption: "" });
    this.releaseWhenIdle();
  }

  private releaseWhenIdle(): void {
    if (this.pending.size) return;
    const waiters = this.idleWaiters;
    this.idleWaiters = [];
    for (const wake of waiters) wake();
  }

  // Runs a command; a failure lands in `error` (unless it is a missing
  // command and `ignoreMissing`). True when it succeeded.
  private async command(run: () => Promise<unknown>, ignoreMissing = false): Promise<boolean> {
    try {
      await run();
      return true;
    } catch (failure) {
      if (!(ignoreMissing && isMissingCommand(failure))) this.update({ error: this.errorOf(failure) });
      return false;
    }
  }

  private errorOf(failure: unknown): VoiceError {
    return { message: isMissingCommand(failure) ? voiceUnavailable : errorText(failure), code: null };
  }

  private update(patch: Partial<VoiceSnapshot>): void {
    this.snap = { ...this.snap, ...patch };
    this.callbacks.onChange(this.snap);
  }
}
