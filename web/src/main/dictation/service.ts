// The main page's dictation service: keeps a copy of the dictation settings,
// the vocabulary cache, and answers each transcript or recording the core
// hands over. Started once by the main page; returns its stop function.

import { coreCommands, errorText, onPayload, type Unlisten } from "../../shared/bridge";
import type { DictationSettings } from "../../shared/contracts/dictation";
import { defaultDictationSettings } from "../../shared/contracts";
import { ollamaProvider } from "../model/openaiClient";
import type { ModelProvider } from "../model/records";
import {
  handleTranscript,
  signInForCloudSpeech,
  transcribeInCloud,
  type AudioPayload,
  type CloudDictation,
  type TranscriptPayload,
} from "./cleanup";
import { DictationHistory } from "./history";
import { registerVocabularyCache, VocabularyCache, type CloudAccount } from "./vocabulary";

export type DictationHost = {
  ollamaUrl(): string;
  account(): CloudAccount | null;
  notice(text: string, tone?: "error" | "info"): void;
};

export type DictationServiceOptions = {
  history?: DictationHistory;
  provider?: (ollamaUrl: string) => ModelProvider;
  setInterval?: (callback: () => void, ms: number) => unknown;
  clearInterval?: (handle: unknown) => void;
};

export const vocabularyRefreshMs = 600_000;

// The cloud cleans and edits only for an account with a workspace that may
// use the cloud models, and never in privacy mode.
export function cloudForCleanup(account: CloudAccount | null, settings: DictationSettings): CloudDictation | null {
  if (!account || !account.cloudModels || settings.privacyMode) return null;
  return account.client.dictation(account.workspaceId);
}

export function startDictationService(host: DictationHost, options: DictationServiceOptions = {}): () => void {
  let settings: DictationSettings = defaultDictationSettings;
  let stopped = false;
  const history = options.history ?? new DictationHistory();
  const makeProvider = options.provider ?? ((url: string) => ollamaProvider(url));
  const cache = new VocabularyCache(() => host.account());
  const unregister = registerVocabularyCache(cache);
  void cache.refresh();
  const every = options.setInterval ?? ((callback, ms) => globalThis.setInterval(callback, ms));
  const clear = options.clearInterval ?? ((handle) => globalThis.clearInterval(handle as number));
  const timer = every(() => void cache.refresh(), vocabularyRefreshMs);

  coreCommands.dictationSettingsGet().then(
    (view) => {
      if (!stopped && view?.settings) settings = view.settings;
    },
    (failure) => {
      if (!stopped) host.notice(`Dictation settings could not be loaded: ${errorText(failure)}`);
    },
  );

  // A transcript, recognized on this computer or in the cloud, cleaned up
  // and handed back for insertion.
  const clean = (payload: TranscriptPayload) => {
    void handleTranscript(payload, {
      provider: () => makeProvider(host.ollamaUrl()),
      model: () => settings.localModel,
      settings: () => settings,
      vocabulary: () => cache.vocabulary,
      styles: () => cache.styles,
      cloud: () => cloudForCleanup(host.account(), settings),
      insert: (id, mode, text) => coreCommands.dictationInsert(id, mode, text),
      fail: (id, mode, message) => coreCommands.dictationFail(id, mode, message),
      remember: (entry) => history.add(entry, settings.historyDays),
    });
  };

  const unlisteners: Promise<Unlisten | null>[] = [
    onPayload<DictationSettings>("dictation:settings", (next) => {
      if (next) settings = next;
      void cache.refresh();
    }),
    // A press of the dictation key that could not begin has no dictation
    // of its own: the heads-up strip says why, and so does this window.
    onPayload<{ id?: unknown; state?: unknown; message?: unknown }>("dictation:state", (payload) => {
      const failed = payload?.id === "" && payload.state === "error";
      if (failed && typeof payload.message === "string" && payload.message !== "")
        host.notice(`The dictation key could not start a dictation: ${payload.message}`);
    }),
    onPayload<TranscriptPayload>("dictation:transcript", clean),
    onPayload<AudioPayload>("dictation:audio", (payload) => {
      void transcribeInCloud(payload, {
        transcribe: (file) => {
          const account = host.account();
          if (!account) return Promise.reject(new Error(signInForCloudSpeech));
          return account.client.dictation(account.workspaceId).transcribe(file, "dictation.wav");
        },
        // The core answers the cloud's text with the transcript to clean
        // up, or null when it heard no speech in it.
        deliver: async (id, text, sttMs) => {
          const transcript = await coreCommands.dictationCloudTranscript(id, text, sttMs);
          if (transcript) clean(transcript);
        },
        transcribeLocally: (id) => coreCommands.dictationTranscribeLocal(id),
        notice: (text) => host.notice(text, "info"),
      });
    }),
  ].map((registration) => registration.catch(() => null));

  return () => {
    stopped = true;
    clear(timer);
    unregister();
    for (const registration of unlisteners) void registration.then((unlisten) => unlisten?.());
  };
}
