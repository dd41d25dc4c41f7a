import { useState } from "react";
import { emitEvent } from "../shared/bridge";
import { usePayload } from "../shared/usePayload";
import { nextEnabled, stripHeading, stripStateOf, type StripState } from "./strip";

// The main page listens for these; a failure to send one changes nothing.
const send = (event: string) => void emitEvent(event).catch(() => undefined);

export function WalkthroughStrip() {
  const [state, setState] = useState<StripState | null>(null);
  usePayload("walkthrough:state", (payload) => {
    const next = stripStateOf(payload);
    if (next) setState(next);
  });
  return (
    <section aria-label="Teach me controls" className="flex h-full items-center gap-3 px-4 py-2">
      <div className="min-w-0 flex-1">
        <p className="truncate text-xs font-semibold text-code-muted">{stripHeading(state)}</p>
        {state?.text ? (
          <p dir="auto" className="line-clamp-3 text-sm">
            {state.text}
          </p>
        ) : null}
      </div>
      <button
        type="button"
        disabled={!nextEnabled(state)}
        onClick={() => send("walkthrough:next")}
        className="rounded-md bg-primary px-3 py-1.5 text-sm font-semibold text-white enabled:hover:bg-primary-hover disabled:opacity-40"
      >
        Next
      </button>
      <button
        type="button"
        onClick={() => send("walkthrough:stop")}
        className="rounded-md border border-code-border px-3 py-1.5 text-sm"
      >
        Stop
      </button>
    </section>
  );
}
