// The privacy permissions as setup and Settings show them: both read the
// states from the core's `permissions_status`, so a permission shows one
// state everywhere. Asking for one opens this desktop's place for it where
// there is one, and the core's sentence of what to do is shown beside the
// permission afterwards.

import { useCallback, useEffect, useState } from "react";
import { coreCommands, errorText } from "../../shared/bridge";
import type { PermissionReply, PermissionStatus } from "../../shared/coreRecords";
import type { PermissionKind } from "../../shared/contracts/permissions";
import { Button } from "../../shared/ui/kit";
import { forPerson } from "../../shared/words";

// "failed": the states could not be read; null: not read yet.
export type PermissionStates = PermissionStatus[] | "failed" | null;

// What the last request answered: the place it opened, and what to do.
export type PermissionAdvice = { opened: string | null; hint: string | null };

export const kindWords = (kind: PermissionKind) => kind.replaceAll("_", " ");

export function adviceOf(reply: PermissionReply | null | undefined): PermissionAdvice {
  const text = (value: unknown) => (typeof value === "string" && value.trim() !== "" ? value : null);
  return { opened: text(reply?.opened), hint: text(reply?.hint) };
}

// One line: that the place was opened, then what to do.
export function adviceText(advice: PermissionAdvice | undefined): string | null {
  if (!advice) return null;
  const parts = [advice.opened ? `Opened ${advice.opened}.` : null, advice.hint].filter((p) => p !== null);
  return parts.length > 0 ? forPerson(parts.join(" ")) : null;
}

// The line a request leaves under its permission. A request that found
// nothing to allow says nothing over the reason the permission is missing:
// that reason is what the person can act on.
export function adviceFor(entry: PermissionStatus | null, advice: PermissionAdvice | undefined): string | null {
  const nothingToAllow = advice && !advice.opened && advice.hint?.startsWith("Nothing to allow");
  if (nothingToAllow && entry?.state !== "granted" && entry?.detail) return null;
  return adviceText(advice);
}

export function usePermissions(onFailure: (text: string) => void) {
  const [states, setStates] = useState<PermissionStates>(null);
  const [advice, setAdvice] = useState<Partial<Record<PermissionKind, PermissionAdvice>>>({});

  const read = useCallback(
    () =>
      coreCommands.permissionsStatus().then(
        (list) => setStates(Array.isArray(list) ? list : "failed"),
        () => setStates("failed"),
      ),
    [],
  );
  useEffect(() => void read(), [read]);

  const request = async (kind: PermissionKind) => {
    try {
      const reply = await coreCommands.permissionsRequest(kind);
      setAdvice((all) => ({ ...all, [kind]: adviceOf(reply) }));
    } catch (failure) {
      onFailure(`Could not request ${kindWords(kind)} access: ${errorText(failure)}`);
    }
    await read();
  };

  const entry = (kind: PermissionKind): PermissionStatus | null =>
    Array.isArray(states) ? (states.find((s) => s.kind === kind) ?? null) : null;

  return { states, advice, read, request, entry };
}

// The button that asks for a permission: it names the place it opens when
// this desktop has one; otherwise the core answers with what to do here.
export function AskButton({
  entry,
  kind,
  label = "Allow",
  onAsk,
}: {
  entry: PermissionStatus | null;
  kind: PermissionKind;
  label?: string;
  onAsk: (kind: PermissionKind) => Promise<void>;
}) {
  const [busy, setBusy] = useState(false);
  const place = typeof entry?.place === "string" && entry.place !== "" ? entry.place : null;
  return (
    <Button
      size="sm"
      loading={busy}
      onClick={async () => {
        setBusy(true);
        try {
          await onAsk(kind);
        } finally {
          setBusy(false);
        }
      }}
    >
      {place ? `Open ${place}` : label}
    </Button>
  );
}
