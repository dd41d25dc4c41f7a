// What the screens see of the controller: the model's public fields and the
// values derived from them, as one snapshot that keeps its identity while
// none of them changes.

import type { ThisComputer, ToolPolicy } from "../../shared/coreRecords";
import { brandOfAssistant, type Brand } from "../../shared/contracts/brand";
import { cloudAllowed, type Assistant, type Subscription } from "../cloud/client";
import type { ConversationMeta, Prefs } from "../conversation/store";
import type { TimelineEntry } from "../conversation/timeline";
import type { OllamaStatus } from "../model/ollama";
import { judgeCloudVision, type VisionCheck } from "../prompt/vision";
import { blockedByPolicyMessage, gateTool, killSwitchMessage } from "../runs/toolGate";
import type { VoiceSnapshot } from "../voice/voiceGlue";
import { teachBlocked as teachBlockedBy } from "../walkthrough/preflight";
import type { WalkthroughView } from "../walkthrough/reducer";
import type { Model } from "./model";
import type { Attachment, CaptureError } from "./screenshotState";
import { forPerson } from "../../shared/words";

export type Badge = { kind: "local" | "cloud"; label: string };

export type ControllerState = {
  ready: boolean;
  prefs: Prefs;
  entries: TimelineEntry[];
  conversation: ConversationMeta;
  running: boolean;
  voice: VoiceSnapshot;
  policy: ToolPolicy | null;
  // Null until the core's status was read.
  computer: ThisComputer | null;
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
  captureError: CaptureError | null;
  consentPrompt: boolean;
  unsent: string | null;
  walkthrough: WalkthroughView;
  walkthroughId: string | null;
  teachBlocked: string | null;
  teachOpen: boolean;
};

// The assistant in use: the chosen one, else the first.
export function assistantOf(model: Model): Assistant | null {
  const { assistants } = model.session;
  return assistants.find((a) => a.id === model.settings.prefs.assistantId) ?? assistants[0] ?? null;
}

export function cloudAllowedIn(model: Model): boolean {
  const manager = model.session.manager;
  return manager ? cloudAllowed(manager.session, model.session.subscription) : false;
}

// No policy, the kill switch, or a policy that refuses screenshots.
export function screenDenied(policy: ToolPolicy | null): boolean {
  return !policy || policy.killSwitch || gateTool(policy, "take_screenshot") === "deny";
}

export function snapshotOf(model: Model, before: ControllerState | null = null): ControllerState {
  const { settings, session, conversation, screenshots, runs, walkthrough } = model;
  const assistant = assistantOf(model);
  const cloud = cloudAllowedIn(model) && settings.prefs.runtime === "cloud";
  const badge: Badge = cloud
    ? { kind: "cloud", label: `Cloud · ${assistant?.model || "model"}` }
    : { kind: "local", label: `Local · ${settings.prefs.localModel}` };
  const vision = cloud && assistant ? judgeCloudVision(assistant.model) : settings.localVision;
  const policy = settings.policy;
  let lookBlocked: string | null = null;
  // Shown to the person (and in notices); the model is answered apart.
  if (!policy) lookBlocked = forPerson("Mac actions are unavailable in this build.");
  else if (policy.killSwitch) lookBlocked = forPerson(killSwitchMessage);
  else if (gateTool(policy, "take_screenshot") === "deny") lookBlocked = blockedByPolicyMessage;
  else if (!vision.ok) lookBlocked = vision.reason;
  const state: ControllerState = {
    ready: model.ready,
    prefs: settings.prefs,
    entries: conversation.entries,
    conversation: conversation.meta,
    running: runs.running !== null,
    voice: model.voice,
    policy,
    computer: settings.computer,
    ollama: settings.ollama,
    subscription: session.subscription,
    assistants: session.assistants,
    workspaceName: session.workspaceName,
    brand: assistant ? brandOfAssistant(assistant) : null,
    badge,
    vision,
    localVision: settings.localVision,
    lookBlocked,
    looking: screenshots.attached !== null || screenshots.lookingRun !== null || screenshots.lookHolds > 0,
    attachment: screenshots.attached?.attachment ?? null,
    captureError: screenshots.captureError,
    consentPrompt: screenshots.consentPrompt,
    unsent: conversation.unsent,
    walkthrough: walkthrough.view,
    walkthroughId: walkthrough.entryId,
    teachBlocked: teachBlockedBy({ policy, runtime: badge.kind, vision }),
    teachOpen: walkthrough.teachOpen,
  };
  return before && sameState(before, state) ? before : state;
}

// Derived records are made afresh each time: they count as the same when
// their contents are.
const derived = new Set<keyof ControllerState>(["brand", "badge", "vision"]);

function sameState(a: ControllerState, b: ControllerState): boolean {
  return (Object.keys(b) as (keyof ControllerState)[]).every(
    (key) => a[key] === b[key] || (derived.has(key) && JSON.stringify(a[key]) === JSON.stringify(b[key])),
  );
}
