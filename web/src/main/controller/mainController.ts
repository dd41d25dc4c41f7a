// The main page's controller, as the screens see it: one facade over the
// parts that each own a concern (session, settings, conversation, sending,
// runs, screenshots, voice, walkthrough). State lives in the store, changed
// only through the reducers; the parts do the work at the edges.

import { coreCommands, errorText, isMissingCommand, onPayload, type Unlisten } from "../../shared/bridge";
import { ollamaProvider } from "../model/openaiClient";
import { getOllamaCapabilities, listOllamaModels, type Capabilities, type OllamaStatus } from "../model/ollama";
import type { ImagePart, ModelProvider } from "../model/records";
import { ConversationStore, newConversationMeta, type Prefs } from "../conversation/store";
import type { SessionManager } from "../cloud/sessionManager";
import type { CloudAccount } from "../dictation/vocabulary";
import type { RunEvent } from "../model/runEvents";
import type { CaptureTarget } from "../runs/screenshots";
import type { VoiceGlue } from "../voice/voiceGlue";
import { WalkthroughController, type Via } from "../walkthrough/controller";
import { pageTimers, type Timers } from "../../shared/timers";
import type { ApprovedWindow } from "../../shared/coreRecords";
import type { Target } from "../walkthrough/reducer";
import { conversationEffects, type Conversation } from "./conversation";
import type { ControllerDependencies, Tone } from "./dependencies";
import { initialModel } from "./model";
import { runEffects, type Runs } from "./runs";
import { savingEffects, type Saving } from "./saving";
import { screenshotEffects, type Screenshots, type StoredCapture } from "./screenshots";
import { sendingEffects, type Sending } from "./sending";
import { sessionEffects, type Session } from "./session";
import { settingsEffects, type Settings } from "./settings";
import { cloudAllowedIn, type ControllerState } from "./snapshot";
import { ControllerStore } from "./store";
import { voiceEffects, type Voice } from "./voice";
import { listenForWalkthrough, walkthroughHost } from "./walkthroughHost";

export type { ControllerState } from "./snapshot";
export type { StoredCapture } from "./screenshots";

export type ControllerOptions = {
  store?: ConversationStore;
  now?: () => number;
  uuid?: () => string;
  provider?: (ollamaUrl: string) => ModelProvider;
  listOllama?: (ollamaUrl: string) => Promise<OllamaStatus>;
  capabilities?: (model: string, ollamaUrl: string) => Promise<Capabilities>;
  voice?: VoiceGlue;
  timers?: Timers;
};

export class MainController {
  private readonly store: ControllerStore;
  private readonly sessions: Session;
  private readonly settings: Settings;
  private readonly conversation: Conversation;
  private readonly screenshots: Screenshots;
  private readonly runs: Runs;
  private readonly sending: Sending;
  private readonly voiceParts: Voice;
  private readonly saving: Saving;
  private unlisteners: Unlisten[] = [];
  // The message being typed on the home screen: it outlives the screen, so
  // a trip to another screen of the window keeps it.
  private typed = "";
  readonly voice: VoiceGlue;
  readonly walkthrough: WalkthroughController;

  constructor(options: ControllerOptions = {}) {
    const storage = options.store ?? new ConversationStore();
    const now = options.now ?? Date.now;
    const uuid = options.uuid ?? (() => crypto.randomUUID());
    const currentId = storage.currentId();
    const stored = currentId ? storage.conversation(currentId) : null;
    this.store = new ControllerStore(
      initialModel({
        prefs: storage.prefs(),
        consented: storage.cloudCaptureConsent(),
        meta: stored ? stored.meta : newConversationMeta(uuid(), now()),
        entries: stored ? stored.entries : [],
      }),
    );
    this.saving = savingEffects(
      now,
      () => storage.readFailure,
      (text, tone) => this.conversation.notice(text, tone),
    );
    const deps: ControllerDependencies = {
      store: this.store,
      storage,
      saving: this.saving,
      now,
      uuid,
      timers: options.timers ?? pageTimers,
      provider: options.provider ?? ((url) => ollamaProvider(url)),
      listOllama: options.listOllama ?? ((url) => listOllamaModels(url)),
      capabilities: options.capabilities ?? ((model, url) => getOllamaCapabilities(model, url)),
    };
    this.conversation = conversationEffects(deps);
    this.settings = settingsEffects(deps);
    this.sessions = sessionEffects(deps, this.conversation);
    this.screenshots = screenshotEffects(deps, this.conversation);
    this.voiceParts = voiceEffects(
      deps,
      {
        onTranscript: (text) => void this.send(text, "voice"),
        // The voice cancelled a reply: the walkthrough hears of it, and the
        // run is cancelled unless the reply was another run's.
        onBargeIn: (runId) => {
          void this.walkthrough.bargeIn();
          const active = this.store.model.runs.active;
          if (runId !== null && active && active.id !== runId) return;
          void this.cancel();
        },
      },
      options.voice,
    );
    this.voice = this.voiceParts.glue;
    this.runs = runEffects(
      deps,
      { conversation: this.conversation, screenshots: this.screenshots, voice: this.voiceParts },
      { killSwitch: () => void this.walkthrough.killSwitch(), refreshPolicy: () => this.settings.refreshPolicy() },
    );
    this.sending = sendingEffects(deps, {
      conversation: this.conversation,
      screenshots: this.screenshots,
      runs: this.runs,
    });
    this.walkthrough = new WalkthroughController(
      walkthroughHost(deps, { conversation: this.conversation, runs: this.runs, voice: this.voiceParts }, (text, via) =>
        this.sendChat(text, via),
      ),
    );
  }

  // ---- state -------------------------------------------------------------

  snapshot(): ControllerState {
    return this.store.snapshot();
  }

  subscribe(listener: (state: ControllerState) => void): () => void {
    return this.store.subscribe(listener);
  }

  // Every run event that reaches the timeline.
  subscribeRunEvents(listener: (event: RunEvent) => void): () => void {
    return this.runs.subscribe(listener);
  }

  get session(): SessionManager | null {
    return this.store.model.session.manager;
  }

  cloudAllowed(): boolean {
    return cloudAllowedIn(this.store.model);
  }

  cloudAccount(): CloudAccount | null {
    return this.sessions.cloudAccount();
  }

  notice(text: string, tone: Tone = "error"): void {
    this.conversation.notice(text, tone);
  }

  startProblems = (): Promise<string[]> => this.saving.startProblems();

  // ---- boot, session and settings ----------------------------------------

  async init(manager: SessionManager | null): Promise<void> {
    this.store.dispatch({ type: "session/attached", manager });
    await Promise.allSettled([
      this.refreshOllama(),
      this.refreshPolicy(),
      this.refreshComputer(),
      this.refreshCloud(),
      this.voice.init(),
      this.listen(),
    ]);
    this.store.dispatch({ type: "ready" });
  }

  private async listen(): Promise<void> {
    const registrations = await Promise.allSettled([
      ...this.screenshots.listen(() => this.showMainWindow()),
      ...listenForWalkthrough(this.walkthrough, () => {
        this.openTeach();
        void this.showMainWindow();
      }),
      // A dictation hotkey may take or free the assistant panel's shortcut.
      onPayload("dictation:settings", () => void this.refreshComputer()),
    ]);
    for (const r of registrations) if (r.status === "fulfilled") this.unlisteners.push(r.value);
  }

  dispose(): void {
    for (const unlisten of this.unlisteners) unlisten();
    this.unlisteners = [];
    this.voice.dispose();
    this.walkthrough.dispose();
  }

  // The assistant panel, from the main window: the way to it where no tray
  // shows its menu or its shortcut is taken.
  async toggleAssistant(): Promise<void> {
    try {
      await coreCommands.assistantToggle();
    } catch (failure) {
      this.notice(`Could not show the assistant panel: ${errorText(failure)}`);
    }
  }

  async showMainWindow(): Promise<void> {
    try {
      await coreCommands.showWindow();
    } catch (failure) {
      if (!isMissingCommand(failure)) this.notice(`Could not show the window: ${errorText(failure)}`);
    }
  }

  attachSession = (manager: SessionManager | null): Promise<void> => this.sessions.attach(manager);
  refreshCloud = (): Promise<void> => this.sessions.refreshCloud();
  refreshOllama = (): Promise<void> => this.settings.refreshOllama();
  refreshVision = (): Promise<void> => this.settings.refreshVision();
  refreshPolicy = (): Promise<void> => this.settings.refreshPolicy();
  refreshComputer = (): Promise<void> => this.settings.refreshComputer();

  setPrefs = (patch: Partial<Prefs>): void => this.settings.setPrefs(patch);

  // ---- conversation and sending ------------------------------------------

  newConversation(): void {
    void this.walkthrough.stop();
    void this.cancel();
    this.conversation.startNew();
  }

  deleteConversation(): Promise<string | null> {
    return this.conversation.deleteFromCloud(() => this.newConversation());
  }

  // A message typed or said: to the walkthrough while it runs, else to the
  // assistant; resolves when its reply has ended.
  async send(text: string, via: Via): Promise<void> {
    const trimmed = text.trim();
    if (trimmed === "") return;
    if (this.walkthrough.running) return this.walkthrough.utterance(trimmed, via);
    await this.sendChat(trimmed, via);
  }

  // Like `send`, but resolves once the message has been taken in: shown
  // with its run started, handed to the walkthrough, refused, or held for
  // the consent dialog.
  async submit(text: string, via: Via): Promise<void> {
    const trimmed = text.trim();
    if (trimmed === "") return;
    if (this.walkthrough.running) return void this.walkthrough.utterance(trimmed, via);
    await this.sending.submit(trimmed, via).accepted;
  }

  sendChat(text: string, via: Via): Promise<void> {
    return this.sending.submit(text, via).finished;
  }

  refusal = (text: string): string | null => this.sending.refusal(text);
  runtimeFor = (text: string): "cloud" | "local" => this.sending.runtimeFor(text);
  acceptCloudConsent = (): void => this.sending.acceptConsent();
  declineCloudConsent = (): void => this.sending.declineConsent();
  clearUnsent = (): void => this.conversation.setUnsent(null);

  get draft(): string {
    return this.typed;
  }

  keepDraft(text: string): void {
    this.typed = text;
  }

  // ---- runs and the kill switch ------------------------------------------

  cancel = (): Promise<void> => this.runs.cancel();
  decide = (toolCallId: string, approve: boolean, inputWindow?: ApprovedWindow): Promise<void> =>
    this.runs.decide(toolCallId, approve, inputWindow);
  setKillSwitch = (on: boolean): Promise<void> => this.runs.setKillSwitch(on);
  // The core's "kill-switch" event.
  onKillSwitch = (on: boolean): Promise<void> => this.runs.onKillSwitch(on);

  // ---- screenshots -------------------------------------------------------

  attachScreen = (target: CaptureTarget): Promise<void> => this.screenshots.attachScreen(target);
  removeAttachment = (): void => this.screenshots.removeAttachment();
  dismissCaptureError = (): void => this.screenshots.dismissCaptureError();
  captureImage = (captureId: string): ImagePart | null => this.screenshots.captureImage(captureId);
  loadStoredCapture = (captureId: string): Promise<StoredCapture> => this.screenshots.loadStoredCapture(captureId);
  deleteCapture = (captureId: string): Promise<string | null> => this.screenshots.deleteCapture(captureId);

  // ---- walkthrough -------------------------------------------------------

  openTeach = (): void => this.store.dispatch({ type: "walkthrough/teach", open: true });
  closeTeach = (): void => this.store.dispatch({ type: "walkthrough/teach", open: false });

  async beginWalkthrough(goal: string, target: Target): Promise<void> {
    await this.walkthrough.begin(goal, target);
    if (this.walkthrough.current.phase === "confirming") this.closeTeach();
  }

  confirmWalkthrough = () => this.walkthrough.confirm();
  cancelWalkthrough = () => this.walkthrough.cancel();
  stopWalkthrough = () => this.walkthrough.stop();
  nextStep = () => this.walkthrough.next();

  walkthroughImage(): ImagePart | null {
    return this.store.model.walkthrough.stepImage;
  }
}
