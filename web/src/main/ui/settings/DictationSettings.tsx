// Dictation: its settings, the cloud dictionary and snippets, and the
// recent dictations kept on this computer.

import { useEffect, useState } from "react";
import { coreCommands, errorText, isMissingCommand, onPayload } from "../../../shared/bridge";
import type { DictationSettings } from "../../../shared/contracts/dictation";
import type { DictationSettingsView } from "../../../shared/coreRecords";
import { Badge, Button, Card, ErrorLine, Field, Select, TextInput, Toggle } from "../../../shared/ui/kit";
import type { DictionaryEntry } from "../../cloud/client";
import type { SessionManager } from "../../cloud/sessionManager";
import { DictationHistory } from "../../dictation/history";
import { dictionaryEntryFromForm, refreshVocabulary } from "../../dictation/vocabulary";
import { hasOllamaModel, pullOllamaModel, pullPercent } from "../../model/ollama";
import { useController, useControllerState } from "../controllerContext";
import { forPerson } from "../../../shared/words";

const styles = [
  ["auto", "Match how I talk"],
  ["formal", "Formal"],
  ["casual", "Casual"],
  ["raw", "Exact words (code and terminals)"],
] as const;

const keepDays = [
  [0, "Never (keep nothing)"],
  [7, "7 days"],
  [30, "30 days"],
  [90, "90 days"],
  [365, "1 year"],
] as const;

export function DictationSections({ manager }: { manager: SessionManager | null }) {
  const [view, setView] = useState<DictationSettingsView | null>(null);
  const [missing, setMissing] = useState(false);
  const [loadError, setLoadError] = useState<string | null>(null);

  useEffect(() => {
    coreCommands.dictationSettingsGet().then(setView, (failure) => {
      if (isMissingCommand(failure)) setMissing(true);
      else setLoadError(errorText(failure));
    });
    const registration = onPayload<DictationSettings>("dictation:settings", (settings) =>
      setView((current) => (current ? { ...current, settings } : { settings, hotkeyError: null })),
    ).catch(() => null);
    return () => void registration.then((unlisten) => unlisten?.());
  }, []);

  return (
    <>
      <Card title="Dictation" actions={view && <Badge tone={view.settings.enabled ? "success" : "neutral"}>{view.settings.enabled ? "On" : "Off"}</Badge>}>
        {missing ? (
          <p className="text-sm">Dictation is not available in this build.</p>
        ) : loadError ? (
          <ErrorLine text={loadError} />
        ) : view === null ? (
          <p className="text-sm">Loading…</p>
        ) : (
          <DictationControls view={view} onView={setView} />
        )}
      </Card>
      <DictionaryCard manager={manager} />
      <RecentDictations days={view?.settings.historyDays ?? null} />
    </>
  );
}

function DictationControls({ view, onView }: { view: DictationSettingsView; onView: (view: DictationSettingsView) => void }) {
  const controller = useController();
  const { ollama, prefs } = useControllerState();
  const settings = view.settings;
  const [hold, setHold] = useState(settings.holdHotkey);
  const [command, setCommand] = useState(settings.commandHotkey);
  const [model, setModel] = useState(settings.localModel);
  const [error, setError] = useState<string | null>(null);
  const [pulling, setPulling] = useState<number | null>(null);
  const [pullError, setPullError] = useState<string | null>(null);

  const save = async (patch: Partial<DictationSettings>) => {
    setError(null);
    try {
      const next = await coreCommands.dictationSettingsSet({ ...settings, ...patch });
      onView(next);
      setHold(next.settings.holdHotkey);
      setCommand(next.settings.commandHotkey);
      setModel(next.settings.localModel);
    } catch (failure) {
      setError(errorText(failure));
      setHold(settings.holdHotkey);
      setCommand(settings.commandHotkey);
    }
  };

  const installed = !!ollama?.running && hasOllamaModel(ollama.models, settings.localModel);

  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-fg-muted">
        Hold the hotkey in any app, speak, and let go. Tessik removes filler words, applies your corrections and pastes
        clean text where your cursor is.
      </p>
      <Toggle label="Dictate anywhere" checked={settings.enabled} onChange={(on) => void save({ enabled: on })} />
      <div className="grid gap-3 sm:grid-cols-2">
        <Field label="Hold to dictate" hint={forPerson("For example Control+Alt+Space. Uses Control, Alt (Option), Shift or Super (Command) plus a key.")}>
          {({ id, describedBy }) => (
            <TextInput
              id={id}
              maxLength={60}
              aria-describedby={describedBy}
              disabled={!settings.enabled}
              value={hold}
              onChange={(e) => setHold(e.target.value)}
              onBlur={() => hold !== settings.holdHotkey && void save({ holdHotkey: hold })}
            />
          )}
        </Field>
        <Field
          label="Hold to edit the selection"
          hint={"Select text, hold this and say what to do: \"make this polite\", \"translate to Hindi\", \"shorter\"."}
        >
          {({ id, describedBy }) => (
            <TextInput
              id={id}
              maxLength={60}
              aria-describedby={describedBy}
              disabled={!settings.enabled}
              value={command}
              onChange={(e) => setCommand(e.target.value)}
              onBlur={() => command !== settings.commandHotkey && void save({ commandHotkey: command })}
            />
          )}
        </Field>
      </div>
      <ErrorLine text={view.hotkeyError} />
      <Field
        label="Default style"
        hint="Mail apps use a formal style, chat apps a casual one, and terminals and code editors keep your exact words."
      >
        {({ id, describedBy }) => (
          <Select
            id={id}
            aria-describedby={describedBy}
            value={settings.defaultStyle}
            onChange={(e) => void save({ defaultStyle: e.target.value as DictationSettings["defaultStyle"] })}
          >
            {styles.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </Select>
        )}
      </Field>
      <Toggle label="Clean up what I say" hint="Off pastes the raw transcript." checked={settings.cleanup} onChange={(on) => void save({ cleanup: on })} />
      <div className="flex items-end gap-2">
        <div className="flex-1">
          <Field label="Cleanup model" hint="A fast local model without a thinking step. Without it, dictation pastes a simpler cleanup.">
            {({ id, describedBy }) => (
              <TextInput
                id={id}
                maxLength={120}
                aria-describedby={describedBy}
                value={model}
                onChange={(e) => setModel(e.target.value)}
                onBlur={() => {
                  const trimmed = model.trim();
                  if (trimmed !== "" && trimmed !== settings.localModel) void save({ localModel: trimmed });
                }}
              />
            )}
          </Field>
        </div>
        {installed ? (
          <Badge tone="success">Installed</Badge>
        ) : (
          <Button
            disabled={pulling !== null || !ollama?.running}
            onClick={async () => {
              setPullError(null);
              setPulling(0);
              try {
                await pullOllamaModel(settings.localModel, (p) => setPulling(pullPercent(p)), prefs.ollamaUrl);
              } catch (failure) {
                setPullError(errorText(failure));
              } finally {
                setPulling(null);
                void controller.refreshOllama();
              }
            }}
          >
            {pulling !== null ? `${pulling}%` : "Install"}
          </Button>
        )}
      </div>
      {ollama && !ollama.running && <p className="text-sm text-warning">Ollama is not running.</p>}
      <ErrorLine text={pullError} />
      <Toggle label="Whisper mode" hint="Boosts quiet speech so you can dictate softly in an open office." checked={settings.whisperMode} onChange={(on) => void save({ whisperMode: on })} />
      <Field
        label="Speech recognition"
        hint={
          settings.sttProvider === "cloud"
            ? forPerson(
                "More accurate for Hindi and Indian English. Audio is sent to Tessik, transcribed and discarded. Falls back to this Mac when offline or out of minutes.",
              )
            : "Fast and private. Pick a multilingual speech model under Voice for Hindi and Hinglish."
        }
      >
        {({ id, describedBy }) => (
          <Select
            id={id}
            aria-describedby={describedBy}
            disabled={settings.privacyMode}
            value={settings.sttProvider}
            onChange={(e) => void save({ sttProvider: e.target.value as DictationSettings["sttProvider"] })}
          >
            <option value="local">{forPerson("On this Mac (private)")}</option>
            <option value="cloud">Tessik cloud (best for Hindi; uses voice minutes)</option>
          </Select>
        )}
      </Field>
      <Toggle
        label="Privacy mode"
        hint={forPerson("Nothing leaves this Mac: speech and cleanup always run locally, even on a paid plan.")}
        checked={settings.privacyMode}
        onChange={(on) => void save({ privacyMode: on })}
      />
      <Field label={forPerson("Keep my dictations on this Mac")}>
        {({ id }) => (
          <Select id={id} value={settings.historyDays} onChange={(e) => void save({ historyDays: Number(e.target.value) })}>
            {keepDays.map(([value, label]) => (
              <option key={value} value={value}>
                {label}
              </option>
            ))}
          </Select>
        )}
      </Field>
      <p className="text-xs text-fg-subtle">
        {forPerson(
          "Pasting into other apps needs the Accessibility permission below; the first dictation asks for the microphone.",
        )}
      </p>
      <ErrorLine text={error} />
    </div>
  );
}

function DictionaryCard({ manager }: { manager: SessionManager | null }) {
  const workspaceId = manager?.session.workspaceId ?? null;
  const [entries, setEntries] = useState<DictionaryEntry[] | null>(null);
  const [kind, setKind] = useState<"term" | "snippet">("term");
  const [first, setFirst] = useState("");
  const [second, setSecond] = useState("");
  const [error, setError] = useState<string | null>(null);

  const dictation = () => (manager && workspaceId ? manager.client().dictation(workspaceId) : null);
  const load = async () => {
    const service = dictation();
    if (!service) return;
    try {
      const list = await service.dictionary();
      setEntries(Array.isArray(list) ? list : []);
    } catch (failure) {
      setError(errorText(failure));
    }
  };
  useEffect(() => {
    void load();
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, [manager, workspaceId]);

  if (!manager || !workspaceId) {
    return (
      <Card title="Dictionary and snippets">
        <p className="text-sm">Sign in to keep a personal dictionary and snippets that work on every device.</p>
      </Card>
    );
  }
  const entry = dictionaryEntryFromForm({ kind, first, second });
  return (
    <Card title="Dictionary and snippets">
      <p className="text-sm text-fg-muted">
        Names and words Tessik should spell your way, and short phrases that expand into longer text (say "my calendar
        link", get the link).
      </p>
      <form
        className="flex flex-col gap-2"
        onSubmit={async (e) => {
          e.preventDefault();
          if (!entry) return;
          setError(null);
          try {
            await dictation()!.addEntry(entry);
            setFirst("");
            setSecond("");
            await load();
            await refreshVocabulary();
          } catch (failure) {
            setError(errorText(failure));
          }
        }}
      >
        <div className="grid gap-2 sm:grid-cols-[10rem_1fr_1fr_auto]">
          <Select aria-label="Kind" value={kind} onChange={(e) => setKind(e.target.value as "term" | "snippet")}>
            <option value="term">Word or name</option>
            <option value="snippet">Snippet</option>
          </Select>
          <TextInput
            aria-label={kind === "term" ? "Spelling" : "What you say"}
            maxLength={80}
            placeholder={kind === "term" ? "Spelling, e.g. Kubernetes" : "What you say, e.g. my calendar link"}
            value={first}
            onChange={(e) => setFirst(e.target.value)}
          />
          <TextInput
            aria-label={kind === "term" ? "Often misheard as" : "Text it expands to"}
            maxLength={2000}
            placeholder={kind === "term" ? "Optional: what it is often misheard as, e.g. cube a net is" : "Text it expands to"}
            value={second}
            onChange={(e) => setSecond(e.target.value)}
          />
          <Button type="submit" variant="primary" disabled={!entry}>
            Add
          </Button>
        </div>
      </form>
      <ErrorLine text={error} />
      {entries && entries.length > 0 && (
        <ul className="flex flex-col divide-y divide-border">
          {entries.map((e) => (
            <li key={e.id} className="flex items-center justify-between gap-2 py-1.5 text-sm">
              <span className="flex items-center gap-2">
                <Badge tone={e.kind === "snippet" ? "info" : "neutral"}>{e.kind === "snippet" ? "Snippet" : "Word"}</Badge>
                <span>
                  {e.phrase}
                  {e.replacement ? ` → ${e.replacement}` : ""}
                  {e.scope === "workspace" ? " (shared)" : ""}
                </span>
              </span>
              <Button
                size="sm"
                variant="ghost"
                aria-label={`Remove ${e.phrase}`}
                onClick={async () => {
                  setError(null);
                  try {
                    await dictation()!.removeEntry(e.id);
                    await load();
                    await refreshVocabulary();
                  } catch (failure) {
                    setError(errorText(failure));
                  }
                }}
              >
                Remove
              </Button>
            </li>
          ))}
        </ul>
      )}
    </Card>
  );
}

function RecentDictations({ days }: { days: number | null }) {
  const [history] = useState(() => new DictationHistory());
  const [, setVersion] = useState(0);
  const [copied, setCopied] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const refresh = () => setVersion((v) => v + 1);
  if (days === null) return null;
  const entries = days > 0 ? history.list(days) : [];
  const stats = history.stats(days);
  return (
    <Card
      title="Recent dictations"
      actions={
        entries.length > 0 && (
          <Button
            size="sm"
            onClick={() => {
              history.clear();
              refresh();
            }}
          >
            Clear
          </Button>
        )
      }
    >
      {days === 0 ? (
        <p className="text-sm">History is off. Dictations are not kept.</p>
      ) : entries.length === 0 ? (
        <p className="text-sm">Nothing yet. Hold the dictation hotkey in any app and speak.</p>
      ) : (
        <>
          <p className="text-sm text-fg-muted">
            {stats.dictations} dictations · {stats.words} words · {stats.wordsPerMinute} words per minute
          </p>
          <ErrorLine text={error} />
          <ul className="flex flex-col divide-y divide-border">
            {entries.slice(0, 50).map((entry) => (
              <li key={entry.id} className="flex flex-col gap-1 py-2 text-sm">
                <p className="whitespace-pre-wrap">{entry.text}</p>
                {entry.notInserted !== undefined && (
                  <p className="text-xs text-danger">Not inserted: {forPerson(entry.notInserted)}</p>
                )}
                <div className="flex items-center gap-2 text-xs text-fg-subtle">
                  <span className="flex-1">
                    {entry.mode === "command" ? "Edit" : "Dictation"} · {entry.appName || "Unknown app"} ·{" "}
                    {new Date(entry.at).toLocaleString()}
                  </span>
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() =>
                      navigator.clipboard.writeText(entry.text).then(
                        () => setCopied(entry.id),
                        (failure) => setError(`Could not copy: ${errorText(failure)}`),
                      )
                    }
                  >
                    {copied === entry.id ? "Copied" : "Copy"}
                  </Button>
                  <Button
                    size="sm"
                    variant="ghost"
                    onClick={() => {
                      history.remove(entry.id);
                      refresh();
                    }}
                  >
                    Delete
                  </Button>
                </div>
              </li>
            ))}
          </ul>
        </>
      )}
    </Card>
  );
}
