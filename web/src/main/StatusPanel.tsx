import { useEffect, useState } from "react";
import { coreCommands, errorText } from "../shared/bridge";
import { describeStatus, statusSchema, type Status } from "./status";

type Loaded =
  | { state: "loading" }
  | { state: "ready"; status: Status; reply: unknown }
  | { state: "failed"; message: string };

// Asks the core for its status once and shows the reply.
export function StatusPanel({ call = coreCommands.status }: { call?: () => Promise<unknown> }) {
  const [loaded, setLoaded] = useState<Loaded>({ state: "loading" });

  useEffect(() => {
    let live = true;
    call().then(
      (reply) => {
        if (!live) return;
        const parsed = statusSchema.safeParse(reply);
        setLoaded(
          parsed.success
            ? { state: "ready", status: parsed.data, reply }
            : { state: "failed", message: "The core replied with an unexpected status." },
        );
      },
      (failure: unknown) => live && setLoaded({ state: "failed", message: errorText(failure) }),
    );
    return () => {
      live = false;
    };
  }, [call]);

  return (
    <section aria-label="Status" className="px-4">
      {loaded.state === "loading" && <p className="text-muted">Asking the core for its status…</p>}
      {loaded.state === "failed" && <p role="alert">Status unavailable: {loaded.message}</p>}
      {loaded.state === "ready" && (
        <>
          <p>{describeStatus(loaded.status)}</p>
          <pre aria-label="Status reply" className="mt-2 whitespace-pre-wrap break-all text-xs text-muted">
            {JSON.stringify(loaded.reply)}
          </pre>
        </>
      )}
    </section>
  );
}
