import { useEffect, useState } from "react";
import { errorText } from "../../shared/bridge";
import type { WorkspaceEntry } from "../cloud/client";
import type { SessionManager } from "../cloud/sessionManager";
import { Button, Card, EmptyState, ErrorLine, Field, TextInput } from "../../shared/ui/kit";

export function WorkspacePicker({
  manager,
  onPicked,
  onSignOut,
}: {
  manager: SessionManager;
  onPicked: () => Promise<void>;
  onSignOut: () => Promise<void>;
}) {
  const [workspaces, setWorkspaces] = useState<WorkspaceEntry[] | null>(null);
  const [error, setError] = useState<string | null>(null);
  const [busy, setBusy] = useState(false);
  const [name, setName] = useState("");

  useEffect(() => {
    let live = true;
    manager
      .client()
      .workspaces.list()
      .then(
        (list) => live && setWorkspaces(Array.isArray(list) ? list : []),
        (failure) => live && setError(errorText(failure)),
      );
    return () => {
      live = false;
    };
  }, [manager]);

  const pick = async (id: string) => {
    setBusy(true);
    setError(null);
    try {
      await manager.setWorkspace(id);
      await onPicked();
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  const create = async (event: React.FormEvent) => {
    event.preventDefault();
    if (name.trim() === "") return;
    setBusy(true);
    setError(null);
    try {
      const created = await manager.client().workspaces.create(name);
      await pick(created.id);
    } catch (failure) {
      setError(errorText(failure));
      setBusy(false);
    }
  };

  return (
    <main className="mx-auto flex min-h-screen max-w-lg flex-col gap-5 bg-surface px-4 py-10 text-fg">
      <header>
        <h1 className="font-display text-2xl font-semibold">Choose a workspace</h1>
        <p className="text-sm text-fg-muted">Signed in as {manager.session.user.email}</p>
      </header>
      <ErrorLine text={error} />
      {workspaces === null ? (
        !error && <p className="text-fg-muted">Loading…</p>
      ) : workspaces.length === 0 ? (
        <EmptyState title="No workspaces yet" text="Create one to get started." />
      ) : (
        <ul className="flex flex-col gap-2">
          {workspaces.map((ws) => (
            <li key={ws.id}>
              <Button className="w-full justify-between" disabled={busy} onClick={() => void pick(ws.id)}>
                <span>{ws.name}</span>
                <span className="text-xs text-fg-subtle">{ws.role}</span>
              </Button>
            </li>
          ))}
        </ul>
      )}
      <Card title="New workspace">
        <form className="flex items-end gap-2" onSubmit={create}>
          <div className="flex-1">
            <Field label="Name">
              {({ id }) => (
                <TextInput id={id} required maxLength={120} value={name} onChange={(e) => setName(e.target.value)} />
              )}
            </Field>
          </div>
          <Button type="submit" variant="primary" disabled={busy || name.trim() === ""}>
            Create workspace
          </Button>
        </form>
      </Card>
      <Button variant="ghost" disabled={busy} onClick={() => void onSignOut()}>
        Sign out
      </Button>
    </main>
  );
}
