// Pairing this computer with a cloud workspace, the allowed folders, the
// agent loop, the approvals the cloud waits for, and the agent's activity.

import { useEffect, useRef, useState } from "react";
import { coreCommands, errorText, invokeCommand, onPayload, type Unlisten } from "../../../shared/bridge";
import type { Activity, PairingCode, PendingApproval, Status } from "../../../shared/coreRecords";
import { Badge, Button, Card, EmptyState, ErrorLine, Field, StatusBadge, TextInput } from "../../../shared/ui/kit";
import { argsPreview, mergeFolders, pairingCodeText } from "../../settings/routerForms";
import { forPerson } from "../../../shared/words";

function useEvents(handlers: Record<string, (payload: unknown) => void>, deps: unknown[]) {
  useEffect(() => {
    const registrations: Promise<Unlisten | null>[] = Object.entries(handlers).map(([name, handler]) =>
      onPayload(name, handler).catch(() => null),
    );
    return () => {
      for (const r of registrations) void r.then((unlisten) => unlisten?.());
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, deps);
}

// `focus`: "allowed-folders" brings the allowed folders into view once
// they are shown.
export function DeviceAgentSection({ apiUrl, focus = null }: { apiUrl: string; focus?: "allowed-folders" | null }) {
  const [status, setStatus] = useState<Status | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [code, setCode] = useState<PairingCode | null>(null);
  // Why the last pairing did not get or keep its code, shown by the button
  // that starts the next one.
  const [pairingFailure, setPairingFailure] = useState<string | null>(null);

  const read = () =>
    coreCommands.status().then(
      (s) => setStatus(s),
      (failure) => setError(errorText(failure)),
    );
  useEffect(() => void read(), []);
  useEvents(
    {
      paired: () => {
        setCode(null);
        void read();
      },
      "status-changed": () => void read(),
      "pairing-failed": (reason) => {
        setCode(null);
        setPairingFailure(pairingEndedText(reason));
      },
    },
    [],
  );

  const run = async (call: () => Promise<Status>) => {
    setError(null);
    try {
      setStatus(await call());
    } catch (failure) {
      setError(errorText(failure));
    }
  };

  return (
    <div className="flex flex-col gap-3">
      <p className="text-sm text-fg-muted">
        {forPerson("Lets cloud assistants act on this Mac, only in folders you allow and only with your approval.")}
      </p>
      <ErrorLine text={error} />
      {status === null ? (
        !error && <p className="text-sm">Loading…</p>
      ) : status.paired ? (
        <ThisComputer status={status} run={run} onError={setError} focus={focus} />
      ) : (
        <>
          <FoldersCard status={status} run={run} focused={focus === "allowed-folders"} />
          {code ? (
            <Card title="Enter this code in Tessik">
              <p className="font-mono text-3xl font-semibold tracking-[0.3em]" aria-label="Pairing code">
                {pairingCodeText(code.userCode)}
              </p>
              <p className="text-sm text-fg-muted">
                Open your workspace → Devices and enter the code before {new Date(code.expiresAt).toLocaleTimeString()}.
                This window updates once you approve.
              </p>
            </Card>
          ) : (
            <PairingForm apiUrl={apiUrl} onCode={setCode} failure={pairingFailure} onFailure={setPairingFailure} />
          )}
        </>
      )}
    </div>
  );
}

// A reason as the end of a sentence: it keeps its own words and gets a
// full stop.
const closed = (text: string) => (/[.!?]$/.test(text.trim()) ? text.trim() : `${text.trim()}.`);

// Why asking for a pairing code failed, as a sentence: an address that
// could not be reached says so, as signing in does.
function pairingFailureText(failure: string, apiUrl: string): string {
  if (failure.startsWith("network error:"))
    return `Cannot reach ${apiUrl.trim()}. Check the server address and your connection.`;
  return `Could not get a pairing code: ${closed(failure)}`;
}

// Why a pairing that had its code did not finish.
function pairingEndedText(reason: unknown): string {
  const text = typeof reason === "string" && reason.trim() !== "" ? reason : "the cloud gave no reason";
  return `Pairing did not finish: ${closed(text)}`;
}

function PairingForm({
  apiUrl,
  onCode,
  failure,
  onFailure,
}: {
  apiUrl: string;
  onCode: (code: PairingCode) => void;
  failure: string | null;
  onFailure: (text: string | null) => void;
}) {
  const [url, setUrl] = useState(apiUrl);
  const [name, setName] = useState(() => forPerson("My Mac"));
  const [busy, setBusy] = useState(false);
  return (
    <Card title={forPerson("Pair this Mac with a workspace")}>
      <form
        className="flex flex-col gap-3"
        onSubmit={async (e) => {
          e.preventDefault();
          onFailure(null);
          setBusy(true);
          try {
            onCode(await coreCommands.startPairing(url, name));
          } catch (failed) {
            onFailure(pairingFailureText(errorText(failed), url));
          } finally {
            setBusy(false);
          }
        }}
      >
        <Field label="Tessik API URL" hint="https is required except for localhost.">
          {({ id, describedBy }) => (
            <TextInput id={id} required aria-describedby={describedBy} value={url} onChange={(e) => setUrl(e.target.value)} />
          )}
        </Field>
        <Field label="Device name">
          {({ id }) => (
            <TextInput id={id} required maxLength={100} value={name} onChange={(e) => setName(e.target.value)} />
          )}
        </Field>
        <div>
          <Button type="submit" variant="primary" disabled={busy}>
            {busy ? "Requesting code…" : "Get pairing code"}
          </Button>
        </div>
        <ErrorLine text={failure} />
      </form>
    </Card>
  );
}

function FoldersCard({
  status,
  run,
  focused = false,
}: {
  status: Status;
  run: (call: () => Promise<Status>) => Promise<void>;
  focused?: boolean;
}) {
  const folders = status.allowedFolders;
  const place = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (focused) place.current?.scrollIntoView?.({ block: "start" });
  }, [focused]);
  return (
    <div ref={place} id="allowed-folders" className="scroll-mt-14">
      <Card title="Allowed folders">
        <p className="text-sm text-fg-muted">
          {forPerson(
            "Assistants can only list, read or write inside these folders. Everything else on this Mac is refused locally.",
          )}
        </p>
        {folders.length === 0 ? (
          <p className="text-sm">
            {forPerson("No folders allowed yet. Add one so the assistant can work with files on this Mac.")}
          </p>
        ) : (
          <ul className="flex flex-col divide-y divide-border">
            {folders.map((folder) => (
              <li key={folder} className="flex items-center justify-between gap-2 py-1.5">
                <span className="truncate font-mono text-sm">{folder}</span>
                <Button
                  size="sm"
                  variant="ghost"
                  aria-label={`Remove ${folder}`}
                  onClick={() => void run(() => coreCommands.setAllowedFolders(folders.filter((f) => f !== folder)))}
                >
                  Remove
                </Button>
              </li>
            ))}
          </ul>
        )}
        <div>
          <Button
            size="sm"
            icon="plus"
            onClick={async () => {
              const picked = await invokeCommand<string | string[] | null>("plugin:dialog|open", {
                options: { directory: true, multiple: true, title: "Allow Tessik to use these folders" },
              }).catch(() => null);
              if (picked === null || (Array.isArray(picked) && picked.length === 0)) return;
              await run(() => coreCommands.setAllowedFolders(mergeFolders(folders, picked)));
            }}
          >
            Add folder
          </Button>
        </div>
      </Card>
    </div>
  );
}

function ThisComputer({
  status,
  run,
  onError,
  focus,
}: {
  status: Status;
  run: (call: () => Promise<Status>) => Promise<void>;
  onError: (text: string | null) => void;
  focus: "allowed-folders" | null;
}) {
  const [approvals, setApprovals] = useState<PendingApproval[]>([]);
  const [activity, setActivity] = useState<Activity[]>([]);

  const readApprovals = () =>
    coreCommands.approvals().then(
      (list) => setApprovals(Array.isArray(list) ? list : []),
      (failure) => onError(errorText(failure)),
    );
  useEffect(() => {
    void readApprovals();
    const timer = setInterval(() => void readApprovals(), 3000);
    coreCommands.activity().then(
      (list) => setActivity(Array.isArray(list) ? list.slice(0, 100) : []),
      (failure) => onError(errorText(failure)),
    );
    return () => clearInterval(timer);
    // eslint-disable-next-line react-hooks/exhaustive-deps
  }, []);
  useEvents({ activity: (entry) => setActivity((list) => [entry as Activity, ...list].slice(0, 100)) }, []);

  return (
    <div className="flex flex-col gap-3">
      <Card
        title={forPerson("This Mac")}
        actions={
          <>
            <Badge tone={status.running ? "success" : "warning"}>{status.running ? "Agent running" : "Agent stopped"}</Badge>
            <Button size="sm" onClick={() => void run(status.running ? coreCommands.stopAgent : coreCommands.startAgent)}>
              {status.running ? "Pause" : "Start"}
            </Button>
          </>
        }
      >
        <p className="text-sm">Paired with {status.apiUrl}</p>
        <p className="text-sm text-fg-muted">Device {status.deviceId}</p>
      </Card>
      <FoldersCard status={status} run={run} focused={focus === "allowed-folders"} />
      <Card title="Waiting for your approval">
        {approvals.length === 0 ? (
          <EmptyState title="Nothing to approve" />
        ) : (
          <ul className="flex flex-col divide-y divide-border">
            {approvals.map((approval) => (
              <li key={approval.id} className="flex flex-col gap-1 py-2">
                <div className="flex items-center gap-2">
                  <span className="font-mono text-sm">{approval.tool}</span>
                  <StatusBadge status={approval.risk} />
                  <span className="flex-1" />
                  {[true, false].map((approve) => (
                    <Button
                      key={String(approve)}
                      size="sm"
                      variant={approve ? "primary" : "danger"}
                      onClick={async () => {
                        try {
                          await coreCommands.decide(approval.id, approve);
                        } catch (failure) {
                          onError(errorText(failure));
                        }
                        await readApprovals();
                      }}
                    >
                      {approve ? "Approve" : "Deny"}
                    </Button>
                  ))}
                </div>
                <code className="text-xs break-all text-fg-muted">{argsPreview(approval.args)}</code>
              </li>
            ))}
          </ul>
        )}
      </Card>
      <Card title="Activity">
        {activity.length === 0 ? (
          <p className="text-sm text-fg-muted">No activity yet.</p>
        ) : (
          <ul className="flex max-h-64 flex-col gap-1 overflow-y-auto text-sm">
            {activity.map((entry, index) => (
              <li key={`${entry.atMs}-${index}`} className={entry.ok === false ? "text-danger" : ""}>
                <span className="text-fg-subtle">{new Date(entry.atMs).toLocaleTimeString()}</span>{" "}
                {entry.tool ? `${entry.tool}: ` : ""}
                {forPerson(entry.detail)}
              </li>
            ))}
          </ul>
        )}
      </Card>
      <div>
        <Button variant="danger" size="sm" onClick={() => void run(coreCommands.unpair)}>
          {forPerson("Unpair this Mac")}
        </Button>
      </div>
    </div>
  );
}
