// The loopback model router: on and off, port and Ollama address, the local
// key, the user's cloud connections and combos, and the model names tools
// may send.

import { useEffect, useState } from "react";
import { coreCommands, errorText, isMissingCommand, onRouterChanged } from "../../../shared/bridge";
import type { Combo, ModelPrice, RouterStatus } from "../../../shared/coreRecords";
import { Badge, Button, Callout, Card, CodeBlock, ErrorLine, Field, Select, TextArea, TextInput, Toggle } from "../../../shared/ui/kit";
import { listOllamaModels } from "../../model/ollama";
import {
  comboProblem,
  comboStrategies,
  maxComboSteps,
  moveStep,
  newComboDraft,
  parseModels,
  parsePort,
  parsePrices,
  stepFromValue,
  stepsOf,
  stepValue,
  type ComboDraft,
} from "../../settings/routerForms";
import { forPerson } from "../../../shared/words";

type Connection = {
  id: string;
  label: string;
  kind: string;
  baseUrl: string;
  models: string[];
  prices?: Record<string, ModelPrice> | null;
};

const kindLabels: Record<string, string> = { anthropic: "Anthropic", openai_compatible: "OpenAI or compatible" };
const publicBaseUrls: Record<string, string> = {
  anthropic: "https://api.anthropic.com",
  openai_compatible: "https://api.openai.com/v1",
};
const keyPlaceholder = "<your local key>";

function connectionsOf(status: RouterStatus): Connection[] {
  return (status.connections ?? []).filter(
    (c): c is Connection => typeof c === "object" && c !== null && typeof (c as Connection).id === "string",
  );
}

export function LocalRouterSection() {
  const [status, setStatus] = useState<RouterStatus | null>(null);
  const [missing, setMissing] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);

  const read = () =>
    coreCommands.localRouterStatus().then(setStatus, (failure) => {
      if (isMissingCommand(failure)) setMissing(true);
      else setError(errorText(failure));
    });
  useEffect(() => {
    void read();
    const registration = onRouterChanged(setStatus).catch(() => null);
    return () => void registration.then((unlisten) => unlisten?.());
  }, []);

  const run = async (call: () => Promise<RouterStatus>) => {
    setError(null);
    try {
      setStatus(await call());
      return true;
    } catch (failure) {
      setError(errorText(failure));
      return false;
    }
  };

  if (missing) {
    return (
      <Card title="Local router">
        <p className="text-sm">{forPerson("The local router is part of the Mac app and is not available in this build.")}</p>
      </Card>
    );
  }

  return (
    <Card title="Local router" actions={<RunningBadge status={status} />}>
      <p className="text-sm text-fg-muted">
        {forPerson(
          "Lets coding tools on this Mac use Ollama, and your own cloud keys as a fallback, through one address and one key.",
        )}{" "}
        It listens on this computer's loopback addresses only (127.0.0.1 and [::1]), so nothing else on your network
        can reach it, and requests are not uploaded to Tessik.
      </p>
      <ErrorLine text={error} />
      {/* The switch is the setting; whether the router runs is the badge, and
          why it does not is the callout below. */}
      <Toggle
        label="Run the local router"
        hint="Off by default. When on, it starts with Tessik."
        checked={status?.enabled ?? false}
        disabled={status === null || busy}
        onChange={async (on) => {
          setBusy(true);
          const ok = await run(on ? coreCommands.localRouterEnable : coreCommands.localRouterDisable);
          if (!ok) await read();
          setBusy(false);
        }}
      />
      {status && !status.running && (status.enabled || status.lastError) && (
        <Callout tone="danger" title="The router is not running">
          {status.lastError ? forPerson(status.lastError) : "It is switched on but has not started yet."}
          {status.enabled && (
            <div className="mt-2">
              <Button
                size="sm"
                disabled={busy}
                onClick={async () => {
                  setBusy(true);
                  if (!(await run(coreCommands.localRouterEnable))) await read();
                  setBusy(false);
                }}
              >
                Try again
              </Button>
            </div>
          )}
        </Callout>
      )}
      {status?.warnings?.map((warning) => (
        <Callout key={warning} tone="warning">
          {forPerson(warning)}
        </Callout>
      ))}
      {status && (
        <>
          <PortForm status={status} run={run} />
          {status.running && (
            <>
              <CodeBlock
                label="Base URLs"
                code={`OpenAI-style tools:    ${status.openaiBaseUrl}\nAnthropic-style tools: ${status.anthropicBaseUrl}`}
              />
              <LocalKey status={status} onStatus={setStatus} />
            </>
          )}
          <Backends status={status} run={run} />
          <Combos status={status} run={run} />
          <ModelNames />
        </>
      )}
    </Card>
  );
}

function RunningBadge({ status }: { status: RouterStatus | null }) {
  if (status?.running) return <Badge tone="success">Running</Badge>;
  if (status?.enabled) return <Badge tone="danger">Not running</Badge>;
  return <Badge tone="neutral">Off</Badge>;
}

function PortForm({ status, run }: { status: RouterStatus; run: (call: () => Promise<RouterStatus>) => Promise<boolean> }) {
  const [port, setPort] = useState(String(status.port));
  const [url, setUrl] = useState(status.ollamaUrl);
  useEffect(() => setPort(String(status.port)), [status.port]);
  useEffect(() => setUrl(status.ollamaUrl), [status.ollamaUrl]);
  const parsed = parsePort(port);
  return (
    <div className="grid gap-3 sm:grid-cols-2">
      <div className="flex items-end gap-2">
        <div className="flex-1">
          <Field label="Port" hint="Between 1024 and 65535. If it is busy, pick another.">
            {({ id, describedBy }) => (
              <TextInput
                id={id}
                inputMode="numeric"
                aria-describedby={describedBy}
                invalid={parsed === null}
                value={port}
                onChange={(e) => setPort(e.target.value)}
              />
            )}
          </Field>
        </div>
        <Button
          size="md"
          disabled={parsed === null || parsed === status.port}
          onClick={() => parsed !== null && void run(() => coreCommands.localRouterSetPort(parsed))}
        >
          Save port
        </Button>
      </div>
      <div className="flex items-end gap-2">
        <div className="flex-1">
          <Field label="Ollama address" hint={forPerson("Where Ollama listens (normally this Mac; a remote address sends your prompts there).")}>
            {({ id, describedBy }) => (
              <TextInput id={id} aria-describedby={describedBy} value={url} onChange={(e) => setUrl(e.target.value)} />
            )}
          </Field>
        </div>
        <Button disabled={url.trim() === status.ollamaUrl} onClick={() => void run(() => coreCommands.localRouterSetOllamaUrl(url))}>
          Save
        </Button>
      </div>
    </div>
  );
}

function LocalKey({ status, onStatus }: { status: RouterStatus; onStatus: (status: RouterStatus) => void }) {
  const [key, setKey] = useState<{ value: string; fresh: boolean } | null>(null);
  const [confirming, setConfirming] = useState(false);
  const [error, setError] = useState<string | null>(null);
  const shown = key?.value ?? keyPlaceholder;
  return (
    <section aria-label="Local key" className="flex flex-col gap-2">
      <h3 className="font-medium">Local key</h3>
      <p className="text-sm text-fg-muted">
        {forPerson(
          "Tools must send this key. It stays in the macOS Keychain; only its last four characters are shown until you ask.",
        )}
      </p>
      <p className="text-sm">Key ending {status.keyLastFour ?? "----"}</p>
      <div className="flex flex-wrap gap-2">
        {key ? (
          <Button size="sm" onClick={() => setKey(null)}>
            Hide key
          </Button>
        ) : (
          <Button
            size="sm"
            onClick={async () => {
              setError(null);
              try {
                setKey({ value: await coreCommands.localRouterRevealKey(), fresh: false });
              } catch (failure) {
                setError(errorText(failure));
              }
            }}
          >
            Show key
          </Button>
        )}
        <Button size="sm" onClick={() => setConfirming(true)}>
          Regenerate key
        </Button>
      </div>
      {confirming && (
        <div className="flex flex-wrap items-center gap-2 text-sm">
          <span>Every tool using the current key stops working until you paste the new one.</span>
          <Button
            size="sm"
            variant="danger"
            onClick={async () => {
              setConfirming(false);
              setError(null);
              try {
                setKey({ value: await coreCommands.localRouterRotateKey(), fresh: true });
                onStatus(await coreCommands.localRouterStatus());
              } catch (failure) {
                setError(errorText(failure));
              }
            }}
          >
            Yes, replace it
          </Button>
          <Button size="sm" onClick={() => setConfirming(false)}>
            Cancel
          </Button>
        </div>
      )}
      <ErrorLine text={error} />
      {key && <CodeBlock label={key.fresh ? "New key (the old one stopped working)" : "Local key"} code={key.value} />}
      <CodeBlock
        label="Set up a tool"
        snippets={[
          {
            title: "Claude Code",
            code: `export ANTHROPIC_BASE_URL=${status.anthropicBaseUrl}\nexport ANTHROPIC_AUTH_TOKEN=${shown}`,
          },
          {
            title: "OpenAI-compatible",
            code: `Base URL: ${status.openaiBaseUrl}\nAPI key:  ${shown}\nModel:    auto`,
          },
          {
            title: "curl",
            code: [
              `curl ${status.openaiBaseUrl}/chat/completions \\`,
              `  -H "Authorization: Bearer ${shown}" \\`,
              `  -H "Content-Type: application/json" \\`,
              `  -d '{"model":"auto","messages":[{"role":"user","content":"Say hello"}]}'`,
            ].join("\n"),
          },
        ]}
      />
    </section>
  );
}

function Backends({ status, run }: { status: RouterStatus; run: (call: () => Promise<RouterStatus>) => Promise<boolean> }) {
  const connections = connectionsOf(status);
  return (
    <section aria-label="Backends" className="flex flex-col gap-2">
      <h3 className="font-medium">Backends</h3>
      <p className="text-sm text-fg-muted">
        Ollama is tried first. Your own cloud keys below are the fallback when it fails. Requests go only to Ollama on the
        address below and to cloud providers whose keys you add; nothing is sent to Tessik.
      </p>
      <ul className="flex flex-col divide-y divide-border rounded-md border border-border">
        <li className="flex items-center justify-between gap-2 px-3 py-2 text-sm">
          <span>
            Ollama <span className="text-fg-subtle">{status.ollamaUrl}</span>
          </span>
          <Badge tone="info">{forPerson("This Mac")}</Badge>
        </li>
        {connections.map((c) => {
          const priced = Object.keys(c.prices ?? {});
          return (
            <li key={c.id} className="flex items-center justify-between gap-2 px-3 py-2 text-sm">
              <span>
                <span className="font-medium">{c.label}</span>{" "}
                <span className="text-fg-subtle">
                  {kindLabels[c.kind] ?? c.kind} · {(c.models ?? []).join(", ")}
                  {priced.length > 0 ? ` · priced: ${priced.join(", ")}` : ""}
                </span>
              </span>
              <Button size="sm" variant="ghost" aria-label={`Remove ${c.label}`} onClick={() => void run(() => coreCommands.localRouterRemoveConnection(c.id))}>
                Remove
              </Button>
            </li>
          );
        })}
      </ul>
      <details className="rounded-md border border-border px-3 py-2">
        <summary className="cursor-pointer text-sm font-medium">Add a cloud key</summary>
        <ConnectionForm run={run} />
      </details>
    </section>
  );
}

function ConnectionForm({ run }: { run: (call: () => Promise<RouterStatus>) => Promise<boolean> }) {
  const [name, setName] = useState("");
  const [kind, setKind] = useState("openai_compatible");
  const [baseUrl, setBaseUrl] = useState(publicBaseUrls.openai_compatible);
  const [models, setModels] = useState("");
  const [prices, setPrices] = useState("");
  const [apiKey, setApiKey] = useState("");
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const ready = name.trim() !== "" && models.trim() !== "" && apiKey !== "";
  return (
    <form
      className="mt-3 flex flex-col gap-3"
      onSubmit={async (e) => {
        e.preventDefault();
        if (!ready) return;
        setError(null);
        const parsed = parsePrices(prices);
        if (!parsed.ok) {
          setError(parsed.message);
          setApiKey("");
          return;
        }
        setBusy(true);
        const ok = await run(() =>
          coreCommands.localRouterAddConnection({
            label: name,
            kind,
            baseUrl,
            models: parseModels(models),
            prices: parsed.prices,
            apiKey,
          }),
        );
        setApiKey("");
        setBusy(false);
        if (ok) {
          setName("");
          setModels("");
          setPrices("");
        }
      }}
    >
      <Field label="Name">
        {({ id }) => (
          <TextInput id={id} required maxLength={60} placeholder="My OpenAI key" value={name} onChange={(e) => setName(e.target.value)} />
        )}
      </Field>
      <Field label="Provider type">
        {({ id }) => (
          <Select
            id={id}
            value={kind}
            onChange={(e) => {
              setKind(e.target.value);
              setBaseUrl(publicBaseUrls[e.target.value]);
            }}
          >
            <option value="anthropic">Anthropic</option>
            <option value="openai_compatible">OpenAI or compatible</option>
          </Select>
        )}
      </Field>
      <Field label="Base URL" hint="Must start with https://.">
        {({ id, describedBy }) => (
          <TextInput id={id} required aria-describedby={describedBy} value={baseUrl} onChange={(e) => setBaseUrl(e.target.value)} />
        )}
      </Field>
      <Field label="Models" hint="Names this provider serves, separated by commas. The first one is used for “auto”.">
        {({ id, describedBy }) => (
          <TextInput
            id={id}
            required
            aria-describedby={describedBy}
            placeholder="gpt-4o, gpt-4o-mini"
            value={models}
            onChange={(e) => setModels(e.target.value)}
          />
        )}
      </Field>
      <Field
        label="Prices (optional)"
        hint="One model per line: name, input price, output price, in US dollars per million tokens. “auto/cheap” and the cheapest strategy use only models with a price."
      >
        {({ id, describedBy }) => (
          <TextArea id={id} rows={3} aria-describedby={describedBy} placeholder="gpt-4o 2.5 10" value={prices} onChange={(e) => setPrices(e.target.value)} />
        )}
      </Field>
      <Field label="API key" hint={forPerson("Stored in the macOS Keychain on this Mac. It is never shown again and never sent to Tessik.")}>
        {({ id, describedBy }) => (
          <TextInput
            id={id}
            type="password"
            required
            autoComplete="off"
            aria-describedby={describedBy}
            value={apiKey}
            onChange={(e) => setApiKey(e.target.value)}
          />
        )}
      </Field>
      <ErrorLine text={error} />
      <div>
        <Button type="submit" variant="primary" disabled={!ready} loading={busy}>
          Add connection
        </Button>
      </div>
    </form>
  );
}

const strategyLabel = (strategy: string) =>
  forPerson(comboStrategies.find(([value]) => value === strategy)?.[1] ?? strategy);

function Combos({ status, run }: { status: RouterStatus; run: (call: () => Promise<RouterStatus>) => Promise<boolean> }) {
  const [editing, setEditing] = useState<{ previous: string | null; draft: ComboDraft } | null>(null);
  const [error, setError] = useState<string | null>(null);
  const combos: Combo[] = status.combos ?? [];
  return (
    <section aria-label="Combos" className="flex flex-col gap-2">
      <h3 className="font-medium">Combos</h3>
      <p className="text-sm text-fg-muted">
        {forPerson(
          "A combo is your own ordered list of models with a strategy. It is saved on this Mac only and is never synced to Tessik.",
        )}
      </p>
      <ErrorLine text={error} />
      {combos.length === 0 && !editing && <p className="text-sm">No combos yet.</p>}
      <ul className="flex flex-col divide-y divide-border">
        {combos.map((combo) => (
          <li key={combo.name} className="flex items-center justify-between gap-2 py-1.5 text-sm">
            <span>
              <span className="font-mono">combo/{combo.name}</span>{" "}
              <span className="text-fg-subtle">
                {strategyLabel(combo.strategy)} · {stepsOf(combo).map((s) => s.model).join(" → ")}
              </span>
            </span>
            <span className="flex gap-1">
              <Button
                size="sm"
                variant="ghost"
                aria-label={`Edit ${combo.name}`}
                onClick={() => setEditing({ previous: combo.name, draft: { name: combo.name, strategy: combo.strategy, steps: stepsOf(combo) } })}
              >
                Edit
              </Button>
              <Button
                size="sm"
                variant="ghost"
                aria-label={`Remove ${combo.name}`}
                onClick={async () => {
                  setError(null);
                  try {
                    await run(() => coreCommands.localRouterRemoveCombo(combo.name));
                  } catch (failure) {
                    setError(errorText(failure));
                  }
                }}
              >
                Remove
              </Button>
            </span>
          </li>
        ))}
      </ul>
      {editing ? (
        <ComboEditor
          status={status}
          initial={editing.draft}
          onCancel={() => setEditing(null)}
          onSave={async (draft) => {
            const combo: Combo = { name: draft.name, strategy: draft.strategy, steps: draft.steps };
            const ok = await run(() =>
              editing.previous === null
                ? coreCommands.localRouterAddCombo(combo)
                : coreCommands.localRouterUpdateCombo(editing.previous, combo),
            );
            if (ok) setEditing(null);
          }}
        />
      ) : (
        <div>
          <Button size="sm" icon="plus" onClick={() => setEditing({ previous: null, draft: newComboDraft() })}>
            New combo
          </Button>
        </div>
      )}
    </section>
  );
}

function ComboEditor({
  status,
  initial,
  onSave,
  onCancel,
}: {
  status: RouterStatus;
  initial: ComboDraft;
  onSave: (draft: ComboDraft) => Promise<void>;
  onCancel: () => void;
}) {
  const [draft, setDraft] = useState(initial);
  const [ollamaModels, setOllamaModels] = useState<string[]>([]);
  useEffect(() => {
    const abort = new AbortController();
    listOllamaModels(status.ollamaUrl, abort.signal).then(
      (s) => !abort.signal.aborted && setOllamaModels(s.models.map((m) => m.name)),
      () => undefined,
    );
    return () => abort.abort();
  }, [status.ollamaUrl]);
  const problem = comboProblem(draft);
  const groups: { label: string; id: string; models: string[] }[] = [];
  if (ollamaModels.length > 0) groups.push({ label: forPerson("Ollama (this Mac)"), id: "ollama", models: ollamaModels });
  for (const c of connectionsOf(status)) groups.push({ label: c.label, id: c.id, models: c.models ?? [] });
  const listed = new Set(groups.flatMap((g) => g.models.map((m) => `${g.id}::${m}`)));
  const setSteps = (steps: ComboDraft["steps"]) => setDraft({ ...draft, steps });
  return (
    <div className="flex flex-col gap-3 rounded-md border border-border p-3">
      <div className="grid gap-3 sm:grid-cols-2">
        <Field
          label="Name"
          hint={draft.name !== "" ? `Tools send the model “combo/${draft.name}”.` : "Lowercase letters, digits and “-”."}
        >
          {({ id, describedBy }) => (
            <TextInput
              id={id}
              required
              maxLength={40}
              aria-describedby={describedBy}
              value={draft.name}
              onChange={(e) => setDraft({ ...draft, name: e.target.value })}
            />
          )}
        </Field>
        <Field label="Strategy">
          {({ id }) => (
            <Select id={id} value={draft.strategy} onChange={(e) => setDraft({ ...draft, strategy: e.target.value })}>
              {comboStrategies.map(([value, label]) => (
                <option key={value} value={value}>
                  {forPerson(label)}
                </option>
              ))}
            </Select>
          )}
        </Field>
      </div>
      <ol className="flex flex-col gap-2">
        {draft.steps.map((step, index) => {
          const n = index + 1;
          const value = stepValue(step);
          return (
            <li key={index} className="flex flex-wrap items-center gap-2">
              <span className="w-14 text-sm">Step {n}</span>
              <select
                aria-label={`Model for step ${n}`}
                className="h-9 min-w-48 flex-1 rounded-md border border-border bg-surface-raised px-2 text-sm"
                value={step.model === "" ? "" : value}
                onChange={(e) => {
                  const chosen = stepFromValue(e.target.value);
                  if (!chosen) return;
                  setSteps(draft.steps.map((s, i) => (i === index ? chosen : s)));
                }}
              >
                <option value="">Pick a model</option>
                {groups.map((g) => (
                  <optgroup key={g.id} label={g.label}>
                    {g.models.map((m) => (
                      <option key={m} value={`${g.id}::${m}`}>
                        {m}
                      </option>
                    ))}
                  </optgroup>
                ))}
                {step.model !== "" && !listed.has(value) && (
                  <optgroup label="Custom">
                    <option value={value}>{step.model}</option>
                  </optgroup>
                )}
              </select>
              <Button size="sm" variant="ghost" aria-label={`Move step ${n} up`} disabled={index === 0} onClick={() => setSteps(moveStep(draft.steps, index, -1))}>
                Up
              </Button>
              <Button
                size="sm"
                variant="ghost"
                aria-label={`Move step ${n} down`}
                disabled={index === draft.steps.length - 1}
                onClick={() => setSteps(moveStep(draft.steps, index, 1))}
              >
                Down
              </Button>
              <Button
                size="sm"
                variant="ghost"
                aria-label={`Remove step ${n}`}
                disabled={draft.steps.length <= 1}
                onClick={() => setSteps(draft.steps.filter((_, i) => i !== index))}
              >
                Remove
              </Button>
            </li>
          );
        })}
      </ol>
      <div>
        <Button
          size="sm"
          disabled={draft.steps.length >= maxComboSteps}
          onClick={() => setSteps([...draft.steps, { connectionId: "ollama", model: "" }])}
        >
          Add a step
        </Button>
      </div>
      {draft.name !== "" && <ErrorLine text={problem} />}
      <div className="flex gap-2">
        <Button variant="primary" size="sm" disabled={problem !== null} onClick={() => void onSave(draft)}>
          Save combo
        </Button>
        <Button size="sm" onClick={onCancel}>
          Cancel
        </Button>
      </div>
    </div>
  );
}

const modelNames = [
  ["auto", "Ollama first, then each of your connections, using the first model each lists."],
  ["auto/coding", "The same order as auto."],
  ["auto/fast", "The same backends as auto, the one that answered quickest lately first."],
  ["auto/cheap", "Models on this Mac first, then models you entered a price for, cheapest first. Unpriced cloud models are never used."],
  ["auto/offline", "Ollama on this Mac only. An Ollama at another address does not count."],
  ["combo/<name>", "One of your own combos below."],
] as const;

function ModelNames() {
  return (
    <section aria-label="Model names for your tools" className="flex flex-col gap-2">
      <h3 className="font-medium">Model names for your tools</h3>
      <p className="text-sm text-fg-muted">Send one of these as the model, or the name of any model listed by a backend.</p>
      <dl className="grid grid-cols-[auto_1fr] gap-x-3 gap-y-1 text-sm">
        {modelNames.map(([name, text]) => (
          <div key={name} className="contents">
            <dt className="font-mono">{name}</dt>
            <dd className="text-fg-muted">{forPerson(text)}</dd>
          </div>
        ))}
      </dl>
    </section>
  );
}
