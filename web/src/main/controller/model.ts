// Everything the main page controller holds, as slices that each change
// only through their own reducer; every change is one action.

import type { ConversationMeta, Prefs } from "../conversation/store";
import type { TimelineEntry } from "../conversation/timeline";
import { initialVoiceSnapshot, type VoiceSnapshot } from "../voice/voiceGlue";
import { initialConversation, reduceConversation, type ConversationAction, type ConversationSlice } from "./conversationState";
import { initialRuns, reduceRuns, type RunAction, type RunSlice } from "./runState";
import {
  initialScreenshots,
  reduceScreenshots,
  type ScreenshotAction,
  type ScreenshotSlice,
} from "./screenshotState";
import { initialSession, reduceSession, type SessionAction, type SessionSlice } from "./sessionState";
import { initialSettings, reduceSettings, type SettingsAction, type SettingsSlice } from "./settingsState";
import {
  initialWalkthrough,
  reduceWalkthroughSlice,
  type WalkthroughAction,
  type WalkthroughSlice,
} from "./walkthroughState";

export type Model = {
  // Boot has finished.
  ready: boolean;
  session: SessionSlice;
  settings: SettingsSlice;
  conversation: ConversationSlice;
  screenshots: ScreenshotSlice;
  runs: RunSlice;
  walkthrough: WalkthroughSlice;
  voice: VoiceSnapshot;
};

export type Action =
  | { type: "ready" }
  | { type: "voice/changed"; voice: VoiceSnapshot }
  | SessionAction
  | SettingsAction
  | ConversationAction
  | ScreenshotAction
  | RunAction
  | WalkthroughAction;

export function initialModel(start: {
  prefs: Prefs;
  consented: boolean;
  meta: ConversationMeta;
  entries: TimelineEntry[];
}): Model {
  return {
    ready: false,
    session: initialSession,
    settings: initialSettings(start.prefs),
    conversation: initialConversation(start.meta, start.entries),
    screenshots: initialScreenshots(start.consented),
    runs: initialRuns,
    walkthrough: initialWalkthrough,
    voice: initialVoiceSnapshot,
  };
}

// The same model when no slice changed.
export function reduceModel(model: Model, action: Action): Model {
  const next: Model = {
    ready: model.ready || action.type === "ready",
    session: reduceSession(model.session, action),
    settings: reduceSettings(model.settings, action),
    conversation: reduceConversation(model.conversation, action),
    screenshots: reduceScreenshots(model.screenshots, action),
    runs: reduceRuns(model.runs, action),
    walkthrough: reduceWalkthroughSlice(model.walkthrough, action),
    voice: action.type === "voice/changed" ? action.voice : model.voice,
  };
  const keys = Object.keys(next) as (keyof Model)[];
  return keys.every((key) => next[key] === model[key]) ? model : next;
}
