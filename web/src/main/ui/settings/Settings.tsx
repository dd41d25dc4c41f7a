// The settings screen: every section reads its data when shown and saves
// each change at once with its own command.

import { useEffect, useRef, useState } from "react";
import { coreCommands, errorText, invokeCommand } from "../../../shared/bridge";
import type { ThisComputer, ToolPolicy } from "../../../shared/coreRecords";
import { modelCatalogue } from "../../../shared/contracts/models";
import { permissionKinds } from "../../../shared/contracts/permissions";
import { catalogueTool, toolPermissions, type ToolName } from "../../../shared/contracts/tools";
import { Badge, Button, Card, ErrorLine, Field, ModelPicker, Select, StatusBadge, TextInput, Toggle } from "../../../shared/ui/kit";
import type { SessionManager } from "../../cloud/sessionManager";
import { hasOllamaModel, pullOllamaModel, pullPercent } from "../../model/ollama";
import { recommendVisionModel } from "../../prompt/vision";
import { deviceToolNames, effectiveRule } from "../../runs/toolGate";
import { forPerson } from "../../../shared/words";
import { useController, useControllerState } from "../controllerContext";
import type { SettingsFocus } from "../Home";
import { adviceFor, AskButton, kindWords, usePermissions } from "../permissions";
import { UnknownTools, UnreadRules } from "../policyFile";
import { useOnline } from "../Setup";
import { SpeechModelsNeeded } from "../SpeechModels";
import { DeviceAgentSection } from "./DeviceAgent";
import { DictationSections } from "./DictationSettings";
import { LocalRouterSection } from "./LocalRouter";

export default function Settings({
  manager,
  onDone,
  onSignOut,
  onSwitchWorkspace,
  focus,
}: {
  manager: SessionManager | null;
  onDone: () => void;
  onSignOut: () => Promise<void>;
  onSwitchWorkspace?: () => void;
  focus?: SettingsFocus | null;
}) {
  const { prefs } = useControllerState();
  return (
    <main className="min-h-screen bg-surface text-fg">
      <header className="sticky top-0 z-10 flex items-center justify-between border-b border-border bg-surface-raised px-4 py-2">
        <h1 className="font-display text-xl font-semibold">Settings</h1>
        <Button variant="primary" size="sm" onClick={onDone}>
          Done
        </Button>
      </header>
      <div className="mx-auto flex max-w-3xl flex-col gap-4 px-4 py-5">
        <AccountSection manager={manager} onSignOut={onSignOut} onSwitchWorkspace={onSwitchWorkspace} />
        <RuntimeSection />
        <VoiceSection focused={focus === "speech-models"} />
        <DictationSections manager={manager} />
        <ActionsSection />
        <PermissionsSection />
        <LocalRouterSection />
        <GeneralSection />
        <Card title="Device agent">
          <DeviceAgentSection
            apiUrl={manager?.session.apiUrl ?? prefs.apiUrl}
            focus={focus === "allowed-folders" ? focus : null}
          />
        </Card>
      </div>
    </main>
  );
}

function AccountSection({
  manager,
  onSignOut,
  onSwitchWorkspace,
}: {
  manager: SessionManager | null;
  onSignOut: () => Promise<void>;
  onSwitchWorkspace?: () => void;
}) {
  const user = manager?.session.user;
  return (
    <Card title="Account">
      {user ? (
        <>
          <p className="text-sm">{[user.name, user.email].join(" · ")}</p>
          <div className="flex gap-2">
            {onSwitchWorkspace && (
              <Button size="sm" onClick={onSwitchWorkspace}>
                Switch workspace
              </Button>
            )}
            <Button size="sm" onClick={() => void onSignOut()}>
              Sign out
            </Button>
          </div>
        </>
      ) : (
        <>
          <p className="text-sm">Using Tessik without an account. Cloud models and sync need one.</p>
          <div>
            <Button size="sm" variant="primary" onClick={() => void onSignOut()}>
              Sign in
            </Button>
          </div>
        </>
      )}
    </Card>
  );
}

export function RuntimeSection() {
  const controller = useController();
  const state = useControllerState();
  const { prefs, ollama, assistants, localVision } = state;
  const allowed = controller.cloudAllowed();
  const [pulling, setPulling] = useState<number | null>(null);
  const [pullError, setPullError] = useState<string | null>(null);
  const installed = ollama?.running ? ollama.models.map((m) => m.name) : [];
  const names = [...new Set([...installed, ...modelCatalogue.filter((m) => m.provider === "ollama").map((m) => m.id)])];
  const selectedAssistant = prefs.assistantId ?? assistants[0]?.id ?? "";
  const noVisionModel = recommendVisionModel(64) === null;

  const pull = async () => {
    setPullError(null);
    setPulling(0);
    try {
      await pullOllamaModel(prefs.localModel, (p) => setPulling(pullPercent(p)), prefs.ollamaUrl);
    } catch (failure) {
      setPullError(errorText(failure));
    } finally {
      setPulling(null);
      void controller.refreshOllama();
    }
  };

  return (
    <Card title="Runtime" actions={<Badge tone={state.badge.kind === "cloud" ? "info" : "neutral"}>{state.badge.label}</Badge>}>
      <div role="radiogroup" aria-label="Runtime" className="flex flex-col gap-2 text-sm">
        <label className="flex items-center gap-2">
          <input
            type="radio"
            name="runtime"
            checked={prefs.runtime === "local" || !allowed}
            onChange={() => controller.setPrefs({ runtime: "local" })}
          />
          {forPerson("Local model (Ollama, on this Mac)")}
        </label>
        <label className={`flex items-center gap-2 ${allowed ? "" : "opacity-50"}`}>
          <input
            type="radio"
            name="runtime"
            disabled={!allowed}
            checked={allowed && prefs.runtime === "cloud"}
            onChange={() => controller.setPrefs({ runtime: "cloud" })}
          />
          Cloud model {allowed ? "" : "(paid plans)"}
        </label>
      </div>
      {allowed && assistants.length > 0 && (
        <Field label="Assistant">
          {({ id }) => (
            <Select id={id} value={selectedAssistant} onChange={(e) => controller.setPrefs({ assistantId: e.target.value })}>
              {assistants.map((a) => (
                <option key={a.id} value={a.id}>
                  {[a.name, a.model].join(" · ")}
                </option>
              ))}
            </Select>
          )}
        </Field>
      )}
      <Field label="Local model">
        {({ id }) => (
          <ModelPicker
            id={id}
            value={prefs.localModel}
            groups={[
              {
                label: "Ollama",
                models: names.map((name) => ({ value: name, label: installed.includes(name) ? `${name} (installed)` : name })),
              },
            ]}
            onChange={(localModel) => controller.setPrefs({ localModel })}
          />
        )}
      </Field>
      <p className="text-sm text-fg-muted">{localVision.ok ? "This model can read screenshots." : localVision.reason}</p>
      {noVisionModel && (
        <p className="text-sm text-fg-muted">
          None of Tessik's listed models can read images yet. Install an Ollama model whose capabilities include vision
          and tools, then pick it above.
        </p>
      )}
      {ollama?.running && !hasOllamaModel(ollama.models, prefs.localModel) && (
        <div className="flex flex-col gap-1">
          <p role="status" className="text-sm text-warning">
            {prefs.localModel} is not pulled in Ollama yet, so messages to it fail. Pull it to use it, or pick an installed
            model.
          </p>
          <div>
            <Button size="sm" variant="primary" disabled={pulling !== null} onClick={() => void pull()}>
              {pulling !== null ? `Pulling… ${pulling}%` : `Pull ${prefs.localModel}`}
            </Button>
          </div>
          <ErrorLine text={pullError} />
        </div>
      )}
      {ollama && !ollama.running && <p className="text-sm text-warning">Ollama is not running at {prefs.ollamaUrl}.</p>}
      <p className="text-xs text-fg-subtle">
        Small local models (4B and 8B) are less reliable at calling tools: they may pick the wrong action or fill in wrong
        details. Review every approval card carefully. Bigger local models help.
      </p>
      <Toggle
        label="Use cloud model for actions"
        hint={
          allowed
            ? forPerson("Requests that look like Mac actions (open, send, create…) go to the cloud model; casual chat stays local.")
            : "Available on paid plans."
        }
        checked={allowed && prefs.cloudForActions}
        disabled={!allowed}
        onChange={(on) => controller.setPrefs({ cloudForActions: on })}
      />
    </Card>
  );
}

const sttModels = [
  ["base.en", "English, fast (base.en)"],
  ["small.en", "English, accurate (small.en)"],
  ["base", "Multilingual, fast (base)"],
  ["small", "Multilingual, accurate (small)"],
  ["turbo", "Multilingual, best (turbo)"],
] as const;

export function VoiceSection({ focused = false }: { focused?: boolean }) {
  const controller = useController();
  const { voice } = useControllerState();
  const online = useOnline();
  const models = useRef<HTMLElement>(null);
  useEffect(() => {
    if (focused) models.current?.scrollIntoView?.({ block: "start" });
  }, [focused]);
  const settings = voice.status?.settings;
  if (!voice.available || !settings) {
    return (
      <Card title="Voice">
        <p className="text-sm">Voice engine unavailable in this build. Typing still works.</p>
      </Card>
    );
  }
  const save = (patch: Partial<typeof settings>) => void controller.voice.setSettings({ ...settings, ...patch });
  const builtIn = voice.status?.onBuiltInSpeakers && !settings.echoCancellation;
  return (
    <Card title="Voice">
      {voice.status && !voice.status.modelsReady && (
        <section ref={models} aria-label="Speech models" className="flex scroll-mt-14 flex-col gap-2 text-sm">
          <h3 className="font-medium">Speech models</h3>
          <SpeechModelsNeeded online={online} />
        </section>
      )}
      <div className="grid gap-3 sm:grid-cols-2">
        <Field label="Listening mode">
          {({ id }) => (
            <Select id={id} value={settings.mode} onChange={(e) => save({ mode: e.target.value as typeof settings.mode })}>
              <option value="hands_free">Hands-free</option>
              <option value="push_to_talk">Push to talk (hold Space)</option>
              <option value="off">Off</option>
            </Select>
          )}
        </Field>
        <Field label={`Speaking speed · ${settings.ttsSpeed.toFixed(1)}×`}>
          {({ id }) => (
            <input
              id={id}
              type="range"
              min={0.5}
              max={2}
              step={0.1}
              value={settings.ttsSpeed}
              onChange={(e) => save({ ttsSpeed: Number(e.target.value) })}
            />
          )}
        </Field>
        <Field label="Voice">
          {({ id }) => (
            <TextInput id={id} maxLength={60} defaultValue={settings.ttsVoice} onBlur={(e) => e.target.value !== settings.ttsVoice && save({ ttsVoice: e.target.value })} />
          )}
        </Field>
        <Field
          label="Speech model"
          hint="Multilingual models understand Hindi, Hinglish and Indian English and download once (200-640 MB)."
        >
          {({ id, describedBy }) => (
            <Select id={id} aria-describedby={describedBy} value={settings.sttModel} onChange={(e) => save({ sttModel: e.target.value })}>
              {sttModels.map(([value, label]) => (
                <option key={value} value={value}>
                  {label}
                </option>
              ))}
            </Select>
          )}
        </Field>
        <Field
          label="Language"
          hint={
            settings.sttModel.endsWith(".en")
              ? "English-only model."
              : "Use \"auto\" to detect the language you speak, or a code such as hi or en."
          }
        >
          {({ id, describedBy }) => (
            <TextInput
              id={id}
              aria-describedby={describedBy}
              maxLength={10}
              defaultValue={settings.language}
              onBlur={(e) => e.target.value !== settings.language && save({ language: e.target.value })}
            />
          )}
        </Field>
        <Field label={`Pause that ends your turn · ${settings.endOfSpeechMs} ms`}>
          {({ id }) => (
            <input
              id={id}
              type="range"
              min={200}
              max={3000}
              step={100}
              value={settings.endOfSpeechMs}
              onChange={(e) => save({ endOfSpeechMs: Number(e.target.value) })}
            />
          )}
        </Field>
      </div>
      <Toggle label="Speak while thinking" hint="Starts talking sentence by sentence before the answer is finished." checked={settings.streamSpeech} onChange={(on) => save({ streamSpeech: on })} />
      <Toggle label="Show captions" hint="Shows the words of the assistant's spoken reply under the orb while it speaks." checked={settings.showCaptions} onChange={(on) => save({ showCaptions: on })} />
      <Toggle
        label="Interrupt me by speaking"
        hint={
          builtIn
            ? forPerson(
                "Paused on the Mac's built-in speakers: the microphone would hear the assistant and stop it. Turn on echo cancellation, use headphones, or press the hotkey or Stop to interrupt.",
              )
            : "Talking over the assistant stops it. Works best with headphones or echo cancellation."
        }
        checked={settings.bargeIn}
        onChange={(on) => save({ bargeIn: on })}
      />
      <Toggle
        label="Echo cancellation"
        hint={forPerson(
          "Removes the assistant's own voice from the microphone, so you can interrupt it on the Mac's built-in speakers. Replies then need microphone access, macOS shows the microphone in use while the assistant speaks (and about 5 seconds after), and other apps' sound may be lowered.",
        )}
        checked={settings.echoCancellation}
        onChange={(on) => save({ echoCancellation: on })}
      />
      <Toggle label={`Wake word "${settings.wakeWord}"`} checked={settings.wakeWordEnabled} onChange={(on) => save({ wakeWordEnabled: on })} />
    </Card>
  );
}

export function ActionsSection() {
  const controller = useController();
  const { policy, computer } = useControllerState();
  const [error, setError] = useState<string | null>(null);
  if (!policy) {
    return (
      <Card title={forPerson("Mac actions")}>
        <p className="text-sm">{forPerson("Mac actions are unavailable in this build.")}</p>
      </Card>
    );
  }
  const choose = async (tool: ToolName, rule: ToolPolicy["rules"][string]) => {
    setError(null);
    try {
      await coreCommands.toolPolicySet({ ...policy.rules, [tool]: rule });
    } catch (failure) {
      setError(errorText(failure));
    }
    await controller.refreshPolicy();
  };
  return (
    <Card title={forPerson("Mac actions")} actions={policy.killSwitch && <Badge tone="danger">Paused</Badge>}>
      <p className="text-sm text-fg-muted">
        Choose what each action may do. “Ask” shows an approval card every time. Read-only actions run without asking
        unless you change them. Actions that are hard to undo always ask.
      </p>
      <ErrorLine text={error} />
      {policy.policyFile && <UnknownTools file={policy.policyFile} />}
      {/* Rules that were not read cannot be shown: the list would show
          every action as if it had no rule. */}
      {policy.policyFile && policy.policyFile.unread !== null ? (
        <UnreadRules file={policy.policyFile} />
      ) : (
        <ul className="flex flex-col divide-y divide-border">
          {deviceToolNames.map((tool) => {
            const risk = catalogueTool(tool).risk;
            const unavailable = unavailableReason(computer, tool);
            return (
              <li key={tool} className="flex items-center justify-between gap-2 py-1.5">
                {/* On a narrow window the pills go to a line of their own
                    rather than squeeze beside the name or under the rule. */}
                <span className="flex min-w-0 flex-1 flex-col gap-0.5">
                  <span className="flex flex-wrap items-center gap-x-2 gap-y-1">
                    <span className="font-mono text-sm">{tool}</span>
                    <StatusBadge status={risk} />
                    {unavailable !== null && <Badge tone="neutral">Not available on this computer</Badge>}
                  </span>
                  {unavailable !== null && <span className="text-xs text-fg-subtle">{forPerson(`It ${unavailable}.`)}</span>}
                </span>
                <select
                  aria-label={`Rule for ${tool}`}
                  className="h-8 shrink-0 rounded-md border border-border bg-surface-raised px-2 text-sm"
                  value={effectiveRule(policy, tool)}
                  onChange={(e) => void choose(tool, e.target.value as "allow" | "ask" | "deny")}
                >
                  {risk !== "destructive" && <option value="allow">Allow</option>}
                  <option value="ask">Ask</option>
                  <option value="deny">Deny</option>
                </select>
              </li>
            );
          })}
        </ul>
      )}
    </Card>
  );
}

export function PermissionsSection() {
  const controller = useController();
  const permissions = usePermissions((text) => controller.notice(text));
  const unavailable = useControllerState().computer?.unavailableTools ?? {};
  const order = ["accessibility", "screen_recording", "microphone", "automation", "calendars", "reminders"] as const;
  return (
    <Card
      title={forPerson("macOS permissions")}
      actions={
        <Button size="sm" onClick={() => void permissions.read()}>
          Refresh
        </Button>
      }
    >
      {permissions.states === "failed" ? (
        <p className="text-sm">Permission status is unavailable in this build.</p>
      ) : (
        <ul className="flex flex-col divide-y divide-border">
          {order
            .filter((kind) => (permissionKinds as readonly string[]).includes(kind))
            .map((kind) => {
              const needing = Object.entries(toolPermissions).filter(([, kinds]) => kinds?.includes(kind));
              const count = needing.length;
              // Nothing can be allowed for tools that cannot work here.
              const useless = count > 0 && needing.every(([tool]) => Object.hasOwn(unavailable, tool));
              const entry = permissions.entry(kind);
              const advice = adviceFor(entry, permissions.advice[kind]);
              return (
                <li key={kind} className="flex flex-col gap-1 py-1.5 text-sm">
                  <div className="flex items-center justify-between gap-2">
                    <span>
                      {kindWords(kind)} {count > 0 && <span className="text-fg-subtle">({count} {count === 1 ? "action" : "actions"})</span>}
                    </span>
                    {entry?.state === "granted" ? (
                      <Badge tone="success">Granted</Badge>
                    ) : useless ? (
                      <Badge tone="neutral">Not available on this computer</Badge>
                    ) : (
                      <AskButton
                        entry={entry}
                        kind={kind}
                        label={entry?.state === "denied" ? "Open settings" : "Allow"}
                        onAsk={permissions.request}
                      />
                    )}
                  </div>
                  {/* What to do, once asked, says more than why: it stands in for it unless a place opened. */}
                  {entry?.detail && !(advice && !permissions.advice[kind]?.opened) && (
                    <p className="text-xs text-fg-subtle">{forPerson(entry.detail)}</p>
                  )}
                  {advice && (
                    <p role="status" className="text-xs">
                      {advice}
                    </p>
                  )}
                </li>
              );
            })}
        </ul>
      )}
    </Card>
  );
}

function GeneralSection() {
  const { computer } = useControllerState();
  const [enabled, setEnabled] = useState<boolean | null>(null);
  const [error, setError] = useState<string | null>(null);
  useEffect(() => {
    invokeCommand<boolean>("plugin:autostart|is_enabled").then(
      (on) => setEnabled(on === true),
      () => setEnabled(false),
    );
  }, []);
  return (
    <Card title="General">
      <Toggle
        label="Launch Tessik at login"
        hint={
          computer?.trayHost === false
            ? "Starts with your desktop session so the shortcuts below work right away."
            : forPerson("Starts in the menu bar so the shortcuts below work right away.")
        }
        checked={enabled === true}
        disabled={enabled === null}
        onChange={async (on) => {
          setError(null);
          try {
            await invokeCommand(on ? "plugin:autostart|enable" : "plugin:autostart|disable");
            setEnabled(on);
          } catch (failure) {
            setError(errorText(failure));
          }
        }}
      />
      <ErrorLine text={error} />
      <p className="text-sm text-fg-muted">{shortcutsText(computer)}</p>
    </Card>
  );
}

// Why a tool cannot work on this computer, or null when it can.
function unavailableReason(computer: ThisComputer | null, tool: string): string | null {
  const reasons = computer?.unavailableTools ?? {};
  return Object.hasOwn(reasons, tool) ? reasons[tool] : null;
}

// The shortcuts and where the kill switch is turned off again, as this
// desktop has them: the tray menu only where a tray shows it, the panel's
// shortcut only while no dictation hotkey holds its key.
export function shortcutsText(computer: ThisComputer | null): string {
  const tray = computer?.trayHost !== false;
  const keys = forPerson(
    "Hold ⌘⇧Space anywhere to talk to Tessik and release to send, even when voice is off. Press ⌘⇧Esc to pause every Mac action at once;",
  );
  const resume = tray
    ? forPerson(" resume from the menu bar or the Stop button.")
    : " resume with “Actions paused · Resume” on the home screen.";
  const panel =
    computer?.assistantShortcut === null
      ? ` A dictation hotkey holds the assistant panel's key, so open the panel with “Assistant panel” on the home screen${tray ? " or from the tray menu" : ""}.`
      : ` Press ${computer?.assistantShortcut ?? forPerson("⌃⌥Space")} to show or hide the assistant panel.`;
  return keys + resume + panel;
}
