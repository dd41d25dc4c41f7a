// The records that the core's commands take and reply with, as the pages
// see them. These are types only: the bridge checks nothing in a reply, and
// a page that must rely on a shape validates it where it reads it.

import type { Risk } from "./contracts/tools";
import type { DictationSettings } from "./contracts/dictation";
import type { PermissionKind } from "./contracts/permissions";

// What this computer offers the pages: whether a tray host shows the tray
// icon, the assistant panel's shortcut (null while a dictation hotkey holds
// its key), and the tools that cannot work here, each with its reason.
export type ThisComputer = {
  trayHost: boolean;
  assistantShortcut: string | null;
  unavailableTools: Record<string, string>;
};

export type Status = {
  paired: boolean;
  apiUrl: string | null;
  deviceId: string | null;
  workspaceId: string | null;
  running: boolean;
  allowedFolders: string[];
} & Partial<ThisComputer>;

export type PairingCode = { userCode: string; expiresAt: string };

export type Activity = { atMs: number; kind: string; tool?: string | null; ok: boolean; detail: string };

export type PendingApproval = { id: string; tool: string; risk: Risk; args: unknown; expiresAt?: string | null };

export type Decision = "allow" | "ask" | "deny";

// Present when the rules file was not read whole: `unread` says why none of
// its rules is in force (the kill switch stays on until it reads), and
// `unknownTools` names, with their places, its rules for tools this version
// does not know.
export type PolicyFile = { path: string; unread: string | null; unknownTools: string[] };

export type ToolPolicy = { rules: Record<string, Decision>; killSwitch: boolean; policyFile?: PolicyFile };

export type ApprovalReceipt = {
  approvalId: string;
  expiresAtMs: number;
  argsSha256: string;
  scriptSha256?: string | null;
};

export type ToolResult = { ok: true; output: string } | { ok: false; error: string };

// What `tool_approve` reads of a call record; the record may carry more.
export type ApprovableCall = { id: string; tool: string; args: unknown };

// `inputWindow` and `inputWindowKey`: the window the approval card named as
// receiving the keys or the click of an input tool; the core refuses the
// call if they would go elsewhere.
export type ToolExecuteRequest = {
  id: string;
  tool: string;
  args: unknown;
  runId?: string;
  approvalId?: string;
  inputWindow?: number;
  inputWindowKey?: string;
};

// Where the keys or click of an input tool would go now (`input_target`):
// the window's id, its application's name and title (either may be empty),
// whether it is first brought forward because Tessik's window has the
// focus, and its key. The display server gives a closed window's id to the
// next window made: the key also holds the process that made the window
// and its application and title, so another window under the same id has
// another key.
export type InputTarget = { window: number; app: string; title: string; broughtForward: boolean; key: string };

// What a pending write_text_file call would do if it ran now
// (`tool_write_preview`): the whole path it writes, the bytes it writes, the
// size of the file it would replace (null: it creates one), and the tool's
// refusal when the call would fail its checks (null: it would write). Path
// and bytes are null when the arguments do not read.
export type WritePreview = {
  path: string | null;
  contentBytes: number | null;
  replacesBytes: number | null;
  refusal: string | null;
};

// The window an approval names: the one its card showed.
export type ApprovedWindow = { window: number; key: string };

export type UserFileEntry = { path: string; sizeBytes: number };

// A store the core found it cannot write: "settings" is the core's own
// files, "pages" the pages' storage; `error` is the system's text.
export type StoreProblem = { store: "settings" | "pages"; folder: string; error: string };

export type PermissionState = "granted" | "denied" | "undetermined" | "restricted";

// `place`: where this desktop grants the permission ("Settings > Sound"),
// or null where it has no such place.
export type PermissionStatus = {
  kind: PermissionKind;
  state: PermissionState;
  detail?: string | null;
  place?: string | null;
};

// The reply of a request: the state read again, the place that was opened
// (or null), and one sentence of what to do.
export type PermissionReply = PermissionStatus & { opened?: string | null; hint?: string | null };

export type PanelCommand =
  | { kind: "send"; text: string }
  | { kind: "cancel" }
  | { kind: "stop-speaking" }
  | { kind: "kill-switch" }
  | { kind: "open"; target: "chat" | "settings" }
  | { kind: "look" }
  | { kind: "teach" };

export type WalkthroughLogEntry = "start" | "step" | "end";

export type DictationMode = "dictate" | "command";

export type DictationSettingsView = { settings: DictationSettings; hotkeyError: string | null };

// A dictation's text with what the main page needs to clean it up and have
// it inserted: the payload of "dictation:transcript", and the reply to a
// transcript from the cloud.
export type TranscriptPayload = {
  id: string;
  mode: DictationMode;
  text: string;
  selection: string | null;
  appKey: string | null;
  appName: string;
  durationMs: number;
};

export type ModelPrice = { inputPerMTok: number; outputPerMTok: number };

export type QuotaLimits = {
  requestsPerMinute?: number | null;
  tokensPerMinute?: number | null;
  tokensPerDay?: number | null;
};

export type NewConnection = {
  label: string;
  kind: string;
  baseUrl: string;
  models: string[];
  prices: Record<string, ModelPrice>;
  apiKey: string;
};

export type Combo = { name: string; strategy: string; steps: unknown[] };

export type RouterStatus = {
  running: boolean;
  enabled: boolean;
  port: number;
  anthropicBaseUrl: string;
  openaiBaseUrl: string;
  keyLastFour: string | null;
  ollamaUrl: string;
  connections: unknown[];
  combos: Combo[];
  lastError: string | null;
  warnings: string[];
};

export type VoiceState = "idle" | "listening" | "transcribing" | "thinking" | "speaking" | "error";

export type VoiceSettings = {
  mode: "hands_free" | "push_to_talk" | "off";
  sttModel: string;
  ttsVoice: string;
  ttsSpeed: number;
  language: string;
  wakeWordEnabled: boolean;
  wakeWord: string;
  endOfSpeechMs: number;
  streamSpeech: boolean;
  bargeIn: boolean;
  echoCancellation: boolean;
  showCaptions: boolean;
  [more: string]: unknown;
};

// One speech model the settings need, in the order they are needed.
// `canDownload`: this build records the file's digest, so the download
// command can fetch and check it.
export type SpeechModel = { id: string; folder: string; installed: boolean; canDownload: boolean; bytes: number };

export type VoiceStatus = {
  settings: VoiceSettings;
  state: VoiceState;
  modelsReady: boolean;
  totalModelBytes: number;
  installedModelBytes: number;
  models?: SpeechModel[];
  // Where the models live (an absolute path).
  modelsFolder?: string;
  // The sentence the download command would refuse with now, or null.
  downloadRefusal?: string | null;
  micPermission: "granted" | "denied" | "undetermined";
  onBuiltInSpeakers: boolean;
  [more: string]: unknown;
};
