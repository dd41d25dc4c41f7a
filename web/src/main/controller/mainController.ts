// The main page's controller: owns the conversation shown on the home
// screen, starts a cloud or local run for each message, feeds run events to
// the timeline and the voice, attaches screenshots, carries the user's
// decisions and the kill switch to the core, hosts the "Teach me"
// walkthrough, and keeps a snapshot that the screens render.

import {
  coreCommands,
  emitEvent,
  errorText,
  isMissingCommand,
  onPayload,
  type Unlisten,
} from "../../shared/bridge";
import type { ToolPolicy } from "../../shared/coreRecords";
import { brandOfAssistant, brandVoice, type Brand } from "../../shared/contracts/brand";
import { ApiError } from "../cloud/errors";
import { cloudAllowed, fetchSubscription, type Assistant, type Subscription } from "../cloud/client";
import type { SessionManager } from "../cloud/sessionManager";
import { apiBase } from "../cloud/apiUrl";
import { ConversationStore, newConversationMeta, type ConversationMeta, type Prefs } from "../conversation/store";
import { conversationTitle, reduceTimeline, type TimelineAction, type TimelineEntry } from "../conversation/timeline";
import { clearCapabilityCache, getOllamaCapabilities, listOllamaModels, type Capabilities, type OllamaStatus } from "../model/ollama";
import { ollamaProvider } from "../model/openaiClient";
import type { ImagePart, ModelProvider } from "../model/records";
import { historyFromTimeline } from "../prompt/history";
import { runtimeFor as chooseRuntimeFor } from "../prompt/runtime";
import { judgeCloudVision, judgeLocalVision, visionPending, type VisionCheck } from "../prompt/vision";
import { placeholderRunId, startCloudRun } from "../runs/cloudRun";
import { startLocalRun } from "../runs/localRun";
import type { RunEvent, RunHandle, RunOutcome } from "../runs/runEvents";
import {
  captureScreen,
  imageFromCapturedEvent,
  imageFromDownload,
  isScreenRecordingError,
  killSwitchMessage,
  type CaptureTarget,
} from "../runs/screenshots";
import { gateTool } from "../runs/toolGate";
import { newRunSpeech, voiceOnRunEvent, type RunSpeech } from "../voice/spokenReply";
import { initialVoiceSnapshot, VoiceGlue, type VoiceSnapshot } from "../voice/voiceGlue";
import { walkthroughCoreServices, broadcastWalkthroughState, walkthroughSpeech } from "../walkthrough/coreServices";
import { WalkthroughController, type Via } from "../walkthrough/controller";
import { teachBlocked as teachBlockedBy, walkthroughPreflight } from "../walkthrough/preflight";
import { idleWalkthrough, walkthroughView, type Target, type WalkthroughView } from "../walkthrough/reducer";
import { captureForWalkthrough, startWalkthroughStep } from "../walkthrough/stepRun";
import type { CloudAccount } from "../dictation/vocabulary";

export type Tone = "error" | "info";
export type Badge = { kind: "local" | "cloud"; label: string };
export type Attachment = { target: CaptureTarget; width: number; height: number };

export type ControllerState = {
  ready: boolean;
  prefs: Prefs;
  entries: TimelineEntry[];
  conversation: ConversationMeta;
  running: boolean;
  voice: VoiceSnapshot;
  policy: ToolPolicy | null;
  ollama: OllamaStatus | null;
  subscription: Subscription | null;
  assistants: Assistant[];
  workspaceName: string;
  brand: Brand | null;
  badge: Badge;
  vision: VisionCheck;
  localVision: VisionCheck;
  lookBlocked: string | null;
  looking: boolean;
  attachment: Attachment | null;
  captureError: { message: string; screenRecording: boolean } | null;
  consentPrompt: boolean;
  unsent: string | null;
  walkthrough: WalkthroughView;
  walkthroughId: string | null;
  teachBlocked: string | null;
  teachOpen: boolean;
};

export type ControllerOptions = {
  store?: ConversationStore;
  now?: () => number;
  uuid?: () => string;
  provider?: (ollamaUrl: string) => ModelProvider;
  listOllama?: (ollamaUrl: string) => Promise<OllamaStatus>;
  capabilities?: (model: string, ollamaUrl: string) => Promise<Capabilities>;
  voice?: VoiceGlue;
};

// `runIds`: the page's id and the ids its events carry (a cloud run's own).
type ActiveRun = { id: string; handle: RunHandle | null; speech: RunSpeech; runIds: Set<string> };
type Taken = { image: ImagePart; target: CaptureTarget; entryId: string; userId: string };
type Upload = { toolCallId: string; imageId: string; image: ImagePart | null; width: number; height: number };
export type StoredCapture = { state: "ready"; image: ImagePart } | { state: "gone" } | { state: "error"; message: string };

const maxPendingUploads = 8;

export const stoppedByKillSwitch = "Stopped by the kill switch.";

const maxCaptures = 8;

export class MainController {
  private state: ControllerState;
  private readonly store: ConversationStore;
  private readonly listeners = new Set<(state: ControllerState) => void>();
  private readonly runEventListeners = new Set<(event: RunEvent) => void>();
  private manager: SessionManager | null = null;
  private activeRun: ActiveRun | null = null;
  private attached: ImagePart | null = null;
  private capturing = false;
  private killEpoch = 0;
  private sendEpoch = 0;
  private sendTurns: Promise<void> = Promise.resolve();
  private readonly captures = new Map<string, ImagePart>();
  private readonly stepRuns = new Set<string>();
  private stepImage: ImagePart | null = null;
  private walkthroughEntryAt = 0;
  private unlisteners: Unlisten[] = [];
  private consented: boolean;
  private pendingConsent: { text: string; via: Via } | null = null;
  private lookingRun: string | null = null;
  private lookHold = false;
  private trayAsked = false;
  private readonly downloads = new Map<string, Promise<StoredCapture>>();
  private pendingUploads: Upload[] = [];
  private readonly now: () => number;
  private readonly uuid: () => string;
  private readonly makeProvider: (ollamaUrl: string) => ModelProvider;
  private readonly listOllama: (ollamaUrl: string) => Promise<OllamaStatus>;
  private readonly capabilities: (model: string, ollamaUrl: string) => Promise<Capabilities>;
  readonly voice: VoiceGlue;
  readonly walkthrough: WalkthroughController;

  constructor(options: ControllerOptions = {}) {
    this.store = options.store ?? new ConversationStore();
    this.now = options.now ?? Date.now;
    this.uuid = options.uuid ?? (() => crypto.randomUUID());
    this.makeProvider = options.provider ?? ((url) => ollamaProvider(url));
    this.listOllama = options.listOllama ?? ((url) => listOllamaModels(url));
    this.capabilities = options.capabilities ?? ((model, url) => getOllamaCapabilities(model, url));
    const prefs = this.store.prefs();
    this.consented = this.store.cloudCaptureConsent();
    const currentId = this.store.currentId();
    const stored = currentId ? this.store.conversation(currentId) : null;
    this.state = this.derive({
      ready: false,
      prefs,
      entries: stored ? stored.entries : [],
      conversation: stored ? stored.meta : newConversationMeta(this.uuid(), this.now()),
      running: false,
      voice: initialVoiceSnapshot,
      policy: null,
      ollama: null,
      subscription: null,
      assistants: [],
      workspaceName: "",
      brand: null,
      badge: { kind: "local", label: "" },
      vision: visionPending,
      localVision: visionPending,
      lookBlocked: null,
      looking: false,
      attachment: null,
      captureError: null,
      consentPrompt: false,
      unsent: null,
      walkthrough: walkthroughView(idleWalkthrough),
      walkthroughId: null,
      teachBlocked: null,
      teachOpen: false,
    });
    this.voice =
      options.voice ??
      new VoiceGlue({
        onTranscript: (text) => void this.send(text, "voice"),
        onBargeIn: (runId) => {
          void this.walkthrough.bargeIn();
          if (runId !== null && this.activeRun && this.activeRun.id !== runId) return;
          void this.cancel();
        },
        onChange: (voice) => this.update({ voice }),
      });
    this.walkthrough = new WalkthroughController(this.walkthroughHost());
  }

  // ---- state -------------------------------------------------------------

  snapshot(): ControllerState {
    return this.state;
  }

  get session(): SessionManager | null {
    return this.manager;
  }

  subscribe(listener: (state: ControllerState) => void): () => void {
    this.listeners.add(listener);
    return () => void this.listeners.delete(listener);
  }

  subscribeRunEvents(listener: (event: RunEvent) => void): () => void {
    this.runEventListeners.add(listener);
    return () => void this.runEventListeners.delete(listener);
  }

  private assistant(state: Pick<ControllerState, "prefs" | "assistants">): Assistant | null {
    return state.assistants.find((a) => a.id === state.prefs.assistantId) ?? state.assistants[0] ?? null;
  }

  cloudAllowed(state: Pick<ControllerState, "subscription"> = this.state): boolean {
    return cloudAllowed(this.manager?.session ?? null, state.subscription);
  }

  private derive(base: ControllerState): ControllerState {
    const assistant = this.assistant(base);
    const allowed = this.manager ? this.cloudAllowed(base) : false;
    const cloud = allowed && base.prefs.runtime === "cloud";
    const badge: Badge = cloud
      ? { kind: "cloud", label: `Cloud · ${assistant?.model || "model"}` }
      : { kind: "local", label: `Local · ${base.prefs.localModel}` };
    const brand = assistant ? brandOfAssistant(assistant) : null;
    const vision = cloud && assistant ? judgeCloudVision(assistant.model) : base.localVision;
    const policy = base.policy;
    let lookBlocked: string | null = null;
    if (!policy) lookBlocked = "Mac actions are unavailable in this build.";
    else if (policy.killSwitch) lookBlocked = killSwitchMessage;
    else if (gateTool(policy, "take_screenshot") === "deny") lookBlocked = "This action is blocked by your tool policy.";
    else if (!vision.ok) lookBlocked = vision.reason;
    const teachBlocked = teachBlockedBy({ policy, runtime: badge.kind, vision });
    return { ...base, badge, brand, vision, lookBlocked, teachBlocked };
  }

  private update(patch: Partial<ControllerState>): void {
    const next = this.derive({ ...this.state, ...patch });
    const looking = next.attachment !== null || this.lookingRun !== null || this.lookHold;
    this.state = { ...next, looking };
    this.tellTray(this.state.attachment !== null || this.lookingRun !== null);
    for (const listener of [...this.listeners]) listener(this.state);
  }

  private tellTray(looking: boolean): void {
    if (looking === this.trayAsked) return;
    this.trayAsked = looking;
    coreCommands.trayLooking(looking).catch((failure) => {
      if (!isMissingCommand(failure)) this.notice(`Could not update the tray: ${errorText(failure)}`);
    });
  }

  private endLooking(runId: string): void {
    if (this.lookingRun !== runId) return;
    this.lookingRun = null;
    this.update({});
  }

  private dispatch(action: TimelineAction): void {
    const entries = reduceTimeline(this.state.entries, action);
    this.update({ entries });
    const deltaOnly = action.type === "event" && action.event.type === "text.delta";
    if (!deltaOnly) this.persist();
  }

  private persist(): void {
    this.store.saveConversation({ meta: this.state.conversation, entries: this.state.entries });
    this.store.setCurrentId(this.state.conversation.id);
    this.store.prune();
  }

  notice(text: string, tone: Tone = "error"): void {
    const last = [...this.state.entries].reverse().find((e) => e.kind === "notice");
    if (last && last.kind === "notice" && last.text === text) return;
    this.dispatch({ type: "notice", entry: { kind: "notice", id: `n-${this.uuid()}`, tone, text, at: this.now() } });
  }

  setPrefs(patch: Partial<Prefs>): void {
    const before = this.state.prefs;
    const prefs = { ...before, ...patch };
    this.store.savePrefs(prefs);
    const modelChanged = !!patch.localModel && patch.localModel !== before.localModel;
    const urlChanged = !!patch.ollamaUrl && patch.ollamaUrl !== before.ollamaUrl;
    this.update({ prefs, ...(modelChanged || urlChanged ? { localVision: visionPending } : {}) });
    if (urlChanged) void this.refreshOllama();
    else if (modelChanged) void this.refreshVision();
  }

  runtimeFor(text: string): "cloud" | "local" {
    return chooseRuntimeFor(
      {
        cloudAllowed: this.manager ? this.cloudAllowed() : false,
        prefs: this.state.prefs,
        screenAttached: this.attached !== null,
        localVisionOk: this.state.localVision.ok,
      },
      text,
    );
  }

  cloudAccount(): CloudAccount | null {
    const workspaceId = this.manager?.session.workspaceId;
    if (!this.manager || !workspaceId) return null;
    return {
      client: this.manager.client(),
      workspaceId,
      cloudModels: this.state.subscription?.entitlements?.cloudModels === true,
    };
  }

  // ---- boot and refreshes ------------------------------------------------

  async init(manager: SessionManager | null): Promise<void> {
    this.manager = manager;
    await Promise.allSettled([
      this.refreshOllama(),
      this.refreshPolicy(),
      this.refreshCloud(),
      this.voice.init(),
      this.listen(),
    ]);
    this.update({ ready: true });
  }

  private async listen(): Promise<void> {
    const registrations = await Promise.allSettled([
      onPayload<{ target?: unknown }>("screen:look", (payload) => {
        const target: CaptureTarget = payload?.target === "frontmost_window" ? "frontmost_window" : "screen";
        void this.attachScreen(target).finally(() => this.showMainWindow());
      }),
      onPayload<Record<string, unknown>>("screen:captured", (payload) => this.onCaptured(payload ?? {})),
      onPayload("walkthrough:next", () => void this.nextStep()),
      onPayload("walkthrough:stop", () => void this.stopWalkthrough()),
      onPayload("walkthrough:open", () => {
        this.openTeach();
        void this.showMainWindow();
      }),
    ]);
    for (const r of registrations) if (r.status === "fulfilled") this.unlisteners.push(r.value);
  }

  dispose(): void {
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    this.voice.dispose();
    this.walkthrough.dispose();
  }

  async showMainWindow(): Promise<void> {
    try {
      await coreCommands.showWindow();
    } catch (failure) {
      if (!isMissingCommand(failure)) this.notice(`Could not show the window: ${errorText(failure)}`);
    }
  }

  async attachSession(manager: SessionManager | null): Promise<void> {
    this.manager = manager;
    this.update({ subscription: null, assistants: [], workspaceName: "" });
    await this.refreshCloud();
  }

  async refreshOllama(): Promise<void> {
    clearCapabilityCache();
    const ollama = await this.listOllama(this.state.prefs.ollamaUrl);
    this.update({ ollama });
    await this.refreshVision();
  }

  async refreshVision(): Promise<void> {
    const { localModel, ollamaUrl } = this.state.prefs;
    const status = this.state.ollama ?? { running: false, models: [] };
    let check: VisionCheck;
    try {
      check = await judgeLocalVision(localModel, ollamaUrl, status, this.capabilities);
    } catch (failure) {
      check = { ok: false, reason: errorText(failure) };
    }
    const prefs = this.state.prefs;
    if (prefs.localModel === localModel && prefs.ollamaUrl === ollamaUrl) this.update({ localVision: check });
  }

  async refreshPolicy(): Promise<void> {
    try {
      const policy = await coreCommands.toolPolicyGet();
      this.update({ policy: policy && typeof policy === "object" ? policy : null });
    } catch {
      this.update({ policy: null });
    }
  }

  async refreshCloud(): Promise<void> {
    const manager = this.manager;
    const workspaceId = manager?.session.workspaceId;
    if (!manager || !workspaceId) return;
    const client = manager.client();
    const [subscription, assistants, name] = await Promise.allSettled([
      fetchSubscription(manager.fetchWithAuth, apiBase(manager.session.apiUrl), workspaceId),
      client.assistants(workspaceId).list(),
      client.workspaces.get(workspaceId),
    ]);
    if (this.manager !== manager) return;
    if (subscription.status === "rejected" || assistants.status === "rejected") {
      const failure = subscription.status === "rejected" ? subscription.reason : (assistants as PromiseRejectedResult).reason;
      this.notice(`Cloud unavailable, using the local model: ${errorText(failure)}`);
      return;
    }
    let workspaceName = "";
    if (name.status === "fulfilled") workspaceName = typeof name.value?.name === "string" ? name.value.name : "";
    else this.notice(`Could not load the workspace name: ${errorText(name.reason)}`);
    this.update({
      subscription: subscription.value,
      assistants: Array.isArray(assistants.value) ? assistants.value : [],
      workspaceName,
    });
  }

  // ---- conversation ------------------------------------------------------

  newConversation(): void {
    this.sendEpoch += 1;
    void this.walkthrough.stop();
    void this.cancel();
    this.attached = null;
    this.captures.clear();
    this.pendingUploads = [];
    this.update({
      entries: [],
      conversation: newConversationMeta(this.uuid(), this.now()),
      attachment: null,
      captureError: null,
    });
    this.persist();
  }

  async send(text: string, via: Via): Promise<void> {
    const trimmed = text.trim();
    if (trimmed === "") return;
    if (this.walkthrough.running) {
      await this.walkthrough.utterance(trimmed, via);
      return;
    }
    await this.sendChat(trimmed, via);
  }

  refusal(text: string): string | null {
    if (!this.attached || this.runtimeFor(text) !== "cloud") return null;
    const vision = this.state.vision;
    return vision.ok ? null : `${vision.reason} Remove the attached screen or pick a model that can read images.`;
  }

  private needsConsent(text: string): boolean {
    return this.attached !== null && !this.consented && !this.screenDenied() && this.runtimeFor(text) === "cloud";
  }

  sendChat(text: string, via: Via): Promise<void> {
    return this.submitChat(text, via).finished;
  }

  // Like `send`, but resolves once the message has been taken in: shown
  // with its run started, handed to the walkthrough, refused, or held for
  // the consent dialog.
  async submit(text: string, via: Via): Promise<void> {
    const trimmed = text.trim();
    if (trimmed === "") return;
    if (this.walkthrough.running) {
      void this.walkthrough.utterance(trimmed, via);
      return;
    }
    await this.submitChat(trimmed, via).accepted;
  }

  // Messages take their turns one after the other: each cancels the reply
  // before it and starts its own, so none is dropped when several arrive
  // while a reply is being cancelled.
  private submitChat(text: string, via: Via): { accepted: Promise<void>; finished: Promise<void> } {
    const trimmed = text.trim();
    const none = { accepted: Promise.resolve(), finished: Promise.resolve() };
    if (trimmed === "") return none;
    const refused = this.refusal(trimmed);
    if (refused) {
      this.notice(refused);
      return none;
    }
    if (this.needsConsent(trimmed)) {
      this.askConsent(trimmed, via);
      return none;
    }
    const epoch = ++this.sendEpoch;
    const conversationId = this.state.conversation.id;
    const turn = this.sendTurns.then(() => this.beginChat(trimmed, via, epoch, conversationId));
    this.sendTurns = turn.then(() => undefined);
    return { accepted: turn.then(() => undefined), finished: turn.then((run) => run?.ended) };
  }

  private async beginChat(
    trimmed: string,
    via: Via,
    epoch: number,
    conversationId: string,
  ): Promise<{ ended: Promise<void> } | null> {
    await this.cancel();
    if (this.state.conversation.id !== conversationId) {
      // A new conversation began meanwhile: the text goes back to the field.
      const unsent = this.state.unsent;
      this.update({ unsent: unsent ? `${unsent}\n${trimmed}` : trimmed });
      return null;
    }
    const again = this.refusal(trimmed);
    if (again) {
      this.notice(again);
      return null;
    }
    if (this.needsConsent(trimmed)) {
      this.askConsent(trimmed, via);
      return null;
    }
    if (this.attached && this.screenDenied()) {
      this.attached = null;
      this.update({ attachment: null });
      this.notice(`The screen capture was not sent: ${this.state.lookBlocked ?? killSwitchMessage}`);
    }
    const hadUser = this.state.entries.some((e) => e.kind === "user");
    const userId = this.uuid();
    this.dispatch({ type: "user", entry: { kind: "user", id: userId, text: trimmed, at: this.now(), via } });
    if (!hadUser) {
      this.update({ conversation: { ...this.state.conversation, title: conversationTitle(trimmed) } });
      this.persist();
    }
    const runtime = this.runtimeFor(trimmed);
    const runId = this.uuid();
    const taken = this.takeAttachment(runId, userId);
    const image = taken?.image ?? null;
    const spoken = via === "voice" || this.state.voice.active;
    void this.voice.beginRun(runId);
    const active: ActiveRun = { id: runId, handle: null, speech: newRunSpeech(runId, { spoken }), runIds: new Set([runId]) };
    this.activeRun = active;
    this.update({ running: true });
    const sink = (event: RunEvent) =>
      this.onEvent(runId, event.runId === placeholderRunId ? { ...event, runId } : event, runtime === "cloud");
    const failed = (failure: unknown) => {
      if (this.activeRun === active) this.activeRun = null;
      this.update({ running: false });
      this.endLooking(runId);
      this.notice(errorText(failure));
      if (taken) this.restoreUnsent(trimmed, taken, epoch);
      void this.voice.resumeListening(runId);
    };
    try {
      active.handle =
        runtime === "cloud"
          ? await this.startCloud(trimmed, sink, spoken, image, taken?.entryId ?? null)
          : this.startLocal(runId, sink, spoken, image);
    } catch (failure) {
      failed(failure);
      return null;
    }
    const handle = active.handle;
    if (this.activeRun !== active) void handle.cancel();
    const ended = (async () => {
      try {
        const outcome: RunOutcome = await handle.done;
        if (this.activeRun === active) {
          this.activeRun = null;
          this.update({ running: false });
        }
        this.endLooking(runId);
        if (outcome.notSent && taken) this.restoreUnsent(trimmed, taken, epoch);
        void this.voice.resumeListening(runId);
      } catch (failure) {
        failed(failure);
      }
    })();
    return { ended };
  }

  private askConsent(text: string, via: Via): void {
    this.pendingConsent = { text, via };
    this.update({ consentPrompt: true });
  }

  acceptCloudConsent(): void {
    const held = this.pendingConsent;
    this.pendingConsent = null;
    this.consented = true;
    this.store.saveCloudCaptureConsent();
    this.update({ consentPrompt: false });
    if (held) void this.sendChat(held.text, held.via);
  }

  declineCloudConsent(): void {
    const held = this.pendingConsent;
    this.pendingConsent = null;
    this.update({ consentPrompt: false, unsent: held?.text ?? null });
  }

  private restoreUnsent(text: string, taken: Taken, epoch: number): void {
    this.captures.delete(taken.entryId);
    if (epoch !== this.sendEpoch) {
      this.dispatch({ type: "remove", ids: [taken.entryId] });
      this.notice("The screen capture was not sent with your earlier message, which a newer message replaced.");
      return;
    }
    this.dispatch({ type: "remove", ids: [taken.userId, taken.entryId] });
    if (!this.attached && !this.screenDenied()) {
      this.attached = taken.image;
      this.update({ attachment: { target: taken.target, width: taken.image.width, height: taken.image.height } });
    }
    this.update({ unsent: text });
  }

  clearUnsent(): void {
    this.update({ unsent: null });
  }

  private takeAttachment(runId: string, userId: string): Taken | null {
    const image = this.attached;
    const attachment = this.state.attachment;
    if (!image || !attachment) return null;
    this.attached = null;
    const entryId = `c-${this.uuid()}`;
    this.rememberCapture(entryId, image);
    this.lookingRun = runId;
    this.update({ attachment: null });
    this.dispatch({
      type: "capture",
      entry: {
        kind: "capture",
        id: entryId,
        runId,
        source: "user",
        target: attachment.target,
        width: attachment.width,
        height: attachment.height,
        at: this.now(),
      },
    });
    return { image, target: attachment.target, entryId, userId };
  }

  private rememberCapture(id: string, image: ImagePart): void {
    this.captures.set(id, image);
    while (this.captures.size > maxCaptures) this.captures.delete(this.captures.keys().next().value as string);
  }

  captureImage(captureId: string): ImagePart | null {
    return this.captures.get(captureId) ?? null;
  }

  private voiceOptions() {
    const voice = brandVoice(this.state.brand);
    return voice ? { voice: voice.voice, speed: voice.speed } : {};
  }

  private onEvent(runId: string, event: RunEvent, cloud: boolean): void {
    if (event.type === "run.completed" || event.type === "run.failed" || event.type === "run.cancelled")
      this.endLooking(runId);
    if (event.type === "run.failed" || event.type === "run.cancelled") this.voice.clearCaption();
    const active = this.activeRun;
    if (active && active.id === runId) {
      active.runIds.add(event.runId);
      void voiceOnRunEvent(this.voice, active.speech, event, this.voiceOptions());
    }
    // A walkthrough step's run shows in the walkthrough's card, not as a reply.
    if (this.stepRuns.has(runId)) return;
    this.dispatch({ type: "event", event, at: this.now(), cloud });
    for (const listener of [...this.runEventListeners]) listener(event);
    if (event.type === "tool.call" || event.type === "tool.result") this.settleUpload(event.toolCall.id);
  }

  // ---- screenshots the cloud's tool calls uploaded -----------------------

  private onCaptured(payload: Record<string, unknown>): void {
    const holdMs = typeof payload.holdMs === "number" && payload.holdMs > 0 ? payload.holdMs : 0;
    if (holdMs > 0) {
      this.lookHold = true;
      this.update({});
      setTimeout(() => {
        this.lookHold = false;
        this.update({});
      }, holdMs);
    }
    const { toolCallId, imageId, pngBase64, width, height } = payload;
    if (typeof toolCallId !== "string" || typeof imageId !== "string" || typeof pngBase64 !== "string") return;
    if (typeof width !== "number" || typeof height !== "number") return;
    if (this.state.entries.some((e) => e.kind === "capture" && e.imageId === imageId)) return;
    const upload: Upload = { toolCallId, imageId, width, height, image: imageFromCapturedEvent(pngBase64, width, height) };
    if (!this.placeUpload(upload)) {
      this.pendingUploads = [...this.pendingUploads, upload].slice(-maxPendingUploads);
    }
  }

  private settleUpload(toolCallId: string): void {
    const waiting = this.pendingUploads.filter((u) => u.toolCallId === toolCallId);
    if (waiting.length === 0) return;
    this.pendingUploads = this.pendingUploads.filter((u) => u.toolCallId !== toolCallId);
    for (const upload of waiting) this.placeUpload(upload);
  }

  private placeUpload(upload: Upload): boolean {
    const tool = this.state.entries.find((e) => e.kind === "tool" && e.id === upload.toolCallId);
    if (!tool || tool.kind !== "tool") return false;
    if (this.state.entries.some((e) => e.kind === "capture" && e.imageId === upload.imageId)) return true;
    const id = `c-${this.uuid()}`;
    if (upload.image) this.rememberCapture(id, upload.image);
    const args = (tool.args ?? {}) as { target?: unknown };
    const conversationId = this.state.conversation.cloudConversationId;
    this.dispatch({
      type: "capture",
      after: tool.id,
      entry: {
        kind: "capture",
        id,
        runId: tool.runId,
        source: "model",
        target: args.target === "screen" ? "screen" : "frontmost_window",
        width: upload.width,
        height: upload.height,
        at: this.now(),
        imageId: upload.imageId,
        ...(conversationId ? { conversationId } : {}),
      },
    });
    return true;
  }

  loadStoredCapture(captureId: string): Promise<StoredCapture> {
    const image = this.captures.get(captureId);
    if (image) return Promise.resolve({ state: "ready", image });
    const running = this.downloads.get(captureId);
    if (running) return running;
    const entry = this.state.entries.find((e) => e.kind === "capture" && e.id === captureId);
    const manager = this.manager;
    const workspaceId = manager?.session.workspaceId;
    if (!entry || entry.kind !== "capture" || !entry.imageId || !entry.conversationId || entry.deleted || !manager || !workspaceId)
      return Promise.resolve({ state: "gone" });
    const { imageId, conversationId, width, height } = entry;
    const download = (async (): Promise<StoredCapture> => {
      try {
        const bytes = await manager.client().conversations(workspaceId).image(conversationId, imageId);
        const loaded = imageFromDownload(bytes, width, height);
        if (!loaded) return { state: "error", message: "The stored screenshot could not be read." };
        this.rememberCapture(captureId, loaded);
        return { state: "ready", image: loaded };
      } catch (failure) {
        if (failure instanceof ApiError && failure.status === 404) return { state: "gone" };
        return { state: "error", message: errorText(failure) };
      } finally {
        this.downloads.delete(captureId);
      }
    })();
    this.downloads.set(captureId, download);
    return download;
  }

  async deleteCapture(captureId: string): Promise<string | null> {
    const entry = this.state.entries.find((e) => e.kind === "capture" && e.id === captureId);
    if (!entry || entry.kind !== "capture" || !entry.imageId || !entry.conversationId)
      return "This screenshot is not stored in the cloud.";
    const manager = this.manager;
    const workspaceId = manager?.session.workspaceId;
    if (!manager || !workspaceId) return "Sign in to delete this screenshot.";
    try {
      await manager.client().conversations(workspaceId).deleteImage(entry.conversationId, entry.imageId);
    } catch (failure) {
      if (!(failure instanceof ApiError && failure.status === 404))
        return `Could not delete the screenshot: ${errorText(failure)}`;
    }
    this.captures.delete(captureId);
    this.dispatch({ type: "capture-update", id: captureId, patch: { deleted: true } });
    return null;
  }

  private startLocal(runId: string, sink: (event: RunEvent) => void, spoken: boolean, image: ImagePart | null): RunHandle {
    const state = this.state;
    const assistant = this.assistant(state);
    return startLocalRun(
      {
        provider: this.makeProvider(state.prefs.ollamaUrl),
        onCapture: (capture) => {
          if (capture.runId !== this.activeRun?.id) return;
          const id = `c-${this.uuid()}`;
          this.rememberCapture(id, capture.image);
          this.dispatch({
            type: "capture",
            entry: {
              kind: "capture",
              id,
              runId,
              source: "model",
              target: capture.target,
              width: capture.image.width ?? 0,
              height: capture.image.height ?? 0,
              at: this.now(),
            },
          });
        },
      },
      {
        runId,
        model: state.prefs.localModel,
        instructions: assistant?.instructions ?? "",
        brand: state.brand,
        workspaceName: state.workspaceName,
        surface: spoken ? "voice" : "text",
        history: historyFromTimeline(state.entries, runId),
        image,
        vision: state.localVision,
      },
      sink,
      (warning) => this.notice(warning),
    );
  }

  private async startCloud(
    text: string,
    sink: (event: RunEvent) => void,
    spoken: boolean,
    image: ImagePart | null,
    captureId: string | null,
  ): Promise<RunHandle> {
    const manager = this.manager;
    const assistant = this.assistant(this.state);
    const workspaceId = manager?.session.workspaceId;
    if (!manager || !assistant || !workspaceId) throw new Error("Sign in and pick a workspace to use a cloud model.");
    let conversationId = this.state.conversation.cloudConversationId;
    if (!conversationId) {
      const created = await manager
        .client()
        .conversations(workspaceId)
        .create({ assistantId: assistant.id, title: this.state.conversation.title });
      conversationId = created.id;
      this.update({ conversation: { ...this.state.conversation, cloudConversationId: conversationId } });
      this.persist();
    }
    return startCloudRun(
      manager,
      {
        workspaceId,
        conversationId,
        text,
        surface: spoken ? "voice" : "text",
        ...(image ? { image } : {}),
        onImageStored: ({ imageId }) => {
          if (captureId)
            this.dispatch({ type: "capture-update", id: captureId, patch: { imageId, conversationId: conversationId! } });
        },
      },
      sink,
    );
  }

  async cancel(): Promise<void> {
    const active = this.activeRun;
    this.activeRun = null;
    await this.voice.clearSpeech().catch(() => undefined);
    if (active?.handle) {
      try {
        await active.handle.cancel();
        await active.handle.done;
      } catch (failure) {
        this.notice(`Could not cancel the run: ${errorText(failure)}`);
      }
    }
    if (active) this.endLooking(active.id);
    this.update({ running: false });
  }

  async decide(toolCallId: string, approve: boolean): Promise<void> {
    const handle = this.activeRun?.handle;
    if (!handle) return;
    try {
      await handle.decide(toolCallId, approve);
    } catch (failure) {
      this.notice(`Could not record your decision: ${errorText(failure)}`);
    }
  }

  async deleteConversation(): Promise<string | null> {
    const cloudId = this.state.conversation.cloudConversationId;
    if (!cloudId) return "This conversation is not stored in the cloud.";
    const manager = this.manager;
    const workspaceId = manager?.session.workspaceId;
    if (!manager || !workspaceId) return "Sign in to delete this conversation.";
    try {
      await manager.client().deleteConversation(workspaceId, cloudId);
    } catch (failure) {
      if (failure instanceof ApiError && failure.status === 409)
        return "A reply is still being written in this conversation. Cancel it or wait for it to finish, then delete the conversation.";
      if (!(failure instanceof ApiError && failure.status === 404))
        return `Could not delete the conversation: ${errorText(failure)}`;
    }
    this.store.remove(this.state.conversation.id);
    this.newConversation();
    return null;
  }

  // ---- kill switch -------------------------------------------------------

  async setKillSwitch(on: boolean): Promise<void> {
    try {
      await coreCommands.killSwitch(on);
      if (on) await this.killed();
    } catch (failure) {
      this.notice(`Kill switch failed: ${errorText(failure)}`);
    }
    await this.refreshPolicy();
  }

  async onKillSwitch(on: boolean): Promise<void> {
    if (on) await this.killed();
    await this.refreshPolicy();
  }

  private async killed(): Promise<void> {
    this.killEpoch += 1;
    void this.walkthrough.killSwitch();
    this.attached = null;
    this.update({ attachment: null });
    const active = this.activeRun;
    if (active && !this.stepRuns.has(active.id)) {
      this.dispatch({ type: "approvals-stopped", runIds: [...active.runIds], error: stoppedByKillSwitch });
      this.notice(stoppedByKillSwitch);
    }
    await this.cancel();
  }

  // ---- screenshots -------------------------------------------------------

  private screenDenied(): boolean {
    const policy = this.state.policy;
    return !policy || policy.killSwitch || gateTool(policy, "take_screenshot") === "deny";
  }

  async attachScreen(target: CaptureTarget): Promise<void> {
    if (this.capturing) return;
    if (this.state.lookBlocked) {
      this.update({ captureError: { message: this.state.lookBlocked, screenRecording: false } });
      return;
    }
    this.capturing = true;
    const epoch = this.killEpoch;
    try {
      const policy = await coreCommands.toolPolicyGet();
      this.update({ policy });
      const result = await captureScreen(target, policy);
      if (!result.ok) {
        this.update({ captureError: { message: result.error, screenRecording: isScreenRecordingError(result.error) } });
        return;
      }
      if (epoch !== this.killEpoch || this.screenDenied()) {
        this.update({ captureError: { message: this.state.lookBlocked ?? killSwitchMessage, screenRecording: false } });
        return;
      }
      this.attached = result.image;
      this.update({
        attachment: { target, width: result.image.width ?? 0, height: result.image.height ?? 0 },
        captureError: null,
      });
    } catch (failure) {
      this.update({ captureError: { message: errorText(failure), screenRecording: false } });
    } finally {
      this.capturing = false;
    }
  }

  removeAttachment(): void {
    this.attached = null;
    this.update({ attachment: null });
  }

  dismissCaptureError(): void {
    this.update({ captureError: null });
  }

  // ---- walkthrough -------------------------------------------------------

  openTeach(): void {
    this.update({ teachOpen: true });
  }

  closeTeach(): void {
    this.update({ teachOpen: false });
  }

  async beginWalkthrough(goal: string, target: Target): Promise<void> {
    await this.walkthrough.begin(goal, target);
    if (this.walkthrough.current.phase === "confirming") this.closeTeach();
  }

  confirmWalkthrough = () => this.walkthrough.confirm();
  cancelWalkthrough = () => this.walkthrough.cancel();
  stopWalkthrough = () => this.walkthrough.stop();
  nextStep = () => this.walkthrough.next();

  walkthroughImage(): ImagePart | null {
    return this.stepImage;
  }

  private walkthroughHost() {
    const services = walkthroughCoreServices((text) => this.notice(text));
    const speech = walkthroughSpeech(
      this.voice,
      () => this.state.voice.active,
      () => this.voiceOptions(),
      (text) => this.notice(text, "info"),
    );
    return {
      now: () => this.now(),
      preflight: () =>
        walkthroughPreflight({ policy: this.state.policy, runtime: this.state.badge.kind, vision: this.state.vision }),
      capture: async (target: Target) => {
        const epoch = this.killEpoch;
        const result = await captureForWalkthrough(target);
        if (epoch !== this.killEpoch) return { ok: false as const, error: killSwitchMessage };
        if (result.ok) this.stepImage = result.image;
        return result.ok ? { ok: true as const, image: result.image } : result;
      },
      startStep: async (input: Parameters<typeof startWalkthroughStep>[2], onEvent: (event: RunEvent) => void) => {
        await this.cancel();
        const runId = this.uuid();
        this.stepRuns.add(runId);
        void this.voice.beginRun(runId);
        const state = this.state;
        const active: ActiveRun = {
          id: runId,
          handle: null,
          speech: newRunSpeech(runId, { spoken: state.voice.active, walkthrough: true }),
          runIds: new Set([runId]),
        };
        this.activeRun = active;
        this.lookingRun = runId;
        this.update({ running: true });
        const handle = startWalkthroughStep(
          { provider: this.makeProvider(state.prefs.ollamaUrl) },
          {
            runId,
            model: state.prefs.localModel,
            instructions: this.assistant(state)?.instructions ?? "",
            brand: state.brand,
            workspaceName: state.workspaceName,
            surface: state.voice.active ? "voice" : "text",
            vision: state.localVision,
          },
          input,
          (event) => {
            onEvent(event);
            this.onEvent(runId, event, false);
          },
        );
        active.handle = handle;
        void handle.done.then(() => {
          if (this.activeRun === active) {
            this.activeRun = null;
            this.update({ running: false });
          }
          this.endLooking(runId);
          void this.voice.resumeListening(runId);
        });
        return handle;
      },
      cancelActive: () => this.cancel(),
      speak: speech.speak,
      speechIdle: speech.speechIdle,
      stopSpeech: speech.stopSpeech,
      clearMarker: () => ignoreMissing(services.clearMarker()),
      showControls: (show: boolean) => ignoreMissing(services.showControls(show)),
      chat: (text: string, via: Via) => this.sendChat(text, via),
      notice: (text: string) => this.notice(text),
      log: services.log,
      onChange: (state: Parameters<typeof walkthroughView>[0]) => {
        const view = walkthroughView(state);
        let walkthroughId = this.state.walkthroughId;
        if (state.phase === "confirming") {
          this.walkthroughEntryAt = this.now();
          walkthroughId = `w-${this.uuid()}`;
        }
        void broadcastWalkthroughState(state, emitEvent);
        if (state.phase === "ended") this.stepImage = null;
        this.update({ walkthrough: view, walkthroughId });
        if (!walkthroughId || view.step === 0) {
          if (state.phase === "ended" && view.text) this.notice(view.text);
          return;
        }
        this.dispatch({
          type: "walkthrough",
          entry: {
            kind: "walkthrough",
            id: walkthroughId,
            goal: view.goal,
            step: view.step,
            maxSteps: view.maxSteps,
            text: view.text,
            status: state.phase === "ended" ? (view.reason ?? "stopped") : "active",
            at: this.walkthroughEntryAt,
          },
        });
      },
    };
  }
}

async function ignoreMissing(call: Promise<unknown>): Promise<unknown> {
  try {
    return await call;
  } catch (failure) {
    if (isMissingCommand(failure)) return null;
    throw failure;
  }
}
