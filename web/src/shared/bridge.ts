// The page bridge: the one module through which every page reaches the
// core. One wrapper per core command, with the command's wire names as the
// argument names; the event channel; and the two functions that turn a
// failed call into text. The bridge checks nothing and converts nothing: a
// reply reaches the page as the core sent it and a failure as it came.
// Which window may call which command is the shell's business.

import type {
  Activity,
  ApprovableCall,
  ApprovalReceipt,
  Combo,
  DictationMode,
  DictationSettingsView,
  ApprovedWindow,
  InputTarget,
  WritePreview,
  NewConnection,
  ModelPrice,
  PairingCode,
  PanelCommand,
  PendingApproval,
  PermissionReply,
  PermissionStatus,
  QuotaLimits,
  RouterStatus,
  Status,
  StoreProblem,
  ToolExecuteRequest,
  ToolPolicy,
  ToolResult,
  TranscriptPayload,
  UserFileEntry,
  VoiceSettings,
  VoiceStatus,
  WalkthroughLogEntry,
} from "./coreRecords";
import type { PermissionKind } from "./contracts/permissions";
import type { DictationSettings } from "./contracts/dictation";
import { emit, emitTo, invoke, listen, type EventHandler, type EventRecord } from "./shell";

// A command's reply as its serving side describes it; not checked here.
function call<T>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return invoke(command, args) as Promise<T>;
}

export const coreCommands = {
  // The desktop shell.
  status: () => call<Status>("status"),
  startPairing: (apiUrl: string, deviceName: string) => call<PairingCode>("start_pairing", { apiUrl, deviceName }),
  setAllowedFolders: (folders: string[]) => call<Status>("set_allowed_folders", { folders }),
  startAgent: () => call<Status>("start_agent"),
  stopAgent: () => call<Status>("stop_agent"),
  approvals: () => call<PendingApproval[]>("approvals"),
  decide: (id: string, approve: boolean) => call<null>("decide", { id, approve }),
  activity: () => call<Activity[]>("activity"),
  unpair: () => call<Status>("unpair"),
  // `session` is the JSON text of the session record.
  sessionSave: (session: string) => call<null>("session_save", { session }),
  sessionLoad: () => call<string | null>("session_load"),
  sessionClear: () => call<null>("session_clear"),
  // The stores that do not take a write now; empty when all do.
  storageCheck: () => call<StoreProblem[]>("storage_check"),
  killSwitch: (enabled: boolean) => call<ToolPolicy>("kill_switch", { enabled }),
  showWindow: () => call<null>("show_window"),
  assistantHide: () => call<null>("assistant_hide"),
  talkToTessik: () => call<null>("talk_to_tessik"),
  assistantToggle: () => call<null>("assistant_toggle"),
  assistantPushToTalk: (pressed: boolean) => call<null>("assistant_push_to_talk", { pressed }),
  assistantCommand: (command: PanelCommand) => call<null>("assistant_command", { command }),
  assistantTakeCommands: () => call<PanelCommand[]>("assistant_take_commands"),
  assistantSetActivity: (activity: unknown) => call<null>("assistant_set_activity", { activity }),
  assistantActivity: () => call<unknown>("assistant_activity"),
  trayLooking: (active: boolean) => call<null>("tray_looking", { active }),
  walkthroughSet: (active: boolean) => call<null>("walkthrough_set", { active }),
  walkthroughLog: (entry: WalkthroughLogEntry, step: number, reason?: string | null) =>
    call<null>("walkthrough_log", { entry, step, reason: reason ?? null }),

  // The device tools and the agent core.
  userFilesSave: (path: string, content: string) => call<string>("user_files_save", { path, content }),
  userFilesRead: (path: string) => call<string>("user_files_read", { path }),
  userFilesList: (folder?: string | null) => call<UserFileEntry[]>("user_files_list", { folder: folder ?? null }),
  userFilesOpen: (path: string) => call<null>("user_files_open", { path }),
  // Only the call's id, tool and arguments; a call record carries more.
  toolApprove: (toolCall: ApprovableCall) =>
    call<ApprovalReceipt>("tool_approve", { id: toolCall.id, tool: toolCall.tool, args: toolCall.args }),
  // Kept in the core's audit log as a refusal. "user": denied on its card;
  // "stop": its card waited, or its approval was not yet used, when the
  // user stopped the reply; "gate": refused by the page's gate before
  // asking (with the core's own cause).
  toolDeny: (toolCall: ApprovableCall, by: "user" | "stop" | "gate" = "user") =>
    call<null>("tool_deny", { id: toolCall.id, tool: toolCall.tool, args: toolCall.args, by }),
  // Member by member: an approval id the caller did not set is not sent.
  toolExecute: (request: ToolExecuteRequest) => call<ToolResult>("tool_execute", { ...request }),
  // The page stopped this run: its calls the core is carrying out stop.
  toolInterrupt: (runId: string) => call<null>("tool_interrupt", { runId }),
  // The window an input tool's keys or click would go into now; null when none.
  inputTarget: () => call<InputTarget | null>("input_target"),
  // The person approved the cloud's call on a card that named this window.
  toolInputWindow: (id: string, approved: ApprovedWindow) =>
    call<null>("tool_input_window", { id, window: approved.window, key: approved.key }),
  // What a pending write_text_file call would write, and where, if it ran now.
  toolWritePreview: (args: unknown) => call<WritePreview>("tool_write_preview", { args }),
  toolPolicyGet: () => call<ToolPolicy>("tool_policy_get"),
  toolPolicySet: (rules: ToolPolicy["rules"]) => call<ToolPolicy>("tool_policy_set", { rules }),
  pointerClear: () => call<null>("pointer_clear"),
  permissionsStatus: () => call<PermissionStatus[]>("permissions_status"),
  permissionsRequest: (kind: PermissionKind) => call<PermissionReply>("permissions_request", { kind }),

  // The local model router.
  localRouterStatus: () => call<RouterStatus>("local_router_status"),
  localRouterEnable: () => call<RouterStatus>("local_router_enable"),
  localRouterDisable: () => call<RouterStatus>("local_router_disable"),
  localRouterSetPort: (port: number) => call<RouterStatus>("local_router_set_port", { port }),
  localRouterSetOllamaUrl: (url: string) => call<RouterStatus>("local_router_set_ollama_url", { url }),
  localRouterAddConnection: (connection: NewConnection) =>
    call<RouterStatus>("local_router_add_connection", { connection }),
  localRouterRemoveConnection: (id: string) => call<RouterStatus>("local_router_remove_connection", { id }),
  localRouterSetConnectionPricing: (id: string, prices: Record<string, ModelPrice>, limits: QuotaLimits) =>
    call<RouterStatus>("local_router_set_connection_pricing", { id, prices, limits }),
  localRouterListCombos: () => call<Combo[]>("local_router_list_combos"),
  localRouterAddCombo: (combo: Combo) => call<RouterStatus>("local_router_add_combo", { combo }),
  localRouterUpdateCombo: (name: string, combo: Combo) =>
    call<RouterStatus>("local_router_update_combo", { name, combo }),
  localRouterRemoveCombo: (name: string) => call<RouterStatus>("local_router_remove_combo", { name }),
  localRouterRotateKey: () => call<string>("local_router_rotate_key"),
  localRouterRevealKey: () => call<string>("local_router_reveal_key"),

  // The voice conversation.
  voiceStatus: () => call<VoiceStatus>("voice_status"),
  voiceSetSettings: (settings: VoiceSettings) => call<VoiceSettings>("voice_set_settings", { settings }),
  voiceDownloadModels: () => call<null>("voice_download_models"),
  voiceStart: () => call<null>("voice_start"),
  voiceStop: () => call<null>("voice_stop"),
  voicePushToTalk: (pressed: boolean) => call<null>("voice_push_to_talk", { pressed }),
  voiceSpeak: (text: string, utteranceId: string, append: boolean, voice?: string | null, speed?: number | null) =>
    call<null>("voice_speak", { text, utteranceId, append, voice: voice ?? null, speed: speed ?? null }),
  voiceStopSpeaking: () => call<null>("voice_stop_speaking"),
  voiceResumeListening: (runId: string) => call<null>("voice_resume_listening", { runId }),
  voiceRunBegin: (runId: string) => call<null>("voice_run_begin", { runId }),
  voiceFirstToken: (runId: string) => call<null>("voice_first_token", { runId }),

  // Dictation.
  dictationSettingsGet: () => call<DictationSettingsView>("dictation_settings_get"),
  dictationSettingsSet: (settings: DictationSettings) =>
    call<DictationSettingsView>("dictation_settings_set", { settings }),
  dictationBegin: (mode: DictationMode) => call<null>("dictation_begin", { mode }),
  dictationEnd: () => call<null>("dictation_end"),
  dictationCancel: () => call<null>("dictation_cancel"),
  dictationInsert: (id: string, mode: DictationMode, text: string) =>
    call<null>("dictation_insert", { id, mode, text }),
  dictationFail: (id: string, mode: DictationMode, message: string) =>
    call<null>("dictation_fail", { id, mode, message }),
  dictationCloudTranscript: (id: string, text: string, sttMs: number) =>
    call<TranscriptPayload | null>("dictation_cloud_transcript", { id, text, sttMs }),
  dictationTranscribeLocal: (id: string) => call<null>("dictation_transcribe_local", { id }),
} as const;

export type CoreCommands = typeof coreCommands;

// The shell's own commands that have no wrapper (start at login, the folder
// picker).
export function invokeCommand<T = unknown>(command: string, args: Record<string, unknown> = {}): Promise<T> {
  return call<T>(command, args);
}

export type Unlisten = () => void;

// The handler gets the whole event record.
export function listenEvent(name: string, handler: EventHandler): Promise<Unlisten> {
  return listen(name, handler);
}

// The handler gets the event's payload only.
export function onPayload<T = unknown>(name: string, handler: (payload: T) => void): Promise<Unlisten> {
  return listen(name, (record: EventRecord) => handler(record.payload as T));
}

export function onRouterChanged(handler: (status: RouterStatus) => void): Promise<Unlisten> {
  return onPayload<RouterStatus>("local-router:changed", handler);
}

// To every window.
export function emitEvent(name: string, payload: unknown = null): Promise<void> {
  return emit(name, payload);
}

// To the window with that label.
export function emitToWindow(label: string, name: string, payload: unknown = null): Promise<void> {
  return emitTo(label, name, payload);
}

// A failure as the pages show it: a text as it is, an error by its message.
export function errorText(failure: unknown): string {
  const text = typeof failure === "string" ? failure : failure instanceof Error ? failure.message : "Unexpected error";
  // A command that reached a core whose start-up failed: what it means to
  // a person, not the dispatcher's words.
  return notSetUp.test(text) ? notStartedText : text;
}

const notSetUp = /^state not managed for field /;
export const notStartedText = "Tessik did not start.";

const missingCommand = /command [\s\S]* not found|unknown command/i;

// True when the failure says that the command does not exist in this build;
// a command the window may not call ("… not allowed by ACL") is a failure.
export function isMissingCommand(failure: unknown): boolean {
  return missingCommand.test(errorText(failure));
}
