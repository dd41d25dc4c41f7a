// The home screen: the voice orb, the conversation, and the controls to
// talk, type, look at the screen, be taught, and stop everything.

import { createContext, useContext, useEffect, useRef, useState, type ReactNode } from "react";
import { toolPermissions, type ToolName } from "../../shared/contracts/tools";
import { walkthroughGoal } from "../../shared/contracts/walkthrough";
import { isDefaultBrand } from "../../shared/contracts/brand";
import { pendingApprovals, type TimelineEntry } from "../conversation/timeline";
import { Badge, Button, Callout, Dialog, ErrorLine, Segmented, StatusBadge, TextInput } from "../../shared/ui/kit";
import { coreCommands, errorText } from "../../shared/bridge";
import { BrandMark } from "../../shared/ui/kit";
import { forPerson } from "../../shared/words";
import { useController, useControllerState } from "./controllerContext";
import type { ImagePart } from "../model/records";
import type { StoredCapture } from "../controller/mainController";
import { Orb } from "./Orb";
import { adviceOf, adviceText, kindWords, usePermissions } from "./permissions";
import type { PermissionKind } from "../../shared/contracts/permissions";
import { visionAdviceFor, visionRemedyFor } from "./vision";
import { teachBlocked } from "../walkthrough/preflight";
import { InputApproval } from "./InputApproval";
import { WriteApproval } from "./WriteApproval";
import { isWriteTool } from "./writeSummary";
import { changeWords } from "./changeSummary";
import { Sentence } from "../../shared/ShownText";
import { isInputTool } from "./inputSummary";
import { UnreadRules } from "./policyFile";

const stateLabels = {
  idle: "Idle",
  listening: "Listening",
  transcribing: "Transcribing",
  thinking: "Thinking",
  speaking: "Speaking",
  error: "Voice error",
} as const;

const targetWords = { screen: "screen", frontmost_window: "frontmost window" } as const;

// A part of the settings screen to bring into view when it opens.
export type SettingsFocus = "allowed-folders" | "speech-models";
// The settings, or the part of them a refusal points to.
export type OpenSettings = (focus?: SettingsFocus) => void;

// `reviews` counts the panel's requests to show the conversation: each
// brings the first action waiting for approval into view.
export function Home({ onSettings, reviews = 0 }: { onSettings: OpenSettings; reviews?: number }) {
  const controller = useController();
  const state = useControllerState();
  const { voice, policy, brand, computer } = state;
  const [deleting, setDeleting] = useState(false);
  const waiting = pendingApprovals(state.entries).length;
  const killed = policy?.killSwitch ?? false;
  const branded = brand && !isDefaultBrand(brand) ? brand : null;
  // Without a tray menu, or with its shortcut held by dictation, the panel
  // is opened from here.
  const panelButton = computer !== null && (!computer.trayHost || computer.assistantShortcut === null);
  useHoldSpace();

  return (
    <main className="flex h-screen flex-col bg-surface text-fg">
      <header className="flex flex-wrap items-center justify-between gap-2 border-b border-border bg-surface-raised px-4 py-2">
        <div className="flex items-center gap-2">
          <h1 className="sr-only">Tessik</h1>
          {brand && <BrandMark name={brand.displayName} logoUrl={brand.logoUrl} color={brand.primaryColor} size={24} showName />}
          <Badge tone={state.badge.kind === "cloud" ? "info" : "neutral"}>{state.badge.label}</Badge>
        </div>
        <div className="ml-auto flex flex-wrap items-center justify-end gap-1">
          {/* The switch shows its new state in the next frame, without a colour fade. */}
          <Button
            size="sm"
            variant={killed ? "danger" : "secondary"}
            className="transition-none!"
            aria-pressed={killed}
            title={forPerson(killed ? "All Mac actions are paused. Click to resume." : "Pause every Mac action immediately")}
            onClick={() => void controller.setKillSwitch(!killed)}
          >
            {killed ? "Actions paused · Resume" : "Stop all actions"}
          </Button>
          <Button size="sm" variant="ghost" className="px-2!" icon="plus" title="New conversation" onClick={() => controller.newConversation()}>
            New
          </Button>
          {state.conversation.cloudConversationId && (
            <Button size="sm" variant="ghost" className="px-2!" title="Delete this conversation from the cloud" onClick={() => setDeleting(true)}>
              Delete
            </Button>
          )}
          {panelButton && (
            <Button
              size="sm"
              variant="ghost"
              className="px-2!"
              title="Show or hide the assistant panel"
              onClick={() => void controller.toggleAssistant()}
            >
              Assistant panel
            </Button>
          )}
          <Button size="sm" variant="ghost" className="px-2!" icon="settings" onClick={() => onSettings()}>
            Settings
          </Button>
        </div>
      </header>

      {killed && policy?.policyFile && policy.policyFile.unread !== null && (
        <section aria-label="Why actions are paused" className="px-4 pt-2">
          <UnreadRules file={policy.policyFile} />
        </section>
      )}

      <section aria-label="Voice" className="flex flex-col items-center gap-1 px-4 pt-4 pb-2">
        <Orb
          state={voice.state}
          size={waiting > 0 ? 40 : 96}
          brand={branded ? { primary: branded.primaryColor, accent: branded.accentColor } : null}
        />
        <p className="text-sm font-medium">{stateLabels[voice.state] ?? "Idle"}</p>
        {/* A card waiting for approval gets the room: the figure shrinks. */}
        {(waiting === 0 || voice.state === "listening") && (
          <p className="h-4 text-xs text-fg-subtle" aria-live="polite">
            {voice.state === "listening" ? "Listening…" : ""}
          </p>
        )}
        {voice.status?.settings.showCaptions && voice.spokenCaption && (
          <p className="line-clamp-3 max-w-xl text-center text-sm text-fg-muted">{voice.spokenCaption}</p>
        )}
        {!voice.available ? (
          <p className="text-xs text-fg-subtle">
            {forPerson(voice.error?.message ?? "Voice engine unavailable")}. You can still type below.
          </p>
        ) : (
          voice.error && <p className="text-xs text-danger">{forPerson(voice.error.message)}</p>
        )}
        {voice.error && voice.status && !voice.status.modelsReady && (
          <Button size="sm" variant="ghost" onClick={() => onSettings("speech-models")}>
            Set up the speech models
          </Button>
        )}
        {waiting > 0 && (
          <Badge tone="warning">
            {waiting} {waiting > 1 ? "actions" : "action"} waiting for your approval
          </Badge>
        )}
      </section>

      <Conversation entries={state.entries} reviews={reviews} onSettings={onSettings} />

      <Footer onSettings={onSettings} />

      <DeleteConversation open={deleting} onClose={() => setDeleting(false)} />

      <Dialog open={state.consentPrompt} title="Send this screenshot to the cloud?" onClose={() => controller.declineCloudConsent()}>
        <div className="flex flex-col gap-3 text-sm">
          <p>
            This screenshot is sent to your cloud assistant's model provider, which keeps it under its own terms
            (Anthropic, for example, keeps it for 30 days). Tessik keeps it in this conversation until you delete it, and
            a deleted copy can stay in our backups for up to seven days. It may show other people's information,
            passwords or private messages. Close or hide anything you do not want sent.
          </p>
          <div className="flex justify-end gap-2">
            <Button onClick={() => controller.declineCloudConsent()}>Cancel</Button>
            <Button variant="primary" onClick={() => controller.acceptCloudConsent()}>
              Send screenshot
            </Button>
          </div>
        </div>
      </Dialog>
    </main>
  );
}

// Asks before deleting; it cannot be closed while the deletion runs.
function DeleteDialog({
  open,
  title,
  label,
  onClose,
  onDelete,
  children,
}: {
  open: boolean;
  title: string;
  label: string;
  onClose: () => void;
  onDelete: () => Promise<void>;
  children: ReactNode;
}) {
  const [busy, setBusy] = useState(false);
  return (
    <Dialog open={open} title={title} closable={!busy} onClose={onClose}>
      <div className="flex flex-col gap-3 text-sm">
        {children}
        <div className="flex justify-end gap-2">
          <Button disabled={busy} onClick={onClose}>
            Cancel
          </Button>
          <Button
            variant="danger"
            disabled={busy}
            onClick={async () => {
              setBusy(true);
              try {
                await onDelete();
              } finally {
                setBusy(false);
              }
            }}
          >
            {busy ? "Deleting…" : label}
          </Button>
        </div>
      </div>
    </Dialog>
  );
}

function DeleteConversation({ open, onClose }: { open: boolean; onClose: () => void }) {
  const controller = useController();
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    if (open) setError(null);
  }, [open]);
  return (
    <DeleteDialog
      open={open}
      title="Delete this conversation?"
      label="Delete conversation"
      onClose={onClose}
      onDelete={async () => {
        const message = await controller.deleteConversation();
        if (message) setError(message);
        else onClose();
      }}
    >
      <p>
        This deletes the conversation and every message in it from your cloud workspace, including any screenshots
        shared in it. It cannot be undone.
      </p>
      <ErrorLine text={error} />
    </DeleteDialog>
  );
}

// Whether a permission a tool needs is missing here: known not granted, or
// its state could not be read (not until the states are read).
const PermissionMissing = createContext<(kind: PermissionKind) => boolean>(() => false);

function Conversation({
  entries,
  reviews,
  onSettings,
}: {
  entries: TimelineEntry[];
  reviews: number;
  onSettings: OpenSettings;
}) {
  const end = useRef<HTMLDivElement>(null);
  const list = useRef<HTMLElement>(null);
  const permissions = usePermissions(() => undefined);
  // Read again whenever another card waits: a permission may have been
  // granted since.
  const waiting = entries.filter((e) => e.kind === "tool" && e.status === "pending_approval").length;
  const { read } = permissions;
  useEffect(() => {
    if (waiting > 0) void read();
  }, [waiting, read]);
  const missing = (kind: PermissionKind) =>
    permissions.states === "failed" || (permissions.entry(kind)?.state ?? "granted") !== "granted";
  // The first card waiting for approval shows from its top (its tool, what
  // it does and Approve); otherwise the newest entry.
  useEffect(() => {
    const pending = list.current?.querySelector("[data-pending]");
    if (pending) pending.scrollIntoView?.({ block: "start" });
    else end.current?.scrollIntoView?.({ block: "end" });
  }, [entries]);
  useEffect(() => {
    if (reviews > 0) list.current?.querySelector("[data-pending]")?.scrollIntoView?.({ block: "center" });
  }, [reviews]);
  return (
    <section ref={list} aria-label="Conversation" className="flex-1 overflow-y-auto px-4 py-3">
      <div className="mx-auto flex max-w-3xl flex-col gap-3">
        {entries.length === 0 ? (
          <p className="py-8 text-center text-fg-muted">
            {forPerson("Say something, or type below. Try “what can you do on my Mac?”")}
          </p>
        ) : (
          <PermissionMissing.Provider value={missing}>
            {entries.map((entry) => (
              <Entry key={entry.id} entry={entry} onSettings={onSettings} />
            ))}
          </PermissionMissing.Provider>
        )}
        <div ref={end} />
      </div>
    </section>
  );
}

function Entry({ entry, onSettings }: { entry: TimelineEntry; onSettings: OpenSettings }) {
  switch (entry.kind) {
    case "user":
      return (
        <p className="ml-auto max-w-[80%] rounded-lg rounded-br-sm bg-primary px-3 py-2 whitespace-pre-wrap text-primary-fg">
          {entry.text}
        </p>
      );
    case "assistant":
      return (
        <p className="mr-auto max-w-[85%] rounded-lg rounded-bl-sm border border-border bg-surface-raised px-3 py-2 whitespace-pre-wrap">
          {entry.text}
          {entry.streaming && <span aria-hidden>▍</span>}
        </p>
      );
    case "tool":
      return <ToolCard entry={entry} onSettings={onSettings} />;
    case "capture":
      return <CaptureCard entry={entry} />;
    case "walkthrough":
      return <TeachCard entry={entry} />;
    case "notice":
      return (
        <p role={entry.tone === "error" ? "alert" : undefined} className={`text-sm ${entry.tone === "error" ? "text-danger" : "text-fg-subtle"}`}>
          {forPerson(entry.text)}
        </p>
      );
  }
}

// A file tool's refusal of a path outside the allowed folders: the card
// adds the way to the folders.
const outsideAllowedFolders = "path is outside the folders allowed";

function ToolCard({ entry, onSettings }: { entry: Extract<TimelineEntry, { kind: "tool" }>; onSettings: OpenSettings }) {
  const controller = useController();
  const pending = entry.status === "pending_approval";
  const args = (entry.args ?? {}) as Record<string, unknown>;
  const script = (entry.tool === "run_applescript" || entry.tool === "run_jxa") && typeof args.script === "string";
  const missing = useContext(PermissionMissing);
  const needs = (toolPermissions[entry.tool as ToolName] ?? []).filter(missing);
  // What a tool read (a file, the clipboard, a window's title) is shown as
  // it came; the sentences a tool says itself (why it failed, what a tool
  // that changes something did) are said in this computer's words. The
  // model was answered with the tool's wording.
  const read = entry.risk === "read";
  const rawOutput = entry.result && "output" in entry.result ? entry.result.output : null;
  const output = rawOutput === null || read ? rawOutput : forPerson(rawOutput);
  const error = entry.result && "error" in entry.result ? entry.result.error : null;
  return (
    <article
      aria-label={`Tool ${entry.tool}`}
      data-pending={pending || undefined}
      className={`flex flex-col gap-2 rounded-lg border bg-surface-raised p-3 text-sm ${pending ? "border-warning ring-2 ring-warning-border" : "border-border"}`}
    >
      <div className="flex flex-wrap items-center gap-2">
        <span className="font-mono font-medium">{entry.tool}</span>
        <StatusBadge status={entry.risk} />
        <StatusBadge status={entry.status} />
      </div>
      {pending && isInputTool(entry.tool) && <InputApproval id={entry.id} tool={entry.tool} args={entry.args} />}
      {pending && changeWords(entry.tool, entry.args) && (
        <p aria-label="What this call does" className="font-medium whitespace-pre-wrap [overflow-wrap:anywhere]">
          <Sentence parts={changeWords(entry.tool, entry.args) ?? []} />
        </p>
      )}
      {pending && isWriteTool(entry.tool) && (
        <WriteApproval
          id={entry.id}
          tool={entry.tool}
          args={entry.args}
          onAllowedFolders={() => onSettings("allowed-folders")}
        />
      )}
      {script ? (
        <>
          {typeof args.purpose === "string" && <p>Purpose: {args.purpose}</p>}
          <pre className="max-h-48 overflow-auto rounded-md bg-code p-2 font-mono text-xs text-code-ink">{args.script as string}</pre>
        </>
      ) : (
        <pre className="max-h-48 overflow-auto rounded-md bg-surface-sunken p-2 font-mono text-xs">{JSON.stringify(entry.args ?? {}, null, 2)}</pre>
      )}
      {entry.tool === "take_screenshot" && pending && (
        <p>
          {entry.cloud
            ? "Looking at your screen. This screenshot is uploaded to your cloud assistant's model provider and kept in this conversation until you delete it."
            : "Looking at your screen."}
        </p>
      )}
      {needs.length > 0 && (
        <p className="text-fg-muted">{forPerson(`Needs macOS permission: ${needs.map(kindWords).join(", ")}`)}</p>
      )}
      {pending && (isInputTool(entry.tool) || isWriteTool(entry.tool)) ? null : pending ? (
        <div className="flex gap-2">
          <Button size="sm" variant="primary" onClick={() => void controller.decide(entry.id, true)}>
            Approve
          </Button>
          <Button size="sm" variant="danger" onClick={() => void controller.decide(entry.id, false)}>
            Deny
          </Button>
        </div>
      ) : (
        (output ?? error) !== null && (
          <pre className={`max-h-48 overflow-auto rounded-md bg-surface-sunken p-2 font-mono text-xs whitespace-pre-wrap ${error !== null ? "text-danger" : ""}`}>
            {output ?? forPerson(error ?? "")}
          </pre>
        )
      )}
      {entry.cause && <p className="text-fg-muted">{forPerson(entry.cause)}</p>}
      {error?.includes(outsideAllowedFolders) && (
        <p className="flex flex-wrap items-center gap-2 text-fg-muted">
          Tessik works only in the folders you allow.
          <Button size="sm" variant="secondary" onClick={() => onSettings("allowed-folders")}>
            Choose allowed folders
          </Button>
        </p>
      )}
    </article>
  );
}

function CaptureCard({ entry }: { entry: Extract<TimelineEntry, { kind: "capture" }> }) {
  const controller = useController();
  const [loaded, setLoaded] = useState<StoredCapture | null>(null);
  const [asking, setAsking] = useState(false);
  const [message, setMessage] = useState<string | null>(null);
  const inMemory = controller.captureImage(entry.id);
  const stored = !!entry.imageId && !!entry.conversationId;
  useEffect(() => {
    if (inMemory || !stored || entry.deleted) return;
    let live = true;
    void controller.loadStoredCapture(entry.id).then((result) => live && setLoaded(result));
    return () => {
      live = false;
    };
  }, [controller, entry.id, entry.deleted, inMemory, stored]);
  const image = inMemory ?? (loaded?.state === "ready" ? loaded.image : null);
  const target = targetWords[entry.target];
  return (
    <article className="flex flex-col gap-2 rounded-lg border border-border bg-surface-raised p-3 text-sm">
      <p className="font-medium">Screen shared</p>
      <p className="text-fg-muted">
        {entry.source === "user" ? "You shared" : "The assistant looked at"} your {target}, {entry.width}x{entry.height}.
      </p>
      {entry.deleted ? (
        <p>Deleted. This screenshot was removed from the conversation.</p>
      ) : image && image.source.kind === "base64" ? (
        <img src={imageUrl(image)} alt={`What was shared: your ${target}`} className="max-h-64 rounded-md border border-border object-contain" />
      ) : stored && loaded === null ? (
        <p className="text-fg-subtle">Loading the screenshot…</p>
      ) : loaded?.state === "error" ? (
        <p className="text-danger">{loaded.message}</p>
      ) : (
        <p className="text-fg-subtle">This screenshot is no longer available.</p>
      )}
      {stored && !entry.deleted && (
        <div className="flex items-center justify-between gap-2">
          <span className="text-xs text-fg-subtle">Kept in this conversation until you delete it.</span>
          <Button size="sm" variant="ghost" onClick={() => setAsking(true)}>
            Delete screenshot
          </Button>
        </div>
      )}
      <ErrorLine text={message} />
      <DeleteDialog
        open={asking}
        title="Delete this screenshot?"
        label="Delete screenshot"
        onClose={() => setAsking(false)}
        onDelete={async () => {
          const failed = await controller.deleteCapture(entry.id);
          setAsking(false);
          setMessage(failed);
        }}
      >
        <p>
          This removes the screenshot from your cloud workspace. The conversation stays, and the screenshot cannot be
          brought back.
        </p>
      </DeleteDialog>
    </article>
  );
}

const endWords: Record<string, string> = {
  completed: "Finished",
  stopped: "Stopped",
  failed: "Stopped: something went wrong",
  step_cap: "Stopped at 15 steps",
  no_progress: "Stopped: not getting anywhere",
  idle_timeout: "Stopped: nothing happened for 5 minutes",
  kill_switch: "Stopped by the kill switch",
  preflight: "Could not start",
};

function TeachCard({ entry }: { entry: Extract<TimelineEntry, { kind: "walkthrough" }> }) {
  const controller = useController();
  const state = useControllerState();
  const current =
    state.walkthroughId === entry.id &&
    entry.status === "active" &&
    state.walkthrough.phase !== "idle" &&
    state.walkthrough.phase !== "ended";
  const image = current ? controller.walkthroughImage() : null;
  return (
    <article className="flex flex-col gap-2 rounded-lg border border-info-border bg-surface-raised p-3 text-sm">
      <div className="flex items-center gap-2">
        <span className="font-medium">Teach me</span>
        {entry.status === "active" ? (
          <Badge tone="info">
            Step {entry.step} of {entry.maxSteps}
          </Badge>
        ) : (
          <Badge tone={entry.status === "completed" ? "success" : "neutral"}>{endWords[entry.status] ?? "Stopped"}</Badge>
        )}
      </div>
      <p className="line-clamp-3 font-medium">{entry.goal}</p>
      <p className="whitespace-pre-wrap">{entry.text}</p>
      {current && (
        <>
          {image && (
            <img
              src={imageUrl(image)}
              alt="What Tessik last looked at"
              className="max-h-64 rounded-md border border-border object-contain"
            />
          )}
          <div className="flex gap-2">
            <Button size="sm" variant="primary" disabled={state.walkthrough.phase !== "waiting"} onClick={() => void controller.nextStep()}>
              Next
            </Button>
            <Button size="sm" onClick={() => void controller.stopWalkthrough()}>
              Stop
            </Button>
          </div>
        </>
      )}
    </article>
  );
}

function imageUrl(image: ImagePart): string | undefined {
  return image.source.kind === "base64" ? `data:${image.mediaType};base64,${image.source.data}` : undefined;
}

function isTextTarget(target: EventTarget | null): boolean {
  const element = target as HTMLElement | null;
  if (!element || !element.tagName) return false;
  return ["INPUT", "TEXTAREA", "SELECT"].includes(element.tagName) || element.isContentEditable;
}

// Push-to-talk on the Space key, outside text fields.
function useHoldSpace() {
  const controller = useController();
  const { voice } = useControllerState();
  const active = voice.active && voice.status?.settings.mode === "push_to_talk";
  useEffect(() => {
    if (!active) return;
    const down = (e: KeyboardEvent) => {
      if (e.code !== "Space" || isTextTarget(e.target)) return;
      e.preventDefault();
      if (!e.repeat) void controller.voice.pushToTalk(true);
    };
    const up = (e: KeyboardEvent) => {
      if (e.code !== "Space" || isTextTarget(e.target)) return;
      e.preventDefault();
      void controller.voice.pushToTalk(false);
    };
    window.addEventListener("keydown", down);
    window.addEventListener("keyup", up);
    return () => {
      window.removeEventListener("keydown", down);
      window.removeEventListener("keyup", up);
    };
  }, [active, controller]);
}

function Footer({ onSettings }: { onSettings: OpenSettings }) {
  const controller = useController();
  const state = useControllerState();
  const { voice } = state;
  const [text, setText] = useState(() => controller.draft);
  const mode = voice.status?.settings.mode ?? "hands_free";

  useEffect(() => controller.keepDraft(text), [text, controller]);

  useEffect(() => {
    if (state.unsent === null) return;
    setText((current) => (current === "" ? (state.unsent ?? "") : current));
    controller.clearUnsent();
  }, [state.unsent, controller]);

  const submit = (event: React.FormEvent) => {
    event.preventDefault();
    const trimmed = text.trim();
    if (trimmed === "") return;
    const refused = controller.refusal(trimmed);
    if (refused) return controller.notice(refused);
    setText("");
    void controller.send(trimmed, "text");
  };

  return (
    <footer className="flex flex-col gap-2 border-t border-border bg-surface-raised px-4 py-3">
      <div className="mx-auto flex w-full max-w-3xl flex-wrap items-center gap-2">
        {voice.active ? (
          <Button size="sm" variant="danger" icon="mic" onClick={() => void controller.voice.stop()}>
            Mute
          </Button>
        ) : (
          <Button size="sm" variant="primary" icon="mic" onClick={() => void controller.voice.start()}>
            Start listening
          </Button>
        )}
        <Segmented
          label="Listening mode"
          options={[
            ["hands_free", "Hands-free"],
            ["push_to_talk", "Hold Space"],
          ]}
          value={mode}
          disabled={!voice.status}
          onChange={(value) => voice.status && void controller.voice.setSettings({ ...voice.status.settings, mode: value })}
        />
        {voice.speaking && (
          <Button size="sm" icon="stop" onClick={() => void controller.voice.clearSpeech()}>
            Stop speaking
          </Button>
        )}
        {state.running && (
          <Button size="sm" icon="stop" onClick={() => void controller.cancel()}>
            Cancel
          </Button>
        )}
        <LookControl onSettings={onSettings} />
        <TeachControl onSettings={onSettings} />
      </div>
      <form className="mx-auto flex w-full max-w-3xl gap-2" onSubmit={submit}>
        <TextInput
          aria-label="Message"
          placeholder="Type a message…"
          value={text}
          onChange={(e) => setText(e.target.value)}
        />
        <Button type="submit" variant="primary" icon="send" disabled={text.trim() === ""}>
          Send
        </Button>
      </form>
    </footer>
  );
}

function LookControl({ onSettings }: { onSettings: OpenSettings }) {
  const controller = useController();
  const state = useControllerState();
  const [open, setOpen] = useState(false);
  const button = useRef<HTMLButtonElement>(null);
  const close = () => {
    setOpen(false);
    button.current?.focus();
  };
  // A model that cannot read images is named with what to do about it.
  const visionBlocks = !state.vision.ok && state.lookBlocked === state.vision.reason;
  const advice = visionBlocks ? visionAdviceFor(state) : null;
  const blocked = advice ?? state.lookBlocked;
  // Asked to look while that is so (the panel's or the tray's Look): the
  // capture never started, so it is not the capture that failed. Once the
  // block has lifted there is nothing left to say about it.
  const refusedAsBlocked = state.captureError?.blocked === true;
  const askedWhileBlocked = refusedAsBlocked && !!blocked;
  // A card waiting for approval gets the room of the standing hint.
  const cardWaits = pendingApprovals(state.entries).length > 0;
  return (
    <div className="relative flex flex-wrap items-center gap-2" onKeyDown={(e) => e.key === "Escape" && open && close()}>
      <Button
        ref={button}
        size="sm"
        icon="eye"
        disabled={!!state.lookBlocked}
        title={blocked ? `Look at this is unavailable: ${blocked}` : undefined}
        aria-expanded={open}
        onClick={() => setOpen(!open)}
      >
        Look at this
      </Button>
      {open && (
        <div role="menu" className="absolute bottom-10 left-0 z-10 flex flex-col rounded-md border border-border bg-surface-overlay p-1 shadow-lg">
          {(
            [
              ["screen", "Whole screen"],
              ["frontmost_window", "Front window"],
            ] as const
          ).map(([target, label]) => (
            <button
              key={target}
              role="menuitem"
              type="button"
              className="rounded px-3 py-1.5 text-left text-sm hover:bg-surface-sunken"
              onClick={() => {
                setOpen(false);
                void controller.attachScreen(target);
              }}
            >
              {label}
            </button>
          ))}
        </div>
      )}
      {state.attachment && (
        <span className="flex items-center gap-1 text-xs">
          Screen attached: {targetWords[state.attachment.target]}, {state.attachment.width}x{state.attachment.height}
          <Button size="sm" variant="ghost" aria-label="Remove the attached screen" onClick={() => controller.removeAttachment()}>
            Remove
          </Button>
        </span>
      )}
      {state.looking && <Badge tone="warning">Looking at your screen</Badge>}
      {askedWhileBlocked ? (
        <Callout tone="warning">
          <p role="alert">Look at this is unavailable: {blocked}</p>
          <span className="flex gap-1">
            {advice && (
              <Button size="sm" variant="ghost" onClick={() => onSettings()}>
                Choose a model in Settings
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={() => controller.dismissCaptureError()}>
              Dismiss
            </Button>
          </span>
        </Callout>
      ) : (
        blocked &&
        !cardWaits && <span className="text-xs text-fg-subtle">Look at this is unavailable: {blocked}</span>
      )}
      {state.captureError && !refusedAsBlocked && (
        <span className="flex items-center gap-1 text-xs text-danger">
          {forPerson(`Could not capture the screen: ${state.captureError.message}`)}
          {state.captureError.screenRecording && (
            <Button
              size="sm"
              variant="ghost"
              onClick={() =>
                coreCommands.permissionsRequest("screen_recording").then(
                  (reply) => {
                    const advice = adviceText(adviceOf(reply));
                    if (advice) controller.notice(advice, "info");
                  },
                  (failure) => controller.notice(`Could not open the Screen Recording settings: ${errorText(failure)}`),
                )
              }
            >
              {forPerson("Open Screen Recording settings")}
            </Button>
          )}
          <Button size="sm" variant="ghost" onClick={() => controller.dismissCaptureError()}>
            Dismiss
          </Button>
        </span>
      )}
    </div>
  );
}

// Why Teach me cannot run; a model that cannot read images comes with what
// to do about it.
function teachBlockedText(state: ReturnType<typeof useControllerState>): string | null {
  if (!state.teachBlocked) return null;
  const onlyVision = !state.vision.ok && teachBlocked({ policy: state.policy, runtime: state.badge.kind, vision: { ok: true } }) === null;
  const remedy = onlyVision ? visionRemedyFor(state) : null;
  return remedy ? `${state.teachBlocked} ${remedy}` : state.teachBlocked;
}

function TeachControl({ onSettings }: { onSettings: OpenSettings }) {
  const controller = useController();
  const state = useControllerState();
  // A card waiting for approval gets the room of the standing hint.
  const cardWaits = pendingApprovals(state.entries).length > 0;
  const [goal, setGoal] = useState("");
  const [target, setTarget] = useState<"frontmost_window" | "screen">("frontmost_window");
  const button = useRef<HTMLButtonElement>(null);
  const phase = state.walkthrough.phase;
  if (phase === "confirming") {
    return (
      <div role="group" aria-label="Start Teach me?" className="flex w-full flex-col gap-2 rounded-md border border-info-border bg-info-soft p-3 text-sm text-info-fg">
        <p className="font-semibold">Start Teach me?</p>
        <p>{state.walkthrough.goal}</p>
        <p>
          Tessik will look at your screen at each step, up to 15 times, and point at what to do. It will not click or type
          for you. You can stop at any time.
        </p>
        <p>It will look at {target === "frontmost_window" ? "the front window" : "the whole screen"}.</p>
        <div className="flex gap-2">
          <Button size="sm" variant="primary" onClick={() => void controller.confirmWalkthrough()}>
            Start
          </Button>
          <Button size="sm" onClick={() => void controller.cancelWalkthrough()}>
            Cancel
          </Button>
        </div>
      </div>
    );
  }
  if (phase !== "idle" && phase !== "ended") return null;
  const check = walkthroughGoal(goal);
  const closeForm = () => {
    controller.closeTeach();
    button.current?.focus();
  };
  return (
    <div className="flex flex-wrap items-center gap-2" onKeyDown={(e) => e.key === "Escape" && state.teachOpen && closeForm()}>
      <Button
        ref={button}
        size="sm"
        icon="sparkle"
        disabled={!!state.teachBlocked}
        title={state.teachBlocked ? `Teach me is unavailable: ${teachBlockedText(state)}` : undefined}
        aria-expanded={state.teachOpen}
        onClick={() => (state.teachOpen ? controller.closeTeach() : controller.openTeach())}
      >
        Teach me
      </Button>
      {state.teachBlocked && state.teachOpen ? (
        // Asked for (here, from the tray or from the panel) while it cannot
        // run: why, and what to do.
        <Callout tone="warning" title="Teach me is unavailable">
          <p role="alert">{teachBlockedText(state)}</p>
          <span className="flex gap-1">
            {state.policy && !state.policy.killSwitch && (
              <Button size="sm" variant="ghost" onClick={() => onSettings()}>
                Open Settings
              </Button>
            )}
            <Button size="sm" variant="ghost" onClick={closeForm}>
              Close
            </Button>
          </span>
        </Callout>
      ) : (
        state.teachBlocked &&
        !cardWaits && <span className="text-xs text-fg-subtle">Teach me is unavailable: {teachBlockedText(state)}</span>
      )}
      {state.teachOpen && !state.teachBlocked && (
        <form
          className="flex w-full flex-col gap-2"
          onSubmit={(e) => {
            e.preventDefault();
            if (!check.ok) return;
            void controller.beginWalkthrough(check.goal, target);
            setGoal("");
          }}
        >
          <TextInput
            autoFocus
            aria-label="What do you want to be taught?"
            placeholder="What do you want to be taught?"
            value={goal}
            onChange={(e) => setGoal(e.target.value)}
          />
          <p className="text-xs text-fg-subtle">
            {goal.trim() !== "" && !check.ok ? check.message : "Up to 500 characters. Type it, or dictate it into this field."}
          </p>
          <div className="flex items-center gap-2">
            <Segmented
              label="What to look at"
              options={[
                ["frontmost_window", "Front window"],
                ["screen", "Whole screen"],
              ]}
              value={target}
              onChange={setTarget}
            />
            <Button type="submit" size="sm" variant="primary" disabled={!check.ok}>
              Continue
            </Button>
          </div>
        </form>
      )}
    </div>
  );
}
